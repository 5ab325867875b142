/*
 * Turns the calls of one statement into request frames on the client's channel and takes the
 * answers apart again. Each request goes the same way: Begin opens it, the method appends its
 * items, Exchange sends it and raises a refusal, and only then are reply items read. Create comes
 * first, because the handle it stores is written into every other request. Reads consume the
 * current frame in order, so the result readers go on where Prepare, Execute or a callback stopped
 * reading.
 */
#include "engine/session/remote_statement_requests.h"

#include "engine/session/data_cursor.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_client.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/wire/request_codes.h"
#include "engine/wire/wire_channel.h"

namespace quarne {

namespace {

// Runs in the constructor's initialiser list, so a session without a client raises before the
// Client reference is bound.
TRemoteClient& ClientOf(TDataSession& session) {
    TRemoteClient* client = session.GetRemoteClient();
    if (client == nullptr) RaiseErrorWithContext(QUARNE_REMOTECONNECT, session.GetServerName());
    return *client;
}

}  // namespace

TRemoteStatementRequests::TRemoteStatementRequests(TDataSession& session,
                                                   TRemoteCallbackHandler& handler)
    : Client(ClientOf(session)), Session(session), Handler(handler) {}

int64_t TRemoteStatementRequests::ServerVersion() const { return Session.ServerVersion; }

void TRemoteStatementRequests::Begin(uint16_t code) {
    Client.EnsureConnected();
    TWireChannel& wire = Client.Wire();
    wire.SetRequestCode(code);
    wire.ResetRequest();
    // A create request has no statement handle to send yet; its first item is the directory's
    // handle instead.
    if (code != REQUEST_CREATESTMT) wire.WriteRequestValue<uint32_t>(StatementHandle);
}

void TRemoteStatementRequests::Exchange() {
    Client.Wire().FinishRequest();
    Client.SendAndReceive(&Handler);
    // Raising here keeps callers from reading a refusal as result items; a refused Create leaves
    // StatementHandle as it was.
    Client.CheckReply();
}

uint32_t TRemoteStatementRequests::Create(uint32_t directoryHandle) {
    Begin(REQUEST_CREATESTMT);
    Client.Wire().WriteRequestValue<uint32_t>(directoryHandle);
    Exchange();
    StatementHandle = Client.Wire().ReadReplyValue<uint32_t>();
    return StatementHandle;
}

TRemoteStatementInfo TRemoteStatementRequests::Prepare(std::string_view text, uint8_t requestLive,
                                                       int32_t maxRowCount) {
    Begin(REQUEST_PREPARESTMT);
    TWireChannel& wire = Client.Wire();
    wire.WriteRequestValue<uint32_t>(static_cast<uint32_t>(text.size()));
    wire.WriteRequestData(text.data(), static_cast<uint32_t>(text.size()));
    wire.WriteRequestValue<uint8_t>(requestLive);
    wire.WriteRequestValue<int32_t>(maxRowCount);
    Exchange();
    return ReadInfo();
}

void TRemoteStatementRequests::WriteParams(const std::vector<TRemoteParam>& params) {
    TWireChannel& wire = Client.Wire();
    wire.WriteRequestValue<uint16_t>(static_cast<uint16_t>(params.size()));
    uint8_t stored[FieldDescriptorSize];
    // Descriptors all go ahead of the values: two parameters travel as count 2, descriptor A,
    // descriptor B, value A, value B.
    for (const TRemoteParam& param : params) {
        param.Descriptor->Store(stored);
        wire.WriteRequestData(stored, FieldDescriptorSize);
    }
    for (const TRemoteParam& param : params) {
        // The extra byte is the has-value byte: a field of physical size 4 sends 5 bytes. A BLOB's
        // bytes follow its own slot directly, before the next parameter's.
        wire.WriteRequestData(param.Slot, 1u + param.Descriptor->PhysicalSize);
        if (param.Descriptor->FieldType == FieldType::Blob)
            wire.WriteRequestData(param.Blob.data(), static_cast<uint32_t>(param.Blob.size()));
    }
}

TRemoteExecution TRemoteStatementRequests::Execute(const std::vector<TRemoteParam>& params,
                                                   bool progressWanted) {
    const bool inside = ServerVersion() >= ParamsInExecuteVersion;
    // A server at 30899 gets two exchanges, parameters and then execution; one at 30900 gets a
    // single request with the parameters ahead of the progress byte.
    if (!inside) {
        Begin(REQUEST_SETSTMTPARAMS);
        WriteParams(params);
        Exchange();
    }
    Begin(REQUEST_EXECUTESTMT);
    if (inside) WriteParams(params);
    Client.Wire().WriteRequestValue<uint8_t>(progressWanted ? 1 : 0);
    Exchange();
    TRemoteExecution execution;
    execution.Time = Client.Wire().ReadReplyValue<double>();
    execution.RowsAffected = Client.Wire().ReadReplyValue<int32_t>();
    return execution;
}

void TRemoteStatementRequests::Free() {
    Begin(REQUEST_FREESTMT);
    Exchange();
}

TRemoteStatementInfo TRemoteStatementRequests::ReadInfo() {
    TWireChannel& wire = Client.Wire();
    TRemoteStatementInfo info;
    info.Type = wire.ReadReplyValue<uint8_t>();
    info.LiveResult = wire.ReadReplyValue<uint8_t>();
    info.ResultIsSourceCursor = wire.ReadReplyValue<uint8_t>();
    // An older server does not send this byte, so reading it would take a byte of whatever
    // follows; SelectStar then stays 0.
    if (ServerVersion() >= SelectStarVersion) info.SelectStar = wire.ReadReplyValue<uint8_t>();
    return info;
}

std::string TRemoteStatementRequests::ReadResultName() {
    std::string name = Client.Wire().ReadReplyText();
    // A live result is the view of a table on the server: it must say which.
    if (name.empty()) OutOfStep();
    return name;
}

void TRemoteStatementRequests::ReadCursorParams(TDataCursor& cursor) {
    TWireChannel& wire = Client.Wire();
    // These reads follow the order of the items in the frame. The five flags are one byte each, so
    // swapping two of them would raise nothing and just set the wrong properties.
    cursor.SetRemoteHandle(wire.ReadReplyValue<uint32_t>());
    cursor.SetTableName(wire.ReadReplyText());
    cursor.SetExclusive(wire.ReadReplyValue<uint8_t>() != 0);
    cursor.SetInMemory(wire.ReadReplyValue<uint8_t>() != 0);
    cursor.SetTemporary(wire.ReadReplyValue<uint8_t>() != 0);
    cursor.SetResultCursor(wire.ReadReplyValue<uint8_t>() != 0);
    cursor.SetSqlSource(wire.ReadReplyValue<uint8_t>() != 0);
}

void TRemoteStatementRequests::OutOfStep() { Client.Wire().OutOfStep(QUARNE_UNCOMPRESS); }

}  // namespace quarne
