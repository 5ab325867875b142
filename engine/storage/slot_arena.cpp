#include "engine/storage/slot_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <new>

namespace quarne {

namespace {

// Each slot starts with its chunk's address; the caller's bytes follow, 16-aligned.
constexpr size_t SlotPrefix = 16;

size_t RoundUp(size_t value, size_t step) {
    return (value + step - 1) / step * step;
}

// A large chunk is a mapping of its own, so that it goes back to the system the moment it is
// empty (the heap keeps what it once held below its top). Not asked for huge pages: where
// the system must compact memory for them, or takes them from memory handed back to a host,
// a fault of one cost from 0.1 to several milliseconds, and the transaction's time spread
// over twice the range it has with ordinary pages.
void* MapLargeChunk() {
    void* chunk = mmap(nullptr, TSlotArena::LargeChunkBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
    return chunk;
}

}  // namespace

struct TSlotArena::TChunk {
    TSlotArena* Arena = nullptr;
    uint8_t* Slots = nullptr;
    size_t SlotSize = 0;
    size_t Capacity = 0;  // slots
    size_t Bumped = 0;    // slots handed out at least once
    size_t Live = 0;
    size_t Bytes = 0;
    void* FreeHead = nullptr;  // freed slots, linked through their first bytes
    TChunk* Prev = nullptr;
    TChunk* Next = nullptr;
    bool IsOpen = false;
    bool Large = false;

    bool Full() const { return FreeHead == nullptr && Bumped == Capacity; }
};

TSlotArena::~TSlotArena() {
    while (Open != nullptr) {
        TChunk* chunk = Open;
        Unlink(chunk);
        assert(chunk->Live == 0);
        if (chunk->Live == 0) Release(chunk);
    }
    assert(Chunks == 0);
}

void TSlotArena::Unlink(TChunk* chunk) {
    if (!chunk->IsOpen) return;
    if (chunk->Prev != nullptr)
        chunk->Prev->Next = chunk->Next;
    else
        Open = chunk->Next;
    if (chunk->Next != nullptr) chunk->Next->Prev = chunk->Prev;
    chunk->Prev = chunk->Next = nullptr;
    chunk->IsOpen = false;
}

void TSlotArena::LinkFront(TChunk* chunk) {
    chunk->Prev = nullptr;
    chunk->Next = Open;
    if (Open != nullptr) Open->Prev = chunk;
    Open = chunk;
    chunk->IsOpen = true;
}

TSlotArena::TChunk* TSlotArena::NewChunk(size_t slotSize) {
    const size_t header = RoundUp(sizeof(TChunk), 64);
    const bool large = Bytes >= MinLargeBytes && header + slotSize <= LargeChunkBytes;
    const size_t bytes = large ? LargeChunkBytes : std::max(SmallChunkBytes, header + slotSize);
    void* memory = large ? MapLargeChunk() : ::operator new(bytes, std::align_val_t{64});
    auto* chunk = new (memory) TChunk;
    chunk->Arena = this;
    chunk->Slots = static_cast<uint8_t*>(memory) + header;
    chunk->SlotSize = slotSize;
    chunk->Capacity = (bytes - header) / slotSize;
    chunk->Bytes = bytes;
    chunk->Large = large;
    Bytes += bytes;
    ++Chunks;
    LinkFront(chunk);
    return chunk;
}

void TSlotArena::Release(TChunk* chunk) {
    Bytes -= chunk->Bytes;
    --Chunks;
    const bool large = chunk->Large;
    const size_t bytes = chunk->Bytes;
    chunk->~TChunk();
    if (large)
        munmap(chunk, bytes);
    else
        ::operator delete(static_cast<void*>(chunk), std::align_val_t{64});
}

void* TSlotArena::Allocate(size_t size, bool* zeroed) {
    const size_t slotSize = SlotPrefix + RoundUp(size == 0 ? 1 : size, 16);
    TChunk* chunk = Open;
    while (chunk != nullptr && chunk->SlotSize != slotSize)
        chunk = chunk->Next;
    if (chunk == nullptr) {
        chunk = NewChunk(slotSize);
    } else if (chunk != Open) {
        Unlink(chunk);
        LinkFront(chunk);
    }
    uint8_t* slot;
    bool fresh = false;
    if (chunk->FreeHead != nullptr) {
        slot = static_cast<uint8_t*>(chunk->FreeHead) - SlotPrefix;
        chunk->FreeHead = *static_cast<void**>(chunk->FreeHead);
    } else {
        slot = chunk->Slots + chunk->Bumped * slotSize;
        ++chunk->Bumped;
        fresh = chunk->Large;
    }
    if (zeroed != nullptr) *zeroed = fresh;
    ++chunk->Live;
    if (chunk->Full()) Unlink(chunk);
    *reinterpret_cast<TChunk**>(slot) = chunk;
    return slot + SlotPrefix;
}

void TSlotArena::Free(void* memory) {
    if (memory == nullptr) return;
    TChunk* chunk = *reinterpret_cast<TChunk**>(static_cast<uint8_t*>(memory) - SlotPrefix);
    TSlotArena& arena = *chunk->Arena;
    *static_cast<void**>(memory) = chunk->FreeHead;
    chunk->FreeHead = memory;
    --chunk->Live;
    if (!chunk->IsOpen) arena.LinkFront(chunk);
    if (chunk->Live > 0) return;
    // An empty chunk goes, unless it is the last small one: a cache that frees and takes
    // one block again and again does not ask the heap each time.
    if (!chunk->Large && arena.Chunks == 1) return;
    arena.Unlink(chunk);
    arena.Release(chunk);
}

}  // namespace quarne
