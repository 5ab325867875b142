// Case mapping of the platform's single-byte text without a language: the Windows-1252 upper
// case, one byte to one byte, by which the platform's names and lists compare when they
// ignore case, and the ASCII upper case, by which keywords, identifiers and file names
// compare so that no national letter folds into them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The upper-case byte of c: a-z, the accented lower-case letters from 0xE0 (but 0xF7, the
// division sign), s and z with caron and the oe ligature (0x9A, 0x9E, 0x9C), and y with
// diaeresis (0xFF).
inline unsigned char Upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    if (c == 0xFF) return 0x9F;
    if (c >= 0xE0 && c != 0xF7) return static_cast<unsigned char>(c - 32);
    return c;
}

// The upper-case byte of c for a-z only; every other byte, national letters included, stays.
inline unsigned char AsciiUpper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpperText(std::string text) {
    for (char& c : text)
        c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    return text;
}

// Equal but for the case of a-z.
inline bool SameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(static_cast<unsigned char>(a[i])) !=
            AsciiUpper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace platform
