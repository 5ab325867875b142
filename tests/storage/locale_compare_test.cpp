/*
 * Checks the engine's locale functions: comparison of strings and single characters, case mapping,
 * the code page of a language and which locales count as installed. Comparison is tested in two
 * ways: a table of text pairs with fixed results, each tried in both directions, and random texts
 * whose result must equal what ICU gives for the whole texts decoded to UTF-16. The texts are
 * bytes in the Windows code page of the language, so the same byte can be a different letter under
 * another language.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "engine/storage/locale_ids.h"
#include "engine/storage/os_locale.h"

namespace quarne {
namespace {

// Windows language identifiers: the low ten bits are the primary language, the bits above them the
// variant. 0x0407 and 0x0807 thus share primary language 0x07.
constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kGerman = 0x0407;
constexpr uint16_t kGermanSwiss = 0x0807;
constexpr uint16_t kFrench = 0x040C;
constexpr uint16_t kSwedish = 0x041D;
constexpr uint16_t kRussian = 0x0419;
// The two Spanish identifiers differ only in the variant, 1 against 3, yet the cases below expect
// "chico" after "czar" for one and before it for the other.
constexpr uint16_t kSpanishTraditional = 0x040A;
constexpr uint16_t kSpanishModern = 0x0C0A;
constexpr uint16_t kGreek = 0x0408;
constexpr uint16_t kTurkish = 0x041F;

// The fields stand in the argument order of LocaleCompareStr. Expected is the exact return value,
// -1, 0 or 1, not just a sign, because the test compares with EXPECT_EQ.
struct TStrCase {
    uint16_t Language;
    // Selects an order within the language. For German, 0 is the standard order and 1 the phone
    // book, where "Müller" equals "Mueller".
    uint16_t Sort;
    const char* A;
    bool CaseInsensitive;
    // 0 sets no limit; a positive value compares at most that many characters of each text. With
    // 5, "Appletree" and "Apples" both shrink to "Apple" and are equal.
    int Length;
    const char* B;
    int Expected;
};

// Keeps failure messages readable under every code page: a byte outside printable ASCII becomes \x
// and two hex digits, so byte E9 is written as the four characters \xE9. The text must not be null
// and ends at its first zero byte.
std::string Escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p != 0; ++p) {
        // Where char is signed, byte E9 would be negative without this cast, and the shift below
        // would index in front of kHex.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TStrCase. The stream is in hex up to the length, where std::dec switches it back.
void PrintTo(const TStrCase& c, std::ostream* os) {
    *os << std::hex << "lang 0x" << c.Language << " sort " << c.Sort << " [" << Escaped(c.A)
        << "] vs [" << Escaped(c.B) << "] ci " << c.CaseInsensitive << " len " << std::dec
        << c.Length;
}

class LocaleCompareStrTest : public ::testing::TestWithParam<TStrCase> {};

TEST_P(LocaleCompareStrTest, OrdersAsTheLocaleDoes) {
    const TStrCase& c = GetParam();
    EXPECT_EQ(LocaleCompareStr(c.Language, c.Sort, c.A, c.CaseInsensitive, c.Length, c.B),
              c.Expected);
    // Antisymmetric: swapping the texts negates the result.
    EXPECT_EQ(LocaleCompareStr(c.Language, c.Sort, c.B, c.CaseInsensitive, c.Length, c.A),
              -c.Expected);
}

// Some literals are split in two because a hex escape takes in every hex digit that follows:
// "\xDF" directly followed by e would be read as the single escape DFE.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleCompareStrTest,
    ::testing::Values(
        // Without a language: bytes, the terminator taking part; case-insensitive on the
        // 1252 upper-case map; a length stops the comparison but never reads past a text.
        TStrCase{0, 0, "abc", false, 0, "abcd", -1}, TStrCase{0, 0, "abc", false, 0, "ABC", 1},
        TStrCase{0, 0, "abc", true, 0, "ABC", 0},
        TStrCase{0, 0, "\xE0\xFF", true, 0, "\xC0\x9F", 0}, TStrCase{0, 0, "b", true, 0, "A", 1},
        TStrCase{0, 0, "abcx", false, 3, "abcy", 0}, TStrCase{0, 0, "ab", false, 3, "abc", -1},
        TStrCase{0, 0, "\xE9", false, 0, "f", 1}, TStrCase{0, 0, "", false, 0, "", 0},
        TStrCase{0, 0, "", false, 0, "a", -1},
        // Accent-insensitive, case-sensitive by default, case-insensitive on request.
        TStrCase{kFrench, 0, "c\xF4te", false, 0, "cote", 0},
        TStrCase{kFrench, 0, "\xC9t\xE9", false, 0, "Ete", 0},
        TStrCase{kFrench, 0, "\xE9t\xE9", false, 0, "Ete", -1},
        TStrCase{kEnglish, 0, "abc", false, 0, "ABC", -1},
        TStrCase{kEnglish, 0, "abc", true, 0, "ABC", 0},
        TStrCase{kEnglish, 0, "abc", true, 0, "ABD", -1},
        TStrCase{kEnglish, 0, "\xE9", false, 0, "f", -1},  // unlike the byte order
        TStrCase{kEnglish, 0, "", false, 0, "a", -1},
        // Punctuation takes part (string sort): the hyphen is not skipped.
        TStrCase{kEnglish, 0, "co-op", false, 0, "coop", -1},
        TStrCase{kEnglish, 0, "a-c", false, 0, "ab", -1},
        // Lengths count characters of both texts.
        TStrCase{kEnglish, 0, "Appletree", false, 5, "Apples", 0},
        TStrCase{kEnglish, 0, "Apple", true, 5, "APPLESAUCE", 0},
        TStrCase{kEnglish, 0, "App", false, 5, "Apple", -1},
        // German standard: umlauts are accented vowels; phone book: umlaut = vowel + e.
        TStrCase{kGerman, 0, "M\xFCller", false, 0, "Muller", 0},
        TStrCase{kGerman, 0, "M\xFCller", false, 0, "Mueller", 1},
        TStrCase{kGerman, 1, "M\xFCller", false, 0, "Mueller", 0},
        TStrCase{kGerman, 1, "M\xFCller", false, 0, "Muller", -1},
        TStrCase{kGermanSwiss, 1, "\xC4pfel", false, 0, "Aepfel", 0},
        TStrCase{kGerman, 0,
                 "Stra\xDF"
                 "e",
                 true, 0, "STRASSE", 0},
        // Swedish: å, ä, ö are letters of their own after z.
        TStrCase{kSwedish, 0, "\xE4pple", false, 0, "zebra", 1},
        TStrCase{kSwedish, 0, "\xF6l", false, 0, "\xE4l", 1},
        TStrCase{kSwedish, 0, "\xE5", false, 0, "\xE4", -1},
        TStrCase{kGerman, 0, "\xE4pple", false, 0, "zebra", -1},
        // Spanish traditional: ch is a letter between c and d; modern: c followed by h.
        TStrCase{kSpanishTraditional, 0, "chico", false, 0, "czar", 1},
        TStrCase{kSpanishModern, 0, "chico", false, 0, "czar", -1},
        TStrCase{kSpanishModern, 0,
                 "\xF1"
                 "a",
                 false, 0, "oa", -1},
        TStrCase{kSpanishModern, 0,
                 "\xF1"
                 "a",
                 false, 0, "nz", 1},
        // Russian in Windows-1251: а (E0) before Б (C1), ё (B8) with е, after б.
        TStrCase{kRussian, 0, "\xE0", false, 0, "\xC1", -1},
        TStrCase{kRussian, 0, "\xB8", false, 0, "\xC1", 1},
        TStrCase{kRussian, 0, "\xB8\xEB\xEA\xE0", false, 0, "\xE5\xEB\xFC", -1},
        TStrCase{kRussian, 0, "\xE0\xF0\xE1\xF3\xE7", true, 0, "\xC0\xD0\xC1\xD3\xC7", 0},
        TStrCase{kRussian, 0, "\xE0", false, 0, "z", -1},  // Russian puts Cyrillic first
        TStrCase{kEnglish, 0, "\xE0", false, 0, "z", -1},  // the byte is à in 1252
        // Greek in 1253: accented alpha (DC) equals alpha (E1); beta (E2) after both.
        TStrCase{kGreek, 0, "\xDC", false, 0, "\xE1", 0},
        TStrCase{kGreek, 0, "\xE2", false, 0, "\xDC", 1},
        // Turkish in 1254: dotless ı (FD) is a letter before i.
        TStrCase{kTurkish, 0, "\xFD", false, 0, "i", -1},
        TStrCase{kTurkish, 0, "\xFD", false, 0, "h", 1},
        // Characters the collation ignores still separate texts, by position and byte.
        TStrCase{kEnglish, 0, "ab", false, 0,
                 "a\x01"
                 "b",
                 -1},
        TStrCase{kEnglish, 0,
                 "a\x01"
                 "b",
                 false, 0,
                 "a\x02"
                 "b",
                 -1},
        TStrCase{kEnglish, 0,
                 "a\x01"
                 "b",
                 false, 0, "ab\x01", -1},
        TStrCase{kEnglish, 0,
                 "a\x01"
                 "b",
                 true, 0,
                 "A\x01"
                 "B",
                 0},
        TStrCase{kEnglish, 0,
                 "a\x01"
                 "b",
                 false, 0,
                 "a\x01"
                 "c",
                 -1}));

TEST(LocaleCompareStr, NullTextsAreEmpty) {
    EXPECT_EQ(LocaleCompareStr(0, 0, nullptr, false, 0, ""), 0);
    EXPECT_EQ(LocaleCompareStr(kEnglish, 0, nullptr, false, 0, "a"), -1);
    // Null on the other side, this time through the case-insensitive comparison.
    EXPECT_EQ(LocaleCompareStr(kEnglish, 0, "a", true, 0, nullptr), 1);
}

TEST(LocaleCompareStr, LongTextsCompareWholly) {
    // Longer than any stack buffer: the difference is at the very end.
    std::string a(2000, 'x'), b(2000, 'x');
    // Both texts become 2001 characters long. In the English collation a comes before B, while as
    // bytes 0x61 is above 0x42, so the result -1 also rules out a byte comparison.
    a += "a";
    b += "B";
    EXPECT_EQ(LocaleCompareStr(kEnglish, 0, a.c_str(), false, 0, b.c_str()), -1);
    // The limit of 2000 ends just before the only character that differs.
    EXPECT_EQ(LocaleCompareStr(kEnglish, 0, a.c_str(), false, 2000, b.c_str()), 0);
}

TEST(LocaleCompareChar, CaseAndAccents) {
    // Without a language the comparison is case-insensitive, with one it is not.
    EXPECT_EQ(LocaleCompareChar(0, 0, 'a', 'A'), 0);
    // Folded to upper case this is 0x41 against 0x42. The raw bytes, 0x61 against 0x42, would give
    // 1.
    EXPECT_EQ(LocaleCompareChar(0, 0, 'a', 'B'), -1);
    EXPECT_EQ(LocaleCompareChar(0, 0, 0xE9, 0xC9), 0);
    EXPECT_NE(LocaleCompareChar(kEnglish, 0, 'a', 'A'), 0);
    // The sign is left open here; what counts is that swapping the characters negates it.
    EXPECT_EQ(LocaleCompareChar(kEnglish, 0, 'a', 'A'), -LocaleCompareChar(kEnglish, 0, 'A', 'a'));
    EXPECT_EQ(LocaleCompareChar(kFrench, 0, 0xE9, 'e'), 0);
    EXPECT_EQ(LocaleCompareChar(kFrench, 0, 0xC9, 'E'), 0);
    EXPECT_EQ(LocaleCompareChar(kEnglish, 0, 0xE9, 'f'), -1);
    EXPECT_EQ(LocaleCompareChar(kSwedish, 0, 0xE4, 'z'), 1);
    EXPECT_EQ(LikeCompareChar(kSwedish, 0, 0xE4, 'z'), 1);
    // Control bytes, which the collation ignores, are still told apart.
    EXPECT_EQ(LocaleCompareChar(kEnglish, 0, 0x01, 0x02), -1);
    // A zero byte is an ordinary argument here, unlike in a C string, where it would end the text.
    EXPECT_EQ(LocaleCompareChar(kEnglish, 0, 0x00, 0x7F), -1);
    EXPECT_EQ(LocaleCompareChar(kEnglish, 0, 0x01, 'a'), -1);
}

// Ties the two comparisons together: a change to one that is not made in the other fails here,
// also for control bytes and for bytes above 0x7F.
TEST(LocaleCompareChar, AgreesWithStringComparisonOfOneCharacter) {
    for (uint16_t language : {kEnglish, kRussian, kGreek}) {
        // Steps of 7 from 1 to 253 give 37 values, each compared with all 255 values of y. Both
        // loops start at 1 because a zero byte would turn the string into an empty one.
        for (int x = 1; x < 256; x += 7) {
            for (int y = 1; y < 256; ++y) {
                const char a[2] = {static_cast<char>(x), 0}, b[2] = {static_cast<char>(y), 0};
                ASSERT_EQ(LocaleCompareChar(language, 0, static_cast<unsigned char>(x),
                                            static_cast<unsigned char>(y)),
                          LocaleCompareStr(language, 0, a, false, 0, b))
                    << language << " " << x << " " << y;
            }
        }
    }
}

TEST(LocaleCaseMap, Windows1252) {
    const unsigned char* upper = UpperCaseMap(0);
    const unsigned char* lower = LowerCaseMap(0);
    for (int c = 0; c < 256; ++c) {
        // Both expectations start as the byte itself, so a byte that no rule below names must map
        // to itself. That covers DF (ß) and B5 (µ), which have no capital in this code page.
        int expectUpper = c, expectLower = c;
        if (c >= 'a' && c <= 'z') expectUpper = c - 32;
        if (c >= 'A' && c <= 'Z') expectLower = c + 32;
        // Accented letters keep the ASCII distance of 32, so E9 becomes C9. F7 and D7 are the
        // division and multiplication signs, which lie inside the ranges but have no case.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) expectUpper = c - 32;
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) expectLower = c + 32;
        // These three letters lie only 16 above their capitals: 9A becomes 8A.
        if (c == 0x9A || c == 0x9C || c == 0x9E) expectUpper = c - 16;
        if (c == 0x8A || c == 0x8C || c == 0x8E) expectLower = c + 16;
        // The pair FF and 9F fits neither distance and needs its own rule in each direction.
        if (c == 0xFF) expectUpper = 0x9F;
        if (c == 0x9F) expectLower = 0xFF;
        EXPECT_EQ(upper[c], expectUpper) << c;
        EXPECT_EQ(lower[c], expectLower) << c;
    }
    // A western language shares the map.
    EXPECT_EQ(UpperCaseMap(kGerman), upper);
    // A writable array, since both calls change the text in place. All its letters start in lower
    // case, which is why the second call can restore it exactly.
    char text[] = "\xE0pfel \xFF\x9A\xF7\xDF\xB5 zz";
    LocaleUpperCase(0, 0, text);
    EXPECT_STREQ(text, "\xC0PFEL \x9F\x8A\xF7\xDF\xB5 ZZ");
    LocaleLowerCase(kGerman, 0, text);
    EXPECT_STREQ(text, "\xE0pfel \xFF\x9A\xF7\xDF\xB5 zz");
    // The explicit length 3 keeps the zero byte inside the string. The b behind it must still be
    // raised, so the mapping goes by length and not by terminator.
    EXPECT_EQ(LocaleUpperCaseStr(0, 0, std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(LocaleCaseMap, OtherCodePages) {
    struct TCase {
        uint16_t Language;
        const char* Lower;
        const char* Upper;
    };
    const TCase cases[] = {
        {kRussian, "\xE0\xFF\xB8", "\xC0\xDF\xA8"},        // а я ё
        {kGreek, "\xE1\xDC\xF3\xF2", "\xC1\xA2\xD3\xD3"},  // both sigmas give one capital
        {0x0415, "\xB9\x9C\xBF", "\xA5\x8C\xAF"},          // Polish ą ś ż
        {kTurkish, "i\xFD", "II"},  // simple mapping, not the Turkish dotted capital
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(LocaleUpperCaseStr(c.Language, 0, c.Lower), c.Upper) << c.Language;
        // The way back is not unique for these two: F3 and F2 both became D3, and i and FD both
        // became I, so the capitals no longer tell which letter they came from.
        if (c.Language != kGreek && c.Language != kTurkish) {
            EXPECT_EQ(LocaleLowerCaseStr(c.Language, 0, c.Upper), c.Lower) << c.Language;
        }
    }
    EXPECT_EQ(AnsiCodePage(0), 1252);
    // 0x081A and 0x0C1A share primary language 0x1A but use the Central European and the Cyrillic
    // code page. The choice therefore has to look at the whole identifier.
    EXPECT_EQ(AnsiCodePage(0x081A), 1250);
    EXPECT_EQ(AnsiCodePage(0x0C1A), 1251);
    EXPECT_EQ(AnsiCodePage(0x042A), 1258);
    EXPECT_EQ(AnsiCodePage(0x041E), 874);
}

TEST(LocaleInstalled, EngineLanguagesAndSorts) {
    const uint16_t languages[] = {
        0x0436, 0x041C, 0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401,
        0x2801, 0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001, 0x042D, 0x0423, 0x0402, 0x0403,
        0x041A, 0x0405, 0x0406, 0x0413, 0x0813, 0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809,
        0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09, 0x0425, 0x0438, 0x0429, 0x040B, 0x040C, 0x080C,
        0x0C0C, 0x100C, 0x140C, 0x0407, 0x0807, 0x0C07, 0x1007, 0x1407, 0x0408, 0x040D, 0x040E,
        0x040F, 0x0421, 0x0410, 0x0810, 0x0426, 0x0427, 0x0414, 0x0814, 0x0415, 0x0816, 0x0416,
        0x0418, 0x0419, 0x081A, 0x0C1A, 0x041B, 0x0424, 0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A,
        0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A, 0x380A, 0x3C0A, 0x400A,
        0x440A, 0x480A, 0x4C0A, 0x500A, 0x041D, 0x081D, 0x041E, 0x041F, 0x0422, 0x042A};
    for (uint16_t language : languages)
        EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(language, 0))) << std::hex << language;
    // Identifier 0, no language, counts as installed too.
    EXPECT_TRUE(IsLocaleInstalled(0));
    for (uint16_t german : {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407})
        EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(german, 1))) << std::hex << german;
    // The sort is checked along with the language: sort 1 exists for the German variants above but
    // not for English, and sort 7 not even for German.
    EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(kEnglish, 1)));
    EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(kGerman, 7)));
    EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(0x00FF, 0)));
    // An unknown language still compares sanely (root collation), never fails.
    EXPECT_EQ(LocaleCompareStr(0x00FF, 0, "a", false, 0, "B"), -1);
    // Compared exactly, so both functions must return these fixed values on whatever system the
    // test runs.
    EXPECT_EQ(WindowsVersion(), 5.1);
    EXPECT_EQ(WindowsPlatform(), 2);
}

}  // namespace
}  // namespace quarne

namespace quarne {
namespace {

// The comparison skips the prefix two texts share before it asks ICU; next to contractions
// and combining marks that is only sound when the cut is placed well. Checked against ICU on
// the whole texts, for texts built from the characters that combine.
struct TPrefixCase {
    uint16_t Language;
    uint16_t Sort;
    // The collation name handed to ICU. It has to mean the same order as Language and Sort
    // together: 0x0407 with sort 1 needs the phonebook collation, or the two sides would rightly
    // disagree.
    const char* Locale;
    // Must be the code page the engine uses for Language; otherwise the same bytes would be
    // different characters on the two sides.
    const char* CodePage;
    // The bytes, in CodePage, that words are drawn from. Few of them make contractions such as ch
    // frequent. Leave out control bytes: LocaleCompareStr tells apart texts that differ only in
    // those, while ICU with the settings below calls them equal.
    const char* Alphabet;
};

void PrintTo(const TPrefixCase& c, std::ostream* os) {
    *os << c.Locale;
}

class PrefixSkip : public ::testing::TestWithParam<TPrefixCase> {};

// ICU compares the whole decoded texts and serves as the reference. Each pair shares a random
// beginning, so the end of the common part often falls inside a contraction: after a shared c, the
// rests "h" and "z" must still be compared as ch against cz in traditional Spanish.
TEST_P(PrefixSkip, AgreesWithWholeTextCollation) {
    const TPrefixCase& c = GetParam();
    UErrorCode status = U_ZERO_ERROR;
    // The owner closes the collator even when an ASSERT below leaves the test early.
    const std::unique_ptr<UCollator, decltype(&ucol_close)> owner(ucol_open(c.Locale, &status),
                                                                  &ucol_close);
    UCollator* collator = owner.get();
    // Primary strength ignores accents and case, and the case level then brings case back: é
    // equals e, but e and E differ. These attributes have to follow the rules LocaleCompareStr
    // keeps, as a change on one side alone breaks the agreement.
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    // Punctuation carries weight instead of being skipped, as in the hyphen cases of the table
    // above.
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // Random words can put combining marks in an unusual order, above all in code page 1258, where
    // tone marks are characters of their own. Normalization makes ICU treat equivalent sequences
    // alike.
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    const std::unique_ptr<UConverter, decltype(&ucnv_close)> converterOwner(
        ucnv_open(c.CodePage, &status), &ucnv_close);
    UConverter* converter = converterOwner.get();
    // ICU calls do nothing once status holds an error, so this one check covers both opens and the
    // four attributes.
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    auto decode = [converter](const std::string& text) {
        // These code pages give at most one UTF-16 unit per byte; the extra unit leaves room for
        // the terminator and keeps the buffer non-empty for an empty text. The resize below cuts
        // it to the units written.
        std::u16string out(text.size() + 1, u'\0');
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                                        static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &err);
        out.resize(static_cast<size_t>(n));
        return out;
    };
    // With a fixed seed and plain remainders instead of library distributions, the same texts come
    // up on every platform, so a failure can be repeated.
    std::mt19937 random(12345);
    const std::string alphabet = c.Alphabet;
    auto word = [&](int maxLength) {
        // The length runs from 0 to maxLength inclusive, so empty words occur as well.
        std::string w(random() % static_cast<unsigned>(maxLength + 1), ' ');
        for (char& ch : w)
            ch = alphabet[random() % alphabet.size()];
        return w;
    };
    for (int i = 0; i < 4000; ++i) {
        const std::string prefix = word(4);
        // Either rest may be empty, which makes one text a prefix of the other or both equal.
        const std::string a = prefix + word(3), b = prefix + word(3);
        const std::u16string ua = decode(a), ub = decode(b);
        const UCollationResult whole = ucol_strcoll(
            collator, reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
            reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
        // ICU's less, equal and greater have the values -1, 0 and 1, so the cast can be compared
        // directly.
        ASSERT_EQ(LocaleCompareStr(c.Language, c.Sort, a.c_str(), false, 0, b.c_str()),
                  static_cast<int>(whole))
            << "[" << Escaped(a.c_str()) << "] [" << Escaped(b.c_str()) << "]";
    }
}

// The rows differ in what a cut can split. Hungarian has dzs, a contraction of three letters, so
// stepping back one character is not enough there; in Thai, vowels written before a consonant are
// sorted after it.
INSTANTIATE_TEST_SUITE_P(
    Languages, PrefixSkip,
    ::testing::Values(
        TPrefixCase{0x040A, 0, "es_ES@collation=traditional", "windows-1252", "cChHlLan"},
        TPrefixCase{0x0407, 1, "de_DE@collation=phonebook", "windows-1252", "aAe\xE4\xC4u\xFC"},
        TPrefixCase{0x040E, 0, "hu_HU", "windows-1250", "cCsSzZdDgGyY"},
        TPrefixCase{0x0405, 0, "cs_CZ", "windows-1250", "cChHa\xE8"},
        TPrefixCase{0x042A, 0, "vi_VN", "windows-1258", "aA\xE2\xCC\xEC\xDE\xD2\xF2o"},
        TPrefixCase{0x041E, 0, "th_TH", "windows-874", "\xA1\xA2\xB9\xE0\xE1\xE4\xE8\xE9\xD1\xD2"},
        TPrefixCase{0x040C, 0, "fr_FR", "windows-1252", "eE\xE9\xC9l\xB7"}));

}  // namespace
}  // namespace quarne
