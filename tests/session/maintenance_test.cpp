// Table maintenance through the cursor on a local directory: a unique index whose removals
// fail (the table's files damaged by hand), sorting, and the recovery the open makes of a
// missing index file and of an append cut short. Index builds with their progress, an index
// over a range, unique indexes over duplicates, deleting indexes and emptying run on a local
// directory and through the server (tests/server/remote_maintenance_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/session/maintenance_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test::maintenance {
namespace {

class Maintenance : public EditingTest {
protected:
    std::string Base(const std::string& table) const { return Dir.File(table); }
    // The table with one record per value, closed again.
    void MakeTable(const std::string& table, const std::vector<int32_t>& values) {
        CreateTable(table, NumbersLayout());
        auto cursor = OpenCursor(table, true);
        AppendNumbers(*cursor, values);
        cursor->Close(false);
    }
    static TIndexDescriptor IndexOn(const std::string& name, int field, bool unique) {
        TIndexDescriptor d;
        d.Name = name;
        d.Unique = unique ? 1 : 0;
        d.FieldNumbers[0] = static_cast<uint16_t>(field);
        return d;
    }
};

// The second 7 is refused and removed from the other indexes; ByName, damaged by hand (the
// record's NAME changed in the data file), lacks its key, and the removal fails with 8965
// after the primary key has gone. The files are put back as they were before the build:
// no new index, no key missing from the primary index, the record still live.
TEST_F(Maintenance, AUniqueIndexWhoseRemovalsFailLeavesTheFilesAsTheyWere) {
    MakeTable("Dups", {7, 1, 7});
    {
        std::vector<uint8_t> data = FileBytes(Base("Dups.DAT"));
        const std::string name = "N7";
        auto first = std::search(data.begin(), data.end(), name.begin(), name.end());
        ASSERT_NE(first, data.end());
        auto second = std::search(first + 1, data.end(), name.begin(), name.end());
        ASSERT_NE(second, data.end());
        second[1] = '8';
        std::ofstream(Base("Dups.DAT"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    const auto before = TableBytes(Base("Dups"));
    auto cursor = OpenCursor("Dups", true);
    TDataLostLog log;
    log.Install(*cursor);
    EXPECT_EQ(Raise([&] { cursor->AddIndex(IndexOn("UniqueValue", ValueNo, true)); }).Code,
              QUARNE_INDEXCORRUPT);
    EXPECT_EQ(log.Events.size(), 1u);
    EXPECT_FALSE(cursor->IndexExists("UniqueValue"));
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(Column(*cursor, PrimaryIndexSlot, IdNo), (std::vector<std::string>{"1", "2", "3"}));
    cursor->Close(false);
    EXPECT_EQ(TableBytes(Base("Dups")), before) << "the files are as they were";
    EXPECT_FALSE(std::filesystem::exists(Base("Dups.DTK")));
}

// An index built with a large cache reads its records without caching them and sends its
// filled pages back as the default cache does: the files it leaves are byte for byte those
// of a build with the default cache (a plain and a unique index, sorted in memory).
TEST_F(Maintenance, AnIndexBuiltWithALargeCacheWritesWhatTheDefaultCacheWrites) {
    std::vector<int32_t> values(6000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int32_t>((i * 7919) % 6007);
    std::vector<std::map<std::string, std::vector<uint8_t>>> files;
    for (const int32_t cache : {16384, 64 << 20}) {
        SCOPED_TRACE(cache);
        Session->RecordBufferSize = cache;
        const std::string table = "Built" + std::to_string(files.size());
        MakeTable(table, values);
        auto cursor = OpenCursor(table, true);
        cursor->AddIndex(IndexOn("ByValue", ValueNo, false));
        cursor->AddIndex(IndexOn("UniqueValue", ValueNo, true));
        EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, ValueNo).size(), values.size());
        cursor->Close(false);
        auto bytes = TableBytes(Base(table));
        ASSERT_FALSE(bytes.empty());
        files.push_back(std::move(bytes));
    }
    ASSERT_EQ(files[0].size(), files[1].size());
    // The data header's first bytes hold the time of the last change, the BLOB header's the
    // number of its writes, which the cache's size may change.
    for (auto& table : files) {
        table[".DAT"].erase(table[".DAT"].begin(), table[".DAT"].begin() + 127);
        table[".BLB"].erase(table[".BLB"].begin(), table[".BLB"].begin() + 4);
    }
    for (const auto& [extension, bytes] : files[0])
        EXPECT_EQ(bytes, files[1][extension]) << extension;
}

// An append cut short after its BLOB blocks were written and before the BLOB and data
// headers were: the new value took the free chain's blocks and more from the end of the file,
// so the free chain on disk runs into blocks past what the BLOB header counts. The open cuts
// both files back and cuts the free chain where it leaves the file; the next appends take
// the free blocks and then grow the file, and every value reads back.
TEST_F(Maintenance, AnAppendCutShortAfterItsBlocksLeavesAFreeChainThatEndsInTheFile) {
    MakeTable("Numbers", {1, 2});
    const std::vector<uint8_t> longNotes = Pattern(600, 3);
    {
        // A value of four blocks, emptied: the free chain holds four blocks, and no record
        // slot is free, so the next append goes to the end.
        auto cursor = OpenCursor("Numbers", true);
        auto buffer = NewBuffer(*cursor);
        cursor->InitRecord(buffer.data());
        ASSERT_EQ(WriteBlob(*cursor, buffer, NotesNo, Pattern(4 * BlobBlockBytes, 1), 50), 0);
        cursor->AppendRecord(buffer.data(), true);
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
        ASSERT_EQ(WriteBlob(*cursor, buffer, NotesNo, {}, 50), 0);
        cursor->ModifyRecord(buffer.data(), true, true);
    }
    const auto before = TableBytes(Base("Numbers"));
    {
        auto cursor = OpenCursor("Numbers", true);
        auto buffer = NewBuffer(*cursor);
        cursor->InitRecord(buffer.data());
        SetString(*cursor, buffer, NameNo, "cut");
        ASSERT_EQ(WriteBlob(*cursor, buffer, NotesNo, longNotes, 50), 0);
        cursor->AppendRecord(buffer.data(), false);
    }
    // The blocks written, the headers not: the BLOB file as the append left it with its old
    // header, the data file with the record's room (zeros), the index file as before.
    std::vector<uint8_t> blobs = FileBytes(Base("Numbers.BLB"));
    ASSERT_GT(blobs.size(), before.at(".BLB").size());
    std::copy_n(before.at(".BLB").begin(), 512, blobs.begin());
    std::vector<uint8_t> data = before.at(".DAT");
    data.resize(FileBytes(Base("Numbers.DAT")).size(), 0);
    for (const auto& [extension, bytes] : std::map<std::string, const std::vector<uint8_t>*>{
             {".BLB", &blobs}, {".DAT", &data}, {".IDX", &before.at(".IDX")}})
        std::ofstream(Base("Numbers" + extension), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));

    auto cursor = OpenCursor("Numbers");
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(std::filesystem::file_size(Base("Numbers.BLB")), before.at(".BLB").size());
    AppendNumbers(*cursor, {3});
    auto buffer = NewBuffer(*cursor);
    for (int i = 0; i < 3; ++i) {
        cursor->InitRecord(buffer.data());
        SetString(*cursor, buffer, NameNo, "again");
        ASSERT_EQ(WriteBlob(*cursor, buffer, NotesNo, longNotes, 50), 0);
        EXPECT_EQ(Raise([&] { cursor->AppendRecord(buffer.data(), false); }).Code, 0) << i;
    }
    const std::string notes(longNotes.begin(), longNotes.end());
    EXPECT_EQ(Column(*cursor, PrimaryIndexSlot, NotesNo),
              (std::vector<std::string>{"null", "null", "null", "notes 3", notes, notes, notes}));
}

// A result table's: the numbers without any index.
TTableLayout ResultLayout() {
    TTableLayout layout = NumbersLayout();
    layout.SecondaryCount = 0;
    layout.Indexes[1] = TIndexDescriptor{};
    layout.SetPrimary({});
    layout.NoPrimaryIndex = true;
    return layout;
}

// The SQL engine's sort of a result table: records renumbered in the sort's order, the
// identity index following them; a table with an index is left alone.
TEST_F(Maintenance, SortingATableWithoutIndexes) {
    CreateTable("Result", ResultLayout());
    auto cursor = OpenCursor("Result", true);
    AppendNumbers(*cursor, {30, 10, 20});
    TSortRequest request;
    request.SortFields.push_back(cursor->GetTableFieldDescriptorAt(ValueNo));
    const TSortResult result = cursor->SortRecords(request);
    EXPECT_EQ(result.Count, 3);
    EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, ValueNo),
              (std::vector<std::string>{"10", "20", "30"}));
    // A record found by its identity is the one its number now names.
    auto buffer = ReadRecord(*cursor, 1);
    EXPECT_EQ(GetInteger(*cursor, buffer, ValueNo), 10);
    cursor->DeleteRecord(buffer.data(), true);
    cursor->Close(false);
    cursor = OpenCursor("Result");
    EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, ValueNo),
              (std::vector<std::string>{"20", "30"}));
    EXPECT_EQ(cursor->GetTableRecordCount(), 2);
    cursor->Close(false);

    MakeTable("Indexed", {3, 1});
    auto indexed = OpenCursor("Indexed", true);
    TSortRequest byValue;
    byValue.SortFields.push_back(indexed->GetTableFieldDescriptorAt(ValueNo));
    EXPECT_EQ(indexed->SortRecords(byValue).Count, 0);
    EXPECT_EQ(Column(*indexed, TDataCursor::NaturalOrderSlot, ValueNo),
              (std::vector<std::string>{"3", "1"}));
}

// Appends to a result table whose identity keys wait for its sort: every record has its key
// once the sort or the end of the wait has built them, and an append then keeps it up again.
TEST_F(Maintenance, AppendsAwaitingTheSortGetTheirIdentityKeys) {
    CreateTable("Result", ResultLayout());
    auto cursor = OpenCursor("Result", true);
    const auto everyKeyHeld = [&](int32_t records) {
        for (int32_t n = 1; n <= records; ++n) {
            const std::vector<uint8_t> image = ReadRecord(*cursor, n);
            std::vector<uint8_t> key(MaxIndexKeySize);
            cursor->SelectIndexSlot(IdentityIndexSlot);
            cursor->BuildKey(image.data(), key.data(), image.data());
            if (!cursor->KeyExists(key.data())) return false;
        }
        return true;
    };
    TSortRequest request;
    request.SortFields.push_back(cursor->GetTableFieldDescriptorAt(ValueNo));
    cursor->DeferIdentityKeys(true);
    AppendNumbers(*cursor, {30, 10, 20});
    EXPECT_FALSE(everyKeyHeld(3));
    cursor->SortRecords(request);
    EXPECT_TRUE(everyKeyHeld(3));
    // Appends after the sort, and no sort before the wait ends.
    AppendNumbers(*cursor, {5, 40});
    cursor->DeferIdentityKeys(false);
    EXPECT_TRUE(everyKeyHeld(5));
    AppendNumbers(*cursor, {7});
    EXPECT_TRUE(everyKeyHeld(6));
    auto buffer = ReadRecord(*cursor, 4);
    cursor->DeleteRecord(buffer.data(), true);
    cursor->Close(false);
    cursor = OpenCursor("Result");
    EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, ValueNo),
              (std::vector<std::string>{"10", "20", "30", "40", "7"}));
    EXPECT_EQ(cursor->GetTableRecordCount(), 5);
}

// ---- Recovery at open ----

TEST_F(Maintenance, AMissingIndexFileIsRebuiltFromTheRecords) {
    MakeTable("Numbers", {3, 1, 2, 6});
    {
        auto cursor = OpenCursor("Numbers", true);
        cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        cursor->SetToBegin();
        auto buffer = NewBuffer(*cursor);
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        cursor->DeleteRecord(buffer.data(), false);
    }
    std::filesystem::remove(Base("Numbers.IDX"));
    auto cursor = OpenCursor("Numbers");
    EXPECT_TRUE(cursor->HasNoPrimaryIndex());
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, ValueNo),
              (std::vector<std::string>{"1", "2", "6"}));
    AppendNumbers(*cursor, {8});
    EXPECT_EQ(cursor->GetTableRecordCount(), 4);
    cursor->Close(false);
    EXPECT_EQ(OpenCursor("Numbers")->GetTableRecordCount(), 4);
}

// An append whose record, index pages and index header reached the files but whose data
// header did not: the data file is longer than its header counts, and every index holds the
// record that the header does not count.
TEST_F(Maintenance, AnAppendCutShortIsCutOffAtTheNextOpen) {
    MakeTable("Numbers", {3, 1, 2});
    const std::string data = Base("Numbers.DAT");
    const std::vector<uint8_t> header = [&] {
        std::vector<uint8_t> bytes = FileBytes(data);
        bytes.resize(DataHeaderSize);
        return bytes;
    }();
    {
        auto cursor = OpenCursor("Numbers");
        AppendNumbers(*cursor, {0});
    }
    {
        std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(header.data()), DataHeaderSize);
    }
    for (bool exclusive : {false, true}) {
        auto cursor = OpenCursor("Numbers", exclusive);
        EXPECT_EQ(cursor->GetTableRecordCount(), 3);
        EXPECT_EQ(Column(*cursor, PrimaryIndexSlot, ValueNo),
                  (std::vector<std::string>{"3", "1", "2"}));
        EXPECT_EQ(Column(*cursor, 1, NameNo), (std::vector<std::string>{"N1", "N2", "N3"}));
        EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, ValueNo).size(), 3u);
        if (exclusive) break;
        AppendNumbers(*cursor, {4});
        EXPECT_EQ(Column(*cursor, PrimaryIndexSlot, IdNo), (std::vector<std::string>{"1", "2", "3", "4"}));
        cursor->Close(false);
        // Cut short again, to be opened exclusively.
        std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(header.data()), DataHeaderSize);
    }
}

// An encrypted table is repaired only by a program that has its password: refused, the
// files stay exactly as they are.
TEST_F(Maintenance, AnAppendCutShortOfAnEncryptedTableWaitsForItsPassword) {
    TTableLayout layout = NumbersLayout();
    layout.Info.Encrypted = true;
    layout.Info.Password = "Secret1";
    Session->AddPassword("Secret1");
    CreateTable("Numbers", layout);
    {
        auto cursor = OpenCursor("Numbers", true);
        AppendNumbers(*cursor, {3, 1, 2});
    }
    const std::string data = Base("Numbers.DAT");
    std::vector<uint8_t> header = FileBytes(data);
    header.resize(DataHeaderSize);
    {
        auto cursor = OpenCursor("Numbers");
        AppendNumbers(*cursor, {4});
    }
    {
        std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(header.data()), DataHeaderSize);
    }
    Session->RemovePassword("Secret1");
    const auto before = TableBytes(Base("Numbers"));
    for (bool exclusive : {false, true})
        EXPECT_EQ(Raise([&] { OpenCursor("Numbers", exclusive); }).Code,
                  QUARNE_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(TableBytes(Base("Numbers")), before);
    Session->AddPassword("Secret1");
    auto cursor = OpenCursor("Numbers");
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(Column(*cursor, 1, NameNo), (std::vector<std::string>{"N1", "N2", "N3"}));
}

// Holds the table open (shared) until told to close it.
QUARNE_TEST_CHILD(table_holder) {
    StartEngine();
    {
        TDataDirectory* directory = GetEngineSession()->OpenDataDirectory("", args.at(0));
        TDataCursor cursor(directory);
        cursor.SetTableName(args.at(1));
        cursor.Open();
        ChildSend("open");
        std::string line;
        ChildReceive(line);
        cursor.Close(false);
    }
    StopEngine();
    return 0;
}

// Another program has the table open: the open cannot hold it exclusively and refuses it as
// before, changing nothing; once the other program has gone, the open repairs it.
TEST_F(Maintenance, AnAppendCutShortStaysRefusedWhileAnotherProgramHoldsTheTable) {
    MakeTable("Numbers", {3, 1, 2});
    const std::string data = Base("Numbers.DAT");
    std::vector<uint8_t> header = FileBytes(data);
    header.resize(DataHeaderSize);
    TChildProcess holder("table_holder", {Dir.Path(), "Numbers"});
    ASSERT_EQ(holder.Expect(), "open");
    {
        auto cursor = OpenCursor("Numbers");
        AppendNumbers(*cursor, {0});
    }
    {
        std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(header.data()), DataHeaderSize);
    }
    const auto before = TableBytes(Base("Numbers"));
    EXPECT_EQ(Raise([&] { OpenCursor("Numbers"); }).Code, QUARNE_HEADERCORRUPT);
    EXPECT_EQ(Raise([&] { OpenCursor("Numbers", true); }).Code, QUARNE_OSEACCES);
    EXPECT_EQ(TableBytes(Base("Numbers")), before);
    holder.Send("close");
    EXPECT_EQ(holder.Wait(), 0);
    auto cursor = OpenCursor("Numbers");
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(Column(*cursor, 1, NameNo), (std::vector<std::string>{"N1", "N2", "N3"}));
}

}  // namespace
}  // namespace quarne::test::maintenance
