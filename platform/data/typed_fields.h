// The typed fields: one TField descendant per kind of column, each knowing the native form
// its value takes in a record buffer (what GetData/SetData exchange) and the conversions it
// supports. Conversions a field does not support raise "Cannot access field 'X' as type T".
//
// Native forms (little-endian, as the host lays them out):
//   TStringField      Size characters and a terminating zero (Size + 1 bytes); a longer
//                     text is cut to Size characters.
//   TSmallintField    int16_t            TWordField      uint16_t
//   TIntegerField     int32_t            TAutoIncField   int32_t
//   TLargeintField    int64_t
//   TFloatField       double             TCurrencyField  double (the amount)
//   TBCDField         int64_t ten-thousandths (a currency amount); Size is the scale
//   TBooleanField     int16_t, 0 false, any other value true (written as 1)
//   TDateField        int32_t day number, 0001-01-01 being day 1
//   TTimeField        int32_t milliseconds since midnight
//   TDateTimeField    double milliseconds since 0001-01-01 00:00
//   TBytesField       Size bytes
//   TVarBytesField    uint16_t length, then Size bytes (Size + 2 bytes)
//   TBlobField, TMemoField, TGraphicField: nothing in the buffer; the value is read and
//                     written through the dataset's CreateBlobStream.
//
// Text forms follow TVariant's (variant.h): "." as the decimal point, dates as yyyy-mm-dd.
// Setting "" as text makes a numeric, boolean or date-time field null. Reading a null field
// gives 0, false, "" or 0.0 (a null float reads as 0). A text that does not read as the
// field's kind raises EConvertError with the platform's text ("'x' is not a valid integer
// value", ...); a number outside the field's range raises EDatabaseError "Invalid value for
// field 'X'".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace platform {

class TStringField : public TField {
public:
    explicit TStringField(TComponent* owner, int32_t size = 20);
    // A string field of another string type (ftFixedChar, ftGuid).
    TStringField(TComponent* owner, TFieldType type, int32_t size) : TField(owner, type, size) {}
    std::string ClassName() const override { return "TStringField"; }
    int32_t GetDataSize() const override { return Size() + 1; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t GetAsLargeint() const override;
    void SetAsLargeint(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    // True when the text starts with T, t, Y or y; null reads false.
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    TVariant GetAsVariant() const override;

protected:
    int32_t GetDefaultWidth() const override { return Size(); }
};

// The integer kinds share one implementation over a 64-bit value and the kind's range; their
// Size is the width in bytes (2, 4 or 8).
class TIntegerKindField : public TField {
public:
    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t GetAsLargeint() const override;
    void SetAsLargeint(int64_t value) override;
    double GetAsFloat() const override;
    // Rounded to the nearest whole number.
    void SetAsFloat(double value) override;
    TVariant GetAsVariant() const override;

    int64_t MinValue() const { return FMin; }
    int64_t MaxValue() const { return FMax; }

protected:
    TIntegerKindField(TComponent* owner, TFieldType type, int32_t size, int64_t min, int64_t max);
    void SetVarValue(const TVariant& value) override;

private:
    bool Read(int64_t& value) const;
    int64_t FMin;
    int64_t FMax;
};

class TSmallintField : public TIntegerKindField {
public:
    explicit TSmallintField(TComponent* owner);
    std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerKindField {
public:
    explicit TWordField(TComponent* owner);
    std::string ClassName() const override { return "TWordField"; }
};

class TIntegerField : public TIntegerKindField {
public:
    explicit TIntegerField(TComponent* owner);
    std::string ClassName() const override { return "TIntegerField"; }

protected:
    TIntegerField(TComponent* owner, TFieldType type);
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* owner);
    std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TIntegerKindField {
public:
    explicit TLargeintField(TComponent* owner);
    std::string ClassName() const override { return "TLargeintField"; }
};

class TFloatField : public TField {
public:
    explicit TFloatField(TComponent* owner);
    std::string ClassName() const override { return "TFloatField"; }
    int32_t GetDataSize() const override { return 8; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    // Rounded; "Invalid value for field" outside the 32-bit range.
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double GetAsFloat() const override;
    // A value that is not finite is refused ("Invalid value for field").
    void SetAsFloat(double value) override;
    double GetAsCurrency() const override { return GetAsFloat(); }
    void SetAsCurrency(double value) override { SetAsFloat(value); }
    TVariant GetAsVariant() const override;

protected:
    TFloatField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
    void SetVarValue(const TVariant& value) override { SetAsFloat(value.AsFloat()); }
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* owner);
    std::string ClassName() const override { return "TCurrencyField"; }
    TVariant GetAsVariant() const override;
};

class TBCDField : public TField {
public:
    explicit TBCDField(TComponent* owner, int32_t scale = 4);
    std::string ClassName() const override { return "TBCDField"; }
    int32_t GetDataSize() const override { return 8; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override { SetAsCurrency(value); }
    double GetAsCurrency() const override { return GetAsFloat(); }
    // Rounded to ten-thousandths; "Invalid value for field" beyond the 64-bit range.
    void SetAsCurrency(double value) override;
    TVariant GetAsVariant() const override;

protected:
    void SetVarValue(const TVariant& value) override;

private:
    bool Read(int64_t& units) const;
    void Write(int64_t units);
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(TComponent* owner);
    std::string ClassName() const override { return "TBooleanField"; }
    int32_t GetDataSize() const override { return 2; }

    // "True" or "False"; read without regard to case ("" makes the field null; anything else
    // raises "'x' is not a valid boolean value").
    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool value) override;
    TVariant GetAsVariant() const override;

protected:
    int32_t GetDefaultWidth() const override { return 5; }  // "False"
    void SetVarValue(const TVariant& value) override { SetAsBoolean(value.AsBoolean()); }
};

// Date, time and date-time: the value is a TDateTime whatever the native form.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TComponent* owner);
    std::string ClassName() const override { return "TDateTimeField"; }
    int32_t GetDataSize() const override { return DataType() == ftDateTime ? 8 : 4; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    TDateTime GetAsDateTime() const override;
    // A value whose day lies outside 0001-01-01 .. 9999-12-31 is refused.
    void SetAsDateTime(TDateTime value) override;
    TVariant GetAsVariant() const override;

protected:
    TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
    void SetVarValue(const TVariant& value) override { SetAsDateTime(value.AsDateTime()); }
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* owner);
    std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* owner);
    std::string ClassName() const override { return "TTimeField"; }
};

// Fixed-length bytes; the text and variant forms are the bytes as they stand.
class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* owner, int32_t size = 16);
    std::string ClassName() const override { return "TBytesField"; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant GetAsVariant() const override;
    std::vector<uint8_t> GetAsBytes() const;
    // A shorter value is padded with zeros, a longer one refused.
    virtual void SetAsBytes(const std::vector<uint8_t>& value);

protected:
    TBytesField(TComponent* owner, TFieldType type, int32_t size) : TField(owner, type, size) {}
    void SetVarValue(const TVariant& value) override { SetAsBytes(value.AsBytes()); }
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(TComponent* owner, int32_t size = 16);
    std::string ClassName() const override { return "TVarBytesField"; }
    int32_t GetDataSize() const override { return Size() + 2; }
    // Keeps the value's length; longer than Size is refused.
    void SetAsBytes(const std::vector<uint8_t>& value) override;
};

// BLOB fields hold nothing in the record buffer; their value moves through a stream the
// dataset creates (CreateBlobStream). A dataset that gives none refuses the access.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* owner);
    // A BLOB field of another BLOB type (ftFmtMemo, ftTypedBinary, ...).
    TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
    std::string ClassName() const override { return "TBlobField"; }
    int32_t GetDataSize() const override { return 0; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant GetAsVariant() const override;
    bool IsBlob() const { return true; }

    // Set once a stream has written the field's value in the record being edited: the
    // written value then stays open in the dataset until the record is posted or cancelled,
    // and later streams on the field share it. The dataset clears it at the post or cancel
    // (ClearBlobModified).
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

protected:
    // What a grid shows and an editor gets instead of the bytes: the class's kind in
    // parentheses, in capitals when the field has a value ("(MEMO)"), else as written
    // ("(Memo)"), so that an empty BLOB can be told from a filled one.
    void GetText(std::string& text, bool displayText) const override;
    std::unique_ptr<TStream> OpenStream(TBlobStreamMode mode) const;

private:
    bool FModified = false;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* owner);
    std::string ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* owner);
    std::string ClassName() const override { return "TGraphicField"; }
};

// Clears the Modified mark of every BLOB field of dataSet: its record was posted or
// cancelled, so no written value is held open for it any longer.
void ClearBlobModified(const TDataSet& dataSet);

// A new field of the class for type, owned by owner, of that size (a string's length, a
// BCD's scale); types without a class of their own (ftWideString, ftCursor, ftADT, ...) get a
// plain TField, which refuses every conversion. A default field of a dataset is made so.
TField* CreateFieldOfType(TComponent* owner, TFieldType type, int32_t size);

// A view of a dataset's field list: counted, indexed (0-based) and searched by name without
// regard to case.
class TFields {
public:
    explicit TFields(const TDataSet& dataSet) : FDataSet(dataSet) {}
    int Count() const { return static_cast<int>(FDataSet.Fields().size()); }
    // Raises "Field index out of range".
    TField* operator[](int index) const;
    TField* FindField(const std::string& name) const { return FDataSet.FindField(name); }
    // Raises "Field 'X' not found".
    TField* FieldByName(const std::string& name) const { return FDataSet.FieldByName(name); }

private:
    const TDataSet& FDataSet;
};

}  // namespace platform
