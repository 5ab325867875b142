#include "engine/expr/expression_parser.h"

#include <cstring>

#include "engine/storage/literal_checks.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/text_case.h"

namespace quarne {

namespace {

constexpr size_t MaxMessageLength = 255;

bool IsExponentChar(unsigned char c) {
    return c == 'E' || c == 'e';
}

}  // namespace

TExpressionParser::TExpressionParser(void* owner) : Owner(owner) {}

void TExpressionParser::Clear() {
    if (TextSize == 0) return;
    Text.clear();
    Text.shrink_to_fit();
    TextSize = 0;
    Pos = TokenStart = QuotedEnd = Mark = PreviousEnd = Unset;
    Kind = LexTokenKind::EndOfText;
}

void TExpressionParser::SetText(std::string_view text) {
    Clear();
    // The copy is zero-terminated: whatever follows a zero byte is not part of the text.
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    if (text.size() >= static_cast<size_t>(INT32_MAX)) RaiseError("Text too long" + InContext());
    Text.assign(text.data(), text.size());
    TextSize = static_cast<int32_t>(text.size()) + 1;
    Pos = TokenStart = QuotedEnd = 0;
    Kind = LexTokenKind::EndOfText;
    Mark = PreviousEnd = Unset;
}

void TExpressionParser::RaiseError(const std::string& message) const {
    RaiseErrorWithContext(
        ErrorCode, {}, {}, DatabaseName, TableName, {}, {},
        message.size() > MaxMessageLength ? message.substr(0, MaxMessageLength) : message);
}

void TExpressionParser::RaiseTokenError(const std::string& prefix) const {
    RaiseError(prefix + TokenText() + "'" + InContext());
}

void TExpressionParser::SkipBlanksAndComments() {
    for (;;) {
        while (At(Pos) >= 1 && At(Pos) <= 32)
            ++Pos;
        if (At(Pos) != '/' || At(Pos + 1) != '*') return;
        // Comments do not nest; the first "*/" after the opening ends the comment.
        const size_t close = Text.find("*/", Pos + 2);
        if (close == std::string::npos) {
            Pos = Text.size();
            RaiseError("Missing ending comment slash and asterisk" + InContext());
        }
        Pos = close + 2;
    }
}

void TExpressionParser::ReadQuoted(char closing, bool doubledStaysInside,
                                   const char* missingMessage) {
    const size_t opening = Pos;
    size_t i = Pos + 1;
    for (;;) {
        const unsigned char c = At(i);
        if (c == 0) {
            // The position is left on the last character of the text.
            Pos = Text.empty() ? 0 : Text.size() - 1;
            RaiseError(missingMessage + Text.substr(opening + 1) + "'" + InContext());
        }
        if (c == static_cast<unsigned char>(closing)) {
            if (doubledStaysInside && At(i + 1) == c) {
                i += 2;
                continue;
            }
            break;
        }
        ++i;
    }
    Pos = i + 1;
    QuotedEnd = Pos;
}

uint8_t TExpressionParser::NextToken() {
    if (TextSize == 0) {
        Kind = LexTokenKind::EndOfText;
        return Kind;
    }
    PreviousEnd = Pos;
    SkipBlanksAndComments();
    TokenStart = Pos;
    const unsigned char c = At(Pos);
    if (IsIdentStartChar(c)) {
        ++Pos;
        while (IsIdentChar(At(Pos)) || IsIdentExtraChar(At(Pos)))
            ++Pos;
        Kind = LexTokenKind::Name;
    } else if (c == '#') {
        ++Pos;
        while (IsDigitChar(At(Pos)))
            ++Pos;
        Kind = LexTokenKind::CharConstant;
    } else if (c == '\'') {
        ReadQuoted('\'', true, "Missing single quote after '");
        Kind = LexTokenKind::SingleQuoted;
    } else if (c == '"') {
        ReadQuoted('"', true, "Missing double quote after '");
        Kind = LexTokenKind::DoubleQuoted;
    } else if (c == '[') {
        ReadQuoted(']', false, "Missing right bracket after '");
        Kind = LexTokenKind::BracketedName;
    } else if (IsDigitChar(c)) {
        while (IsDigitChar(At(Pos)))
            ++Pos;
        Kind = LexTokenKind::Integer;
        // Anything number-like that follows makes one number, checked when it is converted;
        // a sign belongs to it only right after an exponent letter.
        for (;;) {
            const unsigned char n = At(Pos);
            if (n == '+' || n == '-') {
                if (!IsExponentChar(At(Pos - 1))) break;
            } else if (!IsDigitChar(n) && n != '.' && !IsExponentChar(n)) {
                break;
            }
            ++Pos;
            Kind = LexTokenKind::Number;
        }
    } else if (c == '.' && IsDigitChar(At(Pos + 1))) {
        ++Pos;
        Kind = LexTokenKind::Number;
        for (;;) {
            const unsigned char n = At(Pos);
            if (n == '+' || n == '-') {
                if (!IsExponentChar(At(Pos - 1))) break;
            } else if (!IsDigitChar(n) && !IsExponentChar(n)) {
                break;
            }
            ++Pos;
        }
    } else if (c == 0) {
        Kind = LexTokenKind::EndOfText;
    } else {
        ++Pos;
        Kind = c;
    }
    return Kind;
}

std::string TExpressionParser::TokenText() const {
    if (TextSize == 0 || TokenStart == Unset) return {};
    if (Kind == LexTokenKind::BracketedName || Kind == LexTokenKind::SingleQuoted ||
        Kind == LexTokenKind::DoubleQuoted) {
        const std::string_view inside(Text.data() + TokenStart + 1, QuotedEnd - TokenStart - 2);
        // The quotes that pair inside: the token's own, or both kinds in a bracketed name.
        // They are a set looked up, not a quote character tested against '\'' and '"':
        // GCC 12.2 (-O2, and -O3 with link-time optimisation) turns that test into a bit
        // test without its range check once it sees the third value, and then takes the
        // '[' of a bracketed name for a quote of its own kind.
        const std::string_view quotes = Kind == LexTokenKind::SingleQuoted   ? "'"
                                        : Kind == LexTokenKind::DoubleQuoted ? "\""
                                                                             : "'\"";
        return inside.find_first_of(quotes) != std::string_view::npos
                   ? UndoubleQuotes(quotes, inside)
                   : std::string(inside);
    }
    return Text.substr(TokenStart, Pos - TokenStart);
}

bool TExpressionParser::IsNameOrString() const {
    return Kind >= LexTokenKind::Name && Kind <= LexTokenKind::DoubleQuoted;
}

bool TExpressionParser::IsKeyword(std::string_view word) const {
    if (Kind != LexTokenKind::Name || Pos - TokenStart != word.size()) return false;
    // Keywords are ASCII: only the ASCII letters fold, whatever the locale, so that no
    // national letter of a name can ever turn it into a keyword.
    for (size_t i = 0; i < word.size(); ++i) {
        if (platform::AsciiUpper(At(TokenStart + i)) !=
            platform::AsciiUpper(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

void TExpressionParser::MarkStart() {
    Mark = TokenStart;
}

std::string TExpressionParser::TextSinceMark() const {
    if (TextSize == 0 || Mark == Unset || PreviousEnd == Unset || PreviousEnd <= Mark) return {};
    return RemoveLineBreaks(Text.substr(Mark, PreviousEnd - Mark).c_str());
}

}  // namespace quarne
