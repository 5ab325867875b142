// The dataset component over a real table: opening, the record buffers, navigation, record
// numbers, bookmarks, editing with record locks (also against other programs) and block
// reading.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "components/engine_error.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "platform/data/typed_fields.h"
#include "tests/components/dataset_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test {
namespace {

using platform::TField;

// Rows are appended in alphabetical order, so the auto-increment IDs 1 to 5, the record numbers
// and the name order all agree: record 3 is Cleo by ID and by name. The base constructor has
// already created the table when this one runs.
class DataSetNavigation : public DataSetTest {
protected:
    DataSetNavigation() {
        for (const char* name : {"Anna", "Bert", "Cleo", "Dora", "Emil"}) AddPerson(name, "Rome", 30);
    }

    static std::string Name(TQUARNEDataSet& dataSet) {
        return dataSet.FieldByName("NAME")->AsString();
    }
};

TEST_F(DataSetTest, AnEmptyTableOpensAtBothEnds) {
    auto people = MakeDataSet();
    people->Open();
    EXPECT_TRUE(people->Bof());
    EXPECT_TRUE(people->Eof());
    EXPECT_TRUE(people->IsEmpty());
    EXPECT_EQ(people->RecordCount(), 0);
    // The record size is asked for after Open. With no current record the read below reports false
    // instead of raising an error.
    std::vector<uint8_t> buffer(static_cast<size_t>(people->RecordSize()));
    EXPECT_FALSE(people->GetCurrentRecord(buffer.data()));
    // First on an empty table must not clear either end flag.
    people->First();
    EXPECT_TRUE(people->Bof());
    EXPECT_TRUE(people->Eof());
    EXPECT_EQ(people->Fields().size(), 16u) << "default fields, one per column";
    people->Close();
    EXPECT_TRUE(people->Fields().empty());
    EXPECT_EQ(people->Handle(), nullptr);
}

TEST_F(DataSetTest, ADescendantWithoutACursorCannotOpen) {
    // TNoCursor only inherits the constructors and does not override CreateHandle, so opening
    // finds no cursor to work on. It is given a name because the error text starts with it.
    class TNoCursor : public TQUARNEDataSet {
    public:
        using TQUARNEDataSet::TQUARNEDataSet;
    } none(nullptr);
    none.SetName("None");
    EXPECT_EQ(MessageOf([&] { none.Open(); }), "None: Error creating table handle.");
    EXPECT_FALSE(none.Active());
}

TEST_F(DataSetNavigation, MovesStopAtTheEndsAndNumberTheRecords) {
    auto people = MakeDataSet();
    people->Open();
    EXPECT_EQ(people->RecordCount(), 5);
    EXPECT_EQ(Name(*people), "Anna");
    EXPECT_EQ(people->RecNo(), 1);
    // MoveBy returns the distance really moved: from record 1 by 2 it is 2, from record 3 by 10
    // only 2, ending on record 5, and from record 5 by -10 it is -4, ending on record 1.
    EXPECT_EQ(people->MoveBy(2), 2);
    EXPECT_EQ(Name(*people), "Cleo");
    EXPECT_EQ(people->RecNo(), 3);
    EXPECT_EQ(people->MoveBy(10), 2) << "stops on the last record";
    EXPECT_TRUE(people->Eof());
    EXPECT_EQ(Name(*people), "Emil");
    // Next at the end is no error; the last record simply stays current.
    people->Next();
    EXPECT_EQ(Name(*people), "Emil");
    EXPECT_EQ(people->MoveBy(-10), -4);
    EXPECT_TRUE(people->Bof());
    people->Last();
    EXPECT_EQ(people->RecNo(), 5);
    people->SetRecNo(2);
    EXPECT_EQ(Name(*people), "Bert");
    people->Prior();
    EXPECT_EQ(Name(*people), "Anna");
}

TEST_F(DataSetNavigation, TheRingFollowsAnIndexAndItsBookmarks) {
    // Aaron is appended last and so gets ID 6, yet leads the ByName index. The order walked is
    // Aaron, Anna, Bert, so two steps reach Bert; in ID order they would reach Cleo.
    AddPerson("Aaron", "Oslo", 50);
    auto people = MakeDataSet("ByName");
    people->Open();
    EXPECT_TRUE(people->IsSequenced());
    EXPECT_EQ(Name(*people), "Aaron");
    people->Next();
    people->Next();
    const platform::TBookmark bert = people->GetBookmark();
    ASSERT_EQ(bert.size(), static_cast<size_t>(people->BookmarkSize()));
    EXPECT_EQ(Name(*people), "Bert");
    people->Last();
    const platform::TBookmark emil = people->GetBookmark();
    EXPECT_LT(people->CompareBookmarks(bert, emil), 0);
    EXPECT_GT(people->CompareBookmarks(emil, bert), 0);
    EXPECT_EQ(people->CompareBookmarks(bert, people->GetBookmark()) == 0, false);
    people->GotoBookmark(bert);
    EXPECT_EQ(Name(*people), "Bert");
    EXPECT_EQ(people->CompareBookmarks(bert, people->GetBookmark()), 0);
    // An empty bookmark is accepted on either side. It sorts behind a real one and equals another
    // empty one, so swapping the arguments just turns the sign.
    EXPECT_EQ(people->CompareBookmarks({}, bert), 1) << "none counts as greater";
    EXPECT_EQ(people->CompareBookmarks(bert, {}), -1);
    EXPECT_EQ(people->CompareBookmarks({}, {}), 0);
    EXPECT_TRUE(people->BookmarkValid(bert));
}

TEST_F(DataSetNavigation, RecordNumbersAndBookmarksSitAfterTheCalculatedFields) {
    // A calculated field moves the info and bookmark parts of every buffer back.
    auto people = MakeDataSet();
    // The fields are created before Open with the dataset as their owner, so the test deletes none
    // of them. SHOUT holds 30 characters, enough for a NAME of 20 and the exclamation mark.
    auto* shout = new platform::TStringField(people.get(), 30);
    shout->SetFieldName("SHOUT");
    shout->SetFieldKind(platform::fkCalculated);
    shout->SetDataSet(people.get());
    // The first letter picks the class: ID is the auto-increment column and gets a TAutoIncField,
    // NAME a string field of the column's length, 20.
    for (const char* name : {"ID", "NAME"}) {
        platform::TField* field = name[0] == 'I' ? static_cast<platform::TField*>(
                                                       new platform::TAutoIncField(people.get()))
                                                 : new platform::TStringField(people.get(), 20);
        field->SetFieldName(name);
        field->SetDataSet(people.get());
    }
    people->OnCalcFields = [](platform::TDataSet& dataSet) {
        dataSet.FieldByName("SHOUT")->SetAsString(dataSet.FieldByName("NAME")->AsString() + "!");
    };
    people->Open();
    // Without a calculated part in the buffer the checks below would say nothing about the shifted
    // offsets.
    EXPECT_GT(people->CalcFieldsSize(), 0);
    people->Last();
    EXPECT_EQ(people->RecNo(), 5);
    EXPECT_EQ(people->FieldByName("SHOUT")->AsString(), "Emil!");
    const platform::TBookmark emil = people->GetBookmark();
    // Moving away first gives GotoBookmark real work. The name and the record number must then
    // both come from the bookmarked record.
    people->First();
    EXPECT_EQ(people->FieldByName("SHOUT")->AsString(), "Anna!");
    people->GotoBookmark(emil);
    EXPECT_EQ(people->FieldByName("NAME")->AsString(), "Emil");
    EXPECT_EQ(people->RecNo(), 5);
}

TEST_F(DataSetNavigation, EditPostCancelAndDelete) {
    auto people = MakeDataSet();
    people->Open();
    // The edits go to record 2, Bert, which leaves Anna in front for the delete further down.
    people->Next();
    people->Edit();
    EXPECT_EQ(people->State(), platform::dsEdit);
    people->FieldByName("NAME")->SetAsString("Berta");
    people->Post();
    EXPECT_EQ(people->State(), platform::dsBrowse);
    EXPECT_EQ(Name(*people), "Berta");

    people->Edit();
    people->FieldByName("NAME")->SetAsString("Nobody");
    people->Cancel();
    EXPECT_EQ(Name(*people), "Berta");

    // ID is left unset here. AddPerson has used 1 to 5, so the post must supply 6.
    people->Append();
    people->FieldByName("NAME")->SetAsString("Fritz");
    people->FieldByName("AGE")->SetAsInteger(7);
    people->Post();
    EXPECT_EQ(Name(*people), "Fritz");
    EXPECT_EQ(people->RecordCount(), 6);
    EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 6) << "the auto-increment value came";

    // Deleting Anna leaves the dataset on the record that followed her, Berta, and the count goes
    // from 6 to 5.
    people->First();
    people->Delete();
    EXPECT_EQ(people->RecordCount(), 5);
    EXPECT_EQ(Name(*people), "Berta");

    // Another dataset sees what was posted.
    auto again = MakeDataSet();
    // This dataset has a cursor of its own and walks the primary index, IDs 2 to 6, so Berta comes
    // first and Fritz last.
    again->Open();
    std::vector<std::string> names;
    for (; !again->Eof(); again->Next()) names.push_back(Name(*again));
    EXPECT_EQ(names, (std::vector<std::string>{"Berta", "Cleo", "Dora", "Emil", "Fritz"}));
}

TEST_F(DataSetTest, EditOnAnEmptyTableInsertsAndThePostAppends) {
    auto times = MakeDataSet();
    times->Open();
    // With no record to edit, Edit turns into an insert, so the post adds a record rather than
    // changing one.
    times->Edit();
    EXPECT_EQ(times->State(), platform::dsInsert);
    times->FieldByName("NAME")->SetAsString("First");
    times->Post();
    EXPECT_EQ(times->RecordCount(), 1);
    EXPECT_EQ(times->FieldByName("NAME")->AsString(), "First");
}

TEST_F(DataSetNavigation, CopyOnAppendStartsFromTheCurrentRecord) {
    auto people = MakeDataSet();
    people->SetCopyOnAppend(true);
    people->Open();
    // Append copies the record that is current when it is called, so this move makes Emil the
    // source. His AGE of 30 is carried over, and NAME is overwritten before the post.
    people->Last();
    people->Append();
    EXPECT_EQ(Name(*people), "Emil");
    EXPECT_EQ(people->FieldByName("AGE")->AsInteger(), 30);
    people->FieldByName("NAME")->SetAsString("Emma");
    people->Post();
    EXPECT_EQ(people->RecordCount(), 6);
}

TEST_F(DataSetNavigation, ARecordEditedElsewhereInThisProgramRefusesTheEdit) {
    TQUARNESession other(nullptr);
    other.SetSessionName("Other");
    // One retry and a short wait let the refused lock fail quickly.
    other.SetLockRetryCount(1);
    other.SetLockWaitTime(10);
    TQUARNEDatabase* theirs = other.OpenDatabase(Dir.Path());
    auto mine = MakeDataSet();
    mine->Open();
    mine->Edit();
    // Declared after the other session, this dataset is destroyed before it, so its cursor closes
    // while the session's directory still exists.
    TTestDataSet second(nullptr, theirs->EngineDirectory(), "People");
    second.Open();
    try {
        second.Edit();
        FAIL() << "the record was locked";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_RECLOCKFAILED);
    }
    // The refused Edit must leave the second dataset browsing its record. The lock belongs to the
    // first one until its Cancel, after which the same call succeeds.
    EXPECT_EQ(second.State(), platform::dsBrowse);
    EXPECT_EQ(Name(second), "Anna");
    mine->Cancel();
    second.Edit();
    EXPECT_EQ(second.State(), platform::dsEdit);
    second.Cancel();
}

// ---- another program ----

// In another program: People of the directory path opened, its first record read and
// locked for editing; then work(cursor, record), then the engine stopped again.
template <typename F>
void WithFirstRecordLocked(const std::string& path, F&& work) {
    // The child process starts an engine of its own, so it meets the parent through the table's
    // files and not through shared memory.
    StartEngine();
    TDataDirectory* directory = GetEngineSession()->OpenDataDirectory("", path);
    {
        // The inner block ends the cursor's life before the directory it works on is closed.
        TDataCursor cursor(directory);
        cursor.SetTableName("People");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        // SetToBegin puts the cursor ahead of the first record, so GetNextRecord reads that one
        // and makes it current. Only then can the second read, with true, lock it.
        cursor.SetToBegin();
        cursor.CheckResult(cursor.GetNextRecord(record.data()));
        cursor.CheckResult(cursor.GetCurrentRecord(record.data(), true));
        work(cursor, record.data());
        cursor.Close(false);
    }
    GetEngineSession()->CloseDataDirectory(directory);
    StopEngine();
}

// Renames the first record of People (path in args[0]) to args[1].
QUARNE_TEST_CHILD(dataset_renamer) {
    WithFirstRecordLocked(args.at(0), [&](TDataCursor& cursor, uint8_t* record) {
        cursor.SetFieldData(2, record, false, false, args.at(1).c_str());
        cursor.ModifyRecord(record, true, true);
    });
    // Sent after the table is closed and the engine stopped, so a parent that has read it finds
    // the rename finished.
    ChildSend("renamed");
    return 0;
}

// Locks the first record of People until told to let go.
QUARNE_TEST_CHILD(dataset_locker) {
    // ChildReceive blocks inside the callback and so keeps the lock held until the parent sends a
    // line, whatever its text. CancelRecord then gives up the lock without changing the record.
    WithFirstRecordLocked(args.at(0), [](TDataCursor& cursor, uint8_t*) {
        ChildSend("locked");
        std::string line;
        ChildReceive(line);
        cursor.CancelRecord();
    });
    return 0;
}

TEST_F(DataSetNavigation, AnotherProgramsChangeFailsTheEditWith8708UntilRefreshed) {
    DefaultSession()->SetForceBufferFlush(true);
    auto people = MakeDataSet();
    people->Open();
    // Anna must be in the dataset's buffer before the child renames her; otherwise Edit would have
    // no outdated copy to refuse.
    ASSERT_EQ(Name(*people), "Anna");
    TChildProcess renamer("dataset_renamer", {Dir.Path(), "Anke"});
    EXPECT_EQ(renamer.Expect(), "renamed");
    EXPECT_EQ(renamer.Wait(), 0);
    try {
        people->Edit();
        FAIL() << "the change was not seen";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_KEYORRECDELETED);
    }
    EXPECT_EQ(people->State(), platform::dsBrowse);
    EXPECT_EQ(Name(*people), "Anna") << "the buffer is left as it was";
    // Refresh reads the record again, so the buffer matches the table and the next Edit goes
    // through.
    people->Refresh();
    EXPECT_EQ(Name(*people), "Anke");
    people->Edit();
    people->FieldByName("AGE")->SetAsInteger(31);
    people->Post();
    EXPECT_EQ(people->FieldByName("AGE")->AsInteger(), 31);
}

TEST_F(DataSetNavigation, ALockHeldByAnotherProgramFailsTheEditWith10258) {
    DefaultSession()->SetLockRetryCount(1);
    DefaultSession()->SetLockWaitTime(10);
    auto people = MakeDataSet();
    people->Open();
    TChildProcess locker("dataset_locker", {Dir.Path()});
    EXPECT_EQ(locker.Expect(), "locked");
    try {
        people->Edit();
        FAIL() << "the other program's lock was not seen";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_RECLOCKFAILED);
    }
    EXPECT_EQ(people->State(), platform::dsBrowse);
    locker.Send("go");
    // Waiting for the child to exit makes sure its lock is gone before Edit is tried again.
    EXPECT_EQ(locker.Wait(), 0);
    people->Edit();
    EXPECT_EQ(people->State(), platform::dsEdit);
    people->Cancel();
}

// ---- block reading ----

TEST_F(DataSetNavigation, BlockReadingWalksEveryRecordInBlocks) {
    auto people = MakeDataSet();
    people->Open();
    // Five records in blocks of 2 make blocks of 2, 2 and 1, so the loop crosses two block borders
    // and ends in a partly filled block.
    people->SetBlockReadSize(2);
    EXPECT_EQ(people->State(), platform::dsBlockRead);
    std::vector<std::string> names;
    while (!people->Eof()) {
        names.push_back(Name(*people));
        people->Next();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Bert", "Cleo", "Dora", "Emil"}));
    // A size of 0 ends block reading and returns the dataset to browsing.
    people->SetBlockReadSize(0);
    EXPECT_EQ(people->State(), platform::dsBrowse);
}

TEST_F(DataSetNavigation, TheLargestBlockSizeTakesSixtyFourKilobytes) {
    auto people = MakeDataSet();
    people->Open();
    // The request is cut down to what 64 KB can hold: records of 100 bytes, for example, would
    // give 65536 / 100 = 655. The current record must survive the switch, and Next must go on from
    // it.
    people->SetBlockReadSize(INT_MAX);
    EXPECT_EQ(people->State(), platform::dsBlockRead);
    EXPECT_EQ(people->BlockCapacity(), 65536 / people->RecordSize());
    EXPECT_EQ(Name(*people), "Anna");
    people->Next();
    EXPECT_EQ(Name(*people), "Bert");
    people->SetBlockReadSize(0);
}

}  // namespace
}  // namespace quarne::test
