/*
 * Runs text and pattern pairs through MatchesLike and compares each yes or no with the expected
 * answer. The first test passes language 0 and works through a table of wildcards, empty inputs
 * and backtracking; the second passes language 1033 and checks case and accents directly. In both,
 * % stands for a run of characters that may be empty, and _ for exactly one.
 */
#include "engine/storage/like_match.h"

#include <gtest/gtest.h>

namespace quarne {
namespace {

struct TLikeCase {
    const char* Text;
    const char* Pattern;
    bool Matches;
};

TEST(MatchesLike, WithoutLanguageIgnoresCase) {
    // The pattern has to cover the whole text, so "Hel" fails on "Hello". The row with five s
    // between % signs fails because mississippi has only four.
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

TEST(MatchesLike, WithLanguageKeepsCaseButIgnoresAccents) {
    EXPECT_FALSE(MatchesLike(1033, 0, "Hello", "h%"));
    EXPECT_TRUE(MatchesLike(1033, 0, "Hello", "H%"));
    EXPECT_TRUE(MatchesLike(1033, 0, "Hello", "%ll_"));
    // "\xE9" is e with an acute accent in Windows-1252.
    EXPECT_TRUE(MatchesLike(1033, 0, "H\xE9llo", "Hello"));
    // The accent alone would be ignored; the capitals in the pattern make this fail.
    EXPECT_FALSE(MatchesLike(1033, 0, "H\xE9llo", "HELLO"));
}

}  // namespace
}  // namespace quarne
