// The session list, the session component and the engine exception.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "components/engine_error.h"
#include "components/quarne_database.h"
#include "components/quarne_session.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/session/remote_client.h"
#include "engine/storage/byte_order.h"
#include "engine/wire/request_codes.h"
#include "platform/classes/form_description.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "tests/components/component_test_support.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixtures.h"

namespace quarne::test {
namespace {

using SessionList = ComponentTest;

// The two lookups differ on a miss: FindSession returns nullptr for "Third", while GetSession
// raises. Callers that cannot go on without a session use the second.
TEST_F(SessionList, FindsSessionsByNameWithoutRegardToCase) {
    TQUARNESession* first = DefaultSession();
    EXPECT_EQ(first->SessionName(), "Default");
    EXPECT_TRUE(first->IsDefault());
    EXPECT_EQ(Sessions().FindSession("default"), first);
    // An empty name stands for the default session.
    EXPECT_EQ(Sessions().GetSession(""), first);
    TQUARNESession other(nullptr);
    other.SetSessionName("Second");
    EXPECT_EQ(Sessions().FindSession("SECOND"), &other);
    EXPECT_FALSE(other.IsDefault());
    EXPECT_EQ(Sessions().FindSession("Third"), nullptr);
    EXPECT_EQ(MessageOf([] { Sessions().GetSession("Third"); }), "Session name Third is not valid.");
}

// The steps build on each other: a refused name must not be stored, which the Open that follows
// proves by still finding no name, and a name that was taken is fixed for as long as the session
// is active.
TEST_F(SessionList, SessionNamesAreCheckedBeforeTheyAreTaken) {
    TQUARNESession session(nullptr);
    // The clash is found without regard to case, since the existing session is called "Default";
    // the message quotes the name as it was passed in.
    EXPECT_EQ(MessageOf([&] { session.SetSessionName("DEFAULT"); }),
              "Session name DEFAULT already exists.");
    EXPECT_EQ(MessageOf([&] { session.Open(); }), "Session name is missing.");
    EXPECT_FALSE(session.Active());
    session.SetSessionName("Mine");
    session.Open();
    EXPECT_EQ(MessageOf([&] { session.SetSessionName("Other"); }),
              "Cannot perform this operation on an active session.");
    // Connection settings are frozen by the same rule as the name, whatever the session's type:
    // this one is local.
    EXPECT_EQ(MessageOf([&] { session.SetRemoteHost("server"); }),
              "Cannot perform this operation on an active session.");
    EXPECT_EQ(session.SessionName(), "Mine");
}

TEST_F(SessionList, SettingsAfterConstructionAndTheirLimits) {
    TQUARNESession session(nullptr);
    EXPECT_EQ(session.EngineVersion(), "3.21");
    EXPECT_FALSE(session.Active());
    EXPECT_TRUE(session.KeepConnections());
    EXPECT_EQ(session.LockRetryCount(), 15);
    EXPECT_EQ(session.LockWaitTime(), 100);
    EXPECT_EQ(session.LockProtocol(), lpPessimistic);
    EXPECT_EQ(session.ProgressSteps(), 20);
    EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(session.RemotePort(), 12005);
    EXPECT_EQ(session.SessionType(), stLocal);
    // An out-of-range value is dropped without an error, so 101 leaves the 20 in place. The upper
    // bound itself is allowed, as the 100 below shows.
    session.SetProgressSteps(101);
    EXPECT_EQ(session.ProgressSteps(), 20);
    session.SetProgressSteps(100);
    EXPECT_EQ(session.ProgressSteps(), 100);
}

// Settings made before Open are copied into the engine session when it is created; those made
// later go straight through to it. Both ways are checked on the engine session's own fields, not
// on the component's getters.
TEST_F(SessionList, SettingsReachTheEngineSessionAtOpenAndLive) {
    TQUARNESession session(nullptr);
    session.SetSessionName("Settings");
    session.SetLockWaitTime(250);
    session.SetLockProtocol(lpOptimistic);
    session.SetPrivateDir(Dir.Path());
    session.Open();
    // Taken after Open, and distinct from the default session's, so settings of one session cannot
    // leak into another.
    TDataSession* engine = session.EngineSession();
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine, DefaultSession()->EngineSession());
    EXPECT_EQ(engine->LockWaitTime, 250);
    EXPECT_EQ(engine->LockProtocol, lpOptimistic);
    // The engine's copy of the directory ends in a delimiter, while the component gives the path
    // back as it was set, as the last check of this test shows.
    EXPECT_EQ(engine->PrivateDir, Dir.Path() + "/");
    EXPECT_EQ(engine->RecordBufferSize, 16384);
    EXPECT_EQ(engine->BlobBufferSize, 32768);
    // No reopening is needed for these three: the engine session read above must show the new
    // values at once.
    session.SetLockRetryCount(3);
    session.SetForceBufferFlush(true);
    session.SetProgressSteps(50);
    EXPECT_EQ(engine->LockRetryCount, 3);
    EXPECT_TRUE(engine->ForceBufferFlush);
    EXPECT_EQ(engine->ProgressSteps, 50);
    // A path the engine cannot hold is refused and the setting keeps its value.
    EXPECT_THROW(session.SetPrivateDir("/" + std::string(300, 'p')), EQUARNEEngineError);
    EXPECT_EQ(session.PrivateDir(), Dir.Path());
}

// The engine is shared by the sessions and stops with the last active one, in whatever order they
// close.
TEST_F(SessionList, TheEngineRunsWhileAnySessionIsActive) {
    TQUARNESession second(nullptr);
    second.SetSessionName("Second");
    second.Open();
    EXPECT_TRUE(DefaultSession()->Active()) << "a second session opens Default first";
    EXPECT_TRUE(EngineStarted());
    // Closing Default under an active session must leave the engine to that one.
    DefaultSession()->Close();
    EXPECT_TRUE(EngineStarted());
    // Creating a table proves that the engine still works for the remaining session, which the
    // started flag alone would not.
    TQUARNEDatabase* database = second.OpenDatabase(Dir.Path());
    CreateTable(*database->EngineDirectory(), "Kept");
    EXPECT_TRUE(database->EngineDirectory()->TableExists("Kept", false));
    // Default is closed already, so this is the last active session. The database and its
    // directory are not used after this point.
    second.Close();
    EXPECT_FALSE(EngineStarted());
    // And it starts again with the next session.
    DefaultSession()->Open();
    EXPECT_TRUE(EngineStarted());
}

// Locking does two things besides excluding others: it opens an inactive session, and it makes
// that session's engine session the one GetEngineSession returns.
TEST_F(SessionList, LockSessionActivatesAndMakesTheSessionCurrent) {
    TQUARNESession session(nullptr);
    session.SetSessionName("Locked");
    {
        TSessionLock lock(session);
        EXPECT_TRUE(session.Active());
        EXPECT_EQ(GetEngineSession(), session.EngineSession());
        // A second lock by the same holder must go through instead of waiting for itself; both
        // guards are released at the end of the block.
        TSessionLock nested(session);
        // Locks of different sessions may overlap, and the one taken last decides which engine
        // session is current.
        DefaultSession()->LockSession();
        EXPECT_EQ(GetEngineSession(), DefaultSession()->EngineSession());
        DefaultSession()->UnlockSession();
    }
    // The manual form has to be paired with UnlockSession by hand. Taking it here also shows that
    // the session can be locked again after the guards have gone.
    session.LockSession();
    EXPECT_EQ(GetEngineSession(), session.EngineSession());
    session.UnlockSession();
}

// Adding a password opens the session by itself, since the password is kept in the engine session
// and not in the component.
TEST_F(SessionList, PasswordsGoToTheEngineSessionAndRequestsToTheEvent) {
    TQUARNESession* session = DefaultSession();
    session->AddPassword("secret");
    EXPECT_TRUE(session->Active());
    EXPECT_TRUE(session->EngineSession()->HasPassword("secret"));
    session->RemovePassword("secret");
    EXPECT_FALSE(session->EngineSession()->HasPassword("secret"));

    EXPECT_FALSE(session->DoPassword()) << "no event and no dialog: declined";
    int asked = 0;
    // The handler is entered with continueOn false, so it has to consent explicitly. This one says
    // yes to the first request and no to the second: asked becomes 1, then 2.
    session->OnPassword = [&](TQUARNESession& sender, bool& continueOn) {
        EXPECT_FALSE(continueOn);
        sender.AddPassword("given");
        continueOn = ++asked == 1;
    };
    TQUARNEDatabase* memory = session->OpenDatabase("Memory");
    TDataCursor cursor(memory->EngineDirectory());
    // The callback is a plain function, so the session travels along as its data pointer; this is
    // how a request made by a cursor ends up in the session's event.
    cursor.SetPasswordCallback(&SessionPasswordCallback, session);
    EXPECT_TRUE(cursor.RequestPassword());
    EXPECT_FALSE(session->DoPassword());
    EXPECT_EQ(asked, 2);
    // The handler added the password on both requests, and declining the second did not take it
    // away.
    EXPECT_TRUE(session->EngineSession()->HasPassword("given"));
}

// The engine passes fixed character buffers, the event strings. The callback converts in both
// directions, and whatever the handler writes must fit back into the buffers.
TEST_F(SessionList, RemoteLoginCopiesTheTextsBackCutToTheirBuffers) {
    TQUARNESession* session = DefaultSession();
    // The sizes passed below leave out the terminating zero: with 5 for user, "administrator" is
    // cut to "admin", and its zero fills the sixth byte.
    char user[6] = "anna";
    char password[5] = "";
    session->OnRemoteLogin = [](TQUARNESession&, std::string& name, std::string& secret,
                                bool& continueOn) {
        EXPECT_EQ(name, "anna");
        // Unlike in the password event, consent is the starting value here, so a handler that
        // leaves continueOn alone goes on.
        EXPECT_TRUE(continueOn);
        name = "administrator";
        secret = "pw";
    };
    EXPECT_TRUE(SessionRemoteLoginCallback(user, 5, password, 4, session));
    EXPECT_STREQ(user, "admin");
    EXPECT_STREQ(password, "pw");
    session->OnRemoteLogin = nullptr;
    // With no handler there is nobody to ask, so the login is declined.
    EXPECT_FALSE(SessionRemoteLoginCallback(user, 5, password, 4, session));
}

// A failed Open must leave the component inactive but with its settings intact, so that it can be
// tried again without being set up anew.
TEST_F(SessionList, RemoteSessionsRaiseWhatTheEngineRaisesAndStayInactive) {
    TQUARNESession remote(nullptr);
    remote.SetSessionName("Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemotePort(1);  // no server listens there, whatever else runs
    remote.SetRemoteUser("anna");
    try {
        remote.Open();
        FAIL() << "a remote session cannot connect yet";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_REMOTECONNECT);
    }
    EXPECT_FALSE(remote.Active());
    EXPECT_EQ(remote.RemoteUser(), "anna");
}

// A plain connection failure carries the same error code, so the code alone would not show that
// the TLS setting was used; the start of ContextDetail does.
TEST_F(SessionList, TheTlsSettingReachesTheRemoteConnection) {
    TLoopbackListener server;  // takes the connection, says nothing
    TQUARNESession remote(nullptr);
    remote.SetSessionName("Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemotePort(server.Port());
    remote.SetRemoteTls({true, "/nonexistent/ca.pem", ""});
    try {
        remote.Open();
        FAIL() << "connected without the authorities to verify the server";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_REMOTECONNECT);
        EXPECT_EQ(error.ContextDetail.rfind("Cannot load the certificate authorities of "
                                            "'/nonexistent/ca.pem'", 0), 0u)
            << error.ContextDetail;
    }
    EXPECT_TRUE(remote.RemoteTls().Enabled);
}

// Auto-sessions on forms: owners with one auto-session each.
TEST_F(SessionList, AutoSessionsAreNumberedAfterTheirNames) {
    // Each form owns the components created on it, which is why the sessions are made with a bare
    // new and not deleted here: destroying the form destroys them.
    auto form1 = std::make_unique<platform::TComponent>(nullptr);
    auto form2 = std::make_unique<platform::TComponent>(nullptr);
    auto* s1 = new TQUARNESession(form1.get());
    s1->SetName("Session1");
    s1->SetAutoSessionName(true);
    auto* s2 = new TQUARNESession(form2.get());
    // Here the automatic name is turned on before the component has its own name, for s1 after.
    // Either order must give the component's name, an underscore and the number, counted in the
    // order of turning on.
    s2->SetAutoSessionName(true);
    s2->SetName("Work");
    EXPECT_EQ(s1->SessionName(), "Session1_1");
    EXPECT_EQ(s2->SessionName(), "Work_2");
    EXPECT_EQ(MessageOf([&] { s1->SetSessionName("Other"); }),
              "Cannot perform this operation on the active auto-session.");

    // A database made on the form afterwards names the form's auto-session.
    auto* database = new TQUARNEDatabase(form1.get());
    EXPECT_EQ(database->SessionName(), "Session1_1");
    EXPECT_EQ(database->Session(), s1);

    // The refusal comes from the constructor, so no object remains and the language frees the
    // memory of the new expression.
    EXPECT_EQ(MessageOf([&] { new TQUARNESession(form1.get()); }),
              "This auto-session already exists.");
    form1.reset();  // the number of a destroyed auto-session stays taken
    auto form3 = std::make_unique<platform::TComponent>(nullptr);
    auto* s3 = new TQUARNESession(form3.get());
    s3->SetName("Third");
    s3->SetAutoSessionName(true);
    // Numbers 1 and 2 are both still taken although the first form is gone, hence 3.
    EXPECT_EQ(s3->SessionName(), "Third_3");
    // Turning it off gives the number back.
    s3->SetAutoSessionName(false);
    auto form4 = std::make_unique<platform::TComponent>(nullptr);
    auto* s4 = new TQUARNESession(form4.get());
    s4->SetName("Fourth");
    s4->SetAutoSessionName(true);
    // Again 3 and not 4, because the third session handed its number back while still alive.
    EXPECT_EQ(s4->SessionName(), "Fourth_3");
}

// The counterpart of refusing a second session beside an auto-session: here an ordinary session is
// on the form first, and the switch is refused on the second one, leaving its property false.
TEST_F(SessionList, AnAutoSessionMustBeItsOwnersOnlySession) {
    platform::TComponent form(nullptr);
    auto* plain = new TQUARNESession(&form);
    plain->SetName("Plain");
    auto* second = new TQUARNESession(&form);
    EXPECT_EQ(MessageOf([&] { second->SetAutoSessionName(true); }),
              "The active auto-session can be the only active session.");
    EXPECT_FALSE(second->AutoSessionName());
}

TEST_F(SessionList, FormDescriptionsKeepWhatIsNotADefaultAndNeverThePassword) {
    platform::TComponent form(nullptr);
    form.SetName("Form1");
    auto* session = new TQUARNESession(&form);
    session->SetName("Session1");
    session->SetSessionName("Games");
    session->SetRemotePassword("hidden");
    session->SetLockWaitTime(300);
    const std::string text = platform::WriteFormDescription(form);
    EXPECT_NE(text.find("SessionName = 'Games'"), std::string::npos) << text;
    EXPECT_NE(text.find("LockWaitTime = 300"), std::string::npos) << text;
    // This value and the version are written even though they are what a new session starts with;
    // the properties in the list below are left out at their starting values.
    EXPECT_NE(text.find("LockRetryCount = 15"), std::string::npos) << text;
    EXPECT_NE(text.find("EngineVersion = '3.21'"), std::string::npos) << text;
    // The search covers the whole text, so neither the password's property nor its value may turn
    // up anywhere in it.
    for (const char* absent : {"Active", "AutoSessionName", "ForceBufferFlush", "KeepConnections",
                               "StrictChangeDetection", "RemotePassword", "hidden"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;

    // Read back into a new form: Active is applied once everything is read; a password in an
    // old description is still taken.
    std::string withActive = text;
    // The insertion puts Active ahead of SessionName on purpose: applied as soon as it is read, it
    // would open a session that has no name yet, which fails.
    const std::string anchor = "SessionName = 'Games'";
    withActive.insert(withActive.find(anchor),
                      "Active = True\n    RemotePassword = 'old'\n    KeepConnections = False\n    ");
    // Session names are unique among existing sessions, so this one has to go before its copy can
    // be called "Games".
    delete session;
    platform::TComponent copy(nullptr);
    platform::ReadFormDescription(withActive, copy);
    auto* read = dynamic_cast<TQUARNESession*>(copy.FindComponent("Session1"));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->Active());
    EXPECT_EQ(read->SessionName(), "Games");
    EXPECT_EQ(read->LockWaitTime(), 300);
    EXPECT_EQ(read->EngineSession()->LockWaitTime, 300);
    EXPECT_EQ(read->RemotePassword(), "old");
    EXPECT_FALSE(read->KeepConnections());
}

// The description holds just the switch, and the session name is worked out from the object's name
// after loading.
TEST_F(SessionList, AnAutoSessionInADescriptionIsNamedWhenLoaded) {
    const std::string text =
        "object Form1: TComponent\n"
        "  object Session1: TQUARNESession\n"
        "    AutoSessionName = True\n"
        "  end\n"
        "end\n";
    platform::TComponent form(nullptr);
    platform::ReadFormDescription(text, form);
    auto* session = dynamic_cast<TQUARNESession*>(form.FindComponent("Session1"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->SessionName(), "Session1_1");
    // The leading space matters: "AutoSessionName" contains "SessionName" too, but without a space
    // before it. The derived name must not be written, as it depends on the numbering at run time.
    EXPECT_EQ(platform::WriteFormDescription(form).find(" SessionName"), std::string::npos);
}

// ---- the engine exception ----

using EngineException = ComponentTest;

TEST_F(EngineException, EngineFailuresArriveWithCodeMessageAndContext) {
    TQUARNEDatabase* database = DefaultSession()->OpenDatabase(Dir.Path());
    TDataCursor cursor(database->EngineDirectory());
    cursor.SetTableName("Missing");
    try {
        cursor.Open();
        FAIL() << "a missing table opened";
    } catch (const platform::EDatabaseError& caught) {
        // Caught as the framework's error and then cast, so that code knowing just the framework's
        // class also handles engine failures.
        const auto* error = dynamic_cast<const EQUARNEEngineError*>(&caught);
        ASSERT_NE(error, nullptr) << "the framework's error is an engine error";
        EXPECT_EQ(error->ErrorCode, QUARNE_OSENOENT);
        // A failed open names the full path of the data file, whereas a failed record lock, in the
        // next test, names the bare table.
        EXPECT_EQ(error->ContextTable, Dir.File("Missing.DAT"));
        // The expected text is built by the same formatter, so this check alone would miss an
        // absent table name; the line after it looks for the name itself.
        EXPECT_EQ(error->Message, "QUARNE Engine Error # 11010 " + FormatErrorMessage(11010));
        EXPECT_NE(error->Message.find("Missing"), std::string::npos) << error->Message;
    }
}

// Two sessions open the same folder, each with its own cursor and record buffer. The first keeps a
// record locked while the second tries to lock it too.
TEST_F(EngineException, ARecordLockHeldElsewhereIs10258) {
    TQUARNESession other(nullptr);
    other.SetSessionName("Other");
    // The failure is expected, so one retry in place of the initial 15 keeps the wait short.
    other.SetLockRetryCount(1);
    TQUARNEDatabase* mine = DefaultSession()->OpenDatabase(Dir.Path());
    CreateTable(*mine->EngineDirectory(), "Locks");
    TQUARNEDatabase* theirs = other.OpenDatabase(Dir.Path());

    TDataCursor first(mine->EngineDirectory());
    first.SetTableName("Locks");
    first.Open();
    std::vector<uint8_t> record(first.GetCursorRecordSize());
    first.InitRecord(record.data());
    uint8_t id[4];
    // Field data is passed as raw bytes, low byte first: the value 1 becomes 1, 0, 0, 0.
    StoreI32LE(id, 1);
    first.SetFieldData(1, record.data(), false, false, id);
    first.AppendRecord(record.data(), true);
    // Moves ahead of the first record, so that GetNextRecord lands on the one just appended and
    // makes it current for the lock.
    first.SetToBegin();
    ASSERT_EQ(first.GetNextRecord(record.data()), 0);
    // The last argument asks for the lock. CheckResult turns a failing result code into an
    // exception, so a lock not obtained here ends the test at once.
    first.CheckResult(first.GetCurrentRecord(record.data(), true));

    TDataCursor second(theirs->EngineDirectory());
    second.SetTableName("Locks");
    second.Open();
    std::vector<uint8_t> copy(second.GetCursorRecordSize());
    second.SetToBegin();
    // Reading without a lock must still succeed while the other session holds one.
    ASSERT_EQ(second.GetNextRecord(copy.data()), 0);
    try {
        second.CheckResult(second.GetCurrentRecord(copy.data(), true));
        FAIL() << "the lock of the other session was not seen";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_RECLOCKFAILED);
        EXPECT_EQ(error.Message.rfind("QUARNE Engine Error # 10258 ", 0), 0u) << error.Message;
        EXPECT_EQ(error.ContextTable, "Locks");
    }
    first.CancelRecord();
    second.Close(false);
    first.Close(false);
}

// A slash, a backslash or a colon anywhere makes a name a path, and so does an empty name; a space
// does not. Normalizing turns backslashes into slashes and keeps the one at the end.
TEST(PathNames, NamesWithDelimitersOrColonsArePaths) {
    const struct {
        const char* name;
        bool path;
    } cases[] = {{"", true},        {"Games", false},    {"/data/games", true},
                 {"games/", true},  {"C:", true},        {"old\\games", true},
                 {"Memory", false}, {"My Games", false}};
    for (const auto& c : cases) EXPECT_EQ(IsPathName(c.name), c.path) << c.name;
    EXPECT_EQ(NormalizeDelimiters("\\data\\games\\"), "/data/games/");
}

}  // namespace
}  // namespace quarne::test

namespace quarne::test {
namespace {

// A remote session component opening against the scripted peer: the login handler fills in
// what is missing, trace lines reach OnRemoteTrace, and a handler that gives up ends the
// opening silently, before any login is sent.
TEST_F(SessionList, ARemoteSessionLogsInWithWhatItsLoginHandlerGives) {
    // Both outcomes run through the same script up to the server's first answer; after that the
    // peer expects either a login or the end of the connection.
    for (const bool goOn : {true, false}) {
        SCOPED_TRACE(goOn ? "handler goes on" : "handler gives up");
        TScriptedPeer peer;
        // The client's name is taken from the client class, so the expected frame follows it if it
        // changes.
        peer.Expect(Frame(REQUEST_CONNECTPARAMS, {Item<int64_t>(32100), Item<uint8_t>(1),
                                                  TextItem(TRemoteClient::ClientName())}));
        peer.Send(Frame(0, {Item<uint32_t>(1), Item<int64_t>(30400)}));
        // When the handler gives up, the script goes straight to ExpectClosed, so a login frame
        // sent anyway would not match it.
        if (goOn) {
            // The user name comes from the component's setting and the password from the handler,
            // showing that the two are merged.
            peer.Expect(Frame(REQUEST_LOGIN, {TextItem("anna"), TextItem("given")}));
            peer.Send(Frame(0));
            // Any single frame is accepted here, but it has to be answered before the opening can
            // complete.
            peer.ExpectFrame([](const TBytes&) {});  // the settings
            peer.Send(Frame(0));
            peer.Expect(Frame(REQUEST_LOGOUT));
        }
        peer.ExpectClosed();
        peer.Start();
        TQUARNESession remote(nullptr);
        remote.SetSessionName("Remote");
        remote.SetSessionType(stRemote);
        remote.SetRemotePort(peer.Port());
        remote.SetRemoteUser("anna");
        remote.SetRemoteTrace(true);
        std::vector<std::string> trace;
        int asked = 0;
        remote.OnRemoteTrace = [&](TQUARNESession& sender, const std::string& line) {
            EXPECT_EQ(&sender, &remote);
            trace.push_back(line);
        };
        remote.OnRemoteLogin = [&](TQUARNESession& sender, std::string& user, std::string& password,
                                   bool& continueOn) {
            EXPECT_EQ(&sender, &remote);
            EXPECT_EQ(user, "anna");
            EXPECT_TRUE(continueOn);
            ++asked;
            // Set in both rounds, so giving up is decided by continueOn and not by a missing
            // password.
            password = "given";
            continueOn = goOn;
        };
        if (goOn) {
            remote.Open();
            EXPECT_TRUE(remote.Active());
            // Closing sends the logout that the script waits for before it expects the connection
            // to end.
            remote.SetActive(false);
        } else {
            EXPECT_THROW(remote.Open(), platform::EAbort);
            EXPECT_FALSE(remote.Active());
        }
        // The script has to be finished before its failures are read, or later ones could be
        // missed.
        peer.Finish();
        for (const std::string& failure : peer.Failures()) ADD_FAILURE() << failure;
        EXPECT_EQ(asked, 1);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace[0].rfind("Connection to port " + std::to_string(peer.Port()), 0), 0u);
        // The password went through the login handler, and in one round over the connection, but
        // must not show up in any trace line.
        for (const std::string& line : trace) EXPECT_EQ(line.find("given"), std::string::npos);
    }
}

}  // namespace
}  // namespace quarne::test
