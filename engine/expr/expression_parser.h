// The expression parser: one object that reads a text. Its lexer cuts the text into tokens;
// its recursive-descent half builds expression trees from them. Every cursor owns
// one for its filters and every SQL statement one for its text; the SQL statement parsers
// drive the lexer directly, token by token, and call into the expression grammar for each
// expression inside a statement.
//
// Every lexer and parser error raises the owner's engine code (QUARNE_INVALIDFILTER for
// filters, QUARNE_SQLPARSE for SQL) through the central raise, with the parser's database
// and table names as context and a message that ends with " in " and the context name,
// cut to 255 characters. Keywords compare as ASCII without case, whatever the locale.
//
// The grammar checks syntax only and gives provisional types; the binder resolves names
// and types. Sub-selects and "?" parameters belong to an SQL statement, a higher layer: it
// reaches the parser through TExpressionStatementHooks.
//
// The class spans two files: expression_parser.cpp (text, lexer, errors) and
// expression_grammar.cpp (the grammar and the data types).
//
// A parser is used by one thread at a time. Positions are only meaningful while a text is
// held (from SetText to the next SetText or Clear).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

class TExpressionParser;

// What an SQL statement does for the expressions inside it. The statement installs itself
// as the parser's Statement; cursors install nothing, so their filters have neither.
class TExpressionStatementHooks {
public:
    virtual ~TExpressionStatementHooks() = default;
    // Parses the SELECT of a sub-select from the parser's current token (the keyword
    // SELECT) and returns the query, registered with and owned by the statement; afterwards
    // the current token is the first one the SELECT does not use (the closing parenthesis).
    virtual TDataQuery* ParseSubSelect(TExpressionParser& parser) = 0;
    // A "?" constant, in order of appearance; the node stays in the tree that holds it.
    virtual void AddParameter(TExpToken* node) = 0;
};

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
    // A name (never a bracketed name or string) equal to word without regard to ASCII case:
    // keywords are ASCII, so no national letter of a name folds into one under any locale.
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

    // The grammar. Each level reads from the current token, leaves the first token it
    // cannot use as the current one and returns the tree it built, which the caller owns;
    // an error raises and returns no tree. flags are ExpParseFlag bits.
    //
    // The whole grammar (the OR level); what follows is the caller's to check.
    TExpToken* ParseExpression(uint8_t flags);
    TExpToken* ParseAnd(uint8_t flags);
    TExpToken* ParseNot(uint8_t flags);
    TExpToken* ParseComparison(uint8_t flags);
    TExpToken* ParseAdditive(uint8_t flags);
    TExpToken* ParseMultiplicative(uint8_t flags);
    TExpToken* ParseUnary(uint8_t flags);
    TExpToken* ParsePrimary(uint8_t flags);
    // Reads an SQL data-type keyword and its arguments into node's DataType, SubType and
    // arguments 1 and 2. When optional is set and the current token is no data-type keyword,
    // nothing is read and false is returned; otherwise that raises.
    bool ParseDataType(TExpToken& node, uint8_t flags, bool optional);
    // A whole text that is one expression (a filter, a computed field): SetText, the first
    // token, ParseExpression, and then the end of the text, since a filter that stopped at
    // the first token it cannot use would silently test less than was written.
    TExpToken* ParseText(std::string_view text, uint8_t flags);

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
    // The statement that owns the parser, or nullptr (cursors): sub-selects and parameter
    // lists need one.
    TExpressionStatementHooks* Statement = nullptr;

private:
    // The grammar's helpers (expression_grammar.cpp).
    // Releases the tree, refusing it when it is deeper than MaxTokenTreeDepth and this is the
    // outermost level of the parse. grown false: the tree is the one a lower level of the
    // same parse released (so already measured), and is released as it stands.
    TExpToken* Bounded(TTokenTreePtr& tree, bool grown = true) const;
    TExpToken* ParseNestedPrimary(uint8_t flags);
    TExpToken* ParseKeywordPrimary(uint8_t flags);
    TExpToken* ParseNamePrimary(uint8_t flags);
    TExpToken* ParseNumber();
    TExpToken* ParseAggregate(uint8_t flags, uint8_t code);
    TExpToken* ParseFunction(uint8_t flags);
    TExpToken* ParseCurrentValue(const char* name);
    TExpToken* ParseExtendedPredicate(TExpToken* left, uint8_t flags);
    TExpToken* ParseInList(TExpToken* node, uint8_t flags, bool negated);
    TExpToken* ParseColumnAfterPoint(const std::string& first, uint8_t flags);
    // Reads the current token when it is the symbol (the keyword), else raises the prefix
    // before + name + after, then the token. The levels recurse through these frames, so the
    // messages are only composed when they are raised.
    void Expect(uint8_t symbol, const char* before, const char* name = "", const char* after = "");
    void ExpectKeyword(const char* word, const char* before, const char* name = "",
                       const char* after = "");
    [[noreturn]] void RaiseTokenError(const char* before, const char* name,
                                      const char* after) const;
    // what + " in " + the context name.
    [[noreturn]] void RaiseInContext(const char* what) const;
    // "Unknown or unexpected symbol '" + the token + "' found in " + the context name.
    [[noreturn]] void RaiseUnexpectedSymbol() const;
    TExpToken* ParseQuotedPrimary(uint8_t flags);
    TExpToken* ParseCharConstant();
    TExpToken* ParseParameter(uint8_t flags);
    TExpToken* ParseKeywordConstant();
    // Function arguments: each is stored at the next index.
    void ParseScalarArguments(TExpToken& node, uint8_t flags, const char* name);
    void ParseTrimArguments(TExpToken& node, uint8_t flags);
    void ParseExtractArguments(TExpToken& node, uint8_t flags);
    // Nested levels of ParsePrimary; deeper texts are refused before the stack runs out.
    int32_t Nesting = 0;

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

// The aggregate's function code (SUM 23, RUNSUM 24, COUNT 25, MIN 26, MAX 27, AVG 28) for its
// name without regard to case, 0 for other names.
uint8_t AggregateCodeOfName(std::string_view name);
// A Function node UPPER with exactly one argument, which is a Column node.
bool IsUpperOfColumn(const TExpToken* tree);
// A Function node TEXTSEARCH.
bool IsTextSearch(const TExpToken* tree);

}  // namespace quarne
