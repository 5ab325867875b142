#include "engine/storage/language_char_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "engine/storage/language_string_list.h"
#include "engine/storage/os_locale.h"

namespace quarne {
namespace {

struct TLocale {
    uint16_t Language;
    uint16_t Sort;
};

void PrintTo(const TLocale& c, std::ostream* os) {
    *os << "0x" << std::hex << c.Language << " sort " << c.Sort;
}

class CharMapOrder : public ::testing::TestWithParam<TLocale> {};

TEST_P(CharMapOrder, IsAPermutationInCollationOrder) {
    const auto [language, sort] = GetParam();
    TCharMap map;
    TLanguageCharMapsList::BuildCharMap(language, sort, map);
    TCharMap sorted = map;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
    // Consistent: every earlier byte compares at most equal to every later one, and the
    // comparison is antisymmetric.
    for (size_t i = 0; i < 256; ++i) {
        for (size_t j = i + 1; j < 256; ++j) {
            ASSERT_LE(LocaleCompareChar(language, sort, map[i], map[j]), 0) << i << " " << j;
            ASSERT_EQ(LocaleCompareChar(language, sort, map[i], map[j]),
                      -LocaleCompareChar(language, sort, map[j], map[i]));
        }
    }
    // Control bytes, which the collation ignores, stay distinct, in byte order, below letters.
    for (unsigned char c = 0; c < 0x1F; ++c) {
        if (c >= 0x08 && c <= 0x0D) continue;  // tab to carriage return weigh as white space
        EXPECT_EQ(LocaleCompareChar(language, sort, c, static_cast<unsigned char>(c + 1)), -1)
            << int(c);
    }
    EXPECT_EQ(LocaleCompareChar(language, sort, 0x1F, 'a'), -1);
}

INSTANTIATE_TEST_SUITE_P(Languages, CharMapOrder,
                         ::testing::Values(TLocale{0x0409, 0}, TLocale{0x0407, 1},
                                           TLocale{0x041D, 0}, TLocale{0x0419, 0},
                                           TLocale{0x0408, 0}, TLocale{0x041E, 0},
                                           TLocale{0x042A, 0}, TLocale{0x040D, 0}));

TEST(CharMap, WithoutLanguageIsIdentity) {
    TCharMap map;
    TLanguageCharMapsList::BuildCharMap(0, 0, map);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(map[static_cast<size_t>(i)], i);
}

TEST(CharMap, EnglishCasesAreAdjacent) {
    TCharMap map;
    TLanguageCharMapsList::BuildCharMap(0x0409, 0, map);
    auto position = [&map](unsigned char c) {
        return std::find(map.begin(), map.end(), c) - map.begin();
    };
    for (unsigned char lower = 'a'; lower <= 'z'; ++lower) {
        const unsigned char upper = static_cast<unsigned char>(lower - 32);
        const auto from = position(lower), to = position(upper);
        ASSERT_LT(from, to) << lower;
        // Between a lower-case letter and its capital lie only forms equal to one of them.
        for (auto i = from; i <= to; ++i) {
            const unsigned char c = map[static_cast<size_t>(i)];
            EXPECT_TRUE(LocaleCompareChar(0x0409, 0, c, lower) == 0 ||
                        LocaleCompareChar(0x0409, 0, c, upper) == 0)
                << lower << " " << int(c);
        }
    }
    EXPECT_EQ(LocaleCompareChar(0x0409, 0, map[0], map[1]), -1);
    EXPECT_LT(position('9'), position('a'));
}

TEST(CharMap, CacheBuildsOncePerLanguageAndSort) {
    TLanguageCharMapsList cache;
    TCharMap first, second, phoneBook, expected;
    cache.GetCharMap(0x0407, 0, first);
    cache.GetCharMap(0x0407, 0, second);
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(first, second);
    TLanguageCharMapsList::BuildCharMap(0x0407, 0, expected);
    EXPECT_EQ(first, expected);
    cache.GetCharMap(0x0407, 1, phoneBook);
    EXPECT_EQ(cache.Count(), 2);
}

TEST(CharMap, ProcessCacheFollowsEngineStartAndStop) {
    TCharMap map, expected;
    TLanguageCharMapsList::BuildCharMap(0x041D, 0, expected);
    GetLanguageCharMap(0x041D, 0, map);  // no cache yet: built directly
    EXPECT_EQ(map, expected);
    CreateLanguageCharMaps();
    ASSERT_NE(LanguageCharMaps(), nullptr);
    GetLanguageCharMap(0x041D, 0, map);
    GetLanguageCharMap(0x041D, 0, map);
    EXPECT_EQ(LanguageCharMaps()->Count(), 1);
    EXPECT_EQ(map, expected);
    FreeLanguageCharMaps();
    EXPECT_EQ(LanguageCharMaps(), nullptr);
}

TEST(LanguageStringList, FindIgnoresCaseAndAccentsUnderTheLanguage) {
    TLanguageStringList list;
    list.LanguageId = 0x041D;  // Swedish: ä and ö after z
    for (const char* word : {"\xF6ra", "Zebra", "\xE4pple", "apa", "Bil", "BILAR"})
        list.Add(word);
    list.Sort();
    ASSERT_EQ(list.Count(), 6);
    const char* expected[] = {"apa", "Bil", "BILAR", "Zebra", "\xE4pple", "\xF6ra"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.Strings(i), expected[i]) << i;
    int index = -1;
    EXPECT_TRUE(list.Find("ZEBRA", index));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(list.Find("\xC4PPLE", index));
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(list.Find("bok", index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(list.Find("\xE5", index));  // å lies between z and ä
    EXPECT_EQ(index, 4);
    // A prefix of length 3 finds the first item that begins with it, from the given start.
    // With duplicates ignored the search stops at the first equal item it meets.
    index = 0;
    EXPECT_TRUE(list.FindPartial("bil", index, 3));
    EXPECT_EQ(index, 2);
    index = 2;
    EXPECT_TRUE(list.FindPartial("BIL", index, 3));
    EXPECT_EQ(index, 2);
    index = 0;
    EXPECT_FALSE(list.FindPartial("bok", index, 3));
    EXPECT_EQ(index, 3);
    index = 0;
    EXPECT_TRUE(list.FindPartial("ap", index, 2));
    EXPECT_EQ(index, 0);
    // Accepting duplicates, it narrows down to the first item with the prefix.
    list.Duplicates = platform::TDuplicates::dupAccept;
    index = 0;
    EXPECT_TRUE(list.FindPartial("BIL", index, 3));
    EXPECT_EQ(index, 1);
}

TEST(LanguageStringList, DuplicatesAndSortedAdd) {
    TLanguageStringList list;
    list.LanguageId = 0x040C;
    list.SetSorted(true);
    list.Add("\xE9t\xE9");
    EXPECT_EQ(list.Add("ETE"), 0);  // equal under the language: ignored
    list.Add("abc");
    list.Add("zoo");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(1), "\xE9t\xE9");
    list.Duplicates = platform::TDuplicates::dupAccept;
    list.Add("ete");
    int index = -1;
    EXPECT_TRUE(list.Find("Et\xC9", index));
    EXPECT_TRUE(index == 2 || index == 1);
    EXPECT_EQ(list.Count(), 4);
}

}  // namespace
}  // namespace quarne
