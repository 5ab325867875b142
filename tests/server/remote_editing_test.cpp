// The posts through a cursor, on a local directory and through the server: append, modify,
// delete and cancel with every index kept, unique violations that change nothing, posts at
// the edges, the identity an append gives, auto-increment suppression, pessimistic and
// optimistic edits between two cursors of one program and between two clients, and record
// images the server refuses before it touches the table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/post_test_support.h"

namespace quarne::test {
namespace {

using namespace editing;

// The players table made in the database's folder, a cursor on it through Directory(), and
// the sessions' record lock tried twice, 1 ms apart (sent to the server with the session's
// settings).
class RemotePosts : public LocalOrRemote, protected TPlayerPosts {
protected:
    void SetUp() override {
        LocalOrRemote::SetUp();
        if (HasFatalFailure()) return;
        editing::CreateTable(*LocalDirectory(), "Players", PlayersLayout());
        SetTableLockRetryForTests(3, 1);
        for (TDataDirectory* directory : {Directory(), SecondDirectory()}) {
            directory->Session->SetLockRetryCount(1);
            directory->Session->SetLockWaitTime(1);
        }
        Cursor = OpenCursor(Directory());
    }
    void TearDown() override {
        Cursor.reset();
        Other.reset();
        ResetTableLockRetry();
        LocalOrRemote::TearDown();
    }
    static std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory* directory) {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("Players");
        cursor->Open();
        return cursor;
    }
    std::unique_ptr<TDataCursor> OpenCursor() { return OpenCursor(Directory()); }
    // Onto the record with the identity by a scan in the cursor's order (locked for an edit).
    static std::vector<uint8_t> ScanTo(TDataCursor& cursor, int32_t id, bool lock) {
        auto buffer = NewBuffer(cursor);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0)
            if (TDataCursor::GetRecordAutoInc(buffer.data()) == id) break;
        EXPECT_EQ(TDataCursor::GetRecordAutoInc(buffer.data()), id);
        if (lock) {
            EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        }
        return buffer;
    }
    static std::vector<int32_t> Scan(TDataCursor& cursor) {
        std::vector<int32_t> ids;
        auto buffer = NewBuffer(cursor);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0)
            ids.push_back(TDataCursor::GetRecordAutoInc(buffer.data()));
        return ids;
    }
};

// The cases of the local post tests.
class RemoteEditing : public RemotePosts {
protected:
    // A remote cursor chooses its index by name: natural order (of a table with a primary
    // index) and the identity index are the server's own.
    bool Reaches(uint8_t slot) const {
        return !IsRemote() || (slot != TDataCursor::NaturalOrderSlot && slot != IdentityIndexSlot);
    }
};

TEST_P(RemoteEditing, AppendsKeepEveryIndex) {
    Append({"carol", 30, "red", ""});
    Append({"alice", 10, "Blue", "x"});
    Append({"bob", 20, "red", ""});
    Append({"alice", 40, "BLUE", ""});
    EXPECT_EQ(Order(0), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Order(ByName), (std::vector<int32_t>{2, 4, 3, 1}));
    EXPECT_EQ(Order(ByScore), (std::vector<int32_t>{2, 3, 1, 4}));
    // Descending on team (case ignored), then name; equal keys in identity order reversed.
    EXPECT_EQ(Order(ByTeam), (std::vector<int32_t>{1, 3, 4, 2}));
    if (Reaches(255)) {
        EXPECT_EQ(Order(255), (std::vector<int32_t>{1, 2, 3, 4}));
    }
    if (Reaches(IdentityIndexSlot)) {
        EXPECT_EQ(Order(IdentityIndexSlot), (std::vector<int32_t>{1, 2, 3, 4}));
    }
    EXPECT_EQ(Cursor->GetTable()->GetRecordCount(), 4);
    EXPECT_EQ(Player(*Cursor, Edit(2, false)), (TPlayer{"alice", 10, "Blue", "x"}));
}

TEST_P(RemoteEditing, AUniqueViolationChangesNothing) {
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    const TState before = State();
    const TRaise raised = Raise([&] { Append({"c", 2, "t", ""}); });
    EXPECT_EQ(raised.Code, QUARNE_KEYVIOL);
    EXPECT_EQ(raised.Index, "ByScore");
    EXPECT_EQ(State(), before);

    auto buffer = Edit(1);
    SetInteger(*Cursor, buffer, PScore, 2);
    SetString(*Cursor, buffer, PName, "renamed");
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(buffer.data(), true, true); }).Code, QUARNE_KEYVIOL);
    Cursor->CancelRecord();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Player(*Cursor, Edit(1, false)), (TPlayer{"a", 1, "t", ""}));
}

TEST_P(RemoteEditing, DeletesLeaveEveryIndexAndTheSlotIsReused) {
    for (int i = 1; i <= 5; ++i)
        Append({std::string("p").append(std::to_string(i)), i, "t", ""});
    auto buffer = Edit(3, false);
    Cursor->DeleteRecord(buffer.data(), true);
    for (uint8_t slot : {uint8_t{0}, ByName, ByScore, ByTeam, uint8_t{255}})
        if (Reaches(slot)) {
            EXPECT_EQ(Order(slot).size(), 4u) << int{slot};
        }
    EXPECT_EQ(Order(0), (std::vector<int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(Cursor->GetTable()->GetRecordCount(), 4);
    // The identity index keeps the deleted record, after the live ones.
    if (Reaches(IdentityIndexSlot)) {
        EXPECT_EQ(Order(IdentityIndexSlot), (std::vector<int32_t>{1, 2, 4, 5, 3}));
    }
    // The free-record chain is the server's files' own.
    if (!IsRemote()) {
        EXPECT_EQ(Cursor->GetTable()->NextFreeRecordNo(), 3);
    }

    const int32_t id = Append({"new", 9, "t", ""});
    EXPECT_EQ(id, 6);
    EXPECT_EQ(Cursor->GetTable()->GetPhysicalRecordCount(), 5) << "slot 3 reused";
    if (Reaches(255)) {
        EXPECT_EQ(Order(255), (std::vector<int32_t>{1, 2, 6, 4, 5}));
    }
    if (Reaches(IdentityIndexSlot)) {
        EXPECT_EQ(Order(IdentityIndexSlot), (std::vector<int32_t>{1, 2, 4, 5, 6}));
    }

    // A stale buffer is refused.
    buffer = Edit(1, false);
    SetString(*Cursor, buffer, PNote, "not stored");
    EXPECT_EQ(Raise([&] { Cursor->DeleteRecord(buffer.data(), true); }).Code,
              QUARNE_KEYORRECDELETED);
    EXPECT_EQ(Cursor->GetTable()->GetRecordCount(), 5);
}

TEST_P(RemoteEditing, CancelEndsTheEditAndItsLock) {
    Append({"a", 1, "t", ""});
    Other = OpenCursor();
    auto buffer = Edit(1);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 1);
    auto theirs = Edit(1, false, Other.get());
    EXPECT_EQ(Raise([&] { Other->GetCurrentRecord(theirs.data(), true); }).Code,
              QUARNE_RECLOCKFAILED);
    Cursor->CancelRecord();
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    EXPECT_EQ(Other->GetCurrentRecord(theirs.data(), true), 0);
    Other->CancelRecord();
}

TEST_P(RemoteEditing, PessimisticEditsBetweenTwoCursors) {
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    Other = OpenCursor();
    auto mine = Edit(1);
    auto theirs = Edit(1, false, Other.get());
    EXPECT_EQ(Raise([&] { Other->GetCurrentRecord(theirs.data(), true); }).Code,
              QUARNE_RECLOCKFAILED);
    EXPECT_EQ(Raise([&] { Other->DeleteRecord(theirs.data(), true); }).Code, QUARNE_RECLOCKFAILED);
    SetString(*Other, theirs, PName, "theirs");
    EXPECT_EQ(Raise([&] { Other->ModifyRecord(theirs.data(), true, true); }).Code,
              QUARNE_RECLOCKFAILED)
        << "a post without the edit's lock takes the lock for itself";
    // The cursor holding the edit may delete its own record.
    mine = Edit(1, false);
    Cursor->DeleteRecord(mine.data(), true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    EXPECT_EQ(Order(0, Other.get()), (std::vector<int32_t>{2}));

    mine = Edit(2);
    SetString(*Cursor, mine, PName, "bee");
    Cursor->ModifyRecord(mine.data(), false, true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 2) << "still held without unlock";
    Cursor->ModifyRecord(mine.data(), true, true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    theirs = Edit(2, true, Other.get());
    EXPECT_EQ(Player(*Other, theirs).Name, "bee");
}

TEST_P(RemoteEditing, OptimisticEditsMeetAnotherCursorsChange) {
    Directory()->Session->SetLockProtocol(lpOptimistic);
    Append({"a", 1, "t", ""});
    Other = OpenCursor();
    auto mine = Edit(1);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0) << "no lock while editing";
    auto theirs = Edit(1, true, Other.get());
    SetString(*Other, theirs, PName, "theirs");
    Other->ModifyRecord(theirs.data(), true, true);

    SetString(*Cursor, mine, PName, "mine");
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(mine.data(), true, true); }).Code,
              QUARNE_KEYORRECDELETED);
    EXPECT_TRUE(Cursor->IsRecordChanged());
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(mine.data(), true, true); }).Code,
              QUARNE_KEYORRECDELETED)
        << "until the edit is cancelled";
    Cursor->CancelRecord();
    EXPECT_FALSE(Cursor->IsRecordChanged());
    mine = Edit(1);
    SetString(*Cursor, mine, PName, "mine");
    Cursor->ModifyRecord(mine.data(), true, true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    EXPECT_EQ(Player(*Other, Edit(1, false, Other.get())).Name, "mine");
}

TEST_P(RemoteEditing, PostsAtTheEdgesChangeNothing) {
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    const TState before = State();
    auto buffer = Buffer({"x", 9, "t", ""});
    for (uint8_t slot : {uint8_t{0}, ByName, uint8_t{255}}) {
        if (!Reaches(slot)) continue;
        for (bool end : {false, true}) {
            Cursor->SwitchIndex(slot);
            if (end)
                Cursor->SetToEnd();
            else
                Cursor->SetToBegin();
            const std::string where = std::to_string(slot) + (end ? " at EOF" : " at BOF");
            EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(buffer.data(), true, true); }).Code,
                      QUARNE_NOCURRREC)
                << where;
            EXPECT_EQ(Raise([&] { Cursor->DeleteRecord(buffer.data(), true); }).Code,
                      QUARNE_NOCURRREC)
                << where;
        }
    }
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Records(0), (std::vector<std::pair<int32_t, TPlayer>>{{1, {"a", 1, "t", ""}},
                                                                   {2, {"b", 2, "t", ""}}}));
}

// ---- What a remote post adds ----

// The identity an append gives reaches the caller's buffer; under suppression the buffer's
// identity is taken, raises the table's last value and must be unique.
TEST_P(RemotePosts, AppendsGiveIdentitiesAndSuppressionTakesTheBuffers) {
    EXPECT_EQ(Append({"a", 1, "t", ""}), 1);
    EXPECT_EQ(Append({"b", 2, "t", ""}), 2);
    Cursor->SuppressAutoInc(true);
    EXPECT_TRUE(Cursor->IsAutoIncSuppressed());
    auto buffer = Buffer({"c", 3, "t", ""});
    TDataCursor::SetRecordAutoInc(buffer.data(), 100);
    Cursor->AppendRecord(buffer.data(), true);
    EXPECT_EQ(TDataCursor::GetRecordAutoInc(buffer.data()), 100);
    EXPECT_EQ(Cursor->GetTable()->GetLastAutoInc(), 100);
    buffer = Buffer({"d", 4, "t", ""});
    TDataCursor::SetRecordAutoInc(buffer.data(), 100);
    EXPECT_EQ(Raise([&] { Cursor->AppendRecord(buffer.data(), true); }).Code, QUARNE_KEYVIOL);
    Cursor->SuppressAutoInc(false);
    EXPECT_FALSE(Cursor->IsAutoIncSuppressed());
    EXPECT_EQ(Append({"e", 5, "t", ""}), 101);
    EXPECT_EQ(Scan(*Cursor), (std::vector<int32_t>{1, 2, 100, 101}));
    EXPECT_EQ(Cursor->GetTable()->GetRecordCount(), 4);
    EXPECT_EQ(Scan(*OpenCursor(LocalDirectory())), (std::vector<int32_t>{1, 2, 100, 101}));
}

// Two clients (two sessions, two programs' worth of locks) on one record: the second is
// refused after its retries while the first holds the record for an edit, whatever it
// tries, and finds the first one's change when its turn comes.
TEST_P(RemotePosts, TwoClientsContendForOneRecord) {
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    Other = OpenCursor(SecondDirectory());
    auto mine = ScanTo(*Cursor, 1, true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 1);
    auto theirs = ScanTo(*Other, 1, false);
    EXPECT_EQ(Raise([&] { Other->GetCurrentRecord(theirs.data(), true); }).Code,
              QUARNE_RECLOCKFAILED);
    EXPECT_EQ(Raise([&] { Other->DeleteRecord(theirs.data(), true); }).Code, QUARNE_RECLOCKFAILED);
    SetString(*Other, theirs, PName, "theirs");
    EXPECT_EQ(Raise([&] { Other->ModifyRecord(theirs.data(), true, true); }).Code,
              QUARNE_RECLOCKFAILED);
    EXPECT_EQ(Other->GetLockedRecordNo(), 0);

    SetString(*Cursor, mine, PName, "mine");
    Cursor->ModifyRecord(mine.data(), true, true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    // What the second client read is stale now: its locked read finds the change.
    theirs = ScanTo(*Other, 1, false);
    EXPECT_EQ(Raise([&] { Other->GetCurrentRecord(theirs.data(), true); }).Code,
              QUARNE_KEYORRECDELETED);
    EXPECT_EQ(Other->GetLockedRecordNo(), 0);
    theirs = ScanTo(*Other, 1, true);
    EXPECT_EQ(Player(*Other, theirs).Name, "mine");
    EXPECT_EQ(Other->GetLockedRecordNo(), 1);
    EXPECT_EQ(Raise([&] { Cursor->GetCurrentRecord(mine.data(), true); }).Code,
              QUARNE_RECLOCKFAILED);
    // An unlock gives the record back as a cancel does.
    Other->UnlockRecord(0);
    EXPECT_EQ(Other->GetLockedRecordNo(), 0);
    mine = ScanTo(*Cursor, 1, true);
    Cursor->DeleteRecord(mine.data(), true);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    EXPECT_EQ(Scan(*OpenCursor(LocalDirectory())), (std::vector<int32_t>{2}));
}

// The table lock that keeps writers out, held by one client: the other's posts are refused
// (after the longest wait a table lock gets) until it is given back; readers share it.
TEST_P(RemotePosts, TwoClientsContendForATableLock) {
    Append({"a", 1, "t", ""});
    Other = OpenCursor(SecondDirectory());
    Cursor->LockTable();
    EXPECT_EQ(Scan(*Other), (std::vector<int32_t>{1}));
    EXPECT_EQ(Raise([&] { Append({"b", 2, "t", ""}, Other.get()); }).Code, QUARNE_LOCKTIMEOUT);
    Other->LockTable();
    Other->UnlockTable();
    Cursor->UnlockTable();
    EXPECT_EQ(Append({"b", 2, "t", ""}, Other.get()), 2);
    EXPECT_EQ(Scan(*OpenCursor(LocalDirectory())), (std::vector<int32_t>{1, 2}));
}

// ---- Record images a scripted client sends ----

// The players table with a memo ("Memos"), one record ("a", 1) in it, and a scripted
// client's cursor open on it.
class RawPosts : public LocalOrRemote {
protected:
    static constexpr int Memo = 6;

    void SetUp() override {
        LocalOrRemote::SetUp();
        if (HasFatalFailure()) return;
        if (!IsRemote()) GTEST_SKIP() << "the requests go byte for byte to the server";
        TTableLayout layout = PlayersLayout();
        layout.AddField("MEMO", FieldType::Blob, 0, FieldSubType::Memo);
        editing::CreateTable(*LocalDirectory(), "Memos", layout);
        {
            TDataCursor local(LocalDirectory());
            local.SetTableName("Memos");
            local.Open();
            KeySize = local.GetBookmarkSize();
            RecordSize = local.GetCursorRecordSize();
            Record = NewBuffer(local);
            SetString(local, Record, PName, "a");
            SetInteger(local, Record, PScore, 1);
            local.AppendRecord(Record.data(), false);
            NameOffset = local.GetTable()->GetFieldDescriptor(PName)->Offset;
            NameSize = local.GetTable()->GetFieldDescriptor(PName)->PhysicalSize;
            MemoOffset = local.GetTable()->GetFieldDescriptor(Memo)->Offset;
        }
        Client.Open(Server()->Port());
        ASSERT_NE(Client.ConnectSession(), 0u);
        ASSERT_EQ(Client.Login("alice", "s3cret"), 0);
        TBytes reply;
        ASSERT_EQ(Client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
        ASSERT_EQ(Client.Call(REQUEST_CREATECURSOR, {BytesItem(ReplyItem(reply, 0))}, &reply), 0);
        Handle = BytesItem(ReplyItem(reply, 0));
        ASSERT_EQ(Client.Call(REQUEST_OPENCURSOR, {Handle, TextItem("Memos"), Item<uint8_t>(0),
                                                   Item<uint8_t>(0), Item<uint8_t>(0)}),
                  0);
        // The first record read, for the position items of a change to it.
        ASSERT_EQ(Client.Call(REQUEST_GETNEXTRECORD,
                              {Handle, BytesItem(TBytes(KeySize)), Item<uint8_t>(1),
                               Item<uint8_t>(0), Item<int32_t>(1)},
                              &reply),
                  0);
        ASSERT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
        OnRecord = {Handle, BytesItem(ReplyItem(reply, 8)), Item<uint8_t>(0), Item<uint8_t>(0)};
        Record = ReplyItem(reply, 11);
        ASSERT_EQ(Record.size(), RecordSize);
    }
    // The record with a BLOB reference in the memo field.
    TBytes WithMemo(int32_t reference) const {
        TBytes record = Record;
        record[MemoOffset] = 1;
        StoreI32LE(record.data() + MemoOffset + 1, reference);
        return record;
    }
    // What a program of its own reads of the table: each record's name and memo reference.
    std::vector<std::pair<std::string, int32_t>> Stored() {
        TDataCursor local(LocalDirectory());
        local.SetTableName("Memos");
        local.Open();
        std::vector<std::pair<std::string, int32_t>> records;
        auto buffer = NewBuffer(local);
        local.SetToBegin();
        while (local.GetNextRecord(buffer.data()) == 0)
            records.emplace_back(GetString(local, buffer, PName),
                                 LoadI32LE(buffer.data() + MemoOffset + 1));
        return records;
    }
    static std::vector<TBytes> With(std::vector<TBytes> items, const std::vector<TBytes>& more) {
        items.insert(items.end(), more.begin(), more.end());
        return items;
    }

    TRawClient Client;
    TBytes Handle;
    uint16_t KeySize = 0;
    size_t RecordSize = 0;
    // The stored image of the table's record.
    TBytes Record;
    std::vector<TBytes> OnRecord;
    uint16_t NameOffset = 0, NameSize = 0, MemoOffset = 0;
};

TEST_P(RawPosts, MalformedRecordImagesAreRefusedAndTheTableIsUnchanged) {
    TBytes shortRecord(Record.begin(), Record.end() - 1);
    TBytes longRecord = Record;
    longRecord.push_back(0);
    TBytes unterminated = Record;
    std::fill_n(unterminated.begin() + NameOffset + 1, NameSize, uint8_t{'x'});
    const TBytes blobs = Item<uint32_t>(0);
    const auto append = [&](const TBytes& record) {
        return With(OnRecord, {BytesItem(record), Item<uint8_t>(1), blobs});
    };
    const auto modify = [&](const TBytes& record) {
        return With(OnRecord, {BytesItem(record), Item<uint8_t>(1), Item<uint8_t>(1), blobs});
    };
    const struct {
        const char* What;
        uint16_t Code;
        std::vector<TBytes> Items;
    } cases[] = {
        {"an append one byte short", REQUEST_APPENDRECORD, append(shortRecord)},
        {"an append one byte long", REQUEST_APPENDRECORD, append(longRecord)},
        {"an append with a string that runs to its field's end", REQUEST_APPENDRECORD,
         append(unterminated)},
        {"an append with another record's BLOB", REQUEST_APPENDRECORD, append(WithMemo(7))},
        {"an append with a BLOB the session has not open", REQUEST_APPENDRECORD,
         append(WithMemo(-1))},
        {"an append with BLOBs of a server that keeps none", REQUEST_APPENDRECORD,
         With(OnRecord, {BytesItem(Record), Item<uint8_t>(1), Item<uint32_t>(1)})},
        {"an append without its resync flag", REQUEST_APPENDRECORD,
         With(OnRecord, {BytesItem(Record)})},
        {"a modify one byte short", REQUEST_MODIFYRECORD, modify(shortRecord)},
        {"a modify with a string that runs to its field's end", REQUEST_MODIFYRECORD,
         modify(unterminated)},
        {"a modify with another record's BLOB", REQUEST_MODIFYRECORD, modify(WithMemo(7))},
        {"a delete one byte long", REQUEST_DELETERECORD,
         With(OnRecord, {BytesItem(longRecord), Item<uint8_t>(1)})},
        {"a post with a short position key", REQUEST_APPENDRECORD,
         {Handle, BytesItem(TBytes(KeySize - 1)), Item<uint8_t>(1), Item<uint8_t>(0),
          BytesItem(Record), Item<uint8_t>(1), blobs}},
        {"a suppression with a flag of two bytes", REQUEST_SUPPRESSAUTOINC,
         {Handle, Item<uint16_t>(1)}},
        {"a cancel with items after the handle", REQUEST_CANCELRECORD, {Handle, Item<uint8_t>(0)}},
        {"an unlock of a negative record number", REQUEST_WRITEUNLOCKRECORD,
         With(OnRecord, {Item<int32_t>(-1)})},
        {"a table lock without its position items", REQUEST_WRITELOCKTABLE, {Handle}},
    };
    const auto before = Stored();
    ASSERT_EQ(before, (std::vector<std::pair<std::string, int32_t>>{{"a", 0}}));
    for (const auto& c : cases) {
        EXPECT_EQ(Client.Call(c.Code, c.Items), QUARNE_REMOTEINVREQUEST) << c.What;
        EXPECT_EQ(Stored(), before) << c.What;
    }
    // The same posts well formed go through.
    TBytes renamed = Record;
    renamed[NameOffset + 1] = 'b';
    EXPECT_EQ(Client.Call(REQUEST_MODIFYRECORD, modify(renamed)), 0);
    EXPECT_EQ(Stored(), (std::vector<std::pair<std::string, int32_t>>{{"b", 0}}));
    EXPECT_EQ(Client.Call(REQUEST_APPENDRECORD, append(Record)), QUARNE_KEYVIOL)
        << "the score is unique";
}

QUARNE_LOCAL_AND_REMOTE(RawPosts);
QUARNE_LOCAL_AND_REMOTE(RemotePosts);
QUARNE_LOCAL_AND_REMOTE(RemoteEditing);

}  // namespace
}  // namespace quarne::test
