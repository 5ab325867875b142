// Runs of bytes: the unsigned comparison every key comparison ends in, and the counts of
// equal leading and zero trailing bytes by which index pages compress their keys.
#pragma once

#include <cstdint>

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

}  // namespace quarne
