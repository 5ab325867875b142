// TField: the base of the framework's fields, as far as the dataset core needs it. A field
// names one column of its dataset's record buffers; it owns no data. Reads and writes go
// through the dataset's GetFieldData/SetFieldData, which a dataset descendant implements on
// whatever buffer its state makes current (the active record while browsing or editing, the
// calculation buffer while calculating, ...).
//
// Seam for the typed fields (string, integer, float, BLOB, ...): they derive from TField,
// pass their type and size to the constructor, and override the As... conversions on top of
// GetData/SetData. The base class converts nothing and refuses every conversion.
//
// Ownership: a field is a component with an owner (a form or the dataset itself); SetDataSet
// enters it into that dataset's field list and a dataset going away leaves its fields
// without a dataset. Files: field.h/.cpp; the dataset side is dataset.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/component.h"
#include "platform/data/field_type.h"

namespace platform {

class TDataSet;

inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";

class TField : public TComponent {
public:
    TField(TComponent* owner, TFieldType dataType = ftUnknown, int32_t size = 0);
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name) { FFieldName = name; }
    TFieldType DataType() const { return FDataType; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t size) { FSize = size; }
    // The column's number in the dataset's records (1-based); 0 for a field without one.
    int32_t FieldNo() const { return FFieldNo; }
    void SetFieldNo(int32_t fieldNo) { FFieldNo = fieldNo; }

    TDataSet* DataSet() const { return FDataSet; }
    // Leaves the present dataset's field list and enters the new one's; the datasets must be
    // closed (EDatabaseError otherwise).
    void SetDataSet(TDataSet* dataSet);

    // Bytes the field's value takes in a buffer given to GetData/SetData.
    virtual int32_t GetDataSize() const { return FSize; }

    // Copies the value from the dataset's current buffer into buffer (which may be null to
    // only test for a value); False when the field is null or there is no current record.
    bool GetData(void* buffer) const;
    // Writes buffer (null: makes the field null) into the current buffer. The dataset must
    // be in a state that writes (edit, insert, key editing, calculating): EDatabaseError
    // "Dataset not in edit or insert mode" otherwise. Announces deFieldChange.
    void SetData(const void* buffer);
    bool IsNull() const { return !GetData(nullptr); }

    // Conversions: the typed fields override these.
    virtual std::string GetAsString() const;
    virtual void SetAsString(const std::string& value);
    std::string AsString() const { return GetAsString(); }

protected:
    // Raises "Cannot access field 'X' as type T".
    [[noreturn]] void AccessError(const char* typeName) const;

private:
    friend class TDataSet;

    std::string FFieldName;
    TFieldType FDataType;
    int32_t FSize;
    int32_t FFieldNo = 0;
    TDataSet* FDataSet = nullptr;
};

}  // namespace platform
