#include "engine/storage/slot_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace quarne {
namespace {

struct TSlot {
    uint8_t* Memory;
    size_t Size;
    uint8_t Mark;
};

void Fill(const TSlot& slot) {
    std::memset(slot.Memory, slot.Mark, slot.Size);
}

bool Holds(const uint8_t* memory, size_t size, uint8_t mark) {
    for (size_t i = 0; i < size; ++i)
        if (memory[i] != mark) return false;
    return true;
}

bool Intact(const TSlot& slot) {
    return Holds(slot.Memory, slot.Size, slot.Mark);
}

// A slot said to be zeros is zeros.
uint8_t* Take(TSlotArena& arena, size_t size, size_t& zeroedCount) {
    bool zeroed = false;
    auto* memory = static_cast<uint8_t*>(arena.Allocate(size, &zeroed));
    EXPECT_TRUE(!zeroed || Holds(memory, size, 0));
    zeroedCount += zeroed ? 1 : 0;
    return memory;
}

// Slots of several sizes, past the size where chunks become large: none overlaps another,
// each is aligned, those said to be zeros are, and once all are freed (in random order) only
// the last small chunk stays.
TEST(SlotArena, SlotsOfMixedSizesStayApartAndChunksGoWhenEmpty) {
    TSlotArena arena;
    std::vector<TSlot> slots;
    const size_t sizes[] = {1, 594, 4096, 70000};
    size_t bytes = 0;
    size_t zeroed = 0;
    for (int i = 0; bytes < 3 * TSlotArena::MinLargeBytes; ++i) {
        const size_t size = sizes[i % 4 == 3 ? (i % 64 == 3 ? 3 : 1) : i % 3];
        TSlot slot{Take(arena, size, zeroed), size, static_cast<uint8_t>(i)};
        ASSERT_EQ(reinterpret_cast<uintptr_t>(slot.Memory) % 16, 0u) << i;
        Fill(slot);
        slots.push_back(slot);
        bytes += size;
    }
    EXPECT_GE(arena.ChunkBytes(), bytes);
    EXPECT_GT(zeroed, 0u);
    for (const TSlot& slot : slots)
        ASSERT_TRUE(Intact(slot));
    std::mt19937 random(7);
    std::shuffle(slots.begin(), slots.end(), random);
    // Half go, and their room is used again before the arena grows.
    const size_t half = slots.size() / 2;
    for (size_t i = 0; i < half; ++i)
        TSlotArena::Free(slots[i].Memory);
    const size_t held = arena.ChunkBytes();
    for (size_t i = 0; i < half; ++i) {
        slots[i].Memory = Take(arena, slots[i].Size, zeroed);
        slots[i].Mark = static_cast<uint8_t>(slots[i].Mark + 1);
        Fill(slots[i]);
    }
    EXPECT_LE(arena.ChunkBytes(), held + 4 * TSlotArena::LargeChunkBytes);
    for (const TSlot& slot : slots)
        ASSERT_TRUE(Intact(slot));
    for (const TSlot& slot : slots)
        TSlotArena::Free(slot.Memory);
    EXPECT_LE(arena.ChunkCount(), 1u);
    EXPECT_LE(arena.ChunkBytes(), 70000u + 4096u);
    TSlotArena::Free(nullptr);
}

// A cache that takes and gives back one block again and again keeps one small chunk.
TEST(SlotArena, OneSlotTakenAndFreedKeepsOneSmallChunk) {
    TSlotArena arena;
    for (int i = 0; i < 1000; ++i) {
        void* slot = arena.Allocate(600);
        std::memset(slot, i, 600);
        TSlotArena::Free(slot);
    }
    EXPECT_EQ(arena.ChunkCount(), 1u);
    EXPECT_EQ(arena.ChunkBytes(), TSlotArena::SmallChunkBytes);
}

}  // namespace
}  // namespace quarne
