// The changes of an index's B-tree that go beyond one page: a key inserted or removed on a
// leaf, and what that does up the tree (a page split, a root split that makes the tree one
// level deeper, a first key written into the ancestors, pages balanced or merged with a
// sibling, an emptied page freed, a root with one child given up). They sit above the page
// format (index_page.h): a page moves and shares out its entries itself, the tree decides
// which pages take part, fetches them through the page's owner (the index file, as
// TPageOwner) and keeps the sibling links and parent entries right.
//
// A change runs on the page of the cursor's current path level: the cursor's descent has
// filled its path from the root (level 1) down (TIndexPath, index_path.h), and the change
// walks back up it, restoring the path's level when it returns or fails; pages are fetched
// for the cursor's slot (TIndexCursor). Pages fetched on the way carry a
// use only while needed (TPageHold), also on failure; pages already changed stay changed
// (dirty in the cache). A fetch that reports a change by another program raises 8965: tree
// changes run under the table's write lock. Not thread-safe: one cursor's, under the lock
// its caller holds.
#pragma once

#include <cstdint>

#include "engine/storage/index_page.h"
#include "engine/storage/index_path.h"

namespace quarne {

class TIndexTree {
public:
    TIndexTree(TIndexCursor& cursor, TIndexPath& path) : Cursor(cursor), Path(path) {}

    // Inserts key after the path's position on page, splitting up the path; a root split
    // away from level 1 raises 9479. The path's slot then names the new entry (or, after a
    // root split, the new root's second entry). REQUIRES an owner (else 8965).
    void InsertKey(TPage& page, const uint8_t* key, int32_t subtreeCount, int32_t reference);
    // Removes the entry at the path's position, then borrows, merges or frees up the path.
    void DeleteKey(TPage& page);
    // Moves the last half of page's entries into newPage, linked after it (the old next
    // page, fetched, links back to newPage).
    void Split(TPage& page, TPage& newPage);

private:
    // Writes key into every ancestor reached through its first entry.
    void UpdateParentKeys(const TPage& page, const uint8_t* key);
    // The root split: a new root over page and newPage.
    void GrowRoot(TPage& page, TPage& newPage);
    // An emptied compressed leaf leaves the tree; its parent loses the entry.
    void FreeEmptyLeaf(TPage& page);
    // A root left with too little: freed when empty, replaced by its only child.
    void ShrinkRoot(TPage& page);
    // An underfull page below parent's entry p borrows from or merges with a sibling.
    void RebalanceWithLeft(TPage& page, TPage& parent, int32_t p);
    void RebalanceWithRight(TPage& page, TPage& parent, int32_t p);
    void MergeIntoLeft(TPage& page, TPage& left);
    void MergeIntoRight(TPage& page, TPage& right);
    // The parent of the path's current level into parent, the path moved up to its level
    // (8965 at level 1).
    void FetchParent(const TPage& child, TPageHold& parent);
    // 8965 unless parent is interior and its entry p names child.
    static void CheckParentEntry(const TPage& child, const TPage& parent, int32_t p);
    // The path's slot at its level, where an insert's descent may have stood before the first
    // entry (0): the entry it passed is the first.
    int32_t PathEntryPassed();
    // A page of page's slot with a use; 8965 without an owner or when the fetch does not
    // deliver it.
    TPage* FetchPage(const TPage& page, int32_t pageNumber);

    TIndexCursor& Cursor;
    TIndexPath& Path;
};

}  // namespace quarne
