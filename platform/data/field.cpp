// TField: the base field, reading and writing through its dataset.
#include "platform/data/field.h"

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"

namespace platform {

TField::TField(TComponent* owner, TFieldType dataType, int32_t size)
    : TComponent(owner), FDataType(dataType), FSize(size) {}

TField::~TField() {
    if (FDataSet != nullptr) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    if (dataSet != nullptr) dataSet->CheckInactive();
    if (FDataSet != nullptr) FDataSet->RemoveField(this);
    FDataSet = dataSet;
    if (FDataSet != nullptr) FDataSet->AddField(this);
}

bool TField::GetData(void* buffer) const {
    if (FDataSet == nullptr || !FDataSet->Active()) return false;
    return FDataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
    if (FDataSet == nullptr) DatabaseError(SDataSetClosed, this);
    switch (FDataSet->State()) {
        case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter:
        case dsNewValue: case dsInternalCalc: break;
        default: DatabaseError(SNotEditing, FDataSet);
    }
    const TDataSetState writing = FDataSet->State();
    if (FReadOnly && writing != dsSetKey && writing != dsFilter)
        DatabaseErrorFmt(SFieldReadOnly, {FFieldName}, FDataSet);
    FDataSet->SetFieldData(*this, buffer);
    // Calculating and filtering fill a scratch buffer: nothing changed for the links.
    const TDataSetState state = FDataSet->State();
    if (state != dsCalcFields && state != dsFilter && state != dsInternalCalc)
        FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
}

std::string TField::GetAsString() const { AccessError("String"); }

void TField::SetAsString(const std::string& value) {
    (void)value;
    AccessError("String");
}

int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t value) {
    (void)value;
    AccessError("Integer");
}
int64_t TField::GetAsLargeint() const { AccessError("Largeint"); }
void TField::SetAsLargeint(int64_t value) {
    (void)value;
    AccessError("Largeint");
}
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double value) {
    (void)value;
    AccessError("Float");
}
double TField::GetAsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrency(double value) {
    (void)value;
    AccessError("Currency");
}
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool value) {
    (void)value;
    AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime value) {
    (void)value;
    AccessError("DateTime");
}

TVariant TField::GetAsVariant() const {
    if (IsNull()) return TVariant::Null();
    return TVariant(GetAsString());
}

void TField::SetAsVariant(const TVariant& value) {
    if (value.IsClear()) {
        Clear();
        return;
    }
    try {
        SetVarValue(value);
    } catch (const EVariantError&) {
        ValueError();
    } catch (const EConvertError&) {
        ValueError();
    }
}

void TField::SetVarValue(const TVariant& value) { SetAsString(value.AsString()); }

std::string TField::GetDisplayText() const { return IsNull() ? std::string() : GetAsString(); }

void TField::ValueError() const { DatabaseErrorFmt(SFieldValueError, {FFieldName}); }

void TField::AccessError(const char* typeName) const {
    DatabaseErrorFmt(SFieldAccessError, {FFieldName, typeName});
}

}  // namespace platform
