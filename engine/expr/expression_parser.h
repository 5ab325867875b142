// The expression parser: one object that reads a text. Its lexer (here) cuts the text into
// tokens; its recursive-descent half builds expression trees from them. Every cursor owns
// one for its filters and every SQL statement one for its text; the SQL statement parsers
// drive the lexer directly, token by token, and call into the expression grammar for each
// expression inside a statement.
//
// Every lexer and parser error raises the owner's engine code (QUARNE_INVALIDFILTER for
// filters, QUARNE_SQLPARSE for SQL) through the central raise, with the parser's database
// and table names as context and a message that ends with " in " and the context name,
// cut to 255 characters.
//
// A parser is used by one thread at a time. Positions are only meaningful while a text is
// held (from SetText to the next SetText or Clear).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/engine_errors.h"

namespace quarne {

// LexTokenKind: the kind of the current token. Any other value is the character code of a
// one-character symbol ("(" 40, "*" 42, "<" 60, "=" 61, "?" 63, "|" 124 ...); two-character
// operators ("<>", "<=", ">=", "||") are two tokens, so blanks between them are accepted.
namespace LexTokenKind {
constexpr uint8_t EndOfText = 0;
constexpr uint8_t Name = 1;           // IsIdentStartChar, then IsIdentChar or IsIdentExtraChar
constexpr uint8_t BracketedName = 2;  // [ up to the next ]
constexpr uint8_t SingleQuoted = 3;   // '...', a doubled quote inside
constexpr uint8_t DoubleQuoted = 4;   // "...", a doubled quote inside
constexpr uint8_t CharConstant = 5;   // # and a run of digits, possibly empty
constexpr uint8_t Integer = 6;        // a run of digits
constexpr uint8_t Number = 7;         // digits with a point or an exponent
}  // namespace LexTokenKind

// ExpParseFlags: what an expression may contain; passed unchanged to every nested level.
namespace ExpParseFlag {
constexpr uint8_t Aggregates = 1;
constexpr uint8_t AllColumns = 2;          // "*", correlation.*, COUNT(*)
constexpr uint8_t ExtendedPredicates = 4;  // LIKE, BETWEEN, IN, IS NULL and their NOT forms
constexpr uint8_t Parameters = 8;          // "?"
constexpr uint8_t SubSelects = 16;         // in IN and NOT IN
}  // namespace ExpParseFlag

// The context names of the two common owners.
constexpr const char* FilterContextName = "filter expression";
constexpr const char* SqlContextName = "SQL statement";

class TExpressionParser {
public:
    // owner is the statement or cursor the parser belongs to (not owned).
    explicit TExpressionParser(void* owner);
    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    // Clears the parser and takes a private copy of text; the first token is read by the
    // caller with NextToken. The text ends at its first zero byte.
    void SetText(std::string_view text);
    // Drops the text; every position becomes unset and the kind 0.
    void Clear();
    bool HasText() const { return TextSize != 0; }
    // Length of the text copy plus 1; 0 while no text is held.
    int32_t GetTextSize() const { return TextSize; }

    // Reads the next token and returns its kind, which also stays current.
    uint8_t NextToken();
    uint8_t TokenKind() const { return Kind; }
    // Kinds 2, 3 and 4: the characters between the delimiters with their doubled quotes
    // made single (kind 2 both kinds of quotes); other kinds: the characters of the token
    // (empty at the end of the text).
    std::string TokenText() const;
    // Kind 1, 2, 3 or 4.
    bool IsNameOrString() const;
    // A name (never a bracketed name or string) equal to word without regard to case.
    bool IsKeyword(std::string_view word) const;
    bool IsTokenKind(uint8_t kind) const { return Kind == kind; }

    // The mark becomes the current token's start.
    void MarkStart();
    // The text from the mark to the end of the token before the current one (without the
    // blanks after it), with every carriage return and line feed removed; empty without a
    // mark.
    std::string TextSinceMark() const;

    // Raises the parser's error code with message (cut to 255 characters) as the detail.
    [[noreturn]] void RaiseError(const std::string& message) const;
    // Raises prefix + the current token's text + "' in " + the context name.
    [[noreturn]] void RaiseTokenError(const std::string& prefix) const;
    // The text that ends every message: " in " and the context name.
    std::string InContext() const { return " in " + ContextName; }

    // Offsets into the text of the current token (for the grammar and tests); only while a
    // text is held.
    size_t TokenStartOffset() const { return TokenStart; }
    size_t CurrentOffset() const { return Pos; }

    void* Owner;
    // Set by the owner before parsing.
    uint16_t ErrorCode = QUARNE_INVALIDFILTER;
    std::string DatabaseName;  // context of raised errors
    std::string TableName;
    std::string ContextName = FilterContextName;  // what is parsed: ends every message

private:
    static constexpr size_t Unset = SIZE_MAX;

    unsigned char At(size_t i) const { return static_cast<unsigned char>(Text[i]); }
    void SkipBlanksAndComments();
    // Reads a quoted token from the opening delimiter at Pos to its closing one.
    void ReadQuoted(char closing, bool doubledStaysInside, const char* missingMessage);

    int32_t TextSize = 0;
    std::string Text;           // the private copy; Text[Text.size()] is the terminator
    size_t Pos = Unset;         // first character not yet read
    size_t TokenStart = Unset;  // first character of the current token
    uint8_t Kind = LexTokenKind::EndOfText;
    size_t QuotedEnd = Unset;    // just after the closing delimiter of a quoted token
    size_t Mark = Unset;         // start of a fragment
    size_t PreviousEnd = Unset;  // where the current token was asked for
};

}  // namespace quarne
