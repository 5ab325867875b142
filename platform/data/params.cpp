/*
 * Holds statement parameters and carries their values to a statement buffer or a byte stream.
 * ParseSQL replaces each named marker with "?" and can create one parameter per marker, in text
 * order. Values then enter through SetValue, SetTyped or AssignField as variants, and the data
 * type decides how GetData lays them out. GetData checks no bounds, so its buffer must have at
 * least the size GetDataSize reports for the same value. SaveToBytes and LoadFromBytes share one
 * layout and must be changed together.
 */
#include "platform/data/params.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "platform/classes/date_time.h"
#include "platform/classes/exception.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/field_names.h"

namespace platform {

// BLOB and memo types are held as strings. varEmpty stands for types without a variant kind, such
// as ftCursor, and SetDataType takes it to mean that no conversion is due.
TVarType FieldTypeVarType(TFieldType type) {
    switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo:
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
    case ftOraBlob: case ftOraClob:
        return TVarType::varString;
    case ftSmallint: return TVarType::varSmallint;
    case ftInteger: case ftAutoInc: return TVarType::varInteger;
    case ftWord: return TVarType::varWord;
    case ftLargeint: return TVarType::varInt64;
    case ftBoolean: return TVarType::varBoolean;
    case ftFloat: return TVarType::varDouble;
    case ftCurrency: case ftBCD: return TVarType::varCurrency;
    case ftDate: case ftTime: case ftDateTime: return TVarType::varDate;
    case ftBytes: case ftVarBytes: return TVarType::varBytes;
    default: return TVarType::varEmpty;
    }
}

// Not an exact inverse of FieldTypeVarType: varLongWord needs ftLargeint because values up to
// 4294967295 exceed a signed 32-bit integer. Null and empty kinds give ftUnknown, which leaves the
// type open for a later value.
TFieldType VarTypeFieldType(TVarType type) {
    switch (type) {
    case TVarType::varSmallint: case TVarType::varByte: return ftSmallint;
    case TVarType::varInteger: return ftInteger;
    case TVarType::varWord: return ftWord;
    case TVarType::varLongWord: case TVarType::varInt64: return ftLargeint;
    case TVarType::varDouble: return ftFloat;
    case TVarType::varCurrency: return ftCurrency;
    case TVarType::varDate: return ftDateTime;
    case TVarType::varBoolean: return ftBoolean;
    case TVarType::varString: return ftString;
    case TVarType::varBytes: return ftBytes;
    default: return ftUnknown;
    }
}

// TParam.

void TParam::SetDataType(TFieldType type) {
    FDataType = type;
    const TVarType kind = FieldTypeVarType(type);
    // With nothing to convert, or no kind to convert to, only the type changes.
    if (FValue.IsClear() || kind == TVarType::varEmpty) return;
    try {
        FValue = FValue.AsType(kind);
    } catch (const Exception&) {
        // A value that cannot be converted becomes null and the error is swallowed; the new type
        // stays in force and FBound is untouched.
        FValue = TVariant::Null();
    }
}

void TParam::SetValue(const TVariant& value) {
    // Only an undecided type is taken from the value. A declared type stays and the value is not
    // converted to it: an ftInteger parameter given the string "12" keeps the string until a
    // getter or GetData converts it.
    if (FDataType == ftUnknown) FDataType = VarTypeFieldType(value.VarType());
    FValue = value;
    FBound = true;
}

void TParam::SetTyped(TFieldType type, TVariant value) {
    // Type and value are stored as given, without conversion, so the caller must pass a value that
    // suits the type.
    FDataType = type;
    FValue = std::move(value);
    FBound = true;
}

// These getters turn null into an empty or zero result; only IsNull tells it apart from a real
// zero.
std::string TParam::AsString() const { return IsNull() ? "" : FValue.AsString(); }
int32_t TParam::AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0 : FValue.AsFloat(); }
bool TParam::AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }

double TParam::AsCurrency() const {
    // The division is done in double, so very large amounts can lose their last digits; the BCD
    // path uses the integer units instead.
    return IsNull() ? 0 : static_cast<double>(FValue.AsCurrencyUnits()) / CurrencyScale;
}

bool TParam::IsEqual(const TParam& other) const {
    // Names match without regard to case, but the variant kinds must agree too, so an integer 1
    // differs from a double 1.
    return SameName(FName, other.FName) && FDataType == other.FDataType &&
           FParamType == other.FParamType && FBound == other.FBound &&
           FValue.VarType() == other.FValue.VarType() && FValue == other.FValue;
}

void TParam::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TParam*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    FName = other->FName;
    FDataType = other->FDataType;
    FParamType = other->FParamType;
    FBound = other->FBound;
    FValue = other->FValue;
}

void TParam::AssignField(const TField& field) {
    FDataType = field.DataType();
    // A null field yields a bound null. The parameter's name and parameter type are left alone.
    FValue = field.IsNull() ? TVariant::Null() : field.Value();
    FBound = true;
}

namespace {

// Two header bytes and 32 digits, two to a byte, use bytes 0 to 17; the other 16 bytes remain
// zero.
constexpr int32_t BcdRecordSize = 34;
constexpr int BcdPrecision = 32;
constexpr int BcdPlaces = 4;

template <typename T>
void StoreLE(uint8_t* buffer, T value) {
    using U = std::make_unsigned_t<T>;
    // Working on the unsigned bits makes the shifts well defined for negative values and the
    // result independent of the host's byte order: int16_t -2 is stored as FE FF.
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        buffer[i] = static_cast<uint8_t>(bits & 0xFF);
        bits = static_cast<U>(bits >> 8);
    }
}

void StoreDoubleLE(uint8_t* buffer, double value) {
    uint64_t bits = 0;
    // Copying the bytes reads the double's bit pattern without breaking the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    StoreLE(buffer, bits);
}

// The BCD record of a currency amount: 32 digits of which the last four are decimals, the
// first digit in the high half of byte 2.
void StoreBcd(uint8_t* buffer, int64_t units) {
    std::memset(buffer, 0, BcdRecordSize);
    const bool negative = units < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
    // signed counterpart.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    buffer[0] = BcdPrecision;
    // The low bits hold the number of decimals and the top bit the sign, so a negative amount
    // gives 0x84.
    buffer[1] = static_cast<uint8_t>(BcdPlaces | (negative && magnitude != 0 ? 0x80 : 0));
    // Digits are filled from the right. For 12345 units (1.2345), 5 and 4 make byte 17 0x45, 3 and
    // 2 make byte 16 0x23, and 1 makes byte 15 0x01.
    for (int digit = BcdPrecision - 1; digit >= 0 && magnitude != 0; --digit) {
        const auto value = static_cast<uint8_t>(magnitude % 10);
        magnitude /= 10;
        uint8_t& byte = buffer[2 + digit / 2];
        byte = static_cast<uint8_t>(byte | (digit % 2 == 0 ? value << 4 : value));
    }
}

bool IsStringType(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

bool IsByteType(TFieldType type) {
    // Memos and BLOBs count as bytes here although their variant kind is string, so they are
    // written without a terminator.
    return type == ftBytes || type == ftVarBytes || (type >= ftBlob && type <= ftTypedBinary) ||
           type == ftOraBlob || type == ftOraClob;
}

}  // namespace

int32_t TParam::GetDataSize() const {
    // The extra byte is the terminating zero that GetData copies, so even a null string reports 1.
    if (IsStringType(FDataType)) return static_cast<int32_t>(AsString().size()) + 1;
    if (IsByteType(FDataType))
        return IsNull() ? 0 : static_cast<int32_t>(FValue.AsBytes().size());
    switch (FDataType) {
    // These widths must equal what GetData stores for the same type. They do not depend on the
    // value, so they are reported for null as well.
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return BcdRecordSize;
    default: return 0;
    }
}

void TParam::GetData(uint8_t* buffer) const {
    // Null leaves the buffer untouched; the caller has to pass nullness on by other means.
    if (IsNull()) return;
    if (IsStringType(FDataType)) {
        const std::string text = AsString();
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return;
    }
    if (IsByteType(FDataType)) {
        const std::vector<uint8_t> bytes = FValue.AsBytes();
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        return;
    }
    switch (FDataType) {
    case ftSmallint: StoreLE(buffer, static_cast<int16_t>(FValue.AsInteger())); break;
    case ftWord: StoreLE(buffer, static_cast<uint16_t>(FValue.AsInteger())); break;
    case ftBoolean: StoreLE(buffer, static_cast<uint16_t>(FValue.AsBoolean() ? 1 : 0)); break;
    case ftInteger: case ftAutoInc: StoreLE(buffer, FValue.AsInteger()); break;
    case ftLargeint: StoreLE(buffer, FValue.AsInt64()); break;
    case ftFloat: StoreDoubleLE(buffer, FValue.AsFloat()); break;
    // Currency goes out as a double, whereas ftBCD below is built from the integer units and keeps
    // every digit.
    case ftCurrency: StoreDoubleLE(buffer, AsCurrency()); break;
    case ftBCD: StoreBcd(buffer, FValue.AsCurrencyUnits()); break;
    case ftDate: StoreLE(buffer, DateTimeToTimeStamp(FValue.AsDateTime()).Date); break;
    case ftTime: StoreLE(buffer, DateTimeToTimeStamp(FValue.AsDateTime()).Time); break;
    case ftDateTime:
        // A date-time is written as a double counting milliseconds, while ftDate and ftTime each
        // store one half of the time stamp as an integer.
        StoreDoubleLE(buffer, TimeStampToMSecs(DateTimeToTimeStamp(FValue.AsDateTime())));
        break;
    default: break;
    }
}

// TParams.

TParam& TParams::Items(int index) const {
    // The sign is tested first, since a negative index cast to size_t would become a huge number.
    if (index < 0 || static_cast<size_t>(index) >= FItems.size())
        throw std::out_of_range(FormatMessage(SListIndexError, {index}));
    return *FItems[static_cast<size_t>(index)];
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
    FItems.push_back(std::make_unique<TParam>(name, type, paramType));
    // Each parameter has its own allocation, so this reference survives growth of the list and
    // ends only when the parameter is removed.
    return *FItems.back();
}

void TParams::Delete(int index) {
    // Called only for its range check, which must come before the iterator arithmetic.
    Items(index);
    FItems.erase(FItems.begin() + index);
}

TParam* TParams::FindParam(const std::string& name) const {
    // The first match wins. ParseSQL creates a parameter for every marker, so of two with the same
    // name only the first is reachable by name.
    for (const auto& param : FItems)
        if (SameName(param->Name(), name)) return param.get();
    return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
    TParam* param = FindParam(name);
    if (param == nullptr) DatabaseErrorFmt(SParameterNotFound, {name}, FOwner);
    return *param;
}

namespace {

bool IsParamNameChar(char c) {
    // char may be signed, and the range from 128 needs unsigned values. Accepting those bytes
    // keeps non-ASCII letters within a name.
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
           b == '_' || (b >= 128 && b <= 254);
}

// End (one past) of the quoted run that opens at sql[at] with open and closes with close;
// for quotes a doubled close stays inside. npos when the text ends first.
size_t QuotedEnd(const std::string& sql, size_t at, char close, bool doubling) {
    for (size_t i = at + 1; i < sql.size(); ++i) {
        if (sql[i] != close) continue;
        // In 'it''s' the quote at offset 3 is followed by another, so both are skipped; the one at
        // offset 6 closes the run and 7 is returned.
        if (doubling && i + 1 < sql.size() && sql[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string::npos;
}

// The closing character of a quoted run opened by c, or 0 when c opens none.
char CloserOf(char c) {
    if (c == '\'' || c == '"') return c;
    if (c == '[') return ']';
    return 0;
}

// A quoted name's text without its quotes, doubled quotes made single.
std::string UnquoteName(const std::string& sql, size_t open, size_t end) {
    const char close = CloserOf(sql[open]);
    std::string name;
    // Stops before the closing quote, so end must be a real result of QuotedEnd and not npos.
    for (size_t i = open + 1; i + 1 < end; ++i) {
        name += sql[i];
        // QuotedEnd has stepped over quotes in pairs, so a quote met here is the first of two and
        // its twin is dropped.
        if (close != ']' && sql[i] == close) ++i;
    }
    return name;
}

}  // namespace

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
    // Existing parameters go, values included; a caller who wants them back must keep a copy of
    // the list and use AssignValues afterwards. Without doCreate the list is not touched.
    if (doCreate) Clear();
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const char close = CloserOf(c);
        if (close != 0 || (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*')) {
            // A literal, bracketed name or comment is copied as it stands, to its end.
            size_t end = close != 0 ? QuotedEnd(sql, i, close, close != ']')
                                    : sql.find("*/", i + 2);
            if (end != std::string::npos && close == 0) end += 2;
            // An unclosed run extends to the end of the text, so colons inside it do not become
            // parameters.
            if (end == std::string::npos) end = sql.size();
            out.append(sql, i, end - i);
            i = end;
            continue;
        }
        if (c != ':') {
            out += c;
            ++i;
            continue;
        }
        // A colon at the very end sees a zero character, which starts no name, and so stays in the
        // text.
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        // A doubled colon is the escape for a single one: "a::b" comes out as "a:b".
        if (next == ':') {
            out += ':';
            i += 2;
            continue;
        }
        std::string name;
        size_t end = i + 1;
        if (const char nameClose = CloserOf(next); nameClose != 0) {
            end = QuotedEnd(sql, i + 1, nameClose, nameClose != ']');
            if (end != std::string::npos) name = UnquoteName(sql, i + 1, end);
        } else {
            while (end < sql.size() && IsParamNameChar(sql[end]))
                ++end;
            name = sql.substr(i + 1, end - i - 1);
        }
        // An unclosed quoted name gives npos and a missing plain name leaves end just after the
        // colon. Only the colon is consumed, so the following characters are scanned as ordinary
        // text.
        if (end == std::string::npos || end == i + 1) {
            // No name after the colon: it is text, not a parameter.
            out += ':';
            ++i;
            continue;
        }
        // Markers become positional, so repeated names are not merged: "a = :x or b = :x" gives "a
        // = ? or b = ?" and two parameters named x.
        out += '?';
        if (doCreate) CreateParam(ftUnknown, name, ptUnknown);
        i = end;
    }
    return out;
}

void TParams::AssignValues(const TParams& source) {
    for (const auto& param : FItems) {
        const TParam* from = source.FindParam(param->Name());
        // Parameters with no namesake in the source keep their values, and one that finds itself,
        // when source is this list, is skipped.
        if (from == nullptr || from == param.get()) continue;
        // The name keeps this list's letter case.
        const std::string name = param->Name();
        // Type, parameter type and bound flag come over together with the value.
        param->Assign(*from);
        param->SetName(name);
    }
}

bool TParams::IsEqual(const TParams& other) const {
    if (Count() != other.Count()) return false;
    // Comparison is by position, so the same parameters in another order are not equal.
    for (int i = 0; i < Count(); ++i)
        if (!Items(i).IsEqual(other.Items(i))) return false;
    return true;
}

void TParams::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TParams*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    // Clear would empty the source before it was copied.
    if (other == this) return;
    Clear();
    for (const auto& param : other->FItems)
        CreateParam(ftUnknown, "", ptUnknown).Assign(*param);
}

// ---- the list as bytes ----

namespace {

// The layout is this marker, then for each parameter ItemMarker, name, data type, parameter type,
// bound flag and value, and finally EndMarker. An empty list is the two bytes 14 and 0.
constexpr uint8_t CollectionMarker = 14;
constexpr uint8_t ItemMarker = 1;
constexpr uint8_t EndMarker = 0;
constexpr const char* SInvalidParamData = "Invalid parameter data";

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    PutU32(out, static_cast<uint32_t>(size));
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Reads the layout front to back, checking the remaining length before each advance. It refers to
// the caller's vector, which must outlive it.
class TParamReader {
public:
    explicit TParamReader(const std::vector<uint8_t>& bytes) : Bytes(bytes) {}

    uint8_t U8() {
        Need(1);
        return Bytes[At++];
    }
    uint64_t U64() {
        Need(8);
        uint64_t value = 0;
        // The byte is widened before shifting; a plain int could not hold shifts of up to 56 bits.
        for (int i = 0; i < 8; ++i)
            value |= uint64_t{Bytes[At++]} << (8 * i);
        return value;
    }
    std::string Text() {
        Need(4);
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= uint32_t{Bytes[At++]} << (8 * i);
        // The length comes from the data, so it is checked before the string is built from it.
        Need(size);
        std::string text(reinterpret_cast<const char*>(Bytes.data() + At), size);
        At += size;
        return text;
    }
    bool AtEnd() const { return At == Bytes.size(); }

private:
    void Need(size_t n) const {
        // At does not pass the end, so the subtraction cannot wrap, as At + n might.
        if (Bytes.size() - At < n) throw EReadError(SInvalidParamData);
    }
    const std::vector<uint8_t>& Bytes;
    size_t At = 0;
};

void PutValue(std::vector<uint8_t>& out, const TVariant& value) {
    TVarType kind = value.VarType();
    // Arrays have no stored form here and are written as null, so they load as null.
    if (kind == TVarType::varArray) kind = TVarType::varNull;
    out.push_back(static_cast<uint8_t>(kind));
    switch (kind) {
    case TVarType::varEmpty: case TVarType::varNull: break;
    case TVarType::varDouble: case TVarType::varDate: {
        const double number = value.AsFloat();
        uint64_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        PutU64(out, bits);
        break;
    }
    case TVarType::varCurrency: PutU64(out, static_cast<uint64_t>(value.AsCurrencyUnits())); break;
    case TVarType::varString: {
        const std::string text = value.AsString();
        PutBytes(out, text.data(), text.size());
        break;
    }
    case TVarType::varBytes: {
        const std::vector<uint8_t> bytes = value.AsBytes();
        PutBytes(out, bytes.data(), bytes.size());
        break;
    }
    // Integer kinds and booleans are widened to eight bytes. ReadValue casts back to the width of
    // the kind, so a Smallint -5 is sign-extended here and returns as -5.
    default: PutU64(out, static_cast<uint64_t>(value.AsInt64())); break;
    }
}

TVariant ReadValue(TParamReader& in) {
    // The byte may match no known kind; such a value, like varArray, reaches the default branch
    // and raises.
    const auto kind = static_cast<TVarType>(in.U8());
    switch (kind) {
    case TVarType::varEmpty: return TVariant();
    case TVarType::varNull: return TVariant::Null();
    case TVarType::varDouble: case TVarType::varDate: {
        const uint64_t bits = in.U64();
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        return kind == TVarType::varDate ? TVariant::DateTime(number) : TVariant(number);
    }
    case TVarType::varCurrency: return TVariant::CurrencyUnits(static_cast<int64_t>(in.U64()));
    case TVarType::varString: return TVariant(in.Text());
    case TVarType::varBytes: {
        const std::string bytes = in.Text();
        return TVariant::Bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    case TVarType::varSmallint: return TVariant::Smallint(static_cast<int16_t>(in.U64()));
    case TVarType::varInteger: return TVariant(static_cast<int32_t>(in.U64()));
    case TVarType::varBoolean: return TVariant(in.U64() != 0);
    case TVarType::varByte: return TVariant::Byte(static_cast<uint8_t>(in.U64()));
    case TVarType::varWord: return TVariant::Word(static_cast<uint16_t>(in.U64()));
    case TVarType::varLongWord: return TVariant::LongWord(static_cast<uint32_t>(in.U64()));
    case TVarType::varInt64: return TVariant(static_cast<int64_t>(in.U64()));
    default: throw EReadError(SInvalidParamData);
    }
}

}  // namespace

std::vector<uint8_t> TParams::SaveToBytes() const {
    std::vector<uint8_t> out{CollectionMarker};
    for (const auto& param : FItems) {
        out.push_back(ItemMarker);
        PutBytes(out, param->Name().data(), param->Name().size());
        // Enum values are stored as numbers, so renumbering TFieldType, TParamType or TVarType
        // changes the meaning of bytes already saved.
        out.push_back(static_cast<uint8_t>(param->DataType()));
        out.push_back(static_cast<uint8_t>(param->ParamType()));
        out.push_back(param->Bound() ? 1 : 0);
        PutValue(out, param->Value());
    }
    out.push_back(EndMarker);
    return out;
}

void TParams::LoadFromBytes(const std::vector<uint8_t>& bytes) {
    TParamReader in(bytes);
    if (in.U8() != CollectionMarker) throw EReadError(SInvalidParamData);
    // Parameters are collected in a temporary list, so data that proves invalid halfway leaves
    // this list as it was.
    TParams read(FOwner);
    while (true) {
        const uint8_t marker = in.U8();
        if (marker == EndMarker) break;
        if (marker != ItemMarker) throw EReadError(SInvalidParamData);
        const std::string name = in.Text();
        const uint8_t type = in.U8();
        const uint8_t paramType = in.U8();
        const uint8_t bound = in.U8();
        // Checked before the casts below, so that only known enum values get into a parameter.
        if (type >= FieldTypeCount || paramType > ptResult || bound > 1)
            throw EReadError(SInvalidParamData);
        TParam& param = read.CreateParam(static_cast<TFieldType>(type), name,
                                         static_cast<TParamType>(paramType));
        // The order matters: SetValue marks the parameter bound and replaces an ftUnknown type.
        // SetDataType then restores the saved type, converting the value if the type has a kind,
        // and SetBound comes last to restore the flag.
        param.SetValue(ReadValue(in));
        param.SetDataType(static_cast<TFieldType>(type));
        param.SetBound(bound != 0);
    }
    // Bytes after the end marker make the whole input invalid, before anything is assigned.
    if (!in.AtEnd()) throw EReadError(SInvalidParamData);
    Assign(read);
}

}  // namespace platform
