// The page format of the index file's B-trees: TPage, one 4096-byte page in memory with its
// entries unpacked to a fixed stride, read from and written to its image, with the entry
// operations and searches the walks and tree changes run on it; TPageHold, the guard of a
// page's use; and TPageStack, the small pool of page objects. Two interfaces keep the page
// below its users: TIndexCursor is what the page fetches need of the cursor (its slot and
// cache read lock), TPageOwner what they need of the index file. The searches compare with
// the index's key layout (key_layout.h) and the tree changes walk the insert's or delete's
// own descent path (index_path.h), both handed in directly: no call of a search goes
// through the cursor. The tree changes that split, merge and free pages up the path sit above
// the format (index_tree.h), the walks of the cursor above the index file (index_walk.h).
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
// An uncompressed leaf read from its image keeps its entries as the page stores them (key,
// then the little-endian record number: one copy of the data bytes, no entry rewritten), and
// every search and read works on them there; the page widens them to its working stride
// before the first change of its entries or its type. Only pages read so hold the stored
// layout, and only on a little-endian machine, where the stored record number is the native
// one.
//
// A page handed out by the index file carries one use until it is given back; a page with
// uses is never evicted or written. Pages belong to one cursor at a time, under the table
// lock its caller holds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/cache_index.h"
#include "engine/storage/index_descriptor.h"
#include "engine/storage/table_context.h"

namespace quarne {

class TIndexFile;
class TIndexPath;
class TKeyLayout;
class TPage;
class TRecordsBitmap;

constexpr int IndexPageSize = 4096;
constexpr int IndexPageHeaderSize = 13;
constexpr int IndexPageDataSize = 4083;  // entries, or raw data

// Page types (byte 0 of a page).
namespace PageType {
constexpr uint8_t Root = 0;
constexpr uint8_t Interior = 1;
constexpr uint8_t Leaf = 2;
constexpr uint8_t RootLeaf = 3;
constexpr uint8_t RawData = 4;
}  // namespace PageType

// What the page fetches need of the cursor: the slot and (TCacheCursor) the read lock of a
// cache miss. The key insert and delete descents (the cursor's walk, index_walk.h) fill
// their own path (TIndexPath) from the root down, which the tree changes take directly.
class TIndexCursor : public virtual TCacheCursor {
public:
    // The index slot the cursor works in (0-32); page fetches are for this slot.
    virtual uint8_t GetIndexSlot() const = 0;
};

// What a page needs of the index file that caches it, declared here so that the page format
// sits below the file (TIndexFile implements it): the table's errors and encryption, the
// page count its links are checked against, the cache's dirty list, and for the tree changes
// (index_tree.h) the pages of the cursor's slot. A use of a page goes back on the page itself
// (TPage::ReleaseUse, through TPageHold): the owner only reads the counts when it evicts or
// writes, so giving a page back costs no call.
class TPageOwner {
public:
    // Raises code with the table and its database as context.
    [[noreturn]] virtual void RaisePageError(uint16_t code) const = 0;
    // Pages are scrambled with the table's data key.
    virtual bool IsEncrypted() const = 0;
    // The number the slot's next new page gets: links and children name pages below it.
    virtual int32_t NextPageNumber(uint8_t slot) const = 0;
    // A cached page's dirty flag changed: it changes lists in its slot's cache.
    virtual void PageDirtyChanged(TPage* page) = 0;
    // The page of the cursor's slot with one use; false without a page when, on a cache
    // miss, the cursor's read lock found the table changed.
    [[nodiscard]] virtual bool GetPage(TIndexCursor& cursor, int32_t pageNumber, bool headerOnly,
                         TPage*& page) = 0;
    // A cleared page of the cursor's slot with one use, off the free chain or new.
    virtual TPage* NewPage(TIndexCursor& cursor) = 0;
    // The page goes to the head of the cursor's slot's free chain.
    virtual void FreePage(TIndexCursor& cursor, TPage* page) = 0;
    virtual void SetRootPage(uint8_t slot, int32_t pageNumber) = 0;

protected:
    ~TPageOwner() = default;
};

class TPage {
public:
    // owner may be null for a page used on its own (no encryption, no page-number checks).
    explicit TPage(TPageOwner* owner);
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
    // The same for a plain image (never scrambled) that stays where it is: a page of an
    // unencrypted table unpacked straight from the file's read mapping.
    void ReadFromPlainImage(const uint8_t* image, bool headerOnly);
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

    // Binary searches over the entries in the order of the index's key layout. KeyExists,
    // LocateInsertPos, LocateDeletePos and SearchKey raise 8965 on a page without entries.
    // On an interior page the position names the child whose first key is the last one at
    // or before the key (the first child when all are after it).
    // True only for an equal key on a leaf.
    bool KeyExists(const TKeyLayout& keys, const uint8_t* key, int32_t& position);
    // The last entry before the key (0: none), or the equal entry.
    void LocateInsertPos(const TKeyLayout& keys, const uint8_t* key, int32_t& position);
    // The last entry at or before the key, at least 1.
    void LocateDeletePos(const TKeyLayout& keys, const uint8_t* key, int32_t& position);
    // True for an equal key. On a leaf with after set the position is the first key after
    // the key (the last entry when none is); otherwise as LocateDeletePos. running grows by
    // the keys before the position.
    bool SearchKey(const TKeyLayout& keys, const uint8_t* key, bool after, int32_t& position,
                   int32_t& running);
    // Walks from entry 1 while entries are not after key2 (the range end): true on an
    // equal key1 on a leaf. See the definition for the stops.
    bool ScanToKey(const TKeyLayout& keys, const uint8_t* key1, bool stopOnGreater, int32_t& position,
                   int32_t& running, const uint8_t* key2);
    // position and running both 1.
    void FirstEntry(int32_t& running, int32_t& position);
    // The last entry; running grows by the keys before it.
    void LastEntry(int32_t& running, int32_t& position);
    // On a leaf the first key at or after the key (the last entry when none is).
    void LocateNextKey(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                       int32_t& position);
    // On a leaf the last key at or before the key (1 when all are after it).
    void LocatePriorKey(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                        int32_t& position);
    void LocateRangeStart(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                          int32_t& position);
    void LocateRangeEnd(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                        int32_t& position);
    // From the entry at position, how many entries (at most count, within the page) have
    // record numbers rising by 1 (direction 1) or falling by 1 going backward (otherwise).
    int32_t CountSequentialRecords(int32_t count, int direction, int32_t position);
    // Moves to the first entry at or after (before) position whose record is in the bitmap,
    // running changing by 1 per step; false at the end of the page.
    bool SkipToVisibleForward(int32_t& running, int32_t& position, const TRecordsBitmap& bitmap);
    bool SkipToVisibleBackward(int32_t& running, int32_t& position, const TRecordsBitmap& bitmap);
    // The same, false too at an invisible entry after (before) the limit key.
    bool SkipToVisibleForwardUntil(const TKeyLayout& keys, int32_t& running,
                                   const TRecordsBitmap& bitmap, const uint8_t* limitKey,
                                   int32_t& position);
    bool SkipToVisibleBackwardUntil(const TKeyLayout& keys, int32_t& running,
                                    const TRecordsBitmap& bitmap, const uint8_t* limitKey,
                                    int32_t& position);
    // Includes the records from position on that are not after the limit key. False when
    // the range ends on this page (position is then the first entry after the limit); true
    // with position past the last entry when the caller goes on with the next page.
    bool MarkRecordsUpTo(const TKeyLayout& keys, const uint8_t* limitKey, int32_t& position,
                         TRecordsBitmap& bitmap);

    // Moving entries between pages, for the tree changes (index_tree.h). SplitInto moves the
    // last half of the entries into newPage (empty, of the same key size; else 8965) and
    // links it after this page, leaving the old next page's back link to the caller; a
    // compressed leaf's halves are then evened out by bytes. Redistribute gives the entries
    // of first and second (in that order) back with firstKeeps in first. Both leave the
    // pages dirty and their packed sizes computed.
    void SplitInto(TPage& newPage);
    static void Redistribute(TPage& first, TPage& second, int32_t firstKeeps);

    // The tree changes that callers and tests start on a page, delegated to TIndexTree
    // (index_tree.h; defined in index_tree.cpp, so the format needs no tree header).
    void InsertKey(TIndexCursor& cursor, TIndexPath& path, const uint8_t* key,
                   int32_t subtreeCount, int32_t reference);
    void DeleteKey(TIndexCursor& cursor, TIndexPath& path);
    void Split(TIndexCursor& cursor, TIndexPath& path, TPage& newPage);

    // nullptr for a page used on its own.
    TPageOwner* GetOwner() const { return Owner; }
    // Raises code with the owner's table as context (without one, with none).
    [[noreturn]] void Raise(uint16_t code) const;

private:
    friend class TIndexFile;
    friend class TPageStack;

    // The stored entry of an uncompressed leaf (key, reference) or the working one (key,
    // reference, count, L, T).
    int32_t Stride() const { return KeySize + (StoredEntries ? 4 : 10); }
    uint8_t* Entry(int32_t i) const { return Entries + static_cast<size_t>(i - 1) * Stride(); }
    // Entries held as stored go to the working stride (count 0, L and T 0); nothing else.
    void WidenEntries();
    // Takes the entries of an uncompressed leaf as stored; 8965 for a record number below 1.
    void TakeStoredLeafEntries(const uint8_t* data, int32_t count);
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
    int Bisect(const TKeyLayout& keys, const uint8_t* key, int32_t& position, int32_t& lo,
               int32_t& hi, bool& found) const;
    void MoveFirstEntryToEndOf(TPage& target);
    void MoveLastEntryToFrontOf(TPage& target);

    TPageOwner* Owner;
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
    // The entries are an uncompressed leaf's as stored (KeySize + 4 bytes each), not yet
    // widened by a change.
    bool StoredEntries = false;
    // The last search of this page sorted its key after every entry (see Bisect).
    mutable bool EndHint = false;
    template <class T>
    friend class TCacheLists;
    // The slot's clean or dirty list the page is in (most recent first).
    TCacheList CacheList = TCacheList::None;
    TPage* Newer = nullptr;
    TPage* Older = nullptr;
};

// Holds one use of a page handed out by the index file (TPageOwner::GetPage, NewPage) and
// gives it back when the hold takes another page, is released or leaves scope, also on
// failure. Every walk, descent and tree change holds its pages in one. nullptr holds nothing.
class TPageHold {
public:
    TPageHold() = default;
    explicit TPageHold(TPage* page) : Page(page) {}
    ~TPageHold() { Release(); }
    TPageHold(const TPageHold&) = delete;
    TPageHold& operator=(const TPageHold&) = delete;

    void Take(TPage* page) {
        Release();
        Page = page;
    }
    void Release() {
        if (Page != nullptr) Page->ReleaseUse();
        Page = nullptr;
    }
    // Hands the use on to the caller.
    TPage* Detach() {
        TPage* page = Page;
        Page = nullptr;
        return page;
    }
    TPage* Get() const { return Page; }
    TPage* operator->() const { return Page; }
    TPage& operator*() const { return *Page; }

private:
    TPage* Page = nullptr;
};

// The pool of page objects: it owns up to MaxPooled of them.
class TPageStack {
public:
    static constexpr int MaxPooled = 4;

    explicit TPageStack(TPageOwner* owner) : Owner(owner) {}
    ~TPageStack();
    TPageStack(const TPageStack&) = delete;
    TPageStack& operator=(const TPageStack&) = delete;

    // A pooled page, cleared and without uses, or a new one.
    TPage* Pop();
    // Keeps the page, or frees it when the pool is full. nullptr does nothing.
    void Push(TPage* page);
    int Count() const { return static_cast<int>(Pages.size()); }

private:
    TPageOwner* Owner;
    std::vector<TPage*> Pages;
};

}  // namespace quarne
