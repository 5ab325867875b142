// An index build's key order: the radix path for keys that compare as bytes must give the
// order of the layout's own comparison, equal keys in the order they came.
#include "engine/storage/key_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/data_file.h"

namespace quarne {
namespace {

// An index over one string field of 30 (key: not-null byte, 31 bytes, record id).
TKeyLayout StringIndex(bool descending) {
    TFieldDescriptor field;
    field.FieldNumber = 1;
    field.FieldType = FieldType::String;
    field.PhysicalSize = 31;
    field.Offset = RecordImage::Data;
    TIndexDescriptor index;
    index.Descending = descending ? 1 : 0;
    index.FieldCount = 1;
    index.FieldNumbers[0] = 1;
    index.KeySize = 36;
    TKeyLayout layout;
    EXPECT_TRUE(layout.SetIndex(1, index, [&](uint16_t number, TFieldDescriptor& out) {
        out = field;
        return number == 1;
    }));
    return layout;
}

struct TOrderCase {
    const char* Name;
    size_t KeySize;
    int Alphabet;  // distinct values of a key byte: few make long runs of equal prefixes
    bool Descending;
};

class KeyOrder : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(KeyOrder, IsTheComparisonsStableOrder) {
    const TOrderCase& c = GetParam();
    const TKeyLayout layout = StringIndex(c.Descending);
    bool reversed = false;
    ASSERT_TRUE(layout.ComparesAsBytes(reversed));
    EXPECT_EQ(reversed, c.Descending);
    std::mt19937 random(7);
    const size_t count = 5000;
    std::vector<uint8_t> keys(count * c.KeySize);
    for (uint8_t& byte : keys)
        byte = static_cast<uint8_t>(250 - static_cast<int>(random() % c.Alphabet) * 3);
    // Some keys repeated whole: only their ordinals can order them.
    for (size_t i = 0; i + 1 < count; i += 7)
        std::memcpy(&keys[(i + 1) * c.KeySize], &keys[i * c.KeySize], c.KeySize);
    std::vector<uint32_t> expected(count);
    for (size_t i = 0; i < count; ++i)
        expected[i] = static_cast<uint32_t>(i);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return layout.CompareKeys(&keys[a * c.KeySize], &keys[b * c.KeySize],
                                  static_cast<uint16_t>(c.KeySize)) < 0;
    });
    EXPECT_EQ(SortKeyOrdinals(layout, keys.data(), c.KeySize, count), expected);

    // The keys themselves and a reference each, put in that order.
    std::vector<uint8_t> sorted = keys;
    std::vector<int32_t> references(count);
    for (size_t i = 0; i < count; ++i)
        references[i] = static_cast<int32_t>(i) * 3 + 1;
    SortKeysWithReferences(layout, sorted, c.KeySize, references);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(references[i], static_cast<int32_t>(expected[i]) * 3 + 1) << i;
        ASSERT_EQ(std::memcmp(&sorted[i * c.KeySize], &keys[expected[i] * c.KeySize], c.KeySize), 0)
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOrder,
    ::testing::Values(TOrderCase{"ShortKeys", 3, 4, false}, TOrderCase{"EightBytes", 8, 3, false},
                      TOrderCase{"NineBytes", 9, 2, false}, TOrderCase{"LongKeys", 36, 2, false},
                      TOrderCase{"LongKeysManyValues", 36, 200, false},
                      TOrderCase{"DescendingShort", 5, 3, true},
                      TOrderCase{"DescendingLong", 36, 2, true}),
    [](const ::testing::TestParamInfo<TOrderCase>& info) { return info.param.Name; });

TEST(KeyOrder, FewKeys) {
    const TKeyLayout layout = StringIndex(false);
    EXPECT_TRUE(SortKeyOrdinals(layout, nullptr, 9, 0).empty());
    const uint8_t one[9] = {1, 2, 3};
    EXPECT_EQ(SortKeyOrdinals(layout, one, 9, 1), std::vector<uint32_t>{0});
}

}  // namespace
}  // namespace quarne
