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

void TField::AccessError(const char* typeName) const {
    DatabaseErrorFmt(SFieldAccessError, {FFieldName, typeName});
}

}  // namespace platform
