// TParams: the parameters of an SQL text (TParam: name, data type, parameter type, value as a
// TVariant, bound flag). ParseSQL finds the ":name" parameters of a text, puts a "?" marker
// in place of each, and, when asked, makes one parameter per marker in the order they stand:
// the engine binds values by position, so a name written twice gives two parameters.
//
// A parameter without a value is null (IsNull); its typed getters then give "", 0, false.
// Setting a value through a typed setter (AsInteger, AsString, ...) also sets the data type
// that the setter stands for; setting Value leaves a known data type alone and takes it from
// the value otherwise. Either marks the parameter bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/persistent.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"

namespace platform {

class TComponent;
class TField;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// The variant kind a value of the field type is held in; varEmpty for types without one.
TVarType FieldTypeVarType(TFieldType type);
// The field type a variant of the kind stands for; ftUnknown for unassigned, null and arrays.
TFieldType VarTypeFieldType(TVarType type);

class TParam : public TPersistent {
public:
    TParam() = default;
    TParam(const std::string& name, TFieldType type, TParamType paramType)
        : FName(name), FDataType(type), FParamType(paramType) {}

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    TFieldType DataType() const { return FDataType; }
    // A value that does not convert to the new type is cleared.
    void SetDataType(TFieldType type);
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType type) { FParamType = type; }
    // Set once a value was given; a detail query clears it to take master values again.
    bool Bound() const { return FBound; }
    void SetBound(bool bound) { FBound = bound; }

    const TVariant& Value() const { return FValue; }
    void SetValue(const TVariant& value);
    bool IsNull() const { return FValue.IsClear(); }
    // Null, keeping the data type.
    void Clear() { FValue = TVariant::Null(); }

    std::string AsString() const;
    void SetAsString(const std::string& value) { SetTyped(ftString, TVariant(value)); }
    void SetAsMemo(const std::string& value) { SetTyped(ftMemo, TVariant(value)); }
    // The BLOB's bytes as a string.
    void SetAsBlob(const std::string& value) { SetTyped(ftBlob, TVariant(value)); }
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value) { SetTyped(ftInteger, TVariant(value)); }
    void SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, TVariant::Smallint(value)); }
    void SetAsWord(uint16_t value) { SetTyped(ftWord, TVariant::Word(value)); }
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value) { SetTyped(ftLargeint, TVariant(value)); }
    double AsFloat() const;
    void SetAsFloat(double value) { SetTyped(ftFloat, TVariant(value)); }
    // Currency amounts, rounded to four decimals.
    double AsCurrency() const;
    void SetAsCurrency(double value) { SetTyped(ftCurrency, TVariant::Currency(value)); }
    void SetAsBCD(double value) { SetTyped(ftBCD, TVariant::Currency(value)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool value) { SetTyped(ftBoolean, TVariant(value)); }
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, TVariant::DateTime(value)); }
    void SetAsDate(TDateTime value) { SetTyped(ftDate, TVariant::DateTime(value)); }
    void SetAsTime(TDateTime value) { SetTyped(ftTime, TVariant::DateTime(value)); }

    // Same name (without regard to case), types, bound flag and value.
    bool IsEqual(const TParam& other) const;

    // The field's data type and value (null when the field is).
    void AssignField(const TField& field);

    // The bytes the value takes in the engine's stored form: a string its characters and a
    // terminator; small integer, word and boolean 2; integer, date and time 4; float,
    // currency, timestamp and large integer 8; BCD 34; bytes and BLOB types the value's
    // length; 0 for types without a stored form.
    int32_t GetDataSize() const;
    // Writes GetDataSize bytes of the value to buffer in the engine's stored form (all
    // little-endian): dates as day numbers (0001-01-01 is day 1), times as milliseconds
    // since midnight, timestamps as a double of day number times 86,400,000 plus those
    // milliseconds, booleans as 16-bit 0 or 1, BCD as the 34-byte record (precision 32,
    // four places), strings with their terminator. A null value writes nothing.
    void GetData(uint8_t* buffer) const;

    void Assign(const TPersistent& source) override;
    std::string ClassName() const override { return "TParam"; }

private:
    void SetTyped(TFieldType type, TVariant value);

    std::string FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    bool FBound = false;
    TVariant FValue = TVariant::Null();
};

class TParams : public TPersistent {
public:
    // owner names the errors ("Query1: Parameter 'X' not found"); it may be none.
    explicit TParams(const TComponent* owner = nullptr) : FOwner(owner) {}

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises std::out_of_range "List index out of bounds (%d)" outside 0 .. Count - 1.
    TParam& Items(int index) const;
    TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
    void Delete(int index);
    void Clear() { FItems.clear(); }

    // The first parameter of that name (without regard to case), none when there is none.
    TParam* FindParam(const std::string& name) const;
    // FindParam, raising EDatabaseError "Parameter '%s' not found" when none.
    TParam& ParamByName(const std::string& name) const;

    // The text with every parameter ":name" replaced by "?". A name is a run of letters,
    // digits, "_" and bytes 128-254, or quoted (":\"two words\"", ":'x'", ":[x]"). Quoted
    // strings, bracketed names and /* comments */ are copied unchanged; "::" stands for one
    // ":"; a ":" followed by no name stays as it is. With doCreate the list is cleared first
    // and gets one ptUnknown parameter of type ftUnknown per marker, in order.
    std::string ParseSQL(const std::string& sql, bool doCreate);

    // Every parameter of this list takes data type, parameter type, value and bound flag from
    // the first parameter of its name in source (so a name written twice gets its value in
    // both places); parameters source lacks keep theirs.
    void AssignValues(const TParams& source);
    bool IsEqual(const TParams& other) const;

    void Assign(const TPersistent& source) override;
    std::string ClassName() const override { return "TParams"; }

    // The list as a block of bytes (a form's "ParamData"): a collection marker, then per
    // parameter its name, data type, parameter type, bound flag and value, then an end
    // marker (docs/formats.md). Reading replaces the list; a block it cannot read raises
    // EReadError "Invalid parameter data" and leaves the list as it was.
    std::vector<uint8_t> SaveToBytes() const;
    void LoadFromBytes(const std::vector<uint8_t>& bytes);

private:
    const TComponent* FOwner;
    std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace platform
