// The lock protocol inside one program: two sessions' tables on the same files exclude each
// other through the file layer's in-process lock list exactly as two programs do. Also the
// transaction's buffering, rollback, commit and deferred record unlocks, change detection
// and the flush's writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <fstream>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "engine/storage/physical_file.h"
#include "engine/storage/table_read_holds.h"
#include "tests/storage/data_table_test_support.h"

namespace quarne {
namespace {

using test::CodeOf;
using test::ReadFileBytes;

class DataTableLocks : public test::DataTableTest {
protected:
    void SetUp() override {
        test::DataTableTest::SetUp();
        test::CreateTable(Owner, "T", false);
        test::CreateTable(Owner, "B", true);
    }
};

TEST_F(DataTableLocks, ReadersShareAndExcludeWriters) {
    TDataTable& a = OpenTable("B");
    TDataTable& b = OpenTable("B", false, &OtherOwner);
    TDataTable& writer = OpenTable("B", false, &OtherOwner);
    EXPECT_FALSE(a.BeginRead());
    EXPECT_FALSE(b.BeginRead());
    EXPECT_TRUE(a.HoldsReadLock());
    EXPECT_TRUE(b.HoldsReadLock());
    EXPECT_EQ(CodeOf([&] { writer.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_FALSE(writer.HoldsWriteLock());
    a.EndRead();
    EXPECT_EQ(CodeOf([&] { writer.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    b.EndRead();
    EXPECT_FALSE(writer.BeginWrite());
    EXPECT_TRUE(writer.HoldsWriteLock());
    EXPECT_EQ(CodeOf([&] { a.BeginRead(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_FALSE(a.HoldsReadLock());
    writer.EndWrite();
    EXPECT_FALSE(a.BeginRead());
    a.EndRead();
}

TEST_F(DataTableLocks, WritersExcludeEachOther) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    a.BeginWrite();
    EXPECT_EQ(CodeOf([&] { b.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    a.EndWrite();
    b.BeginWrite();
    b.EndWrite();
}

TEST_F(DataTableLocks, TableLockKeepsWritersOutButNotReaders) {
    TDataTable& a = OpenTable("B");
    TDataTable& b = OpenTable("B", false, &OtherOwner);
    a.LockTable();
    EXPECT_TRUE(a.HoldsTableLock());
    // While the table lock is held, the table's own read lock is not needed.
    EXPECT_FALSE(a.BeginRead());
    EXPECT_FALSE(a.HoldsReadLock());
    b.BeginRead();
    b.EndRead();
    EXPECT_EQ(CodeOf([&] { b.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    a.UnlockTable();
    b.BeginWrite();
    b.EndWrite();
}

// A lock made of several byte ranges that fails on a later one gives back those it took.
TEST_F(DataTableLocks, FailedLocksLeaveNothingTaken) {
    TDataTable& a = OpenTable("B");
    TDataTable& probe = OpenTable("B", false, &OtherOwner);
    // Another session holds only the BLOB file's writer range.
    ASSERT_TRUE(probe.GetBlobFile().LockExclusive());
    EXPECT_EQ(CodeOf([&] { a.BeginRead(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_EQ(CodeOf([&] { a.LockTable(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_EQ(CodeOf([&] { a.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    EXPECT_FALSE(a.HoldsReadLock() || a.HoldsTableLock() || a.HoldsWriteLock());
    // Neither an index slot nor the index writer range nor the table byte was kept.
    EXPECT_TRUE(probe.GetIndexFile().LockExclusive());
    probe.GetIndexFile().UnlockExclusive();
    EXPECT_TRUE(probe.GetDataFile().LockTableByte());
    EXPECT_TRUE(probe.GetDataFile().UnlockTableByte());
    EXPECT_TRUE(probe.GetBlobFile().UnlockExclusive());
    a.BeginWrite();
    a.EndWrite();
}

TEST_F(DataTableLocks, RecordLocksOfAnotherSessionFailAfterTheirRetries) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    test::WriteRecord(a, "Alpha");
    EXPECT_FALSE(a.LockRecord(1));
    a.EndRead();
    EXPECT_TRUE(a.IsRecordLocked(1));
    EXPECT_EQ(CodeOf([&] { b.LockRecord(1); }), QUARNE_RECLOCKFAILED);
    EXPECT_FALSE(b.IsRecordLocked(1));
    // The failed record lock ended its read lock: a writer can go on.
    EXPECT_FALSE(b.HoldsReadLock());
    OtherOwner.Settings.LockRetryCount = 0;
    EXPECT_EQ(CodeOf([&] { b.LockRecord(1); }), QUARNE_RECLOCKFAILED);
    a.UnlockRecord(1);
    EXPECT_FALSE(a.IsRecordLocked(1));
    b.LockRecord(1);
    b.EndRead();
    EXPECT_TRUE(b.IsRecordLocked(1));
}

TEST_F(DataTableLocks, BadRecordNumbersAndForeignUnlocksRaise) {
    TDataTable& a = OpenTable("T");
    EXPECT_EQ(CodeOf([&] { a.LockRecord(0); }), QUARNE_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { a.LockRecord(-1); }), QUARNE_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { a.UnlockRecord(0); }), QUARNE_UNLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { a.UnlockRecord(5); }), QUARNE_UNLOCKFAILED);
    // Record -1 would be the table byte: it stayed free.
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    b.BeginWrite();
    b.EndWrite();
}

TEST_F(DataTableLocks, ExclusiveTablesTakeNoLocks) {
    TDataTable& a = OpenTable("T", true);
    EXPECT_FALSE(a.BeginRead());
    EXPECT_FALSE(a.LockTable());
    EXPECT_FALSE(a.BeginWrite());
    EXPECT_FALSE(a.LockRecord(1));
    EXPECT_FALSE(a.HoldsReadLock() || a.HoldsTableLock() || a.HoldsWriteLock());
    EXPECT_FALSE(a.IsRecordLocked(1));
    a.UnlockRecord(1);
    a.StartTransaction();
    EXPECT_TRUE(a.HoldsTransactionLock());
    EXPECT_FALSE(a.GetDataFile().UnlockTableByte());
    a.Rollback();
}

TEST_F(DataTableLocks, ChangesOfAnotherSessionAreSeenAtTheNextReadLock) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    test::WriteRecord(a, "Alpha");
    EXPECT_TRUE(b.BeginRead());
    EXPECT_EQ(b.GetPhysicalRecordCount(), 1);
    EXPECT_EQ(test::RecordName(b, 1), "Alpha");
    b.EndRead();
    EXPECT_FALSE(b.BeginRead());
    b.EndRead();
    const int32_t before = b.GetDataChangeCount();

    // A changed record alone leaves the header clean; the flush still writes the header,
    // whose change counter is what other programs compare.
    a.BeginWrite();
    test::RenameRecord(a, 1, "Omega");
    EXPECT_FALSE(a.GetDataFile().IsHeaderDirty());
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();
    // b's cached record is dropped along with the header change.
    EXPECT_TRUE(b.BeginRead());
    EXPECT_NE(b.GetDataChangeCount(), before);
    EXPECT_EQ(test::RecordName(b, 1), "Omega");
    b.EndRead();
}

// The read lock a cursor takes when a cache misses, as the real cursor takes it.
class TReadLockingCursor : public TRecordCursor {
public:
    explicit TReadLockingCursor(TDataTable& table) : Table(table) {}
    bool ReadLockTable() override { return Table.BeginRead(); }
    int32_t CountVisibleAhead(int32_t, int) override { return 1; }
    TDataTable& Table;
};

std::string NameThrough(TDataTable& table, TRecordCursor& cursor, int32_t recordNo,
                        bool& restarted) {
    TRecord* record = nullptr;
    restarted = !table.GetRecord(&cursor, recordNo, 1, false, false, record);
    if (restarted) return {};
    std::string name(reinterpret_cast<const char*>(record->GetImage() + test::NameOffset + 1));
    table.ReleaseRecord(record);
    return name;
}

// Without strict change detection only a cache miss takes the read lock; a change found there
// makes the fetch ask for a restart, and the restarted fetch sees the new data.
TEST_F(DataTableLocks, ACacheMissFindsAnotherSessionsChange) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    TReadLockingCursor cursor(b);
    test::WriteRecord(a, "Alpha");
    test::WriteRecord(a, "Beta");
    // The cursor learns the record count under a read lock before it reads records.
    EXPECT_TRUE(b.BeginRead());
    b.EndRead();
    bool restarted = false;
    EXPECT_EQ(NameThrough(b, cursor, 1, restarted), "Alpha");
    EXPECT_FALSE(restarted);
    b.EndRead();

    a.BeginWrite();
    test::RenameRecord(a, 2, "Omega");
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();
    // A hit takes no lock and looks at nothing else.
    EXPECT_EQ(NameThrough(b, cursor, 1, restarted), "Alpha");
    EXPECT_FALSE(b.HoldsReadLock());
    NameThrough(b, cursor, 2, restarted);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(NameThrough(b, cursor, 2, restarted), "Omega");
    b.EndRead();
}

TEST_F(DataTableLocks, TransactionHoldsItsChangesUntilCommit) {
    TDataTable& a = OpenTable("B");
    TDataTable& b = OpenTable("B", false, &OtherOwner);
    test::WriteRecord(a, "Alpha");
    b.BeginRead();
    b.EndRead();
    const auto data = ReadFileBytes(File("B.DAT"));
    const auto index = ReadFileBytes(File("B.IDX"));

    a.StartTransaction();
    EXPECT_TRUE(a.InTransaction());
    EXPECT_TRUE(a.HoldsTransactionLock());
    a.BeginWrite();
    test::AppendRecord(a, "Beta");
    test::RenameRecord(a, 1, "Changed");
    a.FlushBuffers(true, true, true, true, false);
    a.EndWrite();
    EXPECT_EQ(ReadFileBytes(File("B.DAT")), data);
    EXPECT_EQ(ReadFileBytes(File("B.IDX")), index);

    // Others read the last committed state and cannot start writing.
    EXPECT_FALSE(b.BeginRead());
    EXPECT_EQ(b.GetPhysicalRecordCount(), 1);
    EXPECT_EQ(test::RecordName(b, 1), "Alpha");
    b.EndRead();
    EXPECT_EQ(CodeOf([&] { b.BeginWrite(); }), QUARNE_LOCKTIMEOUT);

    a.CommitLock();
    a.CommitFlush(true, false);
    a.FinishCommit(true);
    EXPECT_FALSE(a.InTransaction());
    EXPECT_FALSE(a.HoldsTransactionLock() || a.HoldsWriteLock());

    EXPECT_TRUE(b.BeginRead());
    EXPECT_EQ(b.GetPhysicalRecordCount(), 2);
    EXPECT_EQ(test::RecordName(b, 1), "Changed");
    EXPECT_EQ(test::RecordName(b, 2), "Beta");
    b.EndRead();
    b.BeginWrite();
    b.EndWrite();
}

TEST_F(DataTableLocks, RollbackLeavesTheFilesAsTheyWere) {
    TDataTable& a = OpenTable("B");
    test::WriteRecord(a, "Alpha");
    const auto data = ReadFileBytes(File("B.DAT"));
    const auto index = ReadFileBytes(File("B.IDX"));
    const auto blob = ReadFileBytes(File("B.BLB"));

    a.StartTransaction();
    a.BeginWrite();
    test::AppendRecord(a, "Beta");
    test::RenameRecord(a, 1, "Changed");
    TBlock* block = a.NewBlock(nullptr);
    ASSERT_NE(block, nullptr);
    block->WriteData(0, 4, "blob");
    a.ReleaseBlock(block);
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();
    a.Rollback();

    EXPECT_FALSE(a.InTransaction());
    EXPECT_FALSE(a.HoldsTransactionLock());
    EXPECT_EQ(a.GetPhysicalRecordCount(), 1);
    EXPECT_EQ(a.GetRecordCount(), 1);
    EXPECT_EQ(a.GetBlobBlockCount(), 0);
    EXPECT_EQ(test::RecordName(a, 1), "Alpha");
    a.Close(false);
    EXPECT_EQ(ReadFileBytes(File("B.DAT")), data);
    EXPECT_EQ(ReadFileBytes(File("B.IDX")), index);
    EXPECT_EQ(ReadFileBytes(File("B.BLB")), blob);
}

TEST_F(DataTableLocks, UnlocksInATransactionWaitForItsEnd) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    test::WriteRecord(a, "Alpha");
    test::WriteRecord(a, "Beta");
    a.StartTransaction();
    a.LockRecord(1);
    a.LockRecord(2);
    a.UnlockRecord(1);
    EXPECT_TRUE(a.IsRecordLocked(1));
    EXPECT_TRUE(a.IsUnlockDeferred(1));
    EXPECT_EQ(CodeOf([&] { b.LockRecord(1); }), QUARNE_RECLOCKFAILED);

    // An intermediate commit carries the deferred unlock out and keeps the transaction.
    a.CommitLock();
    a.CommitFlush(false, false);
    a.FinishCommit(false);
    EXPECT_TRUE(a.InTransaction());
    EXPECT_TRUE(a.HoldsTransactionLock());
    EXPECT_FALSE(a.HoldsWriteLock());
    EXPECT_FALSE(a.IsRecordLocked(1));
    EXPECT_TRUE(a.IsRecordLocked(2));
    b.LockRecord(1);
    b.EndRead();
    b.UnlockRecord(1);
    EXPECT_EQ(CodeOf([&] { b.BeginWrite(); }), QUARNE_LOCKTIMEOUT);

    a.UnlockRecord(2);
    EXPECT_TRUE(a.IsRecordLocked(2));
    a.Rollback();
    EXPECT_FALSE(a.IsRecordLocked(2));
    b.LockRecord(2);
    b.EndRead();
    b.BeginWrite();
    b.EndWrite();
}

TEST_F(DataTableLocks, RollbackAfterAFailedCommitGivesTheWriterRangesBack) {
    TDataTable& a = OpenTable("B");
    TDataTable& b = OpenTable("B", false, &OtherOwner);
    a.StartTransaction();
    a.CommitLock();
    EXPECT_TRUE(a.HoldsWriteLock());
    a.Rollback();
    EXPECT_FALSE(a.HoldsWriteLock());
    b.BeginRead();
    b.EndRead();
    b.BeginWrite();
    b.EndWrite();
}

TEST_F(DataTableLocks, ClosingGivesBackEveryLockTheTableHolds) {
    TDataTable& a = OpenTable("B");
    TDataTable& b = OpenTable("B", false, &OtherOwner);
    test::WriteRecord(a, "Alpha");
    a.LockRecord(1);
    a.EndRead();
    a.LockTable();
    a.Close(false);
    EXPECT_FALSE(a.HoldsTableLock());
    b.LockRecord(1);
    b.EndRead();
    b.BeginWrite();
    b.EndWrite();
}

// A read hold serves every read lock while it lasts, keeps writers out like a read lock,
// and gives way to this table's own locks that cannot live beside its reader slot.
TEST_F(DataTableLocks, AReadHoldServesReadsAndGivesWayToTheTablesOwnLocks) {
    TDataTable& a = OpenTable("B");
    TDataTable& b = OpenTable("B", false, &OtherOwner);
    bool changed = true;
    ASSERT_TRUE(a.BeginReadHold(changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(a.HoldsReadHold());
    EXPECT_FALSE(a.BeginReadHold(changed));
    // Reads under the hold take nothing and give nothing back.
    EXPECT_FALSE(a.BeginRead());
    EXPECT_FALSE(a.HoldsReadLock());
    a.EndRead();
    EXPECT_TRUE(a.HoldsReadHold());
    b.BeginRead();
    b.EndRead();
    EXPECT_EQ(CodeOf([&] { b.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    a.EndReadHold();
    EXPECT_FALSE(a.HoldsReadHold());

    // This table's own write lock ends the hold first.
    ASSERT_TRUE(a.BeginReadHold(changed));
    a.BeginWrite();
    EXPECT_FALSE(a.HoldsReadHold());
    EXPECT_TRUE(a.HoldsWriteLock());
    test::AppendRecord(a, "Alpha");
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();

    // A table lock takes the hold's slots over; its unlock lets writers in.
    ASSERT_TRUE(a.BeginReadHold(changed));
    EXPECT_FALSE(a.LockTable());
    EXPECT_TRUE(a.HoldsTableLock());
    EXPECT_FALSE(a.HoldsReadHold());
    EXPECT_FALSE(a.BeginReadHold(changed));
    a.EndReadHold();
    EXPECT_EQ(CodeOf([&] { b.BeginWrite(); }), QUARNE_LOCKTIMEOUT);
    a.UnlockTable();
    b.BeginWrite();
    test::RenameRecord(b, 1, "Omega");
    b.FlushBuffers(false, false, false, false, false);
    b.EndWrite();

    // Taken again after another session's change: it says so, and reads see the change.
    ASSERT_TRUE(a.BeginReadHold(changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(test::RecordName(a, 1), "Omega");
    // A transaction ends the hold; none is taken while it runs.
    a.StartTransaction();
    EXPECT_FALSE(a.HoldsReadHold());
    EXPECT_FALSE(a.BeginReadHold(changed));
    a.Rollback();

    // Closing gives a hold back.
    ASSERT_TRUE(a.BeginReadHold(changed));
    a.Close(false);
    EXPECT_FALSE(a.HoldsReadHold());
    b.BeginWrite();
    b.EndWrite();
}

TEST_F(DataTableLocks, AReadHoldIsNotTakenOnAnExclusiveTable) {
    TDataTable& a = OpenTable("T", true);
    bool changed = true;
    EXPECT_FALSE(a.BeginReadHold(changed));
    EXPECT_FALSE(a.HoldsReadHold());
    EXPECT_FALSE(a.WritersWaiting());
}

// Writers wait on the table byte: another session's write or transaction lock shows.
TEST_F(DataTableLocks, WritersWaitingSeesAnotherSessionsTableByte) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    EXPECT_FALSE(a.WritersWaiting());
    b.StartTransaction();
    EXPECT_TRUE(a.WritersWaiting());
    // The table's own transaction is not somebody else's.
    EXPECT_FALSE(b.WritersWaiting());
    b.Rollback();
    EXPECT_FALSE(a.WritersWaiting());
    b.BeginWrite();
    EXPECT_TRUE(a.WritersWaiting());
    b.EndWrite();
    EXPECT_FALSE(a.WritersWaiting());
}

// A statement's holds: given back at a look once another session waits to write, taken
// again at a look once it has gone, and given back around a call outside the engine.
TEST_F(DataTableLocks, ReadHoldsGiveWayToWaitingWritersAndComeBack) {
    TDataTable& a = OpenTable("T");
    TDataTable& b = OpenTable("T", false, &OtherOwner);
    TTableReadHolds holds;
    // Rows enough for a look once the interval has passed.
    const auto look = [&] {
        std::this_thread::sleep_for(TTableReadHolds::CheckInterval + std::chrono::milliseconds(1));
        for (int i = 0; i < TTableReadHolds::RowsPerClockRead; ++i) holds.Row();
    };
    holds.Hold(a);
    holds.Hold(a);
    EXPECT_TRUE(a.HoldsReadHold());
    b.StartTransaction();
    look();
    EXPECT_FALSE(a.HoldsReadHold());
    // Reads lock one by one meanwhile, and the hold stays away while the byte is held.
    EXPECT_FALSE(a.BeginRead());
    EXPECT_TRUE(a.HoldsReadLock());
    a.EndRead();
    look();
    EXPECT_FALSE(a.HoldsReadHold());
    b.Rollback();
    look();
    EXPECT_TRUE(a.HoldsReadHold());

    // Paused (twice, nested): nothing held until the outer resume.
    holds.Pause();
    EXPECT_FALSE(a.HoldsReadHold());
    b.BeginWrite();
    b.EndWrite();
    holds.Pause();
    holds.Resume();
    look();
    EXPECT_FALSE(a.HoldsReadHold());
    holds.Resume();
    EXPECT_TRUE(a.HoldsReadHold());

    // A lock of the table's own ends its hold; the next look finds it gone and, the table
    // locked, takes none.
    a.LockTable();
    look();
    EXPECT_FALSE(a.HoldsReadHold());
    a.UnlockTable();
    look();
    EXPECT_TRUE(a.HoldsReadHold());
    holds.Release();
    EXPECT_FALSE(a.HoldsReadHold());
    EXPECT_TRUE(holds.Empty());
    b.BeginWrite();
    b.EndWrite();
}

// Records every disk write by file name.
std::map<std::string, int>* writesByFile = nullptr;
bool CountWrite(const TPhysicalFile& file, bool write) {
    if (write && writesByFile != nullptr) ++(*writesByFile)[file.FileName];
    return false;
}

TEST_F(DataTableLocks, FlushWritesConsecutiveItemsInOneWriteAndTouchesNothingElse) {
    TDataTable& a = OpenTable("B");
    std::map<std::string, int> writes;
    writesByFile = &writes;
    TPhysicalFile::FaultHook = CountWrite;
    a.BeginWrite();
    for (const char* name : {"R1", "R2", "R3", "R4"})
        test::AppendRecord(a, name);
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();
    TPhysicalFile::FaultHook = nullptr;
    writesByFile = nullptr;
    // The data file: the write-back mark, one run of four records and the header (which
    // clears the mark); the index file its header only; the BLOB file is untouched.
    EXPECT_EQ(writes[a.GetDataFile().FileName], 3);
    EXPECT_EQ(writes[a.GetIndexFile().FileName], 1);
    EXPECT_EQ(writes.count(a.GetBlobFile().FileName), 0u);
}

// The data header's write-back mark: on disk while a flush writes its items, cleared by the
// data header that ends it; one left on disk by a program that ended in its write-back (set
// here by hand) stays set through this program's flushes, for the next open to recover.
TEST_F(DataTableLocks, TheWriteBackMarkIsClearedByTheFlushThatSetItOnly) {
    TDataTable& a = OpenTable("B");
    const std::string data = a.GetDataFile().FileName;
    auto markOnDisk = [&] {
        std::ifstream file(data, std::ios::binary);
        file.seekg(DataHeader::WriteBackUnderWay);
        return file.get();
    };
    std::vector<int> seen;
    static std::vector<int>* marks = nullptr;
    static std::function<int()> probe;
    marks = &seen;
    probe = markOnDisk;
    TPhysicalFile::FaultHook = [](const TPhysicalFile&, bool write) {
        if (write) marks->push_back(probe());
        return false;
    };
    a.BeginWrite();
    test::AppendRecord(a, "R1");
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();
    TPhysicalFile::FaultHook = nullptr;
    // Before the mark's own write the byte is clear; before each item and header after it,
    // set; after the flush, clear again.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_TRUE(std::all_of(seen.begin() + 1, seen.end(), [](int b) { return b == 1; }));
    EXPECT_EQ(markOnDisk(), 0);
    EXPECT_FALSE(a.GetDataFile().WasWriteBackCutShort());

    {
        std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(DataHeader::WriteBackUnderWay);
        file.put(1);
    }
    a.BeginWrite();
    test::AppendRecord(a, "R2");
    a.FlushBuffers(false, false, false, false, false);
    a.EndWrite();
    EXPECT_EQ(markOnDisk(), 1);
    EXPECT_TRUE(a.GetDataFile().WasWriteBackCutShort());
}

}  // namespace
}  // namespace quarne
