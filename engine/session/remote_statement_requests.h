// TRemoteStatementRequests: the statement requests of one statement of a remote session, as
// the remote client sends them (docs/protocol.md, "Statements"), for the SQL layer's remote
// statement (engine/sql/remote_statement.h), which never speaks the wire itself.
//
// Contract:
// - Each request is sent through the client's SendAndReceive with the statement's callback
//   handler, so that the statement callbacks (sub-codes 11 to 14) reach it while the server
//   works; a refusal raises the server's error with its context; a lost connection is
//   resumed and the request sent once more.
// - The version gates are kept here: select-star from SelectStarVersion, the parameters
//   inside the execute request from ParamsInExecuteVersion (below it they go in a request
//   of their own before every execution, also when there are none).
// - The readers read the next items of the frame being handled (a reply or a callback);
//   every item is checked for its width and length, and a broken one raises 15002 and
//   closes the connection.
//
// Belongs to its statement and is used by the statement's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/remote_callbacks.h"
#include "engine/storage/field_descriptor.h"

namespace quarne {

class TDataCursor;
class TDataSession;
class TRemoteClient;

// The statement type and result flags a server reports.
struct TRemoteStatementInfo {
    uint8_t Type = 0;
    uint8_t LiveResult = 0;
    uint8_t ResultIsSourceCursor = 0;
    uint8_t SelectStar = 0;  // from SelectStarVersion
};

// One parameter: its descriptor, its slot (the has-value byte and the descriptor's physical
// size of value bytes) and, for a BLOB, the BLOB's bytes.
struct TRemoteParam {
    const TFieldDescriptor* Descriptor = nullptr;
    const uint8_t* Slot = nullptr;
    std::string_view Blob;
};

struct TRemoteExecution {
    double Time = 0;  // seconds
    int32_t RowsAffected = 0;
};

class TRemoteStatementRequests {
public:
    static constexpr int64_t SelectStarVersion = 30600;
    static constexpr int64_t ParamsInExecuteVersion = 30900;

    // Raises 11280 when the session has no remote client.
    TRemoteStatementRequests(TDataSession& session, TRemoteCallbackHandler& handler);

    int64_t ServerVersion() const;
    uint32_t Handle() const { return StatementHandle; }

    // The statement made on the server for the directory; its handle is kept.
    uint32_t Create(uint32_t directoryHandle);
    // The text (without a terminator) prepared; the result items, if any, follow.
    TRemoteStatementInfo Prepare(std::string_view text, uint8_t requestLive, int32_t maxRowCount);
    // Sends the parameters and the execution; the result items, if any, follow.
    TRemoteExecution Execute(const std::vector<TRemoteParam>& params, bool progressWanted);
    void Free();

    // Readers of the frame being handled.
    TRemoteStatementInfo ReadInfo();
    // A live result's name: a text of at most 255 bytes, never empty.
    std::string ReadResultName();
    // The result cursor's handle, table name and flags, set on cursor (not open yet).
    void ReadCursorParams(TDataCursor& cursor);
    // The reply does not fit what the statement expects: 15002, the connection closed.
    [[noreturn]] void OutOfStep();

private:
    TRemoteClient& Client;
    TDataSession& Session;
    TRemoteCallbackHandler& Handler;
    uint32_t StatementHandle = 0;

    // Connected, the request begun with code and the statement's handle.
    void Begin(uint16_t code);
    void WriteParams(const std::vector<TRemoteParam>& params);
    // Finishes, sends and waits (answering callbacks), raises a refusal.
    void Exchange();
};

}  // namespace quarne
