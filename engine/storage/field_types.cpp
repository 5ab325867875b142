/*
 * Converts field values between the stored forms of the field types and supplies the arithmetic
 * and literal checks that go with it. ConvertFieldValue is the way in: it copies the value aside,
 * zeroes the buffer and has ConvertValue switch on the source type and write the result back.
 * Whole numbers share ConvertWholeNumber, texts go through ConvertFromString, and every BCD result
 * passes through a currency amount, a 64-bit count of ten-thousandths. Failures are reported as
 * false, and ConvertFieldValue then leaves a zeroed buffer.
 */
#include "engine/storage/field_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/storage/byte_order.h"

namespace quarne {

namespace {

// Kept as a double so that day counts multiplied by it are computed in floating point and not in a
// narrow integer type.
constexpr double MSecsPerDayF = platform::MSecsPerDay;

// Negates in unsigned arithmetic because -INT64_MIN does not fit a signed 64-bit number; here it
// gives 9223372036854775808.
uint64_t Magnitude(int64_t v) {
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The inverse of Magnitude. The caller checks the range first: at most INT64_MAX, or one more when
// negative.
int64_t Signed(bool negative, uint64_t magnitude) {
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Correct up to n = 19, the largest power of ten in 64 unsigned bits; the largest n used here is
// 18, from RoundCurrency. Zero or a negative n gives 1.
uint64_t PowerOfTen(int n) {
    uint64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

bool IsCalendarDay(int32_t dayNumber) {
    return dayNumber >= 1 && dayNumber <= platform::MaxDateNumber;
}

// Sizes come from callers and end up as copy and search lengths, so they are held within the value
// buffer, with negative ones becoming 0.
int ClampSize(int size) {
    return std::clamp(size, 0, FieldValueBufferSize);
}

// Lists the types ConvertFieldValue converts from. For any other type, such as Blob, it reports
// success and leaves the buffer as it was.
bool IsMatrixSource(uint8_t type) {
    switch (type) {
        case FieldType::String:
        case FieldType::Date:
        case FieldType::Boolean:
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Float:
        case FieldType::Bcd:
        case FieldType::Bytes:
        case FieldType::Time:
        case FieldType::TimeStamp:
        case FieldType::Word:
        case FieldType::VarBytes:
        case FieldType::LargeInt:
            return true;
        default:
            return false;
    }
}

// Writes a whole number into an integer destination when it fits its range.
bool StoreInteger(uint8_t type, int64_t value, uint8_t* out) {
    // The range test comes before the narrowing cast, so a value is refused and never wrapped:
    // 40000 goes into a Word but not into a SmallInt. On false, out is untouched.
    switch (type) {
        case FieldType::SmallInt:
            if (value < INT16_MIN || value > INT16_MAX) return false;
            StoreI16LE(out, static_cast<int16_t>(value));
            return true;
        case FieldType::Integer:
            if (value < INT32_MIN || value > INT32_MAX) return false;
            StoreI32LE(out, static_cast<int32_t>(value));
            return true;
        case FieldType::Word:
            if (value < 0 || value > UINT16_MAX) return false;
            StoreU16LE(out, static_cast<uint16_t>(value));
            return true;
        case FieldType::LargeInt:
            StoreI64LE(out, value);
            return true;
        default:
            return false;
    }
}

void StoreText(const std::string& text, uint8_t* out) {
    // One byte is held back for the terminator. Longer text is cut without an error, and only the
    // buffer's size counts here, not the declared size of the destination.
    const size_t length = std::min(text.size(), static_cast<size_t>(FieldValueBufferSize - 1));
    std::memcpy(out, text.data(), length);
    out[length] = 0;
}

// Copies the smaller of the two sizes and does not pad; the zeros behind a short value come from
// ConvertFieldValue clearing the buffer beforehand. Both sizes must already be clamped.
void StoreRaw(const uint8_t* source, int sourceSize, int destinationSize, uint8_t* out) {
    std::memcpy(out, source, static_cast<size_t>(std::min(sourceSize, destinationSize)));
}

std::string IntegerText(int64_t value) {
    // The longest 64-bit number, with its sign, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no test.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end);
}

// The text of a string value: up to its terminator, at most its size.
std::string_view StoredText(const uint8_t* value, int size) {
    // A text that fills its whole size has no terminator, hence the fallback to size. The bytes
    // "ab", 0, "xy" with size 5 give "ab". The view points into value and is good only while those
    // bytes stay unchanged.
    const auto* text = reinterpret_cast<const char*>(value);
    const void* end = std::memchr(text, 0, static_cast<size_t>(size));
    return std::string_view(text, end == nullptr
                                      ? static_cast<size_t>(size)
                                      : static_cast<size_t>(static_cast<const char*>(end) - text));
}

// A whole number, a BCD-able amount or a float from one of the numeric source types.
bool ConvertWholeNumber(int64_t value, uint8_t destinationType, int destinationScale,
                        uint8_t* out) {
    // Integer destinations are settled first, so the switch below needs only the other types.
    // Boolean is not among them: callers that allow it must handle it themselves.
    if (IsIntegerType(destinationType)) return StoreInteger(destinationType, value, out);
    switch (destinationType) {
        case FieldType::String:
            StoreText(IntegerText(value), out);
            return true;
        case FieldType::Float:
            // Above 2^53 a double cannot hold every whole number, so large values may change in
            // their last digits.
            StoreDoubleLE(out, static_cast<double>(value));
            return true;
        case FieldType::Bcd: {
            int64_t units;
            // Scales the number to currency units, so 7 becomes 70000. Numbers too large for a
            // currency amount, above 922337203685477, are refused here even if the BCD had digits
            // enough.
            if (__builtin_mul_overflow(value, CurrencyScale, &units)) return false;
            return CurrencyToBcd(destinationScale, units, out);
        }
        default:
            return false;
    }
}

bool ConvertFromString(const uint8_t* source, int sourceSize, uint8_t* out, int destinationScale,
                       int destinationSize, uint8_t destinationType) {
    const std::string_view text = StoredText(source, sourceSize);
    switch (destinationType) {
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::TimeStamp: {
            // LiteralToStoredDateTime parses and overwrites a full-size buffer in place, so it
            // gets a copy and the source stays intact. The zero fill, with the last byte held
            // back, ensures a terminator.
            uint8_t work[FieldValueBufferSize] = {};
            std::memcpy(work, text.data(), std::min(text.size(), sizeof work - 1));
            if (!LiteralToStoredDateTime(work, destinationType)) return false;
            // A time stamp is stored as an 8-byte double, a date or a time as a 4-byte integer.
            std::memcpy(out, work, destinationType == FieldType::TimeStamp ? 8 : 4);
            return true;
        }
        case FieldType::Boolean: {
            bool value;
            if (!TryEngineTextToBoolean(text, value)) return false;
            StoreU16LE(out, value ? 1 : 0);
            return true;
        }
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Word:
        case FieldType::LargeInt: {
            int64_t value;
            return TryTextToInt64(text, value) && StoreInteger(destinationType, value, out);
        }
        case FieldType::Float: {
            double value;
            if (!TryEngineTextToFloat(text, value)) return false;
            StoreDoubleLE(out, value);
            return true;
        }
        case FieldType::Bcd: {
            TCurrency value;
            // The currency amount in between has four decimals, so a destination of scale 6 ends
            // in two zeros whatever the text had there.
            return TryEngineTextToCurrency(text, value) &&
                   CurrencyToBcd(destinationScale, value, out);
        }
        case FieldType::VarBytes:
            // Takes the stored bytes, not the parsed text, so the terminator and what follows it
            // are copied too, up to the smaller size.
            StoreRaw(source, sourceSize, destinationSize, out);
            return true;
        default:
            return false;
    }
}

bool ConvertValue(uint8_t sourceType, int sourceSize, const uint8_t* source, uint8_t* out,
                  int destinationScale, int destinationSize, uint8_t destinationType) {
    // Every source keeps its raw bytes for a bytes destination.
    if (destinationType == FieldType::Bytes) {
        StoreRaw(source, sourceSize, destinationSize, out);
        return true;
    }
    // Equal source and destination types do not reach this switch from ConvertFieldValue, so the
    // cases carry no branch for them. The source must not overlap out, because the raw copies use
    // memcpy.
    switch (sourceType) {
        case FieldType::String:
            return ConvertFromString(source, sourceSize, out, destinationScale, destinationSize,
                                     destinationType);

        case FieldType::Date: {
            const int32_t day = LoadI32LE(source);
            if (destinationType == FieldType::String) {
                // A day outside the calendar has no text that would read back.
                if (!IsCalendarDay(day)) return false;
                StoreText(DateToEngineText(StoredDateToDateTime(day)), out);
                return true;
            }
            if (destinationType == FieldType::TimeStamp) {
                // A time stamp counts milliseconds on the same day numbering as a stored date: day
                // 1 becomes 86400000, midnight at its start.
                StoreDoubleLE(out, static_cast<double>(day) * MSecsPerDayF);
                return true;
            }
            return false;
        }

        case FieldType::Boolean: {
            // Any nonzero value counts as true, and the conversions below then write 1, not the
            // original number.
            const bool value = LoadU16LE(source) != 0;
            if (destinationType == FieldType::String) {
                StoreText(BooleanToEngineText(value), out);
                return true;
            }
            // ConvertWholeNumber would accept a Float destination, so it has to be ruled out
            // before the call.
            if (destinationType == FieldType::Float) return false;
            return ConvertWholeNumber(value ? 1 : 0, destinationType, destinationScale, out);
        }

        case FieldType::SmallInt:
        case FieldType::Word: {
            const int64_t value =
                sourceType == FieldType::SmallInt ? LoadI16LE(source) : LoadU16LE(source);
            // Only these two number types convert to Boolean. Integer and LargeInt go straight to
            // ConvertWholeNumber, which refuses it.
            if (destinationType == FieldType::Boolean) {
                StoreU16LE(out, value == 0 ? 0 : 1);
                return true;
            }
            return ConvertWholeNumber(value, destinationType, destinationScale, out);
        }

        case FieldType::Integer:
            return ConvertWholeNumber(LoadI32LE(source), destinationType, destinationScale, out);

        case FieldType::LargeInt:
            return ConvertWholeNumber(LoadI64LE(source), destinationType, destinationScale, out);

        case FieldType::Float: {
            const double value = LoadDoubleLE(source);
            if (destinationType == FieldType::String) {
                StoreText(FloatToEngineText(value), out);
                return true;
            }
            if (IsIntegerType(destinationType)) {
                // NaN and the infinities have no whole part, and converting them to an integer is
                // undefined in C++.
                if (!std::isfinite(value)) return false;
                const double whole = std::trunc(value);
                // The limits are -2^63 and 2^63, both exact as doubles. INT64_MAX is not, so the
                // upper test excludes 2^63 itself. The fraction is dropped towards zero: 2.7 gives
                // 2 and -2.7 gives -2.
                if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return false;
                return StoreInteger(destinationType, static_cast<int64_t>(whole), out);
            }
            if (destinationType == FieldType::Bcd) {
                TCurrency units;
                return FloatToCurrency(value, units) && CurrencyToBcd(destinationScale, units, out);
            }
            return false;
        }

        case FieldType::Bcd: {
            TCurrency units;
            if (!TryBcdToCurrency(source, units)) return false;
            if (destinationType == FieldType::String) {
                StoreText(CurrencyToEngineText(units), out);
                return true;
            }
            // Integer division drops the decimals: 2.99 is 29900 units and gives 2. This differs
            // from a BCD destination, where CurrencyToBcd rounds.
            if (IsIntegerType(destinationType))
                return StoreInteger(destinationType, units / CurrencyScale, out);
            if (destinationType == FieldType::Float) {
                StoreDoubleLE(out, static_cast<double>(units) / CurrencyScale);
                return true;
            }
            return false;
        }

        case FieldType::Bytes:
        case FieldType::VarBytes:
            // Byte sources are copied uninterpreted into the remaining destination types; only
            // Blob is refused.
            if (destinationType == FieldType::Blob) return false;
            StoreRaw(source, sourceSize, destinationSize, out);
            return true;

        case FieldType::Time: {
            const int32_t msecs = LoadI32LE(source);
            if (destinationType == FieldType::String) {
                StoreText(TimeToEngineText(TimeMode24Hour, StoredTimeToDateTime(msecs)), out);
                return true;
            }
            if (destinationType == FieldType::TimeStamp) {
                // A time alone has no date, so it is placed on day DateDelta, the day that
                // StoredDateToDateTime turns into 0.0.
                StoreDoubleLE(out, static_cast<double>(platform::DateDelta) * MSecsPerDayF + msecs);
                return true;
            }
            return false;
        }

        case FieldType::TimeStamp: {
            platform::TTimeStamp stamp;
            // Splits the milliseconds into a day and a time of day; a Date or Time destination
            // keeps one half and drops the other. Only the text form also needs a day inside the
            // calendar.
            if (!platform::MSecsToTimeStamp(LoadDoubleLE(source), stamp)) return false;
            switch (destinationType) {
                case FieldType::String:
                    if (!IsCalendarDay(stamp.Date)) return false;
                    StoreText(
                        TimeStampToEngineText(TimeMode24Hour, platform::TimeStampToDateTime(stamp)),
                        out);
                    return true;
                case FieldType::Date:
                    StoreI32LE(out, stamp.Date);
                    return true;
                case FieldType::Time:
                    StoreI32LE(out, stamp.Time);
                    return true;
                default:
                    return false;
            }
        }

        default:
            return false;
    }
}

}  // namespace

int FieldPhysicalSize(uint8_t type, int declaredSize) {
    switch (type) {
        case FieldType::String:
            // The extra byte holds the terminator, so a declared size of 20 occupies 21 bytes. The
            // fixed-width types ignore the declared size altogether.
            return declaredSize + 1;
        case FieldType::Date:
        case FieldType::Integer:
        case FieldType::Time:
        case FieldType::Raw4:
            return 4;
        case FieldType::Blob:
        case FieldType::Float:
        case FieldType::TimeStamp:
        case FieldType::LargeInt:
            return 8;
        case FieldType::Boolean:
        case FieldType::SmallInt:
        case FieldType::Word:
            return 2;
        case FieldType::Bcd:
            return BcdSize;
        case FieldType::Raw10:
            return 10;
        default:  // bytes, variable bytes and unknown types
            return declaredSize;
    }
}

// A BCD key part always takes 8 bytes, however wide the field itself is; other types use their
// full physical size.
int FieldKeySize(uint8_t type, int physicalSize) {
    return type == FieldType::Bcd ? 8 : physicalSize;
}

void SetFieldPhysicalSize(uint8_t* descriptor) {
    const int size =
        FieldPhysicalSize(descriptor[FieldDescTypeOffset], descriptor[FieldDescSizeOffset]);
    // The descriptor has one byte for the size. A string declared with 255 needs 256, which would
    // wrap to 0 without the cap.
    descriptor[FieldDescPhysicalSizeOffset] = static_cast<uint8_t>(std::min(size, 255));
}

void SetFieldPhysicalScale(uint8_t* descriptor) {
    descriptor[FieldDescPhysicalScaleOffset] = descriptor[FieldDescScaleOffset];
}

// Reads the physical size from the descriptor, so SetFieldPhysicalSize must have run on it.
int GetFieldKeySize(const uint8_t* descriptor) {
    return FieldKeySize(descriptor[FieldDescTypeOffset], descriptor[FieldDescPhysicalSizeOffset]);
}

int32_t NegateInteger(int32_t x) {
    // Negating INT32_MIN as a signed number is undefined; in unsigned arithmetic it comes out as
    // INT32_MIN again.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(x));
}

// BCD and currency.

bool CurrencyToBcd(int scale, TCurrency value, uint8_t* bcd) {
    // Cleared first for two reasons: the digits are later merged in with OR, and after a failure
    // the record has precision 0, which TryBcdToCurrency reads as zero.
    std::memset(bcd, 0, BcdSize);
    if (scale < 0 || scale > BcdPrecisionWritten) return false;
    const bool negative = value < 0;
    uint64_t units = Magnitude(value);
    // The amount in units of the scale, as decimal digits.
    std::string digits;
    // Rounds half away from zero, since it works on the magnitude. At scale 2 the divisor is 100:
    // 12345 units (1.2345) give 123, while 12350 units give 124.
    if (scale < 4) {
        const uint64_t divisor = PowerOfTen(4 - scale);
        uint64_t q = units / divisor;
        if ((units % divisor) * 2 >= divisor) ++q;
        units = q;
    }
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, units);
    digits.assign(text, end);
    if (scale > 4) digits.append(static_cast<size_t>(scale - 4), '0');
    if (digits.size() > static_cast<size_t>(BcdPrecisionWritten)) {
        // Only leading zeros may go; a value that needs more whole digits does not fit.
        const size_t excess = digits.size() - BcdPrecisionWritten;
        // If the digits are all zeros the search returns npos, which is above any excess, so zero
        // fits at every scale.
        if (digits.find_first_not_of('0') < excess) return false;
        digits.erase(0, excess);
    }
    digits.insert(0, BcdPrecisionWritten - digits.size(), '0');
    bcd[0] = BcdPrecisionWritten;
    // The second byte holds the scale in its low bits and the sign in the top one. Testing units
    // and not value prevents a negative zero: -0.004 at scale 2 rounds to 0 and gets no sign.
    bcd[1] = static_cast<uint8_t>(scale | (negative && units != 0 ? 0x80 : 0));
    for (int i = 0; i < BcdPrecisionWritten; ++i) {
        const auto digit = static_cast<uint8_t>(digits[static_cast<size_t>(i)] - '0');
        // Two digits share a byte, the even position in the high half.
        bcd[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit << 4 : digit);
    }
    return true;
}

bool TryBcdToCurrency(const uint8_t* bcd, TCurrency& result) {
    // Set before any check, so result is 0 on every failure.
    result = 0;
    const int precision = bcd[0];
    if (precision == 0) return true;
    const int places = bcd[1] & 0x3F;
    const bool negative = (bcd[1] & 0x80) != 0;
    // Bounds the reads: 64 digits end at byte 33. Refusing more places than digits keeps the first
    // decimal's index from going negative.
    if (precision > 64 || places > precision) return false;
    const auto digitAt = [bcd](int i) {
        const uint8_t b = bcd[2 + i / 2];
        return i % 2 == 0 ? b >> 4 : b & 0x0F;
    };
    // Negative amounts reach one unit further, so INT64_MIN can be read back.
    const uint64_t limit =
        negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    uint64_t units = 0;
    bool roundUp = false;
    for (int i = 0; i < precision; ++i) {
        const int digit = digitAt(i);
        if (digit > 9) return false;
        const int decimal = i - (precision - places);  // 0 for the first decimal
        // Only four decimals fit an amount. The fifth decides the rounding and later ones are
        // dropped, though the test above still refuses any digit over 9 among them.
        if (decimal >= 4) {
            if (decimal == 4) roundUp = digit >= 5;
            continue;
        }
        // Checks before multiplying, as units * 10 + digit stays within the limit exactly when
        // this test passes; afterwards an overflow could go unnoticed.
        if (units > (limit - static_cast<uint64_t>(digit)) / 10) return false;
        units = units * 10 + static_cast<uint64_t>(digit);
    }
    // Fills up missing decimals: 1.23 with two places arrives as 123, the loop runs twice, and
    // 12300 units come out.
    for (int decimal = places; decimal < 4; ++decimal) {
        if (units > limit / 10) return false;
        units *= 10;
    }
    if (roundUp) {
        // The carry itself can be the step that leaves the range.
        if (units == limit) return false;
        ++units;
    }
    result = Signed(negative, units);
    return true;
}

// An unreadable record gives 0, just like a real zero; use TryBcdToCurrency where the two must be
// told apart.
TCurrency BcdToCurrency(const uint8_t* bcd) {
    TCurrency result;
    return TryBcdToCurrency(bcd, result) ? result : 0;
}

double FloatPower(int n, double x) {
    if (n == 0) return 1;
    // Returning x for zero also covers negative powers, where the next line would divide by zero.
    if (n == 1 || x == 0) return x;
    if (n < 0) return 1 / FloatPower(-n, x);
    double result = x;
    for (int i = 1; i < n; ++i)
        result *= x;
    return result;
}

double RoundToPlaces(int places, double x) {
    if (x == 0) return 0;
    // Takes the sign of x so that halves move away from zero after truncation: 2.5 becomes 3 and
    // -2.5 becomes -3.
    const double half = x > 0 ? 0.5 : -0.5;
    if (places == 0) return std::trunc(x + half);
    if (places < 0) {
        // Tens, hundreds, ...: a power of ten is exact where 0.1 to a power is not.
        const double step = FloatPower(-places, 10.0);
        // With places = -2 the step is 100: 1250 / 100 + 0.5 is 13, giving 1300.
        const double steps = x / step + half;
        // A step that overflowed is larger than any number to be rounded, so nothing but 0 is
        // left.
        if (!std::isfinite(step) || !std::isfinite(steps)) return 0;
        return std::trunc(steps) * step;
    }
    // With places = 2, 1.237 is scaled to 123.7, becomes 124.2 with the half added, is cut to 124
    // and returns as about 1.24.
    const double factor = FloatPower(places, 0.1);
    const double scaled = x / factor + half;
    // Beyond what a double can round (or a factor that underflowed): nothing to do.
    if (factor == 0 || !std::isfinite(scaled)) return x;
    return std::trunc(scaled) * factor;
}

// Zero or a negative n gives 1. If any step leaves the 64-bit range the result is 0, so for a
// nonzero x that value signals overflow.
TCurrency CurrencyPower(int n, TCurrency x) {
    TCurrency result = CurrencyScale;  // 1
    for (int i = 0; i < n; ++i) {
        // The product carries the scale twice, so one factor is divided out again: 1.5 squared is
        // 15000 * 15000 = 225000000, then 22500. The wide type is needed because that product can
        // exceed 64 bits.
        const __int128 product = static_cast<__int128>(result) * x;
        const __int128 magnitude = product < 0 ? -product : product;
        __int128 q = magnitude / CurrencyScale;
        if ((magnitude % CurrencyScale) * 2 >= CurrencyScale) ++q;
        const __int128 rounded = product < 0 ? -q : q;
        if (rounded > INT64_MAX || rounded < INT64_MIN) return 0;
        result = static_cast<TCurrency>(rounded);
    }
    return result;
}

TCurrency CurrencyIntPart(TCurrency value) {
    // The remainder has the sign of value, so this cuts towards zero: -27500 - (-7500) = -20000,
    // so -2.75 becomes -2.
    return value - value % CurrencyScale;
}

TCurrency RoundCurrency(int places, TCurrency value) {
    if (places > 4) places = 4;
    if (value == 0 || places == 4) return value;
    uint64_t step;  // the rounding step in currency units
    if (places >= 0) {
        // Raises 0.1 to the given power: two places give 100 units (0.01), and zero places give
        // 10000, a whole one.
        step = static_cast<uint64_t>(CurrencyPower(places, CurrencyScale / 10));
    } else {
        if (places < -14) return 0;  // a step beyond every amount
        step = PowerOfTen(4 - places);
    }
    const uint64_t magnitude = Magnitude(value);
    uint64_t q = magnitude / step;
    // Halves round away from zero: at two places 12350 leaves remainder 50 of step 100, so the
    // quotient goes from 123 to 124 and the result is 12400.
    if ((magnitude % step) >= step - magnitude % step) ++q;  // remainder at least half a step
    uint64_t rounded;
    const uint64_t limit =
        value < 0 ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    // Only a quotient that was rounded up can leave the range, so q - 1 is the next lower step,
    // which fits. Near the limits the amount is therefore rounded towards zero.
    if (__builtin_mul_overflow(q, step, &rounded) || rounded > limit) rounded = (q - 1) * step;
    return Signed(value < 0, rounded);
}

// Literal checks.

bool IsValidWordText(std::string_view text) {
    int64_t v;
    // The bounded integer checks pass the same limits that StoreInteger applies to these types, so
    // the two must change together.
    return TryTextToInt(text, 0, UINT16_MAX, v);
}

bool IsValidIntegerText(std::string_view text) {
    int64_t v;
    return TryTextToInt(text, INT32_MIN, INT32_MAX, v);
}

bool IsValidSmallIntText(std::string_view text) {
    int64_t v;
    return TryTextToInt(text, INT16_MIN, INT16_MAX, v);
}

bool IsValidLargeIntText(std::string_view text) {
    int64_t v;
    return TryTextToInt64(text, v);
}

bool IsValidBooleanText(std::string_view text) {
    bool v;
    return TryEngineTextToBoolean(text, v);
}

bool IsValidFloatText(std::string_view text) {
    double v;
    return TryEngineTextToFloat(text, v);
}

bool IsValidBcdText(std::string_view text) {
    TCurrency v;
    // Uses the parser of the text-to-BCD conversion but knows no scale, so a text accepted here
    // can still have too many digits for a field with a large scale.
    return TryEngineTextToCurrency(text, v);
}

bool IsValidDateText(std::string_view text) {
    platform::TDateTime v;
    // The date, time and time stamp checks use the same parsers as LiteralToStoredDateTime, so
    // they accept the literals it can parse.
    return TryEngineTextToDate(text, v);
}

bool IsValidTimeText(std::string_view text) {
    platform::TDateTime v;
    return TryEngineTextToTime(text, v);
}

bool IsValidTimeStampText(std::string_view text) {
    platform::TDateTime v;
    return TryEngineTextToTimeStamp(text, v);
}

// Stored date and time forms.

platform::TDateTime StoredDateToDateTime(int32_t dayNumber) {
    // Widened to 64 bits first, so that extreme day numbers cannot overflow in the subtraction.
    return static_cast<double>(static_cast<int64_t>(dayNumber) - platform::DateDelta);
}

bool DateTimeToStoredDate(platform::TDateTime value, int32_t& dayNumber) {
    platform::TTimeStamp stamp;
    const bool ok = platform::DateTimeToTimeStamp(value, stamp);
    // Assigned even when the conversion fails, so callers must test the result before using the
    // day. The time counterpart below works the same way.
    dayNumber = stamp.Date;
    return ok;
}

platform::TDateTime StoredTimeToDateTime(int32_t msecs) {
    // The result is a fraction of a day: 43200000 milliseconds give 0.5, noon.
    return static_cast<double>(msecs) / MSecsPerDayF;
}

bool DateTimeToStoredTime(platform::TDateTime value, int32_t& msecs) {
    platform::TTimeStamp stamp;
    const bool ok = platform::DateTimeToTimeStamp(value, stamp);
    msecs = stamp.Time;
    return ok;
}

platform::TDateTime StoredTimeStampToDateTime(double msecs) {
    platform::TTimeStamp stamp;
    platform::MSecsToTimeStamp(msecs, stamp);
    return platform::TimeStampToDateTime(stamp);
}

bool DateTimeToStoredTimeStamp(platform::TDateTime value, double& msecs) {
    platform::TTimeStamp stamp;
    const bool ok = platform::DateTimeToTimeStamp(value, stamp);
    msecs = platform::TimeStampToMSecs(stamp);
    return ok;
}

// Replaces the text in the buffer by its stored value. Other types hold no literal of this kind
// and count as done, unchanged.
bool LiteralToStoredDateTime(uint8_t* buffer, uint8_t type) {
    if (type != FieldType::Date && type != FieldType::Time && type != FieldType::TimeStamp)
        return true;
    // This view points into the buffer, so all parsing must come before the memset below.
    const std::string_view text = StoredText(buffer, FieldValueBufferSize);
    const size_t textBytes = text.size();
    platform::TDateTime value = 0;
    bool ok;
    if (type == FieldType::Date)
        ok = TryEngineTextToDate(text, value);
    else if (type == FieldType::Time)
        ok = TryEngineTextToTime(text, value);
    else
        ok = TryEngineTextToTimeStamp(text, value);
    // The text is no longer needed once parsed; clear it so no characters trail the value.
    const size_t stored = type == FieldType::TimeStamp ? 8 : 4;
    // Covers the text with its terminator, and at least the stored width: a ten-character date
    // clears 11 bytes, of which the value then fills four.
    std::memset(buffer, 0, std::max(stored, std::min(textBytes + 1, size_t{FieldValueBufferSize})));
    if (type == FieldType::Date) {
        int32_t day = 0;
        if (ok) ok = DateTimeToStoredDate(value, day);
        // A failed literal stores zero, so the buffer holds a defined value even when the result
        // is false.
        StoreI32LE(buffer, ok ? day : 0);
    } else if (type == FieldType::Time) {
        int32_t msecs = 0;
        if (ok) ok = DateTimeToStoredTime(value, msecs);
        StoreI32LE(buffer, ok ? msecs : 0);
    } else {
        double msecs = 0;
        if (ok) ok = DateTimeToStoredTimeStamp(value, msecs);
        StoreDoubleLE(buffer, ok ? msecs : 0.0);
    }
    return ok;
}

// Conversion.

bool ConvertFieldValue(uint8_t sourceType, int sourceSize, int sourceScale, uint8_t* buffer,
                       int destinationScale, int destinationSize, uint8_t destinationType) {
    (void)sourceScale;  // a BCD record carries its own places
    // Must come before anything else, as both sizes serve as lengths within the fixed buffer from
    // here on.
    sourceSize = ClampSize(sourceSize);
    destinationSize = ClampSize(destinationSize);
    if (!IsMatrixSource(sourceType)) return true;
    if (sourceType == destinationType) {
        // Fixed-width values of the same type stay as they are; a BCD keeps its own places even if
        // destinationScale differs.
        if (sourceType != FieldType::String && sourceType != FieldType::Bytes &&
            sourceType != FieldType::VarBytes)
            return true;
        // Shortens to the smaller size and zeroes the rest: a 20-byte value going to size 10 keeps
        // 10 bytes, and no old ones trail behind.
        const int keep = std::min(sourceSize, destinationSize);
        std::memset(buffer + keep, 0, static_cast<size_t>(FieldValueBufferSize - keep));
        return true;
    }
    uint8_t source[FieldValueBufferSize];
    // The result goes into the same buffer the source came from, so the source is copied away
    // first. The clearing that follows supplies the padding and terminating zeros that the store
    // helpers leave out.
    std::memcpy(source, buffer, sizeof source);
    std::memset(buffer, 0, FieldValueBufferSize);
    if (ConvertValue(sourceType, sourceSize, source, buffer, destinationScale, destinationSize,
                     destinationType))
        return true;
    // Part of a result may already be written at this point. The original value is not restored,
    // so a caller that still needs it must keep its own copy.
    std::memset(buffer, 0, FieldValueBufferSize);
    return false;
}

bool IsKnownFieldType(uint8_t type) {
    // A range test over the type codes: a new code placed between String and VarBytes counts as
    // known without further change, while one outside must be added, as LargeInt is.
    return (type >= FieldType::String && type <= FieldType::VarBytes) ||
           type == FieldType::LargeInt;
}

// These are the named types whose physical size depends on the declared size in FieldPhysicalSize.
bool HasDeclaredSize(uint8_t type) {
    return type == FieldType::String || type == FieldType::Bytes || type == FieldType::VarBytes;
}

bool IsNumberType(uint8_t type) {
    switch (type) {
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Float:
        case FieldType::Bcd:
        case FieldType::Word:
        case FieldType::LargeInt:
            return true;
        default:
            return false;
    }
}

bool IsIntegerType(uint8_t type) {
    // Must name the same types as the cases in StoreInteger, because ConvertWholeNumber hands
    // every type accepted here to it.
    return type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::Word ||
           type == FieldType::LargeInt;
}

}  // namespace quarne
