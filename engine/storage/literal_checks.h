// The character classes of names and the literal check of field defaults, minimums and
// maximums. The expression lexer and the table-definition checks both use them: a table
// definition is verified in the storage layer, so they live here rather than with the lexer.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

// A-Z, "_", a-z and every byte from 128 to 254 (255 is not a name character).
inline bool IsIdentStartChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 254);
}
inline bool IsDigitChar(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool IsIdentChar(unsigned char c) {
    return IsIdentStartChar(c) || IsDigitChar(c);
}
// "!", "$" and "@" may follow the first character of a name.
inline bool IsIdentExtraChar(unsigned char c) {
    return c == '!' || c == '$' || c == '@';
}

// Whether a literal text (a field's default, minimum or maximum) suits a field type: always
// for strings and bytes (types 1, 9, 15), for an empty text and for types without a rule;
// otherwise the text must be in the engine's text form of the type ("CURRENT_DATE" and the
// like for the date and time types), and integers must fit their type.
bool IsValidLiteralForType(const std::string& text, uint8_t fieldType);

}  // namespace quarne
