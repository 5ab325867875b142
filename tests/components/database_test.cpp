// The database component: names and paths, temporary databases, sharing, transactions and
// its place in its session.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "components/engine_error.h"
#include "components/quarne_database.h"
#include "components/quarne_session.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "platform/classes/form_description.h"
#include "tests/components/component_test_support.h"

namespace quarne::test {
namespace {

using Database = ComponentTest;

// A dataset stand-in: counts the requests to close and lets go of the database.
class TFakeClient : public TDatabaseClient {
public:
    // The client takes itself off the database's list in the middle of the closing, so the closing
    // code has to cope with a list that shrinks while it is being told to close.
    void CloseForDatabase(TQUARNEDatabase& database) override {
        ++Closed;
        database.RemoveDataSet(this);
    }
    int Closed = 0;
};

TEST_F(Database, PropertiesAfterConstruction) {
    TQUARNEDatabase database(nullptr);
    EXPECT_EQ(database.EngineVersion(), "3.21");
    EXPECT_FALSE(database.Connected());
    EXPECT_TRUE(database.KeepConnection());
    EXPECT_FALSE(database.HandleShared());
    // No session name was set, so the component belongs to the default session that the fixture
    // has just rebuilt.
    EXPECT_EQ(database.Session(), DefaultSession());
    EXPECT_EQ(database.SessionName(), "Default");
    EXPECT_EQ(DefaultSession()->FindDatabase(""), nullptr) << "an unnamed component is not found";
}

// Checks run at assignment, not at Open: a refused value throws from the setter and leaves the
// property as it was. Only the missing name is reported by Open itself.
TEST_F(Database, NamesAndPathsAreCheckedAndKeptWithForwardSlashes) {
    TQUARNEDatabase database(nullptr);
    EXPECT_EQ(MessageOf([&] { database.Open(); }), "Database name is missing.");
    EXPECT_EQ(MessageOf([&] { database.SetDatabaseName("/data/games"); }),
              "Database name /data/games is not valid.");
    // The backslash is turned before the name is refused, which is why the message shows C:/games.
    EXPECT_EQ(MessageOf([&] { database.SetDatabaseName("C:\\games"); }),
              "Database name C:/games is not valid.");
    // 256 characters are too many for a name. The directory below is 257 with its leading slash,
    // and it is refused with the same "Database name" wording.
    const std::string longName(256, 'n');
    EXPECT_EQ(MessageOf([&] { database.SetDatabaseName(longName); }),
              "Database name " + longName + " is not valid.");
    EXPECT_EQ(MessageOf([&] { database.SetDirectory("/" + longName); }),
              "Database name /" + longName + " is not valid.");
    // Four setters have thrown by now, three of them for the name, and none of them left a trace.
    EXPECT_TRUE(database.DatabaseName().empty());

    database.SetDirectory("\\data\\games");
    EXPECT_EQ(database.Directory(), "/data/games");
    // A remote name loses its outer separators, while the local directory above keeps its leading
    // slash as part of the path.
    database.SetRemoteDatabase("\\games\\");
    EXPECT_EQ(database.RemoteDatabase(), "games");

    database.SetDatabaseName("Games");
    database.SetDirectory(Dir.Path());
    database.Open();
    EXPECT_TRUE(database.Connected());
    // The engine's path ends with a slash although the one assigned had none; code that joins file
    // names to it must not add another.
    EXPECT_EQ(database.EngineDirectory()->Path, Dir.Path() + "/");
    EXPECT_EQ(database.EngineDirectory()->Name, "Games");
    EXPECT_EQ(MessageOf([&] { database.SetDirectory("/elsewhere"); }),
              "Cannot perform this operation on an open database.");
    EXPECT_EQ(MessageOf([&] { database.SetDatabaseName("Other"); }),
              "Cannot perform this operation on an open database.");
}

TEST_F(Database, TemporaryDatabasesForPathsAndMemory) {
    TQUARNESession* session = DefaultSession();
    // The same directory is spelled with backslashes first and with forward slashes later, so the
    // second open proves that both spellings reach one component.
    std::string backslashed = Dir.Path();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    TQUARNEDatabase* temporary = session->OpenDatabase(backslashed);
    EXPECT_TRUE(temporary->Temporary());
    EXPECT_EQ(temporary->Owner(), session);
    EXPECT_EQ(temporary->DatabaseName(), Dir.Path());
    EXPECT_EQ(temporary->Directory(), Dir.Path());
    EXPECT_EQ(temporary->EngineDirectory()->Name, "") << "a path opens with an empty name";
    EXPECT_EQ(temporary->EngineDirectory()->Path, Dir.Path() + "/");
    EXPECT_EQ(temporary->ReferenceCount(), 1);
    // Opening again hands back the same component and counts a second reference, so two calls to
    // CloseDatabase are needed to bring it to zero.
    EXPECT_EQ(session->OpenDatabase(Dir.Path()), temporary);
    EXPECT_EQ(temporary->ReferenceCount(), 2);

    TQUARNEDatabase* memory = session->OpenDatabase("memory");
    EXPECT_TRUE(memory->EngineDirectory()->IsMemory());
    EXPECT_TRUE(memory->Directory().empty());

    // KeepConnections decides whether the last reference frees a temporary database.
    session->CloseDatabase(temporary);
    // The count goes from 2 to 0 here, yet the connection stays, because keeping connections is
    // still on.
    session->CloseDatabase(temporary);
    EXPECT_TRUE(temporary->Connected());
    session->SetKeepConnections(false);
    TQUARNEDatabase* once = session->OpenDatabase(Dir.Path() + "/sub/..");
    EXPECT_FALSE(once->KeepConnection());
    const int before = session->DatabaseCount();
    // This takes the last reference and frees the component, so once must not be touched
    // afterwards; the check reads the session's count instead.
    session->CloseDatabase(once);
    EXPECT_EQ(session->DatabaseCount(), before - 1) << "freed with its last reference";
}

// Covers both ways an open can fail: through the session, which made the component itself and has
// to remove it, and through a component the program owns, which stays but is not connected.
TEST_F(Database, AFailedOpenLeavesNoTemporaryDatabase) {
    // A remote session whose server does not answer: the open fails inside the database's opening.
    TQUARNESession remote(nullptr);
    remote.SetSessionName("Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemotePort(1);  // no server listens there, whatever else runs
    EXPECT_THROW(remote.OpenDatabase("Games"), EQUARNEEngineError);
    EXPECT_EQ(remote.DatabaseCount(), 0);
    // The failed open must not leave the session active either.
    EXPECT_FALSE(remote.Active());

    // Declared after the session, so it is destroyed first, while the session it is bound to still
    // exists.
    TQUARNEDatabase database(nullptr);
    database.SetDatabaseName("Games");
    database.SetSessionName("Remote");
    EXPECT_THROW(database.Open(), EQUARNEEngineError);
    EXPECT_FALSE(database.Connected());
}

TEST_F(Database, DuplicateNamesAreRefused) {
    TQUARNEDatabase first(nullptr);
    first.SetDatabaseName("Games");
    TQUARNEDatabase second(nullptr);
    // Names are compared without regard to case, so GAMES clashes with Games. The message quotes
    // the spelling that was refused.
    EXPECT_EQ(MessageOf([&] { second.SetDatabaseName("GAMES"); }),
              "Database name GAMES already exists.");
    EXPECT_TRUE(second.DatabaseName().empty());
    // Two sharing components may carry one name.
    first.SetHandleShared(true);
    // Both components are marked as shared before the name is tried again; that same name was
    // refused while neither was.
    second.SetHandleShared(true);
    second.SetDatabaseName("Games");
    EXPECT_EQ(second.DatabaseName(), "Games");
}

// A temporary component is freed by a clash or by its session; one the program owns (on the
// stack, or by a form) would then be freed twice, so only the session may mark one.
template <class T>
concept ProgramCanMarkTemporary = requires(T& database) { database.SetTemporary(true); };
// The call has to depend on a template parameter: there an inaccessible member makes the concept
// false, while the same expression written directly for the class would not compile.
static_assert(!ProgramCanMarkTemporary<TQUARNEDatabase>);

TEST_F(Database, AnUnreferencedTemporaryClashIsFreed) {
    TQUARNESession* session = DefaultSession();
    TQUARNEDatabase* memory = session->OpenDatabase("Memory");
    // No reference is left, but the component stays in the session and still holds the name
    // Memory, which sets up the clash below.
    session->CloseDatabase(memory);
    ASSERT_EQ(memory->ReferenceCount(), 0);
    // This count includes the idle temporary component. One leaves and one arrives before the next
    // check, so the number has to come out the same.
    const int before = session->DatabaseCount();
    TQUARNEDatabase named(nullptr);
    named.SetDatabaseName("Memory");
    EXPECT_EQ(session->DatabaseCount(), before) << "the temporary one went, this one came";
    EXPECT_EQ(session->FindDatabase("memory"), &named);

    TQUARNEDatabase* held = session->OpenDatabase(Dir.Path());
    TQUARNEDatabase clash(nullptr);
    // A path is refused as a component name, as in the name checks above, so this assignment does
    // not free the database that is still held.
    EXPECT_EQ(MessageOf([&] { clash.SetDatabaseName(Dir.Path()); }),
              "Database name " + Dir.Path() + " is not valid.");
    EXPECT_EQ(held->ReferenceCount(), 1);
}

TEST_F(Database, SharedComponentsUseOneDirectoryAndABorrowerOutlivesItsLender) {
    // On the heap, so that the test can destroy the lender while the borrower is still open.
    auto lender = std::make_unique<TQUARNEDatabase>(nullptr);
    lender->SetDatabaseName("Games");
    lender->SetDirectory(Dir.Path());
    lender->SetHandleShared(true);
    TQUARNEDatabase borrower(nullptr);
    borrower.SetHandleShared(true);
    borrower.SetDatabaseName("Games");
    TQUARNEDatabase third(nullptr);
    third.SetHandleShared(true);
    third.SetDatabaseName("Games");

    // The order matters: the first to open has the directory of its own, and those that open later
    // under the same name borrow it.
    lender->Open();
    borrower.Open();
    third.Open();
    EXPECT_EQ(borrower.EngineDirectory(), lender->EngineDirectory());
    EXPECT_TRUE(borrower.Borrowed());
    EXPECT_FALSE(lender->Borrowed());
    TDataDirectory* directory = lender->EngineDirectory();

    // A borrower that closes lets go of its own use and leaves the directory open for the others.
    third.Close();
    EXPECT_TRUE(lender->Connected());
    EXPECT_EQ(DefaultSession()->FindSharedDirectory("games"), directory);

    // The lender goes; the borrower's directory stays open and usable.
    lender.reset();
    ASSERT_TRUE(borrower.Connected());
    // Creating a table shows that the directory still works, which Connected alone would not
    // prove.
    CreateTable(*borrower.EngineDirectory(), "Shared");
    {
        TDataCursor cursor(borrower.EngineDirectory());
        cursor.SetTableName("Shared");
        cursor.Open();
        EXPECT_EQ(cursor.GetRecordCount(), 0);
        cursor.Close(false);
    }
    // One directory is still open, held by the borrower alone. Its Close takes the count from 1 to
    // 0, so the last user closes the directory whoever opened it.
    EXPECT_EQ(DefaultSession()->EngineSession()->DirectoryCount(), 1);
    borrower.Close();
    EXPECT_EQ(DefaultSession()->EngineSession()->DirectoryCount(), 0);
}

TEST_F(Database, Transactions) {
    TQUARNEDatabase database(nullptr);
    database.SetDatabaseName("Games");
    database.SetDirectory(Dir.Path());
    // A closed database is reported as closed, not as having no transaction: the connection is
    // checked first.
    EXPECT_EQ(MessageOf([&] { database.Commit(false); }),
              "Cannot perform this operation on a closed database.");
    EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }),
              "Cannot perform this operation on a closed database.");
    database.Open();
    EXPECT_EQ(MessageOf([&] { database.Commit(true); }), "Database Games has no active transaction.");
    EXPECT_EQ(MessageOf([&] { database.Rollback(); }), "Database Games has no active transaction.");
    database.StartTransaction();
    EXPECT_TRUE(database.InTransaction());
    // Transactions do not nest. The refused start leaves the running one in place, so the Commit
    // below still has something to commit.
    EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }),
              "Database Games already has an active transaction.");
    database.Commit(true);
    EXPECT_FALSE(database.InTransaction());

    // The table is made before the transaction starts, so the rollback has just the record to take
    // back.
    CreateTable(*database.EngineDirectory(), "Scores");
    database.StartTransaction();
    {
        TDataCursor cursor(database.EngineDirectory());
        cursor.SetTableName("Scores");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        cursor.InitRecord(record.data());
        // The ID as the engine stores an integer, four bytes with the low byte first, so this is
        // 7.
        const uint8_t id[4] = {7, 0, 0, 0};
        cursor.SetFieldData(1, record.data(), false, false, id);
        cursor.AppendRecord(record.data(), true);
        EXPECT_EQ(cursor.GetRecordCount(), 1);
        // The rollback goes through the database while the cursor is open, so the cursor is
        // refreshed before it counts again.
        database.Rollback();
        cursor.Refresh();
        EXPECT_EQ(cursor.GetRecordCount(), 0) << "the rollback took the record back";
        cursor.Close(false);
    }
}

TEST_F(Database, ClosingTellsTheDataSetsFirst) {
    TQUARNEDatabase database(nullptr);
    database.SetDatabaseName("Games");
    database.SetDirectory(Dir.Path());
    database.Open();
    // Declared after the database and so destroyed before it; both must have left its list by
    // then, or it would keep pointers to dead clients.
    TFakeClient a, b;
    database.AddDataSet(&a);
    database.AddDataSet(&b);
    EXPECT_EQ(database.DataSetCount(), 2);
    // Adding a data set counts no reference, so the two clients on the list do not keep the
    // connection open.
    database.SetKeepConnection(false);
    EXPECT_FALSE(database.Connected()) << "no reference is counted: off closes";
    EXPECT_EQ(a.Closed, 1);
    EXPECT_EQ(b.Closed, 1);
    EXPECT_EQ(database.DataSetCount(), 0);
}

TEST_F(Database, SessionsBindTheirDatabasesAndLetGoOfThem) {
    auto session = std::make_unique<TQUARNESession>(nullptr);
    session->SetSessionName("Work");
    TQUARNEDatabase database(nullptr);
    // The session is found by name without regard to case: work binds to Work.
    database.SetSessionName("work");
    EXPECT_EQ(database.Session(), session.get());
    database.SetDatabaseName("Games");
    database.SetDirectory(Dir.Path());
    database.Open();
    // Nothing opened the session directly; opening its database made it active.
    EXPECT_TRUE(session->Active());
    EXPECT_EQ(session->FindDatabase("GAMES"), &database);

    // Closing the session closes its databases (the temporary ones go).
    TQUARNEDatabase* temporary = session->OpenDatabase("Memory");
    ASSERT_NE(temporary, nullptr);
    // The count includes the temporary database. Close frees that one and keeps the program's own,
    // so temporary must not be used after it.
    const int count = session->DatabaseCount();
    session->Close();
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(session->DatabaseCount(), count - 1);

    // A session that is freed hands its databases to the default session.
    database.Open();
    // The database is open again when its session is destroyed: it is closed, moved to the default
    // session and left with an empty session name, and the Open further down then works there.
    session.reset();
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(database.Session(), DefaultSession());
    EXPECT_TRUE(database.SessionName().empty());
    database.Open();
    EXPECT_TRUE(database.Connected());

    TQUARNEDatabase stray(nullptr);
    // An unknown session name is accepted here and refused at Open, so a component may be given
    // its session's name before that session exists.
    stray.SetSessionName("Nowhere");
    stray.SetDatabaseName("Stray");
    EXPECT_EQ(MessageOf([&] { stray.Open(); }), "Session name Nowhere is not valid.");
}

TEST_F(Database, ADescriptionConnectsWhenLoaded) {
    // Connected comes before the name and the directory in the text. Opening as soon as it is read
    // would fail for want of a name, so the open has to wait until the whole component is loaded.
    const std::string text =
        "object Form1: TComponent\n"
        "  object Games: TQUARNEDatabase\n"
        "    Connected = True\n"
        "    DatabaseName = 'Games'\n"
        "    Directory = '" + Dir.Path() + "'\n"
        "  end\n"
        "end\n";
    platform::TComponent form(nullptr);
    platform::ReadFormDescription(text, form);
    // The component belongs to the form, which frees it; the test holds a plain pointer.
    auto* database = dynamic_cast<TQUARNEDatabase*>(form.FindComponent("Games"));
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Connected());
    const std::string written = platform::WriteFormDescription(form);
    EXPECT_NE(written.find("Connected = True"), std::string::npos) << written;
    // Once closed, the three properties in the loop below are back at the values a new component
    // has and are left out of the text. SessionName is written although it was not in the
    // description.
    database->Close();
    const std::string closed = platform::WriteFormDescription(form);
    for (const char* absent : {"Connected", "HandleShared", "KeepConnection"})
        EXPECT_EQ(closed.find(absent), std::string::npos) << absent << " in\n" << closed;
    EXPECT_NE(closed.find("SessionName = 'Default'"), std::string::npos) << closed;
}

}  // namespace
}  // namespace quarne::test
