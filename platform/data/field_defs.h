// TFieldDefs: the field definitions of a dataset (TFieldDef: name, data type, size,
// precision, required flag, field number), from which the dataset makes its field objects
// and a table is created. The dataset fills them from its cursor's field descriptors
// (TDefsOwner, def_collection.h); a program may also fill them itself before CreateTable.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/def_collection.h"
#include "platform/data/field_type.h"

namespace platform {

class TFieldDefs;

class TFieldDef : public TNamedDef {
public:
    explicit TFieldDef(TFieldDefs& owner);

    TFieldType DataType() const { return FDataType; }
    // A new type clears size and precision, which the old type gave their meaning.
    void SetDataType(TFieldType type);
    // Characters or bytes for strings and bytes, the scale for BCD, 0 for fixed-size types
    // (CheckFieldSize: "Invalid field size" otherwise).
    int32_t Size() const { return FSize; }
    void SetSize(int32_t size);
    // Digits of a BCD value.
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t precision);
    bool Required() const { return FRequired; }
    void SetRequired(bool required);
    // The field's number in its record (1 for the first); a new definition gets its place + 1.
    int32_t FieldNo() const { return FFieldNo; }
    void SetFieldNo(int32_t fieldNo);
    bool InternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool internalCalc);

    void Assign(const TPersistent& source) override;
    std::string ClassName() const override { return "TFieldDef"; }

private:
    TFieldType FDataType = ftUnknown;
    int32_t FSize = 0;
    int32_t FPrecision = 0;
    bool FRequired = false;
    int32_t FFieldNo = 0;
    bool FInternalCalcField = false;
};

class TFieldDefs : public TDefCollection {
public:
    explicit TFieldDefs(TDefsOwner* owner = nullptr) : TDefCollection(owner) {}

    TFieldDef& Items(int index) const { return static_cast<TFieldDef&>(ItemAt(index)); }
    // A definition of that name, type, size and required flag, numbered Count + 1. Raises
    // "Field name missing" for an empty name, "Duplicate name '%s' in TFieldDefs" for a name
    // the list has, "Invalid field size" for a size the type cannot have; nothing is added then.
    TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0,
                   bool required = false);
    // An unnamed definition of type ftUnknown, numbered Count + 1.
    TFieldDef& AddFieldDef();
    // The definition of that name (without regard to case); "Field '%s' not found" when none.
    TFieldDef& Find(const std::string& name) const;
    // Like Find, none when there is no such definition.
    TFieldDef* FindOrNull(const std::string& name) const;

    // Copies another list's definitions (or raises as TPersistent does for other sources).
    void Assign(const TPersistent& source) override;
    std::string ClassName() const override { return "TFieldDefs"; }
};

}  // namespace platform
