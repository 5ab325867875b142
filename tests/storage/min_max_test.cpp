#include "engine/storage/min_max.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarne {
namespace {

TEST(MinMax, TiesAndCurrency) {
    EXPECT_EQ(IntMax(-3, 2), 2);
    EXPECT_EQ(Int64Min(-3, 2), -3);
    EXPECT_EQ(WordMax(65535, 1), 65535);
    EXPECT_EQ(SmallIntMin(-32768, 0), -32768);
    EXPECT_EQ(CurrencyMax(-10000, -20000), -10000);
    // The first operand wins a tie: 0.0 and -0.0 show which one came back.
    EXPECT_TRUE(std::signbit(FloatMax(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(FloatMin(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(FloatMin(0.0, -0.0)));
}

}  // namespace
}  // namespace quarne
