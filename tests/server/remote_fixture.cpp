/*
 * Starts the engine for each case and, for a remote one, a server process on the same folder, then
 * opens sessions and directories on first request. Sessions made by NewSession are recorded for
 * TearDown to free. SetUp must come first, since a remote session takes its port from Process.
 */
#include "tests/server/remote_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {

std::string WhereName(const testing::TestParamInfo<TWhere>& info) {
    return info.param == TWhere::Local ? "Local" : "Remote";
}

std::string LocalOrRemote::Folder() const { return Temp.File("games"); }

void LocalOrRemote::SetUp() {
    std::filesystem::create_directory(Folder());
    StartEngine();
    if (!IsRemote()) return;
    const std::string config = Temp.File("quarne-server.conf");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // AddServerUser is given its path.
    std::ofstream(config) << "port = 0\nlogin-delay = 20\ndatabase Games = games\n"
                             "rights alice Games = all\n";
    ASSERT_EQ(AddServerUser(config, "alice", "s3cret"), 0);
    Process = std::make_unique<TServerProcess>(Temp, config);
    ASSERT_GT(Process->Port(), 0) << Process->Log();
}

void LocalOrRemote::TearDown() {
    // Sessions are freed while the server still runs, and the engine stops last because the calls
    // before it use the engine.
    for (TDataSession* session : Sessions) FreeEngineSession(session);
    Sessions.clear();
    if (Local != nullptr) DefaultEngineSession()->CloseDataDirectory(Local);
    Main = Local = Second = nullptr;
    Process.reset();
    StopEngine();
}

TDataSession* LocalOrRemote::NewSession() {
    TDataSession* session = CreateEngineSession(0);
    Sessions.push_back(session);
    if (IsRemote()) {
        session->SetRemote(true);
        session->RemotePort = Process->Port();
        session->RemoteUser = "alice";
        session->RemotePassword = "s3cret";
    }
    return session;
}

TDataDirectory* LocalOrRemote::Directory() {
    if (Main == nullptr)
        Main = IsRemote() ? NewSession()->OpenDataDirectory("Games", "")
                          : NewSession()->OpenDataDirectory("", Folder());
    return Main;
}

TDataDirectory* LocalOrRemote::SecondDirectory() {
    // A fresh session, never Main's, keeps the two clients independent.
    if (Second == nullptr)
        Second = IsRemote() ? NewSession()->OpenDataDirectory("Games", "")
                            : NewSession()->OpenDataDirectory("", Folder());
    return Second;
}

TDataDirectory* LocalOrRemote::LocalDirectory() {
    // The default session is not in Sessions, so TearDown closes this directory itself.
    if (Local == nullptr) Local = DefaultEngineSession()->OpenDataDirectory("", Folder());
    return Local;
}

}  // namespace quarne::test
