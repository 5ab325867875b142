// The remote client against the scripted peer (tests/support/scripted_peer.h): the frames
// it sends, byte for byte, and what it makes of the frames it gets, broken ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/session/remote_client.h"
#include "engine/wire/request_codes.h"
#include "engine/wire/wire_channel.h"
#include "platform/data/dataset.h"
#include "platform/net/client_socket.h"
#include "tests/session/session_test_support.h"
#include "tests/support/error_message.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/tls_fixtures.h"

namespace quarne {
namespace {

using test::Frame;
using test::Hex;
using test::Item;
using test::TBytes;
using test::TextItem;

// Plays out whole conversations between a client session and a peer that follows a script. A test
// queues the frames the peer should receive and send, starts the peer, drives the session, and
// then checks results, session state, error contexts and trace lines. The frame helpers read the
// session's compression setting at the moment they are called, so that setting must be final
// before anything is queued. The callback tests build on the same fixture but run a client of
// their own on a second session. The channel and socket tests need no session: they look at
// chunking, closed peers and request names directly.
constexpr uint32_t PeerSessionId = 7;

// The peer has its port from construction on, so the session can be pointed at it before the
// script exists. Tests must queue the script first, then call Start, then connect. Tear-down
// reports what the peer noted, so a test fails on a wrong frame even when it checks nothing
// itself.
class RemoteClient : public test::SessionTest {
protected:
    // The base set-up runs first and its tear-down last, so the extra session lives entirely
    // between them.
    void SetUp() override {
        SessionTest::SetUp();
        Remote = CreateEngineSession(0);
        Remote->SetRemote(true);
        Remote->RemoteAddress = "127.0.0.1";
        Remote->RemotePort = Peer.Port();
        Remote->RemoteUser = "ann";
        Remote->RemotePassword = "secret";
        Remote->RemoteTrace = true;
        // Tracing is on for the fixture's session so that tear-down can search the collected lines
        // for data that must stay out of them.
        Remote->RemoteHandlers.SetTraceCallback(
            [this](const std::string& line) { Trace.push_back(line); });
    }
    // Frees the session before finishing the peer: a script that ends by waiting for a close gets
    // it here at the latest.
    void TearDown() override {
        FreeEngineSession(Remote);
        Peer.Finish();
        for (const std::string& failure : Peer.Failures()) ADD_FAILURE() << failure;
        for (const std::string& line : Trace) {
            // The password and the database name travel in request payloads. A trace line may tell
            // codes and sizes, but not these contents.
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("Games"), std::string::npos) << line;
        }
        SessionTest::TearDown();
    }

    bool Compressed() const { return !Remote->Uncompressed; }
    // A success reply: code 0 and the given items, compressed as the session is at the time of the
    // call.
    TBytes Ok(const std::vector<TBytes>& items = {}) const { return Frame(0, items, Compressed()); }
    // The six items fill the error's context from index 1 to 6. Index 0 is not sent; the client
    // puts the server's address there itself.
    TBytes Refusal(uint16_t code) const {
        return Frame(code, {TextItem("ann"), TextItem("Games"), TextItem("Scores"), TextItem("Name"),
                            TextItem("ByName"), TextItem("detail")},
                     Compressed());
    }
    // The byte is 1 for a session without compression and 0 for one with it. The frame itself is
    // built without compression in both cases, since the server learns the setting only from it.
    TBytes ConnectFrame() const {
        return Frame(REQUEST_CONNECTPARAMS,
                     {Item<int64_t>(32100), Item<uint8_t>(Remote->Uncompressed ? 1 : 0),
                      TextItem(TRemoteClient::ClientName())});
    }
    TBytes LoginFrame(const std::string& user, const std::string& password) const {
        return Frame(REQUEST_LOGIN, {TextItem(user), TextItem(password)}, Compressed());
    }
    // The lock protocol sits before the last value, not at the end, so leaving it out moves that
    // value forward. With it the frame has 10 + 5 + 5 + 5 + 6 + 5 + 6 = 42 bytes, without it 37.
    TBytes ParamsFrame(bool withLockProtocol) const {
        std::vector<TBytes> items = {Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(15),
                                     Item<uint16_t>(100)};
        if (withLockProtocol) items.push_back(Item<uint8_t>(0));
        items.push_back(Item<uint16_t>(20));
        return Frame(REQUEST_SESSIONPARAMS, items, Compressed());
    }
    TBytes OpenFrame(const std::string& name) const {
        return Frame(REQUEST_OPENDATADIR, {TextItem(name)}, Compressed());
    }
    // Carries the session id from the connect reply, by which the server finds the session again.
    // No login or settings follow a successful resumption.
    TBytes ReconnectFrame() const {
        return Frame(REQUEST_RECONNECT, {Item<int64_t>(32100), Item<uint32_t>(PeerSessionId),
                                         Item<uint8_t>(Remote->Uncompressed ? 1 : 0)});
    }
    // The connect exchange (connect frames are never compressed) with a server of version.
    void ScriptConnect(std::optional<int64_t> version = 30400) {
        Peer.Expect(ConnectFrame());
        // With a version the reply has 10 header bytes, 4 + 4 for the id and 4 + 8 for the
        // version, 30 in all; without one it has 18.
        std::vector<TBytes> items = {Item<uint32_t>(PeerSessionId)};
        if (version) items.push_back(Item<int64_t>(*version));
        Peer.Send(Frame(0, items));
    }
    // Queues everything Connect exchanges: connect, login, settings. A reply without a version
    // counts as 30300, the value the client also assumes, and so falls below the 30400 from which
    // the lock protocol is sent.
    void ScriptSession(std::optional<int64_t> version = 30400) {
        ScriptConnect(version);
        Peer.Expect(LoginFrame("ann", "secret"));
        Peer.Send(Ok());
        Peer.Expect(ParamsFrame(version.value_or(30300) >= 30400));
        Peer.Send(Ok());
    }
    // An orderly end: the logout request gets no reply, the client just closes. Tests where the
    // connection breaks or is refused queue no logout.
    void ScriptLogout() {
        Peer.Expect(Frame(REQUEST_LOGOUT, {}, Compressed()));
        Peer.ExpectClosed();
    }
    // Counts received frames by request code, which stands in bytes 4 and 5, low byte first.
    // Shorter fragments are skipped. The peer should be finished, or the frames in question
    // already answered, or the count may come too early.
    int CountOf(uint16_t code) const {
        const auto frames = Peer.Received();
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const TBytes& f) {
            return f.size() >= 6 && (f[4] | f[5] << 8) == code;
        }));
    }

    test::TScriptedPeer Peer;
    // Owned by the fixture: created in SetUp, freed in TearDown. Tests may disconnect it but must
    // not free it.
    TDataSession* Remote = nullptr;
    std::vector<std::string> Trace;
};

TEST_F(RemoteClient, ConnectsLogsInSendsItsSettingsAndOpensADatabaseFrameByFrame) {
    ScriptSession();
    // Spelled out in bytes to check the frame helpers as well: total 19 (13 hex), code 5, payload
    // 9, then the item's length 5 and the letters of "Games". 19 is 10 header bytes plus 4 + 5.
    Peer.Expect(test::FromHex("13 00 00 00 05 00 09 00 00 00 05 00 00 00 47 61 6D 65 73"));
    Peer.Send(Ok({Item<uint32_t>(9)}));
    ScriptLogout();
    // From here on the peer follows the script, so all of it has to be queued by now.
    Peer.Start();

    Remote->Connect();
    EXPECT_TRUE(Remote->Connected);
    EXPECT_TRUE(Remote->LoggedIn);
    EXPECT_EQ(Remote->SessionId, PeerSessionId);
    EXPECT_EQ(Remote->ServerVersion, 30400);
    TDataDirectory* games = Remote->OpenDataDirectory("Games", "", false);
    EXPECT_EQ(games->RemoteHandle, 9u);
    EXPECT_EQ(Remote->OpenDataDirectory("games", "", false), games);  // found, not asked again
    // One close for each of the two opens. Neither puts a frame on the wire: the script goes from
    // the open reply straight to the logout, and an extra request would fail it.
    Remote->CloseDataDirectory(games, true);
    Remote->CloseDataDirectory(games, true);
    Remote->Disconnect();
    EXPECT_FALSE(Remote->Connected);

    const auto frames = Peer.Received();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[2].size(), 42u);  // the settings with the lock protocol
    // The login frame: 10 + (4 + 3) + (4 + 6) = 27 bytes, 1B hex, and code 1.
    EXPECT_EQ(Hex(frames[1]).substr(0, 17), "1B 00 00 00 01 00");
    ASSERT_GE(Trace.size(), 2u);
    EXPECT_EQ(Trace[0].rfind("Connection to port " + std::to_string(Peer.Port()) +
                                 " at host 127.0.0.1 completed in ", 0), 0u) << Trace[0];
    EXPECT_EQ(Trace[1].rfind("Send request - Code: REQUEST_CONNECTPARAMS Size: ", 0), 0u);
    EXPECT_EQ(Trace[2].rfind("Receive reply - Code: QUARNE_NONE Size: 30 Total Time: ", 0), 0u);
}

// With the TLS setting the same frames cross a TLS front that relays them to the peer; a
// server certificate the client cannot verify is no connection, with the reason as detail.
TEST_F(RemoteClient, SpeaksTlsWhenSetAndConnectsOnlyToAServerItVerifies) {
    const test::TTestCertificates certificates(Dir.Path());
    test::TTlsFront front(certificates, Peer.Port());
    // The session now reaches the peer only through the front. The peer is not started until the
    // two attempts that must fail are over.
    Remote->RemotePort = front.Port();
    // Without the setting the client speaks plaintext, which the TLS port refuses at once.
    EXPECT_EQ(test::CodeOf([&] { Remote->Connect(); }), QUARNE_REMOTECONNECT);
    Remote->RemoteTls.Enabled = true;
    // TLS is on, but with the other authority's file, so the handshake has to fail on the
    // certificate and not on the protocol.
    Remote->RemoteTls.CaFile = certificates.OtherCaFile;
    try {
        Remote->Connect();
        ADD_FAILURE() << "connected to a server it cannot verify";
    } catch (const EEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_REMOTECONNECT);
        EXPECT_NE(error.Context[ecDetail].find("certificate is not trusted"), std::string::npos)
            << error.Context[ecDetail];
    }
    EXPECT_FALSE(Remote->Connected);

    Remote->RemoteTls.CaFile = certificates.CaFile;
    ScriptSession();
    ScriptLogout();
    Peer.Start();
    Remote->Connect();
    EXPECT_TRUE(Remote->LoggedIn);
    Remote->Disconnect();
    Peer.Finish();  // before the front stops, which would cut the relay short
    // Had one of the two failed attempts been relayed to the peer, this count would be higher.
    EXPECT_EQ(Peer.Connections(), 1);
    // The login crossed the wire, its password only encrypted.
    EXPECT_NE(Hex(Peer.Received().at(1)).find(Hex(TextItem("secret"))), std::string::npos);
    // Makes sure that the traffic was really recorded; with an empty recording the search for the
    // password below would pass without proving anything.
    EXPECT_GT(front.Wire.Bytes().size(), 1000u);
    EXPECT_EQ(front.Wire.Bytes().find("secret"), std::string::npos);
}

TEST_F(RemoteClient, AServerThatReportsNoVersionGetsNoLockProtocol) {
    // Nothing a trace handler raises breaks an exchange.
    Remote->RemoteHandlers.SetTraceCallback([](const std::string&) { throw std::runtime_error("x"); });
    // The connect reply holds the session id alone, so the client has to fall back on a version of
    // its own.
    ScriptSession(std::nullopt);
    ScriptLogout();
    Peer.Start();
    Remote->Connect();
    EXPECT_EQ(Remote->ServerVersion, 30300);
    Remote->Disconnect();
    const auto frames = Peer.Received();
    ASSERT_GE(frames.size(), 3u);
    // Five bytes less than the 42 of the full settings: the 4-byte length and the single byte of
    // the lock protocol.
    EXPECT_EQ(frames[2].size(), 37u);
}

// Connect frames travel as they are even when the session compresses; every later payload,
// both ways, is one zlib stream of level 9.
TEST_F(RemoteClient, ACompressedSessionCompressesAllButTheConnectExchanges) {
    // Must come before the script is queued, since the frame helpers ask the session for this
    // setting when they are called.
    Remote->SetUncompressed(false);
    ScriptConnect();
    // Looks into the frame instead of comparing it whole: bytes 10 and 11, right after the header,
    // are the zlib header of the highest level, and the inflated payload must equal that of the
    // plain login frame.
    Peer.ExpectFrame([&](const TBytes& frame) {
        ASSERT_GT(frame.size(), 12u);
        EXPECT_EQ(frame[10], 0x78);
        EXPECT_EQ(frame[11], 0xDA);
        EXPECT_EQ(test::PayloadOf(frame, true),
                  test::PayloadOf(Frame(REQUEST_LOGIN, {TextItem("ann"), TextItem("secret")}), false));
    });
    Peer.Send(Ok());
    Peer.Expect(ParamsFrame(true));
    Peer.Send(Ok());
    Peer.Expect(OpenFrame("Games"));
    Peer.Drop();
    Peer.Expect(ReconnectFrame());  // uncompressed
    Peer.Send(Frame(0, {}));
    // The same request again, compressed as before, although the reconnect exchange in between was
    // not: resuming must not reset the session's compression.
    Peer.Expect(OpenFrame("Games"));
    Peer.Send(Ok({Item<uint32_t>(3)}));
    ScriptLogout();
    Peer.Start();
    Remote->Connect();
    EXPECT_EQ(Remote->OpenDataDirectory("Games", "", false)->RemoteHandle, 3u);
    Remote->Disconnect();
}

TEST_F(RemoteClient, ALoginRefusedThreeTimesEndsIn11287) {
    Remote->RemoteUser.clear();  // a set password alone does not do: the handler is asked
    int asked = 0;
    // Gives a different password at each call, so the script can tell that the client asks anew
    // for each attempt and does not send an old answer again.
    Remote->RemoteHandlers.SetLoginCallback([&](std::string& user, std::string& password) {
        ++asked;
        user = "bob";
        password = "guess" + std::to_string(asked);
        return true;
    });
    ScriptConnect();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        Peer.Expect(LoginFrame("bob", "guess" + std::to_string(attempt)));
        // The refusal carries no context items at all; the address in the message below comes from
        // the client.
        Peer.Send(Frame(QUARNE_REMOTEINVLOGIN, {}));
    }
    // After the third refusal the client closes without a logout, as nobody was logged in.
    Peer.ExpectClosed();
    Peer.Start();
    EXPECT_EQ(test::MessageOf([&] { Remote->Connect(); }),
              "QUARNE Engine Error # 11287 A connection to the database server at '127.0.0.1' "
              "cannot be established, the login information provided is invalid");
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(Remote->Connected);
    EXPECT_FALSE(Remote->LoggedIn);
    // Finishing first makes the list of received frames complete before it is counted.
    Peer.Finish();
    EXPECT_EQ(CountOf(REQUEST_LOGIN), 3);
    for (const std::string& line : Trace) EXPECT_EQ(line.find("guess"), std::string::npos);
}

TEST_F(RemoteClient, ALoginWithoutUserOrHandlerAbortsSilently) {
    Remote->RemoteUser.clear();
    // The connection is made before the login data is looked for, so the server still sees one
    // connect exchange, then a close without a login frame.
    ScriptConnect();
    Peer.ExpectClosed();
    Peer.Start();
    EXPECT_THROW(Remote->Connect(), platform::EAbort);
    EXPECT_FALSE(Remote->Connected);
    Peer.Finish();
    EXPECT_EQ(CountOf(REQUEST_LOGIN), 0);
}

// A handler that gives up after a refusal is the same silent abort; a login answered with
// another error ends the login with that error.
TEST_F(RemoteClient, ALoginEndsWhenTheHandlerGivesUpOrTheServerFails) {
    int asked = 0;
    // Giving up is told by returning false; user and password stay untouched.
    Remote->RemoteHandlers.SetLoginCallback([&](std::string&, std::string&) {
        ++asked;
        return false;
    });
    ScriptConnect();
    // The first attempt uses the session's own user without asking. Only its refusal brings in the
    // handler, which is why it is asked once.
    Peer.Expect(LoginFrame("ann", "secret"));
    Peer.Send(Frame(QUARNE_REMOTEINVLOGIN, {}));
    Peer.ExpectClosed();
    // Ends the first connection in the script; what follows is for the second Connect, which
    // starts with a full connect exchange and not with a resumption.
    Peer.Drop();
    Peer.Expect(ConnectFrame());
    Peer.Send(Frame(0, {Item<uint32_t>(PeerSessionId)}));
    Peer.Expect(LoginFrame("carl", "pw"));
    Peer.Send(Frame(QUARNE_REMOTEMAXCONNECT, {}));
    Peer.ExpectClosed();
    Peer.Start();
    EXPECT_THROW(Remote->Connect(), platform::EAbort);
    EXPECT_EQ(asked, 1);
    // The refused user is cleared, so a later Connect does not repeat a login known to fail. The
    // test has to set user and password again.
    EXPECT_TRUE(Remote->RemoteUser.empty());
    Remote->RemoteUser = "carl";
    Remote->RemotePassword = "pw";
    const test::TRaised raised = test::RaisedBy([&] { Remote->Connect(); });
    EXPECT_EQ(raised.Code, QUARNE_REMOTEMAXCONNECT);
    // The server sent no items with this error, so the address and the user must have been filled
    // in by the client.
    EXPECT_EQ(raised.Context[0], "127.0.0.1");
    EXPECT_EQ(raised.Context[1], "carl");
    EXPECT_FALSE(Remote->Connected);
    // Still one: an error other than an invalid login does not lead to another question.
    EXPECT_EQ(asked, 1);
}

TEST_F(RemoteClient, ARefusedRequestRaisesTheServersErrorWithItsSixContextItems) {
    ScriptSession();
    Peer.Expect(OpenFrame("Games"));
    Peer.Send(Refusal(QUARNE_REMOTEINVDB));
    ScriptLogout();
    Peer.Start();
    Remote->Connect();
    const test::TRaised raised =
        test::RaisedBy([&] { Remote->OpenDataDirectory("Games", "", false); });
    EXPECT_EQ(raised.Code, QUARNE_REMOTEINVDB);
    const std::string expected[7] = {"127.0.0.1", "ann", "Games", "Scores", "Name", "ByName",
                                     "detail"};
    // Index 0 is the client's own address; 1 to 6 are the server's items in the order they were
    // sent.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(raised.Context[i], expected[i]) << i;
    // The failed open must leave no directory behind, or a later open of the same name could find
    // it instead of asking the server.
    EXPECT_EQ(Remote->DirectoryCount(), 0);
    EXPECT_TRUE(Remote->Connected);  // a refusal keeps the connection in step
    Remote->Disconnect();
}

TEST_F(RemoteClient, ALostConnectionIsResumedAndTheRequestSentOnceMore) {
    ScriptSession();
    Peer.Expect(OpenFrame("Games"));
    Peer.Drop();
    Peer.Expect(ReconnectFrame());
    Peer.Send(Frame(0, {}));
    Peer.Expect(OpenFrame("Games"));
    Peer.Send(Ok({Item<uint32_t>(4)}));
    // A second loss in the same session is resumed as well: the one repetition is allowed per
    // request, not per session.
    Peer.Expect(OpenFrame("Scores"));
    Peer.Drop();
    Peer.Expect(ReconnectFrame());
    Peer.Send(Frame(0, {}));
    Peer.Expect(OpenFrame("Scores"));
    Peer.Hangup();  // lost again: no third try
    Peer.Start();
    Remote->Connect();
    EXPECT_EQ(Remote->OpenDataDirectory("Games", "", false)->RemoteHandle, 4u);
    EXPECT_EQ(test::CodeOf([&] { Remote->OpenDataDirectory("Scores", "", false); }),
              QUARNE_REMOTECOMMLOST);
    EXPECT_FALSE(Remote->Connected);
    Peer.Finish();
    // Two requests, each sent twice: once before the loss and once after the resumption.
    EXPECT_EQ(CountOf(REQUEST_OPENDATADIR), 4);
    // The first connection and one for each of the two resumptions. The final loss opens no
    // fourth.
    EXPECT_EQ(Peer.Connections(), 3);
    EXPECT_TRUE(std::any_of(Trace.begin(), Trace.end(), [](const std::string& line) {
        return line.rfind("Re-connection to port ", 0) == 0;
    }));
}

TEST_F(RemoteClient, AFailedResumptionRaises11280) {
    ScriptSession();
    Peer.Expect(OpenFrame("Games"));
    // Six bytes of a reply that announces 30, not even a whole header. With the connection gone
    // this counts as a loss to resume from, not as a broken reply.
    Peer.Send(TBytes{30, 0, 0, 0, 0, 0});  // a reply cut short by the lost connection
    Peer.Drop();
    Peer.Expect(ReconnectFrame());
    // The server answers the resumption but refuses it. The caller gets the connect error, not
    // this code, and the request is not sent again.
    Peer.Send(Frame(QUARNE_REMOTEUNKNOWN, {TextItem(""), TextItem(""), TextItem(""),
                                           TextItem(""), TextItem(""), TextItem("")}));
    Peer.ExpectClosed();
    Peer.Start();
    Remote->Connect();
    EXPECT_EQ(test::CodeOf([&] { Remote->OpenDataDirectory("Games", "", false); }),
              QUARNE_REMOTECONNECT);
    EXPECT_FALSE(Remote->Connected);
}

TEST_F(RemoteClient, ALiveServerThatAnswersLateIsWaitedFor) {
    Remote->RemoteTimeout = 1;
    ScriptSession();
    Peer.Expect(OpenFrame("Games"));
    Peer.Pause(1500);
    Peer.Send(Ok({Item<uint32_t>(5)}));
    ScriptLogout();
    Peer.Start();
    Remote->Connect();
    EXPECT_EQ(Remote->OpenDataDirectory("Games", "", false)->RemoteHandle, 5u);
    // One frame only: while waiting past the timeout the client must not repeat the request, which
    // the server could then carry out twice.
    EXPECT_EQ(CountOf(REQUEST_OPENDATADIR), 1);
    Remote->Disconnect();
}

// Every broken reply ends in 15002 and a closed connection, and nothing is sent again.
TEST_F(RemoteClient, BrokenRepliesRaise15002AndCloseTheConnection) {
    // Builds the 10 header bytes with lengths that may contradict each other, which Frame would
    // not do. The numbers are copied in the machine's byte order, which matches the wire on
    // little-endian machines.
    auto header = [](uint32_t total, uint16_t code, uint32_t payload) {
        TBytes frame(10);
        std::memcpy(frame.data(), &total, 4);
        std::memcpy(frame.data() + 4, &code, 2);
        std::memcpy(frame.data() + 6, &payload, 4);
        return frame;
    };
    auto with = [](TBytes frame, const TBytes& tail) {
        frame.insert(frame.end(), tail.begin(), tail.end());
        return frame;
    };
    // 256 characters, one more than a text item may have; the other five items are in order, so
    // only the length can be the reason.
    TBytes longText = Frame(QUARNE_REMOTEINVDB, {TextItem(std::string(256, 'x')), TextItem(""),
                                                 TextItem(""), TextItem(""), TextItem(""),
                                                 TextItem("")});
    struct TCase {
        const char* Name;
        bool Compressed;
        TBytes Reply;
    };
    // Zeros compress to very little, so the frame stays far below the maximum and only the
    // inflated payload, 64 MiB + 1 and the item's length, goes beyond it.
    const TBytes tooLarge(64u * 1024 * 1024 + 1, 0);
    // A whole frame whose zlib stream lacks its last two bytes.
    TBytes cutStream = Frame(0, {Item<uint32_t>(1)}, true);
    // The last four bytes of a zlib stream are its checksum, so the cut leaves half of it. The
    // header's lengths are then set to the shorter size; otherwise the case would fail on them and
    // not on the stream.
    cutStream.resize(cutStream.size() - 2);
    const uint32_t cutTotal = static_cast<uint32_t>(cutStream.size()), cutPayload = cutTotal - 10;
    std::memcpy(cutStream.data(), &cutTotal, 4);
    std::memcpy(cutStream.data() + 6, &cutPayload, 4);
    // Apart from its one defect a reply is kept consistent. The total above the maximum, for
    // example, comes with a payload length of exactly total - 10 and no payload, so the client has
    // to refuse it from the header. The item longer than its place has 8 bytes where a 4-byte
    // handle is read.
    const std::vector<TCase> cases = {
        {"total below the header", false, with(header(9, 0, 0), {})},
        {"total above the maximum", false, header(64u * 1024 * 1024 + 1, 0, 64u * 1024 * 1024 - 9)},
        {"payload length not total - 10", false, with(header(18, 0, 4), Item<uint32_t>(1))},
        {"no room for an item's length", false, with(header(12, 0, 2), {1, 0})},
        {"item longer than the bytes left", false, with(header(18, 0, 8), {100, 0, 0, 0, 1, 2, 3, 4})},
        {"item longer than its place", false, Frame(0, {Item<uint64_t>(1)})},
        {"text item above 255 bytes", false, longText},
        {"payload that is no zlib stream", true, with(header(15, 0, 5), {0x78, 0xDA, 1, 2, 3})},
        {"zlib stream cut short", true, cutStream},
        {"payload inflating above the maximum", true, Frame(0, {tooLarge}, true)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A peer and a session for each case, since the session ends up closed. The fixture's own
        // pair stays idle.
        test::TScriptedPeer peer;
        TDataSession* session = CreateEngineSession(0);
        session->SetRemote(true);
        session->SetUncompressed(!c.Compressed);
        session->RemotePort = peer.Port();
        session->RemoteUser = "ann";
        session->RemotePassword = "secret";
        // Written out because the fixture's helper would take the compression setting from the
        // other session.
        peer.Expect(Frame(REQUEST_CONNECTPARAMS,
                          {Item<int64_t>(32100), Item<uint8_t>(c.Compressed ? 0 : 1),
                           TextItem(TRemoteClient::ClientName())}));
        peer.Send(Frame(0, {Item<uint32_t>(1), Item<int64_t>(30400)}));
        peer.Expect(Frame(REQUEST_LOGIN, {TextItem("ann"), TextItem("secret")}, c.Compressed));
        peer.Send(Frame(0, {}, c.Compressed));
        peer.ExpectFrame([](const TBytes&) {});  // the settings
        peer.Send(Frame(0, {}, c.Compressed));
        peer.ExpectFrame([](const TBytes&) {});  // the open-directory request
        peer.Send(c.Reply);
        peer.ExpectClosed();
        peer.Start();
        session->Connect();
        const test::TRaised raised =
            test::RaisedBy([&] { session->OpenDataDirectory("Games", "", false); });
        // The same code for broken lengths in plain sessions and for broken zlib streams; callers
        // cannot tell them apart by it.
        EXPECT_EQ(raised.Code, QUARNE_UNCOMPRESS);
        EXPECT_EQ(raised.Context[0], "127.0.0.1");
        EXPECT_FALSE(session->Connected);
        peer.Finish();
        for (const std::string& failure : peer.Failures()) ADD_FAILURE() << failure;
        // Connect, login, settings and open. A lost connection would have led to a resumption and
        // a fifth frame; a broken reply must not.
        EXPECT_EQ(peer.Received().size(), 4u);  // not sent again
        FreeEngineSession(session);
    }
}

// A stream that records its writes and serves scripted bytes, for the channel on its own.
class TRecordingStream : public platform::TNetStream {
public:
    bool Connected() const override { return Open; }
    bool WaitForData(int) override { return true; }
    // Serves what is left, at most the length asked for. ReadAt never passes the end, so the
    // subtraction cannot wrap. Running dry returns 0 and closes the stream, as a peer's orderly
    // close would.
    size_t Read(void* buffer, size_t length) override {
        const size_t n = std::min(length, Incoming.size() - ReadAt);
        std::memcpy(buffer, Incoming.data() + ReadAt, n);
        ReadAt += n;
        ReadSizes.push_back(n);
        if (n == 0) Open = false;
        return n;
    }
    // Keeps the sizes only, since the test is about how a frame is cut, not about its bytes.
    void Write(const void*, size_t length) override { Writes.push_back(length); }
    void Close() override { Open = false; }

    bool Open = true;
    TBytes Incoming;
    size_t ReadAt = 0;
    std::vector<size_t> Writes;
    std::vector<size_t> ReadSizes;
};

TEST(WireChannel, FramesGoOutAndComeInInChunksOfAtMost64KiB) {
    auto owned = std::make_unique<TRecordingStream>();
    // Taken before ownership moves to the channel; it stays valid as long as the channel keeps the
    // stream.
    TRecordingStream& stream = *owned;
    // 149986 bytes of data, 4 for the item's length and 10 for the header make a frame of exactly
    // 150000.
    stream.Incoming = Frame(0, {test::BytesItem(TBytes(150000 - 14, 1))});
    TWireChannel channel;
    channel.Attach(std::move(owned));
    channel.SetRequestCode(REQUEST_PUTBLOB);
    channel.ResetRequest();
    const TBytes blob(150000 - 14, 7);
    channel.WriteRequestData(blob.data(), static_cast<uint32_t>(blob.size()));
    // Settles the frame's lengths, so it comes after the last item and before the header is looked
    // at or the frame written.
    channel.FinishRequest();
    EXPECT_EQ(channel.RequestFrameHeader().Total, 150000u);
    channel.WriteRequest();
    // 65536 + 65536 + 18928 = 150000: the header goes out in the first chunk together with data,
    // not in a write of its own.
    EXPECT_EQ(stream.Writes, (std::vector<size_t>{65536, 65536, 18928}));
    channel.ReadReply();
    EXPECT_EQ(channel.ReplyFrameHeader().Total, 150000u);
    EXPECT_TRUE(std::all_of(stream.ReadSizes.begin(), stream.ReadSizes.end(),
                            [](size_t n) { return n <= 65536; }));
    TBytes back(150000);
    // The buffer is 14 bytes larger than the item. The call returns the item's real length and
    // does not wait for more.
    EXPECT_EQ(channel.ReadReplyData(back.data(), static_cast<uint32_t>(back.size())), 150000u - 14);
    EXPECT_EQ(channel.ReplyBytesLeft(), 0u);
}

// Writing to a peer that went away fails with an error, never with SIGPIPE (which would end
// this test program).
TEST(ClientSocket, WritesToAClosedPeerFailWithoutASignal) {
    test::TScriptedPeer peer;
    peer.Hangup();
    peer.Start();
    platform::TClientSocket socket;
    socket.Open("", "127.0.0.1", peer.Port(), "");
    EXPECT_TRUE(socket.Connected());
    // The peer is done before the first write, so the writes meet a connection closed at the other
    // end.
    peer.Finish();
    const TBytes block(65536, 0);
    // One write would not be enough: the system can still accept data for a closed peer until the
    // reset arrives. 64 blocks of 64 KiB, 4 MiB in all, give the error time to show.
    EXPECT_THROW(
        for (int i = 0; i < 64; ++i) socket.Write(block.data(), block.size()), platform::ESocketError);
    EXPECT_FALSE(socket.Connected());
    EXPECT_THROW(socket.Open("", "127.0.0.1", 0, "no-such-service-here"), platform::ESocketError);
}

TEST(WireChannel, EveryRequestCodeHasItsName) {
    int named = 0;
    for (int code = 0; code < 200; ++code)
        if (!RequestCodeName(static_cast<uint16_t>(code)).empty()) ++named;
    // A new request code changes this count; it also catches a code that was added without its
    // name.
    EXPECT_EQ(named, 136);
    // Samples from the start, the middle and the end of the range, with unused codes that must
    // give an empty name and not a neighbour's.
    const std::pair<uint16_t, const char*> samples[] = {
        {0, "REQUEST_RECONNECT"},     {75, "REQUEST_CALLBACKRESPONSE"},
        {116, "REQUEST_EXPORTTABLE"}, {117, ""},
        {119, ""},                    {120, "REQUEST_TEXTINDEXPARAMS"},
        {138, "REQUEST_DELETERECORDBLOCK"}, {139, ""},
    };
    for (const auto& [code, name] : samples) EXPECT_EQ(RequestCodeName(code), name) << code;
}

}  // namespace
}  // namespace quarne

namespace quarne {
namespace {

// The callbacks a server sends while it works on a request, answered inside the wait.
class RemoteCallbacks : public RemoteClient {
protected:
    // Notes the calls in Events in the order they arrive, so a test can compare sequence and
    // arguments in one go. Raise makes the password question fail after it was noted.
    struct THandler : TRemoteCallbackHandler {
        bool AskPassword() override {
            Events.push_back("password");
            if (Raise) throw std::runtime_error("handler failed");
            return true;
        }
        // The two filter methods leave no trace in Events; a filter callback shows only in the
        // answer on the wire.
        uint32_t CallbackFilterRecordSize() override { return 0; }
        bool FilterRecord(const uint8_t*, uint32_t) override { return false; }
        void StepProgress(uint16_t code, const std::string& step, uint16_t percent) override {
            Events.push_back("step " + std::to_string(code) + " " + step + " " + std::to_string(percent));
        }
        void Log(uint16_t code, const std::string& text) override {
            Events.push_back("log " + std::to_string(code) + " " + text);
        }
        void Progress(uint16_t code, uint16_t percent) override {
            Events.push_back("progress " + std::to_string(code) + " " + std::to_string(percent));
        }
        // Notes both flags as they came in, then changes only the second. An answer of 1, 1 to a
        // question with 1, 0 thus proves that the changed value is sent back.
        void DataLost(uint8_t cause, const std::string& context, bool& goOn, bool& stopAsking) override {
            Events.push_back("lost " + std::to_string(cause) + " " + context + " " +
                             std::to_string(goOn) + std::to_string(stopAsking));
            stopAsking = true;
        }
        std::vector<std::string> Events;
        bool Raise = false;
    };

    void SetUp() override {
        RemoteClient::SetUp();
        Plain.RemoteAddress = "127.0.0.1";
        Plain.RemotePort = Peer.Port();
        Plain.RemoteUser = "ann";
        Plain.RemotePassword = "secret";
    }
    // The sub-code goes in front of the items as the first item of the payload. These frames are
    // plain, so the tests must leave the session uncompressed.
    TBytes Callback(uint16_t subCode, std::vector<TBytes> items = {}) const {
        items.insert(items.begin(), Item<uint16_t>(subCode));
        return Frame(QUARNE_REMOTECALLBACK, items);
    }
    static TBytes Answer(std::vector<uint8_t> flags) {
        std::vector<TBytes> items;
        for (uint8_t flag : flags) items.push_back(Item<uint8_t>(flag));
        return Frame(REQUEST_CALLBACKRESPONSE, items);
    }
    // The same bytes that Send builds through the channel; a change to one needs the same change
    // in the other.
    static TBytes Request() { return Frame(REQUEST_SETTOBEGIN, {Item<uint32_t>(1)}); }
    // Runs one request as a caller of the client would: code, reset, items, finish, then the
    // exchange, in which callbacks go to the handler until the real reply is there. CheckReply
    // then turns an error code into an exception.
    void Send(TRemoteClient& client, TRemoteCallbackHandler* handler) {
        TWireChannel& wire = client.Wire();
        wire.SetRequestCode(REQUEST_SETTOBEGIN);
        wire.ResetRequest();
        wire.WriteRequestValue<uint32_t>(1);
        wire.FinishRequest();
        client.SendAndReceive(handler);
        client.CheckReply();
    }

    // The settings for a client the test creates itself, so it can pass its own handler. The frame
    // helpers still read the fixture's other session, so both have to keep the same compression
    // setting.
    TDataSession Plain;
};

TEST_F(RemoteCallbacks, CallbacksReachTheirHandlersAndOnlySomeAreAnswered) {
    ScriptSession();
    Peer.Expect(Request());
    // This callback and the next three get no answer. The script goes on sending, and an answer to
    // one of them would arrive where the data-loss answer is expected.
    Peer.Send(Callback(rcIndexProgress, {Item<uint16_t>(40)}));
    Peer.Send(Callback(rcStepProgressB, {TextItem("Sorting"), Item<uint16_t>(60)}));
    Peer.Send(Callback(rcLogA, {TextItem("repaired")}));
    Peer.Send(Callback(12, {Item<uint64_t>(1), TextItem("odd")}));  // passed over
    Peer.Send(Callback(rcDataLost, {Item<uint8_t>(2), TextItem("Scores"), Item<uint8_t>(1),
                                    Item<uint8_t>(0)}));
    Peer.Expect(Answer({1, 1}));
    Peer.Send(Callback(rcPassword));
    Peer.Expect(Answer({1}));
    Peer.Send(Callback(rcCallbackFilter, {Item<uint32_t>(99)}));  // no callback filter: 0
    Peer.Expect(Answer({0}));
    Peer.Send(Frame(0, {}));
    ScriptLogout();
    Peer.Start();
    TRemoteClient client(Plain);
    client.Connect();
    THandler handler;
    Send(client, &handler);
    // The numbers after the words are the callbacks' sub-codes, passed on to the handler. The
    // unknown callback has no entry, and it did not disturb the reading of those after it.
    EXPECT_EQ(handler.Events, (std::vector<std::string>{"progress 4 40", "step 9 Sorting 60",
                                                        "log 3 repaired", "lost 2 Scores 10",
                                                        "password"}));
    client.Disconnect();
    Peer.Finish();
    // Data loss, password and filter; the four others stayed unanswered.
    EXPECT_EQ(CountOf(REQUEST_CALLBACKRESPONSE), 3);
}

TEST_F(RemoteCallbacks, APasswordCallbackWithoutAHandlerIsAnsweredNo) {
    ScriptSession();
    Peer.Expect(OpenFrame("Games"));
    Peer.Send(Callback(rcPassword));
    Peer.Expect(Answer({0}));
    // After the answer the client goes on waiting for the reply to its original request, here the
    // directory's handle.
    Peer.Send(Ok({Item<uint32_t>(6)}));
    ScriptLogout();
    Peer.Start();
    Remote->Connect();
    EXPECT_EQ(Remote->OpenDataDirectory("Games", "", false)->RemoteHandle, 6u);
    Remote->Disconnect();
}

// A connection lost after a callback's answer resends the request, never the answer; a
// handler that raises closes the connection and nothing is resent.
TEST_F(RemoteCallbacks, AResumedRequestIsTheRequestAndAHandlersFailureIsNotResent) {
    ScriptSession();
    Peer.Expect(Request());
    Peer.Send(Callback(rcPassword));
    Peer.Expect(Answer({1}));
    Peer.Drop();
    Peer.Expect(ReconnectFrame());
    Peer.Send(Frame(0, {}));
    // After the resumption the peer gets the request again. Had the answer been left in the place
    // of the request, it would come here instead. This time the reply follows without a callback.
    Peer.Expect(Request());
    Peer.Send(Frame(0, {}));
    Peer.Expect(Request());
    Peer.Send(Callback(rcPassword));
    Peer.ExpectClosed();
    Peer.Start();
    TRemoteClient client(Plain);
    client.Connect();
    THandler handler;
    Send(client, &handler);
    // Set only now, so the first exchange runs with a working handler and the second fails in the
    // middle of its callback.
    handler.Raise = true;
    // The handler's own exception reaches the caller unchanged. The connection is closed because
    // the server is still waiting for an answer.
    EXPECT_THROW(Send(client, &handler), std::runtime_error);
    EXPECT_FALSE(Plain.Connected);
    Peer.Finish();
    // The first request, its repetition after the loss, and the one whose handler failed, which is
    // not repeated.
    EXPECT_EQ(CountOf(REQUEST_SETTOBEGIN), 3);
    EXPECT_EQ(CountOf(REQUEST_CALLBACKRESPONSE), 1);
}

TEST_F(RemoteCallbacks, ACallbackWithItemsOutOfShapeRaises15002) {
    ScriptSession();
    Peer.Expect(Request());
    // The percentage has 4 bytes where 2 are expected. A callback of the wrong shape is treated
    // like a broken reply.
    Peer.Send(Callback(rcStepProgressA, {TextItem("Sorting"), Item<uint32_t>(60)}));
    Peer.ExpectClosed();
    Peer.Start();
    TRemoteClient client(Plain);
    client.Connect();
    THandler handler;
    EXPECT_EQ(test::CodeOf([&] { Send(client, &handler); }), QUARNE_UNCOMPRESS);
    EXPECT_FALSE(Plain.Connected);
    // The items are checked before the handler is called, so it does not see half of a broken
    // callback.
    EXPECT_TRUE(handler.Events.empty());
}

}  // namespace
}  // namespace quarne
