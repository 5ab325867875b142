// One client's session on the server: its engine session (ServerSide 1, with the server's
// hooks installed, so the SQL engine opens only the databases the server serves and makes
// only the changes the user's rights grant), the user it logged in as, the handles it was
// given, and the last request and reply, kept for a request the client sends again after
// resuming the session on a new connection.
//
// Contract:
// - LogIn makes the engine session; Serve runs one request of a logged-in session and
//   builds its reply in the channel (the reply is sent by the caller). A request's every
//   item, length and handle is checked before it is used: a handle must be this session's
//   and of the right kind; a malformed request is answered 11299 and runs nothing.
// - Statements (create, prepare, execute with their parameters, free) run the SQL engine
//   on the session's databases. A prepared SELECT's result cursor gets a handle of its own
//   (TResultCursor serves its requests); the handle stands while the statement keeps that
//   result and goes when the statement is prepared again or freed, or when a further
//   statement of its text runs. A SELECT further on in a text is announced with its result
//   (sub-code 13), which the client opens in its place. A live result whose index the
//   execute changed (a key range read through an index) is announced again before the
//   execute's reply, so that the client's positions are those of the server's cursor.
// - Close rolls back every open transaction, closes every database (with it its tables and
//   locks), deletes the session's in-memory tables and frees the engine session. It is called once, by whoever ends the session
//   (logout, a lost connection before login, an expired resume window, the server's stop).
// - A session is used by one connection's thread at a time (the session table hands it to
//   one connection only); engine work happens inside the engine gate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/wire/server_channel.h"
#include "server/engine_gate.h"
#include "server/server_config.h"
#include "server/session_blobs.h"

namespace quarne {
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TDataTable;
class TQueryStatement;
}  // namespace quarne

namespace quarne::server {

class TServerSession {
public:
    TServerSession(uint32_t id, std::string peerAddress, bool uncompressed,
                   const TServerConfig& config, TEngineGate& gate);
    ~TServerSession();
    TServerSession(const TServerSession&) = delete;
    TServerSession& operator=(const TServerSession&) = delete;

    const uint32_t Id;
    const std::string PeerAddress;
    const bool Uncompressed;

    bool LoggedIn() const { return Engine != nullptr; }
    // The names of the session's in-memory tables start with this (the engine session's
    // InMemoryPrefix): the client's in-memory database is its own, and its tables go when
    // the session closes.
    std::string InMemoryPrefix() const;
    const std::string& User() const { return UserName; }
    // The engine session (nullptr before the login).
    TDataSession* EngineSession() const { return Engine; }
    void LogIn(const std::string& user);
    // The request in channel (a logged-in session's, other than the logout); the reply is
    // built in channel. A request refused as invalid (11299) is answered with what was
    // wrong as the error's detail, which Serve also answers (for the log; the server's own
    // words, never the client's bytes); otherwise it answers an empty text.
    std::string Serve(TServerChannel& channel);
    void Close();

    // The last request served and its reply, as they travelled.
    std::vector<uint8_t> LastRequest;
    std::vector<uint8_t> LastReply;
    // Set when the session is resumed: the next request may be the interrupted one.
    bool JustResumed = false;

    // ---- The handles the cursor requests (cursor_requests.h) work with ----
    // The database of handle (EMalformedRequest when it is none of this session's).
    TDataDirectory* DirectoryOf(uint32_t handle) const;
    // A cursor the client made on directory: the session owns it from now on; its handle.
    uint32_t AddCursor(TDataDirectory* directory, std::unique_ptr<TDataCursor> cursor);
    // The cursor of handle: a table cursor of this session, or a SELECT's result cursor
    // while its statement has that result (EMalformedRequest otherwise).
    TDataCursor& CursorOf(uint32_t handle) const;
    // True when handle is a SELECT's result cursor (which the client neither closes nor
    // frees: it goes with its statement).
    bool IsResultCursor(uint32_t handle) const;
    // The table cursor of handle goes (EMalformedRequest for any other handle).
    void DropCursor(uint32_t handle);
    // The database a cursor handle (table or result cursor) was made on.
    TDataDirectory* DirectoryOfCursor(uint32_t handle) const;
    // How many of this session's open table cursors open table ordinarily (neither a
    // result nor an SQL source): the count the client keeps of its own opens of the table,
    // by which it knows whether an open's reply brings the table information.
    uint16_t OrdinaryOpensOf(const TDataTable* table) const;
    const TServerConfig& ServerConfig() const { return Config; }
    // The BLOBs the client opened on its cursors (session_blobs.h).
    TSessionBlobs Blobs;

    // A further statement of an executed text, prepared and about to run, told to the
    // client in a callback (sub-code 13); the result of the statement before it is gone. A
    // SELECT's result gets its handle and its items come with the callback, so the client
    // reads it as it reads a prepared SELECT's.
    void AnnounceStatement(TQueryStatement& statement, TServerChannel& channel);

private:
    enum class THandleKind { Database, Statement, ResultCursor, Cursor };
    struct THandle {
        THandleKind Kind;
        TDataDirectory* Directory;
        // Statements and their result cursors; owned here.
        std::shared_ptr<TQueryStatement> Statement;
        // Result cursors: the result the handle was given for (the statement's); table
        // cursors: the cursor, owned by Owned.
        TDataCursor* Cursor = nullptr;
        std::shared_ptr<TDataCursor> Owned;
        // Result cursors: the index the client was told the result reads in.
        uint8_t ToldIndexSlot = 0;
    };

    void InstallHooks();
    TQueryStatement& StatementOf(uint32_t handle) const;
    // The result cursor of the handle, while its statement still has that result.
    TDataCursor& ResultCursorOf(uint32_t handle) const;
    // Drops the handles of the statement's result cursor.
    void DropResultHandles(const TQueryStatement& statement);
    // A prepared SELECT's result: a handle, and its items into the reply.
    void WriteResult(TQueryStatement& statement, TServerChannel& channel);
    // The items of the result of handle into the reply (the result's name when it is live,
    // its cursor's parameters, its open reply, the field descriptors a live result without
    // "*" needs).
    void WriteResultItems(uint32_t handle, const TQueryStatement& statement, TServerChannel& channel);
    // The callback of sub-code 13 for the statement (its result's items when it is a
    // SELECT, a new handle unless resultHandle names it) as the reply in channel; false
    // when the client can no longer be reached.
    bool SendStatementInfo(TQueryStatement& statement, TServerChannel& channel, uint32_t resultHandle);
    uint32_t AddHandle(THandle handle);
    // Frees the statements made on directory (every one when nullptr).
    void FreeStatements(const TDataDirectory* directory);
    void Dispatch(uint16_t code, TServerChannel& channel);
    void SessionParams(TServerChannel& channel);
    void OpenDatabase(TServerChannel& channel);
    void CloseDatabase(TServerChannel& channel);
    void TableExists(TServerChannel& channel);
    void CreateStatement(TServerChannel& channel);
    void PrepareStatement(TServerChannel& channel);
    void ExecuteStatement(TServerChannel& channel);
    void FreeStatement(TServerChannel& channel);
    [[noreturn]] void Unauthorized(const std::string& database) const;

    const TServerConfig& Config;
    TEngineGate& Gate;
    std::string UserName;
    TDataSession* Engine = nullptr;
    std::map<uint32_t, THandle> Handles;
    uint32_t NextHandle = 1;
};

// The largest frame a client sends while the server waits for a callback's answer (the
// answer, or a table password).
constexpr uint32_t CallbackFrameMaxBytes = 1024;

// The progress of a statement's execute, for a client that asked for it: each step goes to
// the client as a callback frame (sub-code 12: percent, abort flag), whose answer
// (REQUEST_CALLBACKRESPONSE, the abort flag) must come within CallbackAnswerTimeMs. A
// client that answers otherwise, or not in time, stops the statement, and no further
// callback goes to it.
struct TProgressCallback {
    static constexpr uint16_t ProgressCallbackCode = 12;
    static constexpr int CallbackAnswerTimeMs = 10000;
    TServerChannel& Channel;
    bool Broken;
    static void Ask(void* userData, TQueryStatement& statement, uint16_t percent, uint8_t& abort);
};

// The callback that tells the client of a statement of an executed text (sub-code 13:
// type, live result, result is source cursor, select-star; for a SELECT its result's items
// as a prepare's reply holds them).
constexpr uint16_t StatementCallbackCode = 13;
// The callback that passes a notification of the statement on to the client (sub-code 14:
// the 2-byte value), which answers none: each one the server's statement raises while a
// request of it runs (the client's statement hands it to its own notification hook).
constexpr uint16_t NotifyCallbackCode = 14;

// A table password a running statement needs, asked of the client (callback sub-code 11).
// While the answer is outstanding the client may add passwords (REQUEST_ADDPASSWORD, each
// answered); its REQUEST_CALLBACKRESPONSE (1 byte: a password was supplied) ends the wait.
// Any other frame, or none within CallbackAnswerTimeMs, counts as no password, and no
// further callback goes to the client. A TPasswordHandler with this as its user data.
// A cursor's open asks the same way with sub-code 0 (Code): a TDataCursor password callback
// with this as its user data (AskForCursor).
struct TPasswordCallback {
    static constexpr uint16_t PasswordCallbackCode = 11;
    static constexpr uint16_t CursorPasswordCode = 0;
    static constexpr int MaxAnswers = 16;
    TServerChannel& Channel;
    TDataSession& Engine;
    bool Broken;
    uint16_t Code = PasswordCallbackCode;
    static bool Ask(void* userData, TQueryStatement& statement);
    static bool AskForCursor(TDataCursor& cursor, void* userData);

private:
    bool Exchange();
};

// The callbacks a statement's prepare or execute sends to its client, installed for the
// request's duration: the table password and the notifications always; the progress when
// the client asked for it; with an announcer (execute only), each further statement of the
// text as it is prepared, announced by TServerSession::AnnounceStatement.
class TStatementCallbacks {
public:
    TStatementCallbacks(TQueryStatement& statement, TServerChannel& channel, TDataSession& engine,
                        bool progress, TServerSession* announcer);
    ~TStatementCallbacks();
    TStatementCallbacks(const TStatementCallbacks&) = delete;
    TStatementCallbacks& operator=(const TStatementCallbacks&) = delete;

private:
    static void Announce(void* userData, TQueryStatement& statement, uint8_t type, uint8_t selectStar,
                         uint8_t resultIsSourceCursor, uint8_t liveResult);
    static void Notify(void* userData, TQueryStatement& statement, uint16_t value);

    TQueryStatement& Statement;
    TServerChannel& Channel;
    TServerSession* Announcer;
    TPasswordCallback Password;
    TProgressCallback Progress;
};

// The password a cursor's open (or any other step that opens its table) asks of the
// client, installed on the server's cursor for the request's duration: callback sub-code 0,
// answered as the statements' password callback is (TPasswordCallback).
class TCursorPasswordAsk {
public:
    TCursorPasswordAsk(TDataCursor& cursor, TServerChannel& channel, TDataSession& engine);
    ~TCursorPasswordAsk();
    TCursorPasswordAsk(const TCursorPasswordAsk&) = delete;
    TCursorPasswordAsk& operator=(const TCursorPasswordAsk&) = delete;

private:
    TDataCursor& Cursor;
    TPasswordCallback Password;
};

// The longest a request may wait for the locks it needs, in milliseconds, whatever the
// client's settings: the retries and the wait of each, bounded so that their product
// stays within it.
constexpr uint16_t MaxLockWaitMs = 10000;
struct TLockWait {
    uint8_t Retries;
    uint16_t WaitMs;
    bool operator==(const TLockWait&) const = default;
};
TLockWait BoundedLockWait(uint8_t retries, uint16_t waitMs);

// "request CODE (NAME)", for details and the log.
std::string DescribeRequest(uint16_t code);

// Builds an error reply in channel: code and the six context texts of the engine's error.
void ReplyError(TServerChannel& channel, uint16_t code, const std::string (&context)[6]);

}  // namespace quarne::server
