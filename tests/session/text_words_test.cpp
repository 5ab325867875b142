// The full-text index's words apart from any table: the key of a word byte for byte, word
// splitting under the default and other character sets, the default sets, the remote form
// of a character set, list comparison, and the stored parameter stream over several pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/text_words.h"
#include "engine/storage/byte_order.h"

namespace quarne {
namespace {

// "word:count" per item, in list order.
std::string Words(const TLanguageStringList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) out += ' ';
        out += list.Strings(i) + ':' + std::to_string(list.Objects(i));
    }
    return out;
}

std::string Split(const std::string& text, bool wildcards) {
    TLanguageStringList words;
    SplitIndexWords(text.data(), text.size(), words, wildcards, GetDefaultSpaceChars(),
                    GetDefaultIncludeChars());
    return Words(words);
}

TEST(TextWordsTest, WordKeyIsLaidOutByteForByte) {
    uint8_t key[WordKeySize];
    BuildWordKey(0x0102, "QUICK", 7, key);
    std::vector<uint8_t> expected(WordKeySize, 0);
    expected[0] = 1;
    expected[1] = 0x01;  // the field number, big-endian
    expected[2] = 0x02;
    const std::string word = "QUICK";
    std::copy(word.begin(), word.end(), expected.begin() + 3);
    expected[64] = 0x80;  // the identity as an integer key: sign bit flipped, big-endian
    expected[67] = 0x07;
    EXPECT_EQ(std::vector<uint8_t>(key, key + WordKeySize), expected);

    // A word of 60 characters keeps its terminator; a negative identity sorts first.
    BuildWordKey(1, std::string(75, 'Z'), -1, key);
    EXPECT_EQ(key[3 + 59], 'Z');
    EXPECT_EQ(key[3 + 60], 0);
    EXPECT_EQ(LoadU32LE(key + 64), 0xFFFFFF7Fu);  // 7F FF FF FF
}

TEST(TextWordsTest, SplitsWithTheDefaultSets) {
    struct TCase {
        std::string Text;
        bool Wildcards;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"The quick-brown fox", false, "brown:1 fox:1 quick:1 The:1"},
        {"Fox fox FOX", false, "Fox:3"},
        {"don't", false, "dont:1"},  // ' is in neither set: skipped
        {"a,b;c:d/e\\f`g=h", false, "a:1 b:1 c:1 d:1 e:1 f:1 g:1 h:1"},
        {"  \t\r\n ", false, ""},
        {"", false, ""},
        {"qu* fox", false, "fox:1 qu:1"},  // "*" ends a word
        {"qu* fox", true, "fox:1 qu*:1"},  // and with wildcards belongs to it
        {"a*b *", true, "*:1 a*b:1"},
        {"caf\xE9 CAF\xC9", false, "caf\xE9:2"},  // 128..254 make words; case ignored
        {"end\xFF", false, "end:1"},              // 255 is skipped
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Split(c.Text, c.Wildcards), c.Expected) << c.Text;
}

TEST(TextWordsTest, LongWordsKeepSixtyCharactersAndCountsStop) {
    const std::string word75(75, 'w');
    EXPECT_EQ(Split(word75, false), std::string(60, 'w') + ":1");
    // A star beyond the 60th character is cut like any other.
    EXPECT_EQ(Split(word75 + "*", true), std::string(60, 'w') + ":1");

    std::string many;
    for (int i = 0; i < 70000; ++i)
        many += "x ";
    EXPECT_EQ(Split(many, false), "x:65535");
}

TEST(TextWordsTest, OtherSetsDecideWhatEndsAndMakesWords) {
    TTextCharSet space{};
    TTextCharSet include{};
    CharSetInclude(space, '-');
    for (unsigned char c = 'a'; c <= 'z'; ++c)
        CharSetInclude(include, c);
    TLanguageStringList words;
    const std::string text = "well-known 2 words";
    SplitIndexWords(text.data(), text.size(), words, false, space, include);
    // The blank is no longer a space, and digits no longer make words.
    EXPECT_EQ(Words(words), "knownwords:1 well:1");
}

TEST(TextWordsTest, DefaultSetsHoldTheirCharacters) {
    const TTextCharSet space = GetDefaultSpaceChars();
    const TTextCharSet include = GetDefaultIncludeChars();
    for (int c = 0; c < 256; ++c) {
        const auto ch = static_cast<unsigned char>(c);
        const bool isSpace =
            (c >= 1 && c <= 32) ||
            std::string("*+,-./:;<=>\\`").find(static_cast<char>(c)) != std::string::npos;
        const bool isInclude = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' ||
                               (c >= 'a' && c <= 'z') || (c >= 128 && c <= 254);
        EXPECT_EQ(CharSetContains(space, ch), isSpace && c != 0) << c;
        EXPECT_EQ(CharSetContains(include, ch), isInclude) << c;
    }
    EXPECT_EQ(GetDefaultStopWords().size(), 22u);
}

TEST(TextWordsTest, CharacterSetsTravelAsTheirMembers) {
    TTextCharSet set{};
    for (int c : {0, 1, int{'A'}, int{'b'}, 200, 255})
        CharSetInclude(set, static_cast<unsigned char>(c));
    const std::string text = CharSetToString(set);
    EXPECT_EQ(text, std::string("\x01"
                                "Ab\xC8\xFF"));  // ascending, without 0
    TTextCharSet back = StringToCharSet(text);
    CharSetInclude(back, 0);
    EXPECT_EQ(back, set);
    EXPECT_EQ(StringToCharSet(CharSetToString(GetDefaultSpaceChars())), GetDefaultSpaceChars());
}

TEST(TextWordsTest, SameStringListsComparesPositionByPosition) {
    platform::TStringList a;
    platform::TStringList b;
    a.Add("The");
    a.Add("of");
    b.Add("THE");
    b.Add("OF");
    EXPECT_TRUE(SameStringLists(0, 0, &a, &b));
    EXPECT_TRUE(SameStringLists(0, 0, nullptr, nullptr));
    EXPECT_FALSE(SameStringLists(0, 0, &a, nullptr));
    EXPECT_FALSE(SameStringLists(0, 0, nullptr, &b));
    b.SetString(1, "ON");
    EXPECT_FALSE(SameStringLists(0, 0, &a, &b));
    b.Delete(1);
    EXPECT_FALSE(SameStringLists(0, 0, &a, &b));
}

class TextParamsStreamTest : public ::testing::Test {
protected:
    static void ExpectRoundTrip(const platform::TStringList& words, const TTextCharSet& space,
                                const TTextCharSet& include, size_t minPages) {
        const std::vector<TTextParamsPage> stream = EncodeTextIndexParams(words, space, include);
        EXPECT_GE(stream.size(), minPages);
        platform::TStringList back;
        TTextCharSet backSpace{};
        TTextCharSet backInclude{};
        ASSERT_TRUE(DecodeTextIndexParams(stream, back, backSpace, backInclude));
        ASSERT_EQ(back.Count(), words.Count());
        for (int i = 0; i < words.Count(); ++i) {
            const std::string& word = words.Strings(i);
            EXPECT_EQ(back.Strings(i), word.substr(0, MaxStoredStopWordLength)) << i;
        }
        EXPECT_EQ(backSpace, space);
        EXPECT_EQ(backInclude, include);
    }
};

TEST_F(TextParamsStreamTest, DefaultsFitOnePageInTheirOrder) {
    platform::TStringList words;
    for (const std::string& word : GetDefaultStopWords())
        words.Add(word);
    const auto stream =
        EncodeTextIndexParams(words, GetDefaultSpaceChars(), GetDefaultIncludeChars());
    ASSERT_EQ(stream.size(), 1u);
    const uint8_t* p = stream[0].data();
    EXPECT_EQ(LoadI32LE(p), 22);
    EXPECT_EQ(LoadI32LE(p + 4), 1);
    EXPECT_EQ(p[8], 'A');
    EXPECT_EQ(LoadI32LE(p + 9), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 13), 2), "AN");
    ExpectRoundTrip(words, GetDefaultSpaceChars(), GetDefaultIncludeChars(), 1);
}

TEST_F(TextParamsStreamTest, PiecesThatDoNotFitStartOnTheNextPage) {
    // 4 + 4 + 4071 = 4079 bytes: the next length (4 bytes) still fits, its 10 characters do
    // not and start the second page.
    platform::TStringList words;
    words.Add(std::string(4071, 'a'));
    words.Add(std::string(10, 'b'));
    const auto stream = EncodeTextIndexParams(words, {}, {});
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_EQ(LoadI32LE(stream[0].data() + 4079), 10);
    EXPECT_EQ(stream[1][0], 'b');
    ExpectRoundTrip(words, {}, {}, 2);
}

TEST_F(TextParamsStreamTest, ManyAndOverlongStopWordsSpanPages) {
    platform::TStringList words;
    for (int i = 0; i < 600; ++i)
        words.Add("STOPWORD" + std::to_string(i) + std::string(10, 'x'));
    words.Add(std::string(5000, 'L'));  // cut to a whole data area
    TTextCharSet space = GetDefaultSpaceChars();
    CharSetInclude(space, '#');
    ExpectRoundTrip(words, space, GetDefaultIncludeChars(), 5);
}

TEST_F(TextParamsStreamTest, DamagedStreamsAreRefused) {
    platform::TStringList words;
    // Page 0: count, "ONE", 4000 z, the space set and the include set's size (at 4051);
    // page 1: the include set.
    words.Add("ONE");
    words.Add(std::string(4000, 'z'));
    const auto good = EncodeTextIndexParams(words, GetDefaultSpaceChars(), {});
    ASSERT_EQ(good.size(), 2u);
    auto decode = [](const std::vector<TTextParamsPage>& pages) {
        platform::TStringList w;
        TTextCharSet s{};
        TTextCharSet i{};
        return DecodeTextIndexParams(pages, w, s, i);
    };
    EXPECT_TRUE(decode(good));
    struct TDamage {
        const char* What;
        size_t Page;
        size_t Offset;
        int32_t Value;
    };
    const std::vector<TDamage> damages = {
        {"negative count", 0, 0, -1},
        {"negative length", 0, 4, -5},
        {"length beyond a data area", 0, 4, 4084},
        {"count beyond the stream", 0, 0, 1000},
        {"set of 31 bytes", 0, 4051, 31},
    };
    for (const TDamage& d : damages) {
        auto pages = good;
        StoreI32LE(pages[d.Page].data() + d.Offset, d.Value);
        EXPECT_FALSE(decode(pages)) << d.What;
    }
    EXPECT_FALSE(decode({good[0]})) << "a chain that ends too soon";
    EXPECT_FALSE(decode({})) << "no page";
}

}  // namespace
}  // namespace quarne
