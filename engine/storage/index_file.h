// The index file of a table (".IDX"): a 4096-byte header holding the live record count and
// the 120-byte descriptors of the table's indexes (slot 0 the primary index, 1-30 the
// secondary ones, 31 "Sys Deleted" over every record, 32 "Sys Text" the full-text index),
// then 4096-byte B-tree pages (index_page.h) of all indexes, sharing one page counter.
//
// TIndexFile keeps the header in memory, caches a few pages per slot, hands out pages from
// each index's free-page chain or the end of the file, writes dirty pages back in runs of
// consecutive pages, keeps the pages of temporary indexes in a private temporary file, and
// takes the lock bytes of the table's lock protocol. It belongs to the open table, which
// decides when to read, write and drop; everything it needs of the table goes through
// TTableContext, of the cursor through TIndexCursor. It is the pages' TPageOwner: what a page
// and the tree changes need of the file (index_page.h).
//
// Header and descriptors are read and written field by field (TIndexHeader here,
// TIndexDescriptor in index_descriptor.h); docs/formats.md has the layouts. Damage found in
// the header raises 8961, in pages 8965.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cache_index.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/index_descriptor.h"
#include "engine/storage/index_page.h"
#include "engine/storage/table_context.h"

namespace quarne {

constexpr uint8_t IndexFileVersion = 5;

// The header page as held in memory.
struct TIndexHeader {
    static constexpr int ChangeCounterOffset = 0;
    static constexpr int VersionOffset = 8;
    static constexpr int NextPageOffset = 9;
    static constexpr int IndexCountOffset = 13;
    static constexpr int DescriptorsOffset = 14;  // slot s at 14 + 120 s
    static constexpr int RecordCountOffset = 3974;
    static constexpr int NoPrimaryIndexOffset = 3978;
    static constexpr int DirtyFlagOffset = 3979;

    int32_t ChangeCounter = 0;
    uint8_t Version = 0;
    int32_t NextPageNumber = 0;
    uint8_t IndexCount = 0;  // secondary indexes in slots 1..IndexCount
    std::array<TIndexDescriptor, IndexSlotCount> Slots{};
    int32_t RecordCount = 0;
    uint8_t NoPrimaryIndex = 0;
    uint8_t DirtyFlag = 0;  // as stored: whether the write that stored it followed a change

    void Load(const uint8_t* image);
    // All 4096 bytes, with every descriptor as held (temporary ones included).
    void Store(uint8_t* image) const;
};

// The lock calls of the index file that retry (LockExclusive, LockSharedSlot): 32,767 tries
// 3 ms apart. Tests of lock time-outs shorten them; nothing else may.
void SetIndexFileLockRetryForTests(int32_t tries, int32_t waitMilliseconds);
void ResetIndexFileLockRetry();

// Pages a slot's cache holds beyond its limit (RecordBufferSize div 8192 pages), kept for the
// root and interior pages: eviction takes the leaves first, so a descent finds its path in
// memory and a search of a large index reads its leaf alone, whatever the limit. 64 hold
// every interior page of an index of a few million keys (an interior page of a tree built by
// appends in key order leads to 150 to 300 leaves), each read once rather than once a miss.
constexpr int32_t IndexPathPages = 64;

// Streams one slot of an index file (TIndexFile::BeginStreaming) for the guard's life.
class TIndexStreamingGuard {
public:
    TIndexStreamingGuard(TIndexFile& file, uint8_t slot);
    ~TIndexStreamingGuard();
    TIndexStreamingGuard(const TIndexStreamingGuard&) = delete;
    TIndexStreamingGuard& operator=(const TIndexStreamingGuard&) = delete;

private:
    TIndexFile& File;
    uint8_t Slot;
};

class TIndexFile : public TFileHandler, public TPageOwner {
public:
    // The lock bytes (beyond any file's end): the writers' range, and reader slot s
    // (1-65535) at ExclusiveLockEnd - s, inside that range.
    static constexpr int64_t ExclusiveLockOffset = 0xFFFEFFFF;
    static constexpr int64_t ExclusiveLockLength = 65536;
    static constexpr int64_t SharedSlotBase = 0xFFFFFFFF;

    explicit TIndexFile(TTableContext& table);
    // Closes an open file without writing anything.
    ~TIndexFile() override;

    // Opens and reads the header (8961 when it is damaged or claims more than 30 secondary
    // indexes); nothing when open.
    void Open() override;
    // Drops the temporary indexes and every cached page (written or not), closes the file.
    void Close() override;
    // Creates the file empty with a new header in memory (dirty: written at the next flush).
    void CreateFile() override;

    // Header.
    void ReadHeader();
    // True, with the header taken over, when the file's change counter differs from the
    // one held. The header taken over is clean; temporary indexes stay when their slots
    // still follow the file's indexes, else they are dropped.
    bool HeaderChanged();
    // Writes the header when forced or dirty: the change counter grows by 1 first.
    bool WriteHeader(bool force);
    void TouchHeader() { HeaderDirty = true; }
    bool IsHeaderDirty() const { return HeaderDirty; }
    // The 4096 bytes as they go to the file (plain): temporary indexes left out.
    void GetHeaderImage(uint8_t* image) const;
    // Takes a plain header image whole (a remote table's header from a server reply); the
    // same checks as reading. The header is clean.
    void SetHeaderImage(const uint8_t* image);
    const TIndexHeader& GetHeader() const { return Header; }
    // Cuts the file after the header and resets the header's counters and page numbers.
    // The table drops the cached pages.
    void EmptyFile();
    // The definition checks of an opened table (8961; 12035 for another version).
    void Verify();
    void CheckVersion();
    // Refuses, before anything is written, index definitions (slot 0, the secondary ones,
    // slot 32) over the given fields that Verify would refuse once stored, with the code the
    // cursor's definition check raises for that fault and the index named ("Primary" for
    // slot 0).
    void CheckDefinition(const TIndexDescriptor* definitions, int secondaryCount,
                         const TFieldDescriptor* fields, int fieldCount) const;

    // Descriptors.
    const TIndexDescriptor& GetIndexDescriptor(uint8_t slot) const;
    void SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition);
    void UpdateIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition);
    void AddPrimaryIndex(const TIndexDescriptor& definition);
    void AddSecondaryIndex(const TIndexDescriptor& definition);
    void DeleteIndexDescriptor(uint8_t slot, bool remove);
    bool IndexNameExists(const std::string& name) const;
    const std::array<uint16_t, MaxIndexFields>& GetIndexFieldNumbers(uint8_t slot) const;
    uint8_t GetIndexCount() const { return Header.IndexCount; }
    // More than 30 raises 9487.
    void SetIndexCount(uint8_t count);
    bool HasNoPrimaryIndex() const { return Header.NoPrimaryIndex != 0; }
    void SetNoPrimaryIndex(bool flag);
    void DropTemporaryIndexes();
    bool IsTemporarySlot(uint8_t slot) const;
    // Zeroes a descriptor but its free-page head and raw data page.
    static void ClearDescriptor(TIndexDescriptor& descriptor);

    // Header values.
    int32_t GetRecordCount() const { return Header.RecordCount; }
    void SetRecordCount(int32_t count);
    void IncRecordCount();
    void DecRecordCount();
    int32_t GetChangeCounter() const { return Header.ChangeCounter; }
    int32_t GetPageCount() const { return Header.NextPageNumber - 1; }
    // The longest the header lets the file be: the header page and every page handed out.
    int64_t GetStoredLength() const {
        return static_cast<int64_t>(Header.NextPageNumber) * IndexPageSize;
    }
    // The length a write-back that must lengthen the file makes it (LengthWithRoom).
    int64_t GetRoomLength() const;
    // Pages past those the header counts were written: the first of them is not zeros, as a
    // write-back cut short leaves it (room made ahead is zeros, a page written never is).
    bool HasUncountedPages();

    // Pages of the cursor's current slot. GetPage gives the page with one use; false with
    // no page when, on a cache miss, the cursor's read lock found the table changed (the
    // caller restarts). The page number equal to the slot file's next one is a new page at
    // the end (9479 beyond 2,000,000,000 pages or 4,000,000,000 bytes); 0 or beyond, 8965.
    bool GetPage(TIndexCursor& cursor, int32_t pageNumber, bool headerOnly, TPage*& page) final;
    // The same as the page's own ReleaseUse; nullptr does nothing.
    void ReleasePage(TPage* page) {
        if (page != nullptr) page->ReleaseUse();
    }
    // A cached page's dirty flag changed: it changes lists in its slot's cache.
    void PageDirtyChanged(TPage* page) final;
    // A cleared page with one use, off the slot's free chain or new at the end.
    TPage* NewPage(TIndexCursor& cursor) final;
    // Puts the page at the head of the slot's free chain.
    void FreePage(TIndexCursor& cursor, TPage* page) final;
    // The root page with a use, or nullptr for an empty index; retry when the fetch asks
    // for a restart.
    TPage* GetRootPage(TIndexCursor& cursor, bool& retry);
    bool GetDataChainPage(TIndexCursor& cursor, TPage*& page, bool& retry);
    void SetRootPage(uint8_t slot, int32_t pageNumber) final;
    void SetDataChainPage(uint8_t slot, int32_t pageNumber);
    // The slot's free-chain head, or the slot file's next page number when the chain is
    // empty.
    int32_t NextFreePage(uint8_t slot) const;
    void SetFreeHead(uint8_t slot, int32_t pageNumber);
    // Of the slot's file: the temporary file's counter for a temporary slot.
    int32_t NextPageNumber(uint8_t slot) const final;
    void SetNextPageNumber(uint8_t slot, int32_t number);
    // Page objects for callers' own use (the cursor's leaf copy), from and to the pool.
    TPage* AllocPageObject();
    void FreePageObject(TPage* page);

    // Cache. Writes the dirty pages without uses of the temporary slots (temporary) or of
    // all others, in runs of consecutive pages.
    bool WriteDirtyPages(bool temporary);
    // Drops every cached page without uses of the chosen kind, written or not.
    void DiscardPages(bool temporary);
    // Back to RecordBufferSize div 8192 pages per slot and the path allowance, evicting
    // clean unused pages.
    void TrimCache();
    // A walk has stepped from the leaf to its sibling: the next page the slot's cache takes
    // in reuses the leaf's object when nothing uses it and it is clean, whatever room the
    // cache has left. A scan thus unpacks every leaf into the same few objects, warm in the
    // processor's caches, instead of filling a large cache with fresh memory; lookups and
    // descents, which pass no leaf, keep what they read.
    void PassLeaf(uint8_t slot, int32_t pageNumber) {
        CheckSlot(slot);
        Caches[slot].PassedLeaf = pageNumber;
    }
    // While a slot streams, its cache keeps the pages of the default cache besides the path
    // allowance whatever RecordBufferSize allows: pages filled in key order (a sorted index
    // build), which nothing reads again, go back to the file as the default cache sends them
    // instead of holding fresh memory until the end (inside a transaction they stay, as
    // every dirty page does). Ending the stream gives the slot its usual room again.
    void BeginStreaming(uint8_t slot);
    void EndStreaming(uint8_t slot);
    int32_t CachedPageCount(uint8_t slot) const;
    // Cached pages of every slot that are held now (0 between operations).
    int32_t CountPagesInUse() const;
    bool IsEncrypted() const final { return Table.IsEncrypted(); }
    [[noreturn]] void RaisePageError(uint16_t code) const final { Table.RaiseError(code); }
    TTableContext& GetTable() const { return Table; }
    // The temporary index file's name, empty while there is none.
    std::string GetTemporaryFileName() const;

    // Lock bytes: the writers' range (write lock) and a reader slot (read lock), each tried
    // until the retry limit (the range once with once).
    bool LockExclusive(bool once = false);
    bool UnlockExclusive();
    bool LockSharedSlot(int32_t& slot);
    bool UnlockSharedSlot(int32_t slot);

private:
    void BeforeChange() override { Table.BeforeFileChange(); }
    struct TSlotCache {
        TNumberedMap<TPage> Pages;  // by page number
        int32_t Capacity = 0;
        TCacheLists<TPage> Lists;
        int32_t PassedLeaf = 0;  // PassLeaf's page, 0 for none
    };
    // The slot's passed leaf taken out of the cache for reuse, when it is cached, clean and
    // unused; else nullptr.
    TPage* TakePassedLeaf(TSlotCache& cache);

    [[noreturn]] void RaiseHeaderCorrupt() const;
    // The first slot Verify would refuse and the code a definition check raises for it (0
    // for none); field gives a field's stored descriptor by number, nullptr for none.
    struct TSlotFault {
        uint16_t Code = 0;
        int Slot = 0;
    };
    using TFieldLookup = std::function<const uint8_t*(uint16_t)>;
    static TSlotFault SlotsFault(const TIndexDescriptor* slots, int indexCount, bool noPrimary,
                                 const TFieldLookup& field);
    void CheckHeader(const TIndexHeader& header) const;
    void LoadHeaderImage(const uint8_t* image);
    void CheckSlot(uint8_t slot) const;
    uint8_t CursorSlot(const TIndexCursor& cursor) const;
    int32_t CacheLimit() const { return CacheLimitFor(Table.GetSettings()); }
    // A slot's page limit under settings: RecordBufferSize div 8192 pages.
    static int32_t CacheLimitFor(const TSessionSettings& settings) {
        return settings.RecordBufferSize / 8192;
    }
    TFileHandler& SlotFile(uint8_t slot);
    bool SlotMatchesKind(uint8_t slot, bool temporary) const;
    // Reads the page into ReadBuffer (a page not yet in the file as an empty one).
    void ReadPage(uint8_t slot, int32_t pageNumber);
    // Fills page from the file: unpacked in place from the read mapping when the file has
    // one and is not encrypted, else read into ReadBuffer first.
    void LoadPage(uint8_t slot, int32_t pageNumber, TPage& page, bool headerOnly);
    TPage* FindCached(TSlotCache& cache, int32_t pageNumber) const;
    void AddToSlotCache(TSlotCache& cache, TPage* page);
    void RemoveFromSlotCache(TSlotCache& cache, TPage* page);
    // A detached page object for the slot's cache: pooled while there is room, else the
    // least recently used clean unused page, else (writing back first) a new one.
    TPage* TakeCacheObject(uint8_t slot);
    // The clean unused page to evict: the least recent leaf, or the least recent path page
    // (root or interior) once more of them than the allowance were passed; nullptr for none.
    static TPage* EvictionVictim(const TSlotCache& cache);
    void EvictPage(uint8_t slot, TPage* page);
    // The pages dropped, those kept because in use included.
    size_t DropSlotPages(uint8_t slot, bool inUseToo);
    void DropAllPages();
    void CreateTemporaryFile();
    void CloseTemporaryFile();
    // Removes the temporary descriptors of slots 1..count, moving later ones (and their
    // cached pages) down.
    void RemoveTemporaryDescriptors();
    void MoveSlot(uint8_t from, uint8_t to);
    void CheckDefinitionFields(const TIndexDescriptor& definition,
                               const std::string& indexName) const;
    void CopyDefinition(TIndexDescriptor& target, const TIndexDescriptor& definition) const;

    TTableContext& Table;
    uint8_t* ReadBuffer = nullptr;
    int64_t ReadCapacity = 0;
    uint8_t* WriteBuffer = nullptr;
    int64_t WriteCapacity = 0;
    TIndexHeader Header;
    bool HeaderDirty = false;
    TPageStack Pool;
    std::array<TSlotCache, IndexSlotCount> Caches;
    std::vector<TPage*> Scratch;
    std::unique_ptr<TFileHandler> TempFile;
    int32_t TempNextPage = 1;
};

}  // namespace quarne
