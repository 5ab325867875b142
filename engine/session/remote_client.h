// The remote client: the session's side of one connection to a database server. It
// connects and announces itself, logs in, sends the session's settings, and exchanges one
// request frame for one reply frame at a time over its wire channel (engine/wire/
// wire_channel.h; docs/protocol.md has the frames and the exchanges).
//
// Contract:
// - Connect opens the connection (the connect exchange), logs in (at most three attempts,
//   asking the session's login handler whenever user or password is missing; 11287 after
//   the third refusal, a silent EAbort when the handler gives up) and sends the settings.
//   Every failure of the connect itself raises 11280 and leaves the session not connected.
// - SendAndReceive writes the built request and reads its reply. When the connection is
//   lost (11276) on the first try, it reconnects, resuming the server's session with its
//   number, and sends the same request once more; a second loss, or a reconnect that
//   fails (11280), propagates. An out-of-step frame (15001, 15002) closes the connection
//   and is never resent, nor is a request whose callback handler raised.
// - CheckReply raises a refused request's engine error with the server's name and the six
//   context strings that come with it.
// - No password and no payload reaches a trace line or an error's context.
//
// Owned by its TDataSession (RemoteSide) and used from the thread that holds the
// components' lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/session/remote_callbacks.h"
#include "engine/session/remote_session.h"
#include "engine/wire/wire_channel.h"

namespace quarne {

class TDataSession;

class TRemoteClient : public TRemoteSession {
public:
    // The engine version the client announces (3.21 x 10,000).
    static constexpr int64_t ClientVersion = 32100;
    // What a server that reports no version is taken for.
    static constexpr int64_t UnreportedServerVersion = 30300;
    // The first server version that takes the lock protocol among the settings.
    static constexpr int64_t LockProtocolVersion = 30400;
    static constexpr int LoginAttempts = 3;

    explicit TRemoteClient(TDataSession& session);
    ~TRemoteClient() override;

    void Connect() override;
    // Logs out when logged in (failures are swallowed) and closes the connection.
    void Disconnect() override;
    void SendSettings() override { SendSessionParams(); }
    void AddPassword(const std::string& password) override;
    void RemovePassword(const std::string& password) override;
    void RemoveAllPasswords() override;
    uint32_t OpenDatabase(const std::string& name) override;
    std::unique_ptr<TRemoteDirectory> MakeRemoteDirectory(TDataDirectory& directory) override;

    // The steps Connect is made of, and the one reconnection.
    void OpenConnection();
    void Reconnect();
    void CloseConnection();
    // Before a request: nothing when connected; a session that is logged in resumes its
    // server session (Reconnect), any other connects and logs in (Connect).
    void EnsureConnected();
    void Login();
    void Logout();
    void SendSessionParams();

    // The request building and reply reading of the channel, for the requests of the
    // directories, cursors and statements.
    TWireChannel& Wire() { return Channel; }
    // handler: what the request's server callbacks reach; nullptr for none.
    void SendAndReceive(TRemoteCallbackHandler* handler = nullptr);
    // Reads frames until the reply, answering the callbacks before it (only the password,
    // callback-filter and data-lost callbacks get an answer, and the statement password and
    // progress callbacks of a statement request); the reply's result code.
    uint16_t WaitReply(TRemoteCallbackHandler* handler);
    void CheckReply();

    // The name the client gives the server: the computer's name, cut to 15 characters,
    // followed by the process number.
    static std::string ClientName();

private:
    void Establish(bool resume);
    void SendConnectParams();
    void SendReconnect();
    // Write and read without reconnection.
    void ExchangeOnce();
    void AnswerCallback(TRemoteCallbackHandler* handler);
    void AnswerStatementCallback(uint16_t subCode, TStatementCallbackHandler& handler);
    // Runs a handler; one that raises closes the connection and is not resent.
    template <class F>
    auto Guarded(F&& call);
    bool HandlerRaised = false;
    void SimpleRequest(uint16_t code, const std::string* text);

    TDataSession& Session;
    TWireChannel Channel;
};

}  // namespace quarne
