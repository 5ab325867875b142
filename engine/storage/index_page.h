// B-tree pages of the index file: TPage, one 4096-byte page in memory with its entries
// unpacked to a fixed stride, the searches and tree changes the cursor's key code runs on it,
// and TPageStack, the small pool of page objects. TIndexCursor is what the pages need of the
// cursor: its key comparison and the descent path of the key being inserted or deleted.
//
// Every index is a B+-tree. Leaf entries reference records; an interior entry holds the
// first key of its child page, the child's page number and (unless the index carries none)
// the number of keys below it, so every key has an ordinal. The pages of one level are
// chained both ways. Positions are 1-based throughout; every search also answers the number
// of keys before its position ("running"), so an ordinal is found in one descent.
//
// Leaves of an index with key compression are packed on disk (leading bytes shared with the
// previous key, trailing zero bytes, or both) and unpacked when read; their capacity is the
// 4083 bytes of a page, not an entry count. docs/formats.md has the layouts.
//
// A page handed out by the index file carries one use until it is given back; a page with
// uses is never evicted or written. Pages belong to one cursor at a time, under the table
// lock its caller holds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/cache_index.h"
#include "engine/storage/table_context.h"

namespace quarne {

class TIndexFile;
class TRecordsBitmap;
struct TIndexDescriptor;

constexpr int IndexPageSize = 4096;
constexpr int IndexPageHeaderSize = 13;
constexpr int IndexPageDataSize = 4083;  // entries, or raw data
// The longest key of any index, the record-id suffix of a non-unique index included.
constexpr int MaxIndexKeySize = 522;

// Page types (byte 0 of a page).
namespace PageType {
constexpr uint8_t Root = 0;
constexpr uint8_t Interior = 1;
constexpr uint8_t Leaf = 2;
constexpr uint8_t RootLeaf = 3;
constexpr uint8_t RawData = 4;
}  // namespace PageType

// What the pages need of the cursor. The cursor's key insert and delete descents fill the
// path from the root (level 1) down to the leaf: per level the entry chosen in that level's
// page and the number of the parent page it was reached from (0 at the root), raising (for
// an insert) or lowering (for a delete) the subtree counts they pass. The page operations
// walk back up it when they split, merge or change a first key, and restore the level.
class TIndexCursor : public virtual TCacheCursor {
public:
    // The index slot the cursor works in (0-32); page fetches are for this slot.
    virtual uint8_t GetIndexSlot() const = 0;
    // -1 when a sorts before b under the cursor's current index, 0 when equal, 1 after;
    // the first length bytes count.
    virtual int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) = 0;
    virtual uint8_t GetPathLevel() const = 0;
    virtual void SetPathLevel(uint8_t level) = 0;
    // The entry position at the current level.
    virtual int32_t GetPathSlot() const = 0;
    virtual void SetPathSlot(int32_t slot) = 0;
    // The parent page of the current level's page (0 at the root).
    virtual int32_t GetPathPage() const = 0;
    // One level up, never above level 1.
    virtual void PopPathLevel() = 0;
};

class TPage {
public:
    // owner may be null for a page used on its own (no encryption, no page-number checks).
    explicit TPage(TIndexFile* owner);
    ~TPage();
    TPage(const TPage&) = delete;
    TPage& operator=(const TPage&) = delete;

    // Number, slot and the slot's descriptor values (key size, descending, unique,
    // no-subtree-count, compression). A key size outside 1-522 or a compression above 3
    // raises 8965.
    void SetUp(int32_t pageNumber, uint8_t slot, const TIndexDescriptor& descriptor);
    // No entries, type 0, packed size 0, no links, not free, clean; the data bytes zeroed.
    void Clear();
    // Copies number, type, packed size, count, links, free flag, slot values, header image,
    // entries and the dirty flag (not the owner, the uses or the cache links).
    void Assign(const TPage& other);

    // Fills the page from a 4096-byte image, unscrambled in place when the table is
    // encrypted. With headerOnly the page gets no entries (pages taken off a free chain).
    // Damage (a type above 4, links or child pages beyond the file's pages, counts or packed
    // sizes that do not fit, L or T bytes out of range) raises 8965. The page is clean.
    void ReadFromBuffer(uint8_t* image, bool headerOnly);
    // Writes the 4096-byte image (a free page with count 0 and no entries), scrambled when
    // encrypted; 8965 when the entries do not fit the page. The page is clean.
    void WriteToBuffer(uint8_t* image);
    // Recomputes L and T of every entry of a compressed leaf and the packed size; 0 on every
    // other page. (The entry operations keep both up to date as they go.)
    void ComputePackedSize();

    int32_t GetPageNumber() const { return PageNumber; }
    uint8_t GetSlot() const { return Slot; }
    uint16_t GetKeySize() const { return KeySize; }
    uint8_t GetKeyCompression() const { return KeyCompression; }
    bool IsUnique() const { return Unique != 0; }
    bool HasSubtreeCounts() const { return NoSubtreeCount == 0; }
    uint8_t GetPageType() const { return Type; }
    bool IsLeaf() const { return Type == PageType::Leaf || Type == PageType::RootLeaf; }
    bool IsRoot() const { return Type == PageType::Root || Type == PageType::RootLeaf; }
    bool IsCompressedLeaf() const { return IsLeaf() && KeyCompression != 0; }
    int32_t GetCount() const { return Count; }
    int32_t GetPriorPage() const { return PriorPage; }
    int32_t GetNextPage() const { return NextPage; }
    int32_t GetPackedSize() const { return PackedSize; }
    bool IsDirty() const { return Dirty; }
    bool IsFree() const { return Free; }
    int32_t GetUses() const { return Uses; }
    // The 13 header bytes as last read or written.
    const uint8_t* GetHeaderImage() const { return HeaderImage; }

    // Each marks the page dirty when the value changes.
    void SetCount(int32_t count);
    void SetPriorPage(int32_t page);
    void SetNextPage(int32_t page);
    void SetPageType(uint8_t type);
    void MarkDirty() { SetDirty(true); }
    // A cached page moves between its slot's clean and dirty lists with the flag.
    void SetDirty(bool dirty);

    // Entries on an uncompressed page; 0 for a compressed leaf (its limit is bytes).
    int32_t GetMaxKeys() const;
    bool IsOverfull() const;

    // Entry i (1..count); a position outside raises 8965.
    const uint8_t* GetEntryKey(int32_t i) const;
    // The record number on a leaf, the child page on an interior page; 0 outside 1..count.
    int32_t GetEntryRef(int32_t i) const;
    void SetEntryRef(int32_t i, int32_t value);
    // 1 on a leaf; the keys below the child on an interior page.
    int32_t GetSubtreeCount(int32_t i) const;
    // Only on interior pages that carry counts; nothing elsewhere.
    void SetSubtreeCount(int32_t i, int32_t value);
    // The L and T bytes of a compressed leaf's entry.
    uint8_t GetEntryLeading(int32_t i) const;
    uint8_t GetEntryTrailing(int32_t i) const;
    // Keys below the page, and below entries 1..i-1.
    int32_t GetKeyCount() const;
    int32_t GetKeysBefore(int32_t i) const;
    // Inserts key after position (0: in front) with reference and count 0; position then
    // names the new entry.
    void InsertEntryAt(const uint8_t* key, int32_t& position);
    // Removes the entry at position; a position then past the last entry becomes the last.
    void RemoveEntryAt(int32_t& position);
    void SetEntryKey(const uint8_t* key, int32_t i);
    // The 4083 data bytes of a raw data page.
    uint8_t* GetData();

    void AddUse() { ++Uses; }
    void ReleaseUse() {
        if (Uses > 0) --Uses;
    }
    void ClearUses() { Uses = 0; }

    // Binary searches over the entries with the cursor's key comparison. KeyExists,
    // LocateInsertPos, LocateDeletePos and SearchKey raise 8965 on a page without entries.
    // On an interior page the position names the child whose first key is the last one at
    // or before the key (the first child when all are after it).
    // True only for an equal key on a leaf.
    bool KeyExists(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    // The last entry before the key (0: none), or the equal entry.
    void LocateInsertPos(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    // The last entry at or before the key, at least 1.
    void LocateDeletePos(TIndexCursor& cursor, const uint8_t* key, int32_t& position);
    // True for an equal key. On a leaf with after set the position is the first key after
    // the key (the last entry when none is); otherwise as LocateDeletePos. running grows by
    // the keys before the position.
    bool SearchKey(TIndexCursor& cursor, const uint8_t* key, bool after, int32_t& position,
                   int32_t& running);
    // Walks from entry 1 while entries are not after key2 (the range end): true on an
    // equal key1 on a leaf. See the definition for the stops.
    bool ScanToKey(TIndexCursor& cursor, const uint8_t* key1, bool stopOnGreater, int32_t& position,
                   int32_t& running, const uint8_t* key2);
    // position and running both 1.
    void FirstEntry(int32_t& running, int32_t& position);
    // The last entry; running grows by the keys before it.
    void LastEntry(int32_t& running, int32_t& position);
    // On a leaf the first key at or after the key (the last entry when none is).
    void LocateNextKey(TIndexCursor& cursor, int32_t& running, const uint8_t* key,
                       int32_t& position);
    // On a leaf the last key at or before the key (1 when all are after it).
    void LocatePriorKey(TIndexCursor& cursor, int32_t& running, const uint8_t* key,
                        int32_t& position);
    void LocateRangeStart(TIndexCursor& cursor, int32_t& running, const uint8_t* key,
                          int32_t& position);
    void LocateRangeEnd(TIndexCursor& cursor, int32_t& running, const uint8_t* key,
                        int32_t& position);
    // From the entry at position, how many entries (at most count, within the page) have
    // record numbers rising by 1 (direction 1) or falling by 1 going backward (otherwise).
    int32_t CountSequentialRecords(int32_t count, int direction, int32_t position);
    // Moves to the first entry at or after (before) position whose record is in the bitmap,
    // running changing by 1 per step; false at the end of the page.
    bool SkipToVisibleForward(int32_t& running, int32_t& position, const TRecordsBitmap& bitmap);
    bool SkipToVisibleBackward(int32_t& running, int32_t& position, const TRecordsBitmap& bitmap);
    // The same, false too at an invisible entry after (before) the limit key.
    bool SkipToVisibleForwardUntil(TIndexCursor& cursor, int32_t& running,
                                   const TRecordsBitmap& bitmap, const uint8_t* limitKey,
                                   int32_t& position);
    bool SkipToVisibleBackwardUntil(TIndexCursor& cursor, int32_t& running,
                                    const TRecordsBitmap& bitmap, const uint8_t* limitKey,
                                    int32_t& position);
    // Includes the records from position on that are not after the limit key. False when
    // the range ends on this page (position is then the first entry after the limit); true
    // with position past the last entry when the caller goes on with the next page.
    bool MarkRecordsUpTo(TIndexCursor& cursor, const uint8_t* limitKey, int32_t& position,
                         TRecordsBitmap& bitmap);

    // Tree changes, on the page of the path's current level. Pages fetched on the way carry
    // a use only while needed, also on failure, and the path's level is restored; pages
    // already changed stay changed (dirty in the cache). A fetch that reports a change by
    // another program raises 8965: tree changes run under the table's write lock.
    // Inserts after the path's position, splitting up the path; a root split away from
    // level 1 raises 9479.
    void InsertKey(TIndexCursor& cursor, const uint8_t* key, int32_t subtreeCount,
                   int32_t reference);
    // Writes key into every ancestor reached through its first entry.
    void UpdateParentKeys(TIndexCursor& cursor, const uint8_t* key);
    // Removes the entry at the path's position, then borrows, merges or frees up the path.
    void DeleteKey(TIndexCursor& cursor);
    // Moves the last half of the entries into newPage, linked after this page.
    void Split(TIndexCursor& cursor, TPage& newPage);
    void BalanceWithLeft(TPage& left);
    void BalanceWithRight(TPage& right);
    void MergeIntoLeft(TIndexCursor& cursor, TPage& left);
    void MergeIntoRight(TIndexCursor& cursor, TPage& right);

private:
    friend class TIndexFile;
    friend class TPageStack;

    [[noreturn]] void Raise(uint16_t code) const;
    int32_t Stride() const { return KeySize + 10; }
    uint8_t* Entry(int32_t i) const { return Entries + static_cast<size_t>(i - 1) * Stride(); }
    void CheckPosition(int32_t i) const;
    void EnsureCapacity(int32_t entries);
    bool HasIdSuffix() const { return Unique == 0 && KeySize >= 5; }
    // Packed bytes of an entry with these L and T.
    int32_t PackedEntrySize(int L, int T) const;
    // Recomputes L and T of entry i of a compressed leaf; the change of its packed size.
    int32_t RefreshEntry(int32_t i);
    int32_t DiskEntrySize() const;
    void UnpackCompressed(const uint8_t* data, int32_t count, int32_t packed);
    int32_t PackCompressed(uint8_t* data) const;
    // The highest page number links and children may name (the file's page count).
    int32_t PageLimit() const;
    bool Encrypted() const;
    // The binary search of the searches: sets position at each step; the sign of the last
    // comparison (0 when an equal entry was found, also for an empty page: see found).
    int Bisect(TIndexCursor& cursor, const uint8_t* key, int32_t& position, int32_t& lo,
               int32_t& hi, bool& found) const;
    // A page of this page's slot with a use; 8965 when the fetch does not deliver it.
    TPage* FetchPage(TIndexCursor& cursor, int32_t pageNumber);
    // Gives the entries of first and second (in that order) back with firstKeeps in first.
    static void Redistribute(TPage& first, TPage& second, int32_t firstKeeps);
    void MoveFirstEntryToEndOf(TPage& target);
    void MoveLastEntryToFrontOf(TPage& target);

    TIndexFile* Owner;
    bool Dirty = false;
    int32_t Uses = 0;
    int32_t PageNumber = 0;
    int32_t PackedSize = 0;
    int32_t Count = 0;
    uint16_t KeySize = 0;
    uint8_t Slot = 0;
    uint8_t Descending = 0;
    uint8_t Unique = 0;
    uint8_t NoSubtreeCount = 0;
    uint8_t KeyCompression = 0;
    uint8_t HeaderImage[IndexPageHeaderSize] = {};
    // count entries of KeySize + 10 bytes: key, reference, subtree count (native order, never
    // stored as such), L, T. A raw data page keeps its 4083 bytes here.
    uint8_t* Entries = nullptr;
    int64_t Capacity = 0;
    int32_t PriorPage = 0;
    int32_t NextPage = 0;
    uint8_t Type = 0;
    bool Free = false;
    bool HeaderOnly = false;  // read without its entries (off a free chain)
    // The last search of this page sorted its key after every entry (see Bisect).
    mutable bool EndHint = false;
    template <class T>
    friend class TCacheLists;
    // The slot's clean or dirty list the page is in (most recent first).
    TCacheList CacheList = TCacheList::None;
    TPage* Newer = nullptr;
    TPage* Older = nullptr;
};

// The pool of page objects: it owns up to MaxPooled of them.
class TPageStack {
public:
    static constexpr int MaxPooled = 4;

    explicit TPageStack(TIndexFile* owner) : Owner(owner) {}
    ~TPageStack();
    TPageStack(const TPageStack&) = delete;
    TPageStack& operator=(const TPageStack&) = delete;

    // A pooled page, cleared and without uses, or a new one.
    TPage* Pop();
    // Keeps the page, or frees it when the pool is full. nullptr does nothing.
    void Push(TPage* page);
    int Count() const { return static_cast<int>(Pages.size()); }

private:
    TIndexFile* Owner;
    std::vector<TPage*> Pages;
};

}  // namespace quarne
