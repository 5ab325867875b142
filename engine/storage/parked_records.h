// The dirty records a transaction holds beyond its cache's room, kept as bare images.
//
// Nothing of a transaction reaches the data file before its commit, so every record it adds,
// changes or deletes stays in memory until then. As a cache object a record of 60 bytes costs
// about 150 bytes and two slots of the cache's map; parked here it costs its image: the images
// of 64 consecutive record numbers share one block, in number order, beside a mask of the
// numbers the block holds, and the blocks are found by their first number. The data file
// parks the oldest dirty records when its cache is full and it may not write them back (its
// table holds the transaction lock), takes a record back into a cache object when it is asked
// for, and writes the parked images with the cached ones at the write-back.
//
// Contracts:
// - Every image has the record size set while the store was empty (SetRecordSize).
// - A number is held at most once. A pointer Find gives stays valid until the next Park,
//   Remove or Clear.
// - TAscending visits the held images in ascending order of record numbers; the store must
//   not change while one walks it.
// - Clear gives every block back; the blocks come from an arena whose large chunks go back
//   to the system when empty, so a large transaction's images do not stay with the program
//   after its commit.
// - One thread at a time, as the cache that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/cache_index.h"
#include "engine/storage/slot_arena.h"

namespace quarne {

class TParkedRecords {
    static constexpr int BlockBits = 6;
    // A block's header; the images follow it, as many as Capacity says.
    struct TBlock {
        uint64_t Mask = 0;
        uint32_t Capacity = 0;
        int32_t Number = 0;  // the block's, n >> BlockBits
    };

public:
    TParkedRecords() = default;
    ~TParkedRecords() { Clear(); }
    TParkedRecords(const TParkedRecords&) = delete;
    TParkedRecords& operator=(const TParkedRecords&) = delete;

    // REQUIRES: the store is empty.
    void SetRecordSize(uint16_t size) { RecordSize = size; }
    uint16_t GetRecordSize() const { return RecordSize; }

    bool Empty() const { return Live == 0; }
    size_t Count() const { return Live; }
    // Bytes of the blocks held.
    size_t BlockBytes() const { return Bytes; }

    // The image held under n, or nullptr.
    // (Empty for every table outside a large transaction: the look is a call only then.)
    const uint8_t* Find(int32_t n) const { return Live == 0 ? nullptr : Look(n); }
    // Keeps a copy of the record size's bytes at image under n. REQUIRES: nothing is held
    // under n. Out of memory raises the engine's error and keeps what was held.
    void Park(int32_t n, const uint8_t* image);
    // The highest number held; 0 when empty.
    int32_t Highest() const;
    // Forgets the image held under n; false when there is none.
    bool Remove(int32_t n);
    void Clear();

    // The held images in ascending order of record numbers.
    class TAscending {
    public:
        explicit TAscending(const TParkedRecords& store);
        bool AtEnd() const { return Block >= Order.size(); }
        int32_t Number() const { return CurrentNumber; }
        const uint8_t* Image() const { return CurrentImage; }
        void Next();

    private:
        void Settle();
        const TParkedRecords& Store;
        std::vector<const TBlock*> Order;  // by number
        size_t Block = 0;
        uint64_t Left = 0;  // the bits of the current block not visited yet
        int32_t CurrentNumber = 0;
        const uint8_t* CurrentImage = nullptr;
    };

private:
    const uint8_t* Look(int32_t n) const;
    static int32_t BlockNumber(int32_t n) { return n >> BlockBits; }
    static unsigned Slot(int32_t n) {
        return static_cast<uint32_t>(n) & ((uint32_t{1} << BlockBits) - 1);
    }
    // The images held before the one of bit.
    static size_t Rank(uint64_t mask, uint64_t bit);
    static uint8_t* ImagesOf(TBlock* block) { return reinterpret_cast<uint8_t*>(block + 1); }
    static const uint8_t* ImagesOf(const TBlock* block) {
        return reinterpret_cast<const uint8_t*>(block + 1);
    }
    size_t BlockSize(uint32_t capacity) const {
        return sizeof(TBlock) + static_cast<size_t>(capacity) * RecordSize;
    }

    TSlotArena Arena;
    TNumberedMap<TBlock> Blocks;
    uint16_t RecordSize = 0;
    size_t Live = 0;
    size_t Bytes = 0;
    int32_t LastParked = 0;
};

}  // namespace quarne
