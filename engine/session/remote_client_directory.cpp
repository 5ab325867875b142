/*
 * Turns the operations of a directory into requests on the session's client. They share one
 * template that writes the directory's handle, lets the caller add its own items, then sends the
 * request and checks the reply. An answer is read from the client's channel directly afterwards,
 * while that reply is still the current one.
 */
#include "engine/session/remote_client_directory.h"

#include "engine/session/remote_client_table.h"

#include <unistd.h>

#include <cstdlib>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

// items runs once, before the request is finished and sent, so the lambdas may capture their
// caller's arguments by reference. TableExists, for example, sends the handle, the name and one
// byte, in that order.
template <class F>
void TRemoteClientDirectory::Request(uint16_t code, F&& items) {
    Client.Connect();
    TWireChannel& wire = Client.Wire();
    wire.SetRequestCode(code);
    wire.ResetRequest();
    wire.WriteRequestValue<uint32_t>(Directory.RemoteHandle);
    items(wire);
    wire.FinishRequest();
    Client.SendAndReceive();
    Client.CheckReply();
}

bool TRemoteClientDirectory::TableExists(const std::string& name, bool inMemory) {
    Request(REQUEST_TABLEEXISTS, [&](TWireChannel& wire) {
        wire.WriteRequestText(name);
        wire.WriteRequestValue<uint8_t>(inMemory ? 1 : 0);
    });
    return TReplyItems(Client.Wire()).Value<uint8_t>() != 0;
}

std::string TRemoteClientDirectory::GetTempTableName(bool inMemory) {
    const std::string prefix =
        std::to_string(std::abs(static_cast<long>(gettid()))).substr(0, 5);
    // Each candidate costs one request. Thread id 123456 gives the prefix 12345, so the names
    // tried are 123450.DAT, 123451.DAT and so on. The counter is wider than 16 bits because a
    // uint16_t would wrap at 0xFFFF and the loop would never end.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        std::string name = prefix + std::to_string(n) + ".DAT";
        if (!TableExists(name, inMemory)) return name;
    }
    // Reached only when all 65536 names exist; the prefix takes the table's place in the error's
    // context.
    RaiseErrorWithContext(QUARNE_OSEACCES, Directory.Session->GetServerName(), {},
                          Directory.Name, prefix);
}

void TRemoteClientDirectory::StartTransaction() {
    Request(REQUEST_STARTTXN, [](TWireChannel&) {});
}

void TRemoteClientDirectory::Commit(bool endTransaction, bool forceFlush) {
    Request(REQUEST_COMMITTXN, [&](TWireChannel& wire) {
        wire.WriteRequestValue<uint8_t>(endTransaction ? 1 : 0);
        wire.WriteRequestValue<uint8_t>(forceFlush ? 1 : 0);
    });
}

void TRemoteClientDirectory::Rollback() {
    Request(REQUEST_ROLLBACKTXN, [](TWireChannel&) {});
}

void TRemoteClientDirectory::Closing() {
    // A client-only directory (handle 0) was never opened on the server.
    if (!CloseRequest || Directory.RemoteHandle == 0 || !Directory.Session->LoggedIn) return;
    // Cleared before the request goes out, so a second call sends nothing even if this exchange
    // fails.
    CloseRequest = false;
    try {
        Request(REQUEST_CLOSEDATADIR, [](TWireChannel&) {});
    } catch (...) {
        // The server closes what a session leaves when the session ends.
    }
}

std::unique_ptr<TRemoteCursor> TRemoteClientDirectory::MakeRemoteCursor(TDataCursor& cursor) {
    return std::make_unique<TRemoteClientCursor>(cursor, Client);
}

std::unique_ptr<TRemoteTable> TRemoteClientDirectory::MakeRemoteTable(TDataTable&) {
    return std::make_unique<TRemoteClientTable>();
}

}  // namespace quarne
