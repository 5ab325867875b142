// The walk of a cursor over the B-tree of its current index: the descent from the root to a
// leaf (to the first or last key, to a key, or to an ordinal), the steps to the next and prior
// entry along the leaves, the skip over entries the cursor's view does not show, the refetch
// of the leaf the cursor stands on, and the key insert and delete with their descent path and
// the subtree counts they change on the way down. It sits above the index file (index_file.h)
// and the tree changes (index_tree.h); the cursor (engine/session/data_cursor.h) holds one as a
// member object and keeps its position (a private copy of one leaf, and an entry in it).
//
// Walks hold one page at a time (TPageHold) and never while fetching another, and answer
// Restart when a fetch reports another program's change (non-strict change detection, on a
// cache miss): the caller then walks again from the root. A position found is the caller's to
// take only when the walk went through. Key changes run under the table's write lock, where a
// reported change is damage (8965).
//
// What the walk needs of its cursor goes through TWalkCursor: the slot of the pages
// (TIndexCursor), the cache read lock (TCacheCursor) and errors raised with the cursor's
// context. Keys compare through the cursor's key layout, which the walk is given at
// construction and reads directly, and the descent path is the walk's own (TIndexPath). The view and range a walk skips by come with each call
// (TWalkView), read and not kept, so a step calls nothing virtual that a page search does not.
//
// The walk keeps no table: a position carries the index file it was found in, and the key
// changes take the file of the cursor's table with each call. Not thread-safe: a walk
// belongs to its cursor, used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/cursor_view.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/index_path.h"
#include "engine/storage/key_layout.h"

namespace quarne {

// What a walk needs of its cursor beyond the pages' needs.
class TWalkCursor : public TIndexCursor {
public:
    // Raises 8965 with the cursor's database and table as context.
    [[noreturn]] virtual void RaiseIndexCorrupt() const = 0;
};

enum class TWalkStep : uint8_t { Moved, End, Restart };
enum class TDescent : uint8_t { First, Last, NextKey, PriorKey, Search, Ordinal };

// A place in an index found by a walk: the leaf (held), the 1-based entry in it and its
// ordinal, in the index file it was found in.
struct TWalkPosition {
    explicit TWalkPosition(TIndexFile& file) : File(file) {}

    TIndexFile& File;
    TPageHold Leaf;
    int32_t Slot = 0;
    int32_t Ordinal = 0;
    int64_t LeafHops = 0;  // against sibling chains that run in a circle

    const uint8_t* Key() const { return Leaf->GetEntryKey(Slot); }
    int32_t RecordNo() const { return Leaf->GetEntryRef(Slot); }
};

// What a walk skips by, as the cursor has it for one call.
struct TWalkView {
    uint16_t KeySize = 0;  // of the cursor's current index
    uint8_t Slot = 0;
    // The records the cursor's view shows (an index view asks it only while on bitmaps).
    const TCursorView* Records = nullptr;
    // The bounds of the active range; nullptr without one.
    const uint8_t* RangeStart = nullptr;
    const uint8_t* RangeEnd = nullptr;
};

// The cursor's leaf copy and the entry it stands on, as a refetch compares them.
struct TLeafCopy {
    const TPage* Page = nullptr;
    int32_t Slot = 0;
    int32_t Ordinal = 0;
};

class TIndexWalk {
public:
    // keys: the cursor's key layout of its current index, which outlives the walk and may
    // change between calls.
    TIndexWalk(TWalkCursor& cursor, const TKeyLayout& keys) : Cursor(cursor), Keys(keys) {}
    TIndexWalk(const TIndexWalk&) = delete;
    TIndexWalk& operator=(const TIndexWalk&) = delete;

    TIndexPath& Path() { return KeyPath; }
    const TIndexPath& Path() const { return KeyPath; }

    // ---- Descents and steps ----

    // Root to leaf. False when a fetch asks for a restart; empty when the index has no root;
    // exact (Search) when the leaf holds the key. target is the ordinal for Ordinal. Every
    // page on the way must be of its level's type and hold entries, at most 64 levels (8965).
    [[nodiscard]] bool Descend(TWalkPosition& at, TDescent how, const uint8_t* key, int32_t target, bool& empty,
                 bool& exact);
    // One entry on (forward) or back; End at the end of the leaves. Inline: every next and
    // prior inside a leaf is this.
    TWalkStep Step(TWalkPosition& at, bool forward) {
        if (forward ? at.Slot < at.Leaf->GetCount() : at.Slot > 1) {
            at.Slot += forward ? 1 : -1;
            at.Ordinal += forward ? 1 : -1;
            return TWalkStep::Moved;
        }
        return StepToSibling(at, forward);
    }
    // Takes the page as the position's leaf; a page that is no leaf with entries raises 8965.
    void TakeLeaf(TWalkPosition& at, TPage* page);
    // A page of the cursor's slot with one use; false (no page) on a restart.
    [[nodiscard]] bool GetPage(TIndexFile& file, int32_t pageNumber, TPage*& page);
    // The root page with a use, or nullptr: restart set when the table changed, else the
    // index is empty.
    TPage* GetRootPage(TIndexFile& file, bool& restart);

    // ---- The view ----

    bool AboveRangeEnd(const TWalkPosition& at, const TWalkView& view) {
        return view.RangeEnd != nullptr &&
               Keys.CompareKeys(at.Key(), view.RangeEnd, view.KeySize) > 0;
    }
    bool BelowRangeStart(const TWalkPosition& at, const TWalkView& view) {
        return view.RangeStart != nullptr &&
               Keys.CompareKeys(at.Key(), view.RangeStart, view.KeySize) < 0;
    }
    // Beyond the range's bound ahead: above its end going forward, below its start going back.
    bool PastRange(const TWalkPosition& at, bool forward, const TWalkView& view) {
        return forward ? AboveRangeEnd(at, view) : BelowRangeStart(at, view);
    }
    static bool Visible(const TWalkPosition& at, const TWalkView& view) {
        return view.Records->IsVisible(at.RecordNo());
    }
    // After a descent to the range's bound behind (its start going forward): onto the range's
    // edge entry, one step away when the entry found lies outside the range; End when that
    // one does too.
    TWalkStep EnterRange(TWalkPosition& at, bool forward, const TWalkView& view);
    // On (forward) or back to the first visible entry from the position's own, not past the
    // range's far bound; End when there is none.
    TWalkStep SkipToVisible(TWalkPosition& at, bool forward, const TWalkView& view);
    // The position onto the copy's entry. Next and prior inside a leaf touch that page only;
    // when it changed under the copy (another cursor of this program changed the index) the
    // entry is found again by its key, side then the sign of the entry found against it. A
    // copy that does not fit the view's index starts from the first entry (side 1). End: the
    // index has no entry left.
    TWalkStep RefetchLeaf(TWalkPosition& at, const TLeafCopy& copy, const TWalkView& view,
                          int& side);
    // The cursor's leaf copy takes the position's leaf, unless it shows the entry already.
    static void CopyLeaf(const TWalkPosition& at, TPage& copy);

    // ---- Key changes (under the table's write lock) ----

    // The key goes into the cursor's current index; an empty one gets a root that is a leaf.
    // The subtree counts on the way down are raised as the descent passes them; a failure
    // puts them back before the error leaves.
    void InsertKey(TIndexFile& file, const uint8_t* key, int32_t recordNo);
    // Removes the key; false, with nothing changed and the counts put back, when the index
    // has no root or the leaf's entry found is not the key (keySize bytes compared).
    bool DeleteKey(TIndexFile& file, const uint8_t* key, uint16_t keySize);

private:
    TWalkStep StepToSibling(TWalkPosition& at, bool forward);
    // The entry of page the descent goes on through (or, in a leaf, ends on); true for an
    // equal key (Search).
    bool Locate(TPage& page, TDescent how, const uint8_t* key, int32_t target, int32_t& running,
                int32_t& position);
    // The root of a change, retried while a fetch asks for a restart.
    TPage* RootForChange(TIndexFile& file);
    // Descent of a key insert or delete, recording the path and changing the subtree counts
    // by delta; the leaf is left in leaf.
    void DescendForChange(TIndexFile& file, const uint8_t* key, int32_t delta, TPageHold& leaf,
                          bool forDelete);
    // After a failed insert or delete: the counts the descent changed back to what their
    // children hold (or by -delta when a child cannot be read).
    void RestorePathCounts(TIndexFile& file, int32_t delta);
    void RestoreCount(TIndexFile& file, int i, int32_t delta);

    struct TCountChange {
        int32_t Page = 0;
        int32_t Entry = 0;
        int32_t Child = 0;
    };

    TWalkCursor& Cursor;
    const TKeyLayout& Keys;
    TIndexPath KeyPath;
    std::array<TCountChange, TIndexPath::MaxLevels + 1> CountChanges{};
    int CountChangeCount = 0;
};

}  // namespace quarne
