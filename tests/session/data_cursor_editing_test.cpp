// The posts through the cursor: append, modify, delete and cancel with one and several
// indexes, unique violations that change nothing, failures after the keys were changed that
// undo them, record slots reused, auto-increment suppression against the identity index,
// and pessimistic and optimistic edits between cursors and between programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "tests/session/maintenance_test_support.h"
#include "tests/session/post_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test::editing {
namespace {

class PostTest : public EditingTest, protected TPlayerPosts {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        CreateTable("Players", PlayersLayout());
        Cursor = OpenCursor("Players");
    }
    void TearDown() override {
        Cursor.reset();
        Other.reset();
        EditingTest::TearDown();
    }
};

TEST_F(PostTest, AModifyReplacesOnlyTheKeysThatChanged) {
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    // A field of no index: the index file is not written at all.
    const int32_t indexChanges = Cursor->GetTable()->GetIndexChangeCount();
    auto buffer = Edit(1);
    SetString(*Cursor, buffer, PNote, "a note");
    Cursor->ModifyRecord(buffer.data(), true, true);
    EXPECT_EQ(Cursor->GetTable()->GetIndexChangeCount(), indexChanges);
    EXPECT_EQ(Player(*Cursor, Edit(1, false)).Note, "a note");

    buffer = Edit(1);
    SetString(*Cursor, buffer, PName, "z");
    Cursor->ModifyRecord(buffer.data(), true, true);
    EXPECT_NE(Cursor->GetTable()->GetIndexChangeCount(), indexChanges);
    EXPECT_EQ(Order(ByName), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(Order(ByScore), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Order(ByTeam), (std::vector<int32_t>{1, 2}));
}

TEST_F(PostTest, ATableWithoutPrimaryIndexAppendsAtTheEnd) {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("NAME", FieldType::String, 12);
    layout.NoPrimaryIndex = true;
    layout.AddIndex("ByName", {2});
    CreateTable("Log", layout);
    auto log = OpenCursor("Log");
    for (const std::string name : {"c", "a", "b"}) {
        auto buffer = NewBuffer(*log);
        SetString(*log, buffer, 2, name);
        log->AppendRecord(buffer.data(), true);
    }
    log->SwitchIndex(1);
    log->SetToBegin();
    auto buffer = NewBuffer(*log);
    ASSERT_EQ(log->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetString(*log, buffer, 2), "a");
    log->DeleteRecord(buffer.data(), true);
    auto next = NewBuffer(*log);
    SetString(*log, next, 2, "d");
    log->AppendRecord(next.data(), true);
    EXPECT_EQ(log->GetTable()->GetPhysicalRecordCount(), 4);
    EXPECT_EQ(log->GetTable()->GetRecordCount(), 3);
    EXPECT_EQ(Order(1, log.get()), (std::vector<int32_t>{3, 1, 4}));
}

TEST_F(PostTest, APostFailingAfterItsKeysUndoesThem) {
    // A post with a changed BLOB fails after its keys when the table's BLOB ids run out.
    TTableLayout layout = PlayersLayout();
    layout.AddField("MEMO", FieldType::Blob, 0, FieldSubType::Memo);
    CreateTable("Memos", layout);
    Cursor = OpenCursor("Memos");
    const int memo = 6;
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    Append({"c", 3, "t", ""});
    auto gone = Edit(2, false);
    Cursor->DeleteRecord(gone.data(), true);  // slot 2 waits for reuse
    TDataFile& data = Cursor->GetTable()->GetDataFile();
    data.SetLastBlobId(INT32_MAX);
    const TState before = State();

    auto withMemo = [&](std::vector<uint8_t>& buffer) {
        ASSERT_EQ(WriteBlob(*Cursor, buffer, memo, Pattern(80, 1), 80), 0);
    };
    auto fresh = Buffer({"d", 4, "u", ""});
    withMemo(fresh);
    EXPECT_EQ(Raise([&] { Cursor->AppendRecord(fresh.data(), true); }).Code, QUARNE_TABLEFULL);
    EXPECT_EQ(State(), before) << "append into a reused slot";

    // A failed post of a shared table drops every cached change, the headers read again:
    // the exhausted counter is set once more.
    data.SetLastBlobId(INT32_MAX);
    auto edited = Edit(3);
    SetString(*Cursor, edited, PName, "cc");
    SetInteger(*Cursor, edited, PScore, 30);
    withMemo(edited);
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(edited.data(), true, true); }).Code,
              QUARNE_TABLEFULL);
    Cursor->CancelRecord();
    EXPECT_EQ(State(), before) << "modify";
    EXPECT_EQ(Player(*Cursor, Edit(3, false)), (TPlayer{"c", 3, "t", ""}));

    // Appended at the end (the free slot taken first).
    data.SetLastBlobId(0);
    Append({"e", 5, "t", ""});
    data.SetLastBlobId(INT32_MAX);
    const TState full = State();
    auto last = Buffer({"f", 6, "t", ""});
    withMemo(last);
    EXPECT_EQ(Raise([&] { Cursor->AppendRecord(last.data(), true); }).Code, QUARNE_TABLEFULL);
    EXPECT_EQ(State(), full) << "append at the end";

    // The BLOBs of the failed posts are still open; with ids to give, the post goes through.
    data.SetLastBlobId(0);
    Cursor->AppendRecord(last.data(), true);
    auto stored = Edit(TDataCursor::GetRecordAutoInc(last.data()), false);
    EXPECT_EQ(ReadBlob(*Cursor, stored, memo, 50), Pattern(80, 1));
    const TState after = State();
    Cursor->Close(false);
    Cursor->Open();
    EXPECT_EQ(State(), after);
}

TEST_F(PostTest, SuppressedAutoIncrementValuesAreUniqueInTheIdentityIndex) {
    Append({"a", 1, "t", ""});
    Cursor->GetTable()->SetLastAutoInc(50);
    Cursor->SuppressAutoInc(true);
    auto buffer = Buffer({"b", 2, "t", ""});
    TDataCursor::SetRecordAutoInc(buffer.data(), 100);
    Cursor->AppendRecord(buffer.data(), true);
    EXPECT_EQ(Cursor->GetLastAutoInc(), 100);
    const TState before = State();
    buffer = Buffer({"c", 3, "t", ""});
    TDataCursor::SetRecordAutoInc(buffer.data(), 100);
    EXPECT_EQ(Raise([&] { Cursor->AppendRecord(buffer.data(), true); }).Code, QUARNE_KEYVIOL);
    EXPECT_EQ(State(), before);

    // A modify may give a record another identity, also checked.
    auto edit = Edit(1);
    TDataCursor::SetRecordAutoInc(edit.data(), 100);
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(edit.data(), true, true); }).Code, QUARNE_KEYVIOL);
    Cursor->CancelRecord();
    edit = Edit(1);
    TDataCursor::SetRecordAutoInc(edit.data(), 200);
    Cursor->ModifyRecord(edit.data(), true, true);
    EXPECT_EQ(Cursor->GetLastAutoInc(), 200);
    EXPECT_EQ(Order(0), (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(Order(IdentityIndexSlot), (std::vector<int32_t>{100, 200}));
    Cursor->SuppressAutoInc(false);
    EXPECT_EQ(Append({"d", 4, "t", ""}), 201);
}

TEST_F(PostTest, AnExclusiveCursorsPostsReachTheFilesAtClose) {
    Cursor.reset();
    Cursor = OpenCursor("Players", true);
    for (int i = 1; i <= 6; ++i)
        Append({std::string("p").append(std::to_string(7 - i)), i, "t", ""});
    auto buffer = Edit(2);
    SetInteger(*Cursor, buffer, PScore, 60);
    Cursor->ModifyRecord(buffer.data(), true, true);
    buffer = Edit(4, false);
    Cursor->DeleteRecord(buffer.data(), true);
    const TState before = State();
    Cursor->Close(false);
    Cursor.reset();
    Cursor = OpenCursor("Players");
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Order(ByScore), (std::vector<int32_t>{1, 3, 5, 6, 2}));
}

TEST_F(PostTest, PostsInsideATransactionAreKeptOrDroppedTogether) {
    Append({"a", 1, "t", ""});
    const TState before = State();
    Directory->StartTransaction();
    Append({"b", 2, "t", ""});
    auto buffer = Edit(1);
    SetString(*Cursor, buffer, PName, "z");
    Cursor->ModifyRecord(buffer.data(), true, true);
    EXPECT_EQ(Raise([&] { Append({"c", 2, "t", ""}); }).Code, QUARNE_KEYVIOL);
    EXPECT_EQ(Order(ByName), (std::vector<int32_t>{2, 1}));
    Directory->Rollback();
    EXPECT_EQ(State(), before);

    Directory->StartTransaction();
    Append({"b", 2, "t", ""});
    buffer = Edit(1, false);
    Cursor->DeleteRecord(buffer.data(), true);
    Directory->Commit(true, false);
    Cursor->Close(false);
    Cursor->Open();
    EXPECT_EQ(Order(0), (std::vector<int32_t>{2}));
    EXPECT_EQ(Order(IdentityIndexSlot), (std::vector<int32_t>{2, 1}));
}

// A transaction far larger than the record cache (one record): its records wait parked in
// memory, and the rollback drops them all, the commit writes them all, appends, changes,
// deletes and the reuse of the slots freed meanwhile alike.
TEST_F(PostTest, ATransactionBeyondTheCachesRoomIsKeptOrDroppedWhole) {
    Cursor.reset();
    Session->RecordBufferSize = 1;
    Cursor = OpenCursor("Players");
    for (int i = 1; i <= 60; ++i)
        Append({"p" + std::to_string(100 + i), i, "t", ""});
    const TState before = State();
    const auto records = Records(255);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Directory->StartTransaction();
        for (int i = 1; i <= 80; ++i)
            Append({"q" + std::to_string(100 + i), 1000 + i, "u", ""});
        for (int id = 1; id <= 60; id += 3) {
            auto buffer = Edit(id);
            SetInteger(*Cursor, buffer, PScore, 5000 + id);
            Cursor->ModifyRecord(buffer.data(), true, true);
        }
        for (int id = 2; id <= 60; id += 5) {
            auto buffer = Edit(id);
            Cursor->DeleteRecord(buffer.data(), true);
        }
        for (int i = 1; i <= 10; ++i)
            Append({"r" + std::to_string(100 + i), 2000 + i, "v", ""});
        EXPECT_GT(Cursor->GetTable()->GetDataFile().GetParkedCount(), 50);
        EXPECT_EQ(Player(*Cursor, Edit(4, false)).Score, 5004);
        const TState changed = State();
        const auto changedRecords = Records(255);
        EXPECT_EQ(changed.Live, 60 + 80 - 12 + 10);
        if (!commit) {
            Directory->Rollback();
            EXPECT_EQ(State(), before);
            EXPECT_EQ(Records(255), records);
            continue;
        }
        Directory->Commit(true, false);
        EXPECT_EQ(Cursor->GetTable()->GetDataFile().GetParkedCount(), 0);
        EXPECT_EQ(State(), changed);
        Cursor.reset();
        Cursor = OpenCursor("Players");
        // Read from the files again.
        Cursor->GetTable()->DiscardBuffers(false, true);
        EXPECT_EQ(State(), changed);
        EXPECT_EQ(Records(255), changedRecords);
    }
}

// A scan copies records out of runs it reads from the file; what another cursor of the
// program changes meanwhile, written back (a post) or still in the cache (a transaction),
// must show when the scan gets there, and a rollback must not leave the dropped change in
// a run.
TEST_F(PostTest, AScanSeesWhatOtherCursorsChangeWhileItReads) {
    // A cache of one record: a changed record written back leaves it at the next read.
    Cursor.reset();
    Session->RecordBufferSize = 1;
    Cursor = OpenCursor("Players");
    for (int i = 1; i <= 40; ++i)
        Append({"p" + std::to_string(i), i, "t", ""});
    Other = OpenCursor("Players");
    const auto setScore = [&](int32_t id, int32_t score) {
        auto buffer = Edit(id, true, Other.get());
        SetInteger(*Other, buffer, PScore, score);
        Other->ModifyRecord(buffer.data(), true, true);
        Edit(1, false, Other.get());
    };
    Cursor->SwitchIndex(PrimaryIndexSlot);
    Cursor->SetToBegin();
    auto buffer = NewBuffer(*Cursor);
    std::map<int32_t, int32_t> seen;
    const auto next = [&] {
        if (Cursor->GetNextRecord(buffer.data()) != 0) return false;
        seen[TDataCursor::GetRecordAutoInc(buffer.data())] = GetInteger(*Cursor, buffer, PScore);
        return true;
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(next());
    setScore(10, 1010);  // posted: written back
    Directory->StartTransaction();
    setScore(20, 1020);  // in the cache, not written
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(next());
    Directory->Rollback();
    setScore(30, 1030);
    while (next()) {
    }
    ASSERT_EQ(seen.size(), 40u);
    EXPECT_EQ(seen[10], 1010);
    EXPECT_EQ(seen[20], 1020);  // read before the rollback
    EXPECT_EQ(seen[30], 1030);
    EXPECT_EQ(seen[29], 29);
    // After the rollback the scan reads 20 as the file has it.
    Cursor->SetToBegin();
    seen.clear();
    while (next()) {
    }
    EXPECT_EQ(seen[20], 20);
    EXPECT_EQ(seen[10], 1010);
}

// ---- Between programs ----

// Arguments: the directory and the table; optimistic locking when a third argument is given.
// Commands, each answered with one line ("ok" or the engine code):
//   edit ID (read with the lock) | post NAME (modify the record edited) | cancel
//   | append NAME SCORE
QUARNE_TEST_CHILD(editor_peer) {
    StartEngine();
    SetTableLockRetryForTests(3, 1);
    int result = 0;
    {
        TDataSession* session = GetEngineSession();
        session->SetLockRetryCount(1);
        session->SetLockWaitTime(1);
        if (args.size() > 2) session->SetLockProtocol(lpOptimistic);
        TDataDirectory* directory = session->OpenDataDirectory("", args.at(0));
        TDataCursor cursor(directory);
        cursor.SetTableName(args.at(1));
        cursor.Open();
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        std::string line;
        while (ChildReceive(line)) {
            std::istringstream in(line);
            std::string command, a, b;
            in >> command >> a >> b;
            const uint16_t code =
                Raise([&] {
                    if (command == "edit") {
                        cursor.SwitchIndex(0);
                        cursor.InitRecord(buffer.data());
                        TDataCursor::SetRecordAutoInc(buffer.data(), std::stoi(a));
                        cursor.Find(false, buffer.data(), 1, false, 0, buffer.data());
                        cursor.CheckResult(cursor.GetCurrentRecord(buffer.data(), true));
                    } else if (command == "post") {
                        cursor.SetFieldData(PName, buffer.data(), false, false, a.c_str());
                        cursor.ModifyRecord(buffer.data(), true, true);
                    } else if (command == "cancel") {
                        cursor.CancelRecord();
                    } else if (command == "append") {
                        cursor.InitRecord(buffer.data());
                        cursor.SetFieldData(PName, buffer.data(), false, false, a.c_str());
                        uint8_t score[4];
                        StoreI32LE(score, std::stoi(b));
                        cursor.SetFieldData(PScore, buffer.data(), false, false, score);
                        cursor.AppendRecord(buffer.data(), true);
                    } else {
                        result = 1;
                    }
                }).Code;
            ChildSend(code == 0 ? "ok" : std::to_string(code));
        }
    }
    StopEngine();
    return result;
}

// The records in each index's order as one line: what another program finds in every index.
class TIndexOrders : public TPlayerPosts {
public:
    explicit TIndexOrders(std::unique_ptr<TDataCursor> cursor) { Cursor = std::move(cursor); }
    TDataCursor& GetCursor() { return *Cursor; }
    std::string Line() {
        std::ostringstream line;
        for (uint8_t slot : {PrimaryIndexSlot, ByName, ByScore, ByTeam}) {
            line << int{slot} << ":";
            for (const auto& [id, p] : Records(slot))
                line << ' ' << id << '=' << p.Name << ',' << p.Score << ',' << p.Team << ','
                     << p.Note;
            line << ";";
        }
        return line.str();
    }
};

// Arguments: the directory and the table. Each line received is answered with the table's
// records in every index's order (TIndexOrders::Line).
QUARNE_TEST_CHILD(orders_peer) {
    StartEngine();
    {
        TDataDirectory* directory = GetEngineSession()->OpenDataDirectory("", args.at(0));
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(args.at(1));
        cursor->Open();
        TIndexOrders orders(std::move(cursor));
        std::string line;
        while (ChildReceive(line))
            ChildSend(orders.Line());
        orders.GetCursor().Close(false);
    }
    StopEngine();
    return 0;
}

// A modify that leaves the fields of an index as they were keeps that index's key without
// building it: the index file is not written, and what the indexes hold afterwards, after a
// rollback and for another program, is what the changes say, whether the modify changed
// keys or not.
TEST_F(PostTest, AModifyLeavesTheKeysOfTheIndexesWhoseFieldsItLeftAlone) {
    struct TCase {
        const char* Name;
        std::function<void(TPlayer&)> Change;
        bool IndexFileKept;
    };
    const std::vector<TCase> cases = {
        {"nothing", [](TPlayer&) {}, true},
        {"note", [](TPlayer& p) { p.Note = "changed"; }, true},
        // Other bytes, the same key of the case-insensitive index: built and compared.
        {"team case", [](TPlayer& p) { p.Team = p.Team == "red" ? "RED" : "Blue"; }, true},
        {"score", [](TPlayer& p) { p.Score += 5; }, false},
        {"name", [](TPlayer& p) { p.Name = "z" + p.Name; }, false},
        {"team and note", [](TPlayer& p) {
             p.Team = p.Team == "red" ? "blue" : "red";
             p.Note = "moved";
         }, false},
    };
    using maintenance::TableBytes;
    const std::vector<int32_t> edited = {3, 17, 29};
    const std::string base = Dir.Path() + "/Players";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Cursor.reset();
        std::filesystem::remove(base + ".DAT");
        std::filesystem::remove(base + ".IDX");
        CreateTable("Players", PlayersLayout());
        Cursor = OpenCursor("Players");
        std::map<int32_t, TPlayer> model;
        for (int i = 1; i <= 30; ++i) {
            const TPlayer p{"p" + std::to_string(100 - i), i * 10, i % 2 == 0 ? "red" : "blue", ""};
            model[Append(p)] = p;
        }
        const auto modify = [&] {
            for (int32_t id : edited) {
                TPlayer p = model.at(id);
                c.Change(p);
                auto buffer = Edit(id);
                Fill(*Cursor, buffer, p);
                Cursor->ModifyRecord(buffer.data(), true, true);
                model[id] = p;
            }
        };
        const std::string start = TIndexOrders(OpenCursor("Players")).Line();
        const auto files = TableBytes(base);
        const auto original = model;

        // Dropped with the transaction: the files as they were.
        Directory->StartTransaction();
        modify();
        Directory->Rollback();
        EXPECT_EQ(TableBytes(base), files);
        EXPECT_EQ(TIndexOrders(OpenCursor("Players")).Line(), start);
        model = original;

        // Posted one by one: the index file written only when a key changed.
        modify();
        EXPECT_EQ(TableBytes(base).at(".IDX") == files.at(".IDX"), c.IndexFileKept);
        for (const auto& [id, p] : model)
            EXPECT_EQ(Player(*Cursor, Edit(id, false)), p) << id;
        const std::string posted = TIndexOrders(OpenCursor("Players")).Line();
        EXPECT_EQ(posted == start, std::string(c.Name) == "nothing");

        // The same again in a transaction from the same start, committed: what another program
        // finds is what the posts left.
        Cursor.reset();
        std::filesystem::remove(base + ".DAT");
        std::filesystem::remove(base + ".IDX");
        CreateTable("Players", PlayersLayout());
        Cursor = OpenCursor("Players");
        model.clear();
        for (int i = 1; i <= 30; ++i) {
            const TPlayer p{"p" + std::to_string(100 - i), i * 10, i % 2 == 0 ? "red" : "blue", ""};
            model[Append(p)] = p;
        }
        Directory->StartTransaction();
        modify();
        Directory->Commit(true, false);
        EXPECT_EQ(TIndexOrders(OpenCursor("Players")).Line(), posted);
        TChildProcess peer("orders_peer", {Dir.Path() + "/", "Players"});
        peer.Send("orders");
        EXPECT_EQ(peer.Expect(), posted);
    }
}

class PeerPostTest : public PostTest {
protected:
    std::unique_ptr<TChildProcess> Peer(bool optimistic = false) {
        std::vector<std::string> args = {Dir.Path() + "/", "Players"};
        if (optimistic) args.push_back("optimistic");
        return std::make_unique<TChildProcess>("editor_peer", args);
    }
    static std::string Ask(TChildProcess& peer, const std::string& command) {
        peer.Send(command);
        return peer.Expect();
    }
};

TEST_F(PeerPostTest, PessimisticEditsBetweenTwoPrograms) {
    Append({"a", 1, "t", ""});
    Append({"b", 2, "t", ""});
    auto peer = Peer();
    EXPECT_EQ(Ask(*peer, "edit 1"), "ok");
    // Held by the other program: refused after the retries.
    auto buffer = Edit(1, false);
    EXPECT_EQ(Raise([&] { Cursor->GetCurrentRecord(buffer.data(), true); }).Code,
              QUARNE_RECLOCKFAILED);
    EXPECT_EQ(Raise([&] { Cursor->DeleteRecord(buffer.data(), true); }).Code, QUARNE_RECLOCKFAILED);
    EXPECT_EQ(Order(0), (std::vector<int32_t>{1, 2}));
    // Another record is free, and so is the first once the peer posts.
    auto second = Edit(2);
    SetString(*Cursor, second, PName, "mine");
    Cursor->ModifyRecord(second.data(), true, true);
    EXPECT_EQ(Ask(*peer, "post theirs"), "ok");
    // The record as this program last read it is stale: the locked read finds the change.
    buffer = Edit(1, false);
    EXPECT_EQ(Player(*Cursor, buffer).Name, "a");
    EXPECT_EQ(Raise([&] { Cursor->GetCurrentRecord(buffer.data(), true); }).Code,
              QUARNE_KEYORRECDELETED);
    EXPECT_EQ(Cursor->GetLockedRecordNo(), 0);
    buffer = Edit(1);
    EXPECT_EQ(Player(*Cursor, buffer).Name, "theirs");
    EXPECT_EQ(Ask(*peer, "edit 1"), std::to_string(QUARNE_RECLOCKFAILED));
    Cursor->CancelRecord();
    EXPECT_EQ(Ask(*peer, "edit 2"), "ok");
    EXPECT_EQ(Ask(*peer, "cancel"), "ok");
    peer->CloseInput();
    EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(PeerPostTest, OptimisticEditsMeetAnotherProgramsChange) {
    Session->SetLockProtocol(lpOptimistic);
    Append({"a", 1, "t", ""});
    auto peer = Peer(true);
    auto mine = Edit(1);
    EXPECT_EQ(Ask(*peer, "edit 1"), "ok");
    EXPECT_EQ(Ask(*peer, "post theirs"), "ok");
    SetString(*Cursor, mine, PName, "mine");
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(mine.data(), true, true); }).Code,
              QUARNE_KEYORRECDELETED);
    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(mine.data(), true, true); }).Code,
              QUARNE_KEYORRECDELETED);
    Cursor->CancelRecord();
    mine = Edit(1);
    EXPECT_EQ(Player(*Cursor, mine).Name, "theirs");
    SetString(*Cursor, mine, PName, "mine");
    Cursor->ModifyRecord(mine.data(), true, true);
    // The peer's stale edit meets this change in turn.
    EXPECT_EQ(Ask(*peer, "edit 1"), "ok");
    auto again = Edit(1);
    SetString(*Cursor, again, PNote, "later");
    Cursor->ModifyRecord(again.data(), true, true);
    EXPECT_EQ(Ask(*peer, "post late"), std::to_string(QUARNE_KEYORRECDELETED));
    // Appends of both programs keep one index.
    EXPECT_EQ(Ask(*peer, "append p 7"), "ok");
    Append({"q", 8, "t", ""});
    EXPECT_EQ(Order(ByScore), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Ask(*peer, "append r 8"), std::to_string(QUARNE_KEYVIOL));
    peer->CloseInput();
    EXPECT_EQ(peer->Wait(), 0);
}

// ---- The model ----

TEST_F(PostTest, ARandomSequenceOfPostsMatchesAModel) {
    std::map<int32_t, TPlayer> model;
    // Deleted records whose slots wait for reuse, the next one to be reused last.
    std::vector<int32_t> freed;
    uint32_t seed = 20261218;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto randomPlayer = [&] {
        TPlayer p;
        p.Name = std::string(1, static_cast<char>('a' + next(6))) + std::to_string(next(50));
        p.Score = static_cast<int32_t>(next(3000));
        p.Team = next(3) == 0 ? "" : std::string(1, "RGBrgb"[next(6)]);
        p.Note = std::to_string(next(1000));
        return p;
    };
    auto scoreTaken = [&](int32_t score, int32_t except) {
        return std::any_of(model.begin(), model.end(), [&](const auto& e) {
            return e.first != except && e.second.Score == score;
        });
    };
    auto randomId = [&] {
        auto it = model.begin();
        std::advance(it, static_cast<long>(next(static_cast<uint32_t>(model.size()))));
        return it->first;
    };
    auto check = [&](const std::string& when) {
        std::vector<int32_t> ids;
        for (const auto& e : model)
            ids.push_back(e.first);
        EXPECT_EQ(Order(0), ids) << when;
        // Every record, the deleted ones after the live ones.
        std::vector<int32_t> identities = freed;
        std::sort(identities.begin(), identities.end());
        identities.insert(identities.begin(), ids.begin(), ids.end());
        EXPECT_EQ(Order(IdentityIndexSlot), identities) << when;
        EXPECT_EQ(Cursor->GetTable()->GetPhysicalRecordCount(),
                  static_cast<int32_t>(identities.size()))
            << when;
        auto natural = Records(255);
        std::sort(natural.begin(), natural.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::vector<std::pair<int32_t, TPlayer>> expected(model.begin(), model.end());
        EXPECT_EQ(natural, expected) << when;
        auto sorted = [&](auto less) {
            std::vector<int32_t> order = ids;
            std::stable_sort(order.begin(), order.end(),
                             [&](int32_t a, int32_t b) { return less(model.at(a), model.at(b)); });
            return order;
        };
        EXPECT_EQ(Order(ByName),
                  sorted([](const TPlayer& a, const TPlayer& b) { return a.Name < b.Name; }))
            << when;
        EXPECT_EQ(Order(ByScore),
                  sorted([](const TPlayer& a, const TPlayer& b) { return a.Score < b.Score; }))
            << when;
        auto upper = [](std::string s) {
            for (char& c : s)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        // Descending as a whole: the identities of equal keys come in reverse too.
        std::vector<int32_t> byTeam = ids;
        std::sort(byTeam.begin(), byTeam.end(), [&](int32_t a, int32_t b) {
            const auto ka = std::make_tuple(upper(model.at(a).Team), upper(model.at(a).Name), a);
            const auto kb = std::make_tuple(upper(model.at(b).Team), upper(model.at(b).Name), b);
            return kb < ka;
        });
        EXPECT_EQ(Order(ByTeam), byTeam) << when;
        EXPECT_EQ(Cursor->GetTable()->GetRecordCount(), static_cast<int32_t>(model.size())) << when;
        // And each record found by its key.
        for (int k = 0; k < 20 && !model.empty(); ++k) {
            const int32_t id = randomId();
            EXPECT_EQ(Player(*Cursor, Edit(id, false)), model.at(id)) << when << " " << id;
        }
    };

    // The table grows to several pages per index, then mostly shrinks again.
    for (int batch = 0; batch < 16; ++batch) {
        const bool growing = batch < 10;
        for (int step = 0; step < 40; ++step) {
            const uint32_t r = next(10);
            const int what = model.empty() || r < (growing ? 8u : 1u) ? 0
                             : r < (growing ? 9u : 4u)                ? 1
                                                                      : 2;
            if (what == 0) {
                const TPlayer p = randomPlayer();
                if (scoreTaken(p.Score, 0)) {
                    EXPECT_EQ(Raise([&] { Append(p); }).Code, QUARNE_KEYVIOL);
                } else {
                    model[Append(p)] = p;
                    if (!freed.empty()) freed.pop_back();
                }
            } else if (what == 1) {
                const int32_t id = randomId();
                TPlayer p = randomPlayer();
                if (next(2) == 0) p.Score = model.at(id).Score;  // keys unchanged
                auto buffer = Edit(id);
                Fill(*Cursor, buffer, p);
                if (scoreTaken(p.Score, id)) {
                    EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(buffer.data(), true, true); }).Code,
                              QUARNE_KEYVIOL);
                    Cursor->CancelRecord();
                } else {
                    Cursor->ModifyRecord(buffer.data(), true, true);
                    model[id] = p;
                }
            } else {
                const int32_t id = randomId();
                auto buffer = Edit(id, false);
                Cursor->DeleteRecord(buffer.data(), true);
                model.erase(id);
                freed.push_back(id);
            }
        }
        check(std::string("batch ").append(std::to_string(batch)));
        if (HasFailure()) return;
        if (batch == 9) {
            // By now the long keys of ByName and ByTeam fill several pages each.
            EXPECT_GT(Cursor->GetTable()->GetIndexFile().GetPageCount(), 12);
            Cursor->Close(false);
            Cursor->Open();
            check("reopened at the largest");
        }
    }
    Cursor->Close(false);
    Cursor->Open();
    check("reopened");
}


// ---- Misuse: posts without a current record, lost updates, locks, closed cursors ----

// With resync the cursor finds its place on the new record keeping the edges: a cursor at BOF
// or EOF stays there when the new record is at that edge (one step in reaches it), and
// stands on the new record otherwise.
TEST_F(PostTest, AnAppendWithResyncKeepsTheEdgeItWasAt) {
    auto buffer = NewBuffer(*Cursor);
    Cursor->SwitchIndex(ByScore);
    Cursor->SetToBegin();
    Append({"m", 50, "t", ""});
    EXPECT_TRUE(Cursor->IsBof() && !Cursor->IsEof()) << "into an empty table";
    ASSERT_EQ(Cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Player(*Cursor, buffer).Name, "m");

    Cursor->SetToBegin();
    Append({"first", 10, "t", ""});
    EXPECT_TRUE(Cursor->IsBof());
    Cursor->SetToEnd();
    Append({"last", 90, "t", ""});
    EXPECT_TRUE(Cursor->IsEof());
    ASSERT_EQ(Cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(Player(*Cursor, buffer).Name, "last");

    Cursor->SetToBegin();
    Append({"middle", 60, "t", ""});
    EXPECT_FALSE(Cursor->IsBof() || Cursor->IsEof());
    ASSERT_EQ(Cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(Player(*Cursor, buffer).Name, "middle");
}

// A pessimistic cursor whose lock was refused may still post; it must not overwrite the
// change the lock's holder made meanwhile.
TEST_F(PostTest, APostWithoutTheEditsLockFindsTheChangeMadeMeanwhile) {
    Append({"a", 1, "t", ""});
    Other = OpenCursor("Players");
    auto mine = Edit(1);
    auto theirs = Edit(1, false, Other.get());
    EXPECT_EQ(Raise([&] { Other->GetCurrentRecord(theirs.data(), true); }).Code,
              QUARNE_RECLOCKFAILED);
    SetString(*Cursor, mine, PName, "mine");
    Cursor->ModifyRecord(mine.data(), true, true);

    SetString(*Other, theirs, PName, "theirs");
    EXPECT_EQ(Raise([&] { Other->ModifyRecord(theirs.data(), true, true); }).Code,
              QUARNE_KEYORRECDELETED);
    EXPECT_EQ(Player(*Cursor, Edit(1, false)).Name, "mine");
    // Read again, the post goes through.
    theirs = Edit(1, false, Other.get());
    SetString(*Other, theirs, PName, "theirs");
    Other->ModifyRecord(theirs.data(), true, true);
    EXPECT_EQ(Player(*Cursor, Edit(1, false)).Name, "theirs");
}

// Inside a transaction a record's unlock waits for the end; locked again for editing, it must
// stay locked past that end, whichever way the transaction gives its locks back.
TEST_F(PostTest, ARecordLockedAgainInATransactionStaysLockedPastItsCommit) {
    for (int i = 1; i <= 300; ++i)
        Append({"p" + std::to_string(i), i, "t", ""});
    for (const char* how : {"commit", "intermediate", "merged"}) {
        Directory->StartTransaction();
        if (std::string(how) == "merged") {
            for (int32_t id = 10; id < 10 + TDataTable::RecordLockMergeCount + 10; ++id) {
                auto buffer = Edit(id);
                Cursor->ModifyRecord(buffer.data(), true, true);
            }
            ASSERT_TRUE(Cursor->GetTable()->AreRecordLocksMerged());
        }
        auto mine = Edit(1);
        SetString(*Cursor, mine, PNote, "first");
        Cursor->ModifyRecord(mine.data(), true, true);
        mine = Edit(1);
        EXPECT_FALSE(Cursor->GetTable()->IsUnlockDeferred(1)) << how;
        Directory->Commit(std::string(how) != "intermediate", false);
        {
            TChildProcess peer("cursor_peer", {Dir.Path(), "Players"});
            peer.Send("open");
            EXPECT_EQ(peer.Expect(), "ok");
            peer.Send("lock 1");
            EXPECT_EQ(peer.Expect(), std::to_string(QUARNE_RECLOCKFAILED)) << how;
        }
        SetString(*Cursor, mine, PNote, how);
        EXPECT_EQ(Raise([&] { Cursor->ModifyRecord(mine.data(), true, true); }).Code, 0) << how;
        if (Directory->InTransaction) Directory->Commit(true, false);
        TChildProcess peer("cursor_peer", {Dir.Path(), "Players"});
        peer.Send("open");
        EXPECT_EQ(peer.Expect(), "ok");
        peer.Send("lock 1");
        EXPECT_EQ(peer.Expect(), "ok") << how << ": given back with the edit";
        EXPECT_EQ(Player(*Cursor, Edit(1, false)).Note, how);
    }
}

TEST_F(PostTest, AFailedUnlockAtTheEndOfAWriteIsReported) {
    Append({"a", 1, "t", ""});
    Cursor->WriteLockTable();
    // The index file's writer range given back behind the table's back: its unlock fails.
    ASSERT_TRUE(Cursor->GetTable()->GetIndexFile().UnlockExclusive());
    EXPECT_EQ(Raise([&] { Cursor->WriteUnlockTable(); }).Code, QUARNE_LOCKTIMEOUT);
    EXPECT_FALSE(Cursor->GetTable()->HoldsWriteLock());
}

TEST_F(PostTest, CallsOnAClosedCursorRaiseOneError) {
    Append({"a", 1, "t", ""});
    auto buffer = Buffer({"x", 9, "t", ""});
    std::vector<uint8_t> bookmark(Cursor->GetBookmarkSize());
    Cursor->GetBookmark(bookmark.data());
    TDataCursor never(Directory);
    never.SetTableName("Players");
    Cursor->Close(false);
    for (TDataCursor* closed : {&never, Cursor.get()}) {
        TDataCursor& c = *closed;
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"SetToBegin", [&] { c.SetToBegin(); }},
            {"SetToEnd", [&] { c.SetToEnd(); }},
            {"SetToRecNo", [&] { c.SetToRecNo(1); }},
            {"GetNextRecord", [&] { c.GetNextRecord(buffer.data()); }},
            {"GetPriorRecord", [&] { c.GetPriorRecord(buffer.data()); }},
            {"GetCurrentRecord", [&] { c.GetCurrentRecord(buffer.data(), false); }},
            {"SetToBookmark", [&] { c.SetToBookmark(bookmark.data(), true); }},
            {"SetIndexName", [&] { c.SetIndexName("ByName"); }},
            {"Find", [&] { c.Find(false, buffer.data(), 1, false, 0, nullptr); }},
            {"SetRange", [&] { c.SetRange(false, buffer.data(), 1, buffer.data(), 1); }},
            {"GetFieldData", [&] {
                 bool isNull = false;
                 c.GetFieldData(PScore, buffer.data(), isNull, nullptr);
             }},
            {"SetFieldData", [&] { c.SetFieldData(PScore, buffer.data(), false, false, nullptr); }},
            {"OpenBlob", [&] {
                 uint32_t size = 0;
                 c.OpenBlob(PName, buffer.data(), false, size, false, false, 1);
             }},
            {"AppendRecord", [&] { c.AppendRecord(buffer.data(), true); }},
            {"ModifyRecord", [&] { c.ModifyRecord(buffer.data(), true, true); }},
            {"DeleteRecord", [&] { c.DeleteRecord(buffer.data(), true); }},
            {"LockRecord", [&] { c.LockRecord(1); }},
            {"LockTable", [&] { c.LockTable(); }},
        };
        for (const auto& [name, call] : calls) {
            const TRaise raised = Raise(call);
            EXPECT_EQ(raised.Code, QUARNE_TABLENOTOPEN) << name;
        }
        // Tidying up after a close stays quiet.
        c.CancelRecord();
        c.UnlockRecord(1);
        c.FlushBuffers(false, false, false, false, false);
    }
    Cursor->Open();
    EXPECT_EQ(Order(0), (std::vector<int32_t>{1}));
}

}  // namespace
}  // namespace quarne::test::editing
