#include "platform/data/params.h"

#include <stdexcept>

#include "platform/data/database_error.h"
#include "platform/data/field_names.h"

namespace platform {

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
    if (FValue.IsClear() || kind == TVarType::varEmpty) return;
    try {
        FValue = FValue.AsType(kind);
    } catch (const Exception&) {
        FValue = TVariant::Null();
    }
}

void TParam::SetValue(const TVariant& value) {
    if (FDataType == ftUnknown) FDataType = VarTypeFieldType(value.VarType());
    FValue = value;
    FBound = true;
}

void TParam::SetTyped(TFieldType type, TVariant value) {
    FDataType = type;
    FValue = std::move(value);
    FBound = true;
}

std::string TParam::AsString() const { return IsNull() ? "" : FValue.AsString(); }
int32_t TParam::AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0 : FValue.AsFloat(); }
bool TParam::AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }

double TParam::AsCurrency() const {
    return IsNull() ? 0 : static_cast<double>(FValue.AsCurrencyUnits()) / CurrencyScale;
}

bool TParam::IsEqual(const TParam& other) const {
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

// TParams.

TParam& TParams::Items(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FItems.size())
        throw std::out_of_range(FormatMessage(SListIndexError, {index}));
    return *FItems[static_cast<size_t>(index)];
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
    FItems.push_back(std::make_unique<TParam>(name, type, paramType));
    return *FItems.back();
}

void TParams::Delete(int index) {
    Items(index);
    FItems.erase(FItems.begin() + index);
}

TParam* TParams::FindParam(const std::string& name) const {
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
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
           b == '_' || (b >= 128 && b <= 254);
}

// End (one past) of the quoted run that opens at sql[at] with open and closes with close;
// for quotes a doubled close stays inside. npos when the text ends first.
size_t QuotedEnd(const std::string& sql, size_t at, char close, bool doubling) {
    for (size_t i = at + 1; i < sql.size(); ++i) {
        if (sql[i] != close) continue;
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
    for (size_t i = open + 1; i + 1 < end; ++i) {
        name += sql[i];
        if (close != ']' && sql[i] == close) ++i;
    }
    return name;
}

}  // namespace

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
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
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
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
        if (end == std::string::npos || end == i + 1) {
            // No name after the colon: it is text, not a parameter.
            out += ':';
            ++i;
            continue;
        }
        out += '?';
        if (doCreate) CreateParam(ftUnknown, name, ptUnknown);
        i = end;
    }
    return out;
}

void TParams::AssignValues(const TParams& source) {
    for (const auto& param : FItems) {
        const TParam* from = source.FindParam(param->Name());
        if (from == nullptr || from == param.get()) continue;
        // The name keeps this list's letter case.
        const std::string name = param->Name();
        param->Assign(*from);
        param->SetName(name);
    }
}

bool TParams::IsEqual(const TParams& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (!Items(i).IsEqual(other.Items(i))) return false;
    return true;
}

void TParams::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TParams*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    if (other == this) return;
    Clear();
    for (const auto& param : other->FItems)
        CreateParam(ftUnknown, "", ptUnknown).Assign(*param);
}

}  // namespace platform
