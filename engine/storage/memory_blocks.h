// Plain memory blocks: malloc blocks that grow in whole blocks and never shrink until
// emptied, their release, and exact copies of item lists.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quarne {

// Grows buffer to newSize rounded up to whole blocks, zero-filling the new bytes; never
// shrinks. A newSize below 1 frees the buffer and sets capacity to 0.
// Buffers are plain malloc blocks, freed with std::free (or ResizeBlockBuffer(0, ...)).
void ResizeBlockBuffer(int64_t newSize, int64_t blockSize, uint8_t*& buffer, int64_t& capacity);

// Hands the heap's free pages back to the system. For a cache that has just let go of many
// megabytes at once (a large transaction's pages after its commit or rollback): the heap
// keeps what it frees below its top, and a program that ran one large transaction would hold
// that memory for the rest of its life.
void ReleaseFreeHeap();

// Makes destination an exact copy of source: capacity, count and items.
template <class T>
void CopyListItems(const std::vector<T>& source, std::vector<T>& destination) {
    destination.clear();
    destination.reserve(source.capacity());
    destination.assign(source.begin(), source.end());
}

// Frees a malloc block (std::free) when set and clears the reference.
template <class T>
void FreeMemAndNil(T*& block) {
    if (block != nullptr) {
        std::free(block);
        block = nullptr;
    }
}

}  // namespace quarne
