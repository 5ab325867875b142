/*
 * Caches the blocks of a table's BLOB file and moves them between memory and disk, together with a
 * header that counts the blocks and starts the free chain. GetBlock hands out a block with one
 * use, found in the cache, read from the file or appended at its end, and ReleaseBlock gives the
 * use back. Changes stay in the cached blocks and the header copy until WriteDirtyBlocks and
 * WriteHeader carry them out. Allocation and chain freeing build on GetBlock; their null or false
 * result means a change was found and the caller starts over.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/storage/byte_order.h"
#include "engine/storage/cipher.h"
#include "engine/storage/lock_retry.h"
#include "engine/storage/memory_blocks.h"

namespace quarne {

namespace {

// Header offsets.
constexpr int HdrChangeCount = 0;
constexpr int HdrVersion = 8;
// The free head fills bytes 9 to 12 and the next block number bytes 13 to 16, neither on a 4-byte
// boundary, so both go through the Load and Store helpers.
constexpr int HdrFreeHead = 9;
constexpr int HdrNextBlock = 13;
constexpr int HdrDirty = 17;

// Block header offsets.
constexpr int BlkPrior = 0;
// Links are block numbers, and 0 ends a chain. A freed block uses this same field to point to the
// next free one.
constexpr int BlkNext = 4;
constexpr int BlkUsed = 8;
constexpr int BlkBlobId = 10;
constexpr int BlkTotalSize = 14;

// Blocks read ahead per run: 16384 bytes' worth.
constexpr int32_t ReadAheadBytes = 16384;
// Capacity added when every cached block is dirty or in use.
constexpr int32_t CacheGrowth = 32;

// One setting shared by every BLOB file in the process, so a change to it reaches files that are
// already open.
TLockRetry LockRetry;

}  // namespace

void SetBlobFileLockRetryForTests(int32_t tries, int32_t waitMilliseconds) {
    LockRetry.Set(tries, waitMilliseconds);
}

void ResetBlobFileLockRetry() {
    LockRetry.Reset();
}

// A block handed out by GetBlock, given back when the holder leaves scope.
struct TBlobFile::THold {
    TBlobFile& File;
    TBlock* Block;
    THold(TBlobFile& file, TBlock* block) : File(file), Block(block) {}
    ~THold() {
        if (Block != nullptr) File.ReleaseBlock(Block);
    }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
    // Empties the hold without releasing the use, which passes to the caller or to another hold.
    TBlock* Take() {
        TBlock* block = Block;
        Block = nullptr;
        return block;
    }
};

// ---- TBlock ----

TBlock::TBlock(TBlobFile& owner, bool zeroed)
    : Owner(owner),
      DataSize(owner.GetBlockDataSize()),
      Image(reinterpret_cast<uint8_t*>(this + 1)),
      Data(Image + BlobBlockHeaderSize) {
    // The image lies directly behind the object in the same slot. The arena reports memory that is
    // already zero, which spares clearing it again.
    if (!zeroed) std::memset(Image, 0, static_cast<size_t>(BlobBlockHeaderSize + DataSize));
}

// One slot of the file's arena for the object and its data: a transaction that writes large
// BLOBs holds hundreds of thousands of blocks.
TBlock* TBlock::Make(TBlobFile& owner) {
    static_assert(sizeof(TBlock) % alignof(TBlock) == 0);
    bool zeroed = false;
    void* memory =
        owner.Arena.Allocate(sizeof(TBlock) + static_cast<size_t>(owner.GetBlockSize()), &zeroed);
    return new (memory) TBlock(owner, zeroed);
}

void TBlock::Destroy(TBlock* block) {
    if (block == nullptr) return;
    // Placement new built the object, so its destructor is called by hand before the slot goes
    // back to the arena.
    block->~TBlock();
    TSlotArena::Free(block);
}

void TBlock::Clear() {
    std::memset(Image, 0, static_cast<size_t>(BlobBlockHeaderSize + DataSize));
    Used = 0;
    BlobId = 0;
    TotalSize = 0;
    PriorBlock = 0;
    NextBlock = 0;
    // Clearing also marks the block clean. A caller whose cleared block must reach the file has to
    // mark it dirty afterwards, as NewBlock and GetBlock do.
    SetDirty(false);
}

void TBlock::ReadFromBuffer(uint8_t* image) {
    // Header and data are unscrambled as two separate pieces, the same split WriteToBuffer uses.
    // It happens in place, so the caller's buffer is changed.
    if (Owner.Table.IsEncrypted()) {
        UnscrambleWithDataKey(image, BlobBlockHeaderSize);
        UnscrambleWithDataKey(image + BlobBlockHeaderSize, static_cast<uint32_t>(DataSize));
    }
    std::memcpy(Image, image, static_cast<size_t>(BlobBlockHeaderSize + DataSize));
    // From here on the members hold the true header values. The header bytes in Image go stale
    // with the first setter call, until StoreImage refreshes them.
    PriorBlock = LoadI32LE(image + BlkPrior);
    NextBlock = LoadI32LE(image + BlkNext);
    Used = LoadU16LE(image + BlkUsed);
    BlobId = LoadI32LE(image + BlkBlobId);
    TotalSize = LoadI32LE(image + BlkTotalSize);
    SetDirty(false);
}

// Brings the image's header bytes up to date from the members and returns the block's own memory,
// not a copy. The dirty mark is left alone, so the caller clears it once the write has succeeded.
const uint8_t* TBlock::StoreImage() {
    StoreI32LE(Image + BlkPrior, PriorBlock);
    StoreI32LE(Image + BlkNext, NextBlock);
    StoreU16LE(Image + BlkUsed, Used);
    StoreI32LE(Image + BlkBlobId, BlobId);
    StoreI32LE(Image + BlkTotalSize, TotalSize);
    return Image;
}

void TBlock::WriteToBuffer(uint8_t* image) {
    std::memcpy(image, StoreImage(), static_cast<size_t>(BlobBlockHeaderSize + DataSize));
    // The scrambling is done on the copy, so the cached image stays readable.
    if (Owner.Table.IsEncrypted()) {
        ScrambleWithDataKey(image, BlobBlockHeaderSize);
        ScrambleWithDataKey(image + BlobBlockHeaderSize, static_cast<uint32_t>(DataSize));
    }
    // Cleared before the bytes are on disk. WriteDirtyBlocks sets the mark again when the write
    // fails.
    SetDirty(false);
}

void TBlock::SetTotalSize(int32_t size) {
    // Setting the value it already has leaves the block clean and saves a write; the other setters
    // do the same.
    if (TotalSize == size) return;
    TotalSize = size;
    SetDirty(true);
}

void TBlock::SetBlobId(int32_t id) {
    if (BlobId == id) return;
    BlobId = id;
    SetDirty(true);
}

void TBlock::SetPriorBlock(int32_t block) {
    if (PriorBlock == block) return;
    PriorBlock = block;
    SetDirty(true);
}

void TBlock::SetNextBlock(int32_t block) {
    if (NextBlock == block) return;
    NextBlock = block;
    SetDirty(true);
}

int32_t TBlock::ReadData(int32_t offset, int32_t count, void* destination) const {
    if (count < 0 || count > DataSize || offset < 0) Owner.Table.RaiseError(QUARNE_INVALIDBLOBLEN);
    // A damaged used count never reaches past the buffer.
    const int32_t available = std::min<int32_t>(Used, DataSize);
    if (offset >= available) return 0;
    // Returns fewer bytes than asked for at the end of the used part: with 100 used, 20 bytes from
    // offset 90 give 10. Callers compare the result with what they wanted.
    const int32_t n = std::min(count, available - offset);
    std::memcpy(destination, Data + offset, static_cast<size_t>(n));
    return n;
}

int32_t TBlock::WriteData(int32_t offset, int32_t count, const void* source) {
    if (count < 0 || count > DataSize || offset < 0 || offset > DataSize - count)
        Owner.Table.RaiseError(QUARNE_INVALIDBLOBLEN);
    std::memcpy(Data + offset, source, static_cast<size_t>(count));
    // The used count becomes the end of this write, even when it was higher before: 10 bytes
    // written at offset 0 of a block with 100 used leave 10. This is how a shorter value shrinks
    // its last block.
    Used = static_cast<uint16_t>(offset + count);
    SetDirty(true);
    return count;
}

void TBlock::SetDirty(bool dirty) {
    if (Dirty == dirty) return;
    Dirty = dirty;
    // A cached block must sit in the list that matches its mark, because victims come from the
    // clean list and write-backs from the dirty one. Blocks outside the cache are in neither.
    if (CacheList != TCacheList::None) Owner.Lists.Relist(this);
}

// ---- TBlockStack ----

TBlock* TBlockStack::Pop() {
    if (Blocks.empty()) return TBlock::Make(Owner);
    TBlock* block = Blocks.back();
    Blocks.pop_back();
    // A reused block comes back empty, clean and without uses, but keeps its old block number
    // until the caller sets a new one.
    block->Clear();
    block->ClearUses();
    return block;
}

void TBlockStack::Push(TBlock* block) {
    // A block still held while the block size changed comes back with the old data size. It cannot
    // be reused and is destroyed, as are blocks beyond the pool's limit.
    if (Blocks.size() >= MaxPooled || block->DataSize != Owner.GetBlockDataSize()) {
        TBlock::Destroy(block);
        return;
    }
    block->Newer = block->Older = nullptr;
    block->CacheList = TCacheList::None;
    block->Orphaned = false;
    Blocks.push_back(block);
}

void TBlockStack::Clear() {
    for (TBlock* block : Blocks)
        TBlock::Destroy(block);
    Blocks.clear();
}

// ---- TBlobFile: buffers and set-up ----

TBlobFile::TGrowBuffer::~TGrowBuffer() {
    std::free(Data);
}

void TBlobFile::TGrowBuffer::Ensure(int64_t size) {
    if (size > Capacity) ResizeBlockBuffer(size, 4096, Data, Capacity);
}

TBlobFile::TBlobFile(TTableContext& table) : Table(table), Pool(*this) {}

TBlobFile::~TBlobFile() {
    try {
        TBlobFile::Close();
    } catch (...) {
        // A destructor gives the handle back as best it can and never throws.
    }
    FreeCachedBlocks();
    // Orphans are destroyed even if somebody still holds them, so no holder may keep a block
    // longer than the file object lives.
    for (TBlock* block : Orphans)
        TBlock::Destroy(block);
    Orphans.clear();
}

void TBlobFile::SetBlockSize(uint16_t size) {
    if (size == 0) size = DefaultBlobBlockSize;
    if (size < MinBlobBlockSize) Table.RaiseError(QUARNE_HEADERCORRUPT);
    if (size == BlockSize) return;
    // Blocks are made for one size; the file is set up before it holds any.
    ClearCache();
    // Must follow ClearCache, which moves idle cached blocks of the old size into the pool.
    Pool.Clear();
    BlockSize = size;
    SetCacheLimits();
}

int32_t TBlobFile::CalcBlockCount(int64_t size) const {
    if (size <= 0) return 0;
    const int64_t dataSize = GetBlockDataSize();
    // Rounds up: with 494 data bytes per block, 494 bytes need 1 block and 495 need 2. Huge
    // results are capped to fit the return type.
    return static_cast<int32_t>(std::min<int64_t>((size + dataSize - 1) / dataSize, INT32_MAX));
}

int32_t TBlobFile::TrimLimit() const {
    const TSessionSettings& settings = Table.GetSettings();
    const int32_t bySize = std::max(settings.BlobBufferSize, 0) / BlockSize;
    // The smaller of the byte budget and the block limit, but at least 1: a budget of 40960 bytes
    // with 4096-byte blocks allows 10 blocks, or fewer if the block limit is lower.
    return std::max(1, std::min(bySize, settings.MaxBufferedBlocks));
}

void TBlobFile::SetCacheLimits() {
    Capacity = std::max(TrimLimit(), static_cast<int32_t>(Cache.Size()));
    // Blocks of 4096 bytes give runs of 4; blocks larger than 16384 bytes are still read one at a
    // time.
    ReadAheadCount = std::max(1, ReadAheadBytes / BlockSize);
}

// ---- Header ----

int32_t TBlobFile::GetChangeCount() const {
    return LoadI32LE(Header + HdrChangeCount);
}

int32_t TBlobFile::GetFreeHead() const {
    return LoadI32LE(Header + HdrFreeHead);
}

int32_t TBlobFile::GetNextBlockNumber() const {
    return LoadI32LE(Header + HdrNextBlock);
}

int32_t TBlobFile::GetBlockCount() const {
    const int32_t next = GetNextBlockNumber();
    // The next block number is one past the last block, so 8 means blocks 1 to 7. A damaged header
    // can hold INT32_MIN, from which subtracting 1 would overflow.
    return next == INT32_MIN ? INT32_MIN : next - 1;
}

void TBlobFile::SetNextBlockNumber(int32_t next) {
    if (GetNextBlockNumber() == next) return;
    StoreI32LE(Header + HdrNextBlock, next);
    HeaderDirty = true;
}

void TBlobFile::SetFreeHead(int32_t block) {
    if (GetFreeHead() == block) return;
    StoreI32LE(Header + HdrFreeHead, block);
    HeaderDirty = true;
}

void TBlobFile::SetVersion(uint8_t version) {
    if (Header[HdrVersion] == version) return;
    Header[HdrVersion] = version;
    HeaderDirty = true;
}

void TBlobFile::NewHeader() {
    std::memset(Header, 0, sizeof Header);
    Header[HdrVersion] = BlobFileVersion;
    StoreI32LE(Header + HdrFreeHead, 0);
    // Next block 1 and free head 0 describe a file without blocks. This is set in memory;
    // WriteHeader puts it on disk.
    StoreI32LE(Header + HdrNextBlock, 1);
    HeaderDirty = true;
}

void TBlobFile::ReadHeaderImage(uint8_t* image) {
    int64_t n;
    {
        TFileAccessGuard access(*this);
        Seek(0, 0);
        n = Read(image, BlobFileHeaderSize, true);
    }
    // A file shorter than its header was cut or is no BLOB file.
    if (n < BlobFileHeaderSize) Table.RaiseError(QUARNE_HEADERCORRUPT);
    if (Table.IsEncrypted()) UnscrambleWithDataKey(image, BlobFileHeaderSize);
}

void TBlobFile::ReadHeader() {
    uint8_t image[BlobFileHeaderSize];
    ReadHeaderImage(image);
    std::memcpy(Header, image, BlobFileHeaderSize);
    HeaderDirty = false;
}

bool TBlobFile::HeaderChanged() {
    // The counter alone answers "unchanged", the common case, without reading the header.
    uint32_t counter = 0;
    // An encrypted file's counter is scrambled on disk and cannot be compared as it lies, so such
    // a file takes the full read below.
    if (!Table.IsEncrypted() && PeekHeadWord(counter) &&
        static_cast<int32_t>(counter) == GetChangeCount())
        return false;
    uint8_t image[BlobFileHeaderSize];
    ReadHeaderImage(image);
    // With equal counters the copy in memory stays untouched, including header changes not yet
    // written.
    if (LoadI32LE(image + HdrChangeCount) == GetChangeCount()) return false;
    std::memcpy(Header, image, BlobFileHeaderSize);
    // What was just read is what the file holds.
    HeaderDirty = false;
    return true;
}

bool TBlobFile::WriteHeader(bool force) {
    if (!force && !HeaderDirty) return false;
    // Counted unsigned so that it wraps instead of overflowing. Readers test it for equality, so a
    // wrap still shows as a change.
    StoreU32LE(Header + HdrChangeCount, LoadU32LE(Header + HdrChangeCount) + 1u);
    // Records whether the header itself had changes: 1 if so, 0 for a forced write that only moves
    // the counter.
    Header[HdrDirty] = HeaderDirty ? 1 : 0;
    uint8_t image[BlobFileHeaderSize];
    std::memcpy(image, Header, BlobFileHeaderSize);
    if (Table.IsEncrypted()) ScrambleWithDataKey(image, BlobFileHeaderSize);
    {
        TFileAccessGuard access(*this);
        Seek(0, 0);
        Write(image, BlobFileHeaderSize);
    }
    Table.MarkWritten();
    // Reached only after the write succeeded, so a header that was dirty stays so when the write
    // throws.
    HeaderDirty = false;
    return true;
}

void TBlobFile::TouchHeader() {
    StoreU32LE(Header + HdrChangeCount, LoadU32LE(Header + HdrChangeCount) + 1u);
    HeaderDirty = true;
}

void TBlobFile::SetHeaderFromReply(const uint8_t* image, int64_t length) {
    // The length must match exactly, as the copy below takes the full header size. The image is
    // used as it comes, without unscrambling.
    if (image == nullptr || length != BlobFileHeaderSize) Table.RaiseError(QUARNE_HEADERCORRUPT);
    std::memcpy(Header, image, BlobFileHeaderSize);
    HeaderDirty = false;
}

void TBlobFile::CheckVersion() {
    if (GetVersion() != BlobFileVersion) Table.RaiseError(QUARNE_OLDVERSION);
}

void TBlobFile::Verify() {
    CheckVersion();
    const int32_t next = GetNextBlockNumber();
    const int32_t free = GetFreeHead();
    if (next < 1 || next > MaxBlobBlockNumber + 1) Table.RaiseError(QUARNE_HEADERCORRUPT);
    if (free != 0 && next == 1) Table.RaiseError(QUARNE_HEADERCORRUPT);
    // With next block number 8, the free head may be 0 (no free blocks) or 1 to 7. Anything else
    // would send NewBlock to a block that does not exist.
    if (free < 0 || free > next - 1) Table.RaiseError(QUARNE_HEADERCORRUPT);
}

// ---- File ----

void TBlobFile::Open() {
    if (Opened) return;
    TFileHandler::Open();
    try {
        ClearCache();
        ReadHeader();
        SetCacheLimits();
    } catch (...) {
        // The header is read with the file already open, so a failure has to close the handle
        // again before the error goes on.
        TFileHandler::Close();
        throw;
    }
}

void TBlobFile::Close() {
    if (!Opened) return;
    // Dirty blocks are dropped here, not written. Whatever must last has to be written before the
    // close.
    ClearCache();
    TFileHandler::Close();
}

void TBlobFile::CreateFile() {
    TFileHandler::CreateFile();
    ClearCache();
    NewHeader();
    SetCacheLimits();
}

void TBlobFile::EmptyFile() {
    ClearCache();
    {
        TFileAccessGuard access(*this);
        Seek(0, BlobFileHeaderSize);
        Write(nullptr, 0);
    }
    if (Table.GetSettings().ForceBufferFlush) Flush();
    // Unlike NewHeader, this keeps the change counter, so the next header write moves it on from
    // the value other programs may have read.
    SetVersion(BlobFileVersion);
    SetNextBlockNumber(1);
    SetFreeHead(0);
    // On a file that was already empty the setters above change nothing, yet the header must still
    // be written.
    HeaderDirty = true;
}

// ---- Cache bookkeeping ----

TBlock* TBlobFile::FindCachedBlock(int32_t b) const {
    return Cache.Find(b);
}

TBlock* TBlobFile::FindRecent(int32_t b) const {
    return Lists.FindRecent(b, 4, [](const TBlock* block) { return block->BlockNumber; });
}

void TBlobFile::AddToCache(TBlock* block) {
    Cache.Add(block->BlockNumber, block);
    // An upper bound that removals do not lower. It lets GetBlock skip the lookup when appending a
    // block above it.
    HighestCached = std::max(HighestCached, block->BlockNumber);
    Lists.LinkFront(block);
}

void TBlobFile::RemoveFromCache(TBlock* block) {
    if (!Cache.Remove(block->BlockNumber, block)) Table.RaiseError(QUARNE_MEMOCORRUPT);
    Lists.Unlink(block);
}

TBlock* TBlobFile::FindVictim() const {
    // Only blocks in use are passed over, and a cursor holds few.
    for (TBlock* block = Lists.Clean().Back; block != nullptr; block = block->Newer)
        if (block->Uses == 0) return block;
    return nullptr;
}

TBlock* TBlobFile::TakeBlockForCache() {
    if (static_cast<int32_t>(Cache.Size()) < Capacity) return Pool.Pop();
    TBlock* victim = FindVictim();
    // Inside a transaction nothing may reach the file: the cache grows instead.
    if (victim == nullptr && !Table.HoldsTransactionLock() && WriteDirtyBlocks())
        victim = FindVictim();
    if (victim == nullptr) {
        // The added room stays until TrimCache or SetCacheLimits sets the capacity again.
        Capacity += CacheGrowth;
        return Pool.Pop();
    }
    RemoveFromCache(victim);
    victim->Clear();
    return victim;
}

void TBlobFile::FreeCachedBlocks() {
    Cache.ForEach([](TBlock* block) { TBlock::Destroy(block); });
    Cache.Clear();
    HighestCached = 0;
    Lists.Clear();
}

void TBlobFile::ClearCache() {
    Cache.ForEach([&](TBlock* block) {
        block->Newer = block->Older = nullptr;
        block->CacheList = TCacheList::None;
        if (block->Uses == 0) {
            Pool.Push(block);
        } else {
            // The holder still has a pointer to this block, so it cannot go to the pool yet.
            // ReleaseBlock moves it there when the last use ends.
            block->Orphaned = true;
            Orphans.push_back(block);
        }
    });
    Cache.Clear();
    HighestCached = 0;
    Lists.Clear();
}

void TBlobFile::TrimCache() {
    const int32_t limit = TrimLimit();
    while (static_cast<int32_t>(Cache.Size()) > limit) {
        TBlock* victim = FindVictim();
        if (victim == nullptr && !Table.HoldsTransactionLock() && WriteDirtyBlocks())
            victim = FindVictim();
        if (victim == nullptr) break;
        RemoveFromCache(victim);
        Pool.Push(victim);
    }
    // If blocks in use or held dirty by a transaction stop the loop early, the capacity stays at
    // what remains: with a limit of 100 and 120 blocks that cannot go, it is 120.
    Capacity = std::max(static_cast<int32_t>(Cache.Size()), limit);
}

// ---- Reading and writing blocks ----

void TBlobFile::ReadRun(int32_t b, int32_t n) {
    const int64_t offset = BlockOffset(b, BlockSize);
    const int64_t length = static_cast<int64_t>(n) * BlockSize;
    ReadBuffer.Ensure(length);
    // While the run is merged, making room may write dirty blocks back. The window keeps those of
    // this run out: if block 12 of run 10 to 13 were written then, it would turn clean and the
    // older image in the buffer would overwrite it. The destructor ends the window even after an
    // error.
    struct TWindow {
        TBlobFile& File;
        TWindow(TBlobFile& file, int64_t offset, int64_t length) : File(file) {
            File.WindowOffset = offset;
            File.WindowLength = length;
        }
        ~TWindow() {
            File.WindowOffset = 0;
            File.WindowLength = 0;
        }
    } window(*this, offset, length);
    // Only this program can have blocks that are not on disk yet, and only when nobody else
    // may write meanwhile.
    const bool allowShort = (Exclusive || Table.HoldsTransactionLock()) && Table.HasWritten();
    int64_t got;
    {
        TFileAccessGuard access(*this);
        Seek(0, offset);
        got = Read(ReadBuffer.Data, length, true);
    }
    // Blocks the header counts but the file lacks: the file was cut or the header damaged.
    if (got < length && !allowShort) Table.RaiseError(QUARNE_MEMOCORRUPT);
    // A block cut short by the end of the file is not read at all. The run is merged from
    // its end down, so that b is the most recently used block when the cache is small.
    const int32_t complete = static_cast<int32_t>(got / BlockSize);
    for (int32_t i = complete - 1; i >= 0; --i) {
        const int32_t number = b + i;
        uint8_t* image = ReadBuffer.Data + static_cast<int64_t>(i) * BlockSize;
        TBlock* cached = FindCachedBlock(number);
        if (cached != nullptr) {
            // A dirty block is newer than the file and a block in use must not change under its
            // holder, so just idle clean ones take the fresh image.
            if (!cached->Dirty && cached->Uses == 0) cached->ReadFromBuffer(image);
            continue;
        }
        TBlock* block = TakeBlockForCache();
        block->BlockNumber = number;
        block->ReadFromBuffer(image);
        AddToCache(block);
    }
}

bool TBlobFile::GetBlock(TCacheCursor* cursor, int32_t b, int32_t count, bool readAhead,
                         TBlock*& block) {
    block = nullptr;
    int32_t next = GetNextBlockNumber();
    // The next block number itself is valid here and means that a block is appended.
    if (b <= 0 || b > next) Table.RaiseError(QUARNE_MEMOCORRUPT);
    if (b == next) {
        if (b > MaxBlobBlockNumber || BlockOffset(b, BlockSize) + BlockSize > MaxBlobFileSize)
            Table.RaiseError(QUARNE_TABLEFULL);
        // Blocks appended one after another are never cached yet.
        TBlock* fresh = b <= HighestCached ? FindCachedBlock(b) : nullptr;
        if (fresh != nullptr) {
            // Left over from a header that was re-read; nobody may still hold it.
            if (fresh->Uses > 0) Table.RaiseError(QUARNE_MEMOCORRUPT);
            fresh->Clear();
            Lists.MoveToFront(fresh);
        } else {
            // May write back or evict other blocks, and may throw. The next block number is raised
            // further down, after the new block is cached.
            fresh = TakeBlockForCache();
            fresh->BlockNumber = b;
            AddToCache(fresh);
        }
        // Written at the next flush even if nothing is stored in it, so that the file
        // always holds every block below the next block number.
        fresh->SetDirty(true);
        fresh->AddUse();
        SetNextBlockNumber(b + 1);
        block = fresh;
        return true;
    }
    TBlock* found = FindRecent(b);
    if (found == nullptr) found = FindCachedBlock(b);
    if (found == nullptr) {
        // Before going to the file, the cursor locks the table for reading. A true result means a
        // change was found, so what the caller knows may be out of date and no block is returned.
        if (cursor != nullptr && !Table.GetSettings().StrictChangeDetection &&
            cursor->ReadLockTable())
            return false;
        // Read again, since the lock call above may have brought in a newer header.
        next = GetNextBlockNumber();
        if (b >= next) Table.RaiseError(QUARNE_MEMOCORRUPT);
        int32_t n = 1;
        if (readAhead) {
            // Stops at the last block: with runs of 4 and next block number 10, reading from block
            // 8 fetches 8 and 9. The caller's count can shorten the run further.
            n = std::min(ReadAheadCount, next - b);
            if (count < n) n = count;
            // More than the cache holds would only evict itself.
            n = std::max(1, std::min(n, Capacity));
        }
        ReadRun(b, n);
        found = FindCachedBlock(b);
        // A short read that ReadRun accepts may end before b, which is then still not cached.
        if (found == nullptr) Table.RaiseError(QUARNE_MEMOCORRUPT);
    }
    Lists.MoveToFront(found);
    found->AddUse();
    block = found;
    return true;
}

void TBlobFile::ReleaseBlock(TBlock* block) {
    if (block == nullptr) return;
    block->ReleaseUse();
    if (block->Orphaned && block->Uses == 0) {
        const auto it = std::find(Orphans.begin(), Orphans.end(), block);
        if (it != Orphans.end()) Orphans.erase(it);
        Pool.Push(block);
    }
}

bool TBlobFile::WriteDirtyBlocks() {
    WriteList.clear();
    const int64_t windowEnd = WindowOffset + WindowLength;
    const auto writable = [&](const TBlock* block) {
        // A holder may be in the middle of changing its block, so blocks in use are skipped and
        // stay dirty. A complete flush needs all blocks released first.
        if (block->Uses != 0) return false;
        const int64_t offset = BlockOffset(block->BlockNumber, BlockSize);
        return WindowLength == 0 || offset < WindowOffset || offset >= windowEnd;
    };
    const auto ascending = [](const TBlock* a, const TBlock* b) {
        return a->BlockNumber < b->BlockNumber;
    };
    // Most of a large cache dirty (a transaction's values): the map's leaves give the blocks
    // in order, each reached without waiting for the one before, as a walk of the list must.
    const size_t dirty = Lists.DirtyCount();
    // Picks the cheaper way to collect: 5000 dirty blocks in a cache of 9000 go through the map,
    // the same 5000 in a cache of 12000 through the dirty list.
    if (dirty >= 4096 && dirty * 2 >= Cache.Size()) {
        WriteList.reserve(dirty);
        Cache.ForEachAscending([&](TBlock* block) {
            if (block->Dirty && writable(block)) WriteList.push_back(block);
        });
    } else {
        for (TBlock* block = Lists.Dirty().Front; block != nullptr; block = block->Older)
            if (writable(block)) WriteList.push_back(block);
        // Blocks changed in ascending order, as a new value's are, come most recent first.
        if (std::is_sorted(WriteList.rbegin(), WriteList.rend(), ascending))
            std::reverse(WriteList.begin(), WriteList.end());
        else
            std::sort(WriteList.begin(), WriteList.end(), ascending);
    }
    // False tells the callers looking for a victim that nothing became clean, so a second search
    // is pointless.
    if (WriteList.empty()) return false;
    Table.BeforeItemsWrite(false);
    // Room for every block first, so that a write-back without it writes none.
    Reserve(BlockOffset(WriteList.back()->BlockNumber, BlockSize) + BlockSize);
    // At least one block per run, even when a block is larger than the run limit.
    const size_t maxRun = static_cast<size_t>(std::max<int64_t>(1, MaxWriteRun / BlockSize));
    size_t first = 0;
    // Neighbouring blocks go out in one write: blocks 3, 4, 5 and 9 make two runs, 3 to 5 and 9.
    // This relies on the ascending order made above.
    while (first < WriteList.size()) {
        size_t end = first + 1;
        while (end < WriteList.size() && end - first < maxRun &&
               WriteList[end]->BlockNumber == WriteList[end - 1]->BlockNumber + 1)
            ++end;
        const int64_t length = static_cast<int64_t>(end - first) * BlockSize;
        // An unencrypted block's own image is what the file holds: the run is written from
        // where the images lie. Encrypted ones are scrambled into the buffer first.
        const bool inPlace =
            !Table.IsEncrypted() &&
            std::all_of(WriteList.begin() + static_cast<std::ptrdiff_t>(first),
                        WriteList.begin() + static_cast<std::ptrdiff_t>(end), [&](const TBlock* b) {
                            return b->DataSize + BlobBlockHeaderSize == BlockSize;
                        });
        if (inPlace) {
            RunParts.clear();
            // The parts point into the cached blocks themselves, which must stay unchanged until
            // WriteParts returns.
            for (size_t i = first; i < end; ++i)
                RunParts.push_back({WriteList[i]->StoreImage(), BlockSize});
        } else {
            WriteBuffer.Ensure(length);
            for (size_t i = first; i < end; ++i)
                WriteList[i]->WriteToBuffer(WriteBuffer.Data +
                                            static_cast<int64_t>(i - first) * BlockSize);
        }
        try {
            TFileAccessGuard access(*this);
            Seek(0, BlockOffset(WriteList[first]->BlockNumber, BlockSize));
            if (inPlace) {
                WriteParts(RunParts.data(), static_cast<int32_t>(RunParts.size()));
                for (size_t i = first; i < end; ++i)
                    WriteList[i]->SetDirty(false);
            } else {
                Write(WriteBuffer.Data, length);
            }
        } catch (...) {
            // Not on disk: they stay dirty for a later flush.
            for (size_t i = first; i < WriteList.size(); ++i)
                WriteList[i]->SetDirty(true);
            throw;
        }
        // Marked after each run, so that an error in a later run does not hide that the file has
        // already changed.
        Table.MarkWritten();
        first = end;
    }
    return true;
}

// ---- Allocation and chains ----

int32_t TBlobFile::NextFreeBlock() const {
    const int32_t head = GetFreeHead();
    // Free blocks are reused before the file grows. Without any, the answer is the next block
    // number, which GetBlock takes as a request to append.
    return head == 0 ? GetNextBlockNumber() : head;
}

TBlock* TBlobFile::NewBlock(TCacheCursor* cursor) {
    const int32_t b = NextFreeBlock();
    // Decided before GetBlock, which raises the next block number when it appends.
    const bool atEnd = b == GetNextBlockNumber();
    TBlock* block = nullptr;
    if (!GetBlock(cursor, b, 1, false, block)) return nullptr;
    THold hold(*this, block);
    // A free block somebody holds means the free chain runs into a live value.
    if (block->Uses > 1) Table.RaiseError(QUARNE_MEMOCORRUPT);
    // Must be read before the block is cleared below. With free head 5 whose link is 8, block 5 is
    // handed out and 8 becomes the head.
    const int32_t newHead = atEnd ? 0 : block->NextBlock;
    if (newHead < 0 || newHead == b || newHead > GetBlockCount())
        Table.RaiseError(QUARNE_MEMOCORRUPT);
    SetFreeHead(newHead);
    // A block at the end comes cleared; a free one still holds its old value.
    if (!atEnd) {
        block->Clear();
        // Clear has marked the block clean; without this the file could keep the old contents and
        // the old free link.
        block->SetDirty(true);
    }
    return hold.Take();
}

void TBlobFile::FreeBlock(TBlock* block) {
    const int32_t head = NextFreeBlock();
    // Puts the block at the front of the free chain: with head 5, freeing block 9 links 9 to 5 and
    // makes 9 the head. The old link is overwritten, so callers must have followed it before.
    block->SetNextBlock(head == GetNextBlockNumber() ? 0 : head);
    SetFreeHead(block->BlockNumber);
}

bool TBlobFile::FreeBlobChain(TCacheCursor* cursor, int32_t& firstBlock, bool force,
                              int32_t blobId) {
    if (firstBlock == 0) return true;
    TBlock* block = nullptr;
    if (!GetBlock(cursor, firstBlock, 1, false, block)) return false;
    THold hold(*this, block);
    if (block->BlobId != blobId) {
        if (!force) Table.RaiseError(QUARNE_MEMOCORRUPT);
        // With force a foreign id is replaced instead of raising an error, so the chain can be
        // freed all the same.
        block->SetBlobId(blobId);
    }
    // Serves as a read-ahead hint only; the links decide where the chain ends. It is taken before
    // the hold gives the block up.
    const int32_t count = CalcBlockCount(block->TotalSize);
    if (!FreeChainFrom(cursor, hold.Take(), force, blobId, count)) return false;
    // Cleared only after the whole chain is freed, so a caller told to start over still has the
    // first block number.
    firstBlock = 0;
    return true;
}

bool TBlobFile::FreeChainFrom(TCacheCursor* cursor, TBlock* block, bool force, int32_t blobId,
                              int32_t count) {
    // Takes over the caller's use, which is given back on every way out, errors included.
    THold current(*this, block);
    int32_t readAhead = std::max(1, count - 1);
    // A chain has at most as many blocks as the file.
    int64_t visited = 1;
    while (current.Block->NextBlock != 0) {
        const int32_t nextNumber = current.Block->NextBlock;
        if (nextNumber < 1 || nextNumber > GetBlockCount() || ++visited > GetBlockCount())
            Table.RaiseError(QUARNE_MEMOCORRUPT);
        TBlock* next = nullptr;
        if (!GetBlock(cursor, nextNumber, readAhead, true, next)) return false;
        THold following(*this, next);
        // Held twice, or not linked back: a cycle or a block of another chain.
        if (next->Uses > 1 || next->PriorBlock != current.Block->BlockNumber)
            Table.RaiseError(QUARNE_MEMOCORRUPT);
        if (next->BlobId != blobId) {
            if (!force) Table.RaiseError(QUARNE_MEMOCORRUPT);
            next->SetBlobId(blobId);
        }
        // The current block is freed only after its successor is held and checked, because freeing
        // replaces the link. Chain 4, 7, 9 with no free blocks ends as free chain 9, 7, 4.
        FreeBlock(current.Block);
        ReleaseBlock(current.Take());
        current.Block = following.Take();
        readAhead = std::max(1, readAhead - 1);
    }
    FreeBlock(current.Block);
    return true;
}

// ---- Locks ----

bool TBlobFile::LockExclusive(bool once) {
    const auto attempt = [&] {
        return LockRange(true, BlobExclusiveLockOffset, BlobExclusiveLockLength, true);
    };
    // With once set, a refusal is reported at once instead of being retried.
    return once ? attempt() : LockRetry.Run(attempt);
}

bool TBlobFile::UnlockExclusive() {
    return LockRange(false, BlobExclusiveLockOffset, BlobExclusiveLockLength);
}

bool TBlobFile::LockSharedSlot(int32_t& slot) {
    // Stays 0 when no lock is obtained, a value UnlockSharedSlot rejects.
    slot = 0;
    return LockRetry.Run([&] {
        // A slot is drawn for each try, so a retry is not tied to the one that was just refused.
        const int32_t s = DrawReaderSlot();
        if (!LockRange(true, BlobSharedSlotBase - s, 1, false)) return false;
        slot = s;
        return true;
    });
}

bool TBlobFile::UnlockSharedSlot(int32_t slot) {
    if (slot < 1 || slot > 65535) return false;
    // Uses the same offset formula as LockSharedSlot, so the byte released is the one that was
    // locked.
    return LockRange(false, BlobSharedSlotBase - slot, 1);
}

}  // namespace quarne
