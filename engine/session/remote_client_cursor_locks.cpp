// The remote cursor's locks: the server holds them for the cursor's server session; this
// process keeps the marks of the record its cursor holds, so that another cursor of this
// program is refused at once, as it is locally.
#include "engine/session/data_cursor.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

bool TRemoteClientCursor::LockTable() {
    BeginRequest(REQUEST_WRITELOCKTABLE);
    WritePositionItems();
    Exchange();
    TReplyItems items(Client.Wire());
    const bool changed = items.Value<uint8_t>() != 0;
    ReadState(items);
    return changed;
}

void TRemoteClientCursor::UnlockTable() {
    if (!Cursor.Opened) return;
    BeginRequest(REQUEST_WRITEUNLOCKTABLE);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    Exchange();
}

void TRemoteClientCursor::MarkLocked(int32_t recordNo) {
    Cursor.Table->MarkRecordLocked(recordNo);
    Cursor.Table->MarkRecordInEdit(recordNo);
    Cursor.LockedRecordNo = recordNo;
}

void TRemoteClientCursor::DropLockMarks(int32_t recordNo) {
    Cursor.Table->UnmarkRecordInEdit(recordNo);
    Cursor.Table->UnmarkRecordLocked(recordNo);
    if (Cursor.LockedRecordNo == recordNo) Cursor.LockedRecordNo = 0;
}

void TRemoteClientCursor::LockRecord(int32_t recordNo) {
    // The server took the lock when the record was read for the edit; the number says
    // which record that was.
    if (recordNo <= 0) Cursor.RaiseError(QUARNE_RECLOCKFAILED);
    if (recordNo == Cursor.LockedRecordNo) return;
    if (Cursor.Table->IsRecordInEdit(recordNo)) Cursor.RaiseError(QUARNE_RECLOCKFAILED);
    MarkLocked(recordNo);
}

void TRemoteClientCursor::UnlockRecord(int32_t recordNo, bool localOnly) {
    if (recordNo == 0) recordNo = Cursor.Position.PhysicalRecNo;
    // The marks go first, as a local unlock's do: a refused unlock leaves none behind.
    DropLockMarks(recordNo);
    if (localOnly) return;
    BeginRequest(REQUEST_WRITEUNLOCKRECORD);
    WritePositionItems();
    WriteValue<int32_t>(recordNo);
    Exchange();
}

}  // namespace quarne
