/*
 * Walks and changes a B-tree index while a position holds the current leaf. Descend goes from the
 * root page to a leaf and lets Locate choose one entry on each page; Step then moves inside the
 * leaf, and StepToSibling crosses to the neighbour. SkipToVisible, EnterRange and RefetchLeaf are
 * built on these two movements. InsertKey and DeleteKey use their own descent, which fills KeyPath
 * for TIndexTree and notes each changed subtree count in CountChanges. If the change then fails,
 * those notes are what RestorePathCounts works from, so both members belong to one change at a
 * time.
 */
#include "engine/storage/index_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/index_tree.h"

namespace quarne {

namespace {

// The types a page of that level may have.
bool TypeFitsLevel(const TPage& page, int level) {
    // Because root types fit level 1 alone, a damaged child reference that leads back to the root
    // is caught at the next level.
    const uint8_t type = page.GetPageType();
    return level == 1 ? (type == PageType::Root || type == PageType::RootLeaf)
                      : (type == PageType::Interior || type == PageType::Leaf);
}

// Counts wrap rather than overflow on a damaged tree.
int32_t AddWrapping(int32_t value, int32_t delta) {
    // Signed overflow is undefined in C++, so the sum is made unsigned: 5 with a delta of -1 is 5
    // + 0xFFFFFFFF, which wraps to 4.
    return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

// Pages.

bool TIndexWalk::GetPage(TIndexFile& file, int32_t pageNumber, TPage*& page) {
    // Cleared first, so a failed fetch cannot leave the caller an old pointer. A fetch that
    // succeeds without giving a page is treated like a restart.
    page = nullptr;
    return file.GetPage(Cursor, pageNumber, false, page) && page != nullptr;
}

TPage* TIndexWalk::GetRootPage(TIndexFile& file, bool& restart) {
    return file.GetRootPage(Cursor, restart);
}

void TIndexWalk::TakeLeaf(TWalkPosition& at, TPage* page) {
    // The position takes the page before the checks, so the page has an owner when one of them
    // raises.
    at.Leaf.Take(page);
    if (!page->IsLeaf() || page->GetCount() == 0) Cursor.RaiseIndexCorrupt();
}

// Descents.

bool TIndexWalk::Locate(TPage& page, TDescent how, const uint8_t* key, int32_t target,
                        int32_t& running, int32_t& position) {
    // On entry running is the ordinal of the first key below this page. In a leaf it must end as
    // the ordinal of the chosen entry, since Descend stores it in the position.
    position = 1;
    switch (how) {
        case TDescent::First:
            page.FirstEntry(running, position);
            return false;
        case TDescent::Last:
            page.LastEntry(running, position);
            return false;
        case TDescent::NextKey:
            page.LocateNextKey(Keys, running, key, position);
            return false;
        case TDescent::PriorKey:
            page.LocatePriorKey(Keys, running, key, position);
            return false;
        case TDescent::Search:
            return page.SearchKey(Keys, key, true, position, running);
        case TDescent::Ordinal:
            break;
    }
    if (page.IsLeaf()) {
        // Worked in 64 bits because the difference of two 32-bit values can overflow. With running
        // 11 and target 14 the entry is 4 and running becomes 14; in a leaf of 3 entries the clamp
        // gives entry 3 and ordinal 13.
        const int64_t wanted = static_cast<int64_t>(target) - running + 1;
        position = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, page.GetCount()));
        running += position - 1;
        return false;
    }
    // The entry whose subtree holds the ordinal, counting the keys before it.
    while (position < page.GetCount() &&
           static_cast<int64_t>(running) + page.GetSubtreeCount(position) <= target) {
        // With subtree counts 10, 20, 30 and target 15, running goes from 1 to 11 and the descent
        // takes entry 2, as 11 + 20 is past 15. The last entry is never passed, so a target beyond
        // the end leads to the last key.
        running += page.GetSubtreeCount(position);
        ++position;
    }
    return false;
}

bool TIndexWalk::Descend(TWalkPosition& at, TDescent how, const uint8_t* key, int32_t target,
                         bool& empty, bool& exact) {
    empty = false;
    exact = false;
    bool restart = false;
    TPage* root = GetRootPage(at.File, restart);
    // Tested before the null root: after a restart a missing root says nothing about whether the
    // index is empty.
    if (restart) return false;
    if (root == nullptr) {
        empty = true;
        return true;
    }
    at.Leaf.Take(root);
    // Ordinals count from 1, so the first key of the index has ordinal 1.
    int32_t running = 1;
    for (int level = 1;; ++level) {
        TPage& page = *at.Leaf;
        // These checks come before Locate, which needs at least one entry to choose. The level
        // limit also ends a descent through child references that form a loop.
        if (!TypeFitsLevel(page, level) || page.GetCount() == 0 || level > TIndexPath::MaxLevels)
            Cursor.RaiseIndexCorrupt();
        int32_t position = 1;
        const bool found = Locate(page, how, key, target, running, position);
        if (page.IsLeaf()) {
            exact = found;
            at.Slot = position;
            at.Ordinal = running;
            return true;
        }
        // The child number is read while the page is still held, because the release gives up the
        // right to read it.
        const int32_t child = page.GetEntryRef(position);
        at.Leaf.Release();
        TPage* next = nullptr;
        // On this return the position holds no leaf, and its slot and ordinal are not those of a
        // found entry.
        if (!GetPage(at.File, child, next)) return false;
        at.Leaf.Take(next);
    }
}

// Steps.

TWalkStep TIndexWalk::StepToSibling(TWalkPosition& at, bool forward) {
    const TPage& page = *at.Leaf;
    const int32_t sibling = forward ? page.GetNextPage() : page.GetPriorPage();
    // At the end of the chain nothing has been released yet, so the position still stands on its
    // last entry.
    if (sibling == 0) return TWalkStep::End;
    // LeafHops lives in the position and adds up over all its steps. A chain without a circle
    // cannot have more hops than there are page numbers.
    if (++at.LeafHops > at.File.NextPageNumber(Cursor.GetIndexSlot())) Cursor.RaiseIndexCorrupt();
    // Both numbers are taken before the release, after which the reference page must not be used.
    // This one serves PassLeaf and the check of the link back.
    const int32_t from = page.GetPageNumber();
    at.Leaf.Release();
    at.File.PassLeaf(Cursor.GetIndexSlot(), from);
    TPage* fetched = nullptr;
    if (!GetPage(at.File, sibling, fetched)) return TWalkStep::Restart;
    TakeLeaf(at, fetched);
    // A sibling that does not link back: the walks of later calls would run in a circle.
    if ((forward ? fetched->GetPriorPage() : fetched->GetNextPage()) != from)
        Cursor.RaiseIndexCorrupt();
    // Going forward enters the new leaf at its first entry, going back at its last, so the ordinal
    // changes by one just as inside a leaf.
    at.Slot = forward ? 1 : fetched->GetCount();
    at.Ordinal += forward ? 1 : -1;
    return TWalkStep::Moved;
}

TWalkStep TIndexWalk::SkipToVisible(TWalkPosition& at, bool forward, const TWalkView& view) {
    for (;;) {
        // The bound ahead is tested first because passing it ends the walk, while an entry still
        // short of the range is only stepped over. Visible reads view.Records without a test, so
        // the view must have it set here.
        if (PastRange(at, forward, view)) return TWalkStep::End;
        if (!PastRange(at, !forward, view) && Visible(at, view)) return TWalkStep::Moved;
        const TWalkStep step = Step(at, forward);
        if (step != TWalkStep::Moved) return step;
    }
}

TWalkStep TIndexWalk::EnterRange(TWalkPosition& at, bool forward, const TWalkView& view) {
    // An entry outside the range: one step, on when it lies behind the range (the leaf ends
    // before the range, which begins on the neighbouring leaf if at all), else back.
    const bool behind = PastRange(at, !forward, view);
    if (!behind && !PastRange(at, forward, view)) return TWalkStep::Moved;
    // For a forward walk over 20 to 30, landing on 18 steps forward, and landing on 35 steps back.
    const bool direction = behind ? forward : !forward;
    const TWalkStep step = Step(at, direction);
    if (step != TWalkStep::Moved) return step;
    // Only the bound in the direction of the step can have been crossed. From 18, a step to 25
    // gives Moved and a step to 35 gives End; from 35, a step back to 15 gives End as well.
    return PastRange(at, direction, view) ? TWalkStep::End : TWalkStep::Moved;
}

// The cursor's leaf.

TWalkStep TIndexWalk::RefetchLeaf(TWalkPosition& at, const TLeafCopy& copy, const TWalkView& view,
                                  int& side) {
    side = 0;
    const uint16_t keySize = view.KeySize;
    const TPage* leaf = copy.Page;
    // The null test must stay first, as the others read the leaf. Key size and slot are compared
    // too, since the cursor may have changed its index after the copy was made.
    const bool copyFits = leaf != nullptr && copy.Slot >= 1 && copy.Slot <= leaf->GetCount() &&
                          leaf->GetKeySize() == keySize && leaf->GetSlot() == view.Slot;
    bool empty = false;
    bool exact = false;
    if (!copyFits) {
        // Nothing to find again by: start from the first entry, as if it followed.
        if (!Descend(at, TDescent::First, nullptr, 0, empty, exact)) return TWalkStep::Restart;
        side = 1;
        return empty ? TWalkStep::End : TWalkStep::Moved;
    }
    const uint8_t* copyKey = leaf->GetEntryKey(copy.Slot);
    TPage* page = nullptr;
    if (!GetPage(at.File, leaf->GetPageNumber(), page)) return TWalkStep::Restart;
    at.Leaf.Take(page);
    // The count is tested before the entry is read, so a leaf that has shrunk is not read beyond
    // its entries. The record reference must match as well as the key bytes.
    if (page->IsLeaf() && page->GetCount() >= copy.Slot &&
        page->GetEntryRef(copy.Slot) == leaf->GetEntryRef(copy.Slot) &&
        std::memcmp(page->GetEntryKey(copy.Slot), copyKey, keySize) == 0) {
        at.Slot = copy.Slot;
        // No descent was made that could count the keys again, so the ordinal comes from the copy.
        at.Ordinal = copy.Ordinal;
        return TWalkStep::Moved;
    }
    // Released before the new descent, which takes pages of its own into the same position.
    at.Leaf.Release();
    std::array<uint8_t, MaxIndexKeySize> key{};
    std::memcpy(key.data(), copyKey, keySize);
    if (!Descend(at, TDescent::Search, key.data(), 0, empty, exact)) return TWalkStep::Restart;
    if (empty) return TWalkStep::End;
    // Positive when the entry found sorts after the lost key, negative when it sorts before. If 50
    // was deleted and the search ends on 60, side is positive and the caller already stands on the
    // following entry.
    side = exact ? 0 : Keys.CompareKeys(at.Key(), key.data(), keySize);
    return TWalkStep::Moved;
}

void TIndexWalk::CopyLeaf(const TWalkPosition& at, TPage& copy) {
    const TPage& live = *at.Leaf;
    const int32_t slot = at.Slot;
    // A cheap comparison of the page's header values and one entry spares copying a whole page on
    // each step. Equal counts make the slot valid in both pages. The other entries are not
    // compared, and RefetchLeaf checks its entry against the live page anyway.
    const bool same =
        copy.GetPageNumber() == live.GetPageNumber() && copy.GetSlot() == live.GetSlot() &&
        copy.GetKeySize() == live.GetKeySize() && copy.GetCount() == live.GetCount() &&
        copy.GetNextPage() == live.GetNextPage() && copy.GetPriorPage() == live.GetPriorPage() &&
        slot >= 1 && slot <= live.GetCount() && copy.GetEntryRef(slot) == live.GetEntryRef(slot) &&
        std::memcmp(copy.GetEntryKey(slot), live.GetEntryKey(slot), live.GetKeySize()) == 0;
    if (!same) copy.Assign(live);
}

// Key changes.

TPage* TIndexWalk::RootForChange(TIndexFile& file) {
    TPage* root = nullptr;
    bool restart = false;
    // After the loop a null root can only mean an empty index, which is how InsertKey and
    // DeleteKey read it.
    do {
        root = GetRootPage(file, restart);
    } while (restart);
    return root;
}

void TIndexWalk::DescendForChange(TIndexFile& file, const uint8_t* key, int32_t delta,
                                  TPageHold& leaf, bool forDelete) {
    // KeyPath outlives the call, so slots and parents of an earlier change must be cleared before
    // this descent records its own.
    KeyPath.SetLevel(1);
    KeyPath.ClearSlots();
    KeyPath.ClearParents();
    for (;;) {
        TPage& page = *leaf;
        if (!TypeFitsLevel(page, KeyPath.GetLevel()) || page.GetCount() == 0)
            Cursor.RaiseIndexCorrupt();
        int32_t position = 0;
        if (forDelete)
            page.LocateDeletePos(Keys, key, position);
        else
            page.LocateInsertPos(Keys, key, position);
        // Stored before the leaf test, because DeleteKey and TIndexTree need the slot in the leaf
        // too.
        KeyPath.SetSlot(position);
        if (page.IsLeaf()) return;
        // Position 0 names no entry, so the descent goes through the first one, while KeyPath
        // keeps the 0 that was found.
        const int32_t entry = position == 0 ? 1 : position;
        const int32_t child = page.GetEntryRef(entry);
        if (page.HasSubtreeCounts()) {
            page.SetSubtreeCount(entry, AddWrapping(page.GetSubtreeCount(entry), delta));
            // The child is noted along with the entry number, so RestoreCount can find the entry
            // again after it has moved. Each level adds at most one note and the level check below
            // limits the levels, so the array is large enough.
            CountChanges[static_cast<size_t>(CountChangeCount++)] = {page.GetPageNumber(), entry,
                                                                     child};
        }
        if (KeyPath.GetLevel() >= TIndexPath::MaxLevels) Cursor.RaiseIndexCorrupt();
        const int32_t parent = page.GetPageNumber();
        leaf.Release();
        TPage* next = nullptr;
        // Changes run under the write lock: a change found now means the protocol broke.
        if (!GetPage(file, child, next)) Cursor.RaiseIndexCorrupt();
        leaf.Take(next);
        KeyPath.Push();
        // Set after the push, so that the parent is recorded for the child's level and not for the
        // page just left.
        KeyPath.SetParent(parent);
    }
}

void TIndexWalk::RestoreCount(TIndexFile& file, int i, int32_t delta) {
    const TCountChange& change = CountChanges[static_cast<size_t>(i)];
    TPage* fetched = nullptr;
    if (!GetPage(file, change.Page, fetched)) return;
    TPageHold page(fetched);
    int32_t entry = 0;
    // A change that failed halfway may have shifted the entries of this page, so the noted number
    // counts only if it still refers to the same child. Otherwise the whole page is searched for
    // that child.
    if (page->GetEntryRef(change.Entry) == change.Child) {
        entry = change.Entry;
    } else {
        for (int32_t e = 1; e <= page->GetCount(); ++e) {
            if (page->GetEntryRef(e) == change.Child) {
                entry = e;
                break;
            }
        }
    }
    // Without the entry there is no count to put back. In a leaf the references are record
    // numbers, and one could equal the child's page number by chance.
    if (entry == 0 || page->IsLeaf()) return;
    int32_t keys = 0;
    bool counted = false;
    try {
        // The parent stays held while its child is fetched, unlike in the walks, because its count
        // is written afterwards.
        TPage* child = nullptr;
        if (GetPage(file, change.Child, child)) {
            TPageHold childHold(child);
            keys = child->GetKeyCount();
            counted = true;
        }
    } catch (...) {
        // A child that cannot be read: undo the descent's own step instead.
    }
    // For an insert that raised 12 to 13, the delta of 1 is taken off again and gives 12.
    if (!counted) keys = AddWrapping(page->GetSubtreeCount(entry), -delta);
    page->SetSubtreeCount(entry, keys);
}

void TIndexWalk::RestorePathCounts(TIndexFile& file, int32_t delta) {
    // Deepest first, so that every parent is set from a child already put right.
    for (int i = CountChangeCount - 1; i >= 0; --i) {
        try {
            RestoreCount(file, i, delta);
        } catch (...) {
            // The first error is the one that leaves; the rest of the path is still put back.
        }
    }
    // Cleared so that the same notes cannot be applied a second time.
    CountChangeCount = 0;
}

void TIndexWalk::InsertKey(TIndexFile& file, const uint8_t* key, int32_t recordNo) {
    CountChangeCount = 0;
    TPage* root = RootForChange(file);
    TPageHold leaf;
    if (root == nullptr) {
        // The first key makes a root that is also a leaf.
        leaf.Take(file.NewPage(Cursor));
        leaf->SetPageType(PageType::RootLeaf);
        // InsertEntryAt receives the position by reference, and the record number goes to the
        // entry it leaves there.
        int32_t position = 0;
        leaf->InsertEntryAt(key, position);
        leaf->SetEntryRef(position, recordNo);
        leaf->ComputePackedSize();
        // The page becomes the root only after it is filled, so an error before this line leaves
        // the index still without a root.
        file.SetRootPage(Cursor.GetIndexSlot(), leaf->GetPageNumber());
        return;
    }
    leaf.Take(root);
    try {
        DescendForChange(file, key, 1, leaf, false);
        // Must follow the descent, which leaves the target leaf in the hold and the way to it in
        // KeyPath.
        TIndexTree(Cursor, KeyPath).InsertKey(*leaf, key, 0, recordNo);
    } catch (...) {
        // The leaf is given up first because restoring fetches pages again, possibly this one.
        leaf.Release();
        RestorePathCounts(file, 1);
        throw;
    }
    // The change went through, so the new counts stand and the notes are dropped.
    CountChangeCount = 0;
}

bool TIndexWalk::DeleteKey(TIndexFile& file, const uint8_t* key, uint16_t keySize) {
    CountChangeCount = 0;
    TPage* root = RootForChange(file);
    if (root == nullptr) return false;
    TPageHold leaf(root);
    try {
        DescendForChange(file, key, -1, leaf, true);
        // The entry found must be the key itself: removing its neighbour would lose a
        // record from the index.
        if (Keys.CompareKeys(leaf->GetEntryKey(KeyPath.GetSlot()), key, keySize) != 0) {
            leaf.Release();
            // The descent has already lowered the counts for a key that is not there, so they are
            // put back although nothing failed. The delta is passed as the descent used it;
            // RestoreCount turns its sign.
            RestorePathCounts(file, -1);
            return false;
        }
        TIndexTree(Cursor, KeyPath).DeleteKey(*leaf);
    } catch (...) {
        leaf.Release();
        RestorePathCounts(file, -1);
        throw;
    }
    CountChangeCount = 0;
    return true;
}

}  // namespace quarne
