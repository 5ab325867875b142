// The typed fields: native buffer forms and conversions (see typed_fields.h).
#include "platform/data/typed_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/classes/exception.h"
#include "platform/classes/text_case.h"
#include "platform/data/database_error.h"

namespace platform {
namespace {

// Converts column values between the native bytes of a record buffer and text, numbers, dates,
// variants and byte vectors. Getters fill a local buffer with GetData and decode it, and a false
// return there means null and gives 0, false, "" or a null variant. Setters check the value,
// encode it into a local buffer and hand it to SetData, so a refused value leaves the field as it
// was. Most setters funnel into one writer per class, which holds the range check. BLOB fields
// bypass the buffer and go through a dataset stream instead.
[[noreturn]] void ConvertError(const char* format, const std::string& text) {
    throw EConvertError(FormatMessage(format, {text}));
}

// Accepts the text only when the whole of it is one number, so "12x" and " 12" fail, as does
// 9223372036854775808, which is one too large. from_chars takes no leading "+", hence the skip
// before it.
bool TextToInt64(const std::string& text, int64_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && first != last;
}

// Double to int64_t by rounding, without leaving the range (undefined behaviour otherwise).
bool RoundToInt64(double value, int64_t& result) {
    if (!std::isfinite(value)) return false;
    // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4.
    const double rounded = std::nearbyint(value);
    // The bounds are -2^63, which fits int64_t, and 2^63, which does not. The largest int64_t has
    // no exact double, so the upper test must be >= against 2^63.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return false;
    result = static_cast<int64_t>(rounded);
    return true;
}

}  // namespace

// ---- strings ----

TStringField::TStringField(TComponent* owner, int32_t size) : TField(owner, ftString, size) {}

std::string TStringField::GetAsString() const {
    std::string buffer(static_cast<size_t>(GetDataSize()), '\0');
    if (!GetData(buffer.data())) return std::string();
    // The text ends at the first zero byte, so the unused rest of the column is dropped.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The buffer starts zeroed and at most Size characters are copied, so the terminator is always
// there: with Size 5, "abcdefg" is stored as "abcde" and a zero. An empty text is passed to
// SetData like any other, where the numeric fields call Clear.
void TStringField::SetAsString(const std::string& value) {
    std::string buffer(static_cast<size_t>(GetDataSize()), '\0');
    std::memcpy(buffer.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())));
    SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const {
    const int64_t value = GetAsLargeint();
    // The check comes before the cast, which would otherwise silently drop the high bits of a
    // number such as 3000000000.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        ConvertError(SInvalidInteger, GetAsString());
    return static_cast<int32_t>(value);
}

void TStringField::SetAsInteger(int32_t value) {
    SetAsString(std::to_string(value));
}

int64_t TStringField::GetAsLargeint() const {
    const std::string text = GetAsString();
    // Null and empty text both read as 0; without this test an empty text would raise a conversion
    // error.
    if (text.empty()) return 0;
    int64_t value = 0;
    if (!TextToInt64(text, value)) ConvertError(SInvalidInteger, text);
    return value;
}

void TStringField::SetAsLargeint(int64_t value) {
    SetAsString(std::to_string(value));
}

double TStringField::GetAsFloat() const {
    const std::string text = GetAsString();
    if (text.empty()) return 0;
    double value = 0;
    if (!TryTextToFloat(text, value)) ConvertError(SInvalidFloat, text);
    return value;
}

void TStringField::SetAsFloat(double value) {
    SetAsString(FloatToText(value));
}

bool TStringField::GetAsBoolean() const {
    const std::string text = GetAsString();
    // The empty test is needed because strchr also finds the terminating zero of its list, so an
    // empty text would read as true.
    return !text.empty() && std::strchr("TtYy", text[0]) != nullptr;
}

void TStringField::SetAsBoolean(bool value) {
    SetAsString(value ? "T" : "F");
}

TDateTime TStringField::GetAsDateTime() const {
    const std::string text = GetAsString();
    if (text.empty()) return 0;
    TDateTime value = 0;
    if (!TryTextToDateTime(text, value)) ConvertError(SInvalidDateTime, text);
    return value;
}

void TStringField::SetAsDateTime(TDateTime value) {
    SetAsString(DateTimeToText(value));
}

TVariant TStringField::GetAsVariant() const {
    // Only here can a caller tell a null column from an empty text, as GetAsString gives "" for
    // both.
    if (IsNull()) return TVariant::Null();
    return TVariant(GetAsString());
}

// ---- integers ----

TIntegerKindField::TIntegerKindField(TComponent* owner, TFieldType type, int32_t size, int64_t min,
                                     int64_t max)
    : TField(owner, type, size), FMin(min), FMax(max) {}

// Widens the stored 2, 4 or 8 bytes to 64 bits. Returns false for null and leaves value untouched,
// which lets callers choose between 0, "" and a null variant.
bool TIntegerKindField::Read(int64_t& value) const {
    uint8_t buffer[8] = {};
    if (!GetData(buffer)) return false;
    switch (Size()) {
        case 2:
            // Both 2-byte kinds share this case, and the sign of the minimum tells them apart: the
            // bytes FF FF are -1 in a small integer field and 65535 in a word field.
            if (FMin < 0) {
                int16_t v;
                std::memcpy(&v, buffer, 2);
                value = v;
            } else {
                uint16_t v;
                std::memcpy(&v, buffer, 2);
                value = v;
            }
            break;
        case 4: {
            int32_t v;
            std::memcpy(&v, buffer, 4);
            value = v;
            break;
        }
        default:
            std::memcpy(&value, buffer, 8);
    }
    return true;
}

void TIntegerKindField::SetAsLargeint(int64_t value) {
    // Every integer setter ends here, so this one test guards all the narrowing casts below. 40000
    // is refused by a small integer field and accepted by a word field.
    if (value < FMin || value > FMax) ValueError();
    uint8_t buffer[8] = {};
    if (Size() == 2) {
        const auto v = static_cast<uint16_t>(value);  // two's complement for the signed kind
        std::memcpy(buffer, &v, 2);
    } else if (Size() == 4) {
        const auto v = static_cast<int32_t>(value);
        std::memcpy(buffer, &v, 4);
    } else {
        std::memcpy(buffer, &value, 8);
    }
    SetData(buffer);
}

int64_t TIntegerKindField::GetAsLargeint() const {
    int64_t value = 0;
    return Read(value) ? value : 0;
}

int32_t TIntegerKindField::GetAsInteger() const {
    const int64_t value = GetAsLargeint();
    // Only the 8-byte kind can fail this test; the ranges of the others lie within 32 bits.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        ValueError();
    return static_cast<int32_t>(value);
}

void TIntegerKindField::SetAsInteger(int32_t value) {
    SetAsLargeint(value);
}

double TIntegerKindField::GetAsFloat() const {
    // Beyond 2^53 a double cannot hold every whole number, so large 8-byte values may come out
    // rounded.
    return static_cast<double>(GetAsLargeint());
}

void TIntegerKindField::SetAsFloat(double value) {
    int64_t whole = 0;
    // Rounding comes before the range check: in a small integer field 32767.4 is stored as 32767,
    // while 32767.6 becomes 32768 and is refused by SetAsLargeint.
    if (!RoundToInt64(value, whole)) ValueError();
    SetAsLargeint(whole);
}

std::string TIntegerKindField::GetAsString() const {
    int64_t value = 0;
    // Uses Read rather than GetAsLargeint so that null gives "" and a stored zero gives "0".
    return Read(value) ? std::to_string(value) : std::string();
}

void TIntegerKindField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t number = 0;
    if (!TextToInt64(value, number)) ConvertError(SInvalidInteger, value);
    SetAsLargeint(number);
}

TVariant TIntegerKindField::GetAsVariant() const {
    int64_t value = 0;
    if (!Read(value)) return TVariant::Null();
    // The variant keeps the column's own width and sign. The default case serves ftInteger and
    // ftAutoInc, whose values were read from 4 bytes and so fit the cast.
    switch (DataType()) {
        case ftSmallint:
            return TVariant::Smallint(static_cast<int16_t>(value));
        case ftWord:
            return TVariant::Word(static_cast<uint16_t>(value));
        case ftLargeint:
            return TVariant(value);
        default:
            return TVariant(static_cast<int32_t>(value));
    }
}

void TIntegerKindField::SetVarValue(const TVariant& value) {
    // Taking the variant as 64 bits leaves the range decision to SetAsLargeint, whatever the width
    // of the column.
    SetAsLargeint(value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* owner)
    : TIntegerKindField(owner, ftSmallint, 2, -32768, 32767) {}

// The minimum of 0 does double duty: it refuses negative values and makes Read treat the two bytes
// as unsigned.
TWordField::TWordField(TComponent* owner) : TIntegerKindField(owner, ftWord, 2, 0, 65535) {}

TIntegerField::TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}

// Lets a descendant keep the 4-byte form and range under its own data type, as TAutoIncField does.
TIntegerField::TIntegerField(TComponent* owner, TFieldType type)
    : TIntegerKindField(owner, type, 4, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()) {}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}

TLargeintField::TLargeintField(TComponent* owner)
    : TIntegerKindField(owner, ftLargeint, 8, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max()) {}

// ---- floats ----

TFloatField::TFloatField(TComponent* owner) : TField(owner, ftFloat, 0) {}
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}

double TFloatField::GetAsFloat() const {
    double value = 0;
    return GetData(&value) ? value : 0;
}

void TFloatField::SetAsFloat(double value) {
    // Keeps infinities and NaN out of the record; the text, integer and variant setters of this
    // class pass through here too.
    if (!std::isfinite(value)) ValueError();
    SetData(&value);
}

int32_t TFloatField::GetAsInteger() const {
    int64_t whole = 0;
    // Null reads as 0 through GetAsFloat. RoundToInt64 must succeed before whole is compared,
    // since it leaves whole at 0 on failure.
    if (!RoundToInt64(GetAsFloat(), whole) || whole < std::numeric_limits<int32_t>::min() ||
        whole > std::numeric_limits<int32_t>::max())
        ValueError();
    return static_cast<int32_t>(whole);
}

void TFloatField::SetAsInteger(int32_t value) {
    SetAsFloat(value);
}

std::string TFloatField::GetAsString() const {
    double value = 0;
    return GetData(&value) ? FloatToText(value) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    double number = 0;
    if (!TryTextToFloat(value, number)) ConvertError(SInvalidFloat, value);
    SetAsFloat(number);
}

TVariant TFloatField::GetAsVariant() const {
    double value = 0;
    return GetData(&value) ? TVariant(value) : TVariant::Null();
}

// Differs from the base class only in the variant kind, so that the value is treated as a currency
// amount and not as a plain float.
TVariant TCurrencyField::GetAsVariant() const {
    double value = 0;
    return GetData(&value) ? TVariant::Currency(value) : TVariant::Null();
}

// ---- BCD ----

TBCDField::TBCDField(TComponent* owner, int32_t scale) : TField(owner, ftBCD, scale) {}

// The stored number counts ten-thousandths, so 12.5 is 125000. The scale given to the constructor
// plays no part in this: with a scale of 2 the stored number is the same.
bool TBCDField::Read(int64_t& units) const {
    return GetData(&units);
}

void TBCDField::Write(int64_t units) {
    SetData(&units);
}

double TBCDField::GetAsFloat() const {
    int64_t units = 0;
    return Read(units) ? static_cast<double>(units) / CurrencyScale : 0;
}

void TBCDField::SetAsCurrency(double value) {
    int64_t units = 0;
    // 1.23456 becomes 12345.6, is rounded to 12346 and reads back as 1.2346. A huge finite value
    // can turn infinite in the multiplication, and RoundToInt64 refuses that as well.
    if (!std::isfinite(value) || !RoundToInt64(value * CurrencyScale, units)) ValueError();
    Write(units);
}

int32_t TBCDField::GetAsInteger() const {
    int64_t units = 0;
    if (!Read(units)) return 0;
    int64_t whole = 0;
    // The amount is rounded to a whole number, halves to even: 25000 units are 2.5 and give 2. The
    // range test matters because 64-bit units reach amounts far beyond 32 bits.
    if (!RoundToInt64(static_cast<double>(units) / CurrencyScale, whole) ||
        whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
        ValueError();
    return static_cast<int32_t>(whole);
}

void TBCDField::SetAsInteger(int32_t value) {
    // The value is widened before multiplying, as 300000 times 10000 is already too large for 32
    // bits. No range check is needed, since every 32-bit value fits once scaled.
    Write(int64_t{value} * CurrencyScale);
}

std::string TBCDField::GetAsString() const {
    int64_t units = 0;
    // The text is made from the whole units, so no digit is lost to a double on the way out.
    // SetAsString does go through a double.
    return Read(units) ? CurrencyToText(units) : std::string();
}

void TBCDField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    double number = 0;
    if (!TryTextToFloat(value, number)) ConvertError(SInvalidFloat, value);
    SetAsCurrency(number);
}

TVariant TBCDField::GetAsVariant() const {
    int64_t units = 0;
    return Read(units) ? TVariant::CurrencyUnits(units) : TVariant::Null();
}

void TBCDField::SetVarValue(const TVariant& value) {
    // Units pass straight from variant to field, and GetAsVariant does the same in the other
    // direction, so copying between BCD fields by variant is exact.
    Write(value.AsCurrencyUnits());
}

// ---- booleans ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean, 0) {}

bool TBooleanField::GetAsBoolean() const {
    int16_t value = 0;
    return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    const int16_t stored = value ? 1 : 0;
    SetData(&stored);
}

std::string TBooleanField::GetAsString() const {
    int16_t value = 0;
    if (!GetData(&value)) return std::string();
    return value != 0 ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& value) {
    auto same = [&](const char* word) {
        const size_t n = std::strlen(word);
        if (value.size() != n) return false;
        for (size_t i = 0; i < n; ++i)
            if ((value[i] | 0x20) != (word[i] | 0x20)) return false;
        return true;
    };
    if (value.empty())
        Clear();
    else if (same("true"))
        SetAsBoolean(true);
    else if (same("false"))
        SetAsBoolean(false);
    else
        ConvertError(SInvalidBoolean, value);
}

TVariant TBooleanField::GetAsVariant() const {
    int16_t value = 0;
    // The comparison turns any nonzero stored number into a true boolean variant, not into an
    // integer one.
    return GetData(&value) ? TVariant(value != 0) : TVariant::Null();
}

// ---- dates and times ----

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

TDateTime TDateTimeField::GetAsDateTime() const {
    // Eight bytes hold the largest of the three native forms; the 4-byte date and time use the
    // first half.
    uint8_t buffer[8] = {};
    if (!GetData(buffer)) return 0;
    TTimeStamp stamp;
    switch (DataType()) {
        case ftDate:
            std::memcpy(&stamp.Date, buffer, 4);
            break;
        case ftTime:
            std::memcpy(&stamp.Time, buffer, 4);
            // DateDelta is the day number of the TDateTime zero date, so the result has a whole
            // part of 0 and only the time as its fraction.
            stamp.Date = DateDelta;
            break;
        default: {
            double msecs;
            std::memcpy(&msecs, buffer, 8);
            // The limit keeps the day number within int32_t: 1e17 milliseconds are about 1.16
            // billion days. A stored value beyond it, or one that is not finite, reads as 0
            // instead of raising.
            if (!std::isfinite(msecs) || std::fabs(msecs) > 1e17) return 0;
            // floor keeps the time part from going negative: 129,600,000 splits into day 1 and
            // 43,200,000 (noon), and -1 into day -1 and 86,399,999.
            const double days = std::floor(msecs / MSecsPerDay);
            stamp.Date = static_cast<int32_t>(days);
            stamp.Time = static_cast<int32_t>(msecs - days * MSecsPerDay);
        }
    }
    return TimeStampToDateTime(stamp);
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
    TTimeStamp stamp;
    // The conversion must succeed before stamp is looked at. A time field stores only the
    // milliseconds, so its day is not checked.
    if (!DateTimeToTimeStamp(value, stamp) ||
        (DataType() != ftTime && (stamp.Date < 1 || stamp.Date > MaxDateNumber)))
        ValueError();
    uint8_t buffer[8] = {};
    switch (DataType()) {
        case ftDate:
            std::memcpy(buffer, &stamp.Date, 4);
            break;
        case ftTime:
            std::memcpy(buffer, &stamp.Time, 4);
            break;
        default: {
            // Day 2 at 01:00 gives 172,800,000 + 3,600,000 = 176,400,000. Days count from 1, so
            // midnight of day 1 is stored as 86,400,000. The cast to double comes first because
            // the product does not fit 32 bits.
            const double msecs = static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
            std::memcpy(buffer, &msecs, 8);
        }
    }
    SetData(buffer);
}

std::string TDateTimeField::GetAsString() const {
    // Null must be told apart here, because GetAsDateTime gives 0 for it and 0 is also a valid
    // moment.
    if (IsNull()) return std::string();
    const TDateTime value = GetAsDateTime();
    switch (DataType()) {
        case ftDate:
            return DateTimeToText(std::floor(value));
        // Midnight alone would read as the zero date.
        case ftTime:
            return value == 0 ? "00:00:00" : DateTimeToText(value);
        default:
            return DateTimeToText(value);
    }
}

void TDateTimeField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    TDateTime parsed = 0;
    if (!TryTextToDateTime(value, parsed)) ConvertError(SInvalidDateTime, value);
    SetAsDateTime(parsed);
}

TVariant TDateTimeField::GetAsVariant() const {
    if (IsNull()) return TVariant::Null();
    return TVariant::DateTime(GetAsDateTime());
}

// ---- bytes ----

TBytesField::TBytesField(TComponent* owner, int32_t size) : TField(owner, ftBytes, size) {}
TVarBytesField::TVarBytesField(TComponent* owner, int32_t size)
    : TBytesField(owner, ftVarBytes, size) {}

// Fixed-length fields return the whole buffer, padding included. Variable-length ones return just
// the counted bytes: with Size 4, the buffer 02 00 41 42 00 00 gives 41 42. Null gives an empty
// vector.
std::vector<uint8_t> TBytesField::GetAsBytes() const {
    std::vector<uint8_t> buffer(static_cast<size_t>(GetDataSize()));
    if (!GetData(buffer.data())) return {};
    if (DataType() != ftVarBytes) return buffer;
    uint16_t length;
    std::memcpy(&length, buffer.data(), 2);
    // The stored length is capped at Size so that a larger number in the record cannot take the
    // copy past the end of the buffer.
    const size_t kept = std::min<size_t>(length, static_cast<size_t>(Size()));
    return std::vector<uint8_t>(buffer.begin() + 2,
                                buffer.begin() + 2 + static_cast<ptrdiff_t>(kept));
}

void TBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
    if (value.size() > static_cast<size_t>(Size())) ValueError();
    std::vector<uint8_t> buffer(static_cast<size_t>(Size()));
    std::copy(value.begin(), value.end(), buffer.begin());
    SetData(buffer.data());
}

void TVarBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
    if (value.size() > static_cast<size_t>(Size())) ValueError();
    std::vector<uint8_t> buffer(static_cast<size_t>(GetDataSize()));
    const auto length = static_cast<uint16_t>(value.size());
    // The length goes in front in the layout GetAsBytes reads back; the bytes after the value stay
    // zero.
    std::memcpy(buffer.data(), &length, 2);
    std::copy(value.begin(), value.end(), buffer.begin() + 2);
    SetData(buffer.data());
}

std::string TBytesField::GetAsString() const {
    const std::vector<uint8_t> bytes = GetAsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TBytesField::SetAsString(const std::string& value) {
    // SetAsBytes is virtual, so the same text is zero-padded in a fixed-length field and gets a
    // length prefix in a variable-length one.
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

TVariant TBytesField::GetAsVariant() const {
    if (IsNull()) return TVariant::Null();
    return TVariant::Bytes(GetAsBytes());
}

// ---- BLOBs ----

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
TMemoField::TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}

// Single way to the BLOB data for both reading and writing; it either returns a stream, which the
// caller owns, or raises. The const_cast is there because the getters are const while
// CreateBlobStream takes a non-const field.
std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode mode) const {
    if (DataSet() == nullptr) DatabaseError(SDataSetClosed, this);
    std::unique_ptr<TStream> stream =
        DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), mode);
    if (stream == nullptr) AccessError("BLOB");
    return stream;
}

std::string TBlobField::GetAsString() const {
    std::unique_ptr<TStream> stream = OpenStream(bmRead);
    const int64_t size = stream->Size();
    // ReadBuffer takes a 32-bit count, so a larger BLOB is refused before any memory is reserved
    // for it.
    if (size > std::numeric_limits<int32_t>::max()) ValueError();
    std::string text(static_cast<size_t>(size), '\0');
    // Reading must start at the first byte wherever the stream's position stands when it is handed
    // over.
    stream->SetPosition(0);
    stream->ReadBuffer(text.data(), static_cast<int32_t>(size));
    return text;
}

void TBlobField::SetAsString(const std::string& value) {
    // Checked before the stream is opened, so a text that is too long leaves the old value in
    // place.
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) ValueError();
    std::unique_ptr<TStream> stream = OpenStream(bmWrite);
    // Emptying the stream first keeps the tail of a longer old value from surviving behind a
    // shorter new one.
    stream->SetSize(0);
    stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
}

TVariant TBlobField::GetAsVariant() const {
    if (IsNull()) return TVariant::Null();
    const std::string text = GetAsString();
    // Only ftMemo counts as text here. The other BLOB types, ftFmtMemo and ftOraClob included,
    // give a byte variant.
    if (DataType() == ftMemo) return TVariant(text);
    return TVariant::Bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

void TBlobField::GetText(std::string& text, bool displayText) const {
    (void)displayText;
    // "TMemoField" gives "(Memo)".
    std::string kind = ClassName();
    if (!kind.empty() && kind.front() == 'T') kind.erase(0, 1);
    // The length test keeps a class named just "Field" from ending up with an empty kind.
    if (kind.size() > 5 && kind.ends_with("Field")) kind.resize(kind.size() - 5);
    text = "(" + kind + ")";
    if (IsNull()) return;
    for (char& c : text) c = static_cast<char>(Upper1252(static_cast<unsigned char>(c)));
}

void ClearBlobModified(const TDataSet& dataSet) {
    // The cast picks out the BLOB fields, memo and graphic ones included, and gives null for the
    // others, which are skipped.
    for (TField* field : dataSet.Fields())
        if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(false);
}

// ---- fields by type ----

TField* CreateFieldOfType(TComponent* owner, TFieldType type, int32_t size) {
    // The size reaches only the classes whose length or scale varies; integer, float, boolean,
    // date and BLOB fields fix their own. Types that share a class, such as ftGuid or ftOraClob,
    // are passed on so that DataType still reports them.
    switch (type) {
        case ftString: return new TStringField(owner, size);
        case ftFixedChar: case ftGuid: return new TStringField(owner, type, size);
        case ftSmallint: return new TSmallintField(owner);
        case ftInteger: return new TIntegerField(owner);
        case ftWord: return new TWordField(owner);
        case ftAutoInc: return new TAutoIncField(owner);
        case ftLargeint: return new TLargeintField(owner);
        case ftBoolean: return new TBooleanField(owner);
        case ftFloat: return new TFloatField(owner);
        case ftCurrency: return new TCurrencyField(owner);
        case ftBCD: return new TBCDField(owner, size);
        case ftDate: return new TDateField(owner);
        case ftTime: return new TTimeField(owner);
        case ftDateTime: return new TDateTimeField(owner);
        case ftBytes: return new TBytesField(owner, size);
        case ftVarBytes: return new TVarBytesField(owner, size);
        case ftMemo: return new TMemoField(owner);
        case ftGraphic: return new TGraphicField(owner);
        case ftBlob: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
        case ftOraBlob: case ftOraClob:
            return new TBlobField(owner, type);
        default: return new TField(owner, type, size);
    }
}

// ---- the field list ----

TField* TFields::operator[](int index) const {
    // The test must come before the cast, which would turn -1 into a huge unsigned index.
    if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, &FDataSet);
    return FDataSet.Fields()[static_cast<size_t>(index)];
}

}  // namespace platform
