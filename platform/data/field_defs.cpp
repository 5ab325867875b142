/*
 * Keeps the properties of field definitions and builds lists of them, by name or by copying. Each
 * setter stores its value and then calls Changed, which passes the news to the list. Operations
 * made of several steps hold a TDefUpdateGuard, so the list reports them once, when the outermost
 * guard ends. Size is checked against the current type, so the type has to be set before the size.
 */
#include "platform/data/field_defs.h"

#include <memory>

#include "platform/data/database_error.h"

namespace platform {

// Count is read before the list takes the item in: with two definitions present, the new one gets
// number 3.
TFieldDef::TFieldDef(TFieldDefs& owner) : TNamedDef(owner), FFieldNo(owner.Count() + 1) {}

void TFieldDef::SetDataType(TFieldType type) {
    FDataType = type;
    FSize = 0;
    FPrecision = 0;
    Changed();
}

void TFieldDef::SetSize(int32_t size) {
    CheckFieldSize(FDataType, size, Collection().ErrorComponent());
    FSize = size;
    Changed();
}

void TFieldDef::SetPrecision(int32_t precision) {
    // Only negative values are refused; there is no upper limit here and no check against the
    // type.
    if (precision < 0) DatabaseError(SInvalidFieldSize, Collection().ErrorComponent());
    FPrecision = precision;
    Changed();
}

void TFieldDef::SetRequired(bool required) {
    FRequired = required;
    Changed();
}

void TFieldDef::SetFieldNo(int32_t fieldNo) {
    FFieldNo = fieldNo;
    Changed();
}

void TFieldDef::SetInternalCalcField(bool internalCalc) {
    FInternalCalcField = internalCalc;
    Changed();
}

void TFieldDef::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TFieldDef*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    TDefUpdateGuard update(Collection());
    // The name goes first because a duplicate raises, and the other properties are then still
    // unchanged.
    SetName(other->Name());
    FDataType = other->FDataType;
    FSize = other->FSize;
    FPrecision = other->FPrecision;
    FRequired = other->FRequired;
    // The source's number replaces the one given by the constructor, so copies keep their
    // numbering.
    FFieldNo = other->FFieldNo;
    FInternalCalcField = other->FInternalCalcField;
    Changed();
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
    if (name.empty()) DatabaseError(SFieldNameMissing, ErrorComponent());
    // Checked before AddItem, so a bad size raises while the list is still unchanged.
    CheckFieldSize(type, size, ErrorComponent());
    TDefUpdateGuard update(*this);
    TFieldDef& added =
        static_cast<TFieldDef&>(AddItem(std::make_unique<TFieldDef>(*this), name));
    // Must precede SetSize, as SetDataType resets the size to 0: in the other order a size of 20
    // would be lost.
    added.SetDataType(type);
    added.SetSize(size);
    added.SetRequired(required);
    return added;
}

TFieldDef& TFieldDefs::AddFieldDef() {
    return static_cast<TFieldDef&>(AddItem(std::make_unique<TFieldDef>(*this), ""));
}

TFieldDef* TFieldDefs::FindOrNull(const std::string& name) const {
    const int index = IndexOf(name);
    return index < 0 ? nullptr : &Items(index);
}

TFieldDef& TFieldDefs::Find(const std::string& name) const {
    TFieldDef* def = FindOrNull(name);
    if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, ErrorComponent());
    return *def;
}

void TFieldDefs::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TFieldDefs*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    // Without this test, Clear would empty the source before it was copied.
    if (other == this) return;
    TDefUpdateGuard update(*this);
    Clear();
    for (int i = 0; i < other->Count(); ++i)
        AddFieldDef().Assign(other->Items(i));
}

}  // namespace platform
