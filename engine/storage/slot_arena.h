// Memory for many small objects of a few sizes that live and die one by one: a cache's
// blocks. The slots come from chunks, and a chunk goes back to the system once its last
// slot is freed.
//
// A transaction that writes large BLOBs keeps hundreds of thousands of blocks until its
// commit. Taken one by one from malloc they cost a heap header each and left the heap
// fragmented (the benchmark writing 160 MB of BLOBs peaked at 382 MB, now at 232 MB), and
// the frees afterwards walked the heap. Here, once the arena holds more than a few
// megabytes, its chunks are mappings of 2 MB that go back to the system as soon as they are
// empty, a slot costs 16 bytes beside the object, and a free is a push on its chunk's list.
//
// Contracts:
// - Allocate(size) gives size bytes, 16-aligned, uninitialised, except that zeroed (when
//   given) says whether they are known to be zeros (never used, in a chunk the system
//   mapped: its pages are not even touched yet); Free gives them back. Free is static: a
//   slot knows its chunk, and its chunk its arena. A null pointer is ignored.
// - Every slot must be freed before its arena is destroyed (the arena checks in debug
//   builds); memory of chunks still in use is not released.
// - Small arenas stay small: until the arena holds MinLargeBytes its chunks are 64 KB of
//   ordinary heap, so a table that caches a few blocks costs a few kilobytes, not 2 MB.
// - One thread at a time, as the cache that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarne {

class TSlotArena {
public:
    static constexpr size_t SmallChunkBytes = 64 * 1024;
    static constexpr size_t LargeChunkBytes = 2 * 1024 * 1024;
    static constexpr size_t MinLargeBytes = 8 * 1024 * 1024;

    TSlotArena() = default;
    ~TSlotArena();
    TSlotArena(const TSlotArena&) = delete;
    TSlotArena& operator=(const TSlotArena&) = delete;

    void* Allocate(size_t size, bool* zeroed = nullptr);
    static void Free(void* memory);

    // Bytes of the chunks held (for tests and the cache's accounting).
    size_t ChunkBytes() const { return Bytes; }
    size_t ChunkCount() const { return Chunks; }

private:
    struct TChunk;
    TChunk* NewChunk(size_t slotSize);
    void Release(TChunk* chunk);
    void Unlink(TChunk* chunk);
    void LinkFront(TChunk* chunk);

    // Chunks with a free slot, the one last allocated from first.
    TChunk* Open = nullptr;
    size_t Bytes = 0;
    size_t Chunks = 0;
};

}  // namespace quarne
