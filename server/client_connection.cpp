/*
 * Runs one client connection from its first frame to its end. Start gives Run a thread, and Run
 * picks the handler for each frame by the state of Session: none yet, not logged in, or logged in.
 * A handler's false, an unsuccessful read or an exception leaves the loop, after which EndSession
 * settles the session and the channel is closed. Other threads steer it through Stop, which shares
 * StopLock and Closed with Run's last steps, and through Finished and Join.
 */
#include "server/client_connection.h"

#include <openssl/crypto.h>

#include <chrono>

#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne::server {

// The stream waits in Pending until Run wraps it on the connection's own thread; Handle is kept
// beside it so that Stop can shut the connection down without touching the channel.
TClientConnection::TClientConnection(TServerContext context, platform::TAcceptedConnection accepted)
    : Context(context), Peer(accepted.PeerAddress), Handle(accepted.Handle),
      Pending(std::move(accepted.Stream)) {}

// The order matters: Stop ends a blocked read so that Join can return, and destroying a
// std::thread that is still joinable would terminate the program.
TClientConnection::~TClientConnection() {
    Stop();
    Join();
}

void TClientConnection::Start() {
    Thread = std::thread([this] { Run(); });
}

void TClientConnection::Stop() {
    const std::lock_guard<std::mutex> guard(StopLock);
    if (!Closed) platform::ShutdownConnection(Handle);
}

void TClientConnection::Join() {
    if (Thread.joinable()) Thread.join();
}

void TClientConnection::Run() {
    try {
        Channel.Attach(Context.Security.Wrap(std::move(Pending)));
        for (bool goOn = true; goOn;) {
            // Worked out anew for each frame, so the limits on size and time hold until a login is
            // accepted and are gone for the frame after it, or at once for a resumed session that
            // is logged in.
            const bool loggedIn = Session && Session->LoggedIn();
            const TServerChannel::TRead read =
                loggedIn ? Channel.ReadRequest()
                         : Channel.ReadRequest(MaxFrameBeforeLogin, FrameTimeBeforeLoginMs);
            if (read == TServerChannel::TRead::Malformed)
                Context.Log.Warning("a frame out of step from " + Peer + " ends its connection");
            if (read != TServerChannel::TRead::Frame) break;
            if (!Session)
                goOn = ServeOpening();
            else if (!Session->LoggedIn())
                goOn = ServeLogin();
            else
                goOn = ServeLoggedIn();
        }
    } catch (const std::exception& error) {
        Context.Log.Error("the connection from " + Peer + " failed: " + error.what());
    }
    // A try of its own, so that a failure here still lets the channel be closed and Done be set.
    try {
        EndSession();
    } catch (const std::exception& error) {
        Context.Log.Error("closing a session of " + Peer + " failed: " + error.what());
    }
    {
        // A Stop that takes the lock first shuts Handle down before the channel closes it; a later
        // one sees Closed and leaves alone a descriptor number that the system may have reused.
        const std::lock_guard<std::mutex> guard(StopLock);
        Closed = true;
        Channel.Close();
        Pending.reset();
    }
    Context.Log.Info("connection from " + Peer + " closed");
    // Set last: once Finished returns true, a Join has next to nothing left to wait for.
    Done = true;
}

// Returns whether the reply went out, not whether the request was good: a caller that returns this
// result keeps the connection after an error, one that ignores it and returns false ends it.
bool TClientConnection::SendError(uint16_t code, const std::string& user, const std::string& detail) {
    if (code == QUARNE_REMOTEINVREQUEST) LogRefusal(Channel.RequestCode(), detail);
    ReplyError(Channel, code, {user, "", "", "", "", detail});
    return Channel.SendReply();
}

void TClientConnection::LogRefusal(uint16_t code, const std::string& detail) {
    Context.Log.Warning(DescribeRequest(code) + " from " + Peer +
                        (Session ? " (session " + std::to_string(Session->Id) + ")" : std::string()) +
                        " refused: " + detail);
}

bool TClientConnection::ServeOpening() {
    const uint16_t code = Channel.RequestCode();
    try {
        if (code == REQUEST_CONNECTPARAMS) {
            (void)Channel.ReadValue<int64_t>();  // the client's version: every 3.x client is served
            const bool uncompressed = Channel.ReadValue<uint8_t>() != 0;
            const std::string client = Channel.ReadText();
            if (!Channel.AtEnd()) throw EMalformedRequest("items after the request's last");
            // Created only after every item has been read, so a malformed connect leaves no
            // session behind.
            Session = Context.Sessions.Create(Peer, uncompressed);
            Context.Log.Info("connection from " + Peer + " (client " + TServerLog::Quoted(client) +
                             "): session " + std::to_string(Session->Id));
        } else if (code == REQUEST_RECONNECT) {
            (void)Channel.ReadValue<int64_t>();
            const uint32_t id = Channel.ReadValue<uint32_t>();
            (void)Channel.ReadValue<uint8_t>();
            if (!Channel.AtEnd()) throw EMalformedRequest("items after the request's last");
            Session = Context.Sessions.Resume(id, Peer);
            if (!Session) {
                Context.Log.Warning("resuming session " + std::to_string(id) + " from " + Peer +
                                    " refused");
                SendError(QUARNE_REMOTECONNECT);
                return false;
            }
            Context.Log.Info("session " + std::to_string(id) + " resumed from " + Peer);
        } else {
            SendError(QUARNE_REMOTEINVREQUEST, {}, "a connection starts with a connect or a reconnect");
            return false;
        }
    } catch (const EMalformedRequest& error) {
        SendError(QUARNE_REMOTEINVREQUEST, {}, error.what());
        return false;
    }
    Channel.BeginReply(0);
    if (code == REQUEST_CONNECTPARAMS) {
        Channel.WriteValue<uint32_t>(Session->Id);
        Channel.WriteValue<int64_t>(ServerVersion);
    }
    const bool sent = Channel.SendReply();
    // The connect exchange itself travels uncompressed; what follows as the client said.
    Channel.SetCompressed(!Session->Uncompressed);
    return sent;
}

bool TClientConnection::ServeLogin() {
    const uint16_t code = Channel.RequestCode();
    // LoggedOut stays false here; EndSession removes the session anyway because it is not logged
    // in.
    if (code == REQUEST_LOGOUT) return false;
    if (code != REQUEST_LOGIN)
        return SendError(QUARNE_REMOTEINVREQUEST, {}, "nothing but a login is served before one");
    std::string user;
    std::string password;
    try {
        user = Channel.ReadText();
        password = Channel.ReadText();
        if (!Channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    } catch (const EMalformedRequest& error) {
        // The password may have been read already when an extra item makes the request malformed,
        // so it is wiped on this path too.
        if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
        return SendError(QUARNE_REMOTEINVREQUEST, {}, error.what());
    }
    const bool accepted = Context.Users.Verify(user, password);
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
    if (accepted) {
        Session->LogIn(user);
        Context.Log.Info("login of " + TServerLog::Quoted(user) + " from " + Peer + " accepted");
        Channel.BeginReply(0);
        return Channel.SendReply();
    }
    // Counts for the connection, malformed logins not included. With LoginAttempts 3, the first
    // and second refusals leave 1 < 3 and 2 < 3, and the third gives 3 < 3, which is false and
    // ends the loop.
    ++Refusals;
    Context.Log.Warning("login of " + TServerLog::Quoted(user) + " from " + Peer + " refused");
    // Each refusal costs the client time; the third ends the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(Context.Config.LoginDelayMs));
    const bool sent = SendError(QUARNE_REMOTEINVLOGIN, user);
    return sent && Refusals < LoginAttempts;
}

bool TClientConnection::ServeLoggedIn() {
    const uint16_t code = Channel.RequestCode();
    if (code == REQUEST_LOGOUT) {
        LoggedOut = true;
        return false;
    }
    if (Session->JustResumed) {
        // Cleared by the first request whether or not it matches: later on, two equal requests in
        // a row are two requests, and both must run.
        Session->JustResumed = false;
        // The client sends the request it could not finish once more: when it is the one
        // served last, only its reply was lost.
        if (Channel.ReceivedFrame() == Session->LastRequest)
            return Channel.SendFrame(Session->LastReply);
    }
    if (code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT || code == REQUEST_LOGIN)
        return SendError(QUARNE_REMOTEINVREQUEST, Session->User(), "the session is logged in already");
    // Callbacks while the request runs read their answers into the channel: the request is
    // kept first.
    std::vector<uint8_t> request = Channel.ReceivedFrame();
    if (const std::string refusal = Session->Serve(Channel); !refusal.empty()) LogRefusal(code, refusal);
    const bool sent = Channel.SendReply();
    // Kept even when sending failed: that is the case a resume needs, as the client then repeats a
    // request that has already run.
    Session->LastRequest = std::move(request);
    Session->LastReply = Channel.SentFrame();
    return sent;
}

void TClientConnection::EndSession() {
    if (!Session) return;
    // Copied, and the log line below written, before Detach, since the session may belong to
    // another connection afterwards.
    const uint32_t id = Session->Id;
    if (LoggedOut || !Session->LoggedIn()) {
        Context.Sessions.Remove(id);
        Session->Close();
        if (LoggedOut)
            Context.Log.Info("logout of " + TServerLog::Quoted(Session->User()) + " from " + Peer +
                             ": session " + std::to_string(id) + " closed");
    } else {
        Context.Log.Info("session " + std::to_string(id) + " of " +
                         TServerLog::Quoted(Session->User()) + " waits " +
                         std::to_string(Context.Config.ResumeWindowSeconds) + " s for a resume");
        // From here another connection may resume it.
        Context.Sessions.Detach(id);
    }
    Session.reset();
}

}  // namespace quarne::server
