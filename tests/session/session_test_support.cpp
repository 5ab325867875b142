/*
 * Builds small tables and records for tests, and runs a second process that works on the same
 * table on command. The fixture starts the engine, opens a directory over the temporary path and
 * hands out cursors on its tables. Peer starts cursor_peer with that path and a table name; from
 * then on Ask sends one command line and compares the one line that comes back. Both processes
 * start an engine of their own and set the same lock retries, and the peer's append goes through
 * the same AppendRecord as the tests. In each process the engine is started before its session is
 * fetched and stopped last.
 */
#include "tests/session/session_test_support.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace quarne::test {

TTestDefinition TestDefinition(bool withSecondary) {
    TTestDefinition d;
    d.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                Field(2, "NAME", FieldType::String, 20),
                Field(3, "NOTES", FieldType::Blob, 0, FieldSubType::Memo)};
    // Indexes refer to fields by number, counted from 1: the 1 here is ID, and the 2 in slot 1
    // below is NAME.
    d.Indexes[0].FieldNumbers[0] = 1;
    if (withSecondary) {
        d.Indexes[1].Name = "ByName";
        d.Indexes[1].FieldNumbers[0] = 2;
        d.SecondaryCount = 1;
    }
    // The full-text index has a fixed slot of its own, so it is filled in either way and
    // SecondaryCount leaves it out: the count is 0 or 1, for ByName alone.
    d.Indexes[FullTextIndexSlot].Name = "Sys Text";
    d.Indexes[FullTextIndexSlot].KeyCompression = 3;
    d.Info.Description = "Scores";
    d.Info.UserMajorVersion = 1;
    d.Info.UserMinorVersion = 2;
    return d;
}

// The ASSERT macros return from this function only, so after a failed creation the caller still
// runs on unless it checks for a fatal failure.
void CreateTestTable(TDataDirectory& directory, const std::string& name, const TTableInfo& info,
                     bool inMemory, bool withSecondary) {
    TTestDefinition d = TestDefinition(withSecondary);
    d.Info = info;
    TDataCursor checker(&directory);
    checker.SetTableName(name);
    checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false, d.Indexes.data(),
                                    d.SecondaryCount, d.Fields.data(),
                                    static_cast<int>(d.Fields.size()), 0, info.BlobBlockSize,
                                    info.Password, info.Encrypted);
    TDataTable* table = nullptr;
    ASSERT_EQ(
        directory.CreateTable(name, d.Fields.data(), static_cast<int>(d.Fields.size()),
                              d.Indexes.data(), d.SecondaryCount, {}, info, false, inMemory, table),
        0);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(directory.CloseTable(table, false, false, false), 0);
}

// Writes the image directly, without a cursor, and sets only the auto-increment value and NAME. If
// no record can be allocated the test is marked failed and 0 is returned, before an auto-increment
// value is drawn or the record count raised.
int32_t AppendBuffered(TDataTable& table, const std::string& name) {
    TRecord* record = nullptr;
    EXPECT_TRUE(table.AllocateRecord(nullptr, record));
    if (record == nullptr) return 0;
    record->SetAutoInc(table.NextAutoInc());
    uint8_t* image = record->GetImage();
    image[NameOffset] = 1;
    // NAME has 21 bytes, offsets 10 to 30, just before NOTES at 31. At most 20 are copied, so a
    // name of 25 characters is cut to 20 and the zero at offset 30 stays.
    std::memset(image + NameOffset + 1, 0, 21);
    std::memcpy(image + NameOffset + 1, name.data(), std::min<size_t>(name.size(), 20));
    record->SetDirty(true);
    // Read while the record is still held; after ReleaseRecord the pointer must not be used.
    const int32_t number = record->GetRecordNumber();
    table.ReleaseRecord(record);
    table.IncRecordCount();
    return number;
}

int32_t AppendRecord(TDataCursor& cursor, const std::string& name) {
    cursor.WriteLockTable();
    const int32_t number = AppendBuffered(*cursor.GetTable(), name);
    // The flush comes before the unlock, so that another process taking the lock next does not get
    // in ahead of the write-back.
    cursor.FlushBuffers(false, false, true, true, false);
    cursor.WriteUnlockTable();
    return number;
}

void SessionTest::SetUp() {
    StartEngine();
    Session = GetEngineSession();
    Session->SetLockRetryCount(1);
    Session->SetLockWaitTime(1);
    SetTableLockRetryForTests(3, 1);
    // The directory is opened without the trailing slash; Path adds it for the peer, which expects
    // it in its first argument.
    Directory = Session->OpenDataDirectory("Games", Dir.Path());
    Path = Dir.Path() + "/";
}

void SessionTest::TearDown() {
    ResetTableLockRetry();
    StopEngine();
}

std::unique_ptr<TDataCursor> SessionTest::NewCursor(const std::string& name,
                                                    TDataDirectory* directory) {
    auto cursor = std::make_unique<TDataCursor>(directory != nullptr ? directory : Directory);
    cursor->SetTableName(name);
    return cursor;
}

std::unique_ptr<TDataCursor> SessionTest::OpenCursor(const std::string& name, bool exclusive,
                                                     TDataDirectory* directory) {
    auto cursor = NewCursor(name, directory);
    // Exclusive or shared is chosen before Open, which is the call that acts on it.
    cursor->SetExclusive(exclusive);
    cursor->Open();
    return cursor;
}

std::unique_ptr<TChildProcess> SessionTest::Peer(const std::string& table) {
    auto peer =
        std::make_unique<TChildProcess>("cursor_peer", std::vector<std::string>{Path, table});
    // Ask only records a mismatch, so the peer is returned even when its open failed.
    Ask(*peer, "open", "ok");
    return peer;
}

void SessionTest::Ask(TChildProcess& peer, const std::string& command,
                      const std::string& expected) {
    peer.Send(command);
    EXPECT_EQ(peer.Expect(), expected) << command;
}

namespace {

std::string Answer(uint16_t code) {
    return code == 0 ? "ok" : std::to_string(code);
}

// The flag counts only when nothing was raised: code 0 gives "changed" or "same", while 8709 gives
// "8709" whatever the flag says.
std::string Answer(uint16_t code, bool changed) {
    return code == 0 ? (changed ? "changed" : "same") : std::to_string(code);
}

}  // namespace

// Arguments: the directory (with '/') and the table. Commands, each answered with one line:
//   open | close | append NAME | lock R | unlock R | locktable | unlocktable
//   | write | endwrite | read | endread | count (physical records as the table holds it)
QUARNE_TEST_CHILD(cursor_peer) {
    StartEngine();
    SetTableLockRetryForTests(3, 1);
    int result = 0;
    {
        TDataSession* session = GetEngineSession();
        session->SetLockRetryCount(1);
        session->SetLockWaitTime(1);
        TDataDirectory* directory = session->OpenDataDirectory("", args.at(0));
        TDataCursor cursor(directory);
        cursor.SetTableName(args.at(1));
        std::string line;
        while (ChildReceive(line)) {
            // Splits at white space, so a NAME ends at its first blank. The lock and unlock
            // commands need a number: std::stoi throws a standard exception without one, and
            // CodeOf catches engine errors only.
            std::istringstream in(line);
            std::string command, a;
            in >> command >> a;
            bool changed = false;
            std::string reply;
            if (command == "open") {
                reply = Answer(CodeOf([&] { cursor.Open(); }));
            } else if (command == "close") {
                reply = Answer(CodeOf([&] { cursor.Close(false); }));
            } else if (command == "append") {
                reply = Answer(CodeOf([&] { AppendRecord(cursor, a); }));
            } else if (command == "lock") {
                // The table's read lock is given back only once LockRecord has succeeded; if it
                // raises, the lambda ends there and its code is the answer.
                reply = Answer(CodeOf([&] {
                    cursor.LockRecord(std::stoi(a));
                    cursor.ReadUnlockTable();
                }));
            } else if (command == "unlock") {
                reply = Answer(CodeOf([&] { cursor.UnlockRecord(std::stoi(a)); }));
            } else if (command == "locktable") {
                // The call stands in a statement of its own because it sets changed; as an
                // argument of Answer it could be evaluated after changed had been copied.
                const uint16_t code = CodeOf([&] { changed = cursor.LockTable(); });
                reply = Answer(code, changed);
            } else if (command == "unlocktable") {
                reply = Answer(CodeOf([&] { cursor.UnlockTable(); }));
            } else if (command == "write") {
                reply = Answer(CodeOf([&] { cursor.WriteLockTable(); }));
            } else if (command == "endwrite") {
                reply = Answer(CodeOf([&] { cursor.WriteUnlockTable(); }));
            } else if (command == "read") {
                const uint16_t code = CodeOf([&] { changed = cursor.ReadLockTable(); });
                reply = Answer(code, changed);
            } else if (command == "count") {
                // A bare number that bypasses Answer, so an empty table answers "0" and not "ok".
                reply = std::to_string(cursor.GetPhysicalRecordCount());
            } else if (command == "endread") {
                reply = Answer(CodeOf([&] { cursor.ReadUnlockTable(); }));
            } else {
                // An unknown command is answered too, since the sender waits for a line; the loop
                // goes on and the 1 is returned at the end.
                reply = "?";
                result = 1;
            }
            ChildSend(reply);
        }
    }
    StopEngine();
    return result;
}

}  // namespace quarne::test
