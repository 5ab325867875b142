// The database server: it listens, serves every accepted connection on a thread of its own
// (client_connection.h), closes the sessions whose resume window passed, and stops on
// SIGTERM or SIGINT.
//
// Contract: Run returns the program's exit status. It refuses to start (status 2, with the
// reason in the log) on a users file others may read, a certificate it cannot use, or an
// address other than loopback without TLS unless plaintext was allowed explicitly (then a
// warning is logged). A stop stops accepting, ends every connection, rolls back the open
// transactions, closes every session and returns 0.
// REQUIRES: SIGTERM and SIGINT are blocked in every thread of the process (main does that
// before anything starts), so that Run can take them between its waits.
#pragma once

#include <memory>
#include <vector>

#include "server/client_connection.h"
#include "server/engine_gate.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/session_table.h"
#include "server/user_store.h"

namespace quarne::server {

class TDatabaseServer {
public:
    // How often the server looks for a stop and for expired sessions between connections.
    static constexpr int PollMs = 100;

    TDatabaseServer(TServerConfig config, TServerLog& log);
    int Run();

private:
    bool Prepare();
    void CloseSessions(const std::vector<std::shared_ptr<TServerSession>>& sessions,
                       const char* why);
    void JoinFinished();

    TServerConfig Config;
    TServerLog& Log;
    TEngineGate Gate;
    TUserStore Users;
    TSessionTable Sessions;
    std::unique_ptr<TTransportSecurity> Security;
    std::vector<std::unique_ptr<TClientConnection>> Connections;
};

}  // namespace quarne::server
