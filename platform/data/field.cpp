// TField: the base field, reading and writing through its dataset; lookup information,
// validation, texts.
#include "platform/data/field.h"

#include <cstring>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"

namespace platform {

TField::TField(TComponent* owner, TFieldType dataType, int32_t size)
    : TComponent(owner), FDataType(dataType), FSize(size) {}

TField::~TField() {
    // Leaves the dataset's field list first, so that the list keeps no pointer to a destroyed
    // field.
    if (FDataSet != nullptr) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // Both datasets are checked before either list changes, so an open one raises while the field
    // still belongs where it was.
    if (FDataSet != nullptr) FDataSet->CheckInactive();
    if (dataSet != nullptr) dataSet->CheckInactive();
    if (FDataSet != nullptr) FDataSet->RemoveField(this);
    FDataSet = dataSet;
    if (FDataSet != nullptr) FDataSet->AddField(this);
}

void TField::CheckInactive() const {
    if (FDataSet != nullptr) FDataSet->CheckInactive();
}

std::string TField::DisplayName() const {
    return FDisplay.Label.empty() ? FFieldName : FDisplay.Label;
}

int32_t TField::DisplayWidth() const {
    // A width of 0 or less counts as not given: 0 yields GetDefaultWidth(), 10 in this class,
    // while 25 is returned as it is.
    return FDisplay.Width > 0 ? FDisplay.Width : GetDefaultWidth();
}

bool TField::GetData(void* buffer) const {
    // While Validate runs, the value comes from the buffer under validation and the dataset is not
    // asked. The caller's buffer must have room for GetDataSize() bytes; a null one only tests for
    // a value, which is how IsNull works.
    if (FValidation.Running) {
        if (FValidation.Buffer != nullptr && buffer != nullptr)
            std::memcpy(buffer, FValidation.Buffer, static_cast<size_t>(GetDataSize()));
        return FValidation.Buffer != nullptr;
    }
    if (FDataSet == nullptr || !FDataSet->Active()) return false;
    return FDataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
    if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    FDataSet->SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    // Running is kept apart from Buffer because a null Buffer is itself a value: GetData then
    // answers False and the handler sees a null field. The destructor resets both even when
    // OnValidate raises; otherwise later reads would still go to this buffer instead of the
    // dataset.
    struct TRestore {
        TValidation& Validation;
        ~TRestore() { Validation = TValidation(); }
    } restore{FValidation};
    FValidation.Buffer = buffer;
    FValidation.Running = true;
    OnValidate(*this);
}

void TField::Change() {
    if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
    if (FDataSet != nullptr && FDataSet->Active())
        FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
}

bool TField::CanModify() const {
    // A field number of 0 (not bound) or -1 (calculated or lookup) ends the test here. In dsSetKey
    // only index membership counts, and FReadOnly is not consulted.
    if (FFieldNo <= 0 || FDataSet == nullptr) return false;
    if (FDataSet->State() == dsSetKey) return IsIndexField();
    return !FReadOnly && FDataSet->GetCanModify();
}

bool TField::IsIndexField() const {
    return FDataSet != nullptr && FDataSet->GetIsIndexField(*this);
}

void TField::SetFieldKind(TFieldKind kind) {
    if (kind == FFieldKind) return;
    CheckInactive();
    FFieldKind = kind;
}

// ---- lookup fields ----

void TField::SetLookupDataSet(TDataSet* dataSet) {
    // Setting the same dataset again returns before the closed check, so it raises nothing even
    // while the field's dataset is open.
    if (dataSet == FLookup.DataSet) return;
    CheckInactive();
    // Raised before any link changes, so the previous lookup dataset stays set and watched.
    if (dataSet != nullptr && dataSet == FDataSet) DatabaseError(SCircularDataLink, this);
    if (FLookup.DataSet != nullptr) FLookup.DataSet->RemoveFreeNotification(this);
    FLookup.DataSet = dataSet;
    if (dataSet != nullptr) dataSet->FreeNotification(this);
}

void TField::SetKeyFields(const std::string& fields) {
    // The names are only stored here and checked later by ValidateLookupInfo, so the parts of the
    // lookup information can be set in any order.
    CheckInactive();
    FLookup.KeyFields = fields;
}

void TField::SetLookupKeyFields(const std::string& fields) {
    CheckInactive();
    FLookup.LookupKeyFields = fields;
}

void TField::SetLookupResultField(const std::string& field) {
    CheckInactive();
    FLookup.ResultField = field;
}

void TField::Notification(TComponent* component, TOperation operation) {
    // Without this reset, ValidateLookupInfo and CalcLookupValue would follow a pointer to a
    // destroyed dataset.
    if (operation == opRemove && component == FLookup.DataSet) FLookup.DataSet = nullptr;
    TComponent::Notification(component, operation);
}

void TField::ValidateLookupInfo() {
    if (FLookup.DataSet == nullptr || FLookup.LookupKeyFields.empty() ||
        FLookup.ResultField.empty() || FLookup.KeyFields.empty())
        DatabaseErrorFmt(SLookupInfoError, {DisplayName()});
    // KeyFields are names in the field's own dataset, the other two parts are names in the lookup
    // dataset, which is opened before they are checked.
    FDataSet->CheckFieldNames(FLookup.KeyFields);
    FLookup.DataSet->Open();
    FLookup.DataSet->CheckFieldNames(FLookup.LookupKeyFields);
    // Called for the error it raises on an unknown name; the field found is not used.
    FLookup.DataSet->FieldByName(FLookup.ResultField);
}

void TField::CalcLookupValue() {
    // Without an open lookup dataset nothing is stored, and no error is raised.
    if (FLookup.DataSet == nullptr || !FLookup.DataSet->Active()) return;
    // A null or unassigned result clears the field, since SetAsVariant turns it into Clear().
    SetAsVariant(FLookup.DataSet->Lookup(FLookup.LookupKeyFields,
                                         FDataSet->FieldValues(FLookup.KeyFields),
                                         FLookup.ResultField));
}

// ---- values in other states, texts ----

TVariant TField::OldValue() const {
    if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField&>(*this));
}

TVariant TField::NewValue() const {
    if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    return FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField&>(*this));
}

void TField::SetNewValue(const TVariant& value) {
    if (FDataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
    FDataSet->SetStateFieldValue(dsNewValue, *this, value);
}

std::string TField::TextFor(bool displayText) const {
    std::string text;
    // A handler replaces GetText entirely, for null values too. It starts with an empty text, so
    // one that assigns nothing yields an empty string.
    if (OnGetText)
        OnGetText(const_cast<TField&>(*this), text, displayText);
    else
        GetText(text, displayText);
    return text;
}

void TField::SetEditText(const std::string& text) {
    if (OnSetText)
        OnSetText(*this, text);
    else
        SetText(text);
}

void TField::GetText(std::string& text, bool displayText) const {
    (void)displayText;
    // Null is tested before the conversion, so a null field gives an empty text even in this
    // class, whose GetAsString raises.
    text = IsNull() ? std::string() : GetAsString();
}

// AccessError is declared noreturn, so the refusing getters need no return value.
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
    // Just these two conversion errors are reworded as an invalid value for the field; other
    // exceptions from the store pass through unchanged.
    try {
        SetVarValue(value);
    } catch (const EVariantError&) {
        ValueError();
    } catch (const EConvertError&) {
        ValueError();
    }
}

// The default route is by way of text, so a descendant that overrides only SetAsString can already
// take variants.
void TField::SetVarValue(const TVariant& value) { SetAsString(value.AsString()); }

// Names the field by FFieldName, unlike the missing-dataset errors, which use DisplayName and so
// may show the label.
void TField::ValueError() const { DatabaseErrorFmt(SFieldValueError, {FFieldName}); }

void TField::AccessError(const char* typeName) const {
    DatabaseErrorFmt(SFieldAccessError, {FFieldName, typeName});
}

}  // namespace platform
