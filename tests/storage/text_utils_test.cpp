/*
 * Checks the text helpers for trimming, searching, replacing, unquoting, splitting and padding.
 * Positions count from 1, with 0 for no match, and an empty search text matches nothing. Trimming
 * edits the caller's buffer, and replacing fills a buffer that the caller sizes beforehand with
 * ReplacedLength.
 */
#include "engine/storage/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarne {
namespace {

TEST(TextHelpers, TrimRunsInPlace) {
    // An array, not a pointer to a literal, because the text is changed in place.
    char text[] = "xxabxcxx";
    TrimCharLeft(text, 'x');
    EXPECT_STREQ(text, "abxcxx");
    TrimCharRight(text, 'x');
    EXPECT_STREQ(text, "abxc");
    char both[] = "**a*b**";
    TrimChar(both, '*');
    EXPECT_STREQ(both, "a*b");
    // The run covers the whole text, so trimming has to stop at an empty string.
    char only[] = "zzz";
    TrimChar(only, 'z');
    EXPECT_STREQ(only, "");
}

TEST(TextHelpers, SearchCountAndReplace) {
    EXPECT_EQ(SubStrPos("lo", "Hello"), 4);
    EXPECT_EQ(SubStrPos("x", "Hello"), 0);
    EXPECT_EQ(SubStrPos("", "Hello"), 0);
    // Matches do not overlap: the search resumes after the previous match, giving 2 here and not
    // 3.
    EXPECT_EQ(CountSubStr("aa", "aaaa"), 2);
    EXPECT_EQ(CountSubStr("aa", "aaa"), 1);
    EXPECT_EQ(CountSubStr("", "aaa"), 0);  // an empty pattern ends the search
    EXPECT_EQ(ReplacedLength("aa", "b", "aaaa"), 2u);
    // Three matches each grow by two characters: 6 + 3 * 2 = 12, without the closing zero.
    EXPECT_EQ(ReplacedLength("a", "xyz", "banana"), 12u);
    EXPECT_EQ(ReplacedLength("q", "xyz", "banana"), 6u);
    EXPECT_EQ(ReplacedLength("", "xyz", "banana"), 6u);

    struct TCase {
        const char *Sub, *Replacement, *Text, *Result;
    };
    // Replaced text is not searched again, otherwise "na" to "na" would never end. In "aaaaa" two
    // pairs are replaced and the odd last letter stays.
    const TCase cases[] = {
        {"a", "xyz", "banana", "bxyznxyznxyz"},
        {"an", "", "banana", "ba"},
        {"aa", "b", "aaaaa", "bba"},
        {"na", "na", "banana", "banana"},
        {"", "x", "banana", "banana"},
        {"q", "x", "banana", "banana"},
        {"banana", "!", "banana", "!"},
    };
    for (const auto& c : cases) {
        // One character more than ReplacedLength, for the closing zero.
        std::vector<char> out(ReplacedLength(c.Sub, c.Replacement, c.Text) + 1, '#');
        ReplaceAllSubStr(c.Sub, c.Replacement, c.Text, out.data());
        EXPECT_STREQ(out.data(), c.Result) << c.Sub << " -> " << c.Replacement;
    }
}

TEST(TextHelpers, LineBreaksAndQuotes) {
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
    // The first argument lists the quote characters whose pairs collapse; other doubled characters
    // stay.
    EXPECT_EQ(UndoubleQuotes("\"", R"(say ""hi"" '')"), R"(say "hi" '')");
    EXPECT_EQ(UndoubleQuotes("'", R"(it''s ""x"")"), R"(it's ""x"")");
    EXPECT_EQ(UndoubleQuotes("'\"", R"(a''b""c"')"), R"(a'b"c"')");
    EXPECT_EQ(UndoubleQuotes("'\"", R"([[''b]])"), R"([['b]])");
    // An odd run pairs from the end: the first quote stays single.
    EXPECT_EQ(UndoubleQuotes("\"", "\"\"\""), "\"\"");
    EXPECT_EQ(UndoubleQuotes("\"", ""), "");
}

TEST(TextHelpers, SplitOnBlanksKeepsEmptyParts) {
    platform::TStringList list;
    // An old entry, to show that splitting empties the list first.
    list.Add("stale");
    // Two blanks in a row enclose an empty part, but the final blank adds none.
    SplitOnBlanks("a  b c ", list);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Strings(0), "a");
    EXPECT_EQ(list.Strings(1), "");
    EXPECT_EQ(list.Strings(2), "b");
    EXPECT_EQ(list.Strings(3), "c");
    SplitOnBlanks("", list);
    EXPECT_EQ(list.Count(), 0);

    std::string text = "key=value=more";
    std::string part;
    SplitFirst(text, '=', part);
    EXPECT_EQ(part, "key");
    EXPECT_EQ(text, "value=more");
    // Without a separator the whole text becomes the part and nothing remains, so a loop that runs
    // until the text is empty comes to an end.
    SplitFirst(text, ';', part);
    EXPECT_EQ(part, "value=more");
    EXPECT_EQ(text, "");
}

TEST(TextHelpers, ShortTexts) {
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    // The width is a minimum: longer text is not cut.
    EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
    EXPECT_EQ(LeftChars("Orders", 3), "Ord");
    EXPECT_EQ(LeftChars("Orders", 30), "Orders");
    EXPECT_EQ(LeftChars("Orders", -1), "");
    EXPECT_EQ(RightChars("Orders", 3), "ers");
    EXPECT_EQ(RightChars("Orders", 30), "Orders");
    EXPECT_EQ(RightChars("Orders", 0), "");
    EXPECT_EQ(LastPos("a", "banana"), 6);
    EXPECT_EQ(LastPos("an", "banana"), 4);
    EXPECT_EQ(LastPos("x", "banana"), 0);
    EXPECT_EQ(LastPos("", "banana"), 0);
}

}  // namespace
}  // namespace quarne
