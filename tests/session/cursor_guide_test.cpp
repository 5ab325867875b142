// The example of docs/cursor-guide.md, compiled and run as it stands there, so that the
// guide keeps to the engine's real calls.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/byte_order.h"
#include "tests/support/temp_dir.h"

namespace quarne::test::guide {
namespace {

using namespace quarne;

constexpr int Id = 1, Name = 2, Score = 3, Notes = 4;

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

// Returns the names in NAME order at the end: Jules, Mira.
std::vector<std::string> Example(const std::string& path) {
    StartEngine();
    TDataSession* session = GetEngineSession();
    TDataDirectory* games = session->OpenDataDirectory("Games", path);

    // 1. Create the table. The cursor checks the definition (and fills in sizes, offsets
    //    and key sizes); the directory writes the files.
    std::vector<TFieldDescriptor> fields = {
        Field(Id, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
        Field(Name, "NAME", FieldType::String, 30), Field(Score, "SCORE", FieldType::Integer),
        Field(Notes, "NOTES", FieldType::Blob, 0, FieldSubType::Memo)};
    fields[Name - 1].Required = 1;
    fields[Score - 1].MinValue.Assign("0");
    fields[Score - 1].MaxValue.Assign("1000");
    fields[Score - 1].DefaultValue.Assign("0");
    std::array<TIndexDescriptor, IndexSlotCount> indexes{};
    indexes[PrimaryIndexSlot].FieldNumbers[0] = Id;
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = Name;
    TTableInfo info;  // no language: strings compare as bytes
    {
        TDataCursor checker(games);
        checker.SetTableName("Players");
        checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false, indexes.data(),
                                        1, fields.data(), static_cast<int>(fields.size()), 0,
                                        info.BlobBlockSize, info.Password, info.Encrypted);
        // The table operations answer 0 or minus an engine code.
        TDataTable* table = nullptr;
        if (games->CreateTable("Players", fields.data(), static_cast<int>(fields.size()),
                               indexes.data(), 1, {}, info, false, false, table) != 0)
            return {};
        games->CloseTable(table, false, false, false);
    }

    // 2. Open a cursor and add records. (A cursor must go before its directory: the block
    //    ends it before the directory is closed.)
    std::vector<std::string> walked;
    {
        TDataCursor cursor(games);
        cursor.SetTableName("Players");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        const char* names[] = {"Mira", "Anton", "Jules"};
        for (int i = 0; i < 3; ++i) {
            cursor.InitRecord(record.data());  // zeros, then the defaults (SCORE 0)
            cursor.SetFieldData(Name, record, false, false, names[i]);
            uint8_t score[4];
            StoreI32LE(score, 100 * (i + 1));
            cursor.SetFieldData(Score, record, false, false, score);
            cursor.AppendRecord(record.data(), true);  // the ID is given here
        }

        // 3. Search: by the NAME index, for the record whose key equals the buffer's.
        cursor.SetIndexName("ByName");
        cursor.InitRecord(record.data());
        cursor.SetFieldData(Name, record, false, false, "Jules");
        if (cursor.Find(false, record.data(), 1, false, 0, record.data())) {
            // 4. Edit: read the current record with a lock, change it, post it.
            cursor.CheckResult(cursor.GetCurrentRecord(record.data(), true));
            uint8_t score[4];
            StoreI32LE(score, 950);
            cursor.SetFieldData(Score, record, false, false, score);

            // 5. A BLOB: open it in the record buffer for writing (auto-free: the post frees
            //    it), write, then post the record with it.
            const char text[] = "Plays every Friday.";
            uint32_t size = 0;
            cursor.CheckResult(cursor.OpenBlob(Notes, record.data(), false, size, true, false, 2));
            cursor.CheckResult(cursor.TruncateBlob(Notes, record.data(), false, 0));
            cursor.CheckResult(
                cursor.PutBlob(Notes, record.data(), false, sizeof text - 1, text, 0));
            cursor.ModifyRecord(record.data(), true, true);  // unlock, stay on the record
        }

        // Read the BLOB back: open for reading, read until the end, free.
        cursor.CheckResult(cursor.GetCurrentRecord(record.data(), false));
        uint32_t size = 0;
        cursor.CheckResult(cursor.OpenBlob(Notes, record.data(), false, size, false, false, 1));
        std::vector<char> notes(size);
        uint32_t read = 0;
        cursor.CheckResult(
            cursor.GetBlob(Notes, record.data(), false, read, size, notes.data(), 0));
        cursor.FreeBlob(Notes, record.data(), true, false);

        // 6. Delete a record: find it, then delete it with the buffer read.
        cursor.InitRecord(record.data());
        cursor.SetFieldData(Name, record, false, false, "Anton");
        if (cursor.Find(false, record.data(), 1, false, 0, record.data()))
            cursor.DeleteRecord(record.data(), true);

        // 7. Walk the table in NAME order.
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            char name[31] = {};
            bool isNull = false;
            cursor.GetFieldData(Name, record, isNull, name);
            walked.push_back(name);
        }
        cursor.Close(false);
    }
    session->CloseDataDirectory(games);
    StopEngine();
    return walked;
}

TEST(CursorGuide, TheExampleRuns) {
    TTempDir dir;
    EXPECT_EQ(Example(dir.Path() + "/"), (std::vector<std::string>{"Jules", "Mira"}));

    // What it left in the table, read again.
    StartEngine();
    TDataDirectory* games = GetEngineSession()->OpenDataDirectory("Games", dir.Path() + "/");
    {
        TDataCursor cursor(games);
        cursor.SetTableName("Players");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        cursor.SetIndexName("ByName");
        cursor.SetToEnd();
        ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
        char name[31] = {};
        bool isNull = false;
        cursor.GetFieldData(Name, record.data(), isNull, name);
        EXPECT_STREQ(name, "Mira");
        ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
        uint8_t score[4] = {};
        cursor.GetFieldData(Score, record.data(), isNull, score);
        EXPECT_EQ(LoadI32LE(score), 950);
        uint32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(Notes, record.data(), false, size, false, false, 1), 0);
        EXPECT_EQ(size, 19u);
        cursor.FreeBlob(Notes, record.data(), true, false);
        EXPECT_EQ(cursor.GetRecordCount(), 2);
    }
    StopEngine();
}

}  // namespace
}  // namespace quarne::test::guide
