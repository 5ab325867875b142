// The database server program against real clients on loopback: the engine's own remote
// session and raw frames, logins, rights, resumes, a stop with clients connected, and
// frames of every broken kind while a well-behaved client goes on working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_types.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "platform/data/dataset.h"
#include "tests/server/server_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/tls_fixtures.h"
#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::Frame;
using test::Item;
using test::TBytes;
using test::TextItem;

// Fixture for the whole suite. SetUp gives every test its own folder and a running engine, but no
// server: a test sets what it needs, calls StartServer, then talks to the process through
// RemoteSession or a raw client. Tests that expect a refused start build their own server process
// and leave Process null.
class Server : public testing::Test {
protected:
    // The database folders are made before any server runs, because a configured database whose
    // folder is absent keeps the server from starting.
    void SetUp() override {
        std::filesystem::create_directory(Folder.File("games"));
        std::filesystem::create_directory(Folder.File("other"));
        StartEngine();
    }
    // Checks the log of every test that started its server through StartServer. A null Process
    // means there is no such log, so those checks are skipped and only the engine is stopped.
    void TearDown() override {
        if (Process) {
            const std::string log = Process->Log();
            if (HasFailure()) std::cerr << "The server's log:\n" << log;
            // Neither the passwords nor their hashes ever reach the log.
            EXPECT_EQ(log.find("s3cret"), std::string::npos);
            EXPECT_EQ(log.find("pbkdf2"), std::string::npos);
            // Only the last 64 characters of the users entry are searched for, since the user's
            // name, which the entry also concerns, does belong in the log. An entry of 100
            // characters is searched from position 36. An entry of 64 or fewer, or a file that is
            // not there, skips the check.
            const std::string entry = UsersText();
            if (entry.size() > 64) {
                EXPECT_EQ(log.find(entry.substr(entry.size() - 64)), std::string::npos);
            }
        }
        Process.reset();
        StopEngine();
    }
    // Gives the first line of the users file and nothing after it. When the file cannot be opened,
    // getline leaves the string empty, and TearDown relies on that.
    std::string UsersText() const {
        std::ifstream in(Folder.File("quarne-server.users"));
        std::string text;
        std::getline(in, text);
        return text;
    }
    std::string Config() const { return Folder.File("quarne-server.conf"); }
    // Each call replaces the whole file, so settings from an earlier call do not pile up. The
    // extra lines come last, after alice's rights to read and insert; a test that needs more
    // passes another rights line for her.
    void WriteConfig(const std::string& extra = {}) {
        // Port 0 lets the system pick a free port, so tests can run side by side; the port in use
        // is then asked of the process. ResumeWindow is read here, so a test has to change it
        // before the configuration is written.
        std::ofstream(Config()) << "port = 0\nlogin-delay = 20\nresume-window = " << ResumeWindow
                                << "\ndatabase Games = games\ndatabase Other = other\n"
                                   "rights alice Games = read insert\n"
                                << extra;
    }
    // The configuration must exist before the user is added, since both the user tool and the
    // server are given its path. A failed ASSERT leaves this helper alone: the calling test
    // carries on.
    void StartServer(const std::string& extra = {}) {
        WriteConfig(extra);
        ASSERT_EQ(test::AddServerUser(Config(), "alice", "s3cret"), 0);
        Process = std::make_unique<test::TServerProcess>(Folder, Config());
        ASSERT_GT(Process->Port(), 0) << Process->Log();
    }
    // Gives a session that is set up but not yet connected, so that a test can still add a login
    // callback or TLS settings before Connect. StartServer must have run, as the port comes from
    // Process. Sessions owns the result, and callers do not free it.
    TDataSession* RemoteSession(const std::string& user, const std::string& password) {
        TDataSession* session = CreateEngineSession(0);
        Sessions.push_back(std::unique_ptr<TDataSession, void (*)(TDataSession*)>(session, FreeEngineSession));
        session->SetRemote(true);
        session->RemotePort = Process->Port();
        session->RemoteUser = user;
        session->RemotePassword = password;
        return session;
    }
    // Reads the first item of a reply as a four-byte handle. An item of another size gives 0,
    // which the tests treat as no handle. The flag says whether the reply came from a compressed
    // session.
    uint32_t Handle(const TBytes& reply, bool compressed = false) {
        const TBytes item = test::ReplyItem(reply, 0, compressed);
        uint32_t handle = 0;
        if (item.size() == 4) std::memcpy(&handle, item.data(), 4);
        return handle;
    }

    // Takes a client from connect through login and the opening of Games to a statement handle.
    // The session's number goes to LastSession for tests that resume later. It works for any user
    // added with the suite's common password.
    uint32_t StatementOn(test::TRawClient& client, const std::string& user) {
        uint32_t statement = 0;
        LastSession = test::OpenStatement(client, user, "s3cret", "Games", statement);
        EXPECT_NE(statement, 0u);
        return statement;
    }
    // Starts the server with every right of alice on Games, connects client and makes the
    // table of definition ("CREATE TABLE ..."); the statement's handle.
    uint32_t StartWithTable(test::TRawClient& client, const std::string& definition) {
        StartServer("rights alice Games = all\n");
        client.Open(Process->Port());
        const uint32_t statement = StatementOn(client, "alice");
        EXPECT_EQ(test::RunStatement(client, statement, definition), 0);
        return statement;
    }
    // The records of a table of Games, read by this program itself.
    int32_t LocalRecords(const std::string& table) {
        TDataSession* local = DefaultEngineSession();
        TDataDirectory* directory = local->OpenDataDirectory("", Folder.File("games"));
        int32_t count = -1;
        {
            // The cursor lives in its own block so that it is gone before its directory is closed.
            TDataCursor cursor(directory);
            cursor.SetTableName(table);
            cursor.Open();
            count = cursor.GetRecordCount();
        }
        local->CloseDataDirectory(directory);
        return count;
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the server
    // process and the sessions work on files in this folder.
    test::TTempDir Folder;
    // Overwritten by every StatementOn, so a test that opens a second client copies the number
    // first.
    uint32_t LastSession = 0;
    // In seconds, written into the configuration by WriteConfig. Tests that wait for a session to
    // expire lower it to 1 before StartServer; setting it later has no effect on the running
    // server.
    int ResumeWindow = 30;
    std::unique_ptr<test::TServerProcess> Process;
    // The sessions come from CreateEngineSession, so they carry FreeEngineSession as their deleter
    // instead of a plain delete.
    std::vector<std::unique_ptr<TDataSession, void (*)(TDataSession*)>> Sessions;
};

using test::CodeOf;

// Every record of a result: forward by single reads, backward from the end, and in blocks.
struct TResultRows {
    // The same records read three ways. Backward holds them in reverse order; Blocks must come out
    // equal to Forward.
    std::vector<TBytes> Forward, Backward, Blocks;
    // Two forward, then back: a turn amid what was read ahead.
    TBytes Turn;
    // What the cursor itself says its record count is, kept apart from the number of records that
    // the passes found.
    int32_t Count = 0;
};

// Runs every kind of read over one cursor, so that a remote result can be compared with a local
// one field by field. Each pass positions the cursor anew and reads until a call returns something
// other than 0. The result must hold at least one record, or the turn at the end fails its check.
TResultRows ReadAll(TDataCursor& result) {
    TResultRows rows;
    const uint32_t size = result.GetCursorRecordSize();
    TBytes record(size);
    result.SetToBegin();
    while (result.GetNextRecord(record.data()) == 0) rows.Forward.push_back(record);
    result.SetToEnd();
    while (result.GetPriorRecord(record.data()) == 0) rows.Backward.push_back(record);
    result.SetToBegin();
    for (;;) {
        // The count goes in as the number wanted and comes back as the number read, so fewer than
        // four means the end. Nine records arrive as 4, 4 and 1; eight arrive as 4, 4 and 0, with
        // one more call to learn that nothing is left.
        int32_t count = 4;
        TBytes block(size * 4);
        result.ReadRecordBlock(count, block.data());
        for (int32_t i = 0; i < count; ++i)
            rows.Blocks.emplace_back(block.begin() + i * size, block.begin() + (i + 1) * size);
        if (count < 4) break;
    }
    // Next, next, prior lands on the first record. With a single record the second step runs off
    // the end and the step back returns to that record, so Turn is the first record in both cases.
    result.SetToBegin();
    result.GetNextRecord(record.data());
    result.GetNextRecord(record.data());
    EXPECT_EQ(result.GetPriorRecord(record.data()), 0);
    rows.Turn = record;
    rows.Count = result.GetRecordCount();
    return rows;
}

// Covers the plain path of the engine's own client: connect, open, settings, close. The two
// failing opens differ on purpose, one for a name that is not configured and one for a database
// that is served but gives alice no rights.
TEST_F(Server, TheEnginesRemoteSessionLogsInAndOpensOnlyTheDatabasesItsUserMayRead) {
    StartServer();
    TDataSession* session = RemoteSession("alice", "s3cret");
    session->Connect();
    EXPECT_TRUE(session->LoggedIn);
    EXPECT_EQ(session->ServerVersion, 32100);
    // The configuration spells the name Games, so this open also shows that letter case does not
    // matter in database names.
    TDataDirectory* games = session->OpenDataDirectory("games", "");
    EXPECT_NE(games->RemoteHandle, 0u);
    EXPECT_EQ(CodeOf([&] { session->OpenDataDirectory("Nowhere", ""); }), QUARNE_REMOTENODB);
    EXPECT_EQ(CodeOf([&] { session->OpenDataDirectory("Other", ""); }), QUARNE_REMOTENOTAUTH);
    // The error context still describes the latest failure, the refused open of Other, so it has
    // to be read before another error replaces it.
    EXPECT_EQ(GetErrorContext(ecUser), "alice");
    EXPECT_EQ(GetErrorContext(ecDatabase), "Other");
    session->AddPassword("table key");
    session->SetLockRetryCount(3);  // the settings go to the server again
    session->CloseDataDirectory(games);
    session->Disconnect();
    EXPECT_NE(Process->Log().find("login of 'alice' from 127.0.0.1 accepted"), std::string::npos);
}

// Three refused logins end a connection, shown once through the engine's session with its callback
// and once with raw frames.
TEST_F(Server, RefusedLoginsAreDelayedAndTheThirdClosesTheConnection) {
    StartServer();
    TDataSession* session = RemoteSession("alice", "wrong");
    int asked = 0;
    // The session's own credentials are the first try, and the callback supplies the second and
    // third. It would go on answering, so asked stopping at 2 shows that the limit ends the
    // attempts and not the callback.
    session->RemoteHandlers.SetLoginCallback([&](std::string& user, std::string& password) {
        ++asked;
        // The second try names an unknown user, the third a real user with the right password in
        // the wrong letter case. Both are refused, so passwords are compared exactly.
        user = asked == 1 ? "mallory" : "alice";
        password = "S3CRET";
        return true;
    });
    EXPECT_EQ(CodeOf([&] { session->Connect(); }), QUARNE_REMOTEINVLOGIN);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(session->Connected);

    test::TRawClient raw(Process->Port());
    ASSERT_NE(raw.ConnectSession(), 0u);
    // A wrong password, an empty password and an empty user all get the same code, so the answer
    // does not tell which part was wrong.
    EXPECT_EQ(raw.Login("alice", "wrong"), QUARNE_REMOTEINVLOGIN);
    EXPECT_EQ(raw.Login("alice", ""), QUARNE_REMOTEINVLOGIN);
    EXPECT_EQ(raw.Login("", ""), QUARNE_REMOTEINVLOGIN);
    EXPECT_TRUE(raw.ClosedByServer());
    const std::string log = Process->Log();
    EXPECT_NE(log.find("login of 'mallory' from 127.0.0.1 refused"), std::string::npos);
    // TearDown looks for the password in its true spelling, so the one that was tried here needs a
    // search of its own.
    EXPECT_EQ(log.find("S3CRET"), std::string::npos);
}

TEST_F(Server, WithoutAConfigurationItServesNothingAndRefusesEveryLogin) {
    // Started with no arguments in a folder without a configuration: the default address
    // and port.
    test::TTempDir empty;
    // This server runs apart from the fixture's folder and is not held in Process, so the test
    // signals it and waits for it itself.
    test::TServerProcess bare(empty, "");
    // The default port is fixed, so another program may hold it. Only that reason skips the test;
    // any other failure to start goes on to the checks below.
    if (bare.Port() == 0 && bare.Log().find("Cannot listen") != std::string::npos)
        GTEST_SKIP() << "the default port is taken on this machine: " << bare.Log();
    EXPECT_EQ(bare.Port(), 12005);
    EXPECT_NE(bare.Log().find("serving 0 database(s)"), std::string::npos) << bare.Log();
    {
        // The block ends the client's connection before the server is told to stop.
        test::TRawClient raw(12005);
        ASSERT_NE(raw.ConnectSession(), 0u);
        EXPECT_EQ(raw.Login("admin", "admin"), QUARNE_REMOTEINVLOGIN);
        // One refused login leaves the connection open, so the same client can show that it still
        // gets no database.
        EXPECT_EQ(raw.Call(REQUEST_OPENDATADIR, {TextItem("Games")}), QUARNE_REMOTEINVREQUEST);
    }
    bare.Signal(SIGTERM);
    EXPECT_EQ(bare.Wait(), 0);
}

// The users file must be readable by its owner alone, and both programs that use it insist on
// that: the tool that adds users and the server at its start.
TEST_F(Server, AUsersFileOthersMayReadIsRefused) {
    WriteConfig();
    ASSERT_EQ(test::AddServerUser(Config(), "alice", "s3cret"), 0);
    struct stat status{};
    ASSERT_EQ(stat(Folder.File("quarne-server.users").c_str(), &status), 0);
    // The mask drops the file type bits that stat reports along with the permissions, leaving read
    // and write for the owner.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Adds read permission for the group and for others, the smallest change that must be refused.
    chmod(Folder.File("quarne-server.users").c_str(), 0644);
    EXPECT_NE(test::AddServerUser(Config(), "bob", "pw"), 0);
    test::TServerProcess refused(Folder, Config());
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_NE(refused.Log().find("chmod 600"), std::string::npos) << refused.Log();
}

// Each case adds its lines to a configuration that is valid without them, so a refusal can only
// come from those lines. Status 2 is the exit code for a start refused over its files, as with the
// users file above.
TEST_F(Server, AConfigurationItCannotHonourKeepsItFromStarting) {
    // Extra is what goes into the configuration; Reason is a piece of the message that must appear
    // in the log, so a refusal for some other cause does not pass.
    struct TCase {
        const char* Extra;
        const char* Reason;
    };
    // A port of 70000 lies above the highest TCP port, 65535, and is caught although a valid port
    // line comes before it. The certificate in the second row is never created, so the message has
    // to name the file.
    const TCase cases[] = {
        {"listen = 0.0.0.0\n", "needs a certificate and key"},
        {"certificate = server.crt\nkey = server.key\n", "server.crt"},
        {"certificate = server.crt\n", "a certificate needs its key"},
        {"rights alice Games = read fly\n", "unknown right 'fly'"},
        {"rights alice Nowhere = read\n", "which is not served"},
        {"database Lost = lost\n", "does not exist"},
        {"port = 70000\n", "a number from 0 to 65535"},
        {"speed = fast\n", "unknown setting 'speed'"},
    };
    for (const TCase& item : cases) {
        WriteConfig(item.Extra);
        test::TServerProcess refused(Folder, Config());
        EXPECT_EQ(refused.Wait(), 2) << item.Extra;
        EXPECT_NE(refused.Log().find(item.Reason), std::string::npos) << item.Extra << refused.Log();
    }
    // Plaintext beyond loopback, asked for explicitly, is served with a warning.
    WriteConfig("listen = 0.0.0.0\nallow-plaintext = yes\n");
    test::TServerProcess warned(Folder, Config());
    // A port above 0 means that the server listens. No user was added in this test, so a missing
    // users file alone does not stop a start.
    EXPECT_GT(warned.Port(), 0);
    EXPECT_NE(warned.Log().find("without TLS: passwords cross the network in the clear"), std::string::npos)
        << warned.Log();
    warned.Signal(SIGTERM);
    EXPECT_EQ(warned.Wait(), 0);
}

// Walks one connection through the states before and after login, then brings in a second session
// of the same user to show that handles are private to a session and not to a user.
TEST_F(Server, NothingButConnectAndLoginIsServedBeforeALoginAndHandlesBelongToTheirSession) {
    StartServer();
    test::TRawClient first(Process->Port());
    ASSERT_NE(first.ConnectSession(), 0u);
    // Shared with the lambda below, which writes each refusal into it. A reply needed later has to
    // be used before the next call, as the handle is.
    TBytes reply;
    // Every refusal says why, to the client and in the log.
    auto expectRefused = [&](test::TRawClient& client, uint16_t code, const std::vector<TBytes>& items) {
        // Checks the code, then takes the reason from item 5 of the reply and looks for the same
        // text in the log. The asserts return from the lambda only, so one failing case does not
        // stop the ones after it.
        ASSERT_EQ(client.Call(code, items, &reply), QUARNE_REMOTEINVREQUEST) << code;
        const TBytes detail = test::ReplyItem(reply, 5);
        ASSERT_FALSE(detail.empty()) << code;
        const std::string text(detail.begin(), detail.end());
        EXPECT_NE(Process->Log().find("refused: " + text), std::string::npos) << text;
    };
    for (const uint16_t code : {REQUEST_OPENDATADIR, REQUEST_TABLEEXISTS, REQUEST_CREATESTMT})
        expectRefused(first, code, {TextItem("Games")});
    {
        // Before a login no frame is big: the connection ends, nothing is kept for it.
        test::TRawClient big(Process->Port());
        // The connect frame is small and accepted, so the connection is known to work before the
        // large login frame ends it.
        ASSERT_NE(big.ConnectSession(), 0u);
        big.Send(Frame(REQUEST_LOGIN, {TextItem("alice"), test::BytesItem(TBytes(100000, 'x'))}));
        EXPECT_TRUE(big.ClosedByServer());
    }
    ASSERT_EQ(first.Login("alice", "s3cret"), 0);
    ASSERT_EQ(first.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
    const uint32_t handle = Handle(reply);
    EXPECT_EQ(first.Call(REQUEST_TABLEEXISTS, {Item<uint32_t>(handle), TextItem("Scores"), Item<uint8_t>(0)},
                         &reply), 0);
    // A table that does not exist is an ordinary answer, one byte of 0 with result 0, and not an
    // error.
    EXPECT_EQ(test::ReplyItem(reply, 0), TBytes{0});
    // A request and its items, to be refused after a login.
    struct TCase {
        uint16_t Code;
        std::vector<TBytes> Items;
    };
    // A table name with a path that leaves the database folder, a handle that was not given out,
    // an item of two bytes where four are needed, items missing or too many, and codes that the
    // server does not serve. Every row must get a reply with a reason and leave the connection
    // usable.
    const TCase refused[] = {
        {REQUEST_TABLEEXISTS, {Item<uint32_t>(handle), TextItem("../other/Scores"), Item<uint8_t>(0)}},
        {REQUEST_STARTTXN, {Item<uint32_t>(handle + 1)}},
        {REQUEST_STARTTXN, {Item<uint16_t>(1)}},
        {REQUEST_STARTTXN, {}},
        {REQUEST_COMMITTXN, {Item<uint32_t>(handle)}},
        {REQUEST_CREATECURSOR, {Item<uint32_t>(handle + 1)}},
        {REQUEST_CREATECURSOR, {Item<uint32_t>(handle), Item<uint8_t>(0)}},
        {117, {}},
        {60000, {}},
    };
    for (const TCase& item : refused) expectRefused(first, item.Code, item.Items);
    // After all those refusals the same connection and the real handle still work. The transaction
    // started here stays open for the check with the second session.
    EXPECT_EQ(first.Call(REQUEST_STARTTXN, {Item<uint32_t>(handle)}), 0);

    test::TRawClient second(Process->Port());
    ASSERT_NE(second.ConnectSession(), 0u);
    ASSERT_EQ(second.Login("alice", "s3cret"), 0);
    // The second session is logged in with the same rights but did not open this handle. The
    // commit by the first session afterwards succeeds, so the foreign rollback touched nothing.
    expectRefused(second, REQUEST_ROLLBACKTXN, {Item<uint32_t>(handle)});
    EXPECT_EQ(first.Call(REQUEST_COMMITTXN, {Item<uint32_t>(handle), Item<uint8_t>(1), Item<uint8_t>(0)}), 0);
}

// A client that lost its connection may not know whether its last request was served. It resumes
// and sends that request again, and must get the earlier reply instead of a second run. Only the
// address that opened the session may do this, and only once the old connection is gone.
TEST_F(Server, AResumedSessionAnswersTheRepeatedRequestFromItsSavedReply) {
    StartServer();
    TBytes reply;
    uint32_t session = 0;
    TBytes opened;
    {
        test::TRawClient first(Process->Port());
        // Passing false asks for a compressed session. The replies kept from it are therefore
        // compressed, which is why Handle is given true at the end of the test.
        session = first.ConnectSession(false);
        ASSERT_NE(session, 0u);
        ASSERT_EQ(first.Login("alice", "s3cret"), 0);
        ASSERT_EQ(first.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &opened), 0);
        // While its connection lives, nobody else resumes the session.
        test::TRawClient thief(Process->Port());
        thief.Send(Frame(REQUEST_RECONNECT, {Item<int64_t>(32100), Item<uint32_t>(session), Item<uint8_t>(0)}));
        const auto refused = thief.Receive();
        ASSERT_TRUE(refused);
        EXPECT_EQ(test::ResultOf(*refused), QUARNE_REMOTECONNECT);
    }
    // Built once and used for both the other address and the later attempts, so the refusals and
    // the final success answer the very same frame.
    const TBytes reconnect =
        Frame(REQUEST_RECONNECT, {Item<int64_t>(32100), Item<uint32_t>(session), Item<uint8_t>(0)});
    {
        // Another address does not resume it either.
        test::TRawClient elsewhere(Process->Port(), "127.0.0.2");
        ASSERT_TRUE(elsewhere.Send(reconnect));
        const auto refused = elsewhere.Receive();
        ASSERT_TRUE(refused);
        EXPECT_EQ(test::ResultOf(*refused), QUARNE_REMOTECONNECT);
    }
    // The server learns of the first connection's end on its own thread: until it has, the
    // session still counts as connected and a resume is refused, so it is asked again.
    std::unique_ptr<test::TRawClient> resumer;
    uint16_t result = QUARNE_REMOTECONNECT;
    // The first attempt goes out at once and each later one waits 50 ms, about five seconds in
    // all. Any result other than the refusal ends the loop, so an unexpected code fails the assert
    // below instead of being tried again.
    for (int attempt = 0; attempt < 100 && result == QUARNE_REMOTECONNECT; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Every attempt uses a new connection; the assignment closes the one that was refused.
        resumer = std::make_unique<test::TRawClient>(Process->Port());
        ASSERT_TRUE(resumer->Send(reconnect));
        const auto resumed = resumer->Receive();
        ASSERT_TRUE(resumed);
        result = test::ResultOf(*resumed);
    }
    ASSERT_EQ(result, 0);
    test::TRawClient& again = *resumer;
    // The reconnect frame was sent by hand, so this client has not learned that the session is
    // compressed and must be told before its next call.
    again.Compressed = true;
    // The open was served once: its reply comes again, the same handle, not a second one.
    ASSERT_EQ(again.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
    // Compared byte for byte, handle included.
    EXPECT_EQ(reply, opened);
    // The saved reply serves one repeat. The same request sent once more is a new one and opens
    // the database again: after handle 1 the repeat gives 1 and this call gives 2.
    ASSERT_EQ(again.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
    EXPECT_EQ(Handle(reply, true), Handle(opened, true) + 1);
}

// The client goes away in the middle of a transaction and does not come back in time. The server
// must then end the session by itself, undo the insert and release the table.
TEST_F(Server, ASessionNotResumedInItsWindowIsClosedAndItsTransactionRolledBack) {
    ResumeWindow = 1;
    StartServer("rights alice Games = all\n");
    uint32_t session = 0;
    {
        test::TRawClient first(Process->Port());
        const uint32_t statement = StatementOn(first, "alice");
        // Copied now, because the StatementOn near the end of the test overwrites LastSession.
        session = LastSession;
        ASSERT_EQ(test::RunStatement(first, statement, "CREATE TABLE t (id INTEGER)"), 0);
        ASSERT_EQ(test::RunStatement(first, statement, "START TRANSACTION"), 0);
        ASSERT_EQ(test::RunStatement(first, statement, "INSERT INTO t VALUES (1)"), 0);
    }
    // 1.6 seconds, past the window of one second with some room for the server to notice the lost
    // connection first.
    usleep(1600000);
    test::TRawClient late(Process->Port());
    EXPECT_FALSE(late.Resume(session));
    // The wait covers the closing itself, so the record count below is not read while the rollback
    // is still under way.
    EXPECT_TRUE(Process->AwaitLog("session " + std::to_string(session) + " closed (its resume window passed)"))
        << Process->Log();
    // The insert went with the transaction, and the table is free for another program.
    EXPECT_EQ(LocalRecords("t"), 0);
    test::TRawClient next(Process->Port());
    const uint32_t statement = StatementOn(next, "alice");
    TBytes reply;
    EXPECT_EQ(test::RunStatement(next, statement, "INSERT INTO t VALUES (2)", &reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 1);
}

// Arguments: the server's port. Through the engine's remote session: starts a transaction,
// changes records of t, says "changed" (or the code of the error it met) and waits for
// the end of its input, where the test kills it.
QUARNE_TEST_CHILD(remote_transaction_holder) {
    // The child is a process of its own, so it needs its own engine; the one the fixture started
    // does not reach here.
    StartEngine();
    TDataSession* session = CreateEngineSession(0);
    session->SetRemote(true);
    session->RemotePort = std::stoi(args.at(0));
    session->RemoteUser = "alice";
    session->RemotePassword = "s3cret";
    try {
        session->Connect();
        TDataDirectory* games = session->OpenDataDirectory("Games", "");
        // An update of every record, a delete and an insert, with no commit after them, so each
        // kind of change has to be undone.
        for (const char* text : {"START TRANSACTION", "UPDATE t SET v = 99", "DELETE FROM t WHERE id = 3",
                                 "INSERT INTO t VALUES (9, 9)"}) {
            TQueryStatement statement(games);
            statement.Prepare(text);
            statement.Execute();
        }
        test::ChildSend(games->InTransaction ? "changed" : "no transaction");
    } catch (const EEngineError& error) {
        // The code goes to the test in place of the expected word, so a failure in the child shows
        // up there as a number.
        test::ChildSend(std::to_string(error.ErrorCode));
    }
    std::string line;
    // Keeps the process, and with it the connection and the open transaction, alive until the test
    // kills it.
    while (test::ChildReceive(line)) {
    }
    return 0;
}

// Unlike the test before it, this one uses the engine's client, kills it without warning and has
// another client waiting for one of the changed records at the time.
TEST_F(Server, AClientKilledInATransactionLeavesItsRecordsAsTheyWereOnceItsWindowPassed) {
    ResumeWindow = 1;
    test::TRawClient other;
    const uint32_t statement = StartWithTable(other, "CREATE TABLE t (id INTEGER, v INTEGER, PRIMARY KEY (id))");
    for (int id = 1; id <= 4; ++id)
        ASSERT_EQ(test::RunStatement(other, statement,
                                     "INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ")"),
                  0);
    // Reads the table directly from its folder, not through the server, so the result shows what
    // is stored. The sort by id makes two readings comparable position by position. The inner
    // block frees the statement before its directory is closed.
    auto tableRows = [&] {
        TDataDirectory* directory = DefaultEngineSession()->OpenDataDirectory("", Folder.File("games"));
        std::vector<TBytes> rows;
        {
            TQueryStatement select(directory);
            select.Prepare("SELECT id, v FROM t ORDER BY id");
            rows = ReadAll(*select.Execute()).Forward;
        }
        DefaultEngineSession()->CloseDataDirectory(directory);
        return rows;
    };
    const std::vector<TBytes> before = tableRows();
    ASSERT_EQ(before.size(), 4u);

    test::TChildProcess holder("remote_transaction_holder", {std::to_string(Process->Port())});
    ASSERT_EQ(holder.Expect(), "changed");
    // Another client's change of a record the holder changed waits for the holder's
    // transaction, and the server serves on meanwhile: it closes the holder's session.
    ASSERT_EQ(test::PrepareStatement(other, statement, "UPDATE t SET v = 5 WHERE id = 1"), 0);
    // Sent without waiting for the reply, which cannot come while the holder's transaction lasts.
    // A plain Call here would block before the kill is reached.
    ASSERT_TRUE(other.Send(Frame(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, nullptr))));
    // Gives the update time to reach the server and start waiting before the holder dies;
    // otherwise it might find the record already free.
    usleep(200000);
    holder.Kill(SIGKILL);
    // A process ended by a signal is reported as 128 plus the signal's number, 137 for SIGKILL.
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    // A long limit, because the reply has to wait for the holder's window of one second and the
    // rollback after it.
    const std::optional<TBytes> waited = other.Receive(30000);
    ASSERT_TRUE(waited);
    EXPECT_EQ(test::ResultOf(*waited), 0);
    EXPECT_EQ(test::RowsOf(*waited), 1);
    EXPECT_TRUE(Process->AwaitLog("closed (its resume window passed)")) << Process->Log();
    // Rolled back: the records as they were but for the waiting change, and free for
    // another client to change.
    const std::vector<TBytes> after = tableRows();
    ASSERT_EQ(after.size(), before.size());
    // Record 1 differs because the waiting update set its v from 1 to 5. Records 2 to 4 are
    // compared in full: the deleted record 3 is back, and the equal sizes show that the holder's
    // record 9 is gone.
    EXPECT_NE(after.front(), before.front());
    EXPECT_EQ(std::vector<TBytes>(after.begin() + 1, after.end()), std::vector<TBytes>(before.begin() + 1, before.end()));
    TBytes reply;
    // The values of v are now 5, 2, 3 and 4, so the condition picks record 1 by value and record 3
    // by id: two rows.
    EXPECT_EQ(test::RunStatement(other, statement, "UPDATE t SET v = 6 WHERE v = 5 OR id = 3", &reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 2);
    test::TRawClient next(Process->Port());
    const uint32_t own = StatementOn(next, "alice");
    // A session opened after the rollback changes records 2, 3 and 4, so no lock of the dead
    // client is left on them.
    EXPECT_EQ(test::RunStatement(next, own, "DELETE FROM t WHERE id >= 2", &reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 3);
}

// The server is stopped with four clients in different states: an engine session with an open
// database, a raw one in a transaction without changes, one with an uncommitted insert, and one
// that connected but sent nothing. None of them may hold up the stop.
TEST_F(Server, SigtermWithClientsConnectedRollsBackAndEndsWithStatusZero) {
    StartServer("rights alice Games = all\n");
    TDataSession* session = RemoteSession("alice", "s3cret");
    session->Connect();
    session->OpenDataDirectory("Games", "");
    test::TRawClient raw(Process->Port());
    ASSERT_NE(raw.ConnectSession(), 0u);
    ASSERT_EQ(raw.Login("alice", "s3cret"), 0);
    TBytes reply;
    ASSERT_EQ(raw.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
    ASSERT_EQ(raw.Call(REQUEST_STARTTXN, {Item<uint32_t>(Handle(reply))}), 0);
    test::TRawClient changing(Process->Port());
    const uint32_t statement = StatementOn(changing, "alice");
    ASSERT_EQ(test::RunStatement(changing, statement, "CREATE TABLE t (id INTEGER)"), 0);
    ASSERT_EQ(test::RunStatement(changing, statement, "START TRANSACTION"), 0);
    ASSERT_EQ(test::RunStatement(changing, statement, "INSERT INTO t VALUES (1)"), 0);
    test::TRawClient idle(Process->Port());  // connected, never a frame
    Process->Signal(SIGTERM);
    EXPECT_EQ(Process->Wait(), 0);
    // Counted after the server process has ended. The table was created outside the transaction
    // and stays; the insert inside it is gone.
    EXPECT_EQ(LocalRecords("t"), 0);
    EXPECT_TRUE(raw.ClosedByServer());
    const std::string log = Process->Log();
    EXPECT_NE(log.find("closed (the server stops)"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos);
}

// Takes valid requests, damages them in many ways and sends them over connections that are plain
// or compressed, logged in or not. After each connection an undamaged client opens and closes a
// database, so harm to the server shows close to the frames that caused it.
TEST_F(Server, BrokenFramesOfEveryKindNeitherCrashItNorDisturbAnotherClient) {
    StartServer();
    TDataSession* good = RemoteSession("alice", "s3cret");
    good->Connect();
    // The seed is fixed, and the standard defines this generator's output, so the sequence of
    // numbers is the same on every run.
    std::mt19937 random(20261224);
    // A number from 0 to below - 1. The bound must not be 0, as it is used as a divisor.
    auto number = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    auto bytes = [&](size_t count) {
        TBytes out(count);
        for (uint8_t& byte : out) byte = static_cast<uint8_t>(random());
        return out;
    };
    struct TRequest {
        uint16_t Code;
        std::vector<TBytes> Items;
    };
    const int32_t fortyTwo = 42;
    // The material to be damaged. Low handle numbers are used so that some frames can hit handles
    // that their session really holds. The 29 in the prepare request is the length of its
    // statement text.
    const std::vector<TRequest> valid = {
        {REQUEST_OPENDATADIR, {TextItem("Games")}},
        {REQUEST_TABLEEXISTS, {Item<uint32_t>(1), TextItem("T"), Item<uint8_t>(0)}},
        {REQUEST_SESSIONPARAMS, {Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(15),
                                 Item<uint16_t>(100), Item<uint8_t>(0), Item<uint16_t>(20)}},
        {REQUEST_COMMITTXN, {Item<uint32_t>(1), Item<uint8_t>(1), Item<uint8_t>(0)}},
        {REQUEST_ADDPASSWORD, {TextItem("pw")}},
        {REQUEST_STARTTXN, {Item<uint32_t>(1)}},
        {REQUEST_CLOSEDATADIR, {Item<uint32_t>(1)}},
        {REQUEST_CREATESTMT, {Item<uint32_t>(1)}},
        {REQUEST_PREPARESTMT, {Item<uint32_t>(2), Item<uint32_t>(29), TextItem("INSERT INTO t VALUES (?, 'x')"),
                               Item<uint8_t>(0), Item<int32_t>(-1)}},
        {REQUEST_EXECUTESTMT, test::ExecuteItems(2, &fortyTwo)},
        {REQUEST_FREESTMT, {Item<uint32_t>(2)}},
    };
    int frames = 0;
    int goodCalls = 0;
    int replies = 0;
    // A logged-in session of each kind, resumed by the next connection when it can be
    // (a login costs its hashing).
    uint32_t sessions[2] = {0, 0};
    // Two remainders mix the kinds of connection, repeating after six: connection 0 is plain
    // without a login, 1 compressed with one, 2 plain with one, 3 compressed without. The limit on
    // frames is tested between connections, so the last one may run past 3000.
    for (int connection = 0; frames < 3000; ++connection) {
        const bool compressed = connection % 2 == 1;
        const bool loggedIn = connection % 3 != 0;
        // Held in an optional because a resume may fail: emplace then drops that connection and
        // puts a fresh one in its place.
        std::optional<test::TRawClient> client;
        client.emplace(Process->Port());
        // A reference, so that the number of a new login lands in the array and the next
        // connection of the same kind can resume it.
        uint32_t& session = sessions[compressed];
        // The tests run from left to right: a resume is tried only when a login is wanted and a
        // session of this kind exists. When it fails, a new session is made and replaces the old
        // number. Sessions without a login are not remembered.
        if (!loggedIn || session == 0 || !client->Resume(session, !compressed)) {
            client.emplace(Process->Port());
            const uint32_t made = client->ConnectSession(!compressed);
            ASSERT_NE(made, 0u) << "connection " << connection;
            if (loggedIn) {
                ASSERT_EQ(client->Login("alice", "s3cret"), 0) << "connection " << connection;
                session = made;
            }
        }
        test::TRawClient& raw = *client;
        for (int i = 0; i < 100; ++i, ++frames) {
            const TRequest& request = valid[number(valid.size())];
            uint16_t code = request.Code;
            TBytes payload;
            // The items are joined into one run of bytes first, so that the damage below can cross
            // the borders between them.
            for (const TBytes& item : request.Items) payload.insert(payload.end(), item.begin(), item.end());
            // Mostly frames that hold together but say nonsense; now and then one whose
            // lengths do not hold, which ends its connection.
            const uint32_t kind = number(64);
            // One draw from 0 to 63 decides two things. Its remainder by 4 picks the damage to the
            // contents, and values from 61 up break the frame's lengths as well. So 20 changes
            // only the code, while 62 scatters random bytes and also breaks the payload length;
            // about one frame in twenty is of the second sort.
            switch (kind % 4) {
            case 0:  // a code at random
                // One time in four any 16-bit code; otherwise a code below 140, which meets served
                // codes far more often.
                code = static_cast<uint16_t>(number(4) == 0 ? random() : number(140));
                break;
            case 1:  // an item's length flipped, up to counts no frame holds
                if (payload.size() >= 4) {
                    // Half the time the largest 32-bit number, otherwise one below 67108864, so
                    // both an overflowing length and one that merely exceeds the frame are tried.
                    const uint32_t huge = number(2) ? 0xFFFFFFFFu : number(1u << 26);
                    std::memcpy(payload.data(), &huge, 4);
                }
                break;
            case 2:  // bytes at random inside the payload
                for (uint8_t& byte : payload)
                    if (number(3) == 0) byte = static_cast<uint8_t>(random());
                break;
            case 3:  // items of random bytes
                payload = bytes(number(64));
                break;
            }
            // Frame works out the outer lengths from the damaged payload, so up to this point the
            // frame is well formed from the outside and the server has to look into the contents.
            TBytes frame = Frame(code, {payload}, compressed);
            // zlib garbage: a payload that is no zlib stream on a compressed session.
            if (compressed && number(16) == 0) frame = Frame(code, {bytes(1 + number(40))}, false);
            bool answered = true;
            if (kind >= 61) {
                answered = false;
                if (kind == 61) {  // the frame's own length flipped
                    // Either close to the 32-bit limit or from 0 to 8, too small for a real frame.
                    const uint32_t total = number(2) ? 0xFFFFFFF0u : number(9);
                    std::memcpy(frame.data(), &total, 4);
                } else if (kind == 62) {  // the payload length out of step with the total
                    // Flips between 1 and 255 into one byte of the payload length. The value 0 is
                    // left out, as it would change nothing.
                    frame[6] ^= static_cast<uint8_t>(1 + number(255));
                } else {  // a frame cut short
                    // The new size is less than the old one in every case and may be 0, which
                    // sends nothing at all.
                    frame.resize(number(frame.size()));
                }
            }
            // A failed send means that the server has ended the connection over an earlier frame.
            // That is allowed; the outer loop goes on with the next connection.
            if (!raw.Send(frame)) break;
            if (!answered) {
                // A frame whose lengths do not hold ends its connection or waits for bytes
                // that never come.
                raw.Close();
                break;
            }
            // No reply means that the connection ended, or that none came within the limit. Frames
            // are counted only after a reply, because a break skips the loop's counters.
            if (!raw.Receive(5000)) break;
            ++replies;
        }
        // The well-behaved client is served all along.
        TDataDirectory* games = good->OpenDataDirectory("Games", "");
        // Runs after every connection, including those that a broken frame ended early.
        EXPECT_NE(games->RemoteHandle, 0u);
        good->CloseDataDirectory(games);
        ++goodCalls;
    }
    EXPECT_GE(goodCalls, 10);
    EXPECT_GE(replies, 2000);
    // Asked before the signal, so a crash during the loop is seen as one and not mistaken for the
    // stop below.
    EXPECT_TRUE(Process->Running());
    good->Disconnect();
    Process->Signal(SIGTERM);
    EXPECT_EQ(Process->Wait(), 0) << Process->Log();
}

// Two users share a table with different rights: carol creates and updates it, while alice may
// only read and insert. alice then loses her connection after an insert and repeats it.
TEST_F(Server, StatementsRunWithTheirUsersRightsAndAResentInsertCountsOnce) {
    // StartServer adds alice alone, so carol is added before it. It also rewrites the
    // configuration, which is why the same rights line is passed twice.
    WriteConfig("rights carol Games = all\n");
    ASSERT_EQ(test::AddServerUser(Config(), "carol", "s3cret"), 0);
    StartServer("rights carol Games = all\n");
    TBytes reply;
    test::TRawClient carol(Process->Port());
    const uint32_t owner = StatementOn(carol, "carol");
    ASSERT_EQ(test::RunStatement(carol, owner, "CREATE TABLE t (id INTEGER, v INTEGER)"), 0);

    TBytes execute;
    std::optional<TBytes> executed;
    uint32_t session = 0;
    {
        test::TRawClient alice(Process->Port());
        const uint32_t statement = StatementOn(alice, "alice");
        session = LastSession;
        // Rights are checked when the statement is prepared, so a forbidden one fails before any
        // execute. The same handle then takes the permitted texts.
        EXPECT_EQ(test::PrepareStatement(alice, statement, "DELETE FROM t"), QUARNE_REMOTENOTAUTH);
        ASSERT_EQ(test::PrepareStatement(alice, statement, "SELECT * FROM t", &reply), 0);
        EXPECT_EQ(test::ReplyItem(reply, 0), TBytes{SqlStatementType::Select});
        ASSERT_EQ(test::PrepareStatement(alice, statement, "INSERT INTO t VALUES (?, 5)", &reply), 0);
        EXPECT_EQ(test::ReplyItem(reply, 0), TBytes{SqlStatementType::Insert});
        const int32_t one = 1;
        ASSERT_EQ(alice.Call(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, &one), &reply), 0);
        EXPECT_EQ(test::RowsOf(reply), 1);
        // A handle that was not given out is refused as an invalid request; the insert prepared on
        // the real handle stays usable.
        EXPECT_EQ(alice.Call(REQUEST_EXECUTESTMT, test::ExecuteItems(statement + 7, &one)),
                  QUARNE_REMOTEINVREQUEST);
        // The second insert runs; the connection breaks before its reply counts.
        const int32_t two = 2;
        // The bytes are kept so that the repeat after the resume is the identical frame.
        execute = Frame(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, &two));
        ASSERT_TRUE(alice.Send(execute));
        executed = alice.Receive();
        ASSERT_TRUE(executed);
    }
    // The client resumes and sends the insert once more: answered as before, not run again.
    std::optional<test::TRawClient> resumed;
    // Up to 200 tries, 10 ms apart, about two seconds. A failed try clears the optional, so the
    // assert after the loop tells success from running out of tries.
    for (int attempt = 0; attempt < 200; ++attempt) {
        resumed.emplace(Process->Port());
        if (resumed->Resume(session)) break;
        resumed.reset();
        usleep(10000);  // until the server has seen the old connection go
    }
    ASSERT_TRUE(resumed);
    ASSERT_TRUE(resumed->Send(execute));
    // The whole reply is compared, so the row count in it must be that of the first run.
    EXPECT_EQ(resumed->Receive(), executed);
    // Two rows, with the ids 1 and 2. A repeat that had run again would have made it three.
    ASSERT_EQ(test::RunStatement(carol, owner, "UPDATE t SET v = 6", &reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 2);
    EXPECT_EQ(LocalRecords("t"), 2);
    EXPECT_EQ(carol.Call(REQUEST_FREESTMT, {Item<uint32_t>(owner)}), 0);
    // The first call gave the handle up, so freeing it a second time is refused.
    EXPECT_EQ(carol.Call(REQUEST_FREESTMT, {Item<uint32_t>(owner)}), QUARNE_REMOTEINVREQUEST);
}

// While an execute runs, the server sends callback frames ahead of the final reply, and the client
// has to answer each one before the work goes on. The 300 records make the update long enough for
// several of them.
TEST_F(Server, AnExecuteReportsItsProgressToAClientThatAsksAndStopsWhenToldTo) {
    test::TRawClient client;
    const uint32_t statement = StartWithTable(client, "CREATE TABLE t (id INTEGER, v INTEGER)");
    ASSERT_EQ(test::PrepareStatement(client, statement, "INSERT INTO t VALUES (?, 0)"), 0);
    for (int32_t i = 0; i < 300; ++i)
        ASSERT_EQ(client.Call(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, &i)), 0);
    // Answers each callback with abortAt's flag once percent reaches it; the callbacks seen.
    auto update = [&](int abortAt, TBytes& reply) {
        EXPECT_EQ(test::PrepareStatement(client, statement, "UPDATE t SET v = v + 1"), 0);
        std::vector<TBytes> items = test::ExecuteItems(statement, nullptr);
        // The last item of an execute asks for progress. It is off in the items as built, so other
        // tests see a single reply.
        items.back() = Item<uint8_t>(1);  // progress wanted
        EXPECT_TRUE(client.Send(Frame(REQUEST_EXECUTESTMT, items)));
        int callbacks = 0;
        for (;;) {
            const auto frame = client.Receive();
            // A lost connection gives -1, which fails the minimum count in the checks below.
            if (!frame) return -1;
            if (test::ResultOf(*frame) != QUARNE_REMOTECALLBACK) {
                reply = *frame;
                return callbacks;
            }
            ++callbacks;
            // The first item of a callback tells its kind, two bytes with the low one first: 12
            // for progress here, 13 for further statements and 11 for a table password in the
            // tests that follow.
            EXPECT_EQ(test::ReplyItem(*frame, 0), (TBytes{12, 0}));
            const TBytes percent = test::ReplyItem(*frame, 1);
            // The percentage also takes two bytes, but it stays within 100, so the low byte is
            // enough to compare.
            const bool stop = percent.size() == 2 && percent[0] >= abortAt;
            EXPECT_TRUE(client.Send(Frame(REQUEST_CALLBACKRESPONSE, {Item<uint8_t>(stop)})));
        }
    };
    TBytes reply;
    // No percentage reaches 101, so this update is told to go on each time and changes all 300
    // rows.
    EXPECT_GE(update(101, reply), 5);
    EXPECT_EQ(test::ResultOf(reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 300);
    // Told to stop at the first callback of 50 percent or more. The execute must then end early,
    // with fewer rows than the table holds.
    EXPECT_GE(update(50, reply), 1);
    EXPECT_LT(test::RowsOf(reply), 300);
    // The session goes on serving.
    EXPECT_EQ(test::RunStatement(client, statement, "UPDATE t SET v = 0 WHERE id = 1", &reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 1);
}

// One prepared text can hold several statements. Each one after the first is announced by a
// callback with its type, so a remote client can follow the state of the transaction.
TEST_F(Server, AnExecuteAnnouncesEachFurtherStatementOfItsText) {
    test::TRawClient client;
    const uint32_t statement = StartWithTable(client, "CREATE TABLE t (id INTEGER)");
    ASSERT_EQ(test::PrepareStatement(client, statement,
                                     "INSERT INTO t VALUES (1); START TRANSACTION; INSERT INTO t VALUES (2); COMMIT"),
              0);
    ASSERT_TRUE(client.Send(Frame(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, nullptr))));
    std::vector<uint8_t> announced;
    std::optional<TBytes> frame;
    // These callbacks need no answer, unlike those for progress, so the loop only reads. It ends
    // at the first other frame, the final reply, or when the connection is lost.
    while ((frame = client.Receive()) && test::ResultOf(*frame) == QUARNE_REMOTECALLBACK) {
        EXPECT_EQ(test::ReplyItem(*frame, 0), (TBytes{13, 0}));
        announced.push_back(test::ReplyItem(*frame, 1).at(0));
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(test::ResultOf(*frame), 0);
    // The rows of both inserts are added together, one before the transaction and one inside it.
    EXPECT_EQ(test::RowsOf(*frame), 2);
    // Three entries for four statements, since the first runs without being announced.
    EXPECT_EQ(announced, (std::vector<uint8_t>{SqlStatementType::StartTransaction, SqlStatementType::Insert,
                                               SqlStatementType::Commit}));
    EXPECT_EQ(LocalRecords("t"), 2);
}

// The prepare of a statement on an encrypted table cannot finish without the password, so the
// server asks for it in the middle of the request. A second session does the inserting, apart from
// the one that created the table.
TEST_F(Server, AnEncryptedTableAsksTheClientForItsPassword) {
    test::TRawClient owner;
    const uint32_t made = StartWithTable(owner, "CREATE TABLE s (id INTEGER, ENCRYPTED WITH 'tablekey')");
    (void)made;
    // Answers the password callbacks of a prepare: first adds the passwords, then says
    // whether one was supplied; the prepare's own reply.
    auto prepareAnswering = [&](test::TRawClient& client, uint32_t statement,
                                const std::vector<std::string>& passwords, bool supplied) {
        const std::string text = "INSERT INTO s VALUES (1)";
        // Sent by hand instead of through PrepareStatement, because callbacks arrive before the
        // prepare's own reply.
        client.Send(Frame(REQUEST_PREPARESTMT, {Item<uint32_t>(statement), Item<uint32_t>(static_cast<uint32_t>(text.size())),
                                                TextItem(text), Item<uint8_t>(0), Item<int32_t>(-1)}));
        int asked = 0;
        for (;;) {
            auto frame = client.Receive();
            // Ends at the first frame that is not a callback. The frame is empty if the connection
            // was lost, so callers test it before they read the result.
            if (!frame || test::ResultOf(*frame) != QUARNE_REMOTECALLBACK) return std::make_pair(asked, frame);
            ++asked;
            EXPECT_EQ(test::ReplyItem(*frame, 0), (TBytes{11, 0}));
            // The connection still takes requests while the prepare waits, so passwords are added
            // with ordinary calls before the callback is answered.
            for (const std::string& password : passwords)
                EXPECT_EQ(client.Call(REQUEST_ADDPASSWORD, {TextItem(password)}), 0);
            client.Send(Frame(REQUEST_CALLBACKRESPONSE, {Item<uint8_t>(supplied)}));
        }
    };
    test::TRawClient client(Process->Port());
    const uint32_t statement = StatementOn(client, "alice");
    // Nothing is supplied, so the server asks once, takes no for an answer and fails the prepare.
    auto [refusedAsks, refused] = prepareAnswering(client, statement, {}, false);
    EXPECT_EQ(refusedAsks, 1);
    ASSERT_TRUE(refused);
    EXPECT_NE(test::ResultOf(*refused), 0);
    // The wrong password comes first to show that one that does not fit does no harm as long as
    // another one does. The number of questions is left open.
    auto [asks, accepted] = prepareAnswering(client, statement, {"wrong", "tablekey"}, true);
    EXPECT_GE(asks, 1);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(test::ResultOf(*accepted), 0);
    TBytes reply;
    // The password stays with the session, so the execute completes without another callback.
    ASSERT_EQ(client.Call(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, nullptr), &reply), 0);
    EXPECT_EQ(test::RowsOf(reply), 1);
}

// The engine's own statement class over the network, from creating a table to parameters and a
// text with a transaction. Each statement sits in a block so that it is freed before its directory
// is closed.
TEST_F(Server, TheEnginesRemoteStatementsRunOnIt) {
    StartServer("rights alice Games = all\n");
    TDataSession* session = RemoteSession("alice", "s3cret");
    session->Connect();
    TDataDirectory* games = session->OpenDataDirectory("Games", "");
    {
        TQueryStatement create(games);
        create.Prepare("CREATE TABLE t (id INTEGER, v INTEGER)");
        create.Execute();
    }
    {
        TQueryStatement insert(games);
        insert.Prepare("INSERT INTO t VALUES (?, 5)");
        const TFieldDescriptor descriptor = MakeParamDescriptor(1, "p", FieldType::Integer, 0, 4, 0, 0);
        // One leading byte, kept at 1, followed by the four bytes of the integer. params refers to
        // this buffer, so writing a new id into it is enough to run the insert again with another
        // value.
        uint8_t buffer[5] = {1};
        const TFieldDescriptor* descriptors[] = {&descriptor};
        const TParamValues params{descriptors, 1, buffer, sizeof buffer, {}};
        for (const int32_t id : {1, 2, 3}) {
            std::memcpy(buffer + 1, &id, 4);
            insert.Execute(&params);
            EXPECT_EQ(insert.RowsAffected, 1);
        }
    }
    {
        TQueryStatement update(games);
        update.Prepare("START TRANSACTION; UPDATE t SET v = 6 WHERE id >= 2; COMMIT");
        update.Execute();
        EXPECT_EQ(update.RowsAffected, 2);
        // The transaction began and ended inside one text on the server. The directory on the
        // client's side must have followed it to its end.
        EXPECT_FALSE(games->InTransaction);
    }
    EXPECT_EQ(LocalRecords("t"), 3);
    session->CloseDataDirectory(games);
}

// The table t of the result tests on games: ids 1 to 11 (the primary key), a value and a
// name each.
void MakeResultTable(TDataDirectory* games) {
    // Works on whatever directory it is given. Eleven inserts run from a single prepared text. The
    // values of v do not follow the ids, so a sort by v shows, and id 4 has no name, so a NULL
    // passes through the results too.
    TQueryStatement create(games);
    create.Prepare("CREATE TABLE t (id INTEGER, v INTEGER, name CHAR(12), PRIMARY KEY (id))");
    create.Execute();
    TQueryStatement insert(games);
    insert.Prepare(
        "INSERT INTO t VALUES (1, 7, 'a');"
        "INSERT INTO t VALUES (2, 3, 'b');"
        "INSERT INTO t VALUES (3, 9, 'c');"
        "INSERT INTO t VALUES (4, 1, NULL);"
        "INSERT INTO t VALUES (5, 5, 'e');"
        "INSERT INTO t VALUES (6, 8, 'f');"
        "INSERT INTO t VALUES (7, 2, 'g');"
        "INSERT INTO t VALUES (8, 6, 'h');"
        "INSERT INTO t VALUES (9, 4, 'i');"
        "INSERT INTO t VALUES (10, 0, 'j');"
        "INSERT INTO t VALUES (11, 3, 'k')");
    insert.Execute();
}

// Runs each query twice over the same files, remotely and in this program, and compares what the
// two cursors give. The cases cover results computed into their own set and live ones read from
// the table.
TEST_F(Server, ASelectsResultCursorReadsAsTheLocalOneCannedOrLive) {
    StartServer("rights alice Games = all\n");
    TDataSession* session = RemoteSession("alice", "s3cret");
    session->Connect();
    TDataDirectory* games = session->OpenDataDirectory("Games", "");
    MakeResultTable(games);
    const TFieldDescriptor descriptor = MakeParamDescriptor(1, "p", FieldType::Integer, 0, 4, 0, 0);
    // The value is stored with its low byte first, so changing buffer[1] alone changes the id
    // compared with.
    uint8_t buffer[5] = {1, 2, 0, 0, 0};  // id > 2
    const TFieldDescriptor* descriptors[] = {&descriptor};
    const TParamValues params{descriptors, 1, buffer, sizeof buffer, {}};
    struct TCase {
        const char* Text;
        uint8_t Live;
        // The rows with the value 2, then with 9.
        size_t Rows, RowsAgain;
    };
    // Above 2 there are the ids 3 to 11, nine rows; above 9 only 10 and 11. The last query asks
    // for equality and finds one row for either value. The computed column and the sort in the
    // first query make its result canned although a live one is requested.
    const TCase cases[] = {
        {"SELECT id, v * 2 AS w, name FROM t WHERE id > ? ORDER BY w", 0, 9, 2},
        {"SELECT * FROM t WHERE id > ?", 1, 9, 2},
        {"SELECT name, id FROM t WHERE id > ?", 1, 9, 2},
        // Served by the primary index: a range in its order, and one key.
        {"SELECT * FROM t WHERE id > ? ORDER BY id", 1, 9, 2},
        {"SELECT id, name FROM t WHERE id = ?", 1, 1, 1},
    };
    TDataSession* local = DefaultEngineSession();
    TDataDirectory* folder = local->OpenDataDirectory("", Folder.File("games"));
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Text);
        TQueryStatement remote(games);
        // This is only a request. What was granted is read from LiveResult after the prepare.
        remote.RequestLive = 1;
        remote.Prepare(item.Text);
        EXPECT_EQ(remote.LiveResult, item.Live);
        TDataCursor* result = remote.Execute(&params);
        ASSERT_NE(result, nullptr);
        result->SetReadAheadCount(3);  // entries left over at every turn
        const TResultRows got = ReadAll(*result);

        TQueryStatement own(folder);
        own.RequestLive = 1;
        own.Prepare(item.Text);
        TDataCursor* expected = own.Execute(&params);
        ASSERT_NE(expected, nullptr);
        const TResultRows wanted = ReadAll(*expected);
        // Tied to a known number, so that two results that are wrong in the same way do not count
        // as equal.
        EXPECT_EQ(wanted.Forward.size(), item.Rows);
        EXPECT_EQ(got.Forward, wanted.Forward);
        EXPECT_EQ(got.Backward, wanted.Backward);
        EXPECT_EQ(got.Blocks, wanted.Forward);
        EXPECT_EQ(got.Turn, wanted.Forward.front());
        EXPECT_EQ(got.Count, wanted.Count);
        EXPECT_EQ(remote.RowsAffected, own.RowsAffected);

        // Executed again with another value, the same result cursor reads the new rows.
        buffer[1] = 9;
        // The return value is ignored on purpose: the cursor from the first execute must show the
        // new rows by itself, without what it had read ahead before.
        remote.Execute(&params);
        EXPECT_EQ(ReadAll(*result).Forward.size(), item.RowsAgain);
        // Back to 2, so the next query starts with the value its row counts assume.
        buffer[1] = 2;
    }
    local->CloseDataDirectory(folder);
    session->CloseDataDirectory(games);
}

// When a text holds several statements, the result may come from one in the middle or at the end.
// The remote statement must then report the same type, liveness, rows and result as a local one,
// although these can change after the prepare.
TEST_F(Server, ASelectFurtherOnInItsTextGivesItsResultAsLocally) {
    StartServer("rights alice Games = all\n");
    TDataSession* session = RemoteSession("alice", "s3cret");
    session->Connect();
    TDataDirectory* games = session->OpenDataDirectory("Games", "");
    MakeResultTable(games);
    TDataSession* local = DefaultEngineSession();
    TDataDirectory* folder = local->OpenDataDirectory("", Folder.File("games"));
    // Each text changes nothing a second run would change otherwise: it runs remotely, then
    // locally on the same folder.
    const char* texts[] = {
        "UPDATE t SET v = 0 WHERE id = 1; SELECT id, v FROM t ORDER BY v",
        // live, and read through the primary index once it ran
        "UPDATE t SET v = 0 WHERE id = 1; SELECT * FROM t WHERE id = 3",
        "SELECT COUNT(*) FROM t; SELECT name, id FROM t WHERE id > 8",
        "SELECT * FROM t; UPDATE t SET v = 0 WHERE id = 1",
        "START TRANSACTION; SELECT name FROM t WHERE id < 4; ROLLBACK; SELECT id FROM t WHERE id = 11",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TQueryStatement remote(games);
        remote.RequestLive = 1;
        remote.Prepare(text);
        TDataCursor* result = remote.Execute();
        TQueryStatement own(folder);
        own.RequestLive = 1;
        own.Prepare(text);
        TDataCursor* expected = own.Execute();
        EXPECT_EQ(remote.StatementType, own.StatementType);
        EXPECT_EQ(remote.LiveResult, own.LiveResult);
        EXPECT_EQ(remote.RowsAffected, own.RowsAffected);
        EXPECT_FALSE(games->InTransaction);
        // Both sides must agree on whether there is a result at all. The reads below need one, so
        // the loop goes on to the next text when there is none.
        ASSERT_EQ(result == nullptr, expected == nullptr);
        if (expected == nullptr) continue;
        const TResultRows got = ReadAll(*result);
        const TResultRows wanted = ReadAll(*expected);
        // Guards against two empty results that would match without showing anything.
        EXPECT_FALSE(wanted.Forward.empty());
        EXPECT_EQ(got.Forward, wanted.Forward);
        EXPECT_EQ(got.Backward, wanted.Backward);
        EXPECT_EQ(got.Count, wanted.Count);
    }
    local->CloseDataDirectory(folder);
    session->CloseDataDirectory(games);
}

// A result cursor is a handle of its own, given out by the prepare of a select. It is tried with
// odd items, from another session and after its statement was freed.
TEST_F(Server, AResultCursorHandleServesOnlyItsSessionWhileItsStatementLives) {
    test::TRawClient client;
    const uint32_t statement = StartWithTable(client, "CREATE TABLE t (id INTEGER)");
    for (const char* insert : {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"})
        ASSERT_EQ(test::RunStatement(client, statement, insert), 0);
    TBytes reply;
    // A canned result: the type and the three flags, then the cursor's handle.
    ASSERT_EQ(test::PrepareStatement(client, statement, "SELECT id + 1 AS n FROM t", &reply), 0);
    ASSERT_EQ(test::ReplyItem(reply, 4).size(), 4u);
    // Wrapped as an item again, since ReplyItem gives the bare content without its length.
    const TBytes handleItem = test::BytesItem(test::ReplyItem(reply, 4));
    ASSERT_EQ(client.Call(REQUEST_EXECUTESTMT, test::ExecuteItems(statement, nullptr)), 0);
    // The items of a read by position: the cursor's handle, three that stay the same throughout
    // this test, and the number of records to read ahead.
    auto position = [&](int32_t readAhead) {
        return std::vector<TBytes>{handleItem, Item<uint32_t>(0), Item<uint8_t>(1), Item<uint8_t>(0),
                                   Item<int32_t>(readAhead)};
    };
    // A read-ahead of a billion is accepted for a table of two records: it is an upper limit, and
    // the server sends what there is.
    ASSERT_EQ(client.Call(REQUEST_GETNEXTRECORD, position(1000000000), &reply), 0);
    EXPECT_EQ(test::ReplyItem(reply, 0), (TBytes{0, 0}));
    struct TCase {
        const char* What;
        std::vector<TBytes> Items;
    };
    // Each row spoils one thing in an otherwise valid read. The last one gives a real handle of
    // the wrong kind, so a handle must fit its use as well as exist.
    const TCase malformed[] = {
        {"negative read-ahead", position(-1)},
        {"a key of another size", {handleItem, Item<uint16_t>(0), Item<uint8_t>(1), Item<uint8_t>(0), Item<int32_t>(1)}},
        {"no count", {handleItem, Item<uint32_t>(0), Item<uint8_t>(1), Item<uint8_t>(0)}},
        {"the statement's handle", {Item<uint32_t>(statement), Item<uint32_t>(0), Item<uint8_t>(1), Item<uint8_t>(0), Item<int32_t>(1)}},
    };
    for (const TCase& item : malformed)
        EXPECT_EQ(client.Call(REQUEST_GETNEXTRECORD, item.Items), QUARNE_REMOTEINVREQUEST) << item.What;
    std::vector<TBytes> block = position(0);
    // For a block the last item is the number of records wanted. A number this large is refused,
    // whereas the read-ahead above was merely limited.
    block.back() = Item<int32_t>(INT32_MAX);
    EXPECT_EQ(client.Call(REQUEST_READRECORDBLOCK, block), QUARNE_REMOTEINVREQUEST);

    // Another session cannot use the handle.
    test::TRawClient other(Process->Port());
    // Logged in as the same user on the same database, so only the session differs.
    StatementOn(other, "alice");
    EXPECT_EQ(other.Call(REQUEST_GETNEXTRECORD, position(1)), QUARNE_REMOTEINVREQUEST);
    // Freeing the statement frees its result.
    ASSERT_EQ(client.Call(REQUEST_FREESTMT, {Item<uint32_t>(statement)}), 0);
    EXPECT_EQ(client.Call(REQUEST_GETNEXTRECORD, position(1)), QUARNE_REMOTEINVREQUEST);
}

// First the engine's client over TLS, then a login by hand with the raw bytes recorded, then a
// client without TLS at the same port.
TEST_F(Server, WithACertificateItSpeaksTlsAndNoPasswordCrossesTheWire) {
    // Writes the certificate files into the folder, so it has to come before the start of the
    // server that reads them.
    const test::TTestCertificates certificates(Folder.Path());
    StartServer("certificate = " + certificates.CertificateFile + "\nkey = " + certificates.KeyFile + "\n");
    TDataSession* session = RemoteSession("alice", "s3cret");
    session->RemoteTls.Enabled = true;
    session->RemoteTls.CaFile = certificates.CaFile;
    session->Connect();
    TDataDirectory* games = session->OpenDataDirectory("Games", "");
    EXPECT_NE(games->RemoteHandle, 0u);
    session->CloseDataDirectory(games);
    session->Disconnect();

    // A login by hand over TLS, every byte on the wire kept.
    test::TWireLog wire;
    const platform::TTlsClientContext context(certificates.CaFile, "127.0.0.1");
    // The recorder sits between the socket and TLS, so it sees the bytes as they travel, already
    // encrypted.
    auto stream = platform::TlsConnect(test::Captured(test::ConnectLoopback(Process->Port()), wire), context);
    // A read may return fewer bytes than asked for, so it is repeated until the length is reached.
    // A read of 0 is the end of the stream and gives false.
    auto readFully = [&](uint8_t* to, size_t length) {
        for (size_t got = 0; got < length;) {
            const size_t read = stream->Read(to + got, length - got);
            if (read == 0) return false;
            got += read;
        }
        return true;
    };
    // Sends one frame and gives the result code of its reply. The first ten bytes are read alone
    // because the total length is in the first four; a total of 30 then leaves 20 more to read. A
    // stream that ends early gives 0xFFFF, which cannot pass for success.
    auto exchange = [&](const TBytes& frame) {
        stream->Write(frame.data(), frame.size());
        TBytes reply(10);
        if (!readFully(reply.data(), 10)) return uint16_t{0xFFFF};
        uint32_t total = 0;
        std::memcpy(&total, reply.data(), 4);
        // The maximum keeps the ten bytes already read and stops the subtraction below from
        // wrapping round when the total is smaller.
        reply.resize(std::max<uint32_t>(total, 10));
        if (!readFully(reply.data() + 10, reply.size() - 10)) return uint16_t{0xFFFF};
        return test::ResultOf(reply);
    };
    EXPECT_EQ(exchange(Frame(REQUEST_CONNECTPARAMS, {Item<int64_t>(32100), Item<uint8_t>(1), TextItem("tls")})), 0);
    EXPECT_EQ(exchange(Frame(REQUEST_LOGIN, {TextItem("alice"), TextItem("s3cret")})), 0);
    stream.reset();
    // Shows that the recorder did catch the traffic; without it the two searches below would also
    // succeed on an empty record.
    EXPECT_GT(wire.Bytes().size(), 100u);
    EXPECT_EQ(wire.Bytes().find("s3cret"), std::string::npos);
    EXPECT_EQ(wire.Bytes().find("alice"), std::string::npos);

    // A plaintext client at the TLS port fails cleanly; the server goes on.
    test::TRawClient plain(Process->Port());
    // A connect without TLS gets no session, shown by the number 0. The login after it proves that
    // the failed handshake did not harm the server.
    EXPECT_EQ(plain.ConnectSession(), 0u);
    TDataSession* again = RemoteSession("alice", "s3cret");
    again->RemoteTls.Enabled = true;
    again->RemoteTls.CaFile = certificates.CaFile;
    again->Connect();
    EXPECT_TRUE(again->LoggedIn);
}

// A client program: appends count records to t and adds 1 to c's counter as often, each
// statement on its own.
QUARNE_TEST_CHILD(server_writer) {
    // Uses raw frames only, so the child needs no engine of its own.
    const int port = std::stoi(args.at(0));
    const int count = std::stoi(args.at(1));
    test::TRawClient client(port);
    uint32_t statement = 0;
    test::OpenStatement(client, "alice", "s3cret", "Games", statement);
    // Each way to fail has its own exit status: 3 for the login or the statement, 4 for the insert
    // and 5 for the update.
    if (statement == 0) return 3;
    TBytes reply;
    for (int i = 0; i < count; ++i) {
        if (test::RunStatement(client, statement, "INSERT INTO t VALUES (" + std::to_string(i) + ")", &reply) != 0 ||
            test::RowsOf(reply) != 1)
            return 4;
        // Reads and writes the same single record as every other writer. If two updates
        // overlapped, one addition would be lost and the final counter would fall short.
        if (test::RunStatement(client, statement, "UPDATE c SET n = n + 1", &reply) != 0 ||
            test::RowsOf(reply) != 1)
            return 5;
    }
    client.Call(REQUEST_LOGOUT, {});
    return 0;
}

// Sixteen processes write at the same time, each through its own session. The appends test the
// growth of a table, the counter tests changes to one record.
TEST_F(Server, ManyClientsAtOnceOnOneTableLoseNoChange) {
    test::TRawClient setup;
    // The table has no primary key, as every program inserts the same ids from 0 to 99.
    const uint32_t statement = StartWithTable(setup, "CREATE TABLE t (id INTEGER)");
    ASSERT_EQ(test::RunStatement(setup, statement, "CREATE TABLE c (n INTEGER)"), 0);
    ASSERT_EQ(test::RunStatement(setup, statement, "INSERT INTO c VALUES (0)"), 0);
    constexpr int Programs = 16;
    constexpr int Rounds = 100;  // an append and an update each
    std::vector<std::unique_ptr<test::TChildProcess>> programs;
    // All programs are started before the first is waited for, so that their work overlaps.
    for (int i = 0; i < Programs; ++i)
        programs.push_back(std::make_unique<test::TChildProcess>(
            "server_writer", std::vector<std::string>{std::to_string(Process->Port()), std::to_string(Rounds)}));
    for (auto& program : programs) EXPECT_EQ(program->Wait(), 0);
    TBytes reply;
    // Checks the counter through an update that changes nothing: its condition holds only if n is
    // exactly 16 times 100, or 1600, and then one row is reported.
    ASSERT_EQ(test::RunStatement(setup, statement,
                                 "UPDATE c SET n = n WHERE n = " + std::to_string(Programs * Rounds), &reply),
              0);
    EXPECT_EQ(test::RowsOf(reply), 1);
    // The appends are counted from the files themselves, 1600 records, so the check does not rest
    // on what the server reports.
    EXPECT_EQ(LocalRecords("t"), Programs * Rounds);
    EXPECT_EQ(LocalRecords("c"), 1);
}

}  // namespace
}  // namespace quarne
