// The cursor as the record source of its filters: field values, BLOB values and the record's
// number and identity read through the expression layer's interface, with the record buffer
// and the cursor's open BLOBs as they were before.
#include <gtest/gtest.h>

#include "engine/expr/filter_record_source.h"

#include "tests/session/editing_test_support.h"

namespace quarne::test::editing {
namespace {

class FilterRecordSourceTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        CreateTable("Blobs", BlobTableLayout());
        Cursor = OpenCursor("Blobs");
    }
    void TearDown() override {
        Cursor.reset();
        EditingTest::TearDown();
    }

    std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(FilterRecordSourceTest, ReadsFieldsAndBlobsOfARecordBufferAndLeavesItAsItWas) {
    const std::vector<uint8_t> notes = Pattern(700, 3);
    auto first = NewBuffer(*Cursor);
    SetString(*Cursor, first, NameField, "Bo");
    Cursor->AppendRecord(first.data(), true);
    auto buffer = NewBuffer(*Cursor);
    SetString(*Cursor, buffer, NameField, "Ada");
    SetInteger(*Cursor, buffer, ScoreField, 7);
    ASSERT_EQ(WriteBlob(*Cursor, buffer, NotesField, notes, 100), 0);
    Cursor->AppendRecord(buffer.data(), true);
    const int32_t recordNo = Cursor->GetTable()->GetPhysicalRecordCount();
    auto record = ReadRecord(*Cursor, recordNo);
    const std::vector<uint8_t> before = record;

    TFilterRecordSource& source = *Cursor;
    bool isNull = true;
    char name[64] = {};
    source.ReadRecordField(NameField, record.data(), isNull, name);
    EXPECT_FALSE(isNull);
    EXPECT_STREQ(name, "Ada");
    source.ReadRecordField(DataField, record.data(), isNull, nullptr);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(TFilterRecordSource::RecordNumberOf(record.data()), recordNo);
    EXPECT_EQ(TFilterRecordSource::RecordIdentityOf(record.data()),
              GetInteger(*Cursor, record, IdField));

    std::vector<uint8_t> value = {1, 2, 3};
    EXPECT_EQ(source.ReadRecordBlob(NotesField, record.data(), value), 0);
    EXPECT_EQ(value, notes);
    EXPECT_EQ(source.ReadRecordBlob(DataField, record.data(), value), 0);
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(source.ReadRecordBlob(NameField, record.data(), value), QUARNE_NOTABLOB);
    EXPECT_EQ(record, before);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);

    // A value being edited in the buffer is what the buffer holds, and stays open.
    const std::vector<uint8_t> edited = Pattern(90, 8);
    ASSERT_EQ(WriteBlob(*Cursor, record, NotesField, edited, 40), 0);
    const std::vector<uint8_t> editing = record;
    EXPECT_EQ(source.ReadRecordBlob(NotesField, record.data(), value), 0);
    EXPECT_EQ(value, edited);
    EXPECT_EQ(record, editing);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 1);
}

}  // namespace
}  // namespace quarne::test::editing
