// The platform's number texts that do not depend on the locale: the decimal syntax that float
// and currency readers share, reading a float, and the platform's general float format. The
// engine's text forms (engine/storage/text_formats.h) and the data-access framework's
// variants both use these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A decimal number as the float and currency readers take it: the sign, the mantissa's
// digits (point removed), how many of them came before the point, and the exponent.
struct TDecimalText {
    bool Negative = false;
    std::string Digits;
    int64_t IntDigits = 0;
    int64_t Exponent = 0;
};

// Blanks (bytes up to ' ') around, an optional sign, digits with an optional "." (at least
// one digit), an optional exponent "E" or "e" with optional sign and digits; false for
// anything else.
bool ScanDecimal(std::string_view text, TDecimalText& number);

// A float in that syntax. Too large fails; too small gives 0.
bool TryTextToFloat(std::string_view text, double& result);

// The platform's general format: the shortest text of at most precision significant digits
// (1 to 18; the value is taken to 18 digits and rounded half up from there), fixed-point while
// the decimal exponent lies in -3 .. precision, else "d.dddE[-]x" with as few exponent digits
// as needed; "NAN", "INF" and "-INF" for the special values; "0" for both zeros.
std::string FormatFloatGeneral(double value, int precision = 15);

}  // namespace platform
