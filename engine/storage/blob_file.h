// The BLOB file of a table (".BLB"): a 512-byte header followed by blocks of Z bytes, Z
// being the data header's BLOB block size (512 when that is 0). Every BLOB value is a
// doubly linked chain of blocks; free blocks form a singly linked chain whose head the
// header keeps. docs/formats.md gives the byte layouts.
//
// TBlobFile is the table's handle on that file: it keeps the header, caches blocks (read
// ahead in forward runs, written back in ascending runs), allocates and frees blocks, walks
// and frees chains, and takes the lock bytes of the table's lock protocol. TBlock is one
// cached block, TBlockStack the pool blocks come from.
//
// Contracts:
// - GetBlock hands out a block with one use; the holder gives it back with ReleaseBlock.
//   A block in use is never evicted, reused or written back. ClearCache (change detection,
//   rollback) drops blocks in use from the cache without freeing them; they go back to the
//   pool when their last use is released.
// - Dirty blocks and the header reach the file only through WriteDirtyBlocks and
//   WriteHeader, which the table calls when it flushes. While the table holds the
//   transaction lock the cache grows instead of writing.
// - Every chain walk checks each link against the block count and the previous-block link,
//   so a damaged file raises 8963 instead of looping or reading out of bounds.
// - One thread at a time per table; the file layer's access bracket keeps each seek and the
//   transfer after it together.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/cache_index.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/slot_arena.h"
#include "engine/storage/table_context.h"

namespace quarne {

class TBlobFile;

constexpr int32_t BlobFileHeaderSize = 512;
constexpr int32_t BlobBlockHeaderSize = 18;
constexpr uint8_t BlobFileVersion = 5;
constexpr uint16_t DefaultBlobBlockSize = 512;
// The table's definition code allows no smaller block size.
constexpr uint16_t MinBlobBlockSize = 64;
constexpr int32_t MaxBlobBlockNumber = 2000000000;
constexpr int64_t MaxBlobFileSize = 4000000000;

// Lock bytes, the same as the index file's.
constexpr int64_t BlobExclusiveLockOffset = 0xFFFEFFFF;
constexpr int64_t BlobExclusiveLockLength = 65536;
constexpr int64_t BlobSharedSlotBase = 0xFFFFFFFF;  // slot s is the byte base - s

// One block in memory: the 18 header bytes as values, and its image of Z bytes (the header
// bytes as last stored, then the data), so that a write-back of an unencrypted table writes
// the images where they lie.
class TBlock {
public:
    // A cleared block whose data follows it in the same allocation; given back with Destroy.
    static TBlock* Make(TBlobFile& owner);
    static void Destroy(TBlock* block);
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;

    // Header bytes, data and header values zero; clean. The number and uses stay.
    void Clear();
    // image holds Z bytes as stored; when the table is encrypted its two parts are
    // unscrambled in place first. The block is clean afterwards.
    void ReadFromBuffer(uint8_t* image);
    // Stores the block as Z bytes into image, scrambled when encrypted; clean afterwards.
    void WriteToBuffer(uint8_t* image);
    // Stores the header values into the block's own image and returns it (Z bytes, as the
    // file holds them for an unencrypted table); the caller marks the block clean once
    // they are written.
    const uint8_t* StoreImage();

    // Each marks the block dirty only when the value changes.
    void SetTotalSize(int32_t size);
    void SetBlobId(int32_t id);
    void SetPriorBlock(int32_t block);
    void SetNextBlock(int32_t block);
    void MarkDirty() { SetDirty(true); }
    // A cached block moves between its owner's clean and dirty lists with the flag.
    void SetDirty(bool dirty);

    // Copies at most count bytes of the used data from offset; the bytes copied. A count
    // above Z - 18 raises 10029.
    int32_t ReadData(int32_t offset, int32_t count, void* destination) const;
    // Copies count bytes in at offset; the used bytes become offset + count; dirty.
    // Raises 10029 when they would not fit the block.
    int32_t WriteData(int32_t offset, int32_t count, const void* source);

    void AddUse() { ++Uses; }
    void ReleaseUse() {
        if (Uses > 0) --Uses;
    }
    void ClearUses() { Uses = 0; }

    int32_t GetBlockNumber() const { return BlockNumber; }
    bool IsDirty() const { return Dirty; }
    int16_t GetUses() const { return Uses; }
    uint16_t GetUsed() const { return Used; }
    int32_t GetBlobId() const { return BlobId; }
    int32_t GetTotalSize() const { return TotalSize; }
    int32_t GetPriorBlock() const { return PriorBlock; }
    int32_t GetNextBlock() const { return NextBlock; }
    const uint8_t* GetData() const { return Data; }
    int32_t GetDataSize() const { return DataSize; }
    const uint8_t* GetHeaderImage() const { return Image; }

    TBlobFile& Owner;

private:
    friend class TBlobFile;
    friend class TBlockStack;

    // The image is zeros already when zeroed.
    TBlock(TBlobFile& owner, bool zeroed);
    ~TBlock() = default;

    bool Dirty = false;
    int16_t Uses = 0;
    int32_t BlockNumber = 0;
    int32_t DataSize;  // Z - 18 of the owner when the block was made
    uint8_t* Image;    // Z bytes right after the object: the header bytes, then the data
    uint8_t* Data;     // Image + 18
    uint16_t Used = 0;
    int32_t BlobId = 0;
    int32_t TotalSize = 0;
    int32_t PriorBlock = 0;
    int32_t NextBlock = 0;
    template <class T>
    friend class TCacheLists;
    // The owner's clean or dirty list the block is in (most recent first).
    TCacheList CacheList = TCacheList::None;
    TBlock* Newer = nullptr;
    TBlock* Older = nullptr;
    // Dropped from the cache while in use; back to the pool at its last release.
    bool Orphaned = false;
};

// Free blocks kept for reuse; owns them.
class TBlockStack {
public:
    static constexpr size_t MaxPooled = 32;

    explicit TBlockStack(TBlobFile& owner) : Owner(owner) {}
    ~TBlockStack() { Clear(); }
    TBlockStack(const TBlockStack&) = delete;
    TBlockStack& operator=(const TBlockStack&) = delete;

    // A pooled block, cleared and without uses, or a new one.
    TBlock* Pop();
    // Keeps the block, or frees it when the pool is full.
    void Push(TBlock* block);
    // Frees every pooled block (when the block size changes).
    void Clear();
    size_t Count() const { return Blocks.size(); }

private:
    TBlobFile& Owner;
    std::vector<TBlock*> Blocks;
};

// The lock calls of the BLOB file that retry (LockExclusive, LockSharedSlot): 32,767 tries
// 3 ms apart. Tests of lock time-outs shorten them; nothing else may.
void SetBlobFileLockRetryForTests(int32_t tries, int32_t waitMilliseconds);
void ResetBlobFileLockRetry();

class TBlobFile : public TFileHandler {
public:
    explicit TBlobFile(TTableContext& table);
    ~TBlobFile() override;

    // Set by the table from the data header before the file is opened or created: 0 means
    // 512; a size from 1 to 63 raises 8961 (the data header is damaged).
    void SetBlockSize(uint16_t size);
    uint16_t GetBlockSize() const { return BlockSize; }
    // Z - 18.
    int32_t GetBlockDataSize() const { return BlockSize - BlobBlockHeaderSize; }
    // Blocks a value of size bytes occupies.
    int32_t CalcBlockCount(int64_t size) const;

    // File. Open does nothing when open; a missing file raises 11010. Close drops the
    // cache (unwritten changes included) and closes; only when open.
    void Open() override;
    void Close() override;
    // Creates the file empty and opens it; the header is new and dirty.
    void CreateFile() override;
    void ReadHeader();
    // Re-reads the header when the file's change counter differs from the held one.
    bool HeaderChanged();
    // Writes the header when dirty or forced, raising the change counter; true when written.
    bool WriteHeader(bool force);
    // Change counter + 1 and dirty: the next flush writes the header.
    void TouchHeader();
    // Cuts the file after the header and starts it over without blocks; drops the cache.
    void EmptyFile();
    // 12035 for another version; 8961 for an invalid free-block head or block count.
    void Verify();
    void CheckVersion();
    // Remote tables hold only the header, taken from the server's reply: the 512 bytes as
    // held in memory. Any other length raises 8961.
    void SetHeaderFromReply(const uint8_t* image, int64_t length);

    int32_t GetChangeCount() const;
    uint8_t GetVersion() const { return Header[8]; }
    int32_t GetFreeHead() const;
    int32_t GetNextBlockNumber() const;
    // The length the header gives the file: the header and every block handed out.
    int64_t GetStoredLength() const { return BlockOffset(GetNextBlockNumber(), BlockSize); }
    // Next block number - 1: the highest valid block number.
    int32_t GetBlockCount() const;
    bool IsHeaderDirty() const { return HeaderDirty; }
    const uint8_t* GetHeaderImage() const { return Header; }

    // Blocks. GetBlock hands out block b with one use. b equal to the next block number is
    // a new block at the end. On a miss with strict change detection off, the cursor's
    // read lock is taken first (cursor may be null when the caller holds the locks); a
    // change found there answers false with no block, and the caller restarts. With read
    // ahead, up to count blocks from b are read in one run.
    bool GetBlock(TCacheCursor* cursor, int32_t b, int32_t count, bool readAhead, TBlock*& block);
    void ReleaseBlock(TBlock* block);
    // A cleared block from the free chain or the end of the file, with one use; null when
    // a change was found (restart).
    TBlock* NewBlock(TCacheCursor* cursor);
    // Puts the block at the head of the free chain; it keeps its data. The caller still
    // releases it.
    void FreeBlock(TBlock* block);
    // The free-block head, or the next block number when the chain is empty.
    int32_t NextFreeBlock() const;
    void SetFreeHead(int32_t block);
    // Frees the whole chain from firstBlock, which becomes 0. An id other than blobId in a
    // block raises 8963 unless force, which overwrites it. False when a change was found.
    bool FreeBlobChain(TCacheCursor* cursor, int32_t& firstBlock, bool force, int32_t blobId);
    // Frees the chain from block (held by the caller; this gives its use back), count being
    // the blocks the chain is expected to have (for reading ahead). False when a change was
    // found.
    bool FreeChainFrom(TCacheCursor* cursor, TBlock* block, bool force, int32_t blobId,
                       int32_t count);

    // Cache.
    bool WriteDirtyBlocks();
    // Drops every cached block, dirty or not.
    void ClearCache();
    void TrimCache();
    int32_t GetCachedCount() const { return static_cast<int32_t>(Cache.Size()); }
    int32_t GetCacheCapacity() const { return Capacity; }
    int32_t GetReadAheadCount() const { return ReadAheadCount; }
    // The cached block b, or null; no use is added and the recently-used order stays.
    TBlock* FindCachedBlock(int32_t b) const;

    // Locks: the writer range (exclusive; tried once with once) and a reader's slot
    // (shared, s from 1 to 65535).
    bool LockExclusive(bool once = false);
    bool UnlockExclusive();
    bool LockSharedSlot(int32_t& slot);
    bool UnlockSharedSlot(int32_t slot);

    TTableContext& Table;

private:
    void BeforeChange() override { Table.BeforeFileChange(); }
    // The header as the file holds it, unscrambled; 8961 when the file is shorter.
    void ReadHeaderImage(uint8_t* image);
    friend class TBlock;

    // A heap buffer grown in steps of 4096 bytes.
    struct TGrowBuffer {
        uint8_t* Data = nullptr;
        int64_t Capacity = 0;
        ~TGrowBuffer();
        void Ensure(int64_t size);
    };

    static int64_t BlockOffset(int32_t b, uint16_t z) {
        return BlobFileHeaderSize + (static_cast<int64_t>(b) - 1) * z;
    }
    void SetNextBlockNumber(int32_t next);
    void SetVersion(uint8_t version);
    void NewHeader();
    void SetCacheLimits();
    int32_t TrimLimit() const;

    // Cache bookkeeping.
    // Every cached block is in the map and in the clean or the dirty list.
    TBlock* FindRecent(int32_t b) const;
    void AddToCache(TBlock* block);
    void RemoveFromCache(TBlock* block);
    TBlock* FindVictim() const;
    // A block object for the cache, in neither list, cleared.
    TBlock* TakeBlockForCache();
    void ReadRun(int32_t b, int32_t n);
    void FreeCachedBlocks();

    // Holds a block and gives its use back unless taken.
    struct THold;

    uint16_t BlockSize = DefaultBlobBlockSize;
    uint8_t Header[BlobFileHeaderSize] = {};
    bool HeaderDirty = false;
    TGrowBuffer ReadBuffer;
    TGrowBuffer WriteBuffer;
    // The run being read ahead; blocks in it are not written back meanwhile.
    int64_t WindowLength = 0;
    int64_t WindowOffset = 0;

    // Memory of every block object; declared before everything that holds blocks, so that
    // it goes last.
    TSlotArena Arena;
    TNumberedRunMap<TBlock> Cache;  // by block number
    int32_t HighestCached = 0;   // no cached block has a higher number
    TCacheLists<TBlock> Lists;
    std::vector<TBlock*> WriteList;
    std::vector<TWritePart> RunParts;  // the images of one run written back
    std::vector<TBlock*> Orphans;
    TBlockStack Pool;
    int32_t Capacity = 1;
    int32_t ReadAheadCount = 1;
};

}  // namespace quarne
