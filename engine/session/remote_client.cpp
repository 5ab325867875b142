/*
 * Drives one server connection for a session: it builds a request frame in the channel, writes it,
 * reads frames until the reply and turns a refusal into an engine error. What happens next depends
 * on two session flags, Connected and LoggedIn: with LoggedIn alone set, the server's session is
 * resumed, and with neither set, a new one is announced, logged in and given its settings.
 * Connecting and logging in use the plain ExchangeOnce, while later requests go through
 * SendAndReceive, which answers callbacks and can send a request twice. All of them share the
 * channel's single request and reply, so a connection must stand before a request is built, and a
 * reply must be read before the next request.
 */
#include "engine/session/remote_client.h"

#include <unistd.h>

#include <chrono>

#include "engine/session/data_session.h"
#include "engine/session/remote_client_directory.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/os_files.h"
#include "engine/wire/request_codes.h"
#include "platform/classes/scope_exit.h"
#include "platform/data/dataset.h"
#include "platform/net/client_socket.h"
#include "platform/net/tls_stream.h"

namespace quarne {

namespace {

// A user name or password from the login handler travels as at most 255 characters.
void CutToText(std::string& text) {
    if (text.size() > MaxTextItem) text.resize(MaxTextItem);
}

}  // namespace

// The handler is asked when either value is empty, and gets both by reference, so it can keep a
// known user name and fill in only the password. Without a handler the answer is false, which
// Login turns into an abort.
bool TRemoteHandlers::AskLogin(std::string& user, std::string& password) const {
    if (!user.empty() && !password.empty()) return true;
    if (!Login) return false;
    const bool goOn = Login(user, password);
    CutToText(user);
    CutToText(password);
    return goOn;
}

void TRemoteHandlers::Trace(const std::string& line) const {
    if (!TraceLine) return;
    try {
        TraceLine(line);
    } catch (...) {
        // Nothing a trace handler does may break an exchange.
    }
}

// The flag is looked up for each line, so switching RemoteTrace on or off takes effect in the
// middle of a connection.
TRemoteClient::TRemoteClient(TDataSession& session) : Session(session) {
    Channel.SetTrace([this](const std::string& line) {
        if (Session.RemoteTrace) Session.RemoteHandlers.Trace(line);
    });
    // CloseConnection itself touches no flag; Connected goes down through this handler. LoggedIn
    // is left alone, and that is what later makes EnsureConnected and Connect resume the server's
    // session instead of starting another.
    Channel.SetClosedHandler([this] { Session.Connected = false; });
}

TRemoteClient::~TRemoteClient() = default;

// On a computer called "accounting-server-01", process 4312 becomes "accounting-serv4312": the cut
// applies to the computer's name before the number is added, so the number survives in full.
std::string TRemoteClient::ClientName() {
    std::string name = OSComputerName().substr(0, 15) + std::to_string(getpid());
    CutToText(name);
    return name;
}

// The flags are tested one after the other. With both set nothing is sent, so callers may run this
// before every request. A resumed session skips the login and the settings, because LoggedIn
// stayed set through the loss.
void TRemoteClient::Connect() {
    if (!Session.Connected) {
        if (Session.LoggedIn)
            Reconnect();
        else
            OpenConnection();
    }
    if (!Session.LoggedIn) {
        Login();
        SendSessionParams();
    }
}

void TRemoteClient::Disconnect() {
    if (Session.LoggedIn && Session.Connected) {
        try {
            Logout();
        } catch (...) {
            // The connection goes either way; the server ends a session whose client left.
        }
    }
    // Cleared even when Logout threw or was skipped, so that a later Connect logs in afresh
    // instead of trying to resume a session that was given up.
    Session.LoggedIn = false;
    CloseConnection();
}

void TRemoteClient::OpenConnection() { Establish(false); }

void TRemoteClient::Reconnect() { Establish(true); }

void TRemoteClient::Establish(bool resume) {
    if (Session.Connected) return;
    const auto start = std::chrono::steady_clock::now();
    // The interrupted request is sent again after the reconnect exchange.
    TSavedRequest pending;
    // The reconnect exchange builds its own frame in the same channel, which would overwrite the
    // request that was under way. A fresh connection has nothing to keep and starts with session
    // number 0 until the server's reply gives one.
    if (resume)
        pending = Channel.SaveRequest();
    else
        Session.SessionId = 0;
    // Runs on failure as well as success. After a successful resume the interrupted request is
    // back in the channel, which is why SendAndReceive and Logout can simply write again.
    const platform::TScopeExit restore([&] {
        if (resume) Channel.RestoreRequest(pending);
    });
    // A failure anywhere in this block, from the socket to a refusal raised by CheckReply, leaves
    // as QUARNE_REMOTECONNECT with the connection closed. Callers therefore have one code to
    // expect from connecting.
    try {
        auto socket = std::make_unique<platform::TClientSocket>();
        socket->Open(Session.RemoteHost, Session.RemoteAddress, Session.RemotePort,
                     Session.RemoteService);
        Channel.Attach(Session.RemoteTls.Secure(std::move(socket), Session.GetServerName(),
                                                Session.RemoteTimeout));
        Channel.SetServerName(Session.GetServerName());
        Channel.SetCompressed(!Session.Uncompressed);
        Channel.TimeoutSeconds = Session.RemoteTimeout;
        Session.Connected = true;
        if (Session.RemoteTrace) {
            const std::string host =
                Session.RemoteHost.empty() ? Session.RemoteAddress : Session.RemoteHost;
            // The time covers opening the socket and securing the stream; the exchange that
            // announces the client comes after it.
            const int64_t msecs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start).count();
            const std::string what = resume ? "Re-connection to " : "Connection to ";
            Session.RemoteHandlers.Trace(
                what + (Session.RemoteService.empty()
                            ? "port " + std::to_string(Session.RemotePort)
                            : "service " + Session.RemoteService) +
                " at host " + host + " completed in " + std::to_string(msecs) + " msecs");
        }
        Channel.InsideConnect = true;
        // The flag is dropped on every way out of the exchange, by exception too, before the catch
        // blocks close the connection.
        const platform::TScopeExit leave([this] { Channel.InsideConnect = false; });
        if (resume)
            SendReconnect();
        else
            SendConnectParams();
    } catch (const platform::ETlsError& error) {
        // Why TLS failed (an untrusted certificate, a plaintext server) is the detail.
        CloseConnection();
        RaiseErrorWithContext(QUARNE_REMOTECONNECT, Session.GetServerName(), {}, {}, {}, {}, {},
                              error.what());
    } catch (...) {
        CloseConnection();
        RaiseErrorWithContext(QUARNE_REMOTECONNECT, Session.GetServerName());
    }
}

// Announces a new client. The reply holds the session number and, from servers that report it, a
// version. When the reply ends after the number, 30300 is assumed; that is below
// LockProtocolVersion (30400), so SendSessionParams then leaves the lock protocol out.
void TRemoteClient::SendConnectParams() {
    Channel.SetRequestCode(REQUEST_CONNECTPARAMS);
    Channel.ResetRequest();
    Channel.WriteRequestValue<int64_t>(ClientVersion);
    Channel.WriteRequestValue<uint8_t>(Session.Uncompressed ? 1 : 0);
    Channel.WriteRequestText(ClientName());
    Channel.FinishRequest();
    ExchangeOnce();
    CheckReply();
    Session.SessionId = Channel.ReadReplyValue<uint32_t>();
    Session.ServerVersion = Channel.ReplyBytesLeft() > 0 ? Channel.ReadReplyValue<int64_t>()
                                                         : UnreportedServerVersion;
}

// Names the session to resume by its number. The reply is only checked for a refusal: the session
// number and the server version keep the values from the first connect.
void TRemoteClient::SendReconnect() {
    Channel.SetRequestCode(REQUEST_RECONNECT);
    Channel.ResetRequest();
    Channel.WriteRequestValue<int64_t>(ClientVersion);
    Channel.WriteRequestValue<uint32_t>(Session.SessionId);
    Channel.WriteRequestValue<uint8_t>(Session.Uncompressed ? 1 : 0);
    Channel.FinishRequest();
    ExchangeOnce();
    CheckReply();
}

void TRemoteClient::CloseConnection() { Channel.Close(); }

void TRemoteClient::EnsureConnected() {
    if (Session.Connected) return;
    // Only a session the server knows can be resumed; a new one (or one that logged out)
    // logs in and sends its settings first.
    if (Session.LoggedIn)
        Reconnect();
    else
        Connect();
}

// For the connect, reconnect and login exchanges. SendAndReceive would answer a loss here with
// Reconnect, which is itself made of this exchange.
void TRemoteClient::ExchangeOnce() {
    Channel.WriteRequest();
    Channel.ReadReply();
}

void TRemoteClient::SendAndReceive(TRemoteCallbackHandler* handler) {
    // Reset for each request, so a handler that raised during an earlier one does not stop this
    // one from being sent again.
    HandlerRaised = false;
    for (int attempt = 0;; ++attempt) {
        try {
            Channel.WriteRequest();
            WaitReply(handler);
            return;
        } catch (const EEngineError& error) {
            // A loss on attempt 0 falls through to the reconnect, and one on attempt 1 is thrown.
            // HandlerRaised is tested too because a handler can itself raise
            // QUARNE_REMOTECOMMLOST, which must not pass for a loss of this connection.
            if (attempt > 0 || error.ErrorCode != QUARNE_REMOTECOMMLOST || HandlerRaised) throw;
        }
        // Outside the try block, so a failed reconnect ends the loop at once. Reconnect returns
        // without doing anything while Connected is set, so this step depends on the closed
        // handler having cleared it.
        Reconnect();
    }
}

// A refusal is returned like a success and raises nothing here. The reply stays current in the
// channel, where CheckReply finds the code again.
uint16_t TRemoteClient::WaitReply(TRemoteCallbackHandler* handler) {
    for (;;) {
        Channel.ReadReply();
        const uint16_t code = Channel.GetReplyCode();
        if (code != QUARNE_REMOTECALLBACK) return code;
        AnswerCallback(handler);
    }
}

// Wraps only the handler calls. Reading the callback's items and writing the answer stay outside,
// so a connection lost there still counts as a loss and the request can be sent again.
template <class F>
auto TRemoteClient::Guarded(F&& call) {
    try {
        return call();
    } catch (...) {
        HandlerRaised = true;
        CloseConnection();
        throw;
    }
}

// The items are read in the order the server wrote them, before the handler runs. A null handler
// still gets the items of progress, log and data-lost frames read, and questions are answered with
// 0 or with the server's own flags.
void TRemoteClient::AnswerCallback(TRemoteCallbackHandler* handler) {
    const uint16_t subCode = Channel.ReadReplyValue<uint16_t>();
    switch (subCode) {
    case rcPassword: {
        const bool supplied = handler && Guarded([&] { return handler->AskPassword(); });
        Channel.WriteCallbackResponse({static_cast<uint8_t>(supplied)});
        break;
    }
    case rcCallbackFilter: {
        const uint32_t size = handler ? Guarded([&] { return handler->CallbackFilterRecordSize(); }) : 0;
        bool accepted = false;
        // The frame's record can only be read when its size is known, and the size comes from the
        // handler's filter. With size 0 the record is left unread and the answer is 0.
        if (size > 0) {
            std::vector<uint8_t> record(size);
            Channel.ReadReplyExact(record.data(), size);
            const uint32_t value = Channel.ReadReplyValue<uint32_t>();
            accepted = Guarded([&] { return handler->FilterRecord(record.data(), value); });
        }
        Channel.WriteCallbackResponse({static_cast<uint8_t>(accepted)});
        break;
    }
    case rcStepProgressA:
    case rcStepProgressB: {
        const std::string step = Channel.ReadReplyText();
        const uint16_t percent = Channel.ReadReplyValue<uint16_t>();
        if (handler) Guarded([&] { handler->StepProgress(subCode, step, percent); });
        break;
    }
    case rcLogA:
    case rcLogB: {
        const std::string text = Channel.ReadReplyText();
        if (handler) Guarded([&] { handler->Log(subCode, text); });
        break;
    }
    case rcIndexProgress:
    case rcProgressC:
    case rcProgressD:
    case rcRestructureProgress:
    case rcProgressE:
    case rcProgressF: {
        const uint16_t percent = Channel.ReadReplyValue<uint16_t>();
        if (handler) Guarded([&] { handler->Progress(subCode, percent); });
        break;
    }
    case rcDataLost: {
        const uint8_t cause = Channel.ReadReplyValue<uint8_t>();
        const std::string context = Channel.ReadReplyText();
        bool goOn = Channel.ReadReplyValue<uint8_t>() != 0;
        bool stopAsking = Channel.ReadReplyValue<uint8_t>() != 0;
        if (handler) Guarded([&] { handler->DataLost(cause, context, goOn, stopAsking); });
        Channel.WriteCallbackResponse({static_cast<uint8_t>(goOn), static_cast<uint8_t>(stopAsking)});
        break;
    }
    case rcStatementPassword:
    case rcStatementProgress:
    case rcStatementInfo:
    case rcStatementNotify:
        if (TStatementCallbackHandler* statement = handler ? handler->StatementCallbacks() : nullptr)
            AnswerStatementCallback(subCode, *statement);
        break;  // a cursor's request passes them over
    default:
        break;  // callbacks this client does not know (above 16) are passed over
    }
}

// The caller passes only the four statement sub-codes, so the default branch stands for
// rcStatementNotify.
void TRemoteClient::AnswerStatementCallback(uint16_t subCode, TStatementCallbackHandler& handler) {
    switch (subCode) {
    case rcStatementPassword: {
        const bool supplied = Guarded([&] { return handler.AskStatementPassword(); });
        Channel.WriteCallbackResponse({static_cast<uint8_t>(supplied)});
        break;
    }
    case rcStatementProgress: {
        const uint16_t percent = Channel.ReadReplyValue<uint16_t>();
        uint8_t abort = Channel.ReadReplyValue<uint8_t>();
        Guarded([&] { handler.StatementProgress(percent, abort); });
        Channel.WriteCallbackResponse({abort});
        break;
    }
    case rcStatementInfo:
        // Nothing is read beforehand: the handler takes the items from the channel itself.
        Guarded([&] { handler.StatementInfo(); });
        break;
    default: {
        const uint16_t value = Channel.ReadReplyValue<uint16_t>();
        Guarded([&] { handler.StatementNotify(value); });
        break;
    }
    }
}

// On success nothing is consumed, so the caller goes on with the reply's first value. On a refusal
// the six texts come first in the reply and are passed on in the same order behind the server's
// name.
void TRemoteClient::CheckReply() {
    const uint16_t code = Channel.GetReplyCode();
    if (code == 0) return;
    std::string context[6];
    for (std::string& item : context) item = Channel.ReadReplyText();
    RaiseErrorWithContext(code, Session.GetServerName(), context[0], context[1], context[2],
                          context[3], context[4], context[5]);
}

void TRemoteClient::Login() {
    // References to the session's own fields: what the handler supplies is stored there and is
    // used again by a later login without asking.
    std::string& user = Session.RemoteUser;
    std::string& password = Session.RemotePassword;
    for (int attempt = 0; attempt < LoginAttempts; ++attempt) {
        if ((user.empty() || password.empty()) &&
            !Session.RemoteHandlers.AskLogin(user, password)) {
            CloseConnection();
            throw platform::EAbort(platform::SOperationAborted);
        }
        Channel.SetRequestCode(REQUEST_LOGIN);
        Channel.ResetRequest();
        Channel.WriteRequestText(user);
        Channel.WriteRequestText(password);
        Channel.FinishRequest();
        ExchangeOnce();
        const uint16_t code = Channel.GetReplyCode();
        if (code == 0) {
            Session.LoggedIn = true;
            return;
        }
        // Only a refused name or password is worth another attempt; any other code ends the login
        // with the connection closed.
        if (code != QUARNE_REMOTEINVLOGIN) {
            CloseConnection();
            RaiseErrorWithContext(code, Session.GetServerName(), user);
        }
        // Emptying both makes the next pass ask again. Otherwise the refused pair would be sent
        // until the attempts ran out.
        user.clear();
        password.clear();
    }
    CloseConnection();
    RaiseErrorWithContext(QUARNE_REMOTEINVLOGIN, Session.GetServerName(), user);
}

// Only writes the request; no reply is awaited. If the write finds the connection lost, the
// session is resumed, which puts the logout frame back in the channel, and it is written once
// more.
void TRemoteClient::Logout() {
    if (!Session.Connected) return;
    Channel.SetRequestCode(REQUEST_LOGOUT);
    Channel.ResetRequest();
    Channel.FinishRequest();
    try {
        Channel.WriteRequest();
    } catch (const EEngineError& error) {
        if (error.ErrorCode != QUARNE_REMOTECOMMLOST) throw;
        Reconnect();
        Channel.WriteRequest();
    }
    Session.LoggedIn = false;
    CloseConnection();
}

void TRemoteClient::SendSessionParams() {
    EnsureConnected();
    Channel.SetRequestCode(REQUEST_SESSIONPARAMS);
    Channel.ResetRequest();
    Channel.WriteRequestValue<uint8_t>(Session.ForceBufferFlush ? 1 : 0);
    Channel.WriteRequestValue<uint8_t>(Session.StrictChangeDetection ? 1 : 0);
    Channel.WriteRequestValue<uint8_t>(Session.LockRetryCount);
    Channel.WriteRequestValue<uint16_t>(Session.LockWaitTime);
    // The byte sits between the wait time and the progress steps, so sending it to a server that
    // does not expect it would shift what follows. A server at 30300 gets the progress steps
    // directly after the wait time.
    if (Session.ServerVersion >= LockProtocolVersion)
        Channel.WriteRequestValue<uint8_t>(static_cast<uint8_t>(Session.LockProtocol));
    Channel.WriteRequestValue<uint16_t>(Session.ProgressSteps);
    Channel.FinishRequest();
    SendAndReceive();
    CheckReply();
}

void TRemoteClient::SimpleRequest(uint16_t code, const std::string* text) {
    // Must come before the request is built: a first connection sends its login and settings
    // through the same channel and would replace a frame already begun.
    EnsureConnected();
    Channel.SetRequestCode(code);
    Channel.ResetRequest();
    // A null text writes no item at all, while an empty string is still written as one.
    if (text != nullptr) Channel.WriteRequestText(*text);
    Channel.FinishRequest();
    SendAndReceive();
    CheckReply();
}

void TRemoteClient::AddPassword(const std::string& password) {
    SimpleRequest(REQUEST_ADDPASSWORD, &password);
}

void TRemoteClient::RemovePassword(const std::string& password) {
    SimpleRequest(REQUEST_DELPASSWORD, &password);
}

void TRemoteClient::RemoveAllPasswords() { SimpleRequest(REQUEST_DELALLPASSWORDS, nullptr); }

uint32_t TRemoteClient::OpenDatabase(const std::string& name) {
    SimpleRequest(REQUEST_OPENDATADIR, &name);
    // SimpleRequest has already checked the reply, so the value can be read directly, but only
    // until the next request replaces the reply.
    return Channel.ReadReplyValue<uint32_t>();
}

std::unique_ptr<TRemoteDirectory> TRemoteClient::MakeRemoteDirectory(TDataDirectory& directory) {
    return std::make_unique<TRemoteClientDirectory>(directory, *this);
}

}  // namespace quarne
