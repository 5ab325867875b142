/*
 * Compares, counts and clears byte runs without keeping state, each call bounded by its count and,
 * except for comparison, a fixed cap.
 */
#include "engine/storage/byte_runs.h"

#include <algorithm>
#include <cstring>

namespace quarne {

int CompareBytes(const void* a, const void* b, uint16_t count, bool descending) {
    // Tested before count and descending, so neither alters this result.
    if (a == nullptr) return 1;
    if (count == 0) return 0;
    int r = std::memcmp(a, b, count);
    if (r == 0) return 0;
    // memcmp promises only a sign, so it is reduced to 1 or -1 before negating.
    r = r > 0 ? 1 : -1;
    return descending ? -r : r;
}

int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int count) {
    const int limit = std::min(count, 254);
    int n = 0;
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

int TrailingZeroCount(const uint8_t* last, int count) {
    const int limit = std::min(count, 254);
    int n = 0;
    while (n < limit && *(last - n) == 0)
        ++n;
    return n;
}

void FillZero(void* buffer, int count) {
    if (count > 0) std::memset(buffer, 0, static_cast<size_t>(std::min(count, 255)));
}

}  // namespace quarne
