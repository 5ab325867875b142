/*
 * Converts between decimal text and double without consulting the locale. Reading goes in two
 * steps: ScanDecimal splits the text into sign, digits and exponent, and TryTextToFloat rebuilds
 * these as an integer mantissa with an exponent for std::from_chars. Formatting starts from 18
 * significant digits, rounds them as text, and then chooses between fixed-point and exponent
 * layout.
 */
#include "platform/classes/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/classes/text_blanks.h"

namespace platform {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// The digits are appended to number, so it must come in freshly constructed; after a false return
// it may be partly filled. "-12.50e3" gives Negative true, Digits "1250", IntDigits 2 and Exponent
// 3.
bool ScanDecimal(std::string_view text, TDecimalText& number) {
    text = TrimBlankOrControl(text);
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.Negative = text[i++] == '-';
    while (i < text.size() && IsDigit(text[i]))
        number.Digits += text[i++];
    number.IntDigits = static_cast<int64_t>(number.Digits.size());
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i]))
            number.Digits += text[i++];
    }
    if (number.Digits.empty()) return false;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        if (i >= text.size() || !IsDigit(text[i])) return false;
        int64_t exponent = 0;
        while (i < text.size() && IsDigit(text[i])) {
            // Far beyond any double or currency; saturating keeps the arithmetic in range.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        number.Exponent = negativeExponent ? -exponent : exponent;
    }
    // Whatever is left over, such as a second point or a trailing letter, makes the whole text
    // invalid.
    return i == text.size();
}

bool TryTextToFloat(std::string_view text, double& result) {
    result = 0;
    TDecimalText number;
    if (!ScanDecimal(text, number)) return false;
    // Each digit after the point lowers the exponent by one. "-12.50e3" has two, so the canonical
    // text is "-1250e1", which is -12500.
    const int64_t fractionDigits = static_cast<int64_t>(number.Digits.size()) - number.IntDigits;
    std::string canonical;
    canonical.reserve(number.Digits.size() + 16);
    if (number.Negative) canonical += '-';
    canonical.append(number.Digits);
    canonical += 'e';
    canonical += std::to_string(number.Exponent - fractionDigits);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: too small is zero, too large fails.
        const size_t firstNonZero = number.Digits.find_first_not_of('0');
        // from_chars reports too large and too small alike, so the place of the first nonzero
        // digit decides. "1e400" gives 1 - 0 + 400 = 401 and fails; "0.001e-400" gives 1 - 3 - 400
        // = -402 and becomes zero, keeping its sign.
        const int64_t magnitude =
            number.IntDigits - static_cast<int64_t>(firstNonZero) + number.Exponent;
        if (magnitude > 0) return false;
        result = number.Negative ? -0.0 : 0.0;
        return true;
    }
    if (ec != std::errc() || end != canonical.data() + canonical.size() || !std::isfinite(value))
        return false;
    result = value;
    return true;
}

std::string FormatFloatGeneral(double value, int precision) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    precision = std::clamp(precision, 1, 18);
    // As the platform does: 18 significant digits first, then rounded half up to the
    // precision (so a tie in the 18 digits goes away from zero).
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 17);
    // buffer holds [-]d.ddddddddddddddddde(+|-)xx
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponentText = text.substr(e + 1);
    // from_chars accepts a minus sign but not a plus.
    if (exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    const size_t kept = static_cast<size_t>(precision);
    // The sign is already off, so halves round by magnitude: at precision 1, 2.5 gives 3 and -2.5
    // gives -3.
    if (digits.size() > kept) {
        const bool roundUp = digits[kept] >= '5';
        digits.resize(kept);
        if (roundUp) {
            size_t i = kept;
            while (i > 0 && digits[i - 1] == '9')
                digits[--i] = '0';
            // The carry ran through every digit. 9.99 at precision 2 turns "99" into "00", then
            // "10" with the exponent raised from 0 to 1, and prints as "10".
            if (i == 0) {
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exponent;
            } else {
                ++digits[i - 1];
            }
        }
    }
    // Trailing zeros go before the layout is chosen; the fixed-point branch puts back those that a
    // whole number needs.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (negative) out += '-';
    // Decimal places before the point: the value is 0.digits times ten to this.
    const int pointPosition = exponent + 1;
    // At precision 15, 0.00012 has pointPosition -3 and stays fixed, while 0.000012 has -4 and
    // becomes "1.2E-5". At precision 3, 1000 has pointPosition 4 and becomes "1E3".
    if (pointPosition > precision || pointPosition < -3) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (pointPosition <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-pointPosition), '0');
        out += digits;
    } else {
        const size_t whole = static_cast<size_t>(pointPosition);
        // 1000 is held as "1" with four whole places, so three zeros are added; 1234.5 is held as
        // "12345" and split after the fourth digit.
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    }
    return out;
}

}  // namespace platform
