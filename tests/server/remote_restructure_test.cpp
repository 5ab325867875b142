// Restructuring a table through the cursor, on a local directory and through the server:
// copies that add, drop, retype, reorder and rename fields with the data-lost handler going
// on or stopping (its answers reaching the server), re-indexes in place, backups, progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "tests/server/remote_tables_test_support.h"

namespace quarne::test::maintenance {
namespace {

class Restructure : public RemoteTablesTest {
protected:
    void SetUp() override {
        RemoteTablesTest::SetUp();
        std::filesystem::create_directory(Private());
        // A remote session's copies are made in the server's own private folder.
        LocalDirectory()->Session->SetPrivateDir(Private());
        if (!IsRemote()) CaseSession().SetPrivateDir(Private());
    }
    std::string Private() const { return Folder() + "/../private"; }
    bool PrivateIsEmpty() const { return std::filesystem::is_empty(Private()); }

    // Restructures the table to the layout; an engine error is returned.
    uint16_t Run(const std::string& table, TTableLayout layout, TDataLostLog* log = nullptr,
                 bool noBackup = true, TProgressLog* progress = nullptr) {
        return RestructureTo(Directory(), table, std::move(layout), log, noBackup, progress);
    }
    // A field's values in natural order, found by name, read through the local directory.
    std::vector<std::string> Values(const std::string& table, const std::string& field) {
        auto cursor = LocalCursor(table);
        const int position = cursor->GetFieldNumberByName(field);
        EXPECT_NE(position, 0) << field;
        if (position == 0) return {};
        return Column(*cursor, TDataCursor::NaturalOrderSlot, position);
    }
};

TTableLayout Without(TTableLayout layout, const std::string& field) {
    std::erase_if(layout.Fields, [&](const TFieldDescriptor& f) { return f.Name.Str() == field; });
    return layout;
}

struct TFieldCase {
    const char* What;
    std::function<TTableLayout()> Layout;
    std::vector<uint8_t> Causes;  // data-lost causes expected (handler going on)
    std::string Field;            // a field of the new table
    std::vector<std::string> Expected;
};

TEST_P(Restructure, CarriesEveryValueOverByFieldNumber) {
    const TFieldCase cases[] = {
        {"AddField",
         [] {
             TTableLayout l = NumbersLayout();
             l.AddField("EXTRA", FieldType::String, 5);
             return l;
         },
         {}, "EXTRA", {"null", "null", "null"}},
        {"DropField", [] { return Without(NumbersLayout(), "VALUE"); }, {3, 3, 3}, "ID",
         {"1", "2", "3"}},
        {"RetypeToText",
         [] {
             TTableLayout l = NumbersLayout();
             l.FieldNamed("VALUE").FieldType = FieldType::String;
             l.FieldNamed("VALUE").Size = 1;
             return l;
         },
         {4}, "VALUE", {"4", "1", "9"}},
        {"Reorder",
         [] {
             TTableLayout l = NumbersLayout();
             std::swap(l.Fields[0], l.Fields[2]);
             return l;
         },
         {}, "VALUE", {"4", "12", "9"}},
        {"Rename",
         [] {
             TTableLayout l = NumbersLayout();
             l.FieldNamed("VALUE").Name.Assign("AMOUNT");
             return l;
         },
         {}, "AMOUNT", {"4", "12", "9"}},
    };
    for (const TFieldCase& c : cases) {
        SCOPED_TRACE(c.What);
        MakeTable(c.What, {4, 12, 9});
        TDataLostLog log;
        ASSERT_EQ(Run(c.What, c.Layout(), &log), 0);
        std::vector<uint8_t> causes;
        for (const auto& event : log.Events)
            causes.push_back(event.first);
        EXPECT_EQ(causes, c.Causes);
        EXPECT_EQ(Values(c.What, c.Field), c.Expected);
        // Names and notes always come along, and the primary index still orders by ID.
        EXPECT_EQ(Values(c.What, "NAME"), (std::vector<std::string>{"N4", "N12", "N9"}));
        EXPECT_EQ(Values(c.What, "NOTES"),
                  (std::vector<std::string>{"null", "notes 12", "notes 9"}));
        auto cursor = LocalCursor(c.What);
        EXPECT_EQ(Column(*cursor, PrimaryIndexSlot, cursor->GetFieldNumberByName("ID")),
                  (std::vector<std::string>{"1", "2", "3"}));
        if (!IsRemote()) {
            EXPECT_TRUE(PrivateIsEmpty());
        }
    }
}

// A value that does not convert becomes NULL when the handler goes on.
TEST_P(Restructure, AValueThatDoesNotConvertIsStoredAsNull) {
    MakeTable("Numbers", {4, 12});
    TTableLayout layout = NumbersLayout();
    layout.FieldNamed("NAME").FieldType = FieldType::Integer;
    layout.FieldNamed("NAME").Size = 0;
    TDataLostLog log;
    ASSERT_EQ(Run("Numbers", layout, &log), 0);
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_EQ(log.Events[0], std::make_pair(uint8_t{4}, std::string("NAME")));
    EXPECT_EQ(Values("Numbers", "NAME"), (std::vector<std::string>{"null", "null"}));
    EXPECT_EQ(Values("Numbers", "VALUE"), (std::vector<std::string>{"4", "12"}));
}

struct TRefusedCase {
    const char* What;
    bool Handler;   // a handler that stops at once
    uint16_t Code;  // the error without a handler
    std::function<TTableLayout()> Layout;
};

// Without a handler a loss fails the restructure; a handler that stops cancels it (through
// the server: its answer stops the server's restructure). Either way every file is byte for
// byte as it was and nothing is left behind.
TEST_P(Restructure, ALossRefusedLeavesTheFilesExactlyAsTheyWere) {
    auto unique = [](bool extra) {
        return [extra] {
            TTableLayout l = NumbersLayout();
            if (extra) l.AddField("EXTRA", FieldType::Integer);
            l.AddIndex("UValue", {ValueNo}, true);
            return l;
        };
    };
    const TRefusedCase cases[] = {
        {"DropWithoutHandler", false, QUARNE_INVALIDFLDTYPE,
         [] { return Without(NumbersLayout(), "VALUE"); }},
        {"DropStopped", true, 0, [] { return Without(NumbersLayout(), "VALUE"); }},
        {"UniqueWithoutHandler", false, QUARNE_KEYVIOL, unique(false)},
        {"UniqueStopped", true, 0, unique(false)},
        {"CopyUniqueStopped", true, 0, unique(true)},
    };
    for (const TRefusedCase& c : cases) {
        SCOPED_TRACE(c.What);
        MakeTable(c.What, {7, 1, 7, 2});
        const auto before = TableBytes(Base(c.What));
        TDataLostLog log;
        log.Continue = false;
        TProgressLog progress;
        EXPECT_EQ(Run(c.What, c.Layout(), c.Handler ? &log : nullptr, false, &progress),
                  c.Handler ? 0 : c.Code);
        EXPECT_EQ(log.Events.size(), c.Handler ? 1u : 0u);
        EXPECT_EQ(TableBytes(Base(c.What)), before);
        if (!IsRemote()) {
            EXPECT_TRUE(PrivateIsEmpty());
        }
        for (const char* extension : {".DBK", ".IBK", ".BBK", ".DTK", ".ITK", ".BTK", ".RSW"})
            EXPECT_FALSE(std::filesystem::exists(Base(c.What) + extension)) << extension;
        EXPECT_EQ(Values(c.What, "VALUE"), (std::vector<std::string>{"7", "1", "7", "2"}));
    }
}

// Two unique indexes built in one re-index: a record refused by the second was never put
// into the first, and is removed from the indexes that hold its keys only.
TEST_P(Restructure, ReindexInPlaceRemovesRefusedRecordsFromTheIndexesThatHoldThem) {
    MakeTable("Numbers", {5, 6, 8, 9});
    {
        // NAME "N5" twice: a record in the slot of a deleted one repeats the first one's
        // name with a new value. A copy would leave a table of three slots.
        auto cursor = LocalCursor("Numbers", true);
        auto buffer = ReadRecord(*cursor, 2);
        cursor->DeleteRecord(buffer.data(), false);
        cursor->InitRecord(buffer.data());
        SetString(*cursor, buffer, NameNo, "N5");
        SetInteger(*cursor, buffer, ValueNo, 50);
        cursor->AppendRecord(buffer.data(), false);
    }
    TTableLayout layout = NumbersLayout();
    layout.AddIndex("UValue", {ValueNo}, true);
    layout.AddIndex("UName", {NameNo}, true);
    TDataLostLog log;
    TProgressLog progress;
    ASSERT_EQ(Run("Numbers", layout, &log, false, &progress), 0);
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0], std::make_pair(uint8_t{1}, std::string("UName")));
    ASSERT_FALSE(progress.Percents.empty());
    EXPECT_EQ(progress.Percents.back(), 100);
    EXPECT_TRUE(std::filesystem::exists(Base("Numbers.IBK")));
    EXPECT_FALSE(std::filesystem::exists(Base("Numbers.DBK")));
    auto cursor = LocalCursor("Numbers");
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 4) << "no copy";
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    for (uint8_t slot : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}})
        EXPECT_EQ(Column(*cursor, slot, NameNo).size(), 3u) << int(slot);
    EXPECT_EQ(Column(*cursor, 2, ValueNo), (std::vector<std::string>{"5", "8", "9"}));
}

TEST_P(Restructure, ACopyKeepsTheOldFilesAsBackupsUnlessToldNot) {
    for (bool noBackup : {false, true}) {
        const std::string table = noBackup ? "Plain" : "Kept";
        MakeTable(table, {1, 2});
        const auto before = TableBytes(Base(table));
        TTableLayout layout = NumbersLayout();
        layout.AddField("EXTRA", FieldType::Integer);
        TDataLostLog log;
        TProgressLog progress;
        ASSERT_EQ(Run(table, layout, &log, noBackup, &progress), 0);
        EXPECT_EQ(progress.Percents, (std::vector<uint16_t>{50, 100}));
        const char* backups[] = {".DBK", ".IBK", ".BBK"};
        const char* originals[] = {".DAT", ".IDX", ".BLB"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(std::filesystem::exists(Base(table) + backups[i]), !noBackup) << backups[i];
            if (!noBackup) {
                EXPECT_EQ(FileBytes(Base(table) + backups[i]), before.at(originals[i]));
            }
        }
        EXPECT_FALSE(std::filesystem::exists(Base(table) + ".RSW"));
        EXPECT_EQ(Values(table, "EXTRA"), (std::vector<std::string>{"null", "null"}));
    }
}

QUARNE_LOCAL_AND_REMOTE(Restructure);

}  // namespace
}  // namespace quarne::test::maintenance
