// The engine's field types: their codes, their physical sizes in a record, the stored forms of
// their values (all little-endian), BCD and currency conversion and rounding, the checks of
// literal texts, and the conversion of a value from one field type to another used by the
// restructure, INSERT and UPDATE, and CAST. Key forms of the values are in key_encoding.h.
//
// Stored forms: string: characters, zero-terminated and zero-padded (declared size + 1);
// date: signed 32-bit day number, 0001-01-01 is day 1; time: signed 32-bit milliseconds
// since midnight; timestamp: 64-bit float, day number times 86,400,000 plus milliseconds;
// boolean: 16-bit 0 or 1; small integer, integer, large integer: signed 16, 32, 64 bits;
// word: unsigned 16 bits; float: IEEE 64-bit; BCD: the 34-byte BCD record (below).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/text_formats.h"
#include "platform/classes/date_time.h"

namespace quarne {

// Type codes: the type byte of a field descriptor.
namespace FieldType {
constexpr uint8_t String = 1;
constexpr uint8_t Date = 2;
constexpr uint8_t Blob = 3;
constexpr uint8_t Boolean = 4;
constexpr uint8_t SmallInt = 5;
constexpr uint8_t Integer = 6;
constexpr uint8_t Float = 7;
constexpr uint8_t Bcd = 8;
constexpr uint8_t Bytes = 9;
constexpr uint8_t Time = 10;
constexpr uint8_t TimeStamp = 11;
constexpr uint8_t Word = 12;
constexpr uint8_t Raw4 = 13;   // no other use in the engine
constexpr uint8_t Raw10 = 14;  // no other use in the engine
constexpr uint8_t VarBytes = 15;
constexpr uint8_t LargeInt = 18;
}  // namespace FieldType

// Subtype codes refining a type.
namespace FieldSubType {
constexpr uint8_t Money = 21;          // on float
constexpr uint8_t Memo = 22;           // on BLOB
constexpr uint8_t Binary = 23;         // on BLOB
constexpr uint8_t FormattedMemo = 24;  // on BLOB
constexpr uint8_t Graphic = 26;        // on BLOB
constexpr uint8_t TypedBinary = 28;    // on BLOB
constexpr uint8_t AutoInc = 29;        // on integer
constexpr uint8_t FixedString = 31;    // on string
constexpr uint8_t WideString = 32;     // on string
}  // namespace FieldSubType

// A value buffer: 250 characters and the terminator, or any stored value.
constexpr int FieldValueBufferSize = 251;
// The 34-byte BCD record: precision (digits), sign and places (sign in bit 7, places in
// bits 0 to 5), then 32 bytes of packed decimal digits, two per byte, the first digit in
// the high half of the first byte. The last `places` digits of the `precision` are decimals.
constexpr int BcdSize = 34;
constexpr int BcdPrecisionWritten = 32;

// Offsets in the 768-byte field descriptor of the data file that this file reads and sets.
constexpr int FieldDescTypeOffset = 84;
constexpr int FieldDescSubTypeOffset = 85;
constexpr int FieldDescSizeOffset = 86;
constexpr int FieldDescScaleOffset = 87;
constexpr int FieldDescPhysicalSizeOffset = 88;
constexpr int FieldDescPhysicalScaleOffset = 89;

// The type codes a field may have; the types whose descriptor declares a size (string,
// bytes, variable bytes); the numeric types and, among them, the integers.
bool IsKnownFieldType(uint8_t type);
bool HasDeclaredSize(uint8_t type);
bool IsNumberType(uint8_t type);
bool IsIntegerType(uint8_t type);

// Bytes a field of the type takes in a record (its flag byte not counted).
int FieldPhysicalSize(uint8_t type, int declaredSize);
// Bytes of the field's key form: 8 for BCD, else the physical size.
int FieldKeySize(uint8_t type, int physicalSize);
// The same on a 768-byte field descriptor.
void SetFieldPhysicalSize(uint8_t* descriptor);
void SetFieldPhysicalScale(uint8_t* descriptor);
int GetFieldKeySize(const uint8_t* descriptor);

// -x, wrapping for the most negative value (handles are passed negated).
int32_t NegateInteger(int32_t x);

// BCD and currency.
//
// Writes the BCD record of the amount with precision 32 and scale places (0 to 32), rounding
// half away from zero below four places. False, and a zero record, when the scale is out of
// range or the amount's whole digits do not fit 32 - scale.
bool CurrencyToBcd(int scale, TCurrency value, uint8_t* bcd);
// The amount of a BCD record, rounded half away from zero to four decimals. False for a
// record that does not hold a valid number (a digit above 9, places above the precision,
// precision above 64) or whose value does not fit currency. Precision 0 is the value 0.
bool TryBcdToCurrency(const uint8_t* bcd, TCurrency& result);
// TryBcdToCurrency, 0 for a record it refuses.
TCurrency BcdToCurrency(const uint8_t* bcd);

// x to the power n by repeated multiplication (1 for n 0, x for n 1 or x 0; a negative n
// gives the reciprocal).
double FloatPower(int n, double x);
// Half away from zero to places decimals (negative places round to tens, hundreds, ...).
double RoundToPlaces(int places, double x);
// x to the power n in currency arithmetic, each product rounded to four decimals.
TCurrency CurrencyPower(int n, TCurrency x);
// The whole part of an amount (toward zero).
TCurrency CurrencyIntPart(TCurrency value);
// Half away from zero to places decimals; places above 4 count as 4, negative places round
// to tens, hundreds, ...; an amount whose rounding would leave the range is truncated.
TCurrency RoundCurrency(int places, TCurrency value);

// Literal checks: true when the text converts; they never raise.
bool IsValidWordText(std::string_view text);
bool IsValidIntegerText(std::string_view text);
bool IsValidSmallIntText(std::string_view text);
bool IsValidLargeIntText(std::string_view text);
bool IsValidBooleanText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidBcdText(std::string_view text);
bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidTimeStampText(std::string_view text);

// Stored date and time forms to and from the platform's date-time. The To-forms fail (and
// give 0) for values that are not finite or whose day does not fit 32 bits.
platform::TDateTime StoredDateToDateTime(int32_t dayNumber);
bool DateTimeToStoredDate(platform::TDateTime value, int32_t& dayNumber);
platform::TDateTime StoredTimeToDateTime(int32_t msecs);
// The time of day in milliseconds (the day is dropped).
bool DateTimeToStoredTime(platform::TDateTime value, int32_t& msecs);
platform::TDateTime StoredTimeStampToDateTime(double msecs);
bool DateTimeToStoredTimeStamp(platform::TDateTime value, double& msecs);

// The buffer (a value buffer) holds a null-terminated text; for a date, time or timestamp
// type it is replaced by the stored value (the rest of the text zeroed). A text that does
// not parse stores 0 and gives false. Other types give true and leave the buffer alone.
bool LiteralToStoredDateTime(uint8_t* buffer, uint8_t type);

// Converts the value in the 251-byte value buffer, in its stored form, from the source type
// to the destination type. Sizes are physical sizes; scales are BCD places. The converted
// value is written at the start of the zero-filled buffer; texts are written whole (at most
// 250 characters) and zero-terminated, the caller keeping as much as the destination holds.
// False, with a zero value, when the value does not convert: a text that does not parse, a
// number that does not fit the destination (never its low bits), a day outside the calendar
// for a text, an unsupported pair.
// Same-type pairs other than strings and bytes, and sources of no value form (BLOB and the
// raw types 13 and 14), give true with the buffer untouched.
bool ConvertFieldValue(uint8_t sourceType, int sourceSize, int sourceScale, uint8_t* buffer,
                       int destinationScale, int destinationSize, uint8_t destinationType);

}  // namespace quarne
