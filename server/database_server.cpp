/*
 * Runs the server from its start checks to an orderly stop. Run has Prepare load the users and the
 * TLS setup, starts the engine, opens the listener, then loops on one thread: poll for a stop
 * signal, accept, reap finished connections, close expired sessions. Each accepted connection
 * works on its own thread with the shared users, sessions and security, while the list of
 * connections is touched by Run's thread only. The stop takes things down in the reverse order of
 * their dependence: listener, connections, sessions, engine.
 */
#include "server/database_server.h"

#include <signal.h>

#include <ctime>

#include "engine/session/engine.h"
#include "engine/storage/data_table.h"
#include "platform/net/server_socket.h"

namespace quarne::server {

// Sessions is built from the members Config and Gate, not from the moved-from parameter, so both
// must stay declared before it in the class.
TDatabaseServer::TDatabaseServer(TServerConfig config, TServerLog& log)
    : Config(std::move(config)), Log(log), Sessions(Config, Gate) {}

bool TDatabaseServer::Prepare() {
    try {
        if (Config.FromFile) Users.Load(Config.UsersFile);
        Security = std::make_unique<TTransportSecurity>(Config);
    } catch (const std::exception& error) {
        Log.Error(error.what());
        return false;
    }
    if (!platform::IsLoopbackAddress(Config.ListenAddress) && !Security->Enabled()) {
        if (!Config.AllowPlaintext) {
            Log.Error("listening on " + Config.ListenAddress +
                      " needs a certificate and key (or allow-plaintext): logins would cross "
                      "the network in the clear");
            return false;
        }
        Log.Warning("listening on " + Config.ListenAddress +
                    " without TLS: passwords cross the network in the clear");
    }
    if (!Config.FromFile) Log.Warning("no configuration: no database is served, no login accepted");
    else if (Users.Count() == 0) Log.Warning("no user is known: every login is refused");
    return true;
}

void TDatabaseServer::CloseSessions(const std::vector<std::shared_ptr<TServerSession>>& sessions,
                                    const char* why) {
    // An exception is caught for each session separately, so one that fails to close does not keep
    // the rest open.
    for (const auto& session : sessions) {
        try {
            session->Close();
        } catch (const std::exception& error) {
            Log.Error("closing session " + std::to_string(session->Id) + " failed: " + error.what());
        }
        Log.Info("session " + std::to_string(session->Id) + " closed (" + why + ")");
    }
}

// Joins only threads that report they have finished, so the accept loop is not held up by a
// connection still being served.
void TDatabaseServer::JoinFinished() {
    for (auto connection = Connections.begin(); connection != Connections.end();) {
        if ((*connection)->Finished()) {
            (*connection)->Join();
            // erase returns the element after the removed one, so the loop advances only in the
            // other branch.
            connection = Connections.erase(connection);
        } else {
            ++connection;
        }
    }
}

int TDatabaseServer::Run() {
    if (!Prepare()) return 2;
    platform::TServerSocket listener;
    try {
        {
            // The engine is entered for the start alone; the block ends before listening begins,
            // so the gate is free again when connections need it.
            const TEngineGate::TInside inside(Gate, nullptr);
            StartEngine();
            // A table lock waited for holds up every session's request with it.
            BoundTableLockWait(MaxLockWaitMs);
        }
        listener.Open(Config.ListenAddress, Config.Port);
    } catch (const std::exception& error) {
        Log.Error(error.what());
        return 2;
    }
    Log.Info("listening on " + Config.ListenAddress + ":" + std::to_string(listener.LocalPort()) +
             ", serving " + std::to_string(Config.Databases.size()) + " database(s)");
    // Security is dereferenced here, which needs the object that a successful Prepare created.
    const TServerContext context{Config, Log, Users, Sessions, *Security};
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    const timespec noWait{0, 0};
    int signal = 0;
    // With a zero timeout sigtimedwait only polls: it returns -1 while no stop is pending, and the
    // wait in Accept paces the loop.
    while ((signal = sigtimedwait(&stops, nullptr, &noWait)) < 0) {
        platform::TAcceptedConnection accepted;
        try {
            if (listener.Accept(accepted, PollMs)) {
                // Finished connections are removed before the count: with a maximum of 2 and two
                // entries, one of them finished, the newcomer is still admitted.
                JoinFinished();
                if (static_cast<int>(Connections.size()) >= Config.MaxConnections) {
                    Log.Warning("connection from " + accepted.PeerAddress +
                                " refused: the maximum of connections is reached");
                } else {
                    Connections.push_back(
                        std::make_unique<TClientConnection>(context, std::move(accepted)));
                    Connections.back()->Start();
                }
            }
        } catch (const std::exception& error) {
            Log.Error(std::string("accepting a connection failed: ") + error.what());
        }
        JoinFinished();
        CloseSessions(Sessions.Expired(), "its resume window passed");
    }
    Log.Info(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    listener.Close();
    // All connections are told to stop before the first join, so they wind down side by side
    // instead of one after another.
    for (const auto& connection : Connections) connection->Stop();
    for (const auto& connection : Connections) connection->Join();
    Connections.clear();
    // By now every connection thread has been joined, so none can still be using a session that is
    // closed here.
    CloseSessions(Sessions.TakeAll(), "the server stops");
    try {
        const TEngineGate::TInside inside(Gate, nullptr);
        StopEngine();
    } catch (const std::exception& error) {
        Log.Error(std::string("stopping the engine failed: ") + error.what());
    }
    Log.Info("stopped");
    return 0;
}

}  // namespace quarne::server
