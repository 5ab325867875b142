// A remote session's database directory against the scripted peer: the requests of table
// existence, temporary names, transactions and the close, byte for byte, and a request that
// cannot be compressed into a frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "engine/session/remote_client.h"
#include "engine/wire/wire_channel.h"
#include "tests/session/remote_peer_test_support.h"
#include "tests/support/scripted_peer.h"

namespace quarne {
namespace {

using test::Frame;
using test::Item;
using test::TBytes;
using test::TextItem;

constexpr uint32_t DatabaseHandle = 9;

class RemoteDirectory : public test::RemotePeerTest {
protected:
    TBytes Request(uint16_t code, std::vector<TBytes> items = {}) const {
        items.insert(items.begin(), Item<uint32_t>(DatabaseHandle));
        return Frame(code, items, Compressed());
    }
    TBytes Exists(const std::string& name, bool inMemory) const {
        return Request(REQUEST_TABLEEXISTS, {TextItem(name), Item<uint8_t>(inMemory)});
    }
    void ScriptDatabase() {
        ScriptSession();
        Peer.Expect(OpenFrame("Games"));
        Peer.Send(Ok({Item<uint32_t>(DatabaseHandle)}));
    }
    TDataDirectory* Games() {
        Remote->Connect();
        return Remote->OpenDataDirectory("Games", "", false);
    }
};

TEST_F(RemoteDirectory, AsksTheServerAndMirrorsItsTransactionFrameByFrame) {
    const std::string prefix = std::to_string(std::abs(static_cast<long>(gettid()))).substr(0, 5);
    ScriptDatabase();
    Peer.Expect(Exists("Scores", true));
    Peer.Send(Ok({Item<uint8_t>(1)}));
    Peer.Expect(Exists(prefix + "0.DAT", false));
    Peer.Send(Ok({Item<uint8_t>(1)}));
    Peer.Expect(Exists(prefix + "1.DAT", false));
    Peer.Send(Ok({Item<uint8_t>(0)}));
    Peer.Expect(Request(REQUEST_STARTTXN));
    Peer.Send(Ok());
    Peer.Expect(Request(REQUEST_COMMITTXN, {Item<uint8_t>(1), Item<uint8_t>(0)}));
    Peer.Send(Ok());
    Peer.Expect(Request(REQUEST_STARTTXN));
    Peer.Send(Ok());
    Peer.Expect(Request(REQUEST_ROLLBACKTXN));
    Peer.Send(Ok());
    Peer.Expect(Request(REQUEST_STARTTXN));
    Peer.Send(Refusal(QUARNE_REMOTEINVDB));
    // The close is told, and a refusal of it is no failure.
    Peer.Expect(Request(REQUEST_CLOSEDATADIR));
    Peer.Send(Refusal(QUARNE_REMOTEINVDB));
    ScriptLogout();
    Peer.Start();

    TDataDirectory* games = Games();
    EXPECT_TRUE(games->TableExists("Scores", true));
    EXPECT_EQ(games->GetTempTableName(false), prefix + "1.DAT");
    games->StartTransaction();
    EXPECT_TRUE(games->InTransaction);
    games->StartTransaction();  // already in one: nothing sent
    games->Commit(true, false);
    EXPECT_FALSE(games->InTransaction);
    games->StartTransaction();
    games->Rollback();
    EXPECT_FALSE(games->InTransaction);
    // A transaction the server refuses is not mirrored.
    EXPECT_EQ(test::CodeOf([&] { games->StartTransaction(); }), QUARNE_REMOTEINVDB);
    EXPECT_FALSE(games->InTransaction);
    Remote->CloseDataDirectory(games);
    EXPECT_EQ(Remote->DirectoryCount(), 0);
    Remote->Disconnect();
}

// A request of a session that is not connected connects first: one that never logged in,
// or logged out, logs in and sends its settings (the server knows no session to resume);
// one that is logged in and lost its connection resumes its session.
TEST_F(RemoteDirectory, ARequestLogsInANewSessionAndResumesALoggedInOne) {
    ScriptDatabase();
    Peer.Expect(Exists("Scores", false));
    Peer.Send(Ok({Item<uint16_t>(1)}));  // out of step: the client closes the connection
    Peer.ExpectClosed();
    Peer.Drop();
    Peer.Expect(ReconnectFrame());
    Peer.Send(Frame(0, {}));
    Peer.Expect(OpenFrame("Saves"));
    Peer.Send(Ok({Item<uint32_t>(10)}));
    ScriptLogout();
    Peer.Drop();
    ScriptSession();
    Peer.Expect(OpenFrame("Extras"));
    Peer.Send(Ok({Item<uint32_t>(11)}));
    ScriptLogout();
    Peer.Start();

    TDataDirectory* games = Remote->OpenDataDirectory("Games", "", false);  // no Connect
    EXPECT_TRUE(Remote->LoggedIn);
    EXPECT_EQ(games->RemoteHandle, DatabaseHandle);
    EXPECT_EQ(test::CodeOf([&] { games->TableExists("Scores", false); }), QUARNE_UNCOMPRESS);
    EXPECT_FALSE(Remote->Connected);
    EXPECT_EQ(Remote->OpenDataDirectory("Saves", "", false)->RemoteHandle, 10u);
    Remote->Disconnect();
    EXPECT_EQ(Remote->OpenDataDirectory("Extras", "", false)->RemoteHandle, 11u);
    Remote->Disconnect();
    EXPECT_EQ(CountOf(REQUEST_RECONNECT), 1);
    EXPECT_EQ(CountOf(REQUEST_LOGIN), 2);
}

// A request whose compressed payload does not fit into a frame (random bytes grow under
// zlib) raises 15001 before anything is sent and closes the connection; the next request
// resumes the session.
TEST_F(RemoteDirectory, ARequestThatCannotBeCompressedIntoAFrameRaises15001) {
    Remote->SetUncompressed(false);
    ScriptDatabase();
    Peer.ExpectClosed();
    Peer.Drop();
    Peer.Expect(ReconnectFrame());
    Peer.Send(Frame(0, {}));
    Peer.Expect(Exists("Scores", false));
    Peer.Send(Ok({Item<uint8_t>(0)}));
    ScriptLogout();
    Peer.Start();

    TDataDirectory* games = Games();
    // As long as a request may be before compression: header, handle, name and flag items.
    std::string noise(MaxFrameSize - FrameHeaderSize - 8 - 4 - 5, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    EXPECT_EQ(test::CodeOf([&] { games->TableExists(noise, false); }), QUARNE_COMPRESS);
    EXPECT_FALSE(Remote->Connected);
    EXPECT_FALSE(games->TableExists("Scores", false));
    Remote->Disconnect();
    EXPECT_EQ(CountOf(REQUEST_TABLEEXISTS), 1);
}

}  // namespace
}  // namespace quarne
