// One BLOB opened by a cursor (TBlobBuffer): the whole value held in memory, loaded from its
// block chain, changed by the caller and saved back into the chain (or freed), and the
// narrow view of the cursor it needs (TBlobCursor).
//
// The cursor creates and keeps the buffers, serves reads and writes from them and decides
// when they are saved (at a post). Blocks are reached only through the cursor, which passes
// the calls on to its table's BLOB file (blob_file.h); for a remote table the value travels
// in the cursor's requests and replies instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/engine_errors.h"
#include "engine/storage/table_context.h"

namespace quarne {

class TBlock;

// What an open BLOB needs of its cursor. The cursor implements it by passing the block
// calls through its table to the BLOB file.
class TBlobCursor : public virtual TCacheCursor {
public:
    // Error context of the cursor's table.
    virtual std::string GetTableName() const = 0;
    virtual std::string GetDirectoryName() const = 0;

    virtual bool IsRemote() const = 0;
    // Remote: the next item of the reply the cursor has received, as it lies in the reply
    // (valid until the next reply). Running out of items is the session's error.
    virtual void ReadReplyItem(const uint8_t*& data, int32_t& length) = 0;
    // Remote: adds one item to the request the cursor is building.
    virtual void WriteRequestItem(const void* data, int32_t length) = 0;

    // Block b with one use; false (no block) when a change by another program was found,
    // and the caller restarts. count is the number of blocks worth reading ahead.
    [[nodiscard]] virtual bool GetBlobBlock(int32_t b, bool readAhead, TBlock*& block, int32_t count) = 0;
    virtual void ReleaseBlobBlock(TBlock* block) = 0;
    // A cleared block from the free chain or the end of the file, with one use; null when a
    // change was found.
    virtual TBlock* AllocateBlobBlock() = 0;
    // Frees the chain from firstBlock (which becomes 0); false when a change was found.
    [[nodiscard]] virtual bool FreeBlobBlocks(int32_t& firstBlock, int32_t blobId, bool force,
                                int32_t recordNo) = 0;
    // Frees the chain from block, which the caller holds and this releases.
    [[nodiscard]] virtual bool FreeBlobChainFrom(TBlock* block, int32_t count, bool force, int32_t recordNo,
                                   int32_t blobId) = 0;
    // The highest valid block number.
    virtual int32_t GetLastBlobBlockNumber() = 0;
    // Data bytes per block (Z - 18).
    virtual int32_t GetBlobBlockDataSize() = 0;
    // The last BLOB id the table gave out: no value has a higher one.
    virtual int32_t GetLastBlobId() { return INT32_MAX; }

    // Blocks a value of size bytes occupies.
    int32_t CalcBlobBlockCount(int64_t size);

    [[noreturn]] void RaiseBlobError(uint16_t code) const {
        RaiseErrorWithContext(code, {}, {}, GetDirectoryName(), GetTableName());
    }
};

class TBlobBuffer {
public:
    explicit TBlobBuffer(TBlobCursor& cursor) : Cursor(cursor) {}
    TBlobBuffer(const TBlobBuffer&) = delete;
    TBlobBuffer& operator=(const TBlobBuffer&) = delete;

    // Resizes the value to size bytes (new bytes zero); modified when the size changes.
    // A negative size raises 10029.
    void SetSize(int32_t size);
    int32_t GetSize() const { return static_cast<int32_t>(Data.size()); }
    uint8_t* GetData() { return Data.data(); }
    const uint8_t* GetData() const { return Data.data(); }
    // The copy taken by SaveOriginal (for the full-text index's old words).
    const uint8_t* GetOriginalData() const { return Original.data(); }
    int32_t GetOriginalSize() const { return static_cast<int32_t>(Original.size()); }
    void SaveOriginal() { Original = Data; }

    void AddOpenRef() { ++OpenCount; }
    void ReleaseOpenRef() {
        if (OpenCount > 0) --OpenCount;
    }

    // Reads the value from FirstBlock's chain (or the cursor's reply). Raises 8708 when a
    // block of the chain belongs to another value (another program replaced this one and its
    // blocks were taken again), 8963 when the chain does not hold together: a link out of
    // the file or not linked back, a size or used count that disagrees, a block whose id no
    // value has.
    void Load();
    // Writes the value (at least 1 byte) into the chain, reusing its blocks, taking new ones
    // as needed and freeing a surplus tail; FirstBlock is set. Remote: into the request.
    void Save();
    // An empty value: frees the chain, FirstBlock becomes 0.
    void SaveEmpty();

    // Copies from offset to target: the whole count when the value holds it (result 0);
    // otherwise every byte from offset to the end, and the result 8711 (nothing is copied
    // from an offset at or past the end).
    uint16_t Read(uint32_t offset, uint32_t count, void* target, uint32_t& bytesRead) const;
    // Copies count bytes in at offset, growing the value (new bytes zero); modified. A value
    // that would pass 2,147,483,647 bytes raises 10029.
    void Write(uint32_t offset, uint32_t count, const void* source);

    TBlobCursor& Cursor;
    bool Modified = false;
    int32_t BlobId = 0;
    int32_t RecordNo = 0;
    uint16_t FieldNo = 0;
    int32_t FirstBlock = 0;
    uint8_t OpenMode = 1;  // 1 read, 2 write
    int16_t OpenCount = 0;
    bool AutoFree = false;
    int32_t RemoteHandle = 0;

private:
    // One pass over the chain; false when a change was found and the load starts over.
    [[nodiscard]] bool LoadChain();
    // 8708 or 8963 for a block of the chain whose id is not the value's.
    void CheckBlockId(const TBlock& block) const;
    [[nodiscard]] bool SaveChain();
    void LoadRemote();

    std::vector<uint8_t> Data;
    std::vector<uint8_t> Original;
};

}  // namespace quarne
