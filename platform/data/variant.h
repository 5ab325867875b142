// TVariant: the framework's dynamically typed value, as Locate, Lookup, field values and
// query parameters pass it. A variant is unassigned (varEmpty, nothing given), null (varNull,
// an explicit "no value"), a whole number of one of the platform's integer kinds, a float, a
// currency amount (ten-thousandths in 64 bits), a boolean, a string (single-byte text), a
// date-time (platform TDateTime), a byte array, or an array of variants (the values of a
// multi-field Locate).
//
// Conversions (As...) follow the value, independent of the locale: numbers are written and
// read with "." as the decimal point and the platform's general float form; date-times as
// "yyyy-mm-dd", "hh:nn:ss" (".zzz" when the milliseconds are not 0) or both joined by a blank;
// booleans as "True" and "False" (read without regard to case; a number is also read, any
// value but 0 being true). Unassigned converts to 0, "" and false; null and arrays convert to
// nothing and raise EVariantError; a text that does not read as the wanted kind raises
// EConvertError; a number out of the wanted range raises EVariantError.
//
// Comparison (Compare) never raises: null equals null and unassigned equals unassigned, and
// either is "not equal" to everything else; numbers, booleans and date-times compare by
// value across kinds; strings byte by byte (or without regard to case); a string and a number
// or date-time compare by the string's value when it reads as one, else "not equal"; byte
// arrays byte by byte; arrays element by element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/classes/date_time.h"
#include "platform/classes/exception.h"
#include "platform/classes/number_text.h"

namespace platform {

// A variant that cannot be converted or compared as asked.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

enum class TVarType : uint8_t {
    varEmpty,
    varNull,
    varSmallint,  // 16-bit signed
    varInteger,   // 32-bit signed
    varDouble,
    varCurrency,  // 64-bit ten-thousandths
    varDate,
    varBoolean,
    varByte,      // 8-bit unsigned
    varWord,      // 16-bit unsigned
    varLongWord,  // 32-bit unsigned
    varInt64,
    varString,
    varBytes,     // array of bytes
    varArray,     // array of variants
};

// The kind's name as messages show it ("Integer", "String", ...).
const char* VarTypeName(TVarType type);

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// Ten-thousandths of a currency amount.
constexpr int64_t CurrencyScale = 10000;

class TVariant {
public:
    TVariant() = default;  // unassigned
    TVariant(int32_t value) : Type(TVarType::varInteger), Value(int64_t{value}) {}
    TVariant(int64_t value) : Type(TVarType::varInt64), Value(value) {}
    TVariant(double value) : Type(TVarType::varDouble), Value(value) {}
    TVariant(bool value) : Type(TVarType::varBoolean), Value(int64_t{value}) {}
    TVariant(std::string value) : Type(TVarType::varString), Value(std::move(value)) {}
    TVariant(const char* value) : TVariant(std::string(value)) {}

    static TVariant Null();
    static TVariant Smallint(int16_t value);
    static TVariant Byte(uint8_t value);
    static TVariant Word(uint16_t value);
    static TVariant LongWord(uint32_t value);
    // The amount rounded to the nearest ten-thousandth (ties to even); EVariantError beyond
    // the 64-bit range or for a value that is not finite.
    static TVariant Currency(double amount);
    static TVariant CurrencyUnits(int64_t tenThousandths);
    static TVariant DateTime(TDateTime value);
    static TVariant Bytes(std::vector<uint8_t> bytes);
    static TVariant Array(std::vector<TVariant> elements);

    TVarType VarType() const { return Type; }
    bool IsEmpty() const { return Type == TVarType::varEmpty; }
    bool IsNull() const { return Type == TVarType::varNull; }
    // Unassigned or null: no value (what a field or parameter reads as null).
    bool IsClear() const { return IsEmpty() || IsNull(); }
    bool IsArray() const { return Type == TVarType::varArray; }
    // Any integer kind, float, currency (not boolean or date-time).
    bool IsNumeric() const;

    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsFloat() const;
    // Ten-thousandths.
    int64_t AsCurrencyUnits() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    std::string AsString() const;
    // A byte array as it stands; a string as its bytes.
    std::vector<uint8_t> AsBytes() const;

    // This value converted to the given kind (varEmpty and varNull give those values;
    // varArray and varBytes only from values of that kind, or bytes from a string).
    TVariant AsType(TVarType type) const;

    // Elements of an array; an array of no elements for anything else.
    const std::vector<TVariant>& Elements() const;
    int ElementCount() const { return static_cast<int>(Elements().size()); }
    // Raises EVariantError outside 0 .. ElementCount - 1.
    const TVariant& Element(int index) const;

    static TVariantRelationship Compare(const TVariant& a, const TVariant& b,
                                        bool caseInsensitive = false);
    bool operator==(const TVariant& other) const {
        return Compare(*this, other) == TVariantRelationship::vrEqual;
    }

private:
    TVariant(TVarType type, int64_t value) : Type(type), Value(value) {}

    [[noreturn]] void CastError(TVarType to) const;
    bool IsWhole() const;  // integer kinds and boolean: held as int64_t

    TVarType Type = TVarType::varEmpty;
    // Integer kinds, boolean and currency units: int64_t; float and date-time: double.
    std::variant<int64_t, double, std::string, std::vector<uint8_t>,
                 std::shared_ptr<const std::vector<TVariant>>>
        Value{int64_t{0}};
};

// Text forms used by the conversions, also for callers that format values alike.
// Floats: the platform's general form with 15 digits; read with TryTextToFloat
// (number_text.h).
inline std::string FloatToText(double value) {
    return FormatFloatGeneral(value, 15);
}
std::string CurrencyToText(int64_t tenThousandths);
std::string DateTimeToText(TDateTime value);
bool TryTextToDateTime(std::string_view text, TDateTime& result);

}  // namespace platform
