/*
 * Checks two byte counters and a zero fill at their limits. A count ends at the first byte that
 * breaks the run, at the length passed in, or at 254.
 */
#include "engine/storage/byte_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quarne {
namespace {

TEST(KeyCompressionCounts, StopAtCountAnd254) {
    std::vector<uint8_t> a(300, 7), b(300, 7);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 10), 10);
    b[3] = 8;
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 3);

    std::vector<uint8_t> key(300, 0);
    key[0] = 1;
    EXPECT_EQ(TrailingZeroCount(&key[299], 300), 254);
    EXPECT_EQ(TrailingZeroCount(&key[299], 5), 5);
    key[297] = 1;
    EXPECT_EQ(TrailingZeroCount(&key[299], 300), 2);

    uint8_t buffer[300];
    std::memset(buffer, 0xAA, sizeof buffer);
    // The request exceeds the 300-byte array; the fill ends after 255 bytes, index 254 being the
    // last.
    FillZero(buffer, 1000);
    EXPECT_EQ(buffer[254], 0);
    EXPECT_EQ(buffer[255], 0xAA);
}

}  // namespace
}  // namespace quarne
