// Table maintenance through the cursor, on a local directory and through the server:
// building an index with its progress events (callbacks from the server), an index over a
// range, a unique index over duplicate keys with and without a data-lost handler (the handler's answers reaching
// the server), deleting indexes, emptying.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/server/remote_tables_test_support.h"

namespace quarne::test::maintenance {
namespace {

// Makes a small table, changes its indexes or contents through a cursor on the directory under
// test, then reads the outcome back, mostly through a local cursor, so that what the server wrote
// is checked without the server. Maintenance calls need an exclusive cursor, and the cases close
// it before they open the table again. Refusals are caught by Raise and compared by code, and
// handler events are gathered in log objects installed before the call that fires them. The
// unique-index cases have a fixture of their own, whose Run takes one table through a build and
// checks either the untouched files or the surviving records.
class Maintenance : public RemoteTablesTest {
protected:
    // Describes a key of one field. Field 0 leaves the key without any field, which a case below
    // uses to provoke a refusal.
    static TIndexDescriptor IndexOn(const std::string& name, int field, bool unique) {
        TIndexDescriptor d;
        d.Name = name;
        d.Unique = unique ? 1 : 0;
        d.FieldNumbers[0] = static_cast<uint16_t>(field);
        return d;
    }
};

struct TProgressCase {
    uint16_t Steps;
    std::vector<uint16_t> Expected;
};

TEST_P(Maintenance, IndexBuildFiresExactlyTheSessionsProgressSteps) {
    std::vector<int32_t> values(1000);
    // Filling through reverse iterators puts 999 first and 0 last, so the ascending order checked
    // below cannot come from the order of the appends.
    std::iota(values.rbegin(), values.rend(), 0);  // 999 down to 0
    MakeTable("Numbers", values);
    std::vector<uint16_t> twenty;
    for (uint16_t p = 5; p <= 100; p += 5)
        twenty.push_back(p);
    // Twenty steps give 5, 10, 15 up to 100; zero steps still give the one event at 100.
    for (const TProgressCase& c : {TProgressCase{20, twenty}, TProgressCase{0, {100}}}) {
        CaseSession().SetProgressSteps(c.Steps);
        auto cursor = OpenCursor("Numbers", true);
        TProgressLog log;
        log.InstallIndex(*cursor);
        // Both rounds work on the same table, so the second index, ByValue0, needs a name other
        // than ByValue20.
        const std::string name = "ByValue" + std::to_string(c.Steps);
        cursor->AddIndex(IndexOn(name, ValueNo, false));
        EXPECT_EQ(log.Percents, c.Expected) << c.Steps << " steps";
        EXPECT_TRUE(cursor->IndexExists(name));
        cursor->Close(false);
        auto local = LocalCursor("Numbers");
        local->SetIndexName(name);
        const auto inOrder = Column(*local, local->GetIndexSlotNumber(), ValueNo);
        ASSERT_EQ(inOrder.size(), 1000u);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(inOrder[static_cast<size_t>(i)], std::to_string(i));
    }
}

TEST_P(Maintenance, AddingAnIndexNeedsAnExclusiveWritableCursorAndAKey) {
    MakeTable("Numbers", {1, 2});
    auto shared = OpenCursor("Numbers");
    EXPECT_EQ(Raise([&] { shared->AddIndex(IndexOn("ByValue", ValueNo, false)); }).Code,
              QUARNE_NEEDEXCLACCESS);
    shared->Close(false);
    auto cursor = OpenCursor("Numbers", true);
    const TRaise blob = Raise([&] { cursor->AddIndex(IndexOn("ByNotes", NotesNo, false)); });
    EXPECT_EQ(blob.Code, QUARNE_INVALIDKEY);
    EXPECT_EQ(blob.Index, "ByNotes");
    EXPECT_EQ(Raise([&] { cursor->AddIndex(IndexOn("None", 0, false)); }).Code, QUARNE_INVALIDKEY);
    // The count leaves out the primary index: only ByName is counted, so neither refused call
    // added anything.
    EXPECT_EQ(cursor->GetIndexCount(), 1);
}

// The keys of every record, whatever the cursor's view shows; the range stays.
TEST_P(Maintenance, AnIndexOverAnEmptyViewStillTakesEveryRecord) {
    MakeTable("Numbers", {3, 1, 2});
    auto cursor = OpenCursor("Numbers", true);
    auto bound = NewBuffer(*cursor);
    // The ids are 1 to 3, so a range from 100 to 100 is empty.
    SetInteger(*cursor, bound, IdNo, 100);
    cursor->SetRange(false, bound.data(), 1, bound.data(), 1);
    ASSERT_EQ(cursor->GetRecordCount(), 0);
    cursor->AddIndex(IndexOn("ByValue", ValueNo, false));
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    // Selecting another index drops the range, so all three records show.
    cursor->SetIndexName("ByValue");
    EXPECT_EQ(Column(*cursor, 2, ValueNo), (std::vector<std::string>{"1", "2", "3"}));
}

// VALUE holds 7 three times and NULL twice; a unique index over it refuses three records.
struct TUniqueCase {
    const char* What;
    bool Handler;
    bool Continue;
    // How many events the handler takes before it asks for no more. With Continue set and a limit
    // of 1, one event is fired and the other two records go without asking.
    int AskAtMost;
    size_t Events;  // data-lost events expected
};

class UniqueOverDuplicates : public Maintenance {
protected:
    void Run(const TUniqueCase& c);
};

void UniqueOverDuplicates::Run(const TUniqueCase& c) {
    SCOPED_TRACE(c.What);
    // -1 is stored as NULL. The ids follow this order, so the refused records are 3 and 6 (value
    // 7) and 7 (the second NULL).
    MakeTable("Dups", {7, 1, 7, -1, 2, 7, -1, 3});
    const auto before = TableBytes(Base("Dups"));
    auto cursor = OpenCursor("Dups", true);
    TDataLostLog log;
    log.Continue = c.Continue;
    log.AskAtMost = c.AskAtMost;
    if (c.Handler) log.Install(*cursor);
    const TRaise raised = Raise([&] { cursor->AddIndex(IndexOn("UniqueValue", ValueNo, true)); });
    EXPECT_EQ(log.Events.size(), c.Events);
    for (const auto& [cause, context] : log.Events) {
        EXPECT_EQ(cause, 1);
        EXPECT_EQ(context, "UniqueValue");
    }
    // Continue counts only where a handler is installed; without one the build fails at the
    // duplicate, as it does when the handler says stop.
    const bool removed = c.Handler && c.Continue;
    if (!removed) {
        EXPECT_EQ(raised.Code, QUARNE_KEYVIOL);
        EXPECT_EQ(raised.Index, "UniqueValue");
        EXPECT_FALSE(cursor->IndexExists("UniqueValue"));
        EXPECT_EQ(cursor->GetTableRecordCount(), 8);
        cursor->Close(false);
        EXPECT_EQ(TableBytes(Base("Dups")), before) << "the files are as they were";
        return;
    }
    ASSERT_EQ(raised.Code, 0);
    EXPECT_EQ(cursor->GetTableRecordCount(), 5);
    cursor->Close(false);
    // The first of each key in physical order stays; the removed records are gone from
    // every index, their BLOBs freed.
    auto local = LocalCursor("Dups");
    // NULL is a key like the others here: the first one stays and the second is a duplicate.
    const std::vector<std::string> kept{"7", "1", "null", "2", "3"};
    EXPECT_EQ(Column(*local, TDataCursor::NaturalOrderSlot, ValueNo), kept);
    EXPECT_EQ(Column(*local, PrimaryIndexSlot, IdNo), (std::vector<std::string>{"1", "2", "4", "5", "8"}));
    EXPECT_EQ(Column(*local, 1, NameNo), (std::vector<std::string>{"N-1", "N1", "N2", "N3", "N7"}));
    local->SetIndexName("UniqueValue");
    EXPECT_EQ(Column(*local, 2, ValueNo), (std::vector<std::string>{"null", "1", "2", "3", "7"}));
    // The freed slots are used again.
    AppendNumbers(*local, {9});
    // Still 8 slots with 6 records: the append took one of the three freed slots instead of
    // lengthening the table.
    EXPECT_EQ(local->GetPhysicalRecordCount(), 8);
    EXPECT_EQ(local->GetTableRecordCount(), 6);
}

TEST_P(UniqueOverDuplicates, LosesNoRecordUnlessTheHandlerLetsItGo) {
    for (const TUniqueCase& c : {TUniqueCase{"NoHandler", false, true, 1 << 30, 0},
                                 TUniqueCase{"HandlerStops", true, false, 1 << 30, 1},
                                 TUniqueCase{"HandlerContinues", true, true, 1 << 30, 3},
                                 TUniqueCase{"HandlerStopsAsking", true, true, 1, 1}}) {
        Run(c);
        auto cursor = OpenCursor("Dups", true);
        cursor->Close(false);
        // Each case makes Dups anew, so it has to be gone before the next one.
        cursor->DeleteTable();
    }
}

TEST_P(Maintenance, DeletingIndexesByNameAndThePrimaryOne) {
    MakeTable("Numbers", {3, 1, 2});
    auto cursor = OpenCursor("Numbers", true);
    cursor->AddIndex(IndexOn("ByValue", ValueNo, false));
    EXPECT_EQ(Raise([&] { cursor->DeleteIndex("Missing", true); }).Code, QUARNE_INVALIDINDEXNAME);
    // The name is matched without regard to case or surrounding blanks.
    cursor->DeleteIndex(" byname ", true);
    EXPECT_EQ(cursor->GetIndexCount(), 1);
    EXPECT_FALSE(cursor->IndexExists("ByName"));
    EXPECT_TRUE(cursor->IndexExists("ByValue"));
    // The empty name stands for the primary index.
    cursor->DeleteIndex("", false);
    EXPECT_TRUE(cursor->HasNoPrimaryIndex());
    // The pages of the dropped index serve the next one.
    cursor->AddIndex(IndexOn("ByName2", NameNo, true));
    cursor->Close(false);
    auto reopened = LocalCursor("Numbers");
    EXPECT_TRUE(reopened->HasNoPrimaryIndex());
    reopened->SetIndexName("ByValue");
    // With ByName gone, ByValue has moved from slot 2 to slot 1, and ByName2 follows it in slot 2.
    EXPECT_EQ(Column(*reopened, 1, ValueNo), (std::vector<std::string>{"1", "2", "3"}));
    reopened->SetIndexName("ByName2");
    EXPECT_EQ(Column(*reopened, 2, NameNo), (std::vector<std::string>{"N1", "N2", "N3"}));
}

TEST_P(Maintenance, EmptyingLeavesAnEmptyUsableTable) {
    MakeTable("Numbers", {3, 1, 2});
    auto cursor = OpenCursor("Numbers");
    EXPECT_EQ(Raise([&] { cursor->EmptyTable(); }).Code, QUARNE_NEEDEXCLACCESS);
    // Needed before the next line: the assignment opens the new cursor before it destroys the old
    // one, whose shared open would still be in the way.
    cursor->Close(false);
    cursor = OpenCursor("Numbers", true);
    cursor->EmptyTable();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_EQ(cursor->GetTableRecordCount(), 0);
    cursor->Close(false);
    auto local = LocalCursor("Numbers");
    AppendNumbers(*local, {5});
    EXPECT_EQ(Column(*local, 1, NameNo), (std::vector<std::string>{"N5"}));
    // Emptying also restarts the record ids: the new record gets 1, not 4.
    EXPECT_EQ(Column(*local, PrimaryIndexSlot, IdNo), (std::vector<std::string>{"1"}));
}

QUARNE_LOCAL_AND_REMOTE(Maintenance);
// A derived fixture is a suite of its own and inherits no cases, so it is instantiated separately.
QUARNE_LOCAL_AND_REMOTE(UniqueOverDuplicates);

}  // namespace
}  // namespace quarne::test::maintenance
