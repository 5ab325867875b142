// The second example of docs/cursor-guide.md (index options, a range, dates), compiled and
// run as it stands there, so that the guide keeps to the engine's real calls and behaviour.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/date_time.h"
#include "tests/support/temp_dir.h"

namespace quarne::test::guide_options {
namespace {

using namespace quarne;

// The first example's helper.
TFieldDescriptor Field(int number, const char* name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = 0) {
    TFieldDescriptor field;
    field.FieldNumber = static_cast<int16_t>(number);
    field.Name.Assign(name);
    field.FieldType = type;
    field.Size = size;
    field.SubType = subType;
    return field;
}

// ---- The guide's second example, as it stands there ----

constexpr int MemberId = 1, MemberName = 2, Born = 3;

// Returns the members born in the 1990s, youngest first: "Carla 1999-07-30", ...
std::vector<std::string> Nineties(TDataDirectory* club) {
    // 1. The table, unless it exists: a create would replace it.
    if (!club->TableExists("Members", false)) {
        std::vector<TFieldDescriptor> fields = {
            Field(MemberId, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
            Field(MemberName, "NAME", FieldType::String, 20), Field(Born, "BORN", FieldType::Date)};
        fields[Born - 1].MinValue.Assign("1900-01-01");  // limits and defaults are texts
        std::array<TIndexDescriptor, IndexSlotCount> indexes{};
        indexes[PrimaryIndexSlot].FieldNumbers[0] = MemberId;
        indexes[1].Name = "ByName";  // one member per name, whatever its letter case
        indexes[1].FieldNumbers[0] = MemberName;
        indexes[1].Unique = 1;
        indexes[1].CaseInsensitive = 1;
        indexes[2].Name = "ByBirth";  // youngest first
        indexes[2].FieldNumbers[0] = Born;
        indexes[2].Descending = 1;
        TTableInfo info;
        TDataCursor checker(club);
        checker.SetTableName("Members");
        checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false, indexes.data(),
                                        2, fields.data(), static_cast<int>(fields.size()), 0,
                                        info.BlobBlockSize, info.Password, info.Encrypted);
        TDataTable* table = nullptr;
        if (club->CreateTable("Members", fields.data(), static_cast<int>(fields.size()),
                              indexes.data(), 2, {}, info, false, false, table) != 0)
            return {};
        club->CloseTable(table, false, false, false);
    }

    TDataCursor cursor(club);
    cursor.SetTableName("Members");
    cursor.Open();
    std::vector<uint8_t> record(cursor.GetCursorRecordSize());

    // 2. Dates are stored as day numbers (0001-01-01 is day 1), 4 bytes.
    auto setBorn = [&](std::vector<uint8_t>& buffer, int year, int month, int day) {
        int32_t dayNumber = 0;
        DateTimeToStoredDate(platform::EncodeDate(year, month, day), dayNumber);
        uint8_t value[4];
        StoreI32LE(value, dayNumber);
        cursor.SetFieldData(Born, buffer, false, false, value);
    };
    auto add = [&](const char* name, int year, int month, int day) {
        cursor.InitRecord(record.data());
        cursor.SetFieldData(MemberName, record, false, false, name);
        setBorn(record, year, month, day);
        cursor.AppendRecord(record.data(), false);
    };
    add("Anna", 1994, 3, 12);
    add("Ben", 1988, 11, 2);
    add("Carla", 1999, 7, 30);
    add("Dev", 1990, 1, 1);
    try {
        add("ANNA", 2001, 5, 5);  // Anna's key in a case-insensitive index
    } catch (const EEngineError& error) {
        if (error.ErrorCode != 9729) throw;  // the duplicate key, nothing added
    }

    // 3. A range in the descending index: it starts with the later date.
    cursor.SetIndexName("ByBirth");
    std::vector<uint8_t> first(record.size()), last(record.size());
    cursor.InitRecord(first.data());
    setBorn(first, 1999, 12, 31);
    cursor.InitRecord(last.data());
    setBorn(last, 1990, 1, 1);
    cursor.SetRange(false, first.data(), 1, last.data(), 1);

    std::vector<std::string> members;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        char name[21] = {};  // a string field's value: its size + 1
        uint8_t born[4] = {};
        bool isNull = false;
        cursor.GetFieldData(MemberName, record, isNull, name);
        cursor.GetFieldData(Born, record, isNull, born);
        members.push_back(std::string(name) + " " +
                          DateToEngineText(StoredDateToDateTime(LoadI32LE(born))));
    }
    cursor.ResetRange();
    cursor.Close(false);
    return members;
}

// ---- End of the example ----

TEST(CursorGuide, TheOptionsExampleRuns) {
    TTempDir dir;
    StartEngine();
    TDataDirectory* club = GetEngineSession()->OpenDataDirectory("Club", dir.Path() + "/");
    EXPECT_EQ(Nineties(club),
              (std::vector<std::string>{"Carla 1999-07-30", "Anna 1994-03-12", "Dev 1990-01-01"}));
    {
        // ANNA was refused; the case-insensitive index finds Anna by any case.
        TDataCursor cursor(club);
        cursor.SetTableName("Members");
        cursor.Open();
        EXPECT_EQ(cursor.GetRecordCount(), 4);
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        cursor.SetIndexName("ByName");
        cursor.InitRecord(record.data());
        cursor.SetFieldData(MemberName, record.data(), false, false, "aNNA");
        ASSERT_TRUE(cursor.Find(false, record.data(), 1, false, 0, record.data()));
        char name[21] = {};
        bool isNull = false;
        cursor.GetFieldData(MemberName, record.data(), isNull, name);
        EXPECT_STREQ(name, "Anna");

        // The minimum of a date field is checked at the post.
        cursor.CheckResult(cursor.GetCurrentRecord(record.data(), true));
        int32_t early = 0;
        ASSERT_TRUE(DateTimeToStoredDate(platform::EncodeDate(1850, 1, 1), early));
        uint8_t value[4];
        StoreI32LE(value, early);
        cursor.SetFieldData(Born, record.data(), false, false, value);
        try {
            cursor.ModifyRecord(record.data(), true, true);
            ADD_FAILURE() << "a date below the minimum was posted";
        } catch (const EEngineError& error) {
            EXPECT_EQ(error.ErrorCode, 9730);
        }
        cursor.CancelRecord();
    }
    GetEngineSession()->CloseDataDirectory(club);
    StopEngine();
}

}  // namespace
}  // namespace quarne::test::guide_options
