/*
 * Keeps the caller's pointer and capacity in step as a block grows or is freed, and trims the heap
 * under glibc.
 */
#include "engine/storage/memory_blocks.h"

#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/storage/engine_errors.h"

namespace quarne {

void ResizeBlockBuffer(int64_t newSize, int64_t blockSize, uint8_t*& buffer, int64_t& capacity) {
    if (newSize < 1) {
        std::free(buffer);
        buffer = nullptr;
        capacity = 0;
        return;
    }
    if (blockSize < 1) blockSize = 1;
    // Rounds up: 5000 bytes in blocks of 4096 give (5000 + 4095) / 4096 = 2 blocks, 8192 bytes.
    const int64_t rounded = ((newSize + blockSize - 1) / blockSize) * blockSize;
    if (buffer != nullptr && capacity >= rounded) return;
    const int64_t old = buffer != nullptr ? capacity : 0;
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(rounded)));
    // A failed realloc leaves the old block allocated, and buffer and capacity still describe it
    // here.
    if (grown == nullptr) RaiseErrorWithContext(QUARNE_OSENOMEM);
    std::memset(grown + old, 0, static_cast<size_t>(rounded - old));
    buffer = grown;
    capacity = rounded;
}

void ReleaseFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace quarne
