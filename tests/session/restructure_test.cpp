// Restructuring a table through the cursor on a local directory: an added auto-increment
// field, encryption, a private directory on another file system, an in-memory table, a
// program killed during a restructure, and the switch of files that such a program left half
// done. Copies that add, drop, retype, reorder and rename fields with the data-lost handler
// going on or stopping, re-indexes in place and backups run on a local directory and through
// the server (tests/server/remote_restructure_test.cpp).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

#include "tests/session/maintenance_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test::maintenance {
namespace {

class Restructure : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        std::filesystem::create_directory(Private());
        Session->SetPrivateDir(Private());
    }
    std::string Private() const { return Dir.File("private"); }
    std::string Base(const std::string& table) const { return Dir.File(table); }
    bool PrivateIsEmpty() const { return std::filesystem::is_empty(Private()); }

    void MakeTable(const std::string& table, const std::vector<int32_t>& values,
                   TTableLayout layout = NumbersLayout()) {
        CreateTable(table, layout);
        auto cursor = OpenCursor(table, true);
        AppendNumbers(*cursor, values);
        cursor->Close(false);
    }
    // Restructures the table to the layout; an engine error is returned.
    uint16_t Run(const std::string& table, TTableLayout layout, TDataLostLog* log = nullptr,
                 bool noBackup = true, TProgressLog* progress = nullptr) {
        return RestructureTo(Directory, table, std::move(layout), log, noBackup, progress);
    }
    // A field's values in natural order, found by name.
    std::vector<std::string> Values(const std::string& table, const std::string& field) {
        auto cursor = OpenCursor(table);
        const int position = cursor->GetFieldNumberByName(field);
        EXPECT_NE(position, 0) << field;
        if (position == 0) return {};
        return Column(*cursor, TDataCursor::NaturalOrderSlot, position);
    }
};

TEST_F(Restructure, AnAddedAutoIncrementFieldNumbersTheRecords) {
    TTableLayout plain;
    plain.AddField("NAME", FieldType::String, 20);
    plain.AddField("VALUE", FieldType::Integer);
    plain.NoPrimaryIndex = true;
    CreateTable("Plain", plain);
    {
        auto cursor = OpenCursor("Plain", true);
        auto buffer = NewBuffer(*cursor);
        for (int i = 0; i < 3; ++i) {
            cursor->InitRecord(buffer.data());
            SetString(*cursor, buffer, 1, "R" + std::to_string(i));
            cursor->AppendRecord(buffer.data(), false);
        }
    }
    TTableLayout numbered = plain;
    numbered.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    ASSERT_EQ(Run("Plain", numbered), 0);
    EXPECT_EQ(Values("Plain", "ID"), (std::vector<std::string>{"1", "2", "3"}));
    auto cursor = OpenCursor("Plain");
    EXPECT_EQ(cursor->GetLastAutoInc(), 3);
}

// An encrypted new table whose password the session lacks: held for the copy, given back
// afterwards.
TEST_F(Restructure, EncryptingATableNeedsItsPasswordOnlyAfterwards) {
    MakeTable("Numbers", {3, 6});
    TTableLayout layout = NumbersLayout();
    layout.Info.Encrypted = true;
    layout.Info.Password = "Secret1";
    ASSERT_EQ(Run("Numbers", layout), 0);
    EXPECT_FALSE(Session->HasPassword("Secret1"));
    EXPECT_EQ(Raise([&] { OpenCursor("Numbers"); }).Code, QUARNE_NOTSUFFTABLERIGHTS);
    Session->AddPassword("Secret1");
    auto cursor = OpenCursor("Numbers");
    EXPECT_TRUE(cursor->IsEncrypted());
    EXPECT_EQ(Column(*cursor, 1, NameNo), (std::vector<std::string>{"N3", "N6"}));
    EXPECT_EQ(Column(*cursor, TDataCursor::NaturalOrderSlot, NotesNo),
              (std::vector<std::string>{"notes 3", "notes 6"}));
}

// The private directory on a tmpfs: the new table reaches the database by copy and delete.
TEST_F(Restructure, APrivateDirectoryOnAnotherFileSystem) {
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(Dir.Path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no tmpfs at /dev/shm on another file system than the test directory";
    const std::string other = "/dev/shm/quarne-private-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directory(other);
    Session->SetPrivateDir(other);
    MakeTable("Numbers", {3, 6});
    TTableLayout layout = NumbersLayout();
    layout.AddField("EXTRA", FieldType::Integer);
    const uint16_t result = Run("Numbers", layout, nullptr, false);
    const bool empty = std::filesystem::is_empty(other);
    std::filesystem::remove_all(other);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(empty);
    EXPECT_EQ(Values("Numbers", "NOTES"), (std::vector<std::string>{"notes 3", "notes 6"}));
    EXPECT_TRUE(std::filesystem::exists(Base("Numbers.DBK")));
}

TEST_F(Restructure, AnInMemoryTableIsCopiedInTheMemoryDatabase) {
    TDataDirectory* memory = Session->OpenDataDirectory("Memory", "");
    auto cursorOn = [&](bool exclusive) {
        auto cursor = std::make_unique<TDataCursor>(memory);
        cursor->SetTableName("Mem");
        cursor->SetInMemory(true);
        cursor->SetExclusive(exclusive);
        return cursor;
    };
    TTableLayout layout = NumbersLayout();
    cursorOn(true)->CreateTable(layout.Info, false, layout.Indexes.data(), layout.SecondaryCount,
                                layout.Fields.data(), static_cast<int>(layout.Fields.size()), {},
                                false);
    auto holder = cursorOn(false);  // keeps nothing open: the table lives in memory
    {
        auto cursor = cursorOn(true);
        cursor->Open();
        AppendNumbers(*cursor, {5, 6});
        cursor->Close(false);
    }
    TTableLayout wider = NumbersLayout();
    wider.AddField("EXTRA", FieldType::Integer);
    auto cursor = cursorOn(true);
    ASSERT_EQ(Raise([&] {
                  cursor->RestructureTable(wider.Info, false, wider.Indexes.data(),
                                           wider.SecondaryCount, wider.Fields.data(),
                                           static_cast<int>(wider.Fields.size()), {}, -1, false);
              }).Code,
              0);
    cursor->Open();
    EXPECT_NE(cursor->GetFieldNumberByName("EXTRA"), 0);
    EXPECT_EQ(Column(*cursor, 1, NameNo), (std::vector<std::string>{"N5", "N6"}));
    EXPECT_TRUE(PrivateIsEmpty());
}

// ---- A program killed during a restructure ----

constexpr int KilledRecords = 3000;

// Restructures the table to one with a field EXTRA added, saying "started" first.
QUARNE_TEST_CHILD(restructurer) {
    StartEngine();
    int result = 0;
    {
        TDataSession* session = GetEngineSession();
        session->SetPrivateDir(args.at(2));
        TDataDirectory* directory = session->OpenDataDirectory("", args.at(0));
        TDataCursor cursor(directory);
        cursor.SetTableName(args.at(1));
        cursor.SetExclusive(true);
        TTableLayout layout = NumbersLayout();
        layout.AddField("EXTRA", FieldType::Integer);
        try {
            ChildSend("started");
            cursor.RestructureTable(layout.Info, false, layout.Indexes.data(), layout.SecondaryCount,
                                    layout.Fields.data(), static_cast<int>(layout.Fields.size()),
                                    {}, -1, args.at(3) == "nobackup");
            ChildSend("done");
        } catch (const EEngineError& e) {
            std::fprintf(stderr, "engine error %u\n", e.ErrorCode);
            result = 1;
        }
    }
    StopEngine();
    return result;
}

TEST_F(Restructure, AProgramKilledAtAnyStepLeavesTheOldOrTheNewTableWhole) {
    std::vector<int32_t> values(KilledRecords);
    for (int32_t i = 0; i < KilledRecords; ++i)
        values[static_cast<size_t>(i)] = i;
    MakeTable("Master", values);
    std::mt19937 random(20261219);
    int oldTables = 0, newTables = 0;
    for (int kill = 0; kill < 8; ++kill) {
        const std::string table = "Killed" + std::to_string(kill);
        for (const char* extension : {".DAT", ".IDX", ".BLB"})
            std::filesystem::copy_file(Base("Master") + extension, Base(table) + extension);
        TChildProcess child("restructurer",
                            {Dir.Path(), table, Private(), kill % 2 ? "nobackup" : "backup"});
        ASSERT_EQ(child.Expect(), "started");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        child.Kill(SIGKILL);
        child.Wait();
        auto cursor = OpenCursor(table);
        const bool isNew = cursor->GetFieldNumberByName("EXTRA") != 0;
        (isNew ? newTables : oldTables)++;
        EXPECT_EQ(cursor->GetTableRecordCount(), KilledRecords) << table;
        EXPECT_EQ(Column(*cursor, 1, ValueNo).size(), static_cast<size_t>(KilledRecords));
        EXPECT_EQ(Column(*cursor, PrimaryIndexSlot, NameNo).back(),
                  "N" + std::to_string(KilledRecords - 1));
        EXPECT_FALSE(std::filesystem::exists(Base(table) + ".RSW"));
    }
    std::printf("killed restructures: %d left the old table, %d the new one\n", oldTables,
                newTables);
}

// A switch cut short after the old files went to their backups and the new data file came
// in: the next open puts the old table back.
TEST_F(Restructure, ASwitchCutShortIsUndoneAtTheNextOpen) {
    MakeTable("Numbers", {1, 2, 3});
    const auto before = TableBytes(Base("Numbers"));
    TTableLayout layout = NumbersLayout();
    layout.AddField("EXTRA", FieldType::Integer);
    ASSERT_EQ(Run("Numbers", layout, nullptr, false), 0);
    // As the switch leaves it halfway through moving the new files in: the old ones are
    // backups, the new data file is in place, the new index and BLOB files are still staged.
    const std::string staged = Private() + "/STAGED";
    std::filesystem::rename(Base("Numbers.IDX"), staged + ".IDX");
    std::filesystem::rename(Base("Numbers.BLB"), staged + ".BLB");
    {
        std::ofstream marker(Base("Numbers.RSW"), std::ios::binary);
        marker << 'B' << staged;
    }
    auto cursor = OpenCursor("Numbers");
    EXPECT_EQ(cursor->GetFieldNumberByName("EXTRA"), 0);
    EXPECT_EQ(Values("Numbers", "VALUE"), (std::vector<std::string>{"1", "2", "3"}));
    cursor->Close(false);
    EXPECT_EQ(TableBytes(Base("Numbers")), before);
    EXPECT_FALSE(std::filesystem::exists(Base("Numbers.RSW")));
    EXPECT_TRUE(PrivateIsEmpty());
}

// While a copy runs its marker names the unfinished new table in the private directory; a
// program killed then leaves both, and the next open deletes them, the old table untouched.
TEST_F(Restructure, ACopyCutShortIsDeletedAtTheNextOpen) {
    MakeTable("Numbers", {1, 2, 3});
    struct TWatch {
        std::string Marker;
        std::string Content;
        static void Seen(TDataCursor&, void* data, uint16_t) {
            auto& watch = *static_cast<TWatch*>(data);
            if (watch.Content.empty()) {
                const std::vector<uint8_t> bytes = FileBytes(watch.Marker);
                watch.Content.assign(bytes.begin(), bytes.end());
            }
        }
    } watch{Base("Numbers.RSW"), {}};
    TTableLayout layout = NumbersLayout();
    layout.AddField("EXTRA", FieldType::Integer);
    {
        TDataCursor cursor(Directory);
        cursor.SetTableName("Numbers");
        cursor.SetExclusive(true);
        cursor.OnRestructureProgress = {&TWatch::Seen, &watch};
        cursor.RestructureTable(layout.Info, false, layout.Indexes.data(), layout.SecondaryCount,
                                layout.Fields.data(), static_cast<int>(layout.Fields.size()), {},
                                -1, true);
    }
    ASSERT_GT(watch.Content.size(), 1u);
    EXPECT_EQ(watch.Content[0], 'N');
    const std::string staged = watch.Content.substr(1);
    EXPECT_EQ(staged.rfind(Private(), 0), 0u) << staged;
    EXPECT_FALSE(std::filesystem::exists(watch.Marker));
    EXPECT_TRUE(PrivateIsEmpty());

    // As a program killed during that copy leaves it.
    const auto after = TableBytes(Base("Numbers"));
    const std::string stagedBase = staged.substr(0, staged.size() - 4);
    for (const char* extension : {".DAT", ".IDX", ".BLB"})
        std::filesystem::copy_file(Base("Numbers") + extension, stagedBase + extension);
    {
        std::ofstream marker(watch.Marker, std::ios::binary);
        marker << watch.Content;
    }
    auto cursor = OpenCursor("Numbers");
    EXPECT_NE(cursor->GetFieldNumberByName("EXTRA"), 0);
    cursor->Close(false);
    EXPECT_EQ(TableBytes(Base("Numbers")), after);
    EXPECT_FALSE(std::filesystem::exists(watch.Marker));
    EXPECT_TRUE(PrivateIsEmpty());
}

}  // namespace
}  // namespace quarne::test::maintenance
