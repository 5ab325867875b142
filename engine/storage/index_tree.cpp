/*
 * Carries a key insert or delete from the page it starts on through the ancestors it affects,
 * recursing with the parent as the next page. The shared path is the only record of the way up:
 * each step reads the parent's number at the current level, moves one level up and takes that
 * level's slot as the child's entry. Guards put the level back afterwards, but slots rewritten
 * higher up stay rewritten. Sibling links and parent entries are checked against each other before
 * a sibling or parent is changed through them.
 */
#include "engine/storage/index_tree.h"

#include "engine/storage/engine_errors.h"

namespace quarne {

namespace {

// Restores the path's level when it leaves scope.
class TPathLevelGuard {
public:
    // Nested recursion stacks these guards, so each call hands the path back at the level it was
    // given, also when Raise leaves early.
    explicit TPathLevelGuard(TIndexPath& path) : Path(path), Level(path.GetLevel()) {}
    ~TPathLevelGuard() { Path.SetLevel(Level); }
    TPathLevelGuard(const TPathLevelGuard&) = delete;
    TPathLevelGuard& operator=(const TPathLevelGuard&) = delete;

private:
    TIndexPath& Path;
    uint8_t Level;
};

}  // namespace

// Fetches.

TPage* TIndexTree::FetchPage(const TPage& page, int32_t pageNumber) {
    TPageOwner* owner = page.GetOwner();
    if (owner == nullptr) page.Raise(QUARNE_INDEXCORRUPT);
    TPage* fetched = nullptr;
    if (!owner->GetPage(Cursor, pageNumber, false, fetched) || fetched == nullptr) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    return fetched;
}

void TIndexTree::FetchParent(const TPage& child, TPageHold& parent) {
    if (Path.GetLevel() <= 1) child.Raise(QUARNE_INDEXCORRUPT);
    // The parent's number is stored at the child's level, so it must be read before Pop;
    // afterwards GetParent would name the grandparent. A failed fetch leaves the level unmoved.
    parent.Take(FetchPage(child, Path.GetParent()));
    Path.Pop();
}

void TIndexTree::CheckParentEntry(const TPage& child, const TPage& parent, int32_t p) {
    if (parent.IsLeaf() || parent.GetEntryRef(p) != child.GetPageNumber()) {
        child.Raise(QUARNE_INDEXCORRUPT);
    }
}

int32_t TIndexTree::PathEntryPassed() {
    const int32_t p = Path.GetSlot();
    if (p != 0) return p;
    // Stored as well as returned, because InsertKey on the parent inserts after this slot: left at
    // 0, a split page's upper half would land before its lower half.
    Path.SetSlot(1);
    return 1;
}

// Inserts.

void TIndexTree::InsertKey(TPage& page, const uint8_t* key, int32_t subtreeCount,
                           int32_t reference) {
    if (page.GetPageType() == PageType::RawData || page.GetOwner() == nullptr) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    int32_t position = Path.GetSlot();
    // position goes in as the entry to insert after and comes out as the new entry's own: 0
    // becomes 1, which is the case where the ancestors' keys change.
    page.InsertEntryAt(key, position);
    Path.SetSlot(position);
    page.SetEntryRef(position, reference);
    page.SetSubtreeCount(position, subtreeCount);
    if (position == 1) UpdateParentKeys(page, page.GetEntryKey(1));
    if (!page.IsOverfull()) return;

    const bool wasRoot = page.IsRoot();
    TPageHold newPage(page.GetOwner()->NewPage(Cursor));
    Split(page, *newPage);
    if (wasRoot) {
        GrowRoot(page, *newPage);
        return;
    }
    if (Path.GetParent() == 0) page.Raise(QUARNE_INDEXCORRUPT);
    TPathLevelGuard level(Path);
    TPageHold parent;
    FetchParent(page, parent);
    const int32_t p = PathEntryPassed();
    CheckParentEntry(page, *parent, p);
    // The entries that moved to newPage must leave this count, since they are counted again in the
    // entry inserted next.
    parent->SetSubtreeCount(p, page.GetKeyCount());
    // The path now stands on the parent at slot p, so the new entry becomes p + 1. That is at
    // least 2, so this step never changes the parent's first key. An overfull parent splits in
    // turn.
    InsertKey(*parent, newPage->GetEntryKey(1), newPage->GetKeyCount(), newPage->GetPageNumber());
}

void TIndexTree::GrowRoot(TPage& page, TPage& newPage) {
    // A root reached from a parent is damage; a root split away from level 1 is not
    // possible in a sound tree either, and is refused as the table being full.
    if (Path.GetParent() != 0) page.Raise(QUARNE_INDEXCORRUPT);
    if (Path.GetLevel() != 1) page.Raise(QUARNE_TABLEFULL);
    TPageOwner& owner = *page.GetOwner();
    TPageHold root(owner.NewPage(Cursor));
    root->SetPageType(PageType::Root);
    // InsertEntryAt advances p: page's entry becomes 1 and newPage's, holding the upper keys,
    // becomes 2.
    int32_t p = 0;
    root->InsertEntryAt(page.GetEntryKey(1), p);
    root->SetEntryRef(p, page.GetPageNumber());
    root->SetSubtreeCount(p, page.GetKeyCount());
    root->InsertEntryAt(newPage.GetEntryKey(1), p);
    root->SetEntryRef(p, newPage.GetPageNumber());
    root->SetSubtreeCount(p, newPage.GetKeyCount());
    owner.SetRootPage(page.GetSlot(), root->GetPageNumber());
    // The path gains no level although the tree did: level 1 now refers to the new root, not to
    // page.
    Path.SetSlot(2);
}

void TIndexTree::UpdateParentKeys(const TPage& page, const uint8_t* key) {
    // A root has no ancestors, and an entry other than the first leaves the page's first key as it
    // was.
    if (Path.GetParent() == 0 || Path.GetSlot() != 1) return;
    TPathLevelGuard level(Path);
    int32_t childNumber = page.GetPageNumber();
    while (Path.GetParent() != 0) {
        TPageHold parent;
        FetchParent(page, parent);
        const int32_t p = PathEntryPassed();
        if (parent->IsLeaf() || parent->GetEntryRef(p) != childNumber) {
            page.Raise(QUARNE_INDEXCORRUPT);
        }
        // The key is written before p is tested, since the entry changes even when it isn't the
        // first. With slots 1 on the leaf, 1 above it and 3 in the root, entries 1 and 3 are
        // rewritten and the walk ends.
        parent->SetEntryKey(key, p);
        if (p != 1) break;
        childNumber = parent->GetPageNumber();
    }
}

void TIndexTree::Split(TPage& page, TPage& newPage) {
    if (newPage.GetKeySize() != page.GetKeySize() || newPage.GetCount() != 0) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    // Done before SplitInto, while page still names its old successor; once newPage is linked
    // after page, that number is no longer there.
    if (page.GetNextPage() != 0) {
        TPageHold next(FetchPage(page, page.GetNextPage()));
        next->SetPriorPage(newPage.GetPageNumber());
    }
    page.SplitInto(newPage);
}

// Deletes.

void TIndexTree::DeleteKey(TPage& page) {
    if (page.GetPageType() == PageType::RawData || page.GetOwner() == nullptr) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    int32_t position = Path.GetSlot();
    page.RemoveEntryAt(position);
    Path.SetSlot(position);
    // UpdateParentKeys acts only at slot 1, so the key passed is the page's first whenever it is
    // used. An emptied page has no key to pass.
    if (page.GetCount() > 0) UpdateParentKeys(page, page.GetEntryKey(position));

    // Compressed leaves are never balanced or merged; they stay in the tree at any fill until
    // their last entry goes.
    if (page.IsCompressedLeaf()) {
        if (page.GetCount() == 0) FreeEmptyLeaf(page);
        return;
    }
    // With room for 9 keys the limit is 4: a page left with 4 entries stays as it is, one with 3
    // goes on.
    if (page.GetCount() >= page.GetMaxKeys() / 2) return;
    if (Path.GetParent() == 0) {
        ShrinkRoot(page);
        return;
    }
    TPathLevelGuard level(Path);
    TPageHold parent;
    FetchParent(page, parent);
    const int32_t p = Path.GetSlot();
    CheckParentEntry(page, *parent, p);
    // Only siblings under the same parent are used, because that parent's entries must change too.
    // Entry 1 has none to its left and turns to the right one.
    if (p == parent->GetCount() || p != 1) {
        RebalanceWithLeft(page, *parent, p);
    } else {
        RebalanceWithRight(page, *parent, p);
    }
}

void TIndexTree::FreeEmptyLeaf(TPage& page) {
    TPageOwner& owner = *page.GetOwner();
    if (Path.GetParent() == 0) {
        page.SetPriorPage(0);
        page.SetNextPage(0);
        owner.FreePage(Cursor, &page);
        owner.SetRootPage(page.GetSlot(), 0);
        return;
    }
    TPathLevelGuard level(Path);
    TPageHold parent;
    FetchParent(page, parent);
    CheckParentEntry(page, *parent, Path.GetSlot());
    // The neighbours are joined while page still holds both numbers: with 4, 7, 9 in a row and 7
    // emptied, 9 gets prior 4 and 4 gets next 9.
    if (page.GetNextPage() != 0) {
        TPageHold next(FetchPage(page, page.GetNextPage()));
        next->SetPriorPage(page.GetPriorPage());
    }
    if (page.GetPriorPage() != 0) {
        TPageHold prior(FetchPage(page, page.GetPriorPage()));
        prior->SetNextPage(page.GetNextPage());
    }
    page.SetPriorPage(0);
    page.SetNextPage(0);
    owner.FreePage(Cursor, &page);
    // The path's slot at this level is page's entry, so this removes it and may carry the
    // shrinking further up.
    DeleteKey(*parent);
}

void TIndexTree::ShrinkRoot(TPage& page) {
    TPageOwner& owner = *page.GetOwner();
    // A root may be less than half full; it is changed only when a leaf root is empty or an
    // interior root has a single entry.
    if (page.GetPageType() == PageType::RootLeaf && page.GetCount() == 0) {
        page.SetPriorPage(0);
        page.SetNextPage(0);
        owner.FreePage(Cursor, &page);
        owner.SetRootPage(page.GetSlot(), 0);
    } else if (page.GetPageType() == PageType::Root && page.GetCount() == 1) {
        TPageHold child(FetchPage(page, page.GetEntryRef(1)));
        owner.SetRootPage(page.GetSlot(), child->GetPageNumber());
        page.SetPriorPage(0);
        page.SetNextPage(0);
        owner.FreePage(Cursor, &page);
        // As root the child needs the root form of its kind, and it has no siblings, so its links
        // are cleared below.
        child->SetPageType(child->IsLeaf() ? PageType::RootLeaf : PageType::Root);
        child->SetPriorPage(0);
        child->SetNextPage(0);
    }
}

void TIndexTree::RebalanceWithLeft(TPage& page, TPage& parent, int32_t p) {
    const int32_t prior = page.GetPriorPage();
    if (p < 2 || prior == 0 || parent.GetEntryRef(p - 1) != prior) page.Raise(QUARNE_INDEXCORRUPT);
    TPageHold left(FetchPage(page, prior));
    if (left->IsLeaf() != page.IsLeaf() || left->GetNextPage() != page.GetPageNumber()) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    // The merged page must keep at least one entry free. With a maximum of 10, 5 + 4 merge, while
    // 6 + 4 are shared out as 5 and 5.
    if (left->GetCount() + page.GetCount() < page.GetMaxKeys()) {
        MergeIntoLeft(page, *left);
        page.GetOwner()->FreePage(Cursor, &page);
        parent.SetSubtreeCount(p - 1, left->GetKeyCount());
        Path.SetSlot(p);
        DeleteKey(parent);
        return;
    }
    const int32_t total = left->GetCount() + page.GetCount();
    // The last argument is the left page's share, the odd entry included: 11 entries give left 6
    // and page 5.
    TPage::Redistribute(*left, page, total - total / 2);
    // Entries moved to the front of page, so its first key is new; left's is unchanged and needs
    // only its count. As p is at least 2, no higher ancestor is affected.
    parent.SetEntryKey(page.GetEntryKey(1), p);
    parent.SetSubtreeCount(p, page.GetKeyCount());
    parent.SetSubtreeCount(p - 1, left->GetKeyCount());
}

void TIndexTree::RebalanceWithRight(TPage& page, TPage& parent, int32_t p) {
    const int32_t next = page.GetNextPage();
    if (p + 1 > parent.GetCount() || next == 0 || parent.GetEntryRef(p + 1) != next) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    TPageHold right(FetchPage(page, next));
    if (right->IsLeaf() != page.IsLeaf() || right->GetPriorPage() != page.GetPageNumber()) {
        page.Raise(QUARNE_INDEXCORRUPT);
    }
    if (right->GetCount() + page.GetCount() < page.GetMaxKeys()) {
        MergeIntoRight(page, *right);
        page.GetOwner()->FreePage(Cursor, &page);
        // right now begins with page's entries. Its key must be corrected before DeleteKey removes
        // entry p, because with p at 1 this entry becomes the parent's first and its key is passed
        // on to the ancestors.
        parent.SetEntryKey(right->GetEntryKey(1), p + 1);
        parent.SetSubtreeCount(p + 1, right->GetKeyCount());
        Path.SetSlot(p);
        DeleteKey(parent);
        return;
    }
    const int32_t total = right->GetCount() + page.GetCount();
    // page keeps the lower half, the odd entry going to right: 11 become 5 and 6. right loses its
    // first entries, hence its new key in the parent.
    TPage::Redistribute(page, *right, total / 2);
    parent.SetSubtreeCount(p, page.GetKeyCount());
    parent.SetEntryKey(right->GetEntryKey(1), p + 1);
    parent.SetSubtreeCount(p + 1, right->GetKeyCount());
}

void TIndexTree::MergeIntoLeft(TPage& page, TPage& left) {
    if (page.GetNextPage() != 0) {
        TPageHold next(FetchPage(page, page.GetNextPage()));
        next->SetPriorPage(left.GetPageNumber());
    }
    // A left share equal to the total empties page into left.
    TPage::Redistribute(left, page, left.GetCount() + page.GetCount());
    // Copied before page's links are zeroed, or the chain would end at left.
    left.SetNextPage(page.GetNextPage());
    page.SetPriorPage(0);
    page.SetNextPage(0);
}

void TIndexTree::MergeIntoRight(TPage& page, TPage& right) {
    if (page.GetPriorPage() != 0) {
        TPageHold prior(FetchPage(page, page.GetPriorPage()));
        prior->SetNextPage(right.GetPageNumber());
    }
    // A left share of 0 moves everything into right, ahead of its own entries.
    TPage::Redistribute(page, right, 0);
    right.SetPriorPage(page.GetPriorPage());
    page.SetPriorPage(0);
    page.SetNextPage(0);
}

// The page's own names for the changes that start on it.

void TPage::InsertKey(TIndexCursor& cursor, TIndexPath& path, const uint8_t* key,
                      int32_t subtreeCount, int32_t reference) {
    // The tree object lives for this call only; what outlasts it is in the pages and in the
    // caller's path.
    TIndexTree(cursor, path).InsertKey(*this, key, subtreeCount, reference);
}

void TPage::DeleteKey(TIndexCursor& cursor, TIndexPath& path) {
    TIndexTree(cursor, path).DeleteKey(*this);
}

void TPage::Split(TIndexCursor& cursor, TIndexPath& path, TPage& newPage) {
    TIndexTree(cursor, path).Split(*this, newPage);
}

}  // namespace quarne
