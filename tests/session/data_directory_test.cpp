// Database directories: the table registry, the table operations, "Memory", temporary
// names and transactions over several tables.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "engine/storage/file_list.h"
#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::AppendBuffered;
using test::AppendRecord;
using test::CodeOf;
using test::CreateTestTable;

// Deleting or renaming a table in use does not raise. The call returns the error code negated, and
// 0 means success.
constexpr int16_t InUse = -static_cast<int16_t>(QUARNE_OSEACCES);

class DataDirectory : public test::SessionTest {};

TEST_F(DataDirectory, CreatesOpensRenamesAndDeletesTables) {
    CreateTestTable(*Directory, "Scores");
    EXPECT_TRUE(Directory->TableExists("Scores", false));
    // The second argument chooses between disk and memory tables. Names match without regard to
    // case or the .dat extension, so the table just created is found here but not among the memory
    // tables.
    EXPECT_TRUE(Directory->TableExists("SCORES.dat", false));
    EXPECT_FALSE(Directory->TableExists("Scores", true));
    // The create's table object went with its last reference.
    EXPECT_EQ(Directory->TableCount(), 0);

    {
        auto cursor = OpenCursor("Scores");
        EXPECT_EQ(Directory->TableCount(), 1);
        // An open cursor blocks both operations, and the refusal leaves the table in place.
        EXPECT_EQ(Directory->DeleteTable("Scores", false), InUse);
        EXPECT_EQ(Directory->RenameTable("Scores", "Results", false, false), InUse);
        EXPECT_TRUE(Directory->TableExists("Scores", false));
    }
    EXPECT_EQ(Directory->TableCount(), 0);

    EXPECT_EQ(Directory->RenameTable("Scores", "Results", false, false), 0);
    EXPECT_FALSE(Directory->TableExists("Scores", false));
    EXPECT_TRUE(Directory->TableExists("Results", false));
    EXPECT_EQ(OpenCursor("Results")->GetFieldCount(), 3);
    // A second table of the old name is refused as a rename target.
    CreateTestTable(*Directory, "Scores");
    // Unlike a table in use, an existing target name raises an error, so callers have to handle
    // both ways of failing.
    EXPECT_EQ(CodeOf([&] { Directory->RenameTable("Scores", "Results", false, false); }),
              QUARNE_TABLEEXISTS);

    EXPECT_EQ(Directory->DeleteTable("Results", false), 0);
    EXPECT_FALSE(Directory->TableExists("Results", false));
    EXPECT_EQ(CodeOf([&] { OpenCursor("Results"); }), QUARNE_OSENOENT);
    // A failed open leaves nothing registered.
    EXPECT_EQ(Directory->TableCount(), 0);
}

TEST_F(DataDirectory, SharesOneTablePerNameAndKind) {
    CreateTestTable(*Directory, "Scores");
    // A disk table and a memory table may carry the same name in one directory, because the
    // registry keeps the two kinds apart.
    CreateTestTable(*Directory, "Scores", {}, true);
    auto a = OpenCursor("Scores");
    // Case and trailing blanks do not make a new name, so b shares a's table object and its
    // reference count becomes 2.
    auto b = OpenCursor("sCORES ");
    auto c = NewCursor("Scores");
    c->SetInMemory(true);
    c->Open();
    EXPECT_EQ(a->GetTable(), b->GetTable());
    EXPECT_NE(a->GetTable(), c->GetTable());
    EXPECT_EQ(a->GetTable()->GetReferenceCount(), 2);
    EXPECT_EQ(Directory->TableCount(), 2);

    TDataTable* other = nullptr;
    // A null table is not in the registry, and closing it reports that as a negative code without
    // raising.
    EXPECT_EQ(Directory->CloseTable(other, false, false, false),
              -static_cast<int16_t>(QUARNE_OSENOENT));
}

TEST_F(DataDirectory, ExclusiveUseIsSharedOnlyWithClones) {
    CreateTestTable(*Directory, "Scores");
    {
        auto shared = OpenCursor("Scores");
        // Exclusive use is refused while another cursor has the table open. The block then closes
        // that cursor so that the next exclusive open can succeed.
        EXPECT_EQ(CodeOf([&] { OpenCursor("Scores", true); }), QUARNE_OSEACCES);
    }
    auto exclusive = OpenCursor("Scores", true);
    const test::TRaised raised = test::RaisedBy([&] { OpenCursor("Scores"); });
    EXPECT_EQ(raised.Code, QUARNE_OSEACCES);
    EXPECT_EQ(raised.Table(), "Scores");
    EXPECT_EQ(raised.Database(), Path);
    // Cloning is the way to a second cursor on an exclusively held table: it shares the table
    // object and is marked as sharing the exclusive use.
    auto clone = exclusive->Clone();
    EXPECT_TRUE(clone->IsShareExclusive());
    EXPECT_EQ(clone->GetTable(), exclusive->GetTable());
}

TEST_F(DataDirectory, TwoNamesForOnePathAreOneDirectory) {
    // The trailing slashes are dropped before paths are compared, and the differing name does not
    // matter, so the open only adds a reference.
    TDataDirectory* same = Session->OpenDataDirectory("Other name", Dir.Path() + "//");
    EXPECT_EQ(same, Directory);
    EXPECT_EQ(Directory->ReferenceCount, 2);
    Session->CloseDataDirectory(same);
    EXPECT_EQ(Directory->ReferenceCount, 1);
}

TEST_F(DataDirectory, MemoryIsSharedWithinTheProgramUntilTheEngineStops) {
    TDataDirectory* memory = Session->OpenDataDirectory("Memory", "");
    ASSERT_TRUE(memory->IsMemory());
    CreateTestTable(*memory, "Scores", {}, true);
    TDataSession* second = CreateEngineSession(0);
    {
        TDataDirectory* alsoMemory = second->OpenDataDirectory("MEMORY", "");
        // Every session has its own directory object for "Memory", but the tables behind them are
        // common to the program.
        ASSERT_NE(alsoMemory, memory);
        EXPECT_TRUE(alsoMemory->TableExists("Scores", true));
        auto cursor = NewCursor("Scores", alsoMemory);
        cursor->SetInMemory(true);
        cursor->Open();
        AppendRecord(*cursor, "ada");
        EXPECT_EQ(cursor->GetPhysicalRecordCount(), 1);
    }
    // The memory table outlives the session through which the record was added.
    FreeEngineSession(second);
    EXPECT_TRUE(memory->TableExists("Scores", true));

    // Stopping the engine discards the memory tables. It also invalidates the old session pointer,
    // so session and directory are both fetched again before the check.
    StopEngine();
    StartEngine();
    Session = GetEngineSession();
    memory = Session->OpenDataDirectory("Memory", "");
    EXPECT_FALSE(memory->TableExists("Scores", true));
}

TEST_F(DataDirectory, TemporaryNamesAreTakenAtOnce) {
    // Temporary names start with at most five digits of the Linux thread id. For thread 123456 the
    // prefix is 12345 and the first name is 123450.DAT.
    const std::string prefix = std::to_string(syscall(SYS_gettid)).substr(0, 5);
    for (bool inMemory : {false, true}) {
        const std::string first = Directory->GetTempTableName(inMemory);
        const std::string second = Directory->GetTempTableName(inMemory);
        // Numbering starts at 0 again for memory tables although the disk table of that name
        // already exists, since names are checked within their own kind.
        EXPECT_EQ(first, prefix + "0.DAT") << inMemory;
        // The first name was reserved when it was returned. Without that, a second call before the
        // create would return the same name.
        EXPECT_EQ(second, prefix + "1.DAT") << inMemory;
        EXPECT_TRUE(Directory->TableExists(first, inMemory));
        EXPECT_TRUE(Directory->TableExists(second, inMemory));
        // The create that follows takes the reserved name.
        CreateTestTable(*Directory, first, {}, inMemory);
        auto cursor = NewCursor(first);
        cursor->SetInMemory(inMemory);
        cursor->Open();
        EXPECT_EQ(cursor->GetTableName(), prefix + "0");
    }
}

TEST_F(DataDirectory, RollbackDropsTheChangesOfEveryTable) {
    CreateTestTable(*Directory, "A");
    CreateTestTable(*Directory, "B");
    auto a = OpenCursor("A");
    auto b = OpenCursor("B");
    // This record is written before the transaction starts, so the rollback must leave it alone.
    AppendRecord(*a, "kept");
    Directory->StartTransaction();
    EXPECT_TRUE(Directory->InTransaction);
    AppendBuffered(*a->GetTable(), "dropped");
    AppendBuffered(*b->GetTable(), "dropped");
    // Buffered records already count for this program's own cursors, which is why the rollback has
    // to reset the counters too.
    EXPECT_EQ(b->GetPhysicalRecordCount(), 1);
    Directory->Rollback();
    EXPECT_FALSE(Directory->InTransaction);
    EXPECT_EQ(a->GetPhysicalRecordCount(), 1);
    EXPECT_EQ(b->GetPhysicalRecordCount(), 0);
    EXPECT_FALSE(a->GetTable()->InTransaction());
}

TEST_F(DataDirectory, CommitWritesEveryTableAndFreesTheIdleOnes) {
    CreateTestTable(*Directory, "A");
    CreateTestTable(*Directory, "B");
    auto a = OpenCursor("A");
    Directory->StartTransaction();
    {
        // Opened inside the transaction: it joins it, and stays registered after its last
        // cursor closes, holding its buffered record.
        auto b = OpenCursor("B");
        EXPECT_TRUE(b->GetTable()->InTransaction());
        AppendBuffered(*b->GetTable(), "late");
    }
    EXPECT_EQ(Directory->TableCount(), 2);
    AppendBuffered(*a->GetTable(), "first");

    // An intermediate commit writes but keeps the directory and the tables in the
    // transaction.
    Directory->Commit(false, false);
    // A first argument of false writes the buffered records without ending the transaction, so
    // more can be appended and committed later.
    EXPECT_TRUE(Directory->InTransaction);
    EXPECT_TRUE(a->GetTable()->InTransaction());
    EXPECT_EQ(Directory->TableCount(), 2);
    AppendBuffered(*a->GetTable(), "second");

    Directory->Commit(true, true);
    EXPECT_FALSE(Directory->InTransaction);
    // B has no cursor left and no buffered record to keep it, so it leaves the registry. A stays
    // because its cursor is open.
    EXPECT_EQ(Directory->TableCount(), 1);

    // A second session opens the tables from their files, so its counts show what was really
    // written: "first" and "second" in A, "late" in B.
    TDataSession* other = CreateEngineSession(0);
    {
        TDataDirectory* directory = other->OpenDataDirectory("", Dir.Path());
        auto otherA = OpenCursor("A", false, directory);
        auto otherB = OpenCursor("B", false, directory);
        EXPECT_EQ(otherA->GetPhysicalRecordCount(), 2);
        EXPECT_EQ(otherB->GetPhysicalRecordCount(), 1);
    }
    FreeEngineSession(other);
}

TEST_F(DataDirectory, AFailingCommitLockGivesBackTheLocksTaken) {
    CreateTestTable(*Directory, "A");
    CreateTestTable(*Directory, "B");
    auto a = OpenCursor("A");  // registered first, so locked last
    auto b = OpenCursor("B");
    auto peer = Peer("A");
    Directory->StartTransaction();
    AppendBuffered(*a->GetTable(), "a");
    AppendBuffered(*b->GetTable(), "b");

    // The peer's table lock keeps every writer of A out.
    Ask(*peer, "locktable", "same");
    // B is locked first, then the lock on A times out. The commit raises before giving up the
    // transaction, so the buffered records are still there for another try.
    EXPECT_EQ(CodeOf([&] { Directory->Commit(true, false); }), QUARNE_LOCKTIMEOUT);
    EXPECT_TRUE(Directory->InTransaction);
    // B's write lock was already taken when A failed. If it were kept, other programs would stay
    // shut out of B.
    EXPECT_FALSE(b->GetTable()->HoldsWriteLock());
    EXPECT_FALSE(a->GetTable()->HoldsWriteLock());
    Ask(*peer, "unlocktable", "ok");
    Directory->Commit(true, false);
    EXPECT_FALSE(Directory->InTransaction);
    EXPECT_EQ(a->GetPhysicalRecordCount(), 1);
    // The peer still shows its old count after the commit. Its next read lock notices the change,
    // and only then does it count the new record.
    Ask(*peer, "count", "0");
    Ask(*peer, "read", "changed");
    Ask(*peer, "endread", "ok");
    Ask(*peer, "count", "1");
}

}  // namespace
}  // namespace quarne
