/*
 * Hands out table and cursor objects without asking the server, passes BLOB values to the cursor's
 * item exchange, and gives the directory's refused requests one common way to fail.
 */
#include "engine/session/remote_stand_ins.h"

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

// Connect runs first, so whatever it raises leaves from here, and 11280 is reached only once
// Connect has returned.
void TRemoteDirectoryStandIn::Unavailable() const {
    Directory.Session->Connect();
    RaiseErrorWithContext(QUARNE_REMOTECONNECT, Directory.Session->GetServerName());
}

std::unique_ptr<TRemoteTable> TRemoteDirectoryStandIn::MakeRemoteTable(TDataTable&) {
    return std::make_unique<TRemoteTableStandIn>();
}

std::unique_ptr<TRemoteCursor> TRemoteDirectoryStandIn::MakeRemoteCursor(TDataCursor& cursor) {
    return std::make_unique<TRemoteCursorStandIn>(cursor);
}

void TRemoteTableStandIn::LoadBlob(TBlobCursor& cursor, std::vector<uint8_t>& value) {
    LoadBlobItems(cursor, value);
}

void TRemoteTableStandIn::SaveBlob(TBlobCursor& cursor, int32_t remoteHandle,
                                   const std::vector<uint8_t>& value) {
    SaveBlobItems(cursor, remoteHandle, value);
}

}  // namespace quarne
