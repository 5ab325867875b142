// Lifetimes: a cursor never outlives its directory or session, whichever is let go first,
// and the engine does not stop from under a cursor. The binary runs under the address
// sanitizer, so a dangling directory, table or session would fail these tests outright.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::AppendBuffered;
using test::AppendRecord;
using test::CodeOf;
using test::CreateTestTable;
using test::RaisedBy;

class DirectoryLifetime : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        CreateTestTable(*Directory, "Scores");
    }
};

TEST_F(DirectoryLifetime, AClosedDirectoryStaysUntilItsLastCursorGoes) {
    auto open = OpenCursor("Scores");
    AppendRecord(*open, "ada");
    auto closed = NewCursor("Scores");
    Session->CloseDataDirectory(Directory);  // its only reference
    EXPECT_EQ(Session->DirectoryCount(), 1);
    EXPECT_EQ(open->GetPhysicalRecordCount(), 1);
    AppendRecord(*open, "bob");
    open.reset();
    EXPECT_EQ(Session->DirectoryCount(), 1) << "the closed cursor still counts";

    // An open of the same path takes the directory up again, table registry and all.
    TDataDirectory* again = Session->OpenDataDirectory("Games", Dir.Path());
    EXPECT_EQ(again, Directory);
    EXPECT_EQ(again->ReferenceCount, 1);
    closed->Open();
    EXPECT_EQ(closed->GetPhysicalRecordCount(), 2);
    Session->CloseDataDirectory(again);
    EXPECT_EQ(Session->DirectoryCount(), 1);
    closed.reset();
    EXPECT_EQ(Session->DirectoryCount(), 0);
}

TEST_F(DirectoryLifetime, AFreedSessionLeavesItsCursorsWorking) {
    // Freed through the engine while current, and as a plain object going out of scope.
    for (bool throughEngine : {true, false}) {
        std::unique_ptr<TDataCursor> open, closed;
        auto useAndLetGo = [&](TDataSession& other) {
            other.SetLockRetryCount(2);
            other.AddPassword("secret");
            TDataDirectory* directory = other.OpenDataDirectory("", Dir.Path());
            open = OpenCursor("Scores", false, directory);
            closed = NewCursor("Scores", directory);
        };
        if (throughEngine) {
            TDataSession* other = CreateEngineSession(0);
            useAndLetGo(*other);
            SetEngineSession(other);
            FreeEngineSession(other);
            EXPECT_EQ(GetEngineSession(), Session) << "the default session is current again";
        } else {
            TDataSession other;
            useAndLetGo(other);
        }
        // The cursors' session carries the freed one's settings and passwords.
        EXPECT_EQ(open->GetSession()->LockRetryCount, 2);
        EXPECT_TRUE(closed->GetSession()->HasPassword("secret"));
        AppendRecord(*open, "ada");
        closed->Open();
        EXPECT_EQ(closed->GetPhysicalRecordCount(), open->GetPhysicalRecordCount());
        EXPECT_EQ(CodeOf([] { StopEngine(); }), QUARNE_TABLEOPEN);
        open.reset();
        closed.reset();
        // The stand-in went with the last cursor (a leak would fail the sanitizer's check).
        EXPECT_EQ(TDataSession::LiveSessions().size(), 1u) << throughEngine;
    }
}

TEST_F(DirectoryLifetime, TheEngineDoesNotStopWhileACursorExists) {
    auto closed = NewCursor("Scores");
    const test::TRaised raised = RaisedBy([] { StopEngine(); });
    EXPECT_EQ(raised.Code, QUARNE_TABLEOPEN);
    EXPECT_EQ(raised.Table(), "Scores");
    EXPECT_EQ(raised.Database(), Path);
    ASSERT_TRUE(EngineStarted());
    ASSERT_EQ(GetEngineSession(), Session);
    closed->Open();
    AppendRecord(*closed, "ada");
    closed.reset();
    StopEngine();
    EXPECT_FALSE(EngineStarted());
}

TEST_F(DirectoryLifetime, SessionsThatOutliveTheEngineKeepNoTable) {
    TDataSession* other = CreateEngineSession(0);
    TDataDirectory* directory = other->OpenDataDirectory("", Dir.Path());
    directory->StartTransaction();
    {
        auto cursor = OpenCursor("Scores", false, directory);
        AppendBuffered(*cursor->GetTable(), "uncommitted");
    }
    ASSERT_EQ(directory->TableCount(), 1) << "kept by the transaction";
    StopEngine();
    // Rolled back and freed with the file registry; the directory itself stays usable.
    EXPECT_EQ(directory->TableCount(), 0);
    EXPECT_FALSE(directory->InTransaction);
    StartEngine();
    Session = GetEngineSession();
    {
        auto cursor = OpenCursor("Scores", false, directory);
        EXPECT_EQ(cursor->GetPhysicalRecordCount(), 0);
    }
    FreeEngineSession(other);
}

}  // namespace
}  // namespace quarne
