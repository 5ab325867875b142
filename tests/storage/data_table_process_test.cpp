// The lock protocol between real programs: the test binary and children started from it
// that open the same table and lock, read and write on command.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/storage/data_table_test_support.h"
#include "tests/support/child_process.h"

namespace quarne {
namespace {

using test::CodeOf;
using test::TChildProcess;

// The decimal code is the text the tests compare with, so a refused record lock reaches them as
// "10258" and success as "ok".
std::string Answer(uint16_t code) {
    return code == 0 ? "ok" : std::to_string(code);
}

// A nonzero code wins over the flag: a failed call leaves changed at false, and "same" would then
// hide the failure.
std::string Answer(uint16_t code, bool changed) {
    return code == 0 ? (changed ? "changed" : "same") : std::to_string(code);
}

// Arguments: the directory (with '/'), the table. Commands, each answered with one line:
//   open | close | read | endread | write | endwrite | locktable | unlocktable
//   lock R | unlock R | append NAME | rename R NAME | name R | count
//   start | commit | rollback
QUARNE_TEST_CHILD(table_peer) {
    // The library has to be up before the table below exists. The short retry makes a refused
    // table lock answer quickly, so the test that waits for the reply does not stall.
    QuarneenInitialization();
    InitEngineLibrary();
    SetTableLockRetryForTests(3, 1);
    int result = 0;
    {
        // The block around these objects ends the table first and its owner second, both before
        // DoneEngineLibrary runs.
        test::TFakeTableOwner owner(args.at(0));
        owner.Settings.LockRetryCount = 1;
        owner.Settings.LockWaitTime = 1;
        TDataTable table(owner);
        table.SetTableName(args.at(1));
        std::string line;
        // The child serves one command at a time until ChildReceive returns false, and each pass
        // sends exactly one reply, which is what Ask waits for.
        while (test::ChildReceive(line)) {
            // Words are split at blanks, so a NAME cannot contain one; operands that are not given
            // stay empty.
            std::istringstream in(line);
            std::string command, a, b;
            in >> command >> a >> b;
            bool changed = false;
            std::string reply;
            if (command == "open") {
                reply = Answer(CodeOf([&] { table.Open(); }));
            } else if (command == "close") {
                reply = Answer(CodeOf([&] { table.Close(false); }));
            } else if (command == "read") {
                // The code is stored in a statement of its own because the call sets changed. As
                // two arguments of Answer their order of evaluation would be unspecified, and the
                // old value of changed could be sent.
                const uint16_t code = CodeOf([&] { changed = table.BeginRead(); });
                reply = Answer(code, changed);
            } else if (command == "endread") {
                reply = Answer(CodeOf([&] { table.EndRead(); }));
            } else if (command == "write") {
                const uint16_t code = CodeOf([&] { changed = table.BeginWrite(); });
                reply = Answer(code, changed);
            } else if (command == "endwrite") {
                reply = Answer(CodeOf([&] { table.EndWrite(); }));
            } else if (command == "locktable") {
                const uint16_t code = CodeOf([&] { changed = table.LockTable(); });
                reply = Answer(code, changed);
            } else if (command == "unlocktable") {
                reply = Answer(CodeOf([&] { table.UnlockTable(); }));
            } else if (command == "lock") {
                // LockRecord leaves a read lock behind when it succeeds, so EndRead gives it back
                // and only the record lock remains. When LockRecord throws, EndRead is skipped,
                // which fits the rule that a failed attempt holds no read lock.
                const uint16_t code = CodeOf([&] {
                    changed = table.LockRecord(std::stoi(a));
                    table.EndRead();
                });
                reply = Answer(code, changed);
            } else if (command == "unlock") {
                reply = Answer(CodeOf([&] { table.UnlockRecord(std::stoi(a)); }));
            } else if (command == "append") {
                // Inside the write lock the caller took, flushed as a cursor does.
                reply = Answer(CodeOf([&] {
                    // The change and its flush share one CodeOf, so "ok" means that both went
                    // through.
                    test::AppendRecord(table, a);
                    table.FlushBuffers(false, false, false, false, false);
                }));
            } else if (command == "rename") {
                reply = Answer(CodeOf([&] {
                    test::RenameRecord(table, std::stoi(a), b);
                    table.FlushBuffers(false, false, false, false, false);
                }));
            } else if (command == "name") {
                // The reply is the name itself and no lock is taken here; the text is whatever
                // this child's table gives for record R.
                reply = test::RecordName(table, std::stoi(a));
            } else if (command == "count") {
                // This is the child's own view: inside a transaction it includes records appended
                // but not yet committed, so it can differ from the count in the test program.
                reply = std::to_string(table.GetPhysicalRecordCount());
            } else if (command == "start") {
                reply = Answer(CodeOf([&] { table.StartTransaction(); }));
            } else if (command == "commit") {
                // The three steps run in this order, and the first that throws skips the rest and
                // supplies the reply. After a lock timeout the transaction is still open, so
                // "commit" can be sent again.
                reply = Answer(CodeOf([&] {
                    table.CommitLock();
                    table.CommitFlush(true, false);
                    table.FinishCommit(true);
                }));
            } else if (command == "rollback") {
                reply = Answer(CodeOf([&] { table.Rollback(); }));
            } else {
                // An unknown command is still answered, so the test does not wait in vain; the
                // nonzero result is then returned at the end.
                reply = "?";
                result = 1;
            }
            test::ChildSend(reply);
        }
    }
    DoneEngineLibrary();
    return result;
}

// Gives each test a table T on disk, which this program and any number of children open side by
// side. Every program has its own TDataTable, so they meet only through the files and the locks on
// them.
class DataTablePrograms : public test::DataTableTest {
protected:
    // The base fixture must run first, since it starts the engine library that CreateTable needs.
    // The table is closed again after creation, which lets this program and the children open it.
    void SetUp() override {
        test::DataTableTest::SetUp();
        test::CreateTable(Owner, "T", true);
    }
    // A child with the table T open.
    std::unique_ptr<TChildProcess> Peer() {
        // The two strings arrive in the child as args.at(0) and args.at(1); Owner.Path already
        // ends with '/', as the child expects.
        auto peer = std::make_unique<TChildProcess>("table_peer",
                                                    std::vector<std::string>{Owner.Path, "T"});
        // Waiting for the answer here means the child's table is open by the time the test goes
        // on.
        Ask(*peer, "open", "ok");
        return peer;
    }
    // Send and wait form one step, so the actions of the programs follow each other in the order
    // written in the test, without sleeps. A wrong answer is reported with its command but does
    // not end the test.
    static void Ask(TChildProcess& peer, const std::string& command, const std::string& expected) {
        peer.Send(command);
        EXPECT_EQ(peer.Expect(), expected) << command;
    }
};

TEST_F(DataTablePrograms, AWriterExcludesReadersAndOtherWriters) {
    auto writer = Peer();
    TDataTable& table = OpenTable("T");
    // "same" is a success: the lock was granted and nothing had changed since the child opened the
    // table.
    Ask(*writer, "write", "same");
    // One writer has to turn away all three kinds of table lock: read, write and whole table.
    EXPECT_EQ(CodeOf([&] { table.BeginRead(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_EQ(CodeOf([&] { table.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_EQ(CodeOf([&] { table.LockTable(); }), QUARNE_LOCKTIMEOUT);
    Ask(*writer, "endwrite", "ok");
    table.BeginRead();
    // Now the roles are reversed: the read lock held in this program makes the child's write fail,
    // and the same command succeeds once EndRead has run.
    Ask(*writer, "write", "10249");
    table.EndRead();
    Ask(*writer, "write", "same");
    Ask(*writer, "endwrite", "ok");
}

TEST_F(DataTablePrograms, ReadersOnDifferentSlotsCoexist) {
    auto first = Peer();
    auto second = Peer();
    Ask(*first, "read", "same");
    Ask(*second, "read", "same");
    TDataTable& table = OpenTable("T");
    // This is the third reader at the same time; false means no news, not a refusal.
    EXPECT_FALSE(table.BeginRead());
    table.EndRead();
    EXPECT_EQ(CodeOf([&] { table.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    Ask(*first, "endread", "ok");
    // One reader leaving is not enough. The write lock becomes available only after the second
    // child has ended its read as well.
    EXPECT_EQ(CodeOf([&] { table.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    Ask(*second, "endread", "ok");
    table.BeginWrite();
    table.EndWrite();
}

// A read hold keeps another program's writer out as a read lock does, and sees it wait
// (its table byte) as well as another program's transaction.
TEST_F(DataTablePrograms, AReadHoldKeepsWritersOutAndSeesThemWait) {
    auto writer = Peer();
    TDataTable& table = OpenTable("T");
    EXPECT_FALSE(table.WritersWaiting());
    bool changed = true;
    ASSERT_TRUE(table.BeginReadHold(changed));
    // The child's attempt gives up after its retries, so it is no longer waiting when the next
    // command is sent.
    Ask(*writer, "write", "10249");
    // Starting a transaction is possible under the read hold, and it alone makes WritersWaiting
    // true although the child has no write lock.
    Ask(*writer, "start", "ok");
    EXPECT_TRUE(table.WritersWaiting());
    Ask(*writer, "rollback", "ok");
    EXPECT_FALSE(table.WritersWaiting());
    table.EndReadHold();
    Ask(*writer, "write", "same");
    // The signal also covers a writer that already has its lock, not just one that is still
    // waiting for it.
    EXPECT_TRUE(table.WritersWaiting());
    Ask(*writer, "append Alpha", "ok");
    Ask(*writer, "endwrite", "ok");
    // The new hold picks up the child's append: changed is true and the record count has gone from
    // 0 to 1 without a separate read lock.
    ASSERT_TRUE(table.BeginReadHold(changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(table.GetPhysicalRecordCount(), 1);
    table.EndReadHold();
}

TEST_F(DataTablePrograms, ARecordLockedElsewhereFailsAfterTheRetries) {
    TDataTable& table = OpenTable("T");
    test::WriteRecord(table, "Alpha");
    auto peer = Peer();
    // The child ends its read lock at once but keeps the lock on record 1, so what blocks the
    // attempts below is the record lock alone.
    Ask(*peer, "lock 1", "same");
    Owner.Settings.LockRetryCount = 2;
    EXPECT_EQ(CodeOf([&] { table.LockRecord(1); }), QUARNE_RECLOCKFAILED);
    // A failed attempt must leave nothing behind, neither a mark for record 1 nor the read lock
    // taken on the way.
    EXPECT_FALSE(table.IsRecordLocked(1));
    EXPECT_FALSE(table.HoldsReadLock());
    // Other records are free.
    test::WriteRecord(table, "Beta");
    // The record lock outlives EndRead, which is why the child is refused record 2 afterwards with
    // 10258, the code of QUARNE_RECLOCKFAILED.
    table.LockRecord(2);
    table.EndRead();
    Ask(*peer, "lock 2", "10258");
    Ask(*peer, "unlock 1", "ok");
    table.LockRecord(1);
    table.EndRead();
    EXPECT_TRUE(table.IsRecordLocked(1));
}

TEST_F(DataTablePrograms, ALargeTransactionMergesItsRecordLocksUntilItEnds) {
    TDataTable& table = OpenTable("T");
    // The three special records are the last ones, 2 * merge + 38 to 2 * merge + 40. The loops
    // stop at 2 * merge, so these records are never changed and their locks show only what merging
    // does.
    const int32_t merge = TDataTable::RecordLockMergeCount;
    const int32_t count = 2 * merge + 40;
    for (int32_t r = 1; r <= count; ++r)
        test::WriteRecord(table, "R" + std::to_string(r));
    auto peer = Peer();
    const int32_t peerHeld = count;
    const int32_t untouched = count - 1;
    const int32_t edited = count - 2;
    Ask(*peer, "lock " + std::to_string(peerHeld), "same");
    table.StartTransaction();
    table.LockRecord(edited);  // an edit that stays open past the commit
    // Inside a transaction UnlockRecord does not free the record for other programs; it stays
    // locked until the transaction ends. Each call therefore adds one more held lock towards the
    // merge count.
    auto change = [&](int32_t r) {
        table.LockRecord(r);
        table.UnlockRecord(r);
    };
    // The first merge meets the peer's lock: the single locks go on, and other records stay
    // free for the peer.
    for (int32_t r = 1; r <= merge; ++r)
        change(r);
    // The merge would have to cover the last record too, and the child holds that one, so it
    // cannot happen yet.
    EXPECT_FALSE(table.AreRecordLocksMerged());
    // Record merge was unlocked by change, yet the child is refused because the transaction still
    // holds it.
    Ask(*peer, "lock " + std::to_string(merge), "10258");
    Ask(*peer, "lock " + std::to_string(untouched), "same");
    Ask(*peer, "unlock " + std::to_string(untouched), "ok");
    // The child must let go of its last lock before the second loop, or the attempt at twice the
    // count would meet it again.
    Ask(*peer, "unlock " + std::to_string(peerHeld), "ok");
    // At twice the count it merges: no record of the table can be locked elsewhere.
    for (int32_t r = merge + 1; r <= 2 * merge; ++r)
        change(r);
    EXPECT_TRUE(table.AreRecordLocksMerged());
    // No one here ever locked this record singly, so the refusal comes from the merged lock.
    Ask(*peer, "lock " + std::to_string(untouched), "10258");
    Ask(*peer, "lock 1", "10258");
    // It reaches past the table's end, over the records the transaction may append.
    Ask(*peer, "lock " + std::to_string(count + 100), "10258");
    // Further changes inside the merged lock take no lock of their own.
    change(2 * merge + 1);
    // The record counts as locked although change has just called UnlockRecord for it, because it
    // belongs to the merged range until the transaction ends.
    EXPECT_TRUE(table.IsRecordLocked(2 * merge + 1));
    // A lock past its end grows it by as much again.
    const int32_t beyond = count + TDataTable::RecordLockMergeAhead + 10;
    table.LockRecord(beyond);
    EXPECT_TRUE(table.AreRecordLocksMerged());
    // This record lies 20 past the one that was asked for, so a refusal shows that the range grew
    // by more than the single record.
    Ask(*peer, "lock " + std::to_string(beyond + 20), "10258");
    table.UnlockRecord(beyond);

    table.CommitLock();
    table.CommitFlush(true, false);
    table.FinishCommit(true);
    EXPECT_FALSE(table.AreRecordLocksMerged());
    EXPECT_FALSE(table.IsRecordLocked(1));
    // Only the record whose UnlockRecord has not been called yet keeps its lock; those that change
    // unlocked are given up by the commit.
    EXPECT_TRUE(table.IsRecordLocked(edited));
    Ask(*peer, "lock 1", "same");
    Ask(*peer, "lock " + std::to_string(2 * merge + 1), "same");
    Ask(*peer, "lock " + std::to_string(untouched), "same");
    Ask(*peer, "lock " + std::to_string(count + 100), "same");
    Ask(*peer, "unlock " + std::to_string(count + 100), "ok");
    // The open edit kept its own lock through the split.
    Ask(*peer, "lock " + std::to_string(edited), "10258");
    table.UnlockRecord(edited);
    Ask(*peer, "lock " + std::to_string(edited), "same");
    // A rollback gives every record of a merged lock back.
    for (int32_t r : {1, 2 * merge + 1, untouched, edited})
        Ask(*peer, "unlock " + std::to_string(r), "ok");
    // The child now holds nothing, so this time the merge succeeds at the first threshold instead
    // of at twice the count.
    table.StartTransaction();
    for (int32_t r = 1; r <= merge; ++r)
        change(r);
    EXPECT_TRUE(table.AreRecordLocksMerged());
    Ask(*peer, "lock 2", "10258");
    table.Rollback();
    Ask(*peer, "lock 2", "same");
}

TEST_F(DataTablePrograms, AnotherProgramsCommittedChangeIsSeen) {
    TDataTable& table = OpenTable("T");
    test::WriteRecord(table, "Alpha");
    table.BeginRead();
    EXPECT_EQ(test::RecordName(table, 1), "Alpha");
    table.EndRead();
    // Both counters are taken after the read lock has brought the table up to date, so a later
    // difference can only come from the child's work.
    const int32_t dataCount = table.GetDataChangeCount();
    const int32_t indexCount = table.GetIndexChangeCount();

    auto peer = Peer();
    Ask(*peer, "write", "same");
    Ask(*peer, "rename 1 Omega", "ok");
    Ask(*peer, "append Beta", "ok");
    Ask(*peer, "endwrite", "ok");

    // The read lock that first meets the change reports it and refreshes the table; the next one,
    // with nothing new in between, returns false.
    EXPECT_TRUE(table.BeginRead());
    EXPECT_NE(table.GetDataChangeCount(), dataCount);
    EXPECT_NE(table.GetIndexChangeCount(), indexCount);
    EXPECT_EQ(table.GetPhysicalRecordCount(), 2);
    EXPECT_EQ(table.GetRecordCount(), 2);
    EXPECT_EQ(test::RecordName(table, 1), "Omega");
    EXPECT_EQ(test::RecordName(table, 2), "Beta");
    table.EndRead();
    EXPECT_FALSE(table.BeginRead());
    table.EndRead();

    // And the other way round: this program's change is news to the peer's next read lock.
    test::WriteRecord(table, "Gamma");
    Ask(*peer, "read", "changed");
    Ask(*peer, "endread", "ok");
    Ask(*peer, "read", "same");
    Ask(*peer, "endread", "ok");
}

TEST_F(DataTablePrograms, DuringATransactionOthersReadTheCommittedState) {
    TDataTable& table = OpenTable("T");
    test::WriteRecord(table, "Alpha");
    auto peer = Peer();
    Ask(*peer, "start", "ok");
    Ask(*peer, "write", "same");
    Ask(*peer, "append Beta", "ok");
    Ask(*peer, "rename 1 Changed", "ok");
    Ask(*peer, "endwrite", "ok");
    // The child sees its own appended record, while this program still counts 1 until the commit.
    Ask(*peer, "count", "2");

    table.BeginRead();
    EXPECT_EQ(table.GetPhysicalRecordCount(), 1);
    EXPECT_EQ(test::RecordName(table, 1), "Alpha");
    table.EndRead();
    // The child ended its write lock, but its open transaction goes on keeping other writers out.
    // The same call succeeds after the commit.
    EXPECT_EQ(CodeOf([&] { table.BeginWrite(); }), QUARNE_LOCKTIMEOUT);

    Ask(*peer, "commit", "ok");
    EXPECT_TRUE(table.BeginRead());
    EXPECT_EQ(table.GetPhysicalRecordCount(), 2);
    EXPECT_EQ(test::RecordName(table, 1), "Changed");
    EXPECT_EQ(test::RecordName(table, 2), "Beta");
    table.EndRead();
    table.BeginWrite();
    table.EndWrite();
}

// A post inside a transaction changes only the caches, so other programs go on reading
// while it holds its write lock; the commit, which writes, waits for their readers.
TEST_F(DataTablePrograms, PostsInATransactionLeaveReadersInAndItsCommitKeepsThemOut) {
    TDataTable& table = OpenTable("T");
    test::WriteRecord(table, "Alpha");
    auto peer = Peer();
    Ask(*peer, "start", "ok");
    Ask(*peer, "write", "same");
    Ask(*peer, "append Beta", "ok");
    // Outside a transaction a write lock would refuse this reader. Here it gets in while the child
    // still holds the lock, and it is told of no change.
    EXPECT_FALSE(table.BeginRead());
    EXPECT_EQ(table.GetPhysicalRecordCount(), 1);
    Ask(*peer, "endwrite", "ok");

    // The read lock taken above is still held, so the commit times out. The transaction survives
    // that, and the same command works after EndRead.
    Ask(*peer, "commit", std::to_string(QUARNE_LOCKTIMEOUT));
    table.EndRead();
    Ask(*peer, "commit", "ok");
    EXPECT_TRUE(table.BeginRead());
    EXPECT_EQ(table.GetPhysicalRecordCount(), 2);
    EXPECT_EQ(test::RecordName(table, 2), "Beta");
    table.EndRead();
    table.BeginWrite();
    table.EndWrite();
}

TEST_F(DataTablePrograms, ARolledBackTransactionLeavesNoTrace) {
    TDataTable& table = OpenTable("T");
    test::WriteRecord(table, "Alpha");
    auto peer = Peer();
    Ask(*peer, "start", "ok");
    Ask(*peer, "write", "same");
    Ask(*peer, "append Beta", "ok");
    Ask(*peer, "endwrite", "ok");
    Ask(*peer, "rollback", "ok");
    Ask(*peer, "count", "1");
    // False shows that a rollback is no news to others: the append never reached what they read.
    EXPECT_FALSE(table.BeginRead());
    EXPECT_EQ(table.GetPhysicalRecordCount(), 1);
    table.EndRead();
    // Taking the write lock checks that the rollback also ended the transaction's hold on writers.
    table.BeginWrite();
    table.EndWrite();
}

TEST_F(DataTablePrograms, AFlushIsSeenByAFreshOpenElsewhere) {
    {
        // The block ends only the reference. The table stays open in Tables until TearDown, so the
        // child finds the records because WriteRecord flushed them, not because of a close.
        TDataTable& table = OpenTable("T");
        for (const char* name : {"Alpha", "Beta", "Gamma"})
            test::WriteRecord(table, name);
    }
    auto peer = Peer();
    Ask(*peer, "count", "3");
    Ask(*peer, "name 1", "Alpha");
    Ask(*peer, "name 3", "Gamma");
}

}  // namespace
}  // namespace quarne
