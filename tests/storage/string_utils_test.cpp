/*
 * Checks the storage engine's small free functions against fixed expected results: LIKE matching,
 * week and day numbers, text and path helpers, key-compression counts, minimum and maximum, and
 * two memory helpers. The larger groups are tables of cases run through one loop, whose message
 * names the case that failed. The tests share no state and can run alone or in any order. Together
 * they also fix conventions that callers can rely on: text positions count from 1 with 0 for not
 * found, and an empty search text finds nothing.
 */
#include "engine/storage/byte_runs.h"
#include "engine/storage/date_rules.h"
#include "engine/storage/like_match.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/min_max.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quarne {
namespace {

using platform::EncodeDate;
using platform::TDateTime;

// The fields stand in the order of the last two arguments of MatchesLike, text before pattern.
struct TLikeCase {
    const char* Text;
    const char* Pattern;
    bool Matches;
};

// The pattern must account for the whole text: "_" takes exactly one character and "%" any run,
// even an empty one. In "abcabd" LIKE "%ab_" the first "ab" leaves "abd" over, so the match has to
// go back and try the second. "mississippi" has four "s", so a pattern that asks for five fails.
TEST(MatchesLike, WithoutLanguageIgnoresCase) {
    const TLikeCase cases[] = {
        {"Hello", "h%", true},
        {"Hello", "%LL%", true},
        {"Hello", "H_llo", true},
        {"Hello", "%", true},
        {"Hello", "H_lo", false},  // a mismatch must not skip text characters
        {"Hello", "Hel", false},
        {"Hello", "Hello!", false},
        {"Hello", "%o", true},
        {"Hello", "%l", false},
        {"Hello", "%l%o", true},
        {"Hello", "H%l%o", true},
        {"Hello", "%x%", false},
        {"Hello", "_____", true},
        {"Hello", "______", false},
        {"", "%", true},
        {"", "_", false},
        {"", "", true},
        {"x", "", false},
        // A pattern rest of "%" only matches an ended text.
        {"", "%%", true},
        {"a", "a%%", true},
        {"ab", "a%%", true},
        {"a", "a%_", false},
        {"a", "a%%b", false},
        // Backtracking over several "%".
        {"abcabd", "%ab_", true},
        {"abcabd", "%abc", false},
        {"mississippi", "%iss%ppi", true},
        {"mississippi", "m%s%s%s%s%s%", false},
        {"aaa", "%a%a%a%", true},
        {"aa", "%a%a%a%", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesLike(0, 0, c.Text, c.Pattern), c.Matches)
            << "'" << c.Text << "' LIKE '" << c.Pattern << "'";
}

// 1033 is US English. With a language set, case counts while an accent does not.
TEST(MatchesLike, WithLanguageKeepsCaseButIgnoresAccents) {
    EXPECT_FALSE(MatchesLike(1033, 0, "Hello", "h%"));
    EXPECT_TRUE(MatchesLike(1033, 0, "Hello", "H%"));
    EXPECT_TRUE(MatchesLike(1033, 0, "Hello", "%ll_"));
    // "\xE9" is e with an acute accent in Windows-1252.
    EXPECT_TRUE(MatchesLike(1033, 0, "H\xE9llo", "Hello"));
    // The accent is ignored but the case still differs. A hex escape takes in all hex digits that
    // follow, so it works here only because "l" is not one.
    EXPECT_FALSE(MatchesLike(1033, 0, "H\xE9llo", "HELLO"));
}

struct TWeekCase {
    int Year, Month, Day;
    int Week;
};

// Weeks are counted from the Monday of the week that holds 4 January. 2024-06-15 is 166 days after
// Monday 2024-01-01, and 166 / 7 + 1 gives 24. Day 364 after the week start counts as week 1, but
// day 365 as week 53, which is why two neighbouring days at the end of 2019 differ so much.
TEST(DateRules, WeekNumbersAroundYearEnds) {
    const TWeekCase cases[] = {
        {2018, 1, 1, 1},     // a Monday starts week 1
        {2017, 12, 31, 52},  // the Sunday before it
        {2019, 12, 30, 1},   // 364 days after the week start
        {2019, 12, 31, 53},  // the engine's own rule, not ISO's
        {2020, 1, 1, 1},    {2020, 12, 31, 53},
        {2021, 1, 3, 53},                      // counted from the week start of 2020
        {2021, 1, 4, 1},    {2016, 1, 1, 53},  // a Friday: still in the weeks of 2015
        {2015, 12, 28, 1},                     // 364 days after the week start of 2015
        {2015, 12, 29, 53}, {2026, 1, 1, 1},   // Thursday: 4 January is in the same week
        {2025, 12, 29, 1},  {2010, 1, 3, 53},
        {2024, 6, 15, 24},  {1, 1, 1, 1},  // 0001-01-01 was a Monday
        {1, 1, 7, 1},       {9999, 12, 31, 52},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoWeekOfYear(EncodeDate(c.Year, c.Month, c.Day)), c.Week)
            << c.Year << "-" << c.Month << "-" << c.Day;
    // The time of day does not move a date into another week.
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2017, 12, 31) + 0.75), 52);
    // A day number far beyond the year 9999 gives 0, which is no valid week.
    EXPECT_EQ(IsoWeekOfYear(1e12), 0);
}

// Days run from Monday as 1 to Sunday as 7, and the fraction of a value is the time of day.
TEST(DateRules, DayOfWeekAndDayOfYear) {
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(2024, 6, 16)), 7);   // Sunday
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(2024, 6, 17)), 1);   // Monday
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(1899, 12, 30)), 6);  // Saturday, TDateTime 0
    // Dates before 1899-12-30 are negative. Adding half a day must still give Sunday: cutting the
    // fraction towards zero instead of rounding down would land on Monday.
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(1850, 3, 3) + 0.5), 7);
    EXPECT_EQ(DayOfYear(EncodeDate(2024, 1, 1)), 1);
    EXPECT_EQ(DayOfYear(EncodeDate(2024, 12, 31)), 366);
    // Almost midnight still belongs to 31 December; rounding would give day 1 of the next year.
    EXPECT_EQ(DayOfYear(EncodeDate(2023, 12, 31) + 0.99), 365);
    // 1800 was not a leap year, so 1 March is day 31 + 28 + 1 = 60. The value is negative too, and
    // cutting towards zero would give 61.
    EXPECT_EQ(DayOfYear(EncodeDate(1800, 3, 1) + 0.25), 60);
}

TEST(TextHelpers, TrimRunsInPlace) {
    // An array and not a pointer to a literal, because the trim functions change the text where it
    // stands. The "x" between "b" and "c" must survive both calls.
    char text[] = "xxabxcxx";
    TrimCharLeft(text, 'x');
    EXPECT_STREQ(text, "abxcxx");
    TrimCharRight(text, 'x');
    EXPECT_STREQ(text, "abxc");
    char both[] = "**a*b**";
    TrimChar(both, '*');
    EXPECT_STREQ(both, "a*b");
    // Nothing but the trimmed character: the text becomes empty.
    char only[] = "zzz";
    TrimChar(only, 'z');
    EXPECT_STREQ(only, "");
}

TEST(TextHelpers, SearchCountAndReplace) {
    EXPECT_EQ(SubStrPos("lo", "Hello"), 4);
    EXPECT_EQ(SubStrPos("x", "Hello"), 0);
    EXPECT_EQ(SubStrPos("", "Hello"), 0);
    // Matches do not overlap: the search goes on behind each one, so "aaaa" holds "aa" twice and
    // not three times.
    EXPECT_EQ(CountSubStr("aa", "aaaa"), 2);
    EXPECT_EQ(CountSubStr("aa", "aaa"), 1);
    EXPECT_EQ(CountSubStr("", "aaa"), 0);  // an empty pattern ends the search
    EXPECT_EQ(ReplacedLength("aa", "b", "aaaa"), 2u);
    // Three matches each grow by two characters: 6 + 3 * 2 = 12. The terminator is not counted.
    EXPECT_EQ(ReplacedLength("a", "xyz", "banana"), 12u);
    EXPECT_EQ(ReplacedLength("q", "xyz", "banana"), 6u);
    EXPECT_EQ(ReplacedLength("", "xyz", "banana"), 6u);

    struct TCase {
        const char *Sub, *Replacement, *Text, *Result;
    };
    // Matches are taken from left to right, so "aaaaa" gives "bb" and the last "a" stays.
    // Replacing "na" with itself ends because inserted text is not searched again.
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
        // One byte more for the terminator. The filler is not zero, so a terminator that was not
        // written cannot go unnoticed.
        std::vector<char> out(ReplacedLength(c.Sub, c.Replacement, c.Text) + 1, '#');
        ReplaceAllSubStr(c.Sub, c.Replacement, c.Text, out.data());
        EXPECT_STREQ(out.data(), c.Result) << c.Sub << " -> " << c.Replacement;
    }
}

TEST(TextHelpers, LineBreaksAndQuotes) {
    // Carriage returns and line feeds go one by one, so a lone one of either kind disappears as
    // well.
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
    // The first argument lists the quote characters to treat; doubled ones that are not listed
    // stay doubled.
    EXPECT_EQ(UndoubleQuotes("\"", R"(say ""hi"" '')"), R"(say "hi" '')");
    EXPECT_EQ(UndoubleQuotes("'", R"(it''s ""x"")"), R"(it's ""x"")");
    // The closing pair consists of two different quotes, so it is not a doubled one and stays.
    EXPECT_EQ(UndoubleQuotes("'\"", R"(a''b""c"')"), R"(a'b"c"')");
    EXPECT_EQ(UndoubleQuotes("'\"", R"([[''b]])"), R"([['b]])");
    // An odd run pairs from the end: the first quote stays single.
    EXPECT_EQ(UndoubleQuotes("\"", "\"\"\""), "\"\"");
    EXPECT_EQ(UndoubleQuotes("\"", ""), "");
}

TEST(TextHelpers, SplitOnBlanksKeepsEmptyParts) {
    platform::TStringList list;
    // Must be gone afterwards: the list is emptied before the parts are added.
    list.Add("stale");
    SplitOnBlanks("a  b c ", list);
    // Two blanks in a row enclose an empty part, but the blank at the end adds none, so there are
    // four parts and not five.
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Strings(0), "a");
    EXPECT_EQ(list.Strings(1), "");
    EXPECT_EQ(list.Strings(2), "b");
    EXPECT_EQ(list.Strings(3), "c");
    SplitOnBlanks("", list);
    EXPECT_EQ(list.Count(), 0);

    // The text before the first separator moves to part, and the separator itself is dropped.
    // Without a separator the whole text moves and text becomes empty, so a caller can repeat the
    // call until nothing is left.
    std::string text = "key=value=more";
    std::string part;
    SplitFirst(text, '=', part);
    EXPECT_EQ(part, "key");
    EXPECT_EQ(text, "value=more");
    SplitFirst(text, ';', part);
    EXPECT_EQ(part, "value=more");
    EXPECT_EQ(text, "");
}

// Counts out of range are brought into range: too many characters give the whole text, zero or
// fewer give none. PadLeft only lengthens and does not cut a longer text.
TEST(TextHelpers, ShortTexts) {
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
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

// Function is only a label for the failure message; Apply is what gets called.
struct TPathCase {
    const char* Function;
    std::string (*Apply)(const std::string&);
    const char* Input;
    const char* Output;
};

// Whatever the function names say, the delimiter handled here is "/". Blanks at both ends are
// dropped as well. An empty path stays empty in AddTrailingBackslash, where adding "/" would turn
// it into the root.
TEST(PathHelpers, DelimitersAndTrimming) {
    const TPathCase cases[] = {
        {"Normalize", NormalizePathDelimiters, "C:\\data\\x", "C:/data/x"},
        {"Normalize", NormalizePathDelimiters, "/a/b", "/a/b"},
        {"AddTrailing", AddTrailingBackslash, "", ""},
        {"AddTrailing", AddTrailingBackslash, "   ", ""},
        {"AddTrailing", AddTrailingBackslash, " /data ", "/data/"},
        {"AddTrailing", AddTrailingBackslash, "/data/", "/data/"},
        {"AddTrailing", AddTrailingBackslash, "/", "/"},
        {"RemoveLeading", RemoveLeadingBackslashes, " //a/b/ ", "a/b/"},
        {"RemoveTrailing", RemoveTrailingBackslashes, " /a/b// ", "/a/b"},
        {"RemoveTrailing", RemoveTrailingBackslashes, "/", "/"},  // the root stays the root
        {"RemoveTrailing", RemoveTrailingBackslashes, "//", "/"},
        {"RemoveTrailing", RemoveTrailingBackslashes, "", ""},
        {"Trim", TrimBackslashes, " //a/b// ", "a/b"},
        {"Trim", TrimBackslashes, "/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Apply(c.Input), c.Output) << c.Function << "('" << c.Input << "')";
}

TEST(PathHelpers, NamesAndExtensions) {
    // An empty name counts as having a path.
    EXPECT_TRUE(ContainsPath(""));
    EXPECT_TRUE(ContainsPath("/tmp/Orders"));
    EXPECT_TRUE(ContainsPath("sub\\Orders"));
    EXPECT_TRUE(ContainsPath("C:Orders"));
    EXPECT_FALSE(ContainsPath("Orders.DAT"));

    // The second argument is the extension to be replaced, compared without regard to case. Any
    // other extension counts as part of the name, so "Orders.TXT" keeps it and gets the new one
    // behind it.
    EXPECT_EQ(ForceFileExtension("Orders", ".DAT", ".IDX"), "Orders.IDX");
    EXPECT_EQ(ForceFileExtension("Orders.DAT", ".DAT", ".IDX"), "Orders.IDX");
    EXPECT_EQ(ForceFileExtension(" orders.dat ", ".DAT", ".BLB"), "orders.BLB");
    EXPECT_EQ(ForceFileExtension("Orders.TXT", ".DAT", ".IDX"), "Orders.TXT.IDX");
    EXPECT_EQ(ForceFileExtension("/data.v2/Orders", ".DAT", ".DBK"), "/data.v2/Orders.DBK");

    // With an empty second argument the last extension goes, whatever it is; otherwise only the
    // one given, in either case of letters.
    EXPECT_EQ(RemoveFileExtension("Orders.DAT", ""), "Orders");
    EXPECT_EQ(RemoveFileExtension("Orders.dat", ".DAT"), "Orders");
    EXPECT_EQ(RemoveFileExtension("Orders.TXT", ".DAT"), "Orders.TXT");
    EXPECT_EQ(RemoveFileExtension("a.b/Orders", ""), "a.b/Orders");  // the dot is the folder's
    EXPECT_EQ(RemoveFileExtension("Orders", ""), "Orders");
    EXPECT_EQ(RemoveFileExtension("x.tar.gz", ""), "x.tar");

    EXPECT_EQ(FileBaseName("/data/games/Scores.DAT", ".DAT"), "Scores");
    EXPECT_EQ(FileBaseName("/data/games/Scores.DAT", ".IDX"), "Scores.DAT");
    EXPECT_EQ(FileBaseName("Scores.DAT", ""), "Scores");
    // A path that ends in a delimiter has no file name.
    EXPECT_EQ(FileBaseName("/data/", ""), "");
}

// Both counts stop at the given length or at 254, whichever comes first.
TEST(KeyCompressionCounts, StopAtCountAnd254) {
    std::vector<uint8_t> a(300, 7), b(300, 7);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 10), 10);
    b[3] = 8;
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 3);

    std::vector<uint8_t> key(300, 0);
    key[0] = 1;
    // Takes the address of the last byte and counts backwards. There are 299 zeros behind key[0],
    // so it is the cap that ends the count.
    EXPECT_EQ(TrailingZeroCount(&key[299], 300), 254);
    EXPECT_EQ(TrailingZeroCount(&key[299], 5), 5);
    key[297] = 1;
    EXPECT_EQ(TrailingZeroCount(&key[299], 300), 2);

    uint8_t buffer[300];
    std::memset(buffer, 0xAA, sizeof buffer);
    // Asked for 1000 bytes in a buffer of 300: the fill ends after 255, at index 254, and so stays
    // inside.
    FillZero(buffer, 1000);
    EXPECT_EQ(buffer[254], 0);
    EXPECT_EQ(buffer[255], 0xAA);
}

TEST(MinMax, TiesAndCurrency) {
    EXPECT_EQ(IntMax(-3, 2), 2);
    EXPECT_EQ(Int64Min(-3, 2), -3);
    // The highest unsigned 16-bit value; compared as signed it would be -1 and lose to 1.
    EXPECT_EQ(WordMax(65535, 1), 65535);
    EXPECT_EQ(SmallIntMin(-32768, 0), -32768);
    EXPECT_EQ(CurrencyMax(-10000, -20000), -10000);
    // The first operand wins a tie: 0.0 and -0.0 show which one came back.
    EXPECT_TRUE(std::signbit(FloatMax(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(FloatMin(-0.0, 0.0)));
    // The two zeros compare equal, so only the sign bit can show which operand was returned.
    EXPECT_FALSE(std::signbit(FloatMin(0.0, -0.0)));
}

TEST(Memory, FreeMemAndNilClears) {
    char* block = static_cast<char*>(std::malloc(16));
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
    // The pointer was set to null by the first call, so a second call is allowed.
    FreeMemAndNil(block);  // nothing to free
    std::vector<int> source;
    // The copy must take over the reserved room as well as the items, which plain vector
    // assignment does not promise. Its old item 9 must be gone.
    source.reserve(40);
    source.assign({1, 2, 3});
    std::vector<int> copy = {9};
    CopyListItems(source, copy);
    EXPECT_EQ(copy, source);
    EXPECT_GE(copy.capacity(), 40u);
}

}  // namespace
}  // namespace quarne
