/*
 * Checks the rules for field values in their stored form: sizes by type, BCD records, rounding,
 * literal texts, dates and times, and conversion between types. Small builders turn a plain value
 * into a zero-filled buffer, and the tests compare whole buffers, so leftover bytes count as
 * failures too. Most tests walk a table of cases and name the failing one in the message. Currency
 * amounts are integers in ten-thousandths, so 15000 means 1.5. The conversion table builds its
 * expected BCD records and day numbers with the library's own functions, whose results are pinned
 * to literal values in the BCD and date tests.
 */
#include "engine/storage/field_types.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"

namespace quarne {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

namespace FT = FieldType;

// A value buffer built from a stored form.
struct TValue {
    // Starts as all zeros, which the builders rely on: they write only the value's own bytes, and
    // two values are equal only if the bytes after them match as well.
    std::array<uint8_t, FieldValueBufferSize> Bytes{};
};

// Copies the characters without a terminator; the zero that ends the text is already in the
// buffer. The text must therefore be shorter than the buffer.
TValue Str(const char* text) {
    TValue v;
    std::memcpy(v.Bytes.data(), text, std::strlen(text));
    return v;
}
TValue I16(int16_t x) {
    TValue v;
    StoreI16LE(v.Bytes.data(), x);
    return v;
}
TValue U16(uint16_t x) {
    TValue v;
    StoreU16LE(v.Bytes.data(), x);
    return v;
}
TValue I32(int32_t x) {
    TValue v;
    StoreI32LE(v.Bytes.data(), x);
    return v;
}
TValue I64(int64_t x) {
    TValue v;
    StoreI64LE(v.Bytes.data(), x);
    return v;
}
TValue F64(double x) {
    TValue v;
    StoreDoubleLE(v.Bytes.data(), x);
    return v;
}
// Builds the record with CurrencyToBcd, so scale 2 and amount 15000 give 1.50. An amount that does
// not fit the scale is reported as a failure at this point, before the record is compared with
// anything.
TValue Bcd(int scale, TCurrency amount) {
    TValue v;
    EXPECT_TRUE(CurrencyToBcd(scale, amount, v.Bytes.data()));
    return v;
}
// Takes the bytes in memory order, lowest address first, so {1, 2, 3, 4} read as a little-endian
// integer is 0x04030201. The list must fit in the buffer.
TValue Raw(std::initializer_list<uint8_t> bytes) {
    TValue v;
    std::copy(bytes.begin(), bytes.end(), v.Bytes.begin());
    return v;
}
TValue Zero() {
    return {};
}

// Gives the stored day number, which counts 0001-01-01 as day 1.
int32_t DayNumber(int y, int m, int d) {
    int32_t day;
    EXPECT_TRUE(DateTimeToStoredDate(EncodeDate(y, m, d), day));
    return day;
}

// Writes two digits for each byte, high half first, with single spaces between: 0x12 and 0x0A
// become "12 0A".
std::string Hex(const uint8_t* bytes, int count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(FieldSizes, PhysicalAndKeySizesByType) {
    struct TCase {
        uint8_t Type;
        int Declared;
        int Physical;
        int Key;
    };
    // Sizes are physical size, then key size. They differ only for Bcd, whose record takes 34
    // bytes but whose key takes 8. String adds one to the declared size, while Bytes and VarBytes
    // use it unchanged. The last row, type 40, shows that an unlisted type falls back to its
    // declared size.
    const TCase cases[] = {
        {FT::String, 20, 21, 21},   {FT::String, 250, 251, 251}, {FT::Date, 0, 4, 4},
        {FT::Blob, 0, 8, 8},        {FT::Boolean, 0, 2, 2},      {FT::SmallInt, 0, 2, 2},
        {FT::Integer, 0, 4, 4},     {FT::Float, 0, 8, 8},        {FT::Bcd, 0, 34, 8},
        {FT::Bytes, 16, 16, 16},    {FT::Time, 0, 4, 4},         {FT::TimeStamp, 0, 8, 8},
        {FT::Word, 0, 2, 2},        {FT::Raw4, 0, 4, 4},         {FT::Raw10, 0, 10, 10},
        {FT::VarBytes, 30, 30, 30}, {FT::LargeInt, 0, 8, 8},     {40, 7, 7, 7},
    };
    for (const auto& c : cases) {
        // A raw descriptor is used in place of the class, so only the bytes at the named offsets
        // are set and the rest stay zero.
        uint8_t descriptor[768] = {};
        descriptor[FieldDescTypeOffset] = c.Type;
        descriptor[FieldDescSizeOffset] = static_cast<uint8_t>(c.Declared);
        descriptor[FieldDescScaleOffset] = 3;
        SetFieldPhysicalSize(descriptor);
        SetFieldPhysicalScale(descriptor);
        EXPECT_EQ(descriptor[FieldDescPhysicalSizeOffset], c.Physical) << int(c.Type);
        EXPECT_EQ(descriptor[FieldDescPhysicalScaleOffset], 3);
        EXPECT_EQ(GetFieldKeySize(descriptor), c.Key) << int(c.Type);
    }
    EXPECT_EQ(NegateInteger(5), -5);
    // The positive counterpart of INT32_MIN does not fit in 32 bits, so the value is expected back
    // unchanged.
    EXPECT_EQ(NegateInteger(INT32_MIN), INT32_MIN);
}

// A written record has the precision, 32, in byte 0, and the sign bit 0x80 together with the
// number of places in byte 1. Two digits follow in each byte, aligned to the right of the 32: 150
// ends as 0x01 in byte 16 and 0x50 in byte 17. The bytes from 18 on must be cleared.
TEST(Bcd, RecordLayout) {
    uint8_t bcd[BcdSize];
    ASSERT_TRUE(CurrencyToBcd(2, -15000, bcd));  // -1.50 at two places: digits ...150
    EXPECT_EQ(bcd[0], 32);
    EXPECT_EQ(bcd[1], 0x82);
    for (int i = 2; i < 16; ++i)
        EXPECT_EQ(bcd[i], 0) << i;
    EXPECT_EQ(bcd[16], 0x01);
    EXPECT_EQ(bcd[17], 0x50);
    for (int i = 18; i < BcdSize; ++i)
        EXPECT_EQ(bcd[i], 0) << i;

    // Six places need two more digits than the amount carries, so 12345678 is followed by 00. The
    // ten digits fill the last five of the sixteen digit bytes.
    ASSERT_TRUE(CurrencyToBcd(6, 12345678, bcd));  // 1234.5678 -> 1234.567800
    EXPECT_EQ(Hex(bcd + 2, 16), "00 00 00 00 00 00 00 00 00 00 00 12 34 56 78 00");
    // Zero never carries the sign.
    ASSERT_TRUE(CurrencyToBcd(0, -4000, bcd));  // -0.4 rounds to 0
    EXPECT_EQ(bcd[1], 0x00);
}

TEST(Bcd, RoundTripsAndRefusals) {
    struct TCase {
        int Scale;
        TCurrency Amount;
        TCurrency Back;
    };
    // Halves round away from zero: 1.2350 at two places becomes 1.24, and -1.2350 becomes -1.24.
    // With four or more places nothing is lost, even at both ends of the 64-bit range. Scale 32
    // leaves no whole digits, which is enough for 0.1234.
    const TCase cases[] = {
        {4, 12345, 12345},          {8, -12345, -12345},       {2, 12345, 12300},
        {2, 12350, 12400},          {2, -12350, -12400},       {0, 25000, 30000},
        {0, -24999, -20000},        {4, INT64_MAX, INT64_MAX}, {4, INT64_MIN, INT64_MIN},
        {17, INT64_MAX, INT64_MAX},  // exactly the 15 whole digits left
        {32, 1234, 1234},
    };
    for (const auto& c : cases) {
        uint8_t bcd[BcdSize];
        ASSERT_TRUE(CurrencyToBcd(c.Scale, c.Amount, bcd)) << c.Scale << " " << c.Amount;
        TCurrency back;
        ASSERT_TRUE(TryBcdToCurrency(bcd, back));
        EXPECT_EQ(back, c.Back) << c.Scale << " " << c.Amount;
    }
    uint8_t bcd[BcdSize];
    // The 32 digits are shared between both sides of the point. INT64_MAX is 922337203685477.5807,
    // so its 15 whole digits fit beside 17 places but not beside 18.
    EXPECT_FALSE(CurrencyToBcd(18, INT64_MAX, bcd));  // 15 whole digits, 14 places
    // A refusal also leaves zero in the precision byte, so the buffer does not keep a half-written
    // number.
    EXPECT_EQ(bcd[0], 0);
    // Valid scales run from 0 to 32, so both neighbours of that range are refused even for the
    // smallest amount.
    EXPECT_FALSE(CurrencyToBcd(33, 1, bcd));
    EXPECT_FALSE(CurrencyToBcd(-1, 1, bcd));
    EXPECT_FALSE(CurrencyToBcd(32, 10000, bcd));  // 1 needs a whole digit

    // Records written elsewhere: any precision and places.
    uint8_t record[BcdSize] = {5, 1, 0x12, 0x34, 0x50};  // 1234.5
    // Here the digits start at the left, because precision 5 says how many to read: 1, 2, 3, 4, 5
    // with one place is 1234.5. The last half byte is beyond the precision and is ignored.
    EXPECT_EQ(BcdToCurrency(record), 12345000);
    // Byte 1 is 0x86: the sign bit plus six places. The amount would be -123456.78
    // ten-thousandths, which rounds to -123457.
    uint8_t fine[BcdSize] = {8, 0x86, 0x12, 0x34, 0x56, 0x78};  // -12.345678
    EXPECT_EQ(BcdToCurrency(fine), -123457);
    // With precision 0 there are no digits to read, so the sign, the five places and the 0x99 byte
    // do not matter and the value is zero.
    uint8_t zero[BcdSize] = {0, 0x85, 0x99};
    // Starts at 7 so that the zero below proves the function wrote its result.
    TCurrency value = 7;
    EXPECT_TRUE(TryBcdToCurrency(zero, value));
    EXPECT_EQ(value, 0);
    // A half byte of A is not a decimal digit, so the record is refused. BcdToCurrency has no way
    // to report that and returns 0 instead.
    uint8_t badDigit[BcdSize] = {4, 0, 0x1A, 0x00};
    EXPECT_FALSE(TryBcdToCurrency(badDigit, value));
    EXPECT_EQ(BcdToCurrency(badDigit), 0);
    // Five places in a four-digit number are refused, unlike the precision 0 record above, which
    // is accepted with five places.
    uint8_t badPlaces[BcdSize] = {4, 5, 0x12, 0x34};
    EXPECT_FALSE(TryBcdToCurrency(badPlaces, value));
    // The 32 digit bytes hold at most 64 digits, so a precision of 65 would reach past the record.
    uint8_t badPrecision[BcdSize] = {65, 0};
    EXPECT_FALSE(TryBcdToCurrency(badPrecision, value));
    // Sixteen nines are a valid BCD number, but in ten-thousandths it is nearly 10 to the 20th,
    // beyond the 64-bit range.
    uint8_t tooLarge[BcdSize] = {16, 0, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
    EXPECT_FALSE(TryBcdToCurrency(tooLarge, value));
}

TEST(Rounding, FloatsAndCurrency) {
    struct TFloatCase {
        int Places;
        double X;
        double Result;
    };
    // Negative places round to the left of the point: 1250 at -2 is 12.5 hundreds, which gives
    // 1300. Halves go away from zero for both signs. At 400 places the power of ten is too large
    // for a double, and the value must come back as it was.
    const TFloatCase floats[] = {
        {0, 2.5, 3},           {0, -2.5, -3},    {0, 2.4999, 2}, {0, 0, 0},       {2, 1.234, 1.23},
        {2, -1.235001, -1.24}, {-2, 1250, 1300}, {-1, -14, -10}, {400, 1.5, 1.5}, {3, 1e300, 1e300},
    };
    for (const auto& c : floats)
        EXPECT_DOUBLE_EQ(RoundToPlaces(c.Places, c.X), c.Result) << c.Places << " " << c.X;
    // The exponent comes first and the base second, so (3, 2) is two cubed. Swapping them would
    // give 9.
    EXPECT_EQ(FloatPower(0, 7), 1);
    EXPECT_EQ(FloatPower(1, 7), 7);
    EXPECT_EQ(FloatPower(5, 0), 0);
    EXPECT_EQ(FloatPower(3, 2), 8);
    EXPECT_EQ(FloatPower(-2, 2), 0.25);

    struct TCurrencyCase {
        int Places;
        TCurrency Value;
        TCurrency Result;
    };
    // Places count from the decimal point, so 2 keeps hundredths: 12345 is 1.2345 and becomes
    // 1.23, stored as 12300. At -2 the unit is a hundred: 1234567 is 123.4567 and becomes 100. A
    // unit far larger than the amount, as at -20, gives 0.
    const TCurrencyCase amounts[] = {
        {2, 12345, 12300},
        {2, -12350, -12400},
        {7, 12345, 12345},  // more than four places count as four
        {4, 12345, 12345},
        {3, 12345, 12350},
        {0, 25000, 30000},
        {0, -25000, -30000},
        {0, 24999, 20000},
        {-2, 1234567, 1000000},
        {-2, 1500000, 2000000},
        {-20, 1234567, 0},
        {0, 0, 0},
        {2, INT64_MAX, 9223372036854775800},
        {0, INT64_MAX, 9223372036854770000},  // rounding up leaves the range: truncated
        {0, INT64_MIN, -9223372036854770000},
    };
    for (const auto& c : amounts)
        EXPECT_EQ(RoundCurrency(c.Places, c.Value), c.Result) << c.Places << " " << c.Value;
    // The second argument is an amount too: 1000 is 0.1, whose square 0.01 is stored as 100 and
    // whose zeroth power 1 is stored as 10000.
    EXPECT_EQ(CurrencyPower(2, 1000), 100);
    EXPECT_EQ(CurrencyPower(0, 1000), 10000);
    // The fraction is cut towards zero, so -1.2345 gives -1; rounding down would give -20000.
    EXPECT_EQ(CurrencyIntPart(-12345), -10000);
}

TEST(LiteralChecks, ByType) {
    struct TCase {
        // The checks share one signature, so a single table can hold cases for each of them.
        bool (*Check)(std::string_view);
        const char* Text;
        bool Valid;
    };
    // Numbers are tried at the edge of their range and just past it. "1e20" has a valid number
    // form but is too large for a currency amount, so the BCD check refuses it. Dates are checked
    // against the calendar: 29 February passes in 2024 and fails in 2023. A timestamp may be a
    // date alone, a time alone or both.
    const TCase cases[] = {
        {IsValidWordText, "65535", true},
        {IsValidWordText, "65536", false},
        {IsValidWordText, "-1", false},
        {IsValidSmallIntText, "-32768", true},
        {IsValidSmallIntText, "32768", false},
        {IsValidIntegerText, "-2147483648", true},
        {IsValidIntegerText, "2147483648", false},
        {IsValidIntegerText, "1.0", false},
        {IsValidLargeIntText, "9223372036854775807", true},
        {IsValidLargeIntText, "9223372036854775808", false},
        {IsValidBooleanText, "false", true},
        {IsValidBooleanText, "no", false},
        {IsValidFloatText, "-1.5e-3", true},
        {IsValidFloatText, "1,5", false},
        {IsValidBcdText, "123.4567", true},
        {IsValidBcdText, "1e20", false},
        {IsValidDateText, "2024-02-29", true},
        {IsValidDateText, "2023-02-29", false},
        {IsValidTimeText, "11:59:59.999 PM", true},
        {IsValidTimeText, "12:60", false},
        {IsValidTimeStampText, "2024-02-29 23:59", true},
        {IsValidTimeStampText, "2024-02-29 24:00", false},
        {IsValidTimeStampText, "2024-02-29", true},
        {IsValidTimeStampText, "23:59", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Check(c.Text), c.Valid) << c.Text;
}

// The conversion works in place: the buffer holds text on entry and the stored number on return.
TEST(LiteralChecks, StoredDateTimeFromText) {
    TValue v = Str("2001-02-03");
    EXPECT_TRUE(LiteralToStoredDateTime(v.Bytes.data(), FT::Date));
    // The text takes ten bytes and the day number four, so comparing the whole buffer shows that
    // the other six were cleared.
    EXPECT_EQ(v.Bytes, I32(DayNumber(2001, 2, 3)).Bytes);  // the text is gone
    EXPECT_EQ(DayNumber(2001, 2, 3), 730519);
    EXPECT_EQ(DayNumber(1, 1, 1), 1);

    v = Str("04:05:06.7");
    EXPECT_TRUE(LiteralToStoredDateTime(v.Bytes.data(), FT::Time));
    // Four hours, five minutes and six seconds make 14706000 milliseconds. The ".7" counts as 7
    // milliseconds, not as seven tenths of a second.
    EXPECT_EQ(v.Bytes, I32(14706007).Bytes);

    // A date before 1899 has a negative date-time value, yet the stored form must still be the day
    // times 86400000 plus the 21600000 milliseconds of 06:00.
    v = Str("1850-06-15 06:00");
    EXPECT_TRUE(LiteralToStoredDateTime(v.Bytes.data(), FT::TimeStamp));
    const double expected = static_cast<double>(DayNumber(1850, 6, 15)) * 86400000.0 + 21600000;
    EXPECT_EQ(v.Bytes, F64(expected).Bytes);

    v = Str("2001-02-30");
    EXPECT_FALSE(LiteralToStoredDateTime(v.Bytes.data(), FT::Date));
    // A refused text does not stay behind: the buffer is all zero.
    EXPECT_EQ(v.Bytes, Zero().Bytes);

    v = Str("12:00");
    // For a type that is not a date or time there is nothing to convert, so the call succeeds and
    // leaves the text as it is.
    EXPECT_TRUE(LiteralToStoredDateTime(v.Bytes.data(), FT::Integer));
    EXPECT_EQ(v.Bytes, Str("12:00").Bytes);
}

TEST(StoredDateTime, LinearAlsoBefore1899) {
    // 1899-12-29 06:00 is -0.75: the day below, the time above.
    const double value = EncodeDate(1899, 12, 29) + EncodeTime(6, 0, 0, 0);
    // The day is -1 and 06:00 adds 0.25. The time moves the value forward even below zero, which
    // is what linear means here.
    EXPECT_DOUBLE_EQ(value, -0.75);
    double msecs;
    ASSERT_TRUE(DateTimeToStoredTimeStamp(value, msecs));
    // DateDelta is the stored day number of date-time value 0, so -0.75 belongs to the day before
    // it, a quarter of the way through.
    EXPECT_EQ(msecs, (platform::DateDelta - 1) * 86400000.0 + 21600000);
    EXPECT_DOUBLE_EQ(StoredTimeStampToDateTime(msecs), value);
    int32_t day, time;
    ASSERT_TRUE(DateTimeToStoredDate(value, day));
    ASSERT_TRUE(DateTimeToStoredTime(value, time));
    EXPECT_EQ(day, platform::DateDelta - 1);
    EXPECT_EQ(time, 21600000);
    // The two halves are stored separately and must add up again: -1 for the day and 0.25 for the
    // time.
    EXPECT_DOUBLE_EQ(StoredDateToDateTime(day) + StoredTimeToDateTime(time), value);
    // Values without a usable day number, NaN and 1e300, are refused instead of being cast to an
    // integer.
    EXPECT_FALSE(DateTimeToStoredDate(std::nan(""), day));
    EXPECT_FALSE(DateTimeToStoredTimeStamp(1e300, msecs));
}

// One row of the conversion table. Sizes are in bytes, and Result is the complete expected buffer,
// which is all zero in the rows where Ok is false.
struct TConvertCase {
    const char* Name;
    uint8_t SourceType;
    int SourceSize;
    TValue Source;
    uint8_t DestinationType;
    int DestinationSize;
    int DestinationScale;
    bool Ok;
    TValue Result;
};

TEST(ConvertFieldValue, Matrix) {
    const int32_t day = DayNumber(2001, 2, 3);
    // A stored timestamp is a double in milliseconds: the day number times 86400000, plus the
    // time, here 04:05:06 and 7 milliseconds.
    const double stamp = day * 86400000.0 + 14706007;
    // Floats and BCD lose their fraction going to integers, so 3.99 gives 3 and -3.99 gives -3,
    // but float to BCD rounds, 2.71828 becoming 2.7183. Timestamp to time rounds to the
    // millisecond, and 0.2 before midnight becomes 0, not 86400000. A time alone gets the day
    // DateDelta. Byte types copy raw bytes up to the smaller size: a date into two bytes keeps its
    // low 16 bits. Large integers reach BCD through currency, so 1000000000000000 times 10000
    // overflows and is refused.
    const TConvertCase cases[] = {
        // From strings.
        {"str>int", FT::String, 21, Str("123"), FT::Integer, 4, 0, true, I32(123)},
        {"str>int bad", FT::String, 21, Str("abc"), FT::Integer, 4, 0, false, Zero()},
        {"str>small too big", FT::String, 21, Str("70000"), FT::SmallInt, 2, 0, false, Zero()},
        {"str>small", FT::String, 21, Str("-32768"), FT::SmallInt, 2, 0, true, I16(-32768)},
        {"str>word negative", FT::String, 21, Str("-1"), FT::Word, 2, 0, false, Zero()},
        {"str>word", FT::String, 21, Str("65535"), FT::Word, 2, 0, true, U16(65535)},
        {"str>int too big", FT::String, 21, Str("2147483648"), FT::Integer, 4, 0, false, Zero()},
        {"str>large", FT::String, 21, Str("-9223372036854775808"), FT::LargeInt, 8, 0, true,
         I64(INT64_MIN)},
        {"str>date", FT::String, 21, Str("2001-02-03"), FT::Date, 4, 0, true, I32(day)},
        {"str>date bad", FT::String, 21, Str("2001-02-29"), FT::Date, 4, 0, false, Zero()},
        {"str>time", FT::String, 21, Str("04:05:06.7"), FT::Time, 4, 0, true, I32(14706007)},
        {"str>stamp", FT::String, 31, Str("2001-02-03 04:05:06.7"), FT::TimeStamp, 8, 0, true,
         F64(stamp)},
        {"str>bool", FT::String, 21, Str("tRUE"), FT::Boolean, 2, 0, true, U16(1)},
        {"str>bool bad", FT::String, 21, Str("yes"), FT::Boolean, 2, 0, false, Zero()},
        {"str>float", FT::String, 21, Str("1.5"), FT::Float, 8, 0, true, F64(1.5)},
        {"str>float comma", FT::String, 21, Str("1,5"), FT::Float, 8, 0, false, Zero()},
        {"str>bcd", FT::String, 21, Str("1.5"), FT::Bcd, 34, 2, true, Bcd(2, 15000)},
        {"str>bytes", FT::String, 6, Str("xyz"), FT::Bytes, 4, 0, true, Raw({'x', 'y', 'z', 0})},
        {"str>varbytes", FT::String, 3, Str("xyzw"), FT::VarBytes, 8, 0, true,
         Raw({'x', 'y', 'z'})},
        {"str>blob", FT::String, 21, Str("x"), FT::Blob, 8, 0, false, Zero()},
        // From dates.
        {"date>str", FT::Date, 4, I32(day), FT::String, 21, 0, true, Str("2001-02-03")},
        {"date>stamp", FT::Date, 4, I32(day), FT::TimeStamp, 8, 0, true, F64(day * 86400000.0)},
        {"date>bytes", FT::Date, 4, I32(day), FT::Bytes, 2, 0, true, I32(day & 0xFFFF)},
        {"date>int", FT::Date, 4, I32(day), FT::Integer, 4, 0, false, Zero()},
        {"date 0>str", FT::Date, 4, I32(0), FT::String, 21, 0, false, Zero()},
        // From booleans.
        {"bool>str", FT::Boolean, 2, U16(1), FT::String, 21, 0, true, Str("True")},
        {"bool>str false", FT::Boolean, 2, U16(0), FT::String, 21, 0, true, Str("False")},
        {"bool>large", FT::Boolean, 2, U16(1), FT::LargeInt, 8, 0, true, I64(1)},
        {"bool>word", FT::Boolean, 2, U16(0), FT::Word, 2, 0, true, U16(0)},
        {"bool>bcd", FT::Boolean, 2, U16(1), FT::Bcd, 34, 1, true, Bcd(1, 10000)},
        {"bool>float", FT::Boolean, 2, U16(1), FT::Float, 8, 0, false, Zero()},
        // From small integers.
        {"small>str", FT::SmallInt, 2, I16(-5), FT::String, 21, 0, true, Str("-5")},
        {"small>int", FT::SmallInt, 2, I16(-5), FT::Integer, 4, 0, true, I32(-5)},
        {"small>large", FT::SmallInt, 2, I16(-5), FT::LargeInt, 8, 0, true, I64(-5)},
        {"small>word negative", FT::SmallInt, 2, I16(-5), FT::Word, 2, 0, false, Zero()},
        {"small>word", FT::SmallInt, 2, I16(300), FT::Word, 2, 0, true, U16(300)},
        {"small>bool", FT::SmallInt, 2, I16(-5), FT::Boolean, 2, 0, true, U16(1)},
        {"small>bool 0", FT::SmallInt, 2, I16(0), FT::Boolean, 2, 0, true, U16(0)},
        {"small>float", FT::SmallInt, 2, I16(-5), FT::Float, 8, 0, true, F64(-5)},
        {"small>bcd", FT::SmallInt, 2, I16(-5), FT::Bcd, 34, 0, true, Bcd(0, -50000)},
        // From integers.
        {"int>small", FT::Integer, 4, I32(-1000), FT::SmallInt, 2, 0, true, I16(-1000)},
        {"int>small too big", FT::Integer, 4, I32(70000), FT::SmallInt, 2, 0, false, Zero()},
        {"int>word too big", FT::Integer, 4, I32(70000), FT::Word, 2, 0, false, Zero()},
        {"int>word negative", FT::Integer, 4, I32(-1), FT::Word, 2, 0, false, Zero()},
        {"int>large", FT::Integer, 4, I32(INT32_MIN), FT::LargeInt, 8, 0, true, I64(INT32_MIN)},
        {"int>bool", FT::Integer, 4, I32(1), FT::Boolean, 2, 0, false, Zero()},
        {"int>bcd", FT::Integer, 4, I32(INT32_MAX), FT::Bcd, 34, 2, true,
         Bcd(2, INT32_MAX * 10000LL)},
        {"int>str", FT::Integer, 4, I32(INT32_MIN), FT::String, 21, 0, true, Str("-2147483648")},
        {"int>date", FT::Integer, 4, I32(1), FT::Date, 4, 0, false, Zero()},
        // From floats.
        {"float>int", FT::Float, 8, F64(3.99), FT::Integer, 4, 0, true, I32(3)},
        {"float>int negative", FT::Float, 8, F64(-3.99), FT::Integer, 4, 0, true, I32(-3)},
        {"float>int too big", FT::Float, 8, F64(1e10), FT::Integer, 4, 0, false, Zero()},
        {"float>large", FT::Float, 8, F64(1e10), FT::LargeInt, 8, 0, true, I64(10000000000)},
        {"float>large too big", FT::Float, 8, F64(1e19), FT::LargeInt, 8, 0, false, Zero()},
        {"float>small too big", FT::Float, 8, F64(40000.5), FT::SmallInt, 2, 0, false, Zero()},
        {"float>word", FT::Float, 8, F64(40000.5), FT::Word, 2, 0, true, U16(40000)},
        {"float>word nan", FT::Float, 8, F64(std::nan("")), FT::Word, 2, 0, false, Zero()},
        {"float>str", FT::Float, 8, F64(-1.5), FT::String, 21, 0, true, Str("-1.5")},
        {"float>bcd", FT::Float, 8, F64(2.71828), FT::Bcd, 34, 4, true, Bcd(4, 27183)},
        {"float>bcd too big", FT::Float, 8, F64(1e16), FT::Bcd, 34, 4, false, Zero()},
        {"float>bool", FT::Float, 8, F64(1), FT::Boolean, 2, 0, false, Zero()},
        // From BCD.
        {"bcd>str", FT::Bcd, 34, Bcd(2, 15000), FT::String, 21, 0, true, Str("1.5")},
        {"bcd>small", FT::Bcd, 34, Bcd(4, -123456789), FT::SmallInt, 2, 0, true, I16(-12345)},
        {"bcd>small too big", FT::Bcd, 34, Bcd(0, 400000000), FT::SmallInt, 2, 0, false, Zero()},
        {"bcd>float", FT::Bcd, 34, Bcd(2, -15000), FT::Float, 8, 0, true, F64(-1.5)},
        {"bcd>large", FT::Bcd, 34, Bcd(0, 99990000), FT::LargeInt, 8, 0, true, I64(9999)},
        {"bcd damaged", FT::Bcd, 34, Raw({4, 0, 0xAB}), FT::String, 21, 0, false, Zero()},
        {"bcd>bool", FT::Bcd, 34, Bcd(0, 10000), FT::Boolean, 2, 0, false, Zero()},
        // From bytes.
        {"bytes>int", FT::Bytes, 4, Raw({1, 2, 3, 4}), FT::Integer, 4, 0, true, I32(0x04030201)},
        {"bytes>str", FT::Bytes, 4, Raw({'a', 'b', 'c', 'd'}), FT::String, 3, 0, true, Str("abc")},
        {"varbytes>float", FT::VarBytes, 2, Raw({1, 2, 3}), FT::Float, 8, 0, true, Raw({1, 2})},
        {"bytes>blob", FT::Bytes, 4, Raw({1, 2, 3, 4}), FT::Blob, 8, 0, false, Zero()},
        // From times.
        {"time>str", FT::Time, 4, I32(14706007), FT::String, 21, 0, true, Str("04:05:06.7")},
        {"time>stamp", FT::Time, 4, I32(14706007), FT::TimeStamp, 8, 0, true,
         F64(platform::DateDelta * 86400000.0 + 14706007)},
        {"time>int", FT::Time, 4, I32(5), FT::Integer, 4, 0, false, Zero()},
        // From timestamps.
        {"stamp>str", FT::TimeStamp, 8, F64(stamp), FT::String, 31, 0, true,
         Str("2001-02-03 04:05:06.7")},
        {"stamp>date", FT::TimeStamp, 8, F64(stamp), FT::Date, 4, 0, true, I32(day)},
        {"stamp>time", FT::TimeStamp, 8, F64(stamp + 0.6), FT::Time, 4, 0, true, I32(14706008)},
        {"stamp>time midnight", FT::TimeStamp, 8, F64(day * 86400000.0 - 0.2), FT::Time, 4, 0, true,
         I32(0)},
        {"stamp 0>str", FT::TimeStamp, 8, F64(0), FT::String, 31, 0, false, Zero()},
        {"stamp nan", FT::TimeStamp, 8, F64(std::nan("")), FT::String, 31, 0, false, Zero()},
        {"stamp>int", FT::TimeStamp, 8, F64(stamp), FT::Integer, 4, 0, false, Zero()},
        // From words.
        {"word>small too big", FT::Word, 2, U16(40000), FT::SmallInt, 2, 0, false, Zero()},
        {"word>small", FT::Word, 2, U16(100), FT::SmallInt, 2, 0, true, I16(100)},
        {"word>int", FT::Word, 2, U16(40000), FT::Integer, 4, 0, true, I32(40000)},
        {"word>bool", FT::Word, 2, U16(7), FT::Boolean, 2, 0, true, U16(1)},
        {"word>str", FT::Word, 2, U16(65535), FT::String, 21, 0, true, Str("65535")},
        // From large integers.
        {"large>int too big", FT::LargeInt, 8, I64(1LL << 40), FT::Integer, 4, 0, false, Zero()},
        {"large>int", FT::LargeInt, 8, I64(-5), FT::Integer, 4, 0, true, I32(-5)},
        {"large>word", FT::LargeInt, 8, I64(65536), FT::Word, 2, 0, false, Zero()},
        {"large>bcd too big", FT::LargeInt, 8, I64(1000000000000000), FT::Bcd, 34, 0, false,
         Zero()},
        {"large>bcd", FT::LargeInt, 8, I64(-922337203685477), FT::Bcd, 34, 0, true,
         Bcd(0, -9223372036854770000)},
        {"large>float", FT::LargeInt, 8, I64(1LL << 53), FT::Float, 8, 0, true,
         F64(9007199254740992.0)},
        {"large>bool", FT::LargeInt, 8, I64(1), FT::Boolean, 2, 0, false, Zero()},
        // Same type.
        {"str>shorter str", FT::String, 7, Str("abcdef"), FT::String, 4, 0, true, Str("abcd")},
        {"bytes>bytes", FT::Bytes, 3, Raw({1, 2, 3, 4}), FT::Bytes, 8, 0, true, Raw({1, 2, 3})},
    };
    for (const auto& c : cases) {
        // Conversion overwrites its source, so each case works on a copy and the table stays
        // intact.
        TValue buffer = c.Source;
        const bool ok = ConvertFieldValue(c.SourceType, c.SourceSize, 0, buffer.Bytes.data(),
                                          c.DestinationScale, c.DestinationSize, c.DestinationType);
        EXPECT_EQ(ok, c.Ok) << c.Name;
        // Compared twice on purpose: the hex of the first 40 bytes, enough for a whole BCD record,
        // gives a readable message, while the check below covers the rest of the buffer.
        EXPECT_EQ(Hex(buffer.Bytes.data(), 40), Hex(c.Result.Bytes.data(), 40)) << c.Name;
        EXPECT_EQ(buffer.Bytes, c.Result.Bytes) << c.Name;
    }
}

TEST(ConvertFieldValue, UntouchedPairs) {
    // Same-type numbers and sources without a value form keep every byte, trailing ones too.
    TValue value = Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    for (const auto& [source, destination] :
         std::vector<std::pair<uint8_t, uint8_t>>{{FT::Integer, FT::Integer},
                                                  {FT::Bcd, FT::Bcd},
                                                  {FT::Blob, FT::String},
                                                  {FT::Raw4, FT::Integer},
                                                  {FT::Raw10, FT::Float}}) {
        TValue buffer = value;
        // Success is expected although nothing is converted. The size 4 is passed for every pair,
        // even for wider types such as Bcd, and must not cause the bytes after it to be cleared.
        EXPECT_TRUE(ConvertFieldValue(source, 4, 0, buffer.Bytes.data(), 0, 4, destination));
        EXPECT_EQ(buffer.Bytes, value.Bytes) << int(source) << ">" << int(destination);
    }
    // A text without its terminator is read to the source's size, never past it.
    TValue full;
    // Every byte is a digit, so no zero ends the text. Read to its size of 251 the number is far
    // too large for an Integer, and the call fails.
    full.Bytes.fill('7');
    EXPECT_FALSE(ConvertFieldValue(FT::String, 251, 0, full.Bytes.data(), 0, 4, FT::Integer));
    // Filled again because a failed conversion leaves the buffer zeroed.
    full.Bytes.fill('7');
    // Puts letters right after the three digits. Reading even one byte past the source size of 3
    // would turn "777" into an invalid number, so the result 777 proves where reading stopped.
    std::memset(full.Bytes.data() + 3, 'x', 248);
    EXPECT_TRUE(ConvertFieldValue(FT::String, 3, 0, full.Bytes.data(), 0, 4, FT::Integer));
    EXPECT_EQ(LoadI32LE(full.Bytes.data()), 777);
}

}  // namespace
}  // namespace quarne
