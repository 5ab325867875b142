/*
 * Checks that freeing a block also nulls its pointer and that a list copy replaces the target's
 * items.
 */
#include "engine/storage/memory_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quarne {
namespace {

TEST(Memory, FreeMemAndNilClears) {
    char* block = static_cast<char*>(std::malloc(16));
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
    FreeMemAndNil(block);  // nothing to free
    std::vector<int> source;
    // Room for 40 but three items: the capacity has to carry over too.
    source.reserve(40);
    source.assign({1, 2, 3});
    std::vector<int> copy = {9};
    CopyListItems(source, copy);
    EXPECT_EQ(copy, source);
    EXPECT_GE(copy.capacity(), 40u);
}

}  // namespace
}  // namespace quarne
