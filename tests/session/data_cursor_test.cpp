// The cursor's life cycle, its change detection and its locks, within one program and
// between programs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::AppendRecord;
using test::CodeOf;
using test::CreateTestTable;

// The fixture runs each test against a fresh session and Directory from SessionTest. Cursors come
// from NewCursor, which leaves them closed, or OpenCursor, and Peer with Ask drives a second
// program on the same files.
class DataCursor : public test::SessionTest {
protected:
    // Puts the table on disk, because the fourth argument of CreateTestTable selects an in-memory
    // one. withSecondary adds the ByName index that the clone test switches to.
    void CreateScores(const TTableInfo& info = test::TestDefinition().Info,
                      bool withSecondary = false) {
        CreateTestTable(*Directory, "Scores", info, false, withSecondary);
    }
};

TEST_F(DataCursor, OptionsChangeOnlyWhileClosed) {
    CreateScores();
    auto cursor = NewCursor("Scores");
    // A table name is reduced to its last path part, with either slash, and loses a .dat extension
    // in whatever case. Another extension such as .txt is part of the name and stays.
    cursor->SetTableName("/elsewhere/Scores.dat");
    EXPECT_EQ(cursor->GetTableName(), "Scores");
    cursor->SetTableName("games\\Scores.DAT");
    EXPECT_EQ(cursor->GetTableName(), "Scores");
    cursor->SetTableName("Scores.txt");
    EXPECT_EQ(cursor->GetTableName(), "Scores.txt");
    cursor->SetTableName("Scores");
    cursor->Open();
    // Changing an option on an open cursor raises an error that carries the table's name, and the
    // option keeps its old value.
    const test::TRaised raised = test::RaisedBy([&] { cursor->SetExclusive(true); });
    EXPECT_EQ(raised.Code, QUARNE_TABLEOPEN);
    EXPECT_EQ(raised.Table(), "Scores");
    EXPECT_FALSE(cursor->IsExclusive());
    EXPECT_EQ(CodeOf([&] { cursor->SetTableName("Other"); }), QUARNE_TABLEOPEN);
    // The result-cursor flag is the exception: it can be set while the cursor is open.
    cursor->SetResultCursor(true);
    EXPECT_TRUE(cursor->IsResultCursor());
}

TEST_F(DataCursor, OpensWithTheTablesDescriptorsAndClosesAgain) {
    CreateScores();
    auto cursor = NewCursor("Scores");
    // Closed: the header comes from the file.
    EXPECT_EQ(cursor->GetDescription(), "Scores");
    // Reading these properties while closed must not open the cursor, so the test reads them
    // before the first Open and compares some again afterwards.
    EXPECT_EQ(cursor->GetUserMajorVersion(), 1);
    EXPECT_EQ(cursor->GetBlobBlockSize(), 512u);
    EXPECT_FALSE(cursor->IsEncrypted());

    cursor->Open();
    ASSERT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->GetDescription(), "Scores");
    EXPECT_EQ(cursor->GetUserMinorVersion(), 2);
    // Every BLOB block gives up 18 of its bytes, so a 512-byte block holds 494 bytes of data.
    EXPECT_EQ(cursor->GetBlobBlockDataSize(), 512 - 18);
    EXPECT_EQ(cursor->GetFieldCount(), 3);
    EXPECT_EQ(cursor->GetBlobFieldCount(), 1);
    EXPECT_EQ(cursor->GetRecordLength(), 40);
    EXPECT_EQ(cursor->GetCursorFieldCount(), 3);
    // A plain open starts on index slot 0 and not in natural order, which has a slot constant of
    // its own.
    EXPECT_EQ(cursor->GetIndexSlot(), 0);
    EXPECT_FALSE(cursor->IsNaturalOrder());
    EXPECT_TRUE(cursor->HasAutoIncFieldFlag());
    EXPECT_FALSE(cursor->HasChecksFlag());

    // Field numbers count from 1. NAME is field 2, and its descriptor also tells which table and
    // database it came from.
    const TFieldDescriptor name = cursor->GetFieldDescriptor(2);
    EXPECT_EQ(name.Name.Str(), "NAME");
    EXPECT_EQ(name.QualifiedName.Str(), "Scores.NAME");
    EXPECT_EQ(name.OriginFieldNumber, 2);
    EXPECT_EQ(name.OriginDatabase.Str(), Path);
    // Field lookup by name ignores case, so "notes" finds the third field.
    EXPECT_EQ(cursor->GetFieldNumberByName("notes"), 3);
    TFieldDescriptor origin;
    EXPECT_TRUE(cursor->FindFieldDescriptor("Name", origin));
    EXPECT_EQ(origin.Offset, 9);
    // The table has three fields, so number 4 raises an error instead of returning an empty
    // descriptor, as does the unknown name below.
    EXPECT_EQ(CodeOf([&] { cursor->GetFieldDescriptor(4); }), QUARNE_OUTOFRANGE);
    EXPECT_EQ(CodeOf([&] { cursor->GetOwnFieldDescriptorByName("LEVEL"); }), QUARNE_OUTOFRANGE);
    // Natural order has no index behind it, so its slot answers with a default descriptor and does
    // not raise.
    EXPECT_EQ(cursor->GetIndexDescriptor(TDataCursor::NaturalOrderSlot), TIndexDescriptor{});
    EXPECT_EQ(cursor->GetIndexDescriptor(0).KeySize, 5);
    EXPECT_NE(cursor->GetCurrentRecordImage(), nullptr);

    cursor->Close(false);
    // Closing twice is allowed, and the second call changes nothing.
    cursor->Close(false);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(cursor->GetTable(), nullptr);
    EXPECT_EQ(cursor->GetCurrentRecordImage(), nullptr);
    EXPECT_EQ(cursor->GetCursorFieldCount(), 0);
    // The cursor held the last reference to its table, so closing it also empties the directory's
    // registry.
    EXPECT_EQ(Directory->TableCount(), 0);
    // Closed again, it opens again.
    cursor->Open();
    EXPECT_EQ(cursor->GetCursorFieldCount(), 3);
}

// Passwords to offer in order, and how many have been offered so far. Calls doubles as the index
// of the next offer, and a refusal does not raise it.
struct TPasswordTries {
    std::vector<std::string> Offers;
    int Calls = 0;
};

// Returning true asks the open to try again with the password just added to the session, and
// returning false gives up. The data pointer must stay valid for as long as the callback is set.
bool OfferPassword(TDataCursor& cursor, void* data) {
    auto& tries = *static_cast<TPasswordTries*>(data);
    if (tries.Calls >= static_cast<int>(tries.Offers.size())) return false;
    cursor.GetSession()->AddPassword(tries.Offers[static_cast<size_t>(tries.Calls++)]);
    return true;
}

TEST_F(DataCursor, AnEncryptedTableOpensOnceTheSessionHoldsItsPassword) {
    TTableInfo info = test::TestDefinition().Info;
    info.Encrypted = true;
    info.Password = "secret";
    CreateScores(info);
    auto cursor = NewCursor("Scores");

    // The open calls back after each failed try: "wrong" is added and fails, "secret" is added and
    // fits, which makes two calls.
    TPasswordTries tries{{"wrong", "secret"}};
    cursor->SetPasswordCallback(OfferPassword, &tries);
    cursor->Open();
    EXPECT_EQ(tries.Calls, 2);
    EXPECT_TRUE(cursor->IsEncrypted());
    EXPECT_EQ(cursor->GetTablePassword(), "secret");
    EXPECT_EQ(cursor->GetDescription(), "Scores");
    cursor->Close(false);

    // Held by the session now: no call. Closed, the header reads the same through the cipher.
    TPasswordTries none;
    // The callback has to be set again because Close cleared it. With no offers it would refuse at
    // once, so an open that succeeds shows it was not needed.
    cursor->SetPasswordCallback(OfferPassword, &none);
    EXPECT_EQ(cursor->GetTablePassword(), "secret");
    EXPECT_EQ(cursor->GetDescription(), "Scores");
    cursor->Open();
    EXPECT_EQ(none.Calls, 0);
    cursor->Close(false);

    // Access depends on what the session holds at the time of the open, so taking the password
    // away locks the cursor out again despite the earlier successful opens.
    Session->RemovePassword("secret");
    TPasswordTries declined{{"still wrong"}};
    cursor->SetPasswordCallback(OfferPassword, &declined);
    const test::TRaised raised = test::RaisedBy([&] { cursor->Open(); });
    EXPECT_EQ(raised.Code, QUARNE_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(raised.Table(), "Scores");
    EXPECT_EQ(raised.Database(), Path);
    // The first call offers the wrong password and counts. The second finds no offer left and
    // returns false without counting, so the total stays at 1.
    EXPECT_EQ(declined.Calls, 1);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(Directory->TableCount(), 0);
    // Closing cleared the callback; without one the open is refused at once.
    EXPECT_EQ(CodeOf([&] { cursor->Open(); }), QUARNE_NOTSUFFTABLERIGHTS);
    // Reading the header of a closed encrypted table needs the password just as an open does.
    EXPECT_EQ(CodeOf([&] { cursor->GetDescription(); }), QUARNE_NOTSUFFTABLERIGHTS);
}

TEST_F(DataCursor, ACloneTakesOptionsFieldsIndexAndPosition) {
    CreateScores(test::TestDefinition().Info, true);
    auto cursor = NewCursor("Scores");
    cursor->SetReadOnly(true);
    cursor->Open();
    // Index names are matched without regard to case, and GetIndexName on the clone returns the
    // stored spelling, "ByName".
    cursor->SetIndexName("byname");
    EXPECT_EQ(cursor->GetIndexSlot(), 1);
    auto clone = cursor->Clone();
    EXPECT_TRUE(clone->IsOpen());
    EXPECT_TRUE(clone->IsReadOnly());
    EXPECT_FALSE(clone->IsShareExclusive());
    // Both cursors work on one table object, so the clone does not open the files again under
    // another registration.
    EXPECT_EQ(clone->GetTable(), cursor->GetTable());
    EXPECT_EQ(clone->GetIndexSlot(), 1);
    EXPECT_EQ(clone->GetIndexName(), "ByName");
    EXPECT_EQ(clone->GetFieldDescriptor(2), cursor->GetFieldDescriptor(2));
    EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("ByScore"); }), QUARNE_INVALIDINDEXNAME);

    // Natural order: the clone stands on the same record.
    auto writer = OpenCursor("Scores");
    for (const char* name : {"ada", "bob", "cyd"})
        AppendRecord(*writer, name);
    auto source = NewCursor("Scores");
    // Marking the cursor as an SQL source before the open makes it start in natural order, where a
    // position is a physical record number.
    source->SetSqlSource(true);
    source->Open();
    ASSERT_TRUE(source->IsNaturalOrder());
    ASSERT_EQ(source->SetToPhysicalRecNo(2), 2);
    source->LoadCurrentRecord();
    auto natural = source->Clone();
    EXPECT_TRUE(natural->IsNaturalOrder());
    EXPECT_EQ(natural->GetPhysicalRecNo(), 2);
    // NAME starts at offset 9 in the record and its text one byte later, so the string is read
    // from offset 10.
    EXPECT_STREQ(reinterpret_cast<const char*>(natural->GetCurrentRecordImage() + 10), "bob");
}

TEST_F(DataCursor, NoticesAnotherProgramsChange) {
    CreateScores();
    auto cursor = OpenCursor("Scores");
    auto peer = Peer("Scores");
    // Ask sends one command to the other program and checks its answer, so the append is finished
    // before the next line runs.
    Ask(*peer, "append ada", "ok");
    // The cursor's counters are the table's in memory; only a read lock looks at the files.
    EXPECT_FALSE(cursor->TableChanged());
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 0);
    // The return value tells whether the lock found a change, not whether it was granted. The lock
    // is held either way and has to be released.
    EXPECT_TRUE(cursor->ReadLockTable());
    cursor->ReadUnlockTable();
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 1);
    // The previous lock already took the new counters over, so the same change is not reported
    // twice.
    EXPECT_FALSE(cursor->ReadLockTable());
    cursor->ReadUnlockTable();
    EXPECT_FALSE(cursor->GetTable()->HoldsReadLock());

    Ask(*peer, "append bob", "ok");
    // Refresh takes and releases the read lock by itself, leaving none behind for the caller.
    cursor->Refresh();
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 2);
    EXPECT_FALSE(cursor->GetTable()->HoldsReadLock());

    Ask(*peer, "append cyd", "ok");
    Session->SetStrictChangeDetection(true);
    // With strict detection the read lock is held while the callback runs, so no other program can
    // write in the middle of it, and it is released afterwards.
    cursor->WithChangeCheck([&] { EXPECT_TRUE(cursor->GetTable()->HoldsReadLock()); });
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 3);
    EXPECT_FALSE(cursor->GetTable()->HoldsReadLock());
}

TEST_F(DataCursor, AnExclusiveCursorSeesNoChangeItsCloneDoes) {
    CreateScores();
    // The temporary cursor closes at the end of this statement. If it stayed open, the exclusive
    // open below would be refused.
    AppendRecord(*OpenCursor("Scores"), "ada");
    auto exclusive = OpenCursor("Scores", true);
    auto clone = exclusive->Clone();
    // An exclusive cursor's change only bumps the counters; the clone sees them.
    exclusive->FlushBuffers(false, false, true, false, false);
    // TableChanged takes the new counters over as it reports them, so the first call returns true
    // and the second returns false.
    EXPECT_TRUE(clone->TableChanged());
    EXPECT_FALSE(clone->TableChanged());
    clone->FlushBuffers(false, false, true, true, false);
    EXPECT_FALSE(exclusive->TableChanged());
    EXPECT_TRUE(exclusive->GetTable()->GetDataFile().IsHeaderDirty());

    // Every lock counts as granted and nothing is taken or marked.
    EXPECT_FALSE(exclusive->LockTable());
    EXPECT_FALSE(exclusive->GetTable()->HoldsTableLock());
    exclusive->LockRecord(1);
    EXPECT_FALSE(exclusive->GetTable()->IsRecordInEdit(1));
    // The exclusive cursor left no mark on record 1, so its clone can lock the same record without
    // being refused.
    clone->LockRecord(1);
    exclusive->UnlockRecord(1);
}

TEST_F(DataCursor, RecordLocksBetweenCursorsOfOneProgram) {
    CreateScores();
    auto a = OpenCursor("Scores");
    auto b = OpenCursor("Scores");
    AppendRecord(*a, "ada");
    AppendRecord(*a, "bob");
    // Retries that would take minutes: the held-for-editing mark refuses at once.
    Session->SetLockRetryCount(200);
    Session->SetLockWaitTime(1000);
    a->LockRecord(1);
    // A successful LockRecord between shared cursors returns with the table's read lock still
    // held. It is released separately, while the record lock stays until UnlockRecord.
    a->ReadUnlockTable();
    EXPECT_EQ(a->GetLockedRecordNo(), 1);
    const test::TRaised raised = test::RaisedBy([&] { b->LockRecord(1); });
    EXPECT_EQ(raised.Code, QUARNE_RECLOCKFAILED);
    EXPECT_EQ(raised.Table(), "Scores");
    EXPECT_EQ(raised.Database(), Path);
    // Its own record again: nothing to take, and not "in use by another user".
    EXPECT_EQ(CodeOf([&] { a->LockRecord(1); }), 0);
    EXPECT_EQ(a->GetLockedRecordNo(), 1);
    // Record locks are independent, so b can hold record 2 while a still holds record 1.
    b->LockRecord(2);
    b->ReadUnlockTable();

    a->UnlockRecord(1);
    // Zero means that the cursor holds no record.
    EXPECT_EQ(a->GetLockedRecordNo(), 0);
    // Unlocking is not repeatable: a record the cursor no longer holds raises an error.
    EXPECT_EQ(CodeOf([&] { a->UnlockRecord(1); }), QUARNE_UNLOCKFAILED);
    b->UnlockRecord(2);
    b->LockRecord(1);
    b->ReadUnlockTable();
    // A cursor that closes gives its record back.
    b->Close(false);
    a->LockRecord(1);
    a->ReadUnlockTable();
    a->UnlockRecord(1);
}

TEST_F(DataCursor, RecordLocksBetweenPrograms) {
    CreateScores();
    auto cursor = OpenCursor("Scores");
    AppendRecord(*cursor, "ada");
    auto peer = Peer("Scores");
    Ask(*peer, "lock 1", "ok");
    EXPECT_EQ(CodeOf([&] { cursor->LockRecord(1); }), QUARNE_RECLOCKFAILED);
    // The refused lock has to undo what it did on the way. A leftover editing mark or read lock
    // would block this program's own cursors or other programs' writers.
    EXPECT_FALSE(cursor->GetTable()->IsRecordInEdit(1));
    EXPECT_FALSE(cursor->GetTable()->HoldsReadLock());
    Ask(*peer, "unlock 1", "ok");
    cursor->LockRecord(1);
    cursor->ReadUnlockTable();
    // A refused peer answers with an error number in place of "ok".
    Ask(*peer, "lock 1", "10258");
    cursor->UnlockRecord(1);
    Ask(*peer, "lock 1", "ok");
}

TEST_F(DataCursor, TableLocksBetweenPrograms) {
    CreateScores();
    auto cursor = OpenCursor("Scores");
    auto peer = Peer("Scores");
    // A table lock keeps the peer from writing until it is released, after which the same request
    // succeeds.
    EXPECT_FALSE(cursor->LockTable());
    Ask(*peer, "write", "10249");
    cursor->UnlockTable();
    Ask(*peer, "write", "ok");
    Ask(*peer, "endwrite", "ok");
    Ask(*peer, "append ada", "ok");

    // The table lock found the peer's change.
    EXPECT_TRUE(cursor->LockTable());
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 1);
    cursor->UnlockTable();

    // A write lock goes further than a table lock: the peer can neither read nor take a table lock
    // of its own.
    cursor->WriteLockTable();
    Ask(*peer, "read", "10249");
    Ask(*peer, "locktable", "10249");
    cursor->WriteUnlockTable();
    // Nothing was written under the lock, so the peer's read lock finds the table unchanged.
    Ask(*peer, "read", "same");
    Ask(*peer, "endread", "ok");
}

TEST_F(DataCursor, AFieldListTakes1024FieldsAndPlacesComputedOnesAfterTheRecord) {
    CreateScores();
    auto cursor = OpenCursor("Scores");
    std::vector<TFieldDescriptor> fields;
    // Field numbers count from 1 while the vector counts from 0, so fields[5] is field 6 and
    // fields[9] is field 10.
    for (int i = 0; i < 1024; ++i)
        fields.push_back(
            test::Field(static_cast<int16_t>(i + 1), "F" + std::to_string(i), FieldType::Integer));
    fields[5].Computed = 1;
    fields[9].Computed = 1;
    cursor->InstallFieldDescriptors(1024, fields.data());
    EXPECT_EQ(cursor->GetCursorFieldCount(), 1024);
    EXPECT_TRUE(cursor->HasComputedFieldsFlag());
    EXPECT_EQ(cursor->GetFieldDescriptor(6).Offset, 40);  // after the table's 40 bytes
    // A computed Integer takes 5 bytes. The first lies at 40, the second at 45, and the cursor's
    // record ends at 50.
    EXPECT_EQ(cursor->GetFieldDescriptor(10).Offset, 45);
    EXPECT_EQ(cursor->GetCursorRecordSize(), 50);
    fields.push_back(test::Field(1025, "F1024", FieldType::Integer));
    // The oversized list is refused before anything is replaced, so the 1024 fields installed
    // earlier remain.
    EXPECT_EQ(CodeOf([&] { cursor->InstallFieldDescriptors(1025, fields.data()); }),
              QUARNE_FLDLIMIT);
    EXPECT_EQ(cursor->GetCursorFieldCount(), 1024);
}

TEST_F(DataCursor, RemoteCursorsWaitForTheRemoteClient) {
    TDataSession* remote = CreateEngineSession(0);
    remote->SetRemote(true);
    remote->RemotePort = 1;  // no server listens there, whatever else runs
    // Opening the directory does not connect yet. The failure appears when a cursor first needs
    // the server.
    TDataDirectory* directory = remote->OpenDataDirectory("Games", "", true);
    EXPECT_EQ(CodeOf([&] { TDataCursor cursor(directory); }), QUARNE_REMOTECONNECT);
    {
        TDataCursor later(directory, true);  // a clone's or result's handle comes later
        later.SetTableName("Scores");
        EXPECT_TRUE(later.IsRemote());
        EXPECT_EQ(CodeOf([&] { later.Open(); }), QUARNE_REMOTECONNECT);
        EXPECT_FALSE(later.IsOpen());
    }
    // The inner block has ended the cursor by now, so the session is freed with no cursor left on
    // it.
    FreeEngineSession(remote);
}

// A remote branch is one call on the cursor's remote object, which raises what a request
// that cannot be sent raises: the session's failed connect, code and context alike.
TEST_F(DataCursor, RemoteBranchesRaiseWhatTheFailedConnectRaises) {
    TDataSession* remote = CreateEngineSession(0);
    remote->SetRemote(true);
    remote->RemotePort = 1;  // no server listens there, whatever else runs
    TDataDirectory* directory = remote->OpenDataDirectory("Games", "", true);
    // The failure of a direct connect is the yardstick against which each operation below is
    // compared.
    const test::TRaised connect = test::RaisedBy([&] { remote->Connect(); });
    ASSERT_EQ(connect.Code, QUARNE_REMOTECONNECT);
    {
        TDataCursor cursor(directory, true);
        cursor.SetTableName("Scores");
        std::vector<uint8_t> header(DataHeaderSize, 0);
        const std::vector<std::function<void()>> operations = {
            [&] { cursor.DeleteTable(); },
            [&] { cursor.RenameTable("Other"); },
            [&] { cursor.Clone(); },
            [&] { cursor.ReadDataHeader(header.data()); },
            [&] { cursor.SetIndexName("ByName"); },
            [&] { cursor.Open(); },
        };
        for (size_t i = 0; i < operations.size(); ++i) {
            SCOPED_TRACE(i);
            const test::TRaised raised = test::RaisedBy(operations[i]);
            EXPECT_EQ(raised.Code, connect.Code);
            // The seven context items are compared one by one, so a mismatch names both the
            // operation and the item.
            for (int item = 0; item < 7; ++item)
                EXPECT_EQ(raised.Context[item], connect.Context[item]) << item;
        }
        EXPECT_FALSE(cursor.IsOpen());
        // What needs no request answers as a cursor that never opened.
        EXPECT_EQ(cursor.GetRecordCount(), 0);
        EXPECT_EQ(cursor.GetRecNo(), 0);
        EXPECT_EQ(cursor.GetPhysicalRecNo(), 0);
    }
    FreeEngineSession(remote);
    // A local cursor has no server to send a BLOB's items to, nor to hear them from.
    TDataCursor local(Directory);
    const uint8_t* item = nullptr;
    // Starting from 1 shows that the failing read itself sets the length to 0.
    int32_t length = 1;
    EXPECT_EQ(CodeOf([&] { local.WriteRequestItem("x", 1); }), QUARNE_REMOTECONNECT);
    EXPECT_EQ(CodeOf([&] { local.ReadReplyItem(item, length); }), QUARNE_REMOTECONNECT);
    EXPECT_EQ(length, 0);
}

// This uses no fixture, so the test starts and stops the engine itself and sees the pool both
// appear and disappear.
TEST(EngineStart, CreatesTheExpressionNodePool) {
    StartEngine();
    EXPECT_NE(ExpTokenPool(), nullptr);
    StopEngine();
    EXPECT_EQ(ExpTokenPool(), nullptr);
}

}  // namespace
}  // namespace quarne
