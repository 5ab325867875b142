/*
 * Converts a tagged value between numbers, currency, dates, Booleans, text, bytes and arrays, and
 * compares two such values. Type says which kind is held and thereby which alternative of Value
 * may be read, so the two have to change together. Text passes through the TryTextTo helpers,
 * which report failure by returning false; the As methods turn that into exceptions. AsType
 * dispatches to the As methods, and Compare uses AsType when text meets another kind. Currency
 * amounts are integers in ten-thousandths, which keeps their arithmetic and comparisons exact
 * until a floating-point value is involved.
 */
#include "platform/data/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/classes/text_blanks.h"
#include "platform/data/database_error.h"
#include "platform/data/field_names.h"

namespace platform {

namespace {

// 2^63 is exactly representable as a double, while INT64_MAX is not. This is why the upper test in
// RoundToInt64 is >= and the lower one is a plain <: -2^63 itself still fits.
constexpr double Two63 = 9223372036854775808.0;

// Round half to even into 64 bits; false when the result does not fit.
bool RoundToInt64(double value, int64_t& result) {
    if (!std::isfinite(value)) return false;
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4. The range is tested after rounding and before the cast, because casting an
    // out-of-range double is undefined.
    const double rounded = std::nearbyint(value);
    if (rounded >= Two63 || rounded < -Two63) return false;
    result = static_cast<int64_t>(rounded);
    return true;
}

// Reads an optional sign and decimal digits that must fill the whole trimmed text. The sign is
// taken off first because from_chars into an unsigned type accepts none, so "--5" and "+-5" fail.
// On failure the result is left untouched, which lets AsInt64 go on to its next reading.
bool TryTextToInt64(std::string_view text, int64_t& result) {
    text = TrimBlankOrControl(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // The negative side reaches one further than the positive one. For a magnitude of 2^63 the
    // unsigned subtraction below wraps to the same bit pattern, which as int64_t is INT64_MIN;
    // negating a signed value would overflow there.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    result = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TryTextToBoolean(std::string_view text, bool& result) {
    text = TrimBlankOrControl(text);
    // The comma expression stores the flag first and then returns true for "parsed", so "False"
    // sets result to false and still reports success.
    if (SameName(text, "True")) return result = true, true;
    if (SameName(text, "False")) return result = false, true;
    double number;
    if (!TryTextToFloat(text, number)) return false;
    result = number != 0;
    return true;
}

// Exact decimal amount "[-]digits[.digits]" in ten-thousandths (half away from zero beyond
// four decimals); other forms go through the float reading.
bool TryTextToCurrencyUnits(std::string_view text, int64_t& result) {
    text = TrimBlankOrControl(text);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const size_t point = body.find('.');
    const std::string_view whole = body.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    auto digitsOnly = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // Anything but plain digits around one point takes the float path, for instance an exponent, a
    // second point or no digits at all. That path gets text rather than body, because body has
    // already lost its sign.
    if (whole.size() + fraction.size() == 0 || !digitsOnly(whole) || !digitsOnly(fraction)) {
        double value;
        if (!TryTextToFloat(text, value)) return false;
        return RoundToInt64(value * CurrencyScale, result);
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t units = 0;
    // Runs over the whole digits plus exactly four decimals, filling missing ones with '0'. "-1.5"
    // yields the digits 1, 5, 0, 0, 0, hence 15000 units, and the sign is applied at the end.
    for (size_t i = 0; i < whole.size() + 4; ++i) {
        const char c = i < whole.size() ? whole[i]
                       : i - whole.size() < fraction.size() ? fraction[i - whole.size()]
                                                            : '0';
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying: units * 10 + digit stays within limit exactly when units is at
        // most (limit - digit) / 10. Testing afterwards would be too late, as the product could
        // already have wrapped.
        if (units > (limit - digit) / 10) return false;
        units = units * 10 + digit;
    }
    // The fifth decimal alone decides the rounding of the magnitude. "0.03125" gives 312 and then
    // 313, whereas the double 0.03125 passed to Currency() scales to 312.5 and rounds half to
    // even, to 312.
    if (fraction.size() > 4 && fraction[4] >= '5') {
        if (units == limit) return false;
        ++units;
    }
    result = negative ? static_cast<int64_t>(0 - units) : static_cast<int64_t>(units);
    return true;
}

// At most nine characters, sign included, so the number fits an int. The text must be used up
// entirely; the meaning and range of the number are not checked here.
bool ParseWhole(std::string_view text, int& result) {
    text = TrimBlankOrControl(text);
    if (text.empty() || text.size() > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits at the first two hyphens into year, month and day. ParseWhole trims the parts and accepts
// them without leading zeros; an empty part fails, so a text starting with a hyphen is no date.
bool TryTextToDate(std::string_view text, TDateTime& result) {
    const size_t first = text.find('-');
    if (first == std::string_view::npos) return false;
    const size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    int year, month, day;
    return ParseWhole(text.substr(0, first), year) &&
           ParseWhole(text.substr(first + 1, second - first - 1), month) &&
           ParseWhole(text.substr(second + 1), day) && TryEncodeDate(year, month, day, result);
}

// "h:n[:s[.z]]" with an optional " AM" or " PM"; milliseconds are read as a whole number.
bool TryTextToTime(std::string_view text, TDateTime& result) {
    // The suffix is cut off before the split at the colons, otherwise the last number would not
    // parse. No blank is needed in front of it: "1:30PM" leaves "1:30".
    text = TrimBlankOrControl(text);
    int twelveHour = 0;  // 0 none, 1 AM, 2 PM
    if (text.size() >= 2) {
        const std::string_view suffix = text.substr(text.size() - 2);
        if (SameName(suffix, "AM")) twelveHour = 1;
        if (SameName(suffix, "PM")) twelveHour = 2;
        if (twelveHour != 0) text = TrimBlankOrControl(text.substr(0, text.size() - 2));
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    int hour, minute, second = 0, msec = 0;
    if (!ParseWhole(text.substr(0, colon), hour)) return false;
    std::string_view rest = text.substr(colon + 1);
    const size_t colon2 = rest.find(':');
    // With no second colon, colon2 is npos and substr takes the rest, so "9:05" has minute 5 and
    // keeps the zero seconds and milliseconds set above.
    if (!ParseWhole(rest.substr(0, colon2), minute)) return false;
    if (colon2 != std::string_view::npos) {
        rest = rest.substr(colon2 + 1);
        const size_t dot = rest.find('.');
        if (!ParseWhole(rest.substr(0, dot), second)) return false;
        // The digits are a count of milliseconds, not a decimal fraction: ".5" means 5 ms.
        // DateTimeToText writes three digits, so its ".005" is read back as 5.
        if (dot != std::string_view::npos && !ParseWhole(rest.substr(dot + 1), msec)) return false;
    }
    // With a suffix the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    if (twelveHour != 0) {
        if (hour < 1 || hour > 12) return false;
        if (twelveHour == 1 && hour == 12) hour = 0;
        if (twelveHour == 2 && hour != 12) hour += 12;
    }
    return TryEncodeTime(hour, minute, second, msec, result);
}

void Append2(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// Compares a whole number with a currency amount in ten-thousandths without overflow.
TVariantRelationship CompareWholeWithUnits(int64_t whole, int64_t units) {
    // Scaling whole up to units could overflow, so units is split instead. Division truncates
    // toward zero and the remainder keeps the sign: -15000 splits into -1 and -5000, so whole -1
    // ties on the first part and the negative remainder makes it the greater one.
    const int64_t unitsWhole = units / CurrencyScale;
    const int64_t unitsRest = units % CurrencyScale;
    if (whole != unitsWhole)
        return whole < unitsWhole ? TVariantRelationship::vrLessThan
                                  : TVariantRelationship::vrGreaterThan;
    if (unitsRest == 0) return TVariantRelationship::vrEqual;
    return unitsRest > 0 ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
}

// A NaN fails all three tests and ends as vrNotEqual, even against itself.
template <typename T>
TVariantRelationship Order(const T& a, const T& b) {
    if (a < b) return TVariantRelationship::vrLessThan;
    if (b < a) return TVariantRelationship::vrGreaterThan;
    if (a == b) return TVariantRelationship::vrEqual;
    return TVariantRelationship::vrNotEqual;  // NaN
}

// Gives the relationship with the operands swapped. Equal and not equal are symmetric and pass
// through unchanged.
TVariantRelationship Invert(TVariantRelationship r) {
    if (r == TVariantRelationship::vrLessThan) return TVariantRelationship::vrGreaterThan;
    if (r == TVariantRelationship::vrGreaterThan) return TVariantRelationship::vrLessThan;
    return r;
}

TVariantRelationship CompareBytes(std::string_view a, std::string_view b, bool caseInsensitive) {
    int c;
    if (caseInsensitive) {
        c = CompareNames(a, b);
    } else {
        const size_t n = std::min(a.size(), b.size());
        // An empty view may have a null data pointer, which memcmp must not be given even for
        // length 0. Bytes compare as unsigned values; when the shared part is equal the shorter
        // side comes first, so "ab" is less than "abc".
        c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
        if (c == 0 && a.size() != b.size()) c = a.size() < b.size() ? -1 : 1;
    }
    if (c == 0) return TVariantRelationship::vrEqual;
    return c < 0 ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
}

// The view borrows the vector's storage, so it may be used only while that vector lives unchanged.
std::string_view View(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Elements() returns a reference, so its empty result for non-arrays needs an object that outlives
// the call.
const std::vector<TVariant> NoElements;

}  // namespace

// These names end up in the conversion errors raised by CastError. The return after the switch
// covers a value outside the enumeration.
const char* VarTypeName(TVarType type) {
    switch (type) {
    case TVarType::varEmpty: return "Empty";
    case TVarType::varNull: return "Null";
    case TVarType::varSmallint: return "Smallint";
    case TVarType::varInteger: return "Integer";
    case TVarType::varDouble: return "Double";
    case TVarType::varCurrency: return "Currency";
    case TVarType::varDate: return "Date";
    case TVarType::varBoolean: return "Boolean";
    case TVarType::varByte: return "Byte";
    case TVarType::varWord: return "Word";
    case TVarType::varLongWord: return "LongWord";
    case TVarType::varInt64: return "Int64";
    case TVarType::varString: return "String";
    case TVarType::varBytes: return "Array Byte";
    case TVarType::varArray: return "Array Variant";
    }
    return "Unknown";
}

// Text forms.

std::string CurrencyToText(int64_t units) {
    // Negating in unsigned arithmetic also handles INT64_MIN, whose magnitude has no signed form.
    const uint64_t magnitude =
        units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    std::string out = units < 0 ? "-" : "";
    out += std::to_string(magnitude / CurrencyScale);
    uint64_t fraction = magnitude % CurrencyScale;
    if (fraction != 0) {
        // The fraction is filled from the right to keep leading zeros, then trailing zeros are
        // dropped: -12500 becomes "-1.25" and 50 becomes "0.005". The dropping loop stops because
        // a nonzero fraction has a nonzero digit.
        std::string places(4, '0');
        for (int i = 3; i >= 0; --i, fraction /= 10)
            places[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
        while (places.back() == '0')
            places.pop_back();
        out += '.' + places;
    }
    return out;
}

std::string DateTimeToText(TDateTime value) {
    TTimeStamp stamp;
    int year, month, day;
    // A value that cannot be broken down into a calendar date is written as a plain number instead
    // of failing.
    if (!DateTimeToTimeStamp(value, stamp) || !DecodeDate(value, year, month, day))
        return FloatToText(value);
    std::string out;
    // The date is left out on day DateDelta when there is a time, so a pure time of day prints as
    // a time. With a zero time the date is written even then, which keeps the text from being
    // empty.
    if (stamp.Date != DateDelta || stamp.Time == 0) {
        const std::string y = std::to_string(year);
        out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y + '-';
        Append2(out, month);
        out += '-';
        Append2(out, day);
    }
    if (stamp.Time != 0) {
        int hour, minute, second, msec;
        DecodeTime(value, hour, minute, second, msec);
        if (!out.empty()) out += ' ';
        Append2(out, hour);
        out += ':';
        Append2(out, minute);
        out += ':';
        Append2(out, second);
        if (msec != 0) {
            out += '.';
            // Append2 writes two digits, so the hundreds go first: 45 ms gives ".045".
            out += static_cast<char>('0' + msec / 100);
            Append2(out, msec % 100);
        }
    }
    return out;
}

bool TryTextToDateTime(std::string_view text, TDateTime& result) {
    result = 0;
    text = TrimBlankOrControl(text);
    const size_t blank = text.find(' ');
    // The first blank separates date from time only if no colon comes before it. "1:30 PM"
    // therefore goes whole to the time reading, while "2024-05-01 1:30 PM" splits after the date
    // and leaves "1:30 PM" for the time.
    if (blank != std::string_view::npos && text.substr(0, blank).find(':') == std::string_view::npos) {
        TDateTime date, time;
        if (!TryTextToDate(text.substr(0, blank), date) ||
            !TryTextToTime(text.substr(blank + 1), time))
            return false;
        // Before 1899-12-30 the value still grows with the time of day (linear date-times).
        result = date + time;
        return true;
    }
    if (text.find(':') != std::string_view::npos) return TryTextToTime(text, result);
    return TryTextToDate(text, result);
}

// TVariant.

TVariant TVariant::Null() {
    TVariant v;
    v.Type = TVarType::varNull;
    return v;
}

// The integer kinds, Boolean and Currency share the int64_t alternative of Value, so Type alone
// tells 5 from five ten-thousandths. Code that reads the integer has to look at Type first.
TVariant TVariant::Smallint(int16_t value) { return TVariant(TVarType::varSmallint, value); }
TVariant TVariant::Byte(uint8_t value) { return TVariant(TVarType::varByte, value); }
TVariant TVariant::Word(uint16_t value) { return TVariant(TVarType::varWord, value); }
TVariant TVariant::LongWord(uint32_t value) { return TVariant(TVarType::varLongWord, value); }
TVariant TVariant::CurrencyUnits(int64_t units) { return TVariant(TVarType::varCurrency, units); }

TVariant TVariant::Currency(double amount) {
    int64_t units;
    if (!RoundToInt64(amount * CurrencyScale, units)) throw EVariantError(SVarOverflow);
    return CurrencyUnits(units);
}

TVariant TVariant::DateTime(TDateTime value) {
    // Date and Double both hold a double; building a Double and changing its Type keeps Value
    // valid.
    TVariant v(value);
    v.Type = TVarType::varDate;
    return v;
}

TVariant TVariant::Bytes(std::vector<uint8_t> bytes) {
    TVariant v;
    v.Type = TVarType::varBytes;
    v.Value = std::move(bytes);
    return v;
}

TVariant TVariant::Array(std::vector<TVariant> elements) {
    TVariant v;
    v.Type = TVarType::varArray;
    // The elements sit behind a shared pointer to a const vector. Copying that pointer does not
    // copy the elements, and they cannot be modified through it.
    v.Value = std::make_shared<const std::vector<TVariant>>(std::move(elements));
    return v;
}

// True where the stored int64_t is the number itself. Boolean counts, while Currency does not
// because its integer is scaled.
bool TVariant::IsWhole() const {
    switch (Type) {
    case TVarType::varSmallint: case TVarType::varInteger: case TVarType::varByte:
    case TVarType::varWord: case TVarType::varLongWord: case TVarType::varInt64:
    case TVarType::varBoolean:
        return true;
    default:
        return false;
    }
}

bool TVariant::IsNumeric() const {
    return (IsWhole() && Type != TVarType::varBoolean) || Type == TVarType::varDouble ||
           Type == TVarType::varCurrency;
}

// Does not return, which is why callers place no return statement after it.
void TVariant::CastError(TVarType to) const {
    throw EVariantError(FormatMessage(SVarTypeCouldNotConvert, {VarTypeName(Type), VarTypeName(to)}));
}

int64_t TVariant::AsInt64() const {
    if (IsWhole()) return std::get<int64_t>(Value);
    int64_t result = 0;
    switch (Type) {
    case TVarType::varEmpty:
        return 0;
    case TVarType::varDouble: case TVarType::varDate:
        if (!RoundToInt64(std::get<double>(Value), result)) throw EVariantError(SVarOverflow);
        return result;
    case TVarType::varCurrency: {
        const int64_t units = std::get<int64_t>(Value);
        // Splits off the whole part and rounds on the remainder: 25000 units (2.5) stay at 2,
        // 35000 go to 4 and -35000 go to -4. Comparing twice the remainder avoids fractions.
        int64_t whole = units / CurrencyScale, rest = units % CurrencyScale;
        // Half to even, as the float conversions round.
        const int64_t twice = 2 * (rest < 0 ? -rest : rest);
        if (twice > CurrencyScale || (twice == CurrencyScale && whole % 2 != 0))
            whole += rest < 0 ? -1 : 1;
        return whole;
    }
    case TVarType::varString: {
        const std::string& text = std::get<std::string>(Value);
        double number;
        bool flag;
        // The exact reading goes first because a double loses low digits beyond 2^53. The float
        // reading then takes forms such as "2.5", which gives 2, and the Boolean reading comes
        // last for "True" and "False".
        if (TryTextToInt64(text, result)) return result;
        if (TryTextToFloat(text, number)) {
            if (!RoundToInt64(number, result)) throw EVariantError(SVarOverflow);
            return result;
        }
        if (TryTextToBoolean(text, flag)) return flag ? 1 : 0;
        throw EConvertError(FormatMessage(SInvalidInteger, {text}));
    }
    default:
        CastError(TVarType::varInt64);
    }
}

int32_t TVariant::AsInteger() const {
    const int64_t value = AsInt64();
    if (value < INT32_MIN || value > INT32_MAX) throw EVariantError(SVarOverflow);
    return static_cast<int32_t>(value);
}

// Whole numbers beyond 2^53 may lose low digits here. Text has no True/False step as it has in
// AsInt64, and Null, bytes and arrays end in CastError.
double TVariant::AsFloat() const {
    if (IsWhole()) return static_cast<double>(std::get<int64_t>(Value));
    switch (Type) {
    case TVarType::varEmpty:
        return 0;
    case TVarType::varDouble: case TVarType::varDate:
        return std::get<double>(Value);
    case TVarType::varCurrency:
        return static_cast<double>(std::get<int64_t>(Value)) / CurrencyScale;
    case TVarType::varString: {
        double number;
        if (!TryTextToFloat(std::get<std::string>(Value), number))
            throw EConvertError(FormatMessage(SInvalidFloat, {std::get<std::string>(Value)}));
        return number;
    }
    default:
        CastError(TVarType::varDouble);
    }
}

int64_t TVariant::AsCurrencyUnits() const {
    int64_t units = 0;
    if (IsWhole()) {
        const int64_t whole = std::get<int64_t>(Value);
        // Checks against the divided limits before multiplying, so with a scale of 10000 whole
        // values up to 922337203685477 in either direction pass.
        if (whole > INT64_MAX / CurrencyScale || whole < INT64_MIN / CurrencyScale)
            throw EVariantError(SVarOverflow);
        return whole * CurrencyScale;
    }
    switch (Type) {
    case TVarType::varEmpty:
        return 0;
    case TVarType::varCurrency:
        return std::get<int64_t>(Value);
    case TVarType::varDouble: case TVarType::varDate:
        if (!RoundToInt64(std::get<double>(Value) * CurrencyScale, units))
            throw EVariantError(SVarOverflow);
        return units;
    case TVarType::varString:
        if (!TryTextToCurrencyUnits(std::get<std::string>(Value), units))
            throw EConvertError(FormatMessage(SInvalidFloat, {std::get<std::string>(Value)}));
        return units;
    default:
        CastError(TVarType::varCurrency);
    }
}

bool TVariant::AsBoolean() const {
    // Currency needs no unscaling for a test against zero; even one ten-thousandth counts as true.
    if (IsWhole() || Type == TVarType::varCurrency) return std::get<int64_t>(Value) != 0;
    switch (Type) {
    case TVarType::varEmpty:
        return false;
    case TVarType::varDouble: case TVarType::varDate:
        return std::get<double>(Value) != 0;
    case TVarType::varString: {
        bool flag;
        if (!TryTextToBoolean(std::get<std::string>(Value), flag))
            throw EConvertError(FormatMessage(SInvalidBoolean, {std::get<std::string>(Value)}));
        return flag;
    }
    default:
        CastError(TVarType::varBoolean);
    }
}

TDateTime TVariant::AsDateTime() const {
    // Text is read only in date and time forms, so a bare number such as "45000" raises
    // EConvertError, although a numeric variant converts.
    if (Type == TVarType::varString) {
        TDateTime value;
        if (!TryTextToDateTime(std::get<std::string>(Value), value))
            throw EConvertError(FormatMessage(SInvalidDateTime, {std::get<std::string>(Value)}));
        return value;
    }
    // Boolean is refused by hand, since AsFloat would accept it as a whole number.
    if (Type == TVarType::varBoolean) CastError(TVarType::varDate);
    // CastError inside AsFloat names Double as the target; catching it and raising again makes the
    // message name Date. Text was handled above, so its EConvertError does not arise here.
    try {
        return AsFloat();
    } catch (const EVariantError&) {
        CastError(TVarType::varDate);
    }
}

std::string TVariant::AsString() const {
    switch (Type) {
    case TVarType::varEmpty:
        return "";
    case TVarType::varBoolean:
        return std::get<int64_t>(Value) != 0 ? "True" : "False";
    case TVarType::varDouble:
        return FloatToText(std::get<double>(Value));
    case TVarType::varDate:
        return DateTimeToText(std::get<double>(Value));
    case TVarType::varCurrency:
        return CurrencyToText(std::get<int64_t>(Value));
    case TVarType::varString:
        return std::get<std::string>(Value);
    case TVarType::varBytes:
        return std::string(View(std::get<std::vector<uint8_t>>(Value)));
    // Null raises an error where Empty gives an empty string. The default branch below serves the
    // integer kinds, whose int64_t prints directly.
    case TVarType::varNull: case TVarType::varArray:
        CastError(TVarType::varString);
    default:
        return std::to_string(std::get<int64_t>(Value));
    }
}

std::vector<uint8_t> TVariant::AsBytes() const {
    if (Type == TVarType::varBytes) return std::get<std::vector<uint8_t>>(Value);
    if (Type == TVarType::varEmpty) return {};
    if (Type == TVarType::varString) {
        const std::string& text = std::get<std::string>(Value);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    CastError(TVarType::varBytes);
}

TVariant TVariant::AsType(TVarType type) const {
    // This early return is also what lets an array be asked for as an array; from another kind,
    // varArray leaves the switch and ends in CastError.
    if (type == Type) return *this;
    // Narrow kinds convert through AsInt64 and then check their own range, so a Double 2.5 becomes
    // Byte 2 and an Integer 70000 overflows as a Word.
    auto whole = [this](int64_t min, int64_t max, TVarType kind) {
        const int64_t value = AsInt64();
        if (value < min || value > max) throw EVariantError(SVarOverflow);
        return TVariant(kind, value);
    };
    switch (type) {
    case TVarType::varEmpty: return TVariant();
    case TVarType::varNull: return Null();
    case TVarType::varSmallint: return whole(INT16_MIN, INT16_MAX, type);
    case TVarType::varInteger: return whole(INT32_MIN, INT32_MAX, type);
    case TVarType::varByte: return whole(0, UINT8_MAX, type);
    case TVarType::varWord: return whole(0, UINT16_MAX, type);
    case TVarType::varLongWord: return whole(0, UINT32_MAX, type);
    case TVarType::varInt64: return TVariant(AsInt64());
    case TVarType::varDouble: return TVariant(AsFloat());
    case TVarType::varCurrency: return CurrencyUnits(AsCurrencyUnits());
    case TVarType::varDate: return DateTime(AsDateTime());
    case TVarType::varBoolean: return TVariant(AsBoolean());
    case TVarType::varString: return TVariant(AsString());
    case TVarType::varBytes: return Bytes(AsBytes());
    case TVarType::varArray: break;
    }
    CastError(type);
}

const std::vector<TVariant>& TVariant::Elements() const {
    // A non-array acts as an empty list, so Element() on it reports an index out of bounds for
    // whatever index is given.
    if (Type != TVarType::varArray) return NoElements;
    return *std::get<std::shared_ptr<const std::vector<TVariant>>>(Value);
}

const TVariant& TVariant::Element(int index) const {
    const std::vector<TVariant>& elements = Elements();
    if (index < 0 || static_cast<size_t>(index) >= elements.size())
        throw EVariantError(SVarArrayBounds);
    return elements[static_cast<size_t>(index)];
}

TVariantRelationship TVariant::Compare(const TVariant& a, const TVariant& b, bool caseInsensitive) {
    using R = TVariantRelationship;
    // If either side is clear, only the kinds are compared; no value is converted, and two clear
    // sides of different kinds are not equal.
    if (a.IsClear() || b.IsClear()) return a.Type == b.Type ? R::vrEqual : R::vrNotEqual;
    if (a.IsArray() || b.IsArray()) {
        if (!a.IsArray() || !b.IsArray()) return R::vrNotEqual;
        const std::vector<TVariant>& x = a.Elements();
        const std::vector<TVariant>& y = b.Elements();
        // The first pair that is not equal decides, including a pair that is merely vrNotEqual. If
        // the shared part is equal, the shorter array is less.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            const R r = Compare(x[i], y[i], caseInsensitive);
            if (r != R::vrEqual) return r;
        }
        return Order(x.size(), y.size());
    }
    const bool aText = a.Type == TVarType::varString || a.Type == TVarType::varBytes;
    const bool bText = b.Type == TVarType::varString || b.Type == TVarType::varBytes;
    if (aText && bText) {
        auto view = [](const TVariant& v) {
            return v.Type == TVarType::varString ? std::string_view(std::get<std::string>(v.Value))
                                                 : View(std::get<std::vector<uint8_t>>(v.Value));
        };
        // Case is ignored only between two strings; once bytes take part, the contents are
        // compared exactly.
        return CompareBytes(view(a), view(b), caseInsensitive && a.Type == b.Type &&
                                                  a.Type == TVarType::varString);
    }
    if (aText || bText) {
        // The text read as the other side's kind; a text that does not read is not equal.
        const TVariant& text = aText ? a : b;
        const TVariant& other = aText ? b : a;
        if (text.Type == TVarType::varBytes) return R::vrNotEqual;
        TVariant converted;
        try {
            // The text takes on the rounding of the target kind: "2.5" against Integer 2 converts
            // to 2 and compares equal. The other side is neither clear, array nor text here, so
            // the recursive call compares two non-text values and goes no deeper.
            converted = text.AsType(other.Type);
        } catch (const Exception&) {
            return R::vrNotEqual;
        }
        const R r = Compare(converted, other, caseInsensitive);
        // The converted text was passed as the left operand, so the answer is turned round when
        // the text was b.
        return aText ? r : Invert(r);
    }
    const bool aCurrency = a.Type == TVarType::varCurrency;
    const bool bCurrency = b.Type == TVarType::varCurrency;
    // The integer and currency pairs are settled in int64_t, because a detour through double could
    // make large neighbouring values look equal.
    if (a.IsWhole() && b.IsWhole())
        return Order(std::get<int64_t>(a.Value), std::get<int64_t>(b.Value));
    if (aCurrency && bCurrency)
        return Order(std::get<int64_t>(a.Value), std::get<int64_t>(b.Value));
    if (a.IsWhole() && bCurrency)
        return CompareWholeWithUnits(std::get<int64_t>(a.Value), std::get<int64_t>(b.Value));
    if (aCurrency && b.IsWhole())
        return Invert(CompareWholeWithUnits(std::get<int64_t>(b.Value), std::get<int64_t>(a.Value)));
    // Reached when at least one side is a Double or a Date. The other is converted to double, and
    // a NaN on either side gives vrNotEqual.
    return Order(a.AsFloat(), b.AsFloat());
}

}  // namespace platform
