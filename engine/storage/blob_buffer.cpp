#include "engine/storage/blob_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"

namespace quarne {

namespace {

// A load sizes its buffer up front only this far; beyond, the buffer grows with what the
// chain really holds, so a damaged total size cannot make it allocate gigabytes.
constexpr int64_t LoadPresize = int64_t{1} << 24;

// A block handed out by the cursor, given back when the holder leaves scope.
struct THeld {
    TBlobCursor& Cursor;
    TBlock* Block;
    THeld(TBlobCursor& cursor, TBlock* block) : Cursor(cursor), Block(block) {}
    ~THeld() {
        if (Block != nullptr) Cursor.ReleaseBlobBlock(Block);
    }
    THeld(const THeld&) = delete;
    THeld& operator=(const THeld&) = delete;
    TBlock* Take() {
        TBlock* block = Block;
        Block = nullptr;
        return block;
    }
    TBlock* operator->() const { return Block; }
};

}  // namespace

int32_t TBlobCursor::CalcBlobBlockCount(int64_t size) {
    if (size <= 0) return 0;
    const int64_t dataSize = std::max(GetBlobBlockDataSize(), 1);
    return static_cast<int32_t>(std::min<int64_t>((size + dataSize - 1) / dataSize, INT32_MAX));
}

void TBlobBuffer::SetSize(int32_t size) {
    if (size < 0) Cursor.RaiseBlobError(QUARNE_INVALIDBLOBLEN);
    if (static_cast<size_t>(size) == Data.size()) return;
    Data.resize(static_cast<size_t>(size));
    Modified = true;
}

uint16_t TBlobBuffer::Read(uint32_t offset, uint32_t count, void* target,
                           uint32_t& bytesRead) const {
    bytesRead = 0;
    const uint64_t size = Data.size();
    if (static_cast<uint64_t>(offset) + count <= size) {
        if (count > 0) std::memcpy(target, Data.data() + offset, count);
        bytesRead = count;
        return QUARNE_NONE;
    }
    if (offset < size) {
        bytesRead = static_cast<uint32_t>(size - offset);
        std::memcpy(target, Data.data() + offset, bytesRead);
    }
    return QUARNE_ENDOFBLOB;
}

void TBlobBuffer::Write(uint32_t offset, uint32_t count, const void* source) {
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    if (end > INT32_MAX) Cursor.RaiseBlobError(QUARNE_INVALIDBLOBLEN);
    if (end > Data.size()) Data.resize(end);
    if (count > 0) std::memcpy(Data.data() + offset, source, count);
    Modified = true;
}

// ---- Loading ----

void TBlobBuffer::LoadRemote() {
    // Every length the server sends is checked before it is used.
    const uint8_t* item = nullptr;
    int32_t length = 0;
    Cursor.ReadReplyItem(item, length);
    if (length != 4 || item == nullptr) Cursor.RaiseBlobError(QUARNE_INVALIDBLOBLEN);
    const int32_t size = LoadI32LE(item);
    if (size < 0) Cursor.RaiseBlobError(QUARNE_INVALIDBLOBLEN);
    if (size == 0) {
        Data.clear();
        return;
    }
    Cursor.ReadReplyItem(item, length);
    if (length != size || item == nullptr) Cursor.RaiseBlobError(QUARNE_INVALIDBLOBLEN);
    Data.assign(item, item + size);
}

void TBlobBuffer::Load() {
    if (Cursor.IsRemote()) {
        LoadRemote();
    } else if (FirstBlock == 0) {
        Data.clear();
    } else {
        while (!LoadChain()) {
        }
    }
    Modified = false;
}

bool TBlobBuffer::LoadChain() {
    TBlock* first = nullptr;
    if (!Cursor.GetBlobBlock(FirstBlock, false, first, 1)) return false;
    THeld current(Cursor, first);
    CheckBlockId(*first);
    const int32_t dataSize = Cursor.GetBlobBlockDataSize();
    const int32_t lastBlock = Cursor.GetLastBlobBlockNumber();
    const int64_t size = first->GetTotalSize();
    // No value holds more than the file's blocks can, and a first block has no prior.
    if (size < 0 || size > static_cast<int64_t>(std::max(lastBlock, 0)) * dataSize ||
        first->GetPriorBlock() != 0)
        Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
    Data.resize(static_cast<size_t>(std::min(size, LoadPresize)));
    int64_t read = 0;
    int64_t visited = 1;
    for (;;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(dataSize, size - read));
        // Every block but the last is full and the last holds the rest exactly, as saving
        // leaves them; anything else means the chain disagrees with the total size.
        if (current->GetUses() > 1 || current->GetUsed() != want)
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        if (read + want > static_cast<int64_t>(Data.size()))
            Data.resize(static_cast<size_t>(
                std::min(size, std::max(read + want, static_cast<int64_t>(Data.size()) * 2))));
        if (current->ReadData(0, want, Data.data() + read) != want)
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        read += want;
        const int32_t nextNumber = current->GetNextBlock();
        if (read >= size) {
            if (nextNumber != 0) Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
            break;
        }
        // The chain ends or leaves the file before the total size is read.
        if (nextNumber < 1 || nextNumber > lastBlock || ++visited > lastBlock)
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        TBlock* next = nullptr;
        if (!Cursor.GetBlobBlock(nextNumber, true, next, Cursor.CalcBlobBlockCount(size - read)))
            return false;
        THeld following(Cursor, next);
        CheckBlockId(*next);
        // Not linked back: a cycle or a block of another chain.
        if (next->GetPriorBlock() != current->GetBlockNumber())
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        Cursor.ReleaseBlobBlock(current.Take());
        current.Block = following.Take();
    }
    return true;
}

void TBlobBuffer::CheckBlockId(const TBlock& block) const {
    const int32_t id = block.GetBlobId();
    if (id == BlobId) return;
    // An id the table gave out: the block now holds another value, as after another
    // program replaced this one and its blocks were taken again. Any other id is damage.
    if (id > 0 && id <= Cursor.GetLastBlobId()) Cursor.RaiseBlobError(QUARNE_KEYORRECDELETED);
    Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
}

// ---- Saving ----

void TBlobBuffer::Save() {
    if (Data.empty()) {
        SaveEmpty();
        return;
    }
    if (Cursor.IsRemote()) {
        uint8_t item[4];
        StoreI32LE(item, RemoteHandle);
        Cursor.WriteRequestItem(item, 4);
        StoreI32LE(item, GetSize());
        Cursor.WriteRequestItem(item, 4);
        Cursor.WriteRequestItem(Data.data(), GetSize());
    } else {
        // A change found on the way has dropped what this pass wrote; start over from the
        // chain the record refers to.
        const int32_t start = FirstBlock;
        while (!SaveChain())
            FirstBlock = start;
    }
    Modified = false;
}

bool TBlobBuffer::SaveChain() {
    const int32_t dataSize = Cursor.GetBlobBlockDataSize();
    const int64_t size = GetSize();
    int64_t oldSize = 0;
    TBlock* block = nullptr;
    if (FirstBlock != 0) {
        if (!Cursor.GetBlobBlock(FirstBlock, false, block, 1)) return false;
        oldSize = block->GetTotalSize();
    } else {
        block = Cursor.AllocateBlobBlock();
        if (block == nullptr) return false;
        FirstBlock = block->GetBlockNumber();
    }
    THeld current(Cursor, block);
    if (block->GetUses() > 1) Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
    block->SetBlobId(BlobId);
    block->SetTotalSize(static_cast<int32_t>(size));
    int64_t written = 0;
    int64_t visited = 1;
    for (;;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(dataSize, size - written));
        written += current->WriteData(0, n, Data.data() + written);
        if (written >= size) break;
        TBlock* next = nullptr;
        const int32_t nextNumber = current->GetNextBlock();
        if (nextNumber != 0) {
            // Reuse the old chain in place.
            const int32_t lastBlock = Cursor.GetLastBlobBlockNumber();
            if (nextNumber < 1 || nextNumber > lastBlock || ++visited > lastBlock)
                Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
            if (!Cursor.GetBlobBlock(nextNumber, true, next,
                                     Cursor.CalcBlobBlockCount(oldSize - written)))
                return false;
        } else {
            next = Cursor.AllocateBlobBlock();
            if (next == nullptr) return false;
        }
        THeld following(Cursor, next);
        if (next->GetUses() > 1 ||
            (nextNumber != 0 && next->GetPriorBlock() != current->GetBlockNumber()))
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        current->SetNextBlock(next->GetBlockNumber());
        next->SetPriorBlock(current->GetBlockNumber());
        next->SetBlobId(BlobId);
        next->SetTotalSize(0);
        Cursor.ReleaseBlobBlock(current.Take());
        current.Block = following.Take();
    }
    if (written < size) Cursor.RaiseBlobError(QUARNE_ENDOFBLOB);
    const int32_t tailNumber = current->GetNextBlock();
    if (tailNumber != 0) {
        // The old value was longer: free its surplus tail.
        if (tailNumber < 1 || tailNumber > Cursor.GetLastBlobBlockNumber())
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        const int32_t rest = Cursor.CalcBlobBlockCount(oldSize - written);
        TBlock* tail = nullptr;
        if (!Cursor.GetBlobBlock(tailNumber, true, tail, rest)) return false;
        THeld tailHold(Cursor, tail);
        if (tail->GetUses() > 1 || tail->GetPriorBlock() != current->GetBlockNumber())
            Cursor.RaiseBlobError(QUARNE_MEMOCORRUPT);
        if (!Cursor.FreeBlobChainFrom(tailHold.Take(), rest, true, RecordNo, BlobId)) return false;
        current->SetNextBlock(0);
    }
    return true;
}

void TBlobBuffer::SaveEmpty() {
    if (Cursor.IsRemote()) {
        uint8_t item[4];
        StoreI32LE(item, RemoteHandle);
        Cursor.WriteRequestItem(item, 4);
        StoreI32LE(item, GetSize());
        Cursor.WriteRequestItem(item, 4);
    } else if (FirstBlock != 0) {
        while (!Cursor.FreeBlobBlocks(FirstBlock, BlobId, true, RecordNo)) {
        }
    }
    Modified = false;
}

}  // namespace quarne
