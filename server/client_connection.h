// One client connection of the server, served on a thread of its own: the connect or
// reconnect exchange, the login, then the session's requests until the client logs out or
// the connection ends.
//
// Contract:
// - Before a successful login only REQUEST_CONNECTPARAMS, REQUEST_RECONNECT and
//   REQUEST_LOGIN are served; every other request is answered 11299. Until then frames are
//   small and must come in time, so that no one without a login holds the server's memory
//   or its connections.
// - A refused login is answered 11287 after a delay; the third refusal also closes the
//   connection. The log names the user and the address, never the password.
// - A frame that is out of step (a length that does not hold) closes the connection; its
//   session then waits for a resume like any session whose connection was lost.
// - After a resume, a request byte for byte the one the session received last is answered
//   with the reply kept for it, and not run again.
// - Stop (from another thread) ends the connection's wait; the thread then leaves its
//   session to the table (logged in) or closes it (not logged in) and ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/wire/server_channel.h"
#include "platform/net/server_socket.h"
#include "server/server_log.h"
#include "server/session_table.h"
#include "server/transport_security.h"
#include "server/user_store.h"

namespace quarne::server {

struct TServerContext {
    const TServerConfig& Config;
    TServerLog& Log;
    const TUserStore& Users;
    TSessionTable& Sessions;
    const TTransportSecurity& Security;
};

class TClientConnection {
public:
    static constexpr int LoginAttempts = 3;
    // Until a login is accepted a frame holds at most this many bytes (a connect, a
    // reconnect or a login is far smaller), and each must come whole within this time.
    static constexpr uint32_t MaxFrameBeforeLogin = 4096;
    static constexpr int FrameTimeBeforeLoginMs = 30000;
    static constexpr int64_t ServerVersion = 32100;

    TClientConnection(TServerContext context, platform::TAcceptedConnection accepted);
    ~TClientConnection();
    void Start();
    void Stop();
    bool Finished() const { return Done; }
    void Join();

private:
    void Run();
    // One frame of a connection without a session yet; false ends the connection.
    bool ServeOpening();
    bool ServeLogin();
    bool ServeLoggedIn();
    void EndSession();
    // Sends the error; a refused request (11299) carries why as its detail, and the log
    // has it too.
    bool SendError(uint16_t code, const std::string& user = {}, const std::string& detail = {});
    void LogRefusal(uint16_t code, const std::string& detail);

    TServerContext Context;
    TServerChannel Channel;
    std::string Peer;
    int Handle;
    std::unique_ptr<platform::TNetStream> Pending;
    std::shared_ptr<TServerSession> Session;
    int Refusals = 0;
    bool LoggedOut = false;

    std::mutex StopLock;
    bool Closed = false;
    std::atomic<bool> Done{false};
    std::thread Thread;
};

}  // namespace quarne::server
