// A statement of a remote session against the scripted peer (tests/support/scripted_peer.h):
// the statement requests byte for byte at each server version, the callbacks answered while
// the server works, the transaction mirrored on the local directory, the result cursor
// opened on its named directory and read through, and broken replies.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/session/remote_client.h"
#include "engine/wire/request_codes.h"
#include "tests/session/remote_peer_test_support.h"
#include "tests/sql/sql_tables.h"
#include "tests/support/scripted_peer.h"

namespace quarne {
namespace {

using test::BytesItem;
using test::Frame;
using test::Item;
using test::RaisedBy;
using test::TBytes;
using test::TextItem;
using test::TRaised;
using test::With;
using TImages = test::TRemoteTableImages;

constexpr uint32_t DirectoryHandle = 9;
constexpr uint32_t StatementHandle = 42;
constexpr uint32_t ResultHandle = 77;
constexpr uint8_t NaturalOrder = 255;
constexpr const char* DeleteText = "DELETE FROM Scores WHERE Id = ? AND Notes = ?";

TBytes Ok(const std::vector<TBytes>& items = {}) { return Frame(0, items); }

TBytes Callback(uint16_t subCode, std::vector<TBytes> items = {}) {
    items.insert(items.begin(), Item<uint16_t>(subCode));
    return Frame(QUARNE_REMOTECALLBACK, items);
}

TBytes Answer(uint8_t flag) { return Frame(REQUEST_CALLBACKRESPONSE, {Item<uint8_t>(flag)}); }

// The values of DeleteText: an integer 7 and a BLOB of three bytes (handle 1).
struct TTwoValues {
    TTwoValues() {
        Buffer[0] = 1;
        const int32_t seven = 7;
        std::memcpy(&Buffer[1], &seven, 4);
        Buffer[5] = 1;
        const uint32_t length = 3, handle = 1;
        std::memcpy(&Buffer[6], &length, 4);
        std::memcpy(&Buffer[10], &handle, 4);
        Values.Descriptors = Pointers;
        Values.Count = 2;
        Values.Buffer = Buffer;
        Values.BufferSize = sizeof Buffer;
        Values.Blobs = {"abc"};
    }
    // The block as the protocol lays it out: count, descriptors, slots, the BLOB's bytes.
    std::vector<TBytes> Block() const {
        TBytes stored[2] = {TBytes(FieldDescriptorSize), TBytes(FieldDescriptorSize)};
        Id.Store(stored[0].data());
        Notes.Store(stored[1].data());
        return {Item<uint16_t>(2),
                BytesItem(stored[0]),
                BytesItem(stored[1]),
                BytesItem(TBytes(Buffer, Buffer + 5)),
                BytesItem(TBytes(Buffer + 5, Buffer + 14)),
                BytesItem({'a', 'b', 'c'})};
    }

    TFieldDescriptor Id = MakeParamDescriptor(1, "id", FieldType::Integer, 0, 4, 0, 0);
    TFieldDescriptor Notes = MakeParamDescriptor(2, "notes", FieldType::Blob, FieldSubType::Memo, 8, 0, 5);
    const TFieldDescriptor* Pointers[2] = {&Id, &Notes};
    uint8_t Buffer[14] = {};
    TParamValues Values;
};

class RemoteStatement : public test::SqlTableTest {
protected:
    void SetUp() override {
        SqlTableTest::SetUp();
        // What the server sends of a result's table: the images of a local one.
        MakeTable("Scores", {{"ID", FieldType::Integer}, {"NAME", FieldType::String, 20}});
        TDataCursor scores(Directory);
        scores.SetTableName("Scores");
        scores.Open();
        Images.emplace(*scores.GetTable());
        scores.Close(false);
        Remote = CreateEngineSession(0);
        Remote->SetRemote(true);
        Remote->SetUncompressed(true);
        Remote->RemoteAddress = "127.0.0.1";
        NewPeer();
        Remote->RemoteUser = "ann";
        Remote->RemotePassword = "secret";
    }
    void TearDown() override {
        FreeEngineSession(Remote);
        FinishPeer();
        SqlTableTest::TearDown();
    }
    void FinishPeer() {
        if (!Peer) return;
        Peer->Finish();
        for (const std::string& failure : Peer->Failures()) ADD_FAILURE() << failure;
    }
    // A peer of its own for each case of a table.
    void NewPeer() {
        FinishPeer();
        Peer = std::make_unique<test::TScriptedPeer>();
        Remote->RemotePort = Peer->Port();
    }

    // Connect, login, settings, the database "Games" and the statement's creation.
    void ScriptCreated(int64_t version) {
        Peer->Expect(Frame(REQUEST_CONNECTPARAMS, {Item<int64_t>(32100), Item<uint8_t>(1),
                                                  TextItem(TRemoteClient::ClientName())}));
        Peer->Send(Frame(0, {Item<uint32_t>(1), Item<int64_t>(version)}));
        Peer->Expect(Frame(REQUEST_LOGIN, {TextItem("ann"), TextItem("secret")}));
        Peer->Send(Ok());
        Peer->ExpectFrame([](const TBytes&) {});  // the settings
        Peer->Send(Ok());
        Peer->Expect(Frame(REQUEST_OPENDATADIR, {TextItem("Games")}));
        Peer->Send(Ok({Item<uint32_t>(DirectoryHandle)}));
        Peer->Expect(Frame(REQUEST_CREATESTMT, {Item<uint32_t>(DirectoryHandle)}));
        Peer->Send(Ok({Item<uint32_t>(StatementHandle)}));
    }
    TBytes PrepareFrame(const std::string& text, uint8_t live = 0, int32_t maxRows = -1) const {
        return Frame(REQUEST_PREPARESTMT,
                     {Item<uint32_t>(StatementHandle), Item<uint32_t>(static_cast<uint32_t>(text.size())),
                      BytesItem(TBytes(text.begin(), text.end())), Item<uint8_t>(live),
                      Item<int32_t>(maxRows)});
    }
    // The prepare reply's items: type, live, source cursor and, from 30600, select-star.
    static std::vector<TBytes> Info(int64_t version, uint8_t type, uint8_t live = 0) {
        std::vector<TBytes> items = {Item<uint8_t>(type), Item<uint8_t>(live), Item<uint8_t>(0)};
        if (version >= 30600) items.push_back(Item<uint8_t>(0));
        return items;
    }
    static TBytes Handle() { return Item<uint32_t>(StatementHandle); }
    // The result cursor's items: a live result's name from 30600, the cursor parameters
    // (handle, table name, exclusive, in memory, temporary, result cursor, SQL source), the
    // open reply's table information, state and index slot, and a live result's field
    // descriptors. The state gives the result's row count.
    std::vector<TBytes> ResultItems(int64_t version, uint8_t live, int32_t rows = 2) const {
        std::vector<TBytes> items;
        if (version >= 30600 && live) items.push_back(TextItem("Scores"));
        items = With(items, {Item<uint32_t>(ResultHandle), TextItem("Answer1"), Item<uint8_t>(0),
                             Item<uint8_t>(0), Item<uint8_t>(1), Item<uint8_t>(1), Item<uint8_t>(0)});
        items = With(items, Images->TableInfo(version));
        items = With(items, TImages::State(0, rows, true, false));
        items.push_back(Item<uint8_t>(NaturalOrder));
        if (live) items = With(items, Images->FieldDescriptors());
        return items;
    }
    // A next-record request of the result cursor at key, asking for two records.
    static TBytes NextFrame(int32_t key, bool bof) {
        return Frame(REQUEST_GETNEXTRECORD, {Item<uint32_t>(ResultHandle), Item<int32_t>(key),
                                             Item<uint8_t>(bof), Item<uint8_t>(0), Item<int32_t>(2)});
    }
    // Both rows in one read-ahead reply, then the end.
    void ScriptRows() {
        Peer->Expect(NextFrame(0, true));
        Peer->Send(Ok(With(Images->Entry(0, 1, 'a'), Images->Entry(0, 2, 'b'))));
        Peer->Expect(NextFrame(2, false));
        Peer->Send(Ok(Images->Entry(QUARNE_EOF, 2, 0)));
    }
    // The rows of a result cursor read with read-ahead: one request for both, one for the end.
    void ReadRows(TDataCursor& result) {
        result.SetReadAheadCount(2);
        TBytes record(Images->RecordSize, 0xEE);
        EXPECT_EQ(result.GetNextRecord(record.data()), 0);
        EXPECT_EQ(record, Images->Record('a'));
        EXPECT_EQ(result.GetNextRecord(record.data()), 0);
        EXPECT_EQ(record, Images->Record('b'));
        EXPECT_EQ(result.GetRecNo(), 2);
        EXPECT_EQ(result.GetNextRecord(record.data()), QUARNE_EOF);
        EXPECT_EQ(record, TBytes(Images->RecordSize, 0));
    }
    // The statement freed, its database closed and the session logged out.
    void ScriptFreeAndLogout() {
        Peer->Expect(Frame(REQUEST_FREESTMT, {Handle()}));
        Peer->Send(Ok());
        ScriptCloseAndLogout();
    }
    void ScriptCloseAndLogout() {
        Peer->Expect(Frame(REQUEST_CLOSEDATADIR, {Item<uint32_t>(DirectoryHandle)}));
        Peer->Send(Ok());
        Peer->Expect(Frame(REQUEST_LOGOUT, {}));
        Peer->ExpectClosed();
    }
    // The database closed and the session logged out, for the next case's connection.
    void Done() {
        if (Games != nullptr) Remote->CloseDataDirectory(Games);
        Games = nullptr;
        Remote->Disconnect();
    }
    std::unique_ptr<TQueryStatement> Created() {
        Remote->Connect();
        Games = Remote->OpenDataDirectory("Games", "", false);
        auto statement = std::make_unique<TQueryStatement>(Games);
        EXPECT_EQ(statement->RemoteHandle, StatementHandle);
        return statement;
    }

    std::optional<TImages> Images;
    std::unique_ptr<test::TScriptedPeer> Peer;
    TDataSession* Remote = nullptr;
    TDataDirectory* Games = nullptr;
};

// Below 30900 the values go in request 78 before every execute, also when there are none;
// from 30900 they travel inside request 79. Request 76 carries the directory's handle as its
// one item, 80 the statement's.
TEST_F(RemoteStatement, SendsTheStatementRequestsAsEachServerVersionTakesThem) {
    for (const int64_t version : {30400, 30600, 30900}) {
        SCOPED_TRACE(version);
        NewPeer();
        const TTwoValues two;
        ScriptCreated(version);
        Peer->Expect(PrepareFrame(DeleteText));
        Peer->Send(Ok(Info(version, SqlStatementType::Delete)));
        const bool inside = version >= 30900;
        const std::vector<TBytes> none = {Item<uint16_t>(0)};
        for (const std::vector<TBytes>& block : {none, two.Block()}) {
            if (inside) {
                Peer->Expect(Frame(REQUEST_EXECUTESTMT, With(With({Handle()}, block), {Item<uint8_t>(0)})));
            } else {
                Peer->Expect(Frame(REQUEST_SETSTMTPARAMS, With({Handle()}, block)));
                Peer->Send(Ok());
                Peer->Expect(Frame(REQUEST_EXECUTESTMT, {Handle(), Item<uint8_t>(0)}));
            }
            Peer->Send(Ok({Item<double>(0.25), Item<int32_t>(3)}));
        }
        ScriptFreeAndLogout();
        Peer->Start();
        {
            auto statement = Created();
            statement->Prepare(std::string(DeleteText) + std::string(1, '\0') + "ignored");
            EXPECT_EQ(statement->StatementType, SqlStatementType::Delete);
            EXPECT_EQ(statement->Execute(), nullptr);
            EXPECT_EQ(statement->Execute(&two.Values), nullptr);
            EXPECT_EQ(statement->RowsAffected, 3);
            EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.25);
        }
        Done();
        Peer->Finish();
    }
}

// Password and progress callbacks are answered with one byte each (a password without a
// handler with 0), a notification reaches the hook, and a transaction statement the server
// reports both by callback 13 and by its reply is mirrored on the local directory once, as
// soon as the callback tells it.
TEST_F(RemoteStatement, AnswersTheServersCallbacksAndMirrorsItsTransaction) {
    ScriptCreated(30600);
    Peer->Expect(PrepareFrame("COMMIT"));
    Peer->Send(Ok(Info(30600, SqlStatementType::Commit)));
    Peer->Expect(Frame(REQUEST_SETSTMTPARAMS, {Handle(), Item<uint16_t>(0)}));
    Peer->Send(Ok());
    Peer->Expect(Frame(REQUEST_EXECUTESTMT, {Handle(), Item<uint8_t>(1)}));
    Peer->Send(Callback(rcStatementPassword));
    Peer->Expect(Answer(0));
    Peer->Send(Callback(rcStatementInfo, Info(30600, SqlStatementType::Commit)));
    Peer->Send(Callback(rcStatementProgress, {Item<uint16_t>(50), Item<uint8_t>(0)}));
    Peer->Expect(Answer(1));  // the handler asked to stop
    Peer->Send(Callback(rcStatementNotify, {Item<uint16_t>(77)}));
    Peer->Send(Callback(99, {Item<uint64_t>(1)}));  // unknown: passed over
    Peer->Send(Ok({Item<double>(1.5), Item<int32_t>(0)}));
    ScriptFreeAndLogout();
    Peer->Start();
    auto statement = Created();
    statement->Prepare("COMMIT");
    Games->StartTransaction(true);
    struct TSeen {
        TDataDirectory* Directory;
        std::vector<std::string> Events;
    } seen{Games, {}};
    statement->SetProgressHandler(&seen, [](void* data, TQueryStatement&, uint16_t percent,
                                            uint8_t& abort) {
        auto& s = *static_cast<TSeen*>(data);
        s.Events.push_back("progress " + std::to_string(percent) + " in transaction " +
                           std::to_string(s.Directory->InTransaction));
        abort = 1;
    });
    statement->SetNotifyHook(&seen, [](void* data, TQueryStatement&, uint16_t value) {
        static_cast<TSeen*>(data)->Events.push_back("notify " + std::to_string(value));
    });
    EXPECT_EQ(statement->Execute(), nullptr);
    EXPECT_EQ(seen.Events, (std::vector<std::string>{"progress 50 in transaction 0", "notify 77"}));
    EXPECT_FALSE(Games->InTransaction);
    EXPECT_DOUBLE_EQ(statement->ExecutionTime, 1.5);
    statement.reset();
    Done();
    Peer->Finish();
    const auto frames = Peer->Received();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const TBytes& f) { return f[4] == REQUEST_CALLBACKRESPONSE; }),
              2);
}

TEST_F(RemoteStatement, AServerErrorIsRaisedWithItsContextAndTheStatementStays) {
    ScriptCreated(30900);
    Peer->Expect(PrepareFrame("SELEC", 1, 10));
    Peer->Send(Frame(QUARNE_SQLPARSE, {TextItem("ann"), TextItem("Games"), TextItem(""), TextItem(""),
                                      TextItem(""), TextItem("Expected SELECT")}));
    Peer->Expect(PrepareFrame("START TRANSACTION", 1, 10));
    Peer->Send(Ok(Info(30900, SqlStatementType::StartTransaction)));
    Peer->Expect(Frame(REQUEST_EXECUTESTMT, {Handle(), Item<uint16_t>(0), Item<uint8_t>(0)}));
    Peer->Send(Ok({Item<double>(0.0), Item<int32_t>(0)}));
    ScriptFreeAndLogout();
    Peer->Start();
    auto statement = Created();
    statement->RequestLive = 1;
    statement->SetMaxRowCount(10);
    const TRaised raised = RaisedBy([&] { statement->Prepare("SELEC"); });
    EXPECT_EQ(raised.Code, QUARNE_SQLPARSE);
    EXPECT_EQ(raised.Context[0], "127.0.0.1");
    EXPECT_EQ(raised.Context[2], "Games");
    EXPECT_EQ(raised.Context[6], "Expected SELECT");
    EXPECT_TRUE(Remote->Connected);
    statement->Prepare("START TRANSACTION");
    statement->Execute();
    EXPECT_TRUE(Games->InTransaction);  // mirrored from the final reply
    statement.reset();
    Done();
}

// A SELECT's result is a cursor on a client-only directory: "Remote_Query", or the result
// name a live result from a 30600 server comes with. It opens from the items of the reply
// that brings it (the execute reply, from 30900 the prepare reply) without a request of its
// own, takes a live result's field descriptors, and reads its rows with read-ahead; from
// 30900 the execute reply brings its state after the run. It sends no close and no free.
TEST_F(RemoteStatement, OpensTheResultCursorOnItsNamedDirectoryAndReadsItsRows) {
    struct TCase {
        int64_t Version;
        uint8_t Live;
        const char* Directory;
    };
    for (const TCase c : {TCase{30400, 0, "Remote_Query"}, TCase{30400, 1, "Remote_Query"},
                          TCase{30600, 0, "Remote_Query"}, TCase{30600, 1, "Scores"},
                          TCase{30900, 0, "Remote_Query"}, TCase{30900, 1, "Scores"}}) {
        SCOPED_TRACE(std::to_string(c.Version) + (c.Live ? " live" : " canned"));
        NewPeer();
        ScriptCreated(c.Version);
        Peer->Expect(PrepareFrame("SELECT * FROM Scores", c.Live));
        const std::vector<TBytes> done = {Item<double>(0.5), Item<int32_t>(2)};
        if (c.Version >= 30900) {
            // Before the run the result has no rows; the execute reply's state has both.
            Peer->Send(Ok(With(Info(c.Version, SqlStatementType::Select, c.Live),
                               ResultItems(c.Version, c.Live, 0))));
            Peer->Expect(Frame(REQUEST_EXECUTESTMT, {Handle(), Item<uint16_t>(0), Item<uint8_t>(0)}));
            Peer->Send(Ok(With(done, TImages::State(0, 2, true, false))));
        } else {
            Peer->Send(Ok(Info(c.Version, SqlStatementType::Select, c.Live)));
            Peer->Expect(Frame(REQUEST_SETSTMTPARAMS, {Handle(), Item<uint16_t>(0)}));
            Peer->Send(Ok());
            Peer->Expect(Frame(REQUEST_EXECUTESTMT, {Handle(), Item<uint8_t>(0)}));
            Peer->Send(Ok(With(done, ResultItems(c.Version, c.Live))));
        }
        ScriptRows();
        ScriptFreeAndLogout();
        Peer->Start();
        {
            auto statement = Created();
            statement->RequestLive = c.Live;
            statement->Prepare("SELECT * FROM Scores");
            TDataCursor* cursor = statement->Execute();
            ASSERT_NE(cursor, nullptr);
            EXPECT_EQ(statement->RowsAffected, 2);
            EXPECT_EQ(statement->RemoteResultName, c.Version >= 30600 && c.Live ? "Scores" : "");
            EXPECT_EQ(cursor->GetDirectory()->Name, c.Directory);
            EXPECT_EQ(cursor->GetTableName(), "Answer1");
            EXPECT_EQ(cursor->GetRemoteHandle(), ResultHandle);
            EXPECT_TRUE(cursor->IsResultCursor());
            EXPECT_TRUE(cursor->IsOpen());
            EXPECT_EQ(cursor->GetCursorFieldCount(), 2);
            EXPECT_EQ(cursor->GetCursorRecordSize(), Images->RecordSize);
            EXPECT_TRUE(cursor->IsBof());
            EXPECT_EQ(cursor->GetRecordCount(), 2);
            ReadRows(*cursor);
            EXPECT_EQ(Remote->DirectoryCount(), 2);
        }
        EXPECT_EQ(Remote->DirectoryCount(), 1);  // the result's directory went with it
        Done();
        Peer->Finish();
    }
}

// A SELECT with parameters from its creation to its free, frame by frame: the values go in
// request 78 below 30900, the rows come through the result cursor, and nothing is sent for
// the result's cursor or its client-only directory.
TEST_F(RemoteStatement, RunsASelectWithParametersFromCreateToFree) {
    const TTwoValues two;
    ScriptCreated(30600);
    const std::string text = "SELECT * FROM Scores WHERE Id = ? AND Notes = ?";
    Peer->Expect(PrepareFrame(text));
    Peer->Send(Ok(Info(30600, SqlStatementType::Select)));
    Peer->Expect(Frame(REQUEST_SETSTMTPARAMS, With({Handle()}, two.Block())));
    Peer->Send(Ok());
    Peer->Expect(Frame(REQUEST_EXECUTESTMT, {Handle(), Item<uint8_t>(0)}));
    Peer->Send(Ok(With({Item<double>(0.125), Item<int32_t>(2)}, ResultItems(30600, 0))));
    ScriptRows();
    ScriptFreeAndLogout();
    Peer->Start();
    {
        auto statement = Created();
        statement->Prepare(text);
        TDataCursor* cursor = statement->Execute(&two.Values);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->GetDirectory()->Name, "Remote_Query");
        ReadRows(*cursor);
    }
    Done();
    Peer->Finish();
    std::vector<uint16_t> codes;
    for (const TBytes& frame : Peer->Received()) codes.push_back(static_cast<uint16_t>(frame[4] | frame[5] << 8));
    EXPECT_EQ(codes, (std::vector<uint16_t>{REQUEST_CONNECTPARAMS, REQUEST_LOGIN, REQUEST_SESSIONPARAMS,
                                            REQUEST_OPENDATADIR, REQUEST_CREATESTMT, REQUEST_PREPARESTMT,
                                            REQUEST_SETSTMTPARAMS, REQUEST_EXECUTESTMT,
                                            REQUEST_GETNEXTRECORD, REQUEST_GETNEXTRECORD,
                                            REQUEST_FREESTMT, REQUEST_CLOSEDATADIR, REQUEST_LOGOUT}));
}

// Each broken reply to a statement request raises 15002, closes the connection and is not
// sent again. The statement's free is not sent on the closed connection's behalf; closing
// the database afterwards resumes the session to tell the server.
TEST_F(RemoteStatement, ABrokenReplyRaises15002AndClosesTheConnection) {
    struct TCase {
        const char* Name;
        std::vector<TBytes> Replies;  // to the prepare request, then to the execute request
    };
    const std::vector<TCase> cases = {
        {"a prepare reply without its flags", {Ok({Item<uint8_t>(2)})}},
        {"a type item of two bytes", {Ok({Item<uint16_t>(2), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)})}},
        {"rows affected of two bytes", {Ok(Info(30600, 2)), Ok({Item<double>(0), Item<uint16_t>(1)})}},
        {"a result name above 255 bytes",
         {Ok(Info(30600, 1, 1)), Ok({Item<double>(0), Item<int32_t>(1), TextItem(std::string(256, 'x'))})}},
        {"an empty result name", {Ok(Info(30600, 1, 1)), Ok({Item<double>(0), Item<int32_t>(1), TextItem("")})}},
        {"a progress callback with a long percent",
         {Ok(Info(30600, 2)), Callback(rcStatementProgress, {Item<uint32_t>(50), Item<uint8_t>(0)})}},
        {"a statement information callback cut short", {Ok(Info(30600, 2)), Callback(rcStatementInfo, {Item<uint8_t>(2)})}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NewPeer();
        ScriptCreated(30600);
        Peer->ExpectFrame([](const TBytes&) {});  // the prepare request
        Peer->Send(c.Replies[0]);
        if (c.Replies.size() > 1) {
            Peer->ExpectFrame([](const TBytes&) {});  // the parameters
            Peer->Send(Ok());
            Peer->ExpectFrame([](const TBytes&) {});  // the execute request
            Peer->Send(c.Replies[1]);
        }
        Peer->ExpectClosed();
        Peer->Drop();
        Peer->Expect(Frame(REQUEST_RECONNECT, {Item<int64_t>(32100), Item<uint32_t>(1), Item<uint8_t>(1)}));
        Peer->Send(Ok());
        ScriptCloseAndLogout();
        Peer->Start();
        {
            auto statement = Created();
            const TRaised raised = RaisedBy([&] {
                statement->Prepare("x");
                statement->Execute();
            });
            EXPECT_EQ(raised.Code, QUARNE_UNCOMPRESS);
            EXPECT_FALSE(Remote->Connected);
        }
        Done();
        Peer->Finish();
        EXPECT_EQ(Peer->Received().size(), c.Replies.size() > 1 ? 11u : 9u);
        EXPECT_EQ(Peer->Connections(), 2);
    }
}

}  // namespace
}  // namespace quarne
