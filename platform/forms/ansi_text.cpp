/*
 * Converts text unit by unit through one table, HighControls, which AnsiToQString indexes by byte
 * and QStringToAnsi searches in reverse by way of ByteOf, so a changed entry changes both
 * directions together.
 */
#include "platform/forms/ansi_text.h"

#include <array>

namespace platform {

namespace {

// The code points of the bytes 0x80-0x9F; every other byte is its own code point.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Units equal to their byte skip the table; the rest are searched for, so 0x20AC, at index 0,
// gives 0x80 and 0x0081, at index 1, gives 0x81.
char ByteOf(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    for (size_t i = 0; i < HighControls.size(); ++i)
        if (HighControls[i] == unit) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

QString AnsiToQString(const std::string& text) {
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative; made unsigned, it passes the
        // range test, and 0x85 reads entry 5.
        const auto byte = static_cast<unsigned char>(c);
        const char16_t unit = byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : byte;
        result.append(QChar(unit));
    }
    return result;
}

std::string QStringToAnsi(const QString& text) {
    std::string result;
    result.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A character outside the basic plane is one "?", not two.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        result.push_back(ByteOf(unit.unicode()));
    }
    return result;
}

}  // namespace platform
