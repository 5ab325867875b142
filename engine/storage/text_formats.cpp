/*
 * Turns dates, times, timestamps, booleans, floats, currency amounts and whole numbers into fixed
 * texts and back. The Try forms do the parsing and report failure by their result; each raising
 * form calls its Try form and hands the whole text to RaiseConvertError. Date and time fields go
 * through ParseWhole to TryTextToInt, the one scanner of whole numbers, while floats and currency
 * rest on the platform's number code. No state is kept between calls.
 */
#include "engine/storage/text_formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/storage/text_utils.h"
#include "platform/classes/exception.h"
#include "platform/classes/text_blanks.h"
#include "platform/classes/text_case.h"

namespace quarne {

namespace {

constexpr const char* InvalidDate = "'%s' is not a valid date";
constexpr const char* InvalidTime = "'%s' is not a valid time";
constexpr const char* InvalidTimeStamp = "'%s' is not a valid date and time";
constexpr const char* InvalidBoolean = "'%s' is not a valid boolean";
constexpr const char* InvalidFloat = "'%s' is not a valid floating point value";
constexpr const char* InvalidInteger = "'%s' is not a valid integer value";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The -1 for other characters lets TryTextToInt refuse a bad digit with one test in either base.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Zeros go only before a non-negative value shorter than width: 7 at width 2 gives "07", 12345 at
// width 4 stays whole, and width 0 turns padding off. The buffer holds any 32-bit int with its
// sign (11 characters), so ec needs no look.
void AppendPadded(std::string& out, int value, int width) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    const int length = static_cast<int>(end - digits);
    if (value >= 0 && length < width) out.append(static_cast<size_t>(width - length), '0');
    out.append(digits, end);
}

// Takes the syntax of TryTextToInt, so a date or time field may have leading spaces, a sign or
// hexadecimal digits, but an empty field or a trailing space fails. result is not written on
// failure; callers read their fields only after every parse has succeeded.
bool ParseWhole(std::string_view text, int& result) {
    int64_t value;
    if (!TryTextToInt(text, INT32_MIN, INT32_MAX, value)) return false;
    result = static_cast<int>(value);
    return true;
}

}  // namespace

void RaiseConvertError(const char* format, const std::string& argument) {
    std::string message = format;
    const size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, argument);
    throw platform::EConvertError(message);
}

// Whole numbers.

bool TryTextToInt64(std::string_view text, int64_t& result) {
    return TryTextToInt(text, INT64_MIN, INT64_MAX, result);
}

// Needs at least one digit after the sign and prefix. result stays 0 until the whole text has
// passed, so a failure leaves no partial number.
bool TryTextToInt(std::string_view text, int64_t minimum, int64_t maximum, int64_t& result) {
    result = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    // The prefix follows the sign, so "-$10" is -16. Hexadecimal digits give a magnitude, not a
    // bit pattern: "$FFFFFFFF" is 4294967295 and fails a 32-bit range instead of becoming -1.
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    // The magnitude is built unsigned so that the most negative value fits.
    uint64_t limit;
    // The largest magnitude for the sign just read. Adding 1 before negating keeps INT64_MIN from
    // overflowing: a minimum of -128 gives 127 + 1 = 128. A range with no values of that sign gets
    // 0, which still lets "-0" through to the final range test.
    if (negative)
        limit = minimum >= 0 ? 0 : static_cast<uint64_t>(-(minimum + 1)) + 1;
    else
        limit = maximum < 0 ? 0 : static_cast<uint64_t>(maximum);
    const auto radix = static_cast<uint64_t>(base);
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        // Both tests come before the arithmetic they guard, so magnitude cannot pass limit or
        // wrap. With limit 255, "256" reaches 25, which is not above 255 / 10 = 25, becomes 250,
        // and then fails because 6 > 5.
        if (digit < 0 || magnitude > limit / radix) return false;
        magnitude *= radix;
        if (static_cast<uint64_t>(digit) > limit - magnitude) return false;
        magnitude += static_cast<uint64_t>(digit);
    }
    // A magnitude of 2^63 has no positive int64_t, so 1 comes off before the negation and again
    // after it: 128 gives -127 - 1 = -128.
    const int64_t value = negative ? (magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1)
                                   : static_cast<int64_t>(magnitude);
    // limit bounds one end of the range only; this catches the other, such as "3" where the
    // minimum is 5.
    if (value < minimum || value > maximum) return false;
    result = value;
    return true;
}

int32_t TextToInt(const std::string& text) {
    int64_t value;
    if (!TryTextToInt(text, INT32_MIN, INT32_MAX, value)) RaiseConvertError(InvalidInteger, text);
    return static_cast<int32_t>(value);
}

int64_t TextToInt64(const std::string& text) {
    int64_t value;
    if (!TryTextToInt64(text, value)) RaiseConvertError(InvalidInteger, text);
    return value;
}

// Floats and currency.


bool TryTextToCurrency(std::string_view text, TCurrency& result) {
    result = 0;
    platform::TDecimalText number;
    if (!platform::ScanDecimal(text, number)) return false;
    std::string_view digits = number.Digits;
    int64_t intDigits = number.IntDigits;
    // Leading zeros go so that kept counts from the first significant digit, and each one removed
    // moves the point: "0.00005" leaves "5" with intDigits 1 - 5 = -4.
    while (!digits.empty() && digits.front() == '0') {
        digits.remove_prefix(1);
        --intDigits;
    }
    if (digits.empty()) return true;
    // Digits kept in the currency units: those down to the fourth decimal.
    const int64_t kept = intDigits + number.Exponent + 4;
    // The first digit is not 0, so 20 kept digits mean at least 10^19 units, above 2^63 (about 9.2
    // * 10^18). Stopping here also keeps a huge exponent from driving the loop below.
    if (kept > 19) return false;
    const uint64_t limit =
        number.Negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    uint64_t units = 0;
    // Places past the written digits count as 0, which is how an exponent scales up: "1E2" keeps 1
    // + 2 + 4 = 7 digits and gives 1000000 units.
    for (int64_t i = 0; i < kept; ++i) {
        const uint64_t digit =
            i < static_cast<int64_t>(digits.size()) ? static_cast<uint64_t>(digits[i] - '0') : 0;
        // The same test as units * 10 + digit > limit, arranged so that it cannot wrap.
        if (units > (limit - digit) / 10) return false;
        units = units * 10 + digit;
    }
    // Half away from zero on the first dropped digit.
    if (kept >= 0 && kept < static_cast<int64_t>(digits.size()) && digits[kept] >= '5') {
        // "12.34567" keeps six digits, 123456, and its 7 makes them 123457, which is 12.3457. At
        // the limit there is no room for the extra unit. A negative kept means less than a tenth
        // of a unit, which stays 0.
        if (units == limit) return false;
        ++units;
    }
    // Negating in unsigned arithmetic also reaches the lowest amount, whose 2^63 units no int64_t
    // holds as a positive value.
    result = number.Negative ? static_cast<int64_t>(0 - units) : static_cast<int64_t>(units);
    return true;
}

bool FloatToCurrency(double value, TCurrency& result) {
    result = 0;
    if (!std::isfinite(value)) return false;
    // The product of a large finite value can itself be infinite; the range test below refuses
    // that too, before the cast, which is undefined for a double outside int64_t.
    const double units = std::round(value * static_cast<double>(CurrencyScale));
    // 2^63 is exactly representable; everything below it converts.
    if (units >= 9223372036854775808.0 || units < -9223372036854775808.0) return false;
    result = static_cast<int64_t>(units);
    return true;
}


// Formatting.

std::string DateToEngineText(platform::TDateTime value) {
    int year, month, day;
    platform::DecodeDate(value, year, month, day);
    std::string out;
    out.reserve(10);
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, month, 2);
    out += '-';
    AppendPadded(out, day, 2);
    return out;
}

std::string TimeToEngineText(int mode, platform::TDateTime value) {
    int hour, minute, second, msec;
    platform::DecodeTime(value, hour, minute, second, msec);
    const bool twelveHour = mode != TimeMode24Hour;
    bool pm = false;
    if (twelveHour) {
        // PM is settled before 0 becomes 12: 12:30 goes to 0 and back to 12 as "12:30 PM", 00:30
        // gives "12:30 AM" and 13:05 gives "01:05 PM".
        if (hour > 11) {
            hour -= 12;
            pm = true;
        }
        if (hour == 0) hour = 12;
    }
    std::string out;
    out.reserve(16);
    AppendPadded(out, hour, 2);
    out += ':';
    AppendPadded(out, minute, 2);
    if (second != 0) {
        out += ':';
        AppendPadded(out, second, 2);
        if (msec != 0) {
            out += '.';
            // Width 0 leaves 5 ms as "5", which TryEngineTextToTime reads back as 5 ms and not as
            // half a second.
            AppendPadded(out, msec, 0);
        }
    }
    if (twelveHour) out += pm ? " PM" : " AM";
    return out;
}

// TryEngineTextToTimeStamp splits at the first blank, so the date text must not hold one.
std::string TimeStampToEngineText(int mode, platform::TDateTime value) {
    return DateToEngineText(value) + ' ' + TimeToEngineText(mode, value);
}

std::string BooleanToEngineText(bool value) {
    return value ? "True" : "False";
}

// Fifteen digits show 0.1 as "0.1", but a double can need 17 to come back bit for bit.
std::string FloatToEngineText(double value) {
    return FormatFloatGeneral(value, 15);
}

std::string CurrencyToEngineText(TCurrency value) {
    // Unsigned negation covers the lowest amount too. The sign is written on its own because the
    // whole part may be 0: -500 units give "-0.05".
    const uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string out;
    if (value < 0) out += '-';
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude / CurrencyScale);
    out.append(digits, end);
    uint64_t fraction = magnitude % CurrencyScale;
    if (fraction != 0) {
        char places[4];
        // Filled from the right so that the fraction's leading zeros stay: 500 gives "0500", cut
        // below to "05".
        for (int i = 3; i >= 0; --i) {
            places[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int length = 4;
        // Stops within the array because a fraction other than 0 has a digit other than 0.
        while (places[length - 1] == '0')
            --length;
        out += '.';
        out.append(places, static_cast<size_t>(length));
    }
    return out;
}

// Parsing.

bool TryEngineTextToDate(std::string_view text, platform::TDateTime& result) {
    result = 0;
    // Cuts at the first two "-". A minus sign before the year leaves an empty year text, and a
    // third "-" after the day number spoils the day text, so both fail.
    const size_t first = text.find('-');
    if (first == std::string_view::npos) return false;
    const std::string_view rest = text.substr(first + 1);
    const size_t second = rest.find('-');
    if (second == std::string_view::npos) return false;
    int year, month, day;
    if (!ParseWhole(text.substr(0, first), year) || !ParseWhole(rest.substr(0, second), month) ||
        !ParseWhole(rest.substr(second + 1), day))
        return false;
    return platform::TryEncodeDate(year, month, day, result);
}

bool TryEngineTextToTime(std::string_view text, platform::TDateTime& result) {
    result = 0;
    std::string work(text);
    std::string upper(text);
    // Upper-casing keeps each character in its place, so a position found in upper also holds in
    // work.
    for (char& c : upper)
        c = static_cast<char>(platform::AsciiUpper(static_cast<unsigned char>(c)));
    bool twelveHour = false;
    bool pm = false;
    // The marker is looked for anywhere in the text, and the trim below takes the blank it leaves:
    // "04:05 PM" becomes "04:05 " and then "04:05".
    size_t at = upper.find("AM");
    if (at != std::string::npos) {
        work.erase(at, 2);
        twelveHour = true;
    } else if ((at = upper.find("PM")) != std::string::npos) {
        work.erase(at, 2);
        twelveHour = true;
        pm = true;
    }
    const std::string_view trimmed = platform::TrimBlankOrControl(work);
    const size_t firstColon = trimmed.find(':');
    if (firstColon == std::string_view::npos) return false;
    const std::string_view hourText = trimmed.substr(0, firstColon);
    const std::string_view rest = trimmed.substr(firstColon + 1);
    std::string_view minuteText = rest;
    std::string_view secondText;
    std::string_view msecText;
    // Tells a missing fraction from an empty one: "04:05:06" passes, while "04:05:06." has an
    // empty msecText and fails.
    bool hasMsec = false;
    const size_t secondColon = rest.find(':');
    if (secondColon != std::string_view::npos) {
        minuteText = rest.substr(0, secondColon);
        const std::string_view seconds = rest.substr(secondColon + 1);
        const size_t point = seconds.find('.');
        secondText = seconds.substr(0, point);
        if (point != std::string_view::npos) {
            msecText = seconds.substr(point + 1);
            hasMsec = true;
        }
    }
    int hour, minute, second = 0, msec = 0;
    if (!ParseWhole(hourText, hour) || !ParseWhole(minuteText, minute)) return false;
    if (secondColon != std::string_view::npos) {
        if (!ParseWhole(secondText, second)) return false;
        if (hasMsec && !ParseWhole(msecText, msec)) return false;
    }
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours move up by 12, so 1 PM is 13.
    if (twelveHour) {
        if (!pm && hour == 12)
            hour = 0;
        else if (pm && hour != 12)
            hour += 12;
    }
    return platform::TryEncodeTime(hour, minute, second, msec, result);
}

bool TryEngineTextToTimeStamp(std::string_view text, platform::TDateTime& result) {
    result = 0;
    // A blank means a date followed by a time. The lone forms below are reached only without one,
    // and a ":" then tells a time from a date.
    const size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        platform::TDateTime date, time;
        if (!TryEngineTextToDate(text.substr(0, blank), date) ||
            !TryEngineTextToTime(text.substr(blank + 1), time))
            return false;
        // Linear: before 1899-12-30 the day is negative and the time still adds to it.
        result = date + time;
        return true;
    }
    if (text.find(':') != std::string_view::npos) return TryEngineTextToTime(text, result);
    return TryEngineTextToDate(text, result);
}

bool TryEngineTextToBoolean(std::string_view text, bool& result) {
    // "FALSE" and a failure both leave result false, so only the return value tells them apart.
    result = false;
    if (SameText(text, "TRUE")) {
        result = true;
        return true;
    }
    return SameText(text, "FALSE");
}

bool TryEngineTextToFloat(std::string_view text, double& result) {
    return TryTextToFloat(text, result);
}

bool TryEngineTextToCurrency(std::string_view text, TCurrency& result) {
    return TryTextToCurrency(text, result);
}

platform::TDateTime EngineTextToDate(const std::string& text) {
    platform::TDateTime result;
    // RaiseConvertError does not return, so result is used only after a successful parse; the
    // raising forms below rely on this too.
    if (!TryEngineTextToDate(text, result)) RaiseConvertError(InvalidDate, text);
    return result;
}

platform::TDateTime EngineTextToTime(const std::string& text) {
    platform::TDateTime result;
    if (!TryEngineTextToTime(text, result)) RaiseConvertError(InvalidTime, text);
    return result;
}

platform::TDateTime EngineTextToTimeStamp(const std::string& text) {
    platform::TDateTime result;
    if (!TryEngineTextToTimeStamp(text, result)) RaiseConvertError(InvalidTimeStamp, text);
    return result;
}

bool EngineTextToBoolean(const std::string& text) {
    bool result;
    if (!TryEngineTextToBoolean(text, result)) RaiseConvertError(InvalidBoolean, text);
    return result;
}

double EngineTextToFloat(const std::string& text) {
    double result;
    if (!TryEngineTextToFloat(text, result)) RaiseConvertError(InvalidFloat, text);
    return result;
}

TCurrency EngineTextToCurrency(const std::string& text) {
    TCurrency result;
    // Currency amounts share the message for floats.
    if (!TryEngineTextToCurrency(text, result)) RaiseConvertError(InvalidFloat, text);
    return result;
}

}  // namespace quarne
