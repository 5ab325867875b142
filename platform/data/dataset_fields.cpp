// TDataSet: field definitions, default fields, binding, calculated and lookup values, field
// lists and values, and the seams of searching and master/detail links.
#include <algorithm>
#include <cstring>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/field_names.h"
#include "platform/data/typed_fields.h"

namespace platform {

namespace {

// Types whose fields read each other's native form: a field may be bound to a definition of
// another type of its group.
TFieldType BaseFieldType(TFieldType type) {
    switch (type) {
        case ftFixedChar: case ftGuid: return ftString;
        case ftAutoInc: return ftInteger;
        case ftCurrency: return ftFloat;
        // All blob types collapse into ftBlob, so a memo-like field can bind to a column of
        // another blob type. A type outside the groups above stands for itself and has to match
        // exactly.
        default: return IsBlobType(type) ? ftBlob : type;
    }
}

// A field whose buffer must match the column's width: a mismatch would copy past it.
bool SizeMustMatch(TFieldType type) { return IsSizedType(type) || type == ftBCD; }

// The dataset's temporary state for the scope of one read or write.
class TTempState {
public:
    // Both members are initialised before the body runs, so FSaved holds the old state before the
    // reference overwrites it. The destructor puts it back on an exception too, and nested scopes
    // unwind in reverse order.
    TTempState(TDataSetState& state, TDataSetState value) : FState(state), FSaved(state) {
        state = value;
    }
    ~TTempState() { FState = FSaved; }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

private:
    TDataSetState& FState;
    TDataSetState FSaved;
};

}  // namespace

// ---- definitions and default fields ----

void TDataSet::UpdateDefs(TDefCollection& defs) {
    // The collection is recognised by its address; any other one passed in is left as it is.
    if (&defs == &FFieldDefs) InitFieldDefs();
}

void TDataSet::InitFieldDefs() {
    // A closed dataset keeps the definitions it already has.
    if (IsCursorOpen()) InternalInitFieldDefs();
}

void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = FFieldDefs.Items(i);
        // A definition of unknown type gets no field, so there can be fewer fields than
        // definitions.
        if (def.DataType() == ftUnknown) continue;
        TField* field = CreateFieldOfType(this, def.DataType(), def.Size());
        field->SetFieldName(def.Name());
        field->SetRequired(def.Required());
        if (def.InternalCalcField()) field->SetFieldKind(fkInternalCalc);
        // Joining the dataset comes last, when name, required flag and kind are already set.
        field->SetDataSet(this);
    }
}

void TDataSet::DestroyFields() {
    while (!FFields.empty()) {
        TField* field = FFields.back();
        FFields.pop_back();
        // The list entry and the back pointer are both gone before the delete, so neither side
        // refers to the other while the field is destroyed.
        field->FDataSet = nullptr;
        delete field;
    }
}

// ---- binding ----

void TDataSet::BindFields(bool binding) {
    // CalcFieldsSize is both the next free offset during the pass and the total afterwards, so
    // each pass has to start from zero. Without the reset, a second binding would place the slots
    // behind those of the first.
    FLayout.CalcFieldsSize = 0;
    FLayout.InternalCalcFields = false;
    for (TField* field : FFields) {
        if (binding) {
            BindField(*field);
        } else {
            field->FFieldNo = 0;
            field->FOffset = 0;
        }
    }
}

void TDataSet::BindField(TField& field) {
    if (field.FFieldKind == fkCalculated || field.FFieldKind == fkLookup) {
        field.FFieldNo = -1;
        // A slot is one flag byte followed by the data. With data sizes 4 and 8, the first field
        // gets offset 0 and the second offset 5, and the total becomes 14.
        field.FOffset = FLayout.CalcFieldsSize;
        FLayout.CalcFieldsSize += 1 + field.GetDataSize();
        if (field.FFieldKind == fkLookup) field.ValidateLookupInfo();
        return;
    }
    const TFieldDef* def = FFieldDefs.FindOrNull(field.FieldName());
    // The error call must not return, since def is dereferenced right after it.
    if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {field.DisplayName()}, this);
    // Groups are compared, not the types themselves: an ftGuid field binds to an ftString column
    // because both map to ftString, while ftInteger against ftFloat is refused.
    if (BaseFieldType(field.DataType()) != BaseFieldType(def->DataType()))
        DatabaseErrorFmt(SFieldTypeMismatch,
                         {field.DisplayName(), FieldTypeName(field.DataType()),
                          FieldTypeName(def->DataType())},
                         this);
    if (SizeMustMatch(field.DataType()) && field.Size() != def->Size())
        DatabaseErrorFmt(SFieldSizeMismatch, {field.DisplayName(), field.Size(), def->Size()},
                         this);
    field.FFieldNo = def->FieldNo();
    // An internally calculated field takes its number from a definition like a data field and uses
    // no slot here. The flag is what tells GetCalcFields and FieldChanged that such fields exist
    // even when CalcFieldsSize is 0.
    if (field.FFieldKind == fkInternalCalc) FLayout.InternalCalcFields = true;
}

void TDataSet::CheckRequiredFields() {
    for (TField* field : FFields) {
        if (!field->Required() || field->ReadOnly() || field->FieldKind() != fkData ||
            !field->IsNull())
            continue;
        // Focus moves before the error is raised, as nothing after the raise would run. The first
        // empty required field in list order ends the check.
        field->FocusControl();
        DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
    }
}

// ---- calculated and lookup values ----

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    // With nothing to calculate, neither the state changes nor the event fires.
    if (FLayout.CalcFieldsSize == 0 && !FLayout.InternalCalcFields) return;
    const TTempState state(FState, dsCalcFields);
    CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    FCalcBuffer = buffer;
    // Clearing comes first so no value of an earlier calculation survives, and lookups come before
    // OnCalcFields so its handler can read them. In dsInternalCalc both steps are skipped and only
    // the event runs.
    if (FState != dsInternalCalc) {
        ClearCalcFields(buffer);
        for (TField* field : FFields)
            if (field->FieldKind() == fkLookup) field->CalcLookupValue();
    }
    Fire(OnCalcFields);
}

void TDataSet::FieldChanged(TField& field) {
    const TFieldKind kind = field.FieldKind();
    if (kind == fkData || kind == fkInternalCalc) FModified = true;
    // In dsSetKey the change still counts as a modification, but nothing is recalculated and the
    // field's Change is not called.
    if (FState == dsSetKey) return;
    // The calculated values follow the data they are made from.
    if (kind == fkData && FLayout.InternalCalcFields)
        RefreshInternalCalcFields(ActiveBuffer());
    else if (kind == fkData && FLayout.CalcFieldsSize != 0 && FAutoCalcFields)
        CalculateFields(ActiveBuffer());
    // Change runs after the recalculation, so whatever it notifies sees calculated values that
    // match the new data.
    field.Change();
}

bool TDataSet::ReadCalcSlot(const uint8_t* calcPart, const TField& field, void* buffer) {
    const uint8_t* slot = calcPart + field.Offset();
    // A zero flag byte means null, and the caller's buffer is then left untouched. Passing a null
    // buffer only asks whether there is a value.
    if (slot[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.GetDataSize()));
    return true;
}

void TDataSet::WriteCalcSlot(uint8_t* calcPart, const TField& field, const void* buffer) {
    uint8_t* slot = calcPart + field.Offset();
    const auto size = static_cast<size_t>(field.GetDataSize());
    // A null buffer stores null: the flag is cleared and the data bytes are zeroed, so no old
    // value stays behind the flag.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr)
        std::memcpy(slot + 1, buffer, size);
    else
        std::memset(slot + 1, 0, size);
}

// ---- values in other states ----

TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
    if (field.FieldKind() != fkData && field.FieldKind() != fkInternalCalc)
        return TVariant::Null();
    const TTempState temp(FState, state);
    // The value is built before temp is destroyed, so the read happens wholly under the requested
    // state.
    return field.GetAsVariant();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
    // Writing is narrower than reading: internally calculated fields can be read in another state,
    // but a write to them is silently ignored.
    if (field.FieldKind() != fkData) return;
    const TTempState temp(FState, state);
    field.SetAsVariant(value);
}

// ---- field lists and values ----

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
    // ExtractFieldName moves pos past each name, which is what ends the loop. Fields are appended
    // without clearing the list, and an empty string adds none.
    size_t pos = 0;
    while (pos < fieldNames.size()) list.push_back(FieldByName(ExtractFieldName(fieldNames, pos)));
}

void TDataSet::CheckFieldNames(const std::string& fieldNames) const {
    std::vector<TField*> fields;
    // The list is thrown away; the call matters only for the error an unknown name raises.
    GetFieldList(fields, fieldNames);
}

TVariant TDataSet::FieldValues(const std::string& fieldNames) const {
    // The semicolon decides the shape of the result: "ID" gives a plain value, "ID;Name" an array
    // of two in the order named.
    if (fieldNames.find(';') == std::string::npos) return FieldByName(fieldNames)->Value();
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    std::vector<TVariant> values;
    values.reserve(fields.size());
    for (const TField* field : fields) values.push_back(field->Value());
    return TVariant::Array(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const TVariant& value) {
    if (fieldNames.find(';') == std::string::npos) {
        FieldByName(fieldNames)->SetValue(value);
        return;
    }
    std::vector<TField*> fields;
    // All names are resolved before the first assignment, so an unknown name leaves every field
    // unchanged. A failure while assigning, however, keeps the values already set.
    GetFieldList(fields, fieldNames);
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetValue(value.Element(static_cast<int>(i)));
}

// ---- the base's answers to searching and linking ----

bool TDataSet::FindRecord(bool restart, bool forward) {
    (void)restart;
    (void)forward;
    return false;
}

bool TDataSet::Locate(const std::string& keyFields, const TVariant& keyValues,
                      TLocateOptions options) {
    (void)keyFields;
    (void)keyValues;
    (void)options;
    return false;
}

TVariant TDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields) {
    (void)keyFields;
    (void)keyValues;
    (void)resultFields;
    return TVariant::Null();
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields) {
    // The base has no link fields, and clearing keeps a reused list from carrying over old ones.
    masterFields.clear();
    detailFields.clear();
}

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
    // Walk from the source's dataset up through its masters: meeting this dataset closes a
    // loop. A chain that loops elsewhere (never made through this check) ends on a repeat.
    std::vector<const TDataSet*> seen;
    // If B takes its master from A, then asking A about a source on B visits B, follows its source
    // to A and returns true. A null source or a source without a dataset ends the chain with
    // false.
    for (const TDataSource* source = dataSource; source != nullptr;) {
        const TDataSet* dataSet = source->DataSet();
        if (dataSet == this) return true;
        if (dataSet == nullptr || std::find(seen.begin(), seen.end(), dataSet) != seen.end())
            break;
        seen.push_back(dataSet);
        source = dataSet->GetDataSource();
    }
    return false;
}

}  // namespace platform
