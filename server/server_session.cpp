/*
 * Carries out one logged-in client's requests on an engine session of its own. Serve enters the
 * engine gate, starts a reply and lets Dispatch pick the handler, which reads its items from the
 * channel and appends its results; exceptions become error replies. A table of numbered handles
 * ties databases, statements and cursors to the client, and frees them in dependency order. While
 * a statement runs, its callbacks send frames and read answers on the same channel, so a handler
 * has to begin its reply again afterwards. LogIn comes before any request, and Close undoes it.
 */
#include "server/server_session.h"

#include <algorithm>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/session/server_hooks.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/file_list.h"
#include "engine/wire/request_codes.h"
#include "engine/sql/parser/data_query.h"
#include "server/cursor_requests.h"
#include "server/filter_callback.h"
#include "server/result_cursor.h"
#include "server/statement_params.h"

namespace quarne::server {

// The hooks keep raw pointers to this object and its members, so it must stay where it was built
// and end before the statement does. The announcer is null while preparing and the session while
// executing.
TStatementCallbacks::TStatementCallbacks(TQueryStatement& statement, TServerChannel& channel,
                                         TDataSession& engine, bool progress, TServerSession* announcer)
    : Statement(statement), Channel(channel), Announcer(announcer), Password{channel, engine, false},
      Progress{channel, false} {
    statement.SetPasswordHandler(&Password, &TPasswordCallback::Ask);
    statement.SetNotifyHook(this, &Notify);
    if (progress) statement.SetProgressHandler(&Progress, &TProgressCallback::Ask);
    // Each further statement of the text is announced as it is prepared, so that the client
    // knows what runs (a transaction it mirrors on its side, a SELECT's result).
    if (announcer != nullptr) statement.SetPreparedHook(this, &Announce);
}

// Clears all four hooks, even those never set. It also runs when Prepare or Execute raises, so the
// statement, which lives on in the handle table, keeps no pointer to a dead object.
TStatementCallbacks::~TStatementCallbacks() {
    Statement.SetPasswordHandler(nullptr, nullptr);
    Statement.SetProgressHandler(nullptr, nullptr);
    Statement.SetPreparedHook(nullptr, nullptr);
    Statement.SetNotifyHook(nullptr, nullptr);
}

// Uses the channel's one reply for its frame, so whatever a handler had written before is lost and
// must be written after the statement has run.
void TStatementCallbacks::Notify(void* userData, TQueryStatement&, uint16_t value) {
    TServerChannel& channel = static_cast<TStatementCallbacks*>(userData)->Channel;
    channel.BeginReply(QUARNE_REMOTECALLBACK);
    channel.WriteValue<uint16_t>(NotifyCallbackCode);
    channel.WriteValue<uint16_t>(value);
    // No answer comes; a client that is gone learns of the failure with the reply.
    channel.SendReply();
}

void TStatementCallbacks::Announce(void* userData, TQueryStatement& statement, uint8_t, uint8_t, uint8_t,
                                   uint8_t) {
    auto& callbacks = *static_cast<TStatementCallbacks*>(userData);
    callbacks.Announcer->AnnounceStatement(statement, callbacks.Channel);
}

bool TPasswordCallback::Ask(void* userData, TQueryStatement&) {
    return static_cast<TPasswordCallback*>(userData)->Exchange();
}

bool TPasswordCallback::AskForCursor(TDataCursor&, void* userData) {
    return static_cast<TPasswordCallback*>(userData)->Exchange();
}

// Asks the client once and takes its answers in a loop: each password frame is added to the engine
// session and acknowledged, and a callback response ends the exchange. A client that sends two
// passwords and then a response of 1 gets two empty replies, and the result is true.
bool TPasswordCallback::Exchange() {
    TPasswordCallback& callback = *this;
    if (callback.Broken) return false;
    TServerChannel& channel = callback.Channel;
    channel.BeginReply(QUARNE_REMOTECALLBACK);
    channel.WriteValue<uint16_t>(Code);
    // Set before the frame goes out, so that every early return below leaves the exchange broken.
    // Only a well-formed final response clears it; later asks then fail at once instead of waiting
    // for a silent client again.
    callback.Broken = true;
    if (!channel.SendReply()) return false;
    for (int answer = 0; answer < MaxAnswers; ++answer) {
        if (channel.ReadRequest(CallbackFrameMaxBytes, TProgressCallback::CallbackAnswerTimeMs) !=
            TServerChannel::TRead::Frame)
            return false;
        // The read calls raise EMalformedRequest for a bad item. Here that counts as a refusal, so
        // it does not unwind through the engine that is waiting for the password.
        try {
            if (channel.RequestCode() == REQUEST_ADDPASSWORD) {
                const std::string password = channel.ReadText();
                if (!channel.AtEnd()) return false;
                callback.Engine.AddPassword(password);
                channel.BeginReply(0);
                if (!channel.SendReply()) return false;
                // An acknowledged password uses up one of the MaxAnswers turns, and the final
                // response needs one too.
                continue;
            }
            if (channel.RequestCode() != REQUEST_CALLBACKRESPONSE) return false;
            const bool supplied = channel.ReadValue<uint8_t>() != 0;
            if (!channel.AtEnd()) return false;
            callback.Broken = false;
            return supplied;
        } catch (const EMalformedRequest&) {
            return false;
        }
    }
    // Reached when every turn went to a password and no response came; Broken is still true.
    return false;
}

// The same exchange for a table cursor, told apart by its callback code. The cursor holds a
// pointer to Password, so this object must be gone before the cursor is.
TCursorPasswordAsk::TCursorPasswordAsk(TDataCursor& cursor, TServerChannel& channel, TDataSession& engine)
    : Cursor(cursor), Password{channel, engine, false, TPasswordCallback::CursorPasswordCode} {
    cursor.SetPasswordCallback(&TPasswordCallback::AskForCursor, &Password);
}

TCursorPasswordAsk::~TCursorPasswordAsk() { Cursor.SetPasswordCallback(nullptr, nullptr); }

// Sends the percentage and the present abort flag, then waits for a single answer. An answer of 0
// lets the statement go on and any other value stops it.
void TProgressCallback::Ask(void* userData, TQueryStatement&, uint16_t percent, uint8_t& abort) {
    auto& callback = *static_cast<TProgressCallback*>(userData);
    // A client that does not answer as it should stops the statement.
    if (callback.Broken) {
        abort = 1;
        return;
    }
    TServerChannel& channel = callback.Channel;
    channel.BeginReply(QUARNE_REMOTECALLBACK);
    channel.WriteValue<uint16_t>(ProgressCallbackCode);
    channel.WriteValue<uint16_t>(percent);
    channel.WriteValue<uint8_t>(abort);
    // The order matters: no answer is awaited after a failed send, and the request code is looked
    // at only once a frame has arrived.
    bool answered = channel.SendReply() &&
                    channel.ReadRequest(CallbackFrameMaxBytes, CallbackAnswerTimeMs) ==
                        TServerChannel::TRead::Frame &&
                    channel.RequestCode() == REQUEST_CALLBACKRESPONSE;
    uint8_t answer = 1;
    if (answered) {
        try {
            answer = channel.ReadValue<uint8_t>();
            answered = channel.AtEnd();
        } catch (const EMalformedRequest&) {
            answered = false;
        }
    }
    // A timeout, another request code, a bad item or one item too many all end here as broken.
    // This call aborts, and so does each later one, without sending anything.
    callback.Broken = !answered;
    abort = answered ? (answer != 0 ? 1 : 0) : 1;
}

// Limits the total wait, retries times wait time, to MaxLockWaitMs. If that limit were 1000, 50
// retries of 100 ms (5000 ms) would become 10 retries of 100 ms.
TLockWait BoundedLockWait(uint8_t retries, uint16_t waitMs) {
    TLockWait bounded{retries, std::min<uint16_t>(waitMs, MaxLockWaitMs)};
    // A wait of 0 keeps its retries and never reaches the division. Otherwise the quotient is at
    // least 1, as the wait is already capped, and below the old retry count, so it fits in a byte.
    if (bounded.WaitMs > 0 && uint32_t{bounded.Retries} * bounded.WaitMs > MaxLockWaitMs)
        bounded.Retries = static_cast<uint8_t>(MaxLockWaitMs / bounded.WaitMs);
    return bounded;
}

// A code without a name gives just the number, with no empty parentheses after it.
std::string DescribeRequest(uint16_t code) {
    const std::string name = RequestCodeName(code);
    return "request " + std::to_string(code) + (name.empty() ? std::string() : " (" + name + ")");
}

// Starts the reply anew, which drops a half-written result. The six texts go out even when empty,
// in the order user, database, table, field, index, detail, since their position alone tells them
// apart.
void ReplyError(TServerChannel& channel, uint16_t code, const std::string (&context)[6]) {
    channel.BeginReply(code);
    for (const std::string& text : context) channel.WriteText(text);
}

TServerSession::TServerSession(uint32_t id, std::string peerAddress, bool uncompressed,
                               const TServerConfig& config, TEngineGate& gate)
    : Id(id), PeerAddress(std::move(peerAddress)), Uncompressed(uncompressed), Config(config),
      Gate(gate) {}

// Close returns at once when there is no engine session, so an earlier explicit Close or a login
// that never happened does no harm here.
TServerSession::~TServerSession() { Close(); }

// Enters the gate with a null session because the engine session is only made inside it. Call it
// once, before the first Serve: Engine is overwritten without closing an earlier one.
void TServerSession::LogIn(const std::string& user) {
    const TEngineGate::TInside inside(Gate, nullptr);
    UserName = user;
    Engine = CreateEngineSession(1);
    Engine->InMemoryPrefix = InMemoryPrefix();
    InstallHooks();
}

// The hooks capture this, so the session object must not move and must outlive Engine. They look
// up the user's rights at each call, so nothing is remembered from an earlier check.
void TServerSession::InstallHooks() {
    TServerHooks& hooks = Engine->ServerHooks;
    hooks.GetDatabaseDirectory = [this](const std::string& name, std::string& directory) {
        const TServedDatabase* database = Config.FindDatabase(name);
        // An empty folder would open the server's own current folder: a name the server
        // does not serve opens nothing.
        if (database == nullptr) RaiseErrorWithContext(QUARNE_REMOTENODB, {}, UserName, name);
        // Whatever a statement opens, it reads: a database without the read right is closed.
        if ((Config.RightsOf(UserName, database->Name) & drRead) == 0) Unauthorized(database->Name);
        directory = database->Folder;
    };
    hooks.GetDatabaseRights = [this](const std::string& name, uint8_t& rights) {
        rights = Config.RightsOf(UserName, name);
    };
    hooks.CheckDatabaseRights = [this](TDataDirectory* directory, int operationCode) {
        // A kind of change that needs no right gives 0 and passes, as does a call without a
        // directory.
        const uint8_t needed = RightOfChangeKind(operationCode);
        // The session's own in-memory database is its client's alone: every change is granted.
        if (needed == 0 || directory == nullptr || directory->IsMemory()) return;
        // Stays 0 for a directory that is not served, so a change that needs a right is refused
        // there.
        uint8_t rights = 0;
        // The in-memory database and the private folder of results belong to no served
        // database: only the changes made in a served one are granted there.
        if (Config.FindDatabase(directory->Name) != nullptr)
            Engine->DoGetDatabaseRights(directory->Name, rights);
        // Every needed bit must be there, not just one. With needed 6 (binary 110) and rights 4
        // (100), the masked value is 4, not 6, and the change is refused.
        if ((rights & needed) != needed) Unauthorized(directory->Name);
    };
}

// Session 7 gets "session:7/". The closing slash keeps sessions apart: without it the prefix of
// session 1 would also match the tables of session 12, and closing one would delete the other's.
std::string TServerSession::InMemoryPrefix() const {
    // Neither a table name nor a served folder starts so.
    return "session:" + std::to_string(Id) + "/";
}

// The checks that call this carry on as if the right were there, so it is the raise that stops the
// operation.
void TServerSession::Unauthorized(const std::string& database) const {
    RaiseErrorWithContext(QUARNE_REMOTENOTAUTH, {}, UserName, database);
}

// The order is fixed: cursors and statements go before the directories they use, open transactions
// are rolled back before their directory closes, and the in-memory tables are deleted while Engine
// can still give its prefix. Setting Engine to null makes a second call harmless.
void TServerSession::Close() {
    if (Engine == nullptr) return;
    const TEngineGate::TInside inside(Gate, Engine);
    // Leaves only database handles in the table. Each stands for one OpenDataDirectory call, so
    // the loop below closes a directory as many times as it was opened.
    FreeStatements(nullptr);
    for (const auto& [handle, entry] : Handles) {
        try {
            if (entry.Directory->InTransaction) entry.Directory->Rollback();
        } catch (...) {
            // The tables give back their files and locks as they close, rolled back or not.
        }
        Engine->CloseDataDirectory(entry.Directory);
    }
    Handles.clear();
    // The in-memory tables of the client go with its session.
    if (FileList != nullptr) FileList->DeleteInMemoryUnder(Engine->InMemoryPrefix);
    FreeEngineSession(Engine);
    Engine = nullptr;
}

// Numbers only count up, so a freed handle is not soon given to something else. SendStatementInfo
// and ExecuteStatement use 0 for "no handle", so NextHandle has to start above it.
uint32_t TServerSession::AddHandle(THandle handle) {
    const uint32_t number = NextHandle++;
    Handles[number] = std::move(handle);
    return number;
}

// Drops the cursors and statements of one directory, or of all when it is null. Database handles
// stay, for the caller to close.
void TServerSession::FreeStatements(const TDataDirectory* directory) {
    // Table cursors first: a statement's result may be a cursor's source.
    for (auto entry = Handles.begin(); entry != Handles.end();) {
        if (entry->second.Kind == THandleKind::Cursor &&
            (directory == nullptr || entry->second.Directory == directory))
            entry = Handles.erase(entry);
        else
            ++entry;
    }
    // Takes the statements and result cursors that remain. Their order does not matter, because a
    // result cursor's entry shares ownership of its statement.
    for (auto entry = Handles.begin(); entry != Handles.end();) {
        if (entry->second.Kind != THandleKind::Database &&
            (directory == nullptr || entry->second.Directory == directory))
            entry = Handles.erase(entry);
        else
            ++entry;
    }
}

// An unknown number and a handle of another kind are refused alike, and Serve answers them as an
// invalid request. The reference holds only until the statement's last handle is erased.
TQueryStatement& TServerSession::StatementOf(uint32_t handle) const {
    const auto found = Handles.find(handle);
    if (found == Handles.end() || found->second.Kind != THandleKind::Statement)
        throw EMalformedRequest("a handle that is no statement of this session");
    return *found->second.Statement;
}

// The entry's cursor pointer belongs to the statement, not to the entry, and may be out of date.
// The entry does keep the statement alive, so the statement can be asked.
TDataCursor& TServerSession::ResultCursorOf(uint32_t handle) const {
    const auto found = Handles.find(handle);
    if (found == Handles.end() || found->second.Kind != THandleKind::ResultCursor)
        throw EMalformedRequest("a handle that is no result cursor of this session");
    // A statement that ran a further statement of its text let its SELECT's result go.
    const TQueryStatement& statement = *found->second.Statement;
    // The stored pointer is compared with the statement's present result cursor before it is used,
    // so a result that was replaced is refused and never read.
    if (statement.StatementType != SqlStatementType::Select || statement.MasterQuery == nullptr ||
        statement.MasterQuery->ResultCursor != found->second.Cursor || found->second.Cursor == nullptr)
        throw EMalformedRequest("a result cursor its statement no longer has");
    return *found->second.Cursor;
}

// Must run while the statement lives, and before it is prepared anew or freed. The statement's own
// handle stays, as only entries of the result cursor kind are erased.
void TServerSession::DropResultHandles(const TQueryStatement& statement) {
    for (auto entry = Handles.begin(); entry != Handles.end();) {
        if (entry->second.Kind == THandleKind::ResultCursor && entry->second.Statement.get() == &statement)
            entry = Handles.erase(entry);
        else
            ++entry;
    }
}

// The entry owns a table cursor through its last member, while a result cursor's entry leaves that
// member empty. The raw pointer is taken first because the move empties the unique_ptr.
uint32_t TServerSession::AddCursor(TDataDirectory* directory, std::unique_ptr<TDataCursor> cursor) {
    TDataCursor* raw = cursor.get();
    return AddHandle({THandleKind::Cursor, directory, nullptr, raw, std::shared_ptr<TDataCursor>(std::move(cursor))});
}

// Accepts both kinds of cursor. Whatever is not a table cursor goes to ResultCursorOf, whose
// checks also refuse unknown numbers and outdated results.
TDataCursor& TServerSession::CursorOf(uint32_t handle) const {
    const auto found = Handles.find(handle);
    if (found != Handles.end() && found->second.Kind == THandleKind::Cursor) return *found->second.Cursor;
    return ResultCursorOf(handle);
}

// An unknown handle gives false rather than an error.
bool TServerSession::IsResultCursor(uint32_t handle) const {
    const auto found = Handles.find(handle);
    return found != Handles.end() && found->second.Kind == THandleKind::ResultCursor;
}

// Takes table cursors only: a result cursor goes with its statement or when that is prepared
// again.
void TServerSession::DropCursor(uint32_t handle) {
    const auto found = Handles.find(handle);
    if (found == Handles.end() || found->second.Kind != THandleKind::Cursor)
        throw EMalformedRequest("a handle that is no cursor of this session");
    Handles.erase(found);
}

// Unlike CursorOf, it does not check that a result cursor is still its statement's current one,
// because it never touches the cursor itself.
TDataDirectory* TServerSession::DirectoryOfCursor(uint32_t handle) const {
    const auto found = Handles.find(handle);
    if (found == Handles.end() ||
        (found->second.Kind != THandleKind::Cursor && found->second.Kind != THandleKind::ResultCursor))
        throw EMalformedRequest("a handle that is no cursor of this session");
    return found->second.Directory;
}

// Counts this session's open table cursors on the table whose two flags agree, both set or both
// clear. Of three cursors with flags (source, result) of (no, no), (yes, no) and (yes, yes), it
// counts two. The kind is tested first because a database or statement entry has a null cursor.
uint16_t TServerSession::OrdinaryOpensOf(const TDataTable* table) const {
    uint16_t opens = 0;
    for (const auto& [number, entry] : Handles) {
        const TDataCursor* cursor = entry.Cursor;
        if (entry.Kind == THandleKind::Cursor && cursor->IsOpen() && cursor->GetTable() == table &&
            cursor->IsSqlSource() == cursor->IsResultCursor())
            ++opens;
    }
    return opens;
}

TDataDirectory* TServerSession::DirectoryOf(uint32_t handle) const {
    const auto found = Handles.find(handle);
    if (found == Handles.end() || found->second.Kind != THandleKind::Database)
        throw EMalformedRequest("a handle that is no database of this session");
    return found->second.Directory;
}

// Needs the engine session LogIn made. It leaves the finished reply in the channel for the caller
// to send. The returned text is the reason a request was invalid; it is empty after success and
// after other engine errors, which only the client is told.
std::string TServerSession::Serve(TServerChannel& channel) {
    const TEngineGate::TInside inside(Gate, Engine);
    // A callback filter evaluated in any request asks the client on this channel.
    const TFilterCallback::TServing serving(channel);
    try {
        channel.BeginReply(0);
        Dispatch(channel.RequestCode(), channel);
        // By now the handler has done its work, which is why those that commit, prepare or execute
        // test AtEnd themselves before they act.
        if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    } catch (const EMalformedRequest& error) {
        ReplyError(channel, QUARNE_REMOTEINVREQUEST, {UserName, "", "", "", "", error.what()});
        return error.what();
    } catch (const EEngineError& error) {
        ReplyError(channel, error.ErrorCode,
                   {error.Context[ecUser], error.Context[ecDatabase], error.Context[ecTable],
                    error.Context[ecField], error.Context[ecIndex], error.Context[ecDetail]});
        // An invalid request that the engine code found is reported to the caller like a malformed
        // one.
        if (error.ErrorCode == QUARNE_REMOTEINVREQUEST) return error.Context[ecDetail];
    } catch (const std::exception& error) {
        // The exception's own text is not sent; the client gets the error code and its user name.
        ReplyError(channel, GetEngineErrorCode(error), {UserName, "", "", "", "", ""});
    }
    return {};
}

// Handlers only append to the reply Serve began, so a request without results answers with an
// empty one.
void TServerSession::Dispatch(uint16_t code, TServerChannel& channel) {
    switch (code) {
    case REQUEST_SESSIONPARAMS:
        SessionParams(channel);
        break;
    case REQUEST_OPENDATADIR:
        OpenDatabase(channel);
        break;
    case REQUEST_CLOSEDATADIR:
        CloseDatabase(channel);
        break;
    case REQUEST_ADDPASSWORD:
        Engine->AddPassword(channel.ReadText());
        break;
    case REQUEST_DELPASSWORD:
        Engine->RemovePassword(channel.ReadText());
        break;
    case REQUEST_DELALLPASSWORDS:
        Engine->RemoveAllPasswords();
        break;
    case REQUEST_STARTTXN:
        DirectoryOf(channel.ReadValue<uint32_t>())->StartTransaction();
        break;
    case REQUEST_COMMITTXN: {
        TDataDirectory* directory = DirectoryOf(channel.ReadValue<uint32_t>());
        // The two flags are read in statements of their own, because C++ does not fix the order in
        // which a call's arguments are evaluated.
        const bool endTransaction = channel.ReadValue<uint8_t>() != 0;
        const bool forceFlush = channel.ReadValue<uint8_t>() != 0;
        if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
        directory->Commit(endTransaction, forceFlush);
        break;
    }
    case REQUEST_ROLLBACKTXN:
        DirectoryOf(channel.ReadValue<uint32_t>())->Rollback();
        break;
    case REQUEST_TABLEEXISTS:
        TableExists(channel);
        break;
    case REQUEST_CREATESTMT:
        CreateStatement(channel);
        break;
    case REQUEST_PREPARESTMT:
        PrepareStatement(channel);
        break;
    case REQUEST_EXECUTESTMT:
        ExecuteStatement(channel);
        break;
    case REQUEST_FREESTMT:
        FreeStatement(channel);
        break;
    default:
        // The other cursor requests come from a table of handlers. Where an entry names a cursor,
        // its handle is read and resolved here, and the handler reads on from the next item;
        // otherwise the handle stays 0 and the cursor null.
        if (const TCursorRequestTable::TEntry entry = TCursorRequestTable::Served().Find(code);
            entry.Handler != nullptr) {
            TCursorRequest request{code, channel, *this, nullptr, 0};
            if (entry.NamesCursor) {
                request.Handle = channel.ReadValue<uint32_t>();
                request.Cursor = &CursorOf(request.Handle);
            }
            entry.Handler(request);
            break;
        }
        // Requests this server does not serve (yet), and codes no request has.
        throw EMalformedRequest(DescribeRequest(code) + " is not served");
    }
}

// Reads every item before it sets anything, so a request cut short leaves the engine session as it
// was.
void TServerSession::SessionParams(TServerChannel& channel) {
    const bool forceFlush = channel.ReadValue<uint8_t>() != 0;
    const bool strict = channel.ReadValue<uint8_t>() != 0;
    const uint8_t retries = channel.ReadValue<uint8_t>();
    const uint16_t waitTime = channel.ReadValue<uint16_t>();
    // The lock protocol comes only from clients that know the server takes it.
    uint8_t protocol = static_cast<uint8_t>(Engine->LockProtocol);
    // The length tells the optional item from the next one: a protocol takes one byte, while the
    // progress steps that follow take two. Without it the present protocol is kept.
    if (channel.NextItemLength() == 1) {
        protocol = channel.ReadValue<uint8_t>();
        if (protocol > 1) throw EMalformedRequest("an unknown lock protocol");
    }
    const uint16_t steps = channel.ReadValue<uint16_t>();
    Engine->SetForceBufferFlush(forceFlush);
    Engine->SetStrictChangeDetection(strict);
    // A lock wait happens inside the engine gate, where every other session waits with it:
    // no client may make one longer than the server allows.
    const TLockWait wait = BoundedLockWait(retries, waitTime);
    Engine->SetLockRetryCount(wait.Retries);
    Engine->SetLockWaitTime(wait.WaitMs);
    Engine->SetLockProtocol(static_cast<TLockProtocol>(protocol));
    Engine->SetProgressSteps(steps);
}

void TServerSession::OpenDatabase(TServerChannel& channel) {
    const std::string name = channel.ReadText();
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    std::string folder;
    // The directory hook raises for a name that is not served, so FindDatabase below cannot give
    // null.
    Engine->DoGetDatabaseDirectory(name, folder);  // a database served and readable
    const TServedDatabase* database = Config.FindDatabase(name);
    TDataDirectory* directory = Engine->OpenDataDirectory(database->Name, folder);
    // Each handle stands for one OpenDataDirectory call, which CloseDatabase undoes with one
    // close.
    channel.WriteValue<uint32_t>(AddHandle({THandleKind::Database, directory, nullptr, nullptr, nullptr}));
}

void TServerSession::CloseDatabase(TServerChannel& channel) {
    const uint32_t handle = channel.ReadValue<uint32_t>();
    TDataDirectory* directory = DirectoryOf(handle);
    // Erased before the loop, so that the loop finds only other handles to the same directory. If
    // handles 3 and 5 share one, closing 3 keeps the statements and the transaction, and closing 5
    // ends them.
    Handles.erase(handle);
    bool stillOpen = false;
    for (const auto& [other, entry] : Handles)
        stillOpen |= entry.Kind == THandleKind::Database && entry.Directory == directory;
    // The database's last handle goes: its statements with it, and what the session left
    // open there is rolled back.
    if (!stillOpen) FreeStatements(directory);
    if (!stillOpen && directory->InTransaction) {
        // A failed rollback must not keep the directory from being closed below.
        try {
            directory->Rollback();
        } catch (...) {
        }
    }
    Engine->CloseDataDirectory(directory);
}

void TServerSession::TableExists(TServerChannel& channel) {
    TDataDirectory* directory = DirectoryOf(channel.ReadValue<uint32_t>());
    const std::string name = channel.ReadText();
    const bool inMemory = channel.ReadValue<uint8_t>() != 0;
    // No result is looked at, so a refused name has to raise to keep it from reaching the engine.
    CheckTableNameInFolder(*this, *directory, name);
    channel.WriteValue<uint8_t>(directory->TableExists(name, inMemory) ? 1 : 0);
}

void TServerSession::CreateStatement(TServerChannel& channel) {
    TDataDirectory* directory = DirectoryOf(channel.ReadValue<uint32_t>());
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    // Shared ownership lets a result cursor's handle keep the statement alive.
    auto statement = std::make_shared<TQueryStatement>(directory);
    channel.WriteValue<uint32_t>(
        AddHandle({THandleKind::Statement, directory, std::move(statement), nullptr, nullptr}));
}

// Checks all items first, so a malformed request leaves the statement and its earlier result
// untouched. If Prepare itself raises, the earlier result handles are already gone.
void TServerSession::PrepareStatement(TServerChannel& channel) {
    const uint32_t handle = channel.ReadValue<uint32_t>();
    TQueryStatement& statement = StatementOf(handle);
    const uint32_t length = channel.ReadValue<uint32_t>();
    const std::string text = channel.ReadBytes();
    // The length is sent as an item of its own and must match the bytes that arrived.
    if (text.size() != length) throw EMalformedRequest("the text is not of its length");
    const uint8_t requestLive = channel.ReadValue<uint8_t>();
    const int32_t maxRows = channel.ReadValue<int32_t>();
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    // Preparing again lets the result of the last preparation go.
    DropResultHandles(statement);
    statement.RequestLive = requestLive != 0 ? 1 : 0;
    statement.SetMaxRowCount(maxRows);
    // Preparing opens the tables: an encrypted one asks for its password.
    const TStatementCallbacks callbacks(statement, channel, *Engine, false, nullptr);
    statement.Prepare(text);
    channel.BeginReply(0);  // after any callback
    // SendStatementInfo writes the same four values in the same order, followed by the result of a
    // SELECT; change both together.
    channel.WriteValue<uint8_t>(statement.StatementType);
    channel.WriteValue<uint8_t>(statement.LiveResult);
    channel.WriteValue<uint8_t>(statement.ResultIsSourceCursor);
    channel.WriteValue<uint8_t>(statement.SelectStar);
    if (statement.StatementType == SqlStatementType::Select) WriteResult(statement, channel);
}

// Makes a new handle for the SELECT's result and writes its description. A SELECT without an
// opened result is an error, since the client expects the items.
void TServerSession::WriteResult(TQueryStatement& statement, TServerChannel& channel) {
    TDataCursor* cursor = statement.MasterQuery != nullptr ? statement.MasterQuery->ResultCursor : nullptr;
    if (cursor == nullptr || cursor->GetTable() == nullptr)
        RaiseErrorWithContext(QUARNE_REMOTEINVREQUEST, {}, UserName, statement.Directory->Name, {}, {},
                              {}, "The SELECT has no result cursor");
    // The statement comes as a plain reference, so its shared owner is looked up in the handle
    // table; the new entry needs it to keep the statement alive.
    std::shared_ptr<TQueryStatement> owner;
    for (const auto& [number, entry] : Handles)
        if (entry.Statement.get() == &statement) owner = entry.Statement;
    THandle result{THandleKind::ResultCursor, statement.Directory, std::move(owner), cursor, nullptr};
    WriteResultItems(AddHandle(std::move(result)), statement, channel);
}

// Describes a result under an existing handle, whether just made or told again. A live result also
// gets a directory name first, such as "Result_12" for handle 12, and its descriptors unless
// SelectStar is set.
void TServerSession::WriteResultItems(uint32_t handle, const TQueryStatement& statement,
                                      TServerChannel& channel) {
    THandle& entry = Handles.at(handle);
    TDataCursor& cursor = *entry.Cursor;
    const bool live = statement.LiveResult != 0;
    // A live result lives on the client in a directory of its own, named after the result:
    // its table is opened there once, so that its information always comes with it.
    if (live) channel.WriteText("Result_" + std::to_string(handle));
    TResultCursor::WriteParams(channel, handle, cursor);
    TResultCursor::WriteOpen(channel, cursor);
    if (live && statement.SelectStar == 0) TResultCursor::WriteDescriptors(channel, cursor);
    // Remembers the index the client was told, for ExecuteStatement to compare after the run.
    entry.ToldIndexSlot = cursor.GetIndexSlotNumber();
}

// Sends a statement's description as a callback frame of its own. A handle of 0 makes a new one
// for the result, any other is described again under its number. Both callers ignore a failed
// send.
bool TServerSession::SendStatementInfo(TQueryStatement& statement, TServerChannel& channel,
                                       uint32_t resultHandle) {
    channel.BeginReply(QUARNE_REMOTECALLBACK);
    channel.WriteValue<uint16_t>(StatementCallbackCode);
    channel.WriteValue<uint8_t>(statement.StatementType);
    channel.WriteValue<uint8_t>(statement.LiveResult);
    channel.WriteValue<uint8_t>(statement.ResultIsSourceCursor);
    channel.WriteValue<uint8_t>(statement.SelectStar);
    if (statement.StatementType == SqlStatementType::Select) {
        if (resultHandle != 0)
            WriteResultItems(resultHandle, statement, channel);
        else
            WriteResult(statement, channel);
    }
    return channel.SendReply();
}

// Runs inside Execute, through the prepared hook. The result handle it adds for a SELECT is the
// one ExecuteStatement finds when the text is done.
void TServerSession::AnnounceStatement(TQueryStatement& statement, TServerChannel& channel) {
    // The statement before this one, and the result it had, are gone.
    DropResultHandles(statement);
    // A client that is gone learns nothing more; the text runs on as it would have.
    SendStatementInfo(statement, channel, 0);
}

// Runs the prepared text and replies with the time, the rows affected and, for a SELECT, the state
// of its cursor. The statement's type is read again after the run, since a further statement of
// the text may have changed it.
void TServerSession::ExecuteStatement(TServerChannel& channel) {
    TQueryStatement& statement = StatementOf(channel.ReadValue<uint32_t>());
    TStatementParams params;
    params.Read(channel);
    const bool progressWanted = channel.ReadValue<uint8_t>() != 0;
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    if (statement.StatementType == SqlStatementType::None)
        throw EMalformedRequest("a statement that was not prepared");
    {
        // The inner block takes the hooks off the statement before its result is examined and the
        // reply written.
        const TStatementCallbacks callbacks(statement, channel, *Engine, progressWanted, this);
        statement.Execute(&params.Values());
    }
    uint32_t result = 0;
    if (statement.StatementType != SqlStatementType::Select) {
        DropResultHandles(statement);
    } else {
        // Each earlier result was dropped when a new one was prepared, so one handle at most
        // belongs to this statement.
        for (const auto& [number, entry] : Handles)
            if (entry.Kind == THandleKind::ResultCursor && entry.Statement.get() == &statement) result = number;
        if (result == 0)
            RaiseErrorWithContext(QUARNE_REMOTEINVREQUEST, {}, UserName, statement.Directory->Name, {},
                                  {}, {}, "The SELECT has no result cursor");
        // A live result's cursor may now read in another index than the client was told (a
        // key range that an index serves): the client opens it anew, so that the positions
        // it sends are keys of that index.
        if (ResultCursorOf(result).GetIndexSlotNumber() != Handles.at(result).ToldIndexSlot)
            SendStatementInfo(statement, channel, result);
    }
    // The callbacks used the reply; the result starts it anew.
    channel.BeginReply(0);
    // Written only now, because any callback frame would have replaced it.
    channel.WriteValue<double>(statement.ExecutionTime);
    channel.WriteValue<int32_t>(statement.RowsAffected);
    if (result != 0) TResultCursor::WriteState(channel, ResultCursorOf(result));
}

void TServerSession::FreeStatement(TServerChannel& channel) {
    const uint32_t handle = channel.ReadValue<uint32_t>();
    TQueryStatement& statement = StatementOf(handle);
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
    // Its result cursor goes with it (the client sends no close or free for one).
    DropResultHandles(statement);
    // Comes last: it may destroy the statement, and the reference to it is not valid afterwards.
    Handles.erase(handle);
}

}  // namespace quarne::server
