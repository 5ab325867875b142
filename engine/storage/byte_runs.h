// Runs of bytes: the unsigned comparison every key comparison ends in, and the counts of
// equal leading and zero trailing bytes by which index pages compress their keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/byte_order.h"

namespace quarne {

// Compares count bytes as unsigned values: -1, 0 or 1, negated when descending.
// A null first operand gives 1.
int CompareBytes(const void* a, const void* b, uint16_t count, bool descending);
// Key compression: leading equal bytes of a and b, at most count and 254; zero bytes going
// backwards from last, at most count and 254.
int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int count);
int TrailingZeroCount(const uint8_t* last, int count);
// Zeroes count bytes (0 to 255).
void FillZero(void* buffer, int count);

// Copies count bytes between ranges that do not overlap, in 8-byte words: for a key or an
// entry of a few to a few hundred bytes, copied once per entry of a page, the library call
// costs more than the copy.
inline void CopyShortRun(uint8_t* to, const uint8_t* from, size_t count) {
    if (count < 8) {
        for (size_t i = 0; i < count; ++i)
            to[i] = from[i];
        return;
    }
    uint64_t word;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __builtin_memcpy(&word, from + i, 8);
        __builtin_memcpy(to + i, &word, 8);
    }
    if (i < count) {
        // The last word overlaps the one before it.
        __builtin_memcpy(&word, from + count - 8, 8);
        __builtin_memcpy(to + count - 8, &word, 8);
    }
}

// Byte order, as memcmp (-1, 0 or 1), in whole words: for keys of a few bytes to a few
// dozen, compared at every step of a search or a sort, the words cost less than the call.
inline int CompareShortRun(const uint8_t* a, const uint8_t* b, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t x = LoadU64BE(a + i);
        const uint64_t y = LoadU64BE(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i + 4 <= count) {
        const uint32_t x = LoadU32BE(a + i);
        const uint32_t y = LoadU32BE(b + i);
        if (x != y) return x < y ? -1 : 1;
        i += 4;
    }
    for (; i < count; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace quarne
