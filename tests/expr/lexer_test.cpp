/*
 * Checks how TExpressionParser splits expression and SQL text into tokens, without building any
 * expression. The tests share one call order: SetText loads the text, each NextToken moves one
 * token on, and TokenText, TokenKind and the offsets then describe the current token. Lex collects
 * a whole token stream for the table test, while LexError runs a text until it throws and copies
 * the error out for the error tests. The remaining tests drive a parser by hand to check
 * resetting, keyword matching and marked fragments.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/storage/engine_errors.h"

namespace quarne {
namespace {

using TTokens = std::vector<std::pair<int, std::string>>;

// Every token up to and including the end of the text.
TTokens Lex(const std::string& text) {
    TExpressionParser parser(nullptr);
    parser.SetText(text);
    TTokens tokens;
    // The cap turns a lexer that never reports the end into a failed comparison instead of a hang,
    // so a table text must give fewer than 1000 tokens.
    for (int guard = 0; guard < 1000; ++guard) {
        const int kind = parser.NextToken();
        tokens.emplace_back(kind, parser.TokenText());
        // Tested after the token is stored, so the end token is part of the result and its empty
        // text gets compared too.
        if (kind == LexTokenKind::EndOfText) break;
    }
    return tokens;
}

// Flattens the tokens into one string so that a failed comparison prints readably: "a<>b" becomes
// "1:a 60:< 62:> 1:b 0: ", symbols showing their character code.
std::string Show(const TTokens& tokens) {
    std::string s;
    for (const auto& [kind, text] : tokens)
        s += std::to_string(kind) + ":" + text + " ";
    return s;
}

// Kinds are written as plain numbers, so renumbering the token kinds breaks this table. A symbol's
// kind is its own character code. A sign joins a number only straight after the exponent letter:
// "1E-3" is one token, but "12-3" is three.
TEST(Lexer, TokenTable) {
    struct TCase {
        // A std::string rather than a char pointer, because the last row holds a zero byte inside
        // the text and needs its explicit length of 3.
        std::string text;
        TTokens tokens;  // the end of text is added
    };
    // The "\xFF" "abc" literal is split on purpose: a hex escape takes in every hex digit that
    // follows, so joined up it would swallow the letters abc.
    const TCase cases[] = {
        {"", {}},
        {" \t\r\n\x01\x1F ", {}},
        // Names.
        {"Name", {{1, "Name"}}},
        {"_a1!$@b c", {{1, "_a1!$@b"}, {1, "c"}}},
        {"!a", {{'!', "!"}, {1, "a"}}},
        {"1abc", {{6, "1"}, {1, "abc"}}},
        {"\x80x\xFE", {{1, "\x80x\xFE"}}},
        {"\xFF"
         "abc",
         {{255, "\xFF"}, {1, "abc"}}},
        {"a\xFF", {{1, "a"}, {255, "\xFF"}}},
        // Bracketed names: no escape, both kinds of doubled quotes made single.
        {"[Last Name]", {{2, "Last Name"}}},
        {"[a''b\"\"c]", {{2, "a'b\"c"}}},
        {"[O'Brien]", {{2, "O'Brien"}}},
        {"[]", {{2, ""}}},
        {"[a]]", {{2, "a"}, {']', "]"}}},
        // Strings with doubled quotes.
        {"'O''Brien'", {{3, "O'Brien"}}},
        {"''", {{3, ""}}},
        {"''''", {{3, "'"}}},
        {"'a\"\"b'", {{3, "a\"\"b"}}},
        {"\"say \"\"hi\"\"\"", {{4, "say \"hi\""}}},
        {"\"it''s\"", {{4, "it''s"}}},
        {"'a' 'b'", {{3, "a"}, {3, "b"}}},
        // Character constants.
        {"#", {{5, "#"}}},
        {"#65", {{5, "#65"}}},
        {"#65a", {{5, "#65"}, {1, "a"}}},
        {"#x", {{5, "#"}, {1, "x"}}},
        // Numbers.
        {"12", {{6, "12"}}},
        // Integers are runs of digits whatever their size: the parser picks the type.
        {"2147483647 2147483648", {{6, "2147483647"}, {6, "2147483648"}}},
        {"123456789012345678901234567890", {{6, "123456789012345678901234567890"}}},
        {"12.5", {{7, "12.5"}}},
        {"1e5", {{7, "1e5"}}},
        {"1E-3", {{7, "1E-3"}}},
        {"1e+5", {{7, "1e+5"}}},
        {"12E", {{7, "12E"}}},
        {"12e", {{7, "12e"}}},
        {"5.", {{7, "5."}}},
        {".5", {{7, ".5"}}},
        {".5e-2", {{7, ".5e-2"}}},
        {".5.5", {{7, ".5"}, {7, ".5"}}},
        {"1.2.3", {{7, "1.2.3"}}},
        {"12-3", {{6, "12"}, {'-', "-"}, {6, "3"}}},
        {"1+5", {{6, "1"}, {'+', "+"}, {6, "5"}}},
        {"1.5-2", {{7, "1.5"}, {'-', "-"}, {6, "2"}}},
        {"1e5e", {{7, "1e5e"}}},
        {"2x", {{6, "2"}, {1, "x"}}},
        {".e5", {{'.', "."}, {1, "e5"}}},
        // Symbols: one character each, two-character operators included.
        {"a<>b", {{1, "a"}, {'<', "<"}, {'>', ">"}, {1, "b"}}},
        {"a < > b", {{1, "a"}, {'<', "<"}, {'>', ">"}, {1, "b"}}},
        {"a||b", {{1, "a"}, {'|', "|"}, {'|', "|"}, {1, "b"}}},
        {"(),*+-/;=?\\%&",
         {{'(', "("},
          {')', ")"},
          {',', ","},
          {'*', "*"},
          {'+', "+"},
          {'-', "-"},
          {'/', "/"},
          {';', ";"},
          {'=', "="},
          {'?', "?"},
          {'\\', "\\"},
          {'%', "%"},
          {'&', "&"}}},
        {"t.Name", {{1, "t"}, {'.', "."}, {1, "Name"}}},
        // Comments.
        {"a/*c*/b", {{1, "a"}, {1, "b"}}},
        {"a /* x */ /* y */ b", {{1, "a"}, {1, "b"}}},
        {"/* a /* b */ c", {{1, "c"}}},
        {"/*/ x */y", {{1, "y"}}},
        {"/**/", {}},
        {"a/b", {{1, "a"}, {'/', "/"}, {1, "b"}}},
        {"a -- b", {{1, "a"}, {'-', "-"}, {'-', "-"}, {1, "b"}}},
        // The text ends at a zero byte.
        {std::string("a\0b", 3), {{1, "a"}}},
    };
    for (const TCase& c : cases) {
        TTokens expected = c.tokens;
        // Relies on the end of text being kind 0 with empty text.
        expected.emplace_back(0, "");
        EXPECT_EQ(Show(Lex(c.text)), Show(expected)) << "text: " << c.text;
    }
}

TEST(Lexer, EndOfTextRepeatsAndClearStopsEverything) {
    TExpressionParser parser(nullptr);
    EXPECT_FALSE(parser.HasText());
    // Asking for a token before any SetText is allowed and reports the end of text.
    EXPECT_EQ(parser.NextToken(), LexTokenKind::EndOfText);
    EXPECT_EQ(parser.TokenText(), "");
    parser.SetText("ab");
    EXPECT_EQ(parser.GetTextSize(), 3);
    // SetText does not read ahead: the first token becomes current only after NextToken.
    EXPECT_EQ(parser.TokenKind(), LexTokenKind::EndOfText);
    EXPECT_EQ(parser.NextToken(), LexTokenKind::Name);
    EXPECT_EQ(parser.NextToken(), LexTokenKind::EndOfText);
    EXPECT_EQ(parser.NextToken(), LexTokenKind::EndOfText);
    parser.SetText("x y");
    EXPECT_EQ(parser.NextToken(), LexTokenKind::Name);
    EXPECT_EQ(parser.TokenText(), "x");
    // Called with "y" still unread, so the NextToken below proves the rest of the text is dropped.
    parser.Clear();
    EXPECT_FALSE(parser.HasText());
    EXPECT_EQ(parser.GetTextSize(), 0);
    EXPECT_EQ(parser.TokenKind(), LexTokenKind::EndOfText);
    EXPECT_EQ(parser.NextToken(), LexTokenKind::EndOfText);
    EXPECT_EQ(parser.TextSinceMark(), "");
}

TEST(Lexer, KeywordsAndKindTests) {
    TExpressionParser parser(nullptr);
    struct TCase {
        const char* text;
        const char* word;
        // True only for a plain name that matches without regard to ASCII case. Bracketed or
        // quoted SELECT has the same token text but is no keyword, which lets such words serve as
        // ordinary names.
        bool keyword;
        bool nameOrString;
    };
    const TCase cases[] = {
        {"select", "SELECT", true, true},
        {"SeLeCt", "select", true, true},
        {"SELECTED", "SELECT", false, true},
        {"SELEC", "SELECT", false, true},
        {"[SELECT]", "SELECT", false, true},
        {"'SELECT'", "SELECT", false, true},
        {"\"SELECT\"", "SELECT", false, true},
        // Keywords are ASCII: a national letter matches only itself, whatever the locale.
        {"\xE9t\xE9", "\xC9T\xC9", false, true},
        {"\xE9T\xE9", "\xE9t\xE9", true, true},
        {"#5", "#5", false, false},
        {"5", "5", false, false},
        {"(", "(", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        parser.SetText(c.text);
        parser.NextToken();
        EXPECT_EQ(parser.IsKeyword(c.word), c.keyword);
        EXPECT_EQ(parser.IsNameOrString(), c.nameOrString);
    }
    parser.SetText("a >= 1");
    parser.NextToken();
    parser.NextToken();
    // Two calls have passed "a" and reached '>'; the '=' of ">=" is a separate token, so code
    // looking for the operator must test both in turn.
    EXPECT_TRUE(parser.IsTokenKind('>'));
    EXPECT_FALSE(parser.IsTokenKind('='));
    parser.NextToken();
    EXPECT_TRUE(parser.IsTokenKind('='));
}

TEST(Lexer, TextSinceMarkEndsAtThePreviousTokenWithoutLineBreaks) {
    TExpressionParser parser(nullptr);
    parser.SetText("SELECT a + b WHERE x");
    parser.NextToken();
    EXPECT_EQ(parser.TextSinceMark(), "");  // no mark yet
    parser.NextToken();                     // a
    parser.MarkStart();
    // Stops with WHERE as the current token. The fragment runs from the token current at MarkStart
    // to the end of the one before the current, so WHERE and the space ahead of it stay out.
    while (!parser.IsKeyword("WHERE"))
        parser.NextToken();
    EXPECT_EQ(parser.TextSinceMark(), "a + b");

    parser.SetText("f(a,\r\n  b) FROM t");
    parser.NextToken();
    parser.MarkStart();
    while (!parser.IsKeyword("FROM"))
        parser.NextToken();
    // The carriage return and line feed are removed with nothing put in their place; the two
    // spaces of indentation remain.
    EXPECT_EQ(parser.TextSinceMark(), "f(a,  b)");

    // A comment after the last token is not part of the fragment.
    parser.SetText("x /* c */ y");
    parser.NextToken();
    parser.MarkStart();
    parser.NextToken();
    EXPECT_EQ(parser.TextSinceMark(), "x");
    // Offsets count from zero: y is at 10, and the current offset is already one past it.
    EXPECT_EQ(parser.TokenStartOffset(), 10u);
    EXPECT_EQ(parser.CurrentOffset(), 11u);
}

// Holds what LexError copied from the exception. If nothing was thrown the defaults stay, so Code
// remains 0.
struct TRaised {
    uint16_t Code = 0;
    std::string Detail, Table, Database, Message;
    size_t Position = 0;
};

TRaised LexError(const std::string& text, uint16_t code, const std::string& context) {
    TExpressionParser parser(nullptr);
    parser.ErrorCode = code;
    parser.ContextName = context;
    parser.TableName = "Games";
    parser.DatabaseName = "Menu";
    parser.SetText(text);
    TRaised r;
    try {
        while (parser.NextToken() != LexTokenKind::EndOfText) {
        }
    } catch (const EEngineError& e) {
        r.Code = e.ErrorCode;
        r.Detail = e.Context[ecDetail];
        r.Table = e.Context[ecTable];
        r.Database = e.Context[ecDatabase];
        r.Message = e.ErrorMessage;
        // Read from the parser, not the exception, which is why the parser is declared outside the
        // try block. For "x 'abc", six characters long, it is 5, the index of the c.
        r.Position = parser.CurrentOffset();
    }
    return r;
}

TEST(Lexer, UnterminatedTokensRaiseTheOwnersCode) {
    struct TCase {
        std::string text;
        std::string detail;
    };
    const TCase cases[] = {
        {"a = 'abc", "Missing single quote after 'abc' in filter expression"},
        {"'it''s", "Missing single quote after 'it''s' in filter expression"},
        {"'", "Missing single quote after '' in filter expression"},
        {"\"abc", "Missing double quote after 'abc' in filter expression"},
        {"\"a\"\"", "Missing double quote after 'a\"\"' in filter expression"},
        {"[Last Name", "Missing right bracket after 'Last Name' in filter expression"},
        {"a /* b", "Missing ending comment slash and asterisk in filter expression"},
        {"/*/", "Missing ending comment slash and asterisk in filter expression"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TRaised r = LexError(c.text, QUARNE_INVALIDFILTER, FilterContextName);
        EXPECT_EQ(r.Code, QUARNE_INVALIDFILTER);
        EXPECT_EQ(r.Detail, c.detail);
        EXPECT_EQ(r.Table, "Games");
        EXPECT_EQ(r.Database, "Menu");
        EXPECT_EQ(r.Message, "Filter error for the table 'Games' - " + c.detail);
    }
    // The position is left on the last character of the text.
    EXPECT_EQ(LexError("x 'abc", QUARNE_INVALIDFILTER, FilterContextName).Position, 5u);
}

// The same missing bracket as for a filter, but the code and context name set by the owner change
// the wording. The SQL message leaves out the table name, although LexError sets one.
TEST(Lexer, SqlErrorsUseTheSqlCodeAndContext) {
    const TRaised r = LexError("SELECT * FROM [t", QUARNE_SQLPARSE, SqlContextName);
    EXPECT_EQ(r.Code, QUARNE_SQLPARSE);
    EXPECT_EQ(r.Detail, "Missing right bracket after 't' in SQL statement");
    EXPECT_EQ(r.Message, "SQL error - Missing right bracket after 't' in SQL statement");
}

TEST(Lexer, MessagesAreCutTo255Characters) {
    // The uncut message would have 450 characters: 28 before the text, 400 of x and 22 after. The
    // cut drops the end, so 227 of the x's stay and the context name is lost.
    const std::string text = "'" + std::string(400, 'x');
    const TRaised r = LexError(text, QUARNE_INVALIDFILTER, FilterContextName);
    ASSERT_EQ(r.Detail.size(), 255u);
    EXPECT_EQ(r.Detail.substr(0, 30), "Missing single quote after 'xx");

    TExpressionParser parser(nullptr);
    parser.ErrorCode = QUARNE_SQLPARSE;
    parser.ContextName = "WHERE clause";
    parser.SetText("%");
    parser.NextToken();
    try {
        // The caller's prefix ends with the opening quote; the call adds the current token's text,
        // the closing quote and the context name.
        parser.RaiseTokenError("Unknown or unexpected symbol '");
        // Reached only if the call returns, since it has to throw.
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.Context[ecDetail], "Unknown or unexpected symbol '%' in WHERE clause");
    }
}

}  // namespace
}  // namespace quarne
