/*
 * Hands BLOB loads and saves on, arguments unchanged, to the routines that move the value as items
 * of the cursor's exchange.
 */
#include "engine/session/remote_client_table.h"

#include "engine/storage/blob_buffer.h"

namespace quarne {

void TRemoteClientTable::LoadBlob(TBlobCursor& cursor, std::vector<uint8_t>& value) {
    LoadBlobItems(cursor, value);
}

void TRemoteClientTable::SaveBlob(TBlobCursor& cursor, int32_t remoteHandle,
                                  const std::vector<uint8_t>& value) {
    SaveBlobItems(cursor, remoteHandle, value);
}

}  // namespace quarne
