/*
 * Stores record images packed without gaps: a record number splits into a block number, looked up
 * in the map, and a slot bit, and the count of lower bits in the block's mask gives the image's
 * place. Park and Remove shift the later images so that mask and images stay in step, growing a
 * full block and freeing an emptied one. TAscending sorts the block pointers once, then walks the
 * bits of each mask.
 */
#include "engine/storage/parked_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarne {

// With mask 10110 and bit 10000 in binary, bit - 1 keeps 00110, so two images lie before this one.
size_t TParkedRecords::Rank(uint64_t mask, uint64_t bit) {
    return static_cast<size_t>(std::popcount(mask & (bit - 1)));
}

const uint8_t* TParkedRecords::Look(int32_t n) const {
    const TBlock* block = Blocks.Find(BlockNumber(n));
    if (block == nullptr) return nullptr;
    const uint64_t bit = uint64_t{1} << Slot(n);
    if ((block->Mask & bit) == 0) return nullptr;
    return ImagesOf(block) + Rank(block->Mask, bit) * RecordSize;
}

void TParkedRecords::Park(int32_t n, const uint8_t* image) {
    const int32_t number = BlockNumber(n);
    const uint64_t bit = uint64_t{1} << Slot(n);
    TBlock* block = Blocks.Find(number);
    if (block == nullptr) {
        // Records parked one after another (a transaction's appends) fill their blocks: such a
        // block is made whole at once instead of growing through every size.
        const uint32_t capacity = n == LastParked + 1 ? 1u << BlockBits : 1u;
        // Room in the map first, so that a failure leaves nothing behind.
        Blocks.Reserve(Blocks.Size() + 1);
        block = static_cast<TBlock*>(Arena.Allocate(BlockSize(capacity)));
        *block = TBlock{0, capacity, number};
        Blocks.Add(number, block);
        Bytes += BlockSize(capacity);
    }
    const size_t count = static_cast<size_t>(std::popcount(block->Mask));
    if (count == block->Capacity) {
        // Doubling: a block of consecutive appends is copied about once in all.
        const uint32_t capacity = std::min<uint32_t>(block->Capacity * 2, 1u << BlockBits);
        auto* grown = static_cast<TBlock*>(Arena.Allocate(BlockSize(capacity)));
        // The old header comes along with the images, so Capacity has to be set again afterwards.
        std::memcpy(grown, block, BlockSize(block->Capacity));
        grown->Capacity = capacity;
        // The map must point to the new block before the old one is freed.
        Blocks.Rebind(number, block, grown);
        Bytes += BlockSize(capacity) - BlockSize(block->Capacity);
        TSlotArena::Free(block);
        block = grown;
    }
    // Slot 3 going into a block that holds slots 1, 2 and 4 has rank 2, so one image moves up to
    // make room.
    uint8_t* at = ImagesOf(block) + Rank(block->Mask, bit) * RecordSize;
    const size_t after = count - Rank(block->Mask, bit);
    std::memmove(at + RecordSize, at, after * RecordSize);
    std::memcpy(at, image, RecordSize);
    block->Mask |= bit;
    ++Live;
    LastParked = n;
}

bool TParkedRecords::Remove(int32_t n) {
    if (Live == 0) return false;
    const int32_t number = BlockNumber(n);
    TBlock* block = Blocks.Find(number);
    const uint64_t bit = uint64_t{1} << Slot(n);
    if (block == nullptr || (block->Mask & bit) == 0) return false;
    const size_t rank = Rank(block->Mask, bit);
    const size_t count = static_cast<size_t>(std::popcount(block->Mask));
    uint8_t* at = ImagesOf(block) + rank * RecordSize;
    std::memmove(at, at + RecordSize, (count - rank - 1) * RecordSize);
    block->Mask &= ~bit;
    --Live;
    // No block may stay with an empty mask: Highest would compute slot -1 from it.
    if (block->Mask == 0) {
        Blocks.Remove(number, block);
        Bytes -= BlockSize(block->Capacity);
        TSlotArena::Free(block);
    }
    return true;
}

int32_t TParkedRecords::Highest() const {
    int32_t highest = 0;
    Blocks.ForEach([&](const TBlock* block) {
        // The top set bit is the block's highest slot; block 2 with slot 5 gives 2 * 64 + 5 = 133.
        const int slot = 63 - std::countl_zero(block->Mask);
        highest = std::max(
            highest,
            static_cast<int32_t>(static_cast<uint32_t>(block->Number) << BlockBits) + slot);
    });
    return highest;
}

void TParkedRecords::Clear() {
    Blocks.ForEach([](TBlock* block) { TSlotArena::Free(block); });
    Blocks.Clear();
    Live = 0;
    Bytes = 0;
    // From 0, record 1 parked next counts as consecutive and gets a whole block at once.
    LastParked = 0;
}

TParkedRecords::TAscending::TAscending(const TParkedRecords& store) : Store(store) {
    Order.reserve(store.Blocks.Size());
    store.Blocks.ForEach([&](const TBlock* block) { Order.push_back(block); });
    std::sort(Order.begin(), Order.end(),
              [](const TBlock* a, const TBlock* b) { return a->Number < b->Number; });
    if (!Order.empty()) Left = Order[0]->Mask;
    Settle();
}

void TParkedRecords::TAscending::Next() {
    // Clears the lowest set bit, which is the record just visited.
    Left &= Left - 1;
    Settle();
}

void TParkedRecords::TAscending::Settle() {
    // An empty store ends here too: Left is 0 and Block steps to 1, past the empty Order.
    while (Left == 0) {
        if (++Block >= Order.size()) return;
        Left = Order[Block]->Mask;
    }
    const TBlock* block = Order[Block];
    const int slot = std::countr_zero(Left);
    const uint64_t bit = uint64_t{1} << slot;
    CurrentNumber = static_cast<int32_t>(static_cast<uint32_t>(block->Number) << BlockBits) + slot;
    // Rank needs the block's full mask; Left has lost the visited bits and would give 0 each time.
    CurrentImage = ImagesOf(block) + Rank(block->Mask, bit) * Store.RecordSize;
}

}  // namespace quarne
