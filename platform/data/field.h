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
#include "platform/classes/date_time.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"

namespace platform {

class TDataSet;

inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldValueError = "Invalid value for field '%s'";

// Where a field's value comes from: a column of the records, OnCalcFields (fkCalculated,
// fkInternalCalc, the latter kept with the record), or a lookup in another dataset.
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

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
    void Clear() { SetData(nullptr); }

    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind kind) { FFieldKind = kind; }
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    bool Required() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    // A read-only field refuses SetData ("Field 'X' cannot be modified") except while a key
    // or filter is being set, which writes no record.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }

    // Conversions: the typed fields override those they support; the base refuses each
    // with "Cannot access field 'X' as type T". AsVariant defaults to AsString (null: Null).
    virtual std::string GetAsString() const;
    virtual void SetAsString(const std::string& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual int64_t GetAsLargeint() const;
    virtual void SetAsLargeint(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloat(double value);
    virtual double GetAsCurrency() const;
    virtual void SetAsCurrency(double value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual TVariant GetAsVariant() const;
    // Null or unassigned clears the field; any other value goes through the conversion the
    // field natively holds, a value that does not convert raising "Invalid value for field".
    virtual void SetAsVariant(const TVariant& value);
    // The text shown for the value: "" for null, else AsString.
    virtual std::string GetDisplayText() const;

    std::string AsString() const { return GetAsString(); }
    int32_t AsInteger() const { return GetAsInteger(); }
    int64_t AsLargeint() const { return GetAsLargeint(); }
    double AsFloat() const { return GetAsFloat(); }
    double AsCurrency() const { return GetAsCurrency(); }
    bool AsBoolean() const { return GetAsBoolean(); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    TVariant AsVariant() const { return GetAsVariant(); }
    std::string DisplayText() const { return GetDisplayText(); }

protected:
    // Raises "Cannot access field 'X' as type T".
    [[noreturn]] void AccessError(const char* typeName) const;
    // Raises "Invalid value for field 'X'".
    [[noreturn]] void ValueError() const;
    // Converts value to the kind the field holds and stores it.
    virtual void SetVarValue(const TVariant& value);

private:
    friend class TDataSet;

    std::string FFieldName;
    TFieldType FDataType;
    int32_t FSize;
    int32_t FFieldNo = 0;
    TDataSet* FDataSet = nullptr;
    TFieldKind FFieldKind = fkData;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
};

}  // namespace platform
