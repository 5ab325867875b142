// TField: the base of the framework's fields. A field names one column of its dataset's
// record buffers (a data field, numbered by its definition) or one slot of their
// calculated-fields part (a calculated or lookup field); it owns no data. Reads and writes go
// through the dataset's GetFieldData/SetFieldData, which a dataset descendant implements on
// whatever buffer its state makes current (the active record while browsing or editing, the
// calculation buffer while calculating, the old record in dsOldValue, ...). The dataset also
// decides whether a write is allowed: TField passes every write on unchecked.
//
// Seam for the typed fields (string, integer, float, BLOB, ...): they derive from TField,
// pass their type and size to the constructor, and override the As... conversions on top of
// GetData/SetData, and GetText/SetText where their text differs from AsString. The base class
// converts nothing and refuses every conversion.
//
// Events: OnValidate sees a new value of a data field before the dataset stores it (reading
// the field there gives the new value; raising refuses it and the old value stays); OnChange
// follows every stored change (deFieldChange); OnGetText and OnSetText replace the text
// conversions of DisplayText, Text and SetEditText.
//
// Lookup fields (fkLookup) take their value, as each record is calculated, from another
// dataset: LookupDataSet->Lookup(LookupKeyFields, the values of KeyFields, LookupResultField).
//
// Ownership: a field is a component with an owner (a form or the dataset itself); SetDataSet
// enters it into that dataset's field list and a dataset going away leaves its fields
// without a dataset. A lookup dataset is watched by free notification, not owned.
// Files: field.h/.cpp; the dataset side is dataset.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/classes/component.h"
#include "platform/classes/date_time.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"

namespace platform {

class TDataSet;
class TField;

inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldValueError = "Invalid value for field '%s'";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";

// Where a field's value comes from: a column of the records, OnCalcFields (fkCalculated,
// fkInternalCalc, the latter kept with the record), or a lookup in another dataset.
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent =
    std::function<void(TField& sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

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
    // The column's number in the dataset's records (1-based) once bound; -1 for a bound
    // calculated or lookup field; 0 while not bound.
    int32_t FieldNo() const { return FFieldNo; }
    void SetFieldNo(int32_t fieldNo) { FFieldNo = fieldNo; }
    // A bound calculated or lookup field's place in the calculated-fields part of a record
    // buffer (dataset.h, ReadCalcSlot); 0 otherwise.
    int32_t Offset() const { return FOffset; }

    TDataSet* DataSet() const { return FDataSet; }
    // Leaves the present dataset's field list and enters the new one's; the datasets must be
    // closed (EDatabaseError otherwise).
    void SetDataSet(TDataSet* dataSet);

    // Names for the user: the label given, else the field name.
    std::string DisplayLabel() const { return DisplayName(); }
    void SetDisplayLabel(const std::string& label) { FDisplay.Label = label; }
    std::string DisplayName() const;
    // Characters a grid gives the column: the width given, else the type's default width.
    int32_t DisplayWidth() const;
    void SetDisplayWidth(int32_t width) { FDisplay.Width = width; }
    // Where the value comes from, as the dataset names it (a table and column).
    const std::string& Origin() const { return FDisplay.Origin; }
    void SetOrigin(const std::string& origin) { FDisplay.Origin = origin; }

    // Bytes the field's value takes in a buffer given to GetData/SetData.
    virtual int32_t GetDataSize() const { return FSize; }
    int32_t DataSize() const { return GetDataSize(); }

    // Copies the value from the dataset's current buffer into buffer (which may be null to
    // only test for a value); False when the field is null or there is no current record.
    // While OnValidate runs, the value being validated.
    bool GetData(void* buffer) const;
    // Hands buffer (null: makes the field null) to the dataset's SetFieldData, which refuses
    // writes its state does not allow ("Dataset not in edit or insert mode", "Field 'X'
    // cannot be modified"), validates and announces deFieldChange. "Field 'X' has no
    // dataset" without one.
    void SetData(const void* buffer);
    bool IsNull() const { return !GetData(nullptr); }
    void Clear() { SetData(nullptr); }
    // Runs OnValidate on the new value in buffer (null: null); the dataset's SetFieldData
    // calls it before storing a data field's value.
    void Validate(const void* buffer);
    // Asks the controls to focus the field (deFocusControl).
    void FocusControl();

    // A data field may be written outside key editing when neither it nor its dataset is
    // read-only; in key editing only an index field; a calculated or lookup field never by
    // the user (data controls ask this before they edit).
    bool CanModify() const;
    // Whether the field belongs to the dataset's current index (GetIsIndexField).
    bool IsIndexField() const;

    TFieldKind FieldKind() const { return FFieldKind; }
    // The dataset must be closed.
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return FFieldKind == fkCalculated; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    bool Required() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }

    // Lookup information of an fkLookup field (the dataset must be closed to change it).
    // Binding checks it: "Lookup information for field 'X' is incomplete" when a part is
    // missing, "Field 'X' not found" for names that neither dataset has; it opens the lookup
    // dataset. Making the field's own dataset its lookup dataset is a circular link.
    TDataSet* LookupDataSet() const { return FLookup.DataSet; }
    void SetLookupDataSet(TDataSet* dataSet);
    const std::string& KeyFields() const { return FLookup.KeyFields; }
    void SetKeyFields(const std::string& fields);
    const std::string& LookupKeyFields() const { return FLookup.LookupKeyFields; }
    void SetLookupKeyFields(const std::string& fields);
    const std::string& LookupResultField() const { return FLookup.ResultField; }
    void SetLookupResultField(const std::string& field);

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

    std::string AsString() const { return GetAsString(); }
    int32_t AsInteger() const { return GetAsInteger(); }
    int64_t AsLargeint() const { return GetAsLargeint(); }
    double AsFloat() const { return GetAsFloat(); }
    double AsCurrency() const { return GetAsCurrency(); }
    bool AsBoolean() const { return GetAsBoolean(); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    TVariant AsVariant() const { return GetAsVariant(); }
    TVariant Value() const { return GetAsVariant(); }
    void SetValue(const TVariant& value) { SetAsVariant(value); }
    // The value in the record as it was before editing (dsOldValue) and as it is being
    // edited (dsNewValue), through the dataset's GetStateFieldValue/SetStateFieldValue.
    TVariant OldValue() const;
    TVariant NewValue() const;
    void SetNewValue(const TVariant& value);

    // Texts: DisplayText is what a grid shows, Text what an editor edits (OnGetText, else
    // GetText); SetEditText takes an edited text back (OnSetText, else SetText).
    std::string DisplayText() const { return TextFor(true); }
    std::string GetDisplayText() const { return TextFor(true); }
    std::string Text() const { return TextFor(false); }
    void SetEditText(const std::string& text);

    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

protected:
    // The text of the value: "" for null, else AsString.
    virtual void GetText(std::string& text, bool displayText) const;
    virtual void SetText(const std::string& text) { SetAsString(text); }
    // Characters of the type's default DisplayWidth (10 in the base).
    virtual int32_t GetDefaultWidth() const { return 10; }
    // Fires OnChange (the dataset calls it for deFieldChange).
    virtual void Change();
    // Raises "Cannot access field 'X' as type T".
    [[noreturn]] void AccessError(const char* typeName) const;
    // Raises "Invalid value for field 'X'".
    [[noreturn]] void ValueError() const;
    // Converts value to the kind the field holds and stores it.
    virtual void SetVarValue(const TVariant& value);
    // Forgets a lookup dataset that goes away.
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;

    struct TDisplay {
        std::string Label;
        std::string Origin;
        int32_t Width = 0;
    };
    struct TLookupInfo {
        TDataSet* DataSet = nullptr;
        std::string KeyFields;
        std::string LookupKeyFields;
        std::string ResultField;
    };
    // The value OnValidate looks at, while it runs.
    struct TValidation {
        const void* Buffer = nullptr;
        bool Running = false;
    };

    std::string TextFor(bool displayText) const;
    void CheckInactive() const;
    // Binding of a lookup field: the check of its information, the lookup dataset opened.
    void ValidateLookupInfo();
    // The lookup value of the record being calculated.
    void CalcLookupValue();

    std::string FFieldName;
    TFieldType FDataType;
    int32_t FSize;
    int32_t FFieldNo = 0;
    int32_t FOffset = 0;
    TDataSet* FDataSet = nullptr;
    TFieldKind FFieldKind = fkData;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
    TDisplay FDisplay;
    TLookupInfo FLookup;
    TValidation FValidation;
};

}  // namespace platform
