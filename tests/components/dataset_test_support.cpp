/*
 * Creates the People table for each test and supplies rows and datasets over it. The fixture's
 * constructor opens the fresh directory as a database and creates the table through the engine, so
 * everything after it can rely on the table being there. AddPerson and MakeDataSet both reach the
 * table through the engine directory of that one database, the first with a short-lived cursor,
 * the second with a dataset that makes its cursor when it is opened.
 */
#include "tests/components/dataset_test_support.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/storage/byte_order.h"
#include "tests/support/field_builders.h"

namespace quarne::test {

namespace {

void CreatePeople(TDataDirectory& directory) {
    std::vector<TFieldDescriptor> fields = {
        Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
        Field(2, "NAME", FieldType::String, 20),
        Field(3, "CITY", FieldType::String, 20),
        Field(4, "AGE", FieldType::SmallInt),
        Field(5, "SCORE", FieldType::Float),
        Field(6, "PAID", FieldType::Float, 0, FieldSubType::Money),
        Field(7, "BORN", FieldType::Date),
        Field(8, "WAKES", FieldType::Time),
        Field(9, "SEEN", FieldType::TimeStamp),
        Field(10, "ACTIVE", FieldType::Boolean),
        Field(11, "BIG", FieldType::LargeInt),
        Field(12, "AMOUNT", FieldType::Bcd, 0, 0, 2),
        Field(13, "CODE", FieldType::Bytes, 4),
        Field(14, "NOTES", FieldType::Blob, 0, FieldSubType::Memo),
        Field(15, "PHOTO", FieldType::Blob, 0, FieldSubType::Graphic),
        Field(16, "COUNT", FieldType::Word),
    };
    // The braces clear all slots, and three are filled. The count of 2 passed on below covers the
    // two secondary indexes, not the primary one.
    std::array<TIndexDescriptor, IndexSlotCount> indexes{};
    indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
    indexes[1].Name = "ByName";
    indexes[1].CaseInsensitive = 1;
    indexes[1].FieldNumbers[0] = 2;
    indexes[2].Name = "ByCityName";
    indexes[2].FieldNumbers[0] = 3;
    indexes[2].FieldNumbers[1] = 2;
    TTableInfo info;
    TDataCursor checker(&directory);
    checker.SetTableName("People");
    // The definition is checked with a cursor that is never opened, since the table does not exist
    // yet.
    checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false, indexes.data(), 2,
                                    fields.data(), static_cast<int>(fields.size()), 0,
                                    info.BlobBlockSize, info.Password, info.Encrypted);
    TDataTable* table = nullptr;
    // ASSERT_EQ returns from the function it stands in, which works in a void function but would
    // not compile in the fixture's constructor.
    ASSERT_EQ(directory.CreateTable("People", fields.data(), static_cast<int>(fields.size()),
                                    indexes.data(), 2, {}, info, false, false, table),
              0);
    // CreateTable hands the table back open; it is closed here so that later cursors open it
    // themselves.
    directory.CloseTable(table, false, false, false);
}

}  // namespace

DataSetTest::DataSetTest() {
    Database = DefaultSession()->OpenDatabase(Dir.Path());
    CreatePeople(*Database->EngineDirectory());
}

DataSetTest::~DataSetTest() = default;

void DataSetTest::AddPerson(const std::string& name, const std::string& city, int age) {
    TDataCursor cursor(Database->EngineDirectory());
    cursor.SetTableName("People");
    cursor.Open();
    std::vector<uint8_t> record(cursor.GetCursorRecordSize());
    cursor.InitRecord(record.data());
    cursor.SetFieldData(2, record.data(), false, false, name.c_str());
    cursor.SetFieldData(3, record.data(), false, false, city.c_str());
    // AGE is a small integer, stored as two bytes with the low one first: 30 becomes 1E 00. The
    // cast limits usable ages to the 16-bit range.
    uint8_t value[2];
    StoreI16LE(value, static_cast<int16_t>(age));
    cursor.SetFieldData(4, record.data(), false, false, value);
    cursor.AppendRecord(record.data(), true);
    cursor.Close(false);
}

std::unique_ptr<TTestDataSet> DataSetTest::MakeDataSet(const std::string& index) {
    auto dataSet = std::make_unique<TTestDataSet>(nullptr, Database->EngineDirectory(), "People");
    dataSet->SetName("People");
    // CreateHandle reads the index name during Open, so it has to be set before. The dataset is
    // returned closed, which lets a test add fields or options first.
    dataSet->IndexName = index;
    return dataSet;
}

}  // namespace quarne::test
