// TRemoteStatement: the remote branch of a TQueryStatement. On a remote session's directory
// the statement parses and runs nothing itself: this object creates the statement on the
// database server, sends it the text, the parameters and the execution, answers the
// server's callbacks while it works, reads back the statement type, the rows affected and
// the time taken, opens the remote result of a SELECT and mirrors a transaction statement
// the server ran on the local directory (docs/protocol.md, "Statements"). The requests
// themselves, item by item, are the session layer's TRemoteStatementRequests.
//
// Contract:
// - Construction sends the create request with the directory's handle; the reply's handle
//   becomes the owner's RemoteHandle. A failure raises and leaves nothing behind.
// - Prepare sends the text up to its first zero byte, with the owner's RequestLive and
//   MaxRowCount, and reads the statement type and result flags into the owner; a server of
//   TRemoteStatementRequests::ParamsInExecuteVersion or later sends a SELECT's result
//   cursor with them.
// - Execute sends the values (checked as a local binding checks them) and the execution,
//   as the server's version takes them. The result is a SELECT's remote result cursor
//   (owned here), else nullptr.
//   Afterwards the owner's RowsAffected, ExecutionTime and StatementType hold the reply's.
// - A START TRANSACTION, ROLLBACK or COMMIT the server reports (by a callback, by the final
//   reply, or by both) is mirrored on the local directory without a request, and only when
//   the directory's own state differs, so it happens once.
// - Every item of a reply is checked against its width (the wire channel's checks): a
//   broken reply raises 15002 and closes the connection. Server errors are raised with
//   their context; a lost connection is resumed and the request sent once more.
// - Destruction frees the statement on the server and releases the result; it never raises.
//
// Owned by its TQueryStatement; used by the owner's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/remote_callbacks.h"
#include "engine/session/remote_statement_requests.h"

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TQueryStatement;
struct TParamValues;

class TRemoteStatement final : public TRemoteCallbackHandler, public TStatementCallbackHandler {
public:
    // The client-only directory of a result that is not live.
    static constexpr const char* ResultDirectoryName = "Remote_Query";

    explicit TRemoteStatement(TQueryStatement& owner);
    ~TRemoteStatement() override;
    TRemoteStatement(const TRemoteStatement&) = delete;
    TRemoteStatement& operator=(const TRemoteStatement&) = delete;

    void Prepare(std::string_view text);
    TDataCursor* Execute(const TParamValues* params);

    TDataCursor* ResultCursor() const { return Result.get(); }
    TDataDirectory* ResultDirectory() const { return ResultDir; }

    // The server's callbacks while it works on one of the statement's requests.
    bool AskPassword() override;
    uint32_t CallbackFilterRecordSize() override { return 0; }
    bool FilterRecord(const uint8_t*, uint32_t) override { return false; }
    void StepProgress(uint16_t, const std::string&, uint16_t) override {}
    void Log(uint16_t, const std::string&) override {}
    void Progress(uint16_t, uint16_t) override {}
    void DataLost(uint8_t cause, const std::string& context, bool& goOn,
                  bool& stopAsking) override;
    TStatementCallbackHandler* StatementCallbacks() override { return this; }

    bool AskStatementPassword() override;
    void StatementProgress(uint16_t percent, uint8_t& abort) override;
    void StatementInfo() override;
    void StatementNotify(uint16_t value) override;

private:
    bool Newer(int64_t version) const { return Requests.ServerVersion() >= version; }
    // The values, checked as a local binding checks them, as the requests send them.
    std::vector<TRemoteParam> ParamsOf(const TParamValues* params) const;
    // The statement type and the result flags into the owner; with them, from the version
    // that sends it there, a SELECT's result cursor.
    void TakeInfo(const TRemoteStatementInfo& info);
    // The result cursor from the items of the frame being read: a live result's name, then
    // the cursor parameters, the open without a request and, where the result needs them,
    // the field descriptors. A failure releases what was made.
    void OpenResult();
    void CloseResult() noexcept;
    void MirrorTransaction();

    TQueryStatement& Owner;
    TRemoteStatementRequests Requests;
    TDataDirectory* ResultDir = nullptr;
    std::unique_ptr<TDataCursor> Result;
};

}  // namespace quarne
