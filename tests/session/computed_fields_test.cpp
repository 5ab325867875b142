// Computed fields of a cursor: values computed from the cursor's own fields when a record is
// read, kept up to date while a record buffer is edited, never stored with the record, and
// the errors of a computed field's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "tests/session/editing_test_support.h"
#include "tests/support/field_builders.h"

namespace quarne::test::editing {
namespace {

// ID auto-increment, NAME string 20, PRICE float, QTY integer, NOTES memo; then the computed
// TOTAL (float), LABEL (string 5), BIG (boolean), DOUBLED (float, from TOTAL), NOTELEN and
// FALLBACK (string 10).
constexpr int FName = 2, FPrice = 3, FQty = 4, FNotes = 5;
constexpr int FTotal = 6, FLabel = 7, FBig = 8, FDoubled = 9, FNoteLen = 10, FFallback = 11;

TTableLayout ItemsLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("NAME", FieldType::String, 20);
    layout.AddField("PRICE", FieldType::Float);
    layout.AddField("QTY", FieldType::Integer);
    layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
    layout.SetPrimary({1});
    layout.Info.BlobBlockSize = 64;
    return layout;
}

TFieldDescriptor ComputedField(int number, const std::string& name, uint8_t type,
                               uint8_t size = 0) {
    TFieldDescriptor d = Field(number, name, type, size);
    d.Computed = 1;
    d.SetPhysicalSizeAndScale();
    return d;
}

class ComputedFieldsTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        CreateTable("Items", ItemsLayout());
        Plain = OpenCursor("Items");
        Cursor = OpenCursor("Items");
        std::vector<TFieldDescriptor> fields;
        for (int position = 1; position <= Cursor->GetCursorFieldCount(); ++position)
            fields.push_back(Cursor->GetOwnFieldDescriptor(position));
        fields.push_back(ComputedField(FTotal, "TOTAL", FieldType::Float));
        fields.push_back(ComputedField(FLabel, "LABEL", FieldType::String, 5));
        fields.push_back(ComputedField(FBig, "BIG", FieldType::Boolean));
        fields.push_back(ComputedField(FDoubled, "DOUBLED", FieldType::Float));
        fields.push_back(ComputedField(FNoteLen, "NOTELEN", FieldType::Integer));
        fields.push_back(ComputedField(FFallback, "FALLBACK", FieldType::String, 10));
        Cursor->InstallFieldDescriptors(static_cast<int>(fields.size()), fields.data());
        Cursor->SetFieldExpressionText(FTotal, "PRICE * QTY");
        Cursor->SetFieldExpressionText(FLabel, "UPPER(NAME) + '!'");
        Cursor->SetFieldExpressionText(FBig, "QTY > 10");
        Cursor->SetFieldExpressionText(FDoubled, "TOTAL * 2");
        Cursor->SetFieldExpressionText(FNoteLen, "LENGTH(NOTES)");
        Cursor->SetFieldExpressionText(FFallback, "COALESCE(NAME, 'none')");
    }
    void TearDown() override {
        Cursor.reset();
        Plain.reset();
        EditingTest::TearDown();
    }

    double Float(const std::vector<uint8_t>& buffer, int field) {
        bool isNull = false;
        uint8_t value[8] = {};
        Cursor->GetFieldData(field, buffer.data(), isNull, value);
        return isNull ? -1 : LoadDoubleLE(value);
    }
    void SetFloat(std::vector<uint8_t>& buffer, int field, double x) {
        uint8_t value[8];
        StoreDoubleLE(value, x);
        Cursor->SetFieldData(field, buffer.data(), false, false, value);
    }
    bool Big(const std::vector<uint8_t>& buffer) {
        bool isNull = false;
        uint8_t value[2] = {};
        Cursor->GetFieldData(FBig, buffer.data(), isNull, value);
        return !isNull && LoadU16LE(value) != 0;
    }
    std::vector<uint8_t> Item(const std::string& name, double price, int32_t qty) {
        auto buffer = NewBuffer(*Cursor);
        SetString(*Cursor, buffer, FName, name);
        SetFloat(buffer, FPrice, price);
        SetInteger(*Cursor, buffer, FQty, qty);
        return buffer;
    }
    std::vector<uint8_t> First() {
        Cursor->SwitchIndex(0);
        Cursor->SetToBegin();
        auto buffer = NewBuffer(*Cursor);
        EXPECT_EQ(Cursor->GetNextRecord(buffer.data()), 0);
        return buffer;
    }

    std::unique_ptr<TDataCursor> Plain;  // the table's own fields only
    std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(ComputedFieldsTest, EditingABufferComputesTheFieldsAgain) {
    // A new buffer shows what its empty fields give.
    auto fresh = NewBuffer(*Cursor);
    EXPECT_EQ(GetString(*Cursor, fresh, FFallback), "none");
    EXPECT_TRUE(IsNull(*Cursor, fresh, FTotal));
    auto buffer = Item("box", 2.5, 4);
    EXPECT_EQ(Float(buffer, FTotal), 10.0);
    EXPECT_EQ(Float(buffer, FDoubled), 20.0);  // an earlier computed field feeds a later one
    EXPECT_EQ(GetString(*Cursor, buffer, FLabel), "BOX!");
    EXPECT_FALSE(Big(buffer));
    SetInteger(*Cursor, buffer, FQty, 12);
    EXPECT_EQ(Float(buffer, FTotal), 30.0);
    EXPECT_TRUE(Big(buffer));
    // Cut to the field's size, never past it.
    SetString(*Cursor, buffer, FName, "container");
    EXPECT_EQ(GetString(*Cursor, buffer, FLabel), "CONTA");
    // A NULL operand gives a NULL field.
    Cursor->SetFieldData(FQty, buffer.data(), false, false, nullptr);
    EXPECT_TRUE(IsNull(*Cursor, buffer, FTotal));
    EXPECT_TRUE(IsNull(*Cursor, buffer, FDoubled));
    // A computed field is not written by the caller.
    SetFloat(buffer, FTotal, 99.0);
    EXPECT_TRUE(IsNull(*Cursor, buffer, FTotal));
}

TEST_F(ComputedFieldsTest, ReadRecordsCarryTheirComputedValuesWhichAreNeverStored) {
    auto buffer = Item("box", 2.5, 4);
    Cursor->AppendRecord(buffer.data(), true);
    auto read = First();
    EXPECT_EQ(Float(read, FTotal), 10.0);
    EXPECT_EQ(GetString(*Cursor, read, FLabel), "BOX!");
    // Modified through the cursor: the new values are computed on the next read.
    ASSERT_EQ(Cursor->GetCurrentRecord(read.data(), true), 0);
    SetFloat(read, FPrice, 3.0);
    Cursor->ModifyRecord(read.data(), true, true);
    auto again = First();
    EXPECT_EQ(Float(again, FTotal), 12.0);
    EXPECT_EQ(Float(again, FDoubled), 24.0);
    // The table's record holds the stored fields only.
    EXPECT_EQ(Plain->GetCursorRecordSize(), Plain->GetTable()->GetRecordSize());
    EXPECT_GT(Cursor->GetCursorRecordSize(), Plain->GetCursorRecordSize());
    Plain->SwitchIndex(0);
    Plain->SetToBegin();
    auto stored = NewBuffer(*Plain);
    ASSERT_EQ(Plain->GetNextRecord(stored.data()), 0);
    EXPECT_EQ(GetString(*Plain, stored, FName), "box");
    EXPECT_EQ(GetInteger(*Plain, stored, FQty), 4);
}

TEST_F(ComputedFieldsTest, AMemoIsReadWholeForItsComputedField) {
    auto buffer = Item("box", 1, 1);
    const std::string text(150, 'm');  // spans several BLOB blocks
    ASSERT_EQ(
        WriteBlob(*Cursor, buffer, FNotes, std::vector<uint8_t>(text.begin(), text.end()), 40), 0);
    Cursor->AppendRecord(buffer.data(), true);
    auto read = First();
    EXPECT_EQ(GetInteger(*Cursor, read, FNoteLen), 150);
    // The read left the record's reference as it was.
    EXPECT_GT(BlobReference(*Cursor, read, FNotes), 0);
    auto empty = Item("bag", 1, 1);
    EXPECT_TRUE(IsNull(*Cursor, empty, FNoteLen));
}

struct TErrorCase {
    int Field;
    const char* Text;
    uint16_t Code;
    const char* Detail;
};

TEST_F(ComputedFieldsTest, AComputedFieldsTextIsCheckedWhenItIsSet) {
    const TErrorCase cases[] = {
        {FTotal, "NOPE * 2", QUARNE_INVALIDFILTER,
         "Invalid column name 'NOPE' or table correlation name '' specified in computed field "
         "expression"},
        {FTotal, "PRICE *", QUARNE_INVALIDFILTER, nullptr},
        {FTotal, "NAME * 2", QUARNE_INVALIDFILTER,
         "Type mismatch between column 'NAME' and constant '2' in computed field expression"},
        {FTotal, "QTY > 1", QUARNE_INVALIDFILTER,
         "Type mismatch between computed field expression and field 'TOTAL'"},
        {FQty, "PRICE * 2", QUARNE_INVALIDFLDTYPE, nullptr},
    };
    for (const TErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        uint16_t code = 0;
        std::string detail;
        try {
            Cursor->SetFieldExpressionText(c.Field, c.Text);
        } catch (const EEngineError& e) {
            code = e.ErrorCode;
            detail = e.Context[ecDetail];
        }
        EXPECT_EQ(code, c.Code);
        if (c.Detail != nullptr) {
            EXPECT_EQ(detail, c.Detail);
        }
    }
    // The field kept its expression.
    auto buffer = Item("box", 2, 3);
    EXPECT_EQ(Float(buffer, FTotal), 6.0);
}

}  // namespace
}  // namespace quarne::test::editing
