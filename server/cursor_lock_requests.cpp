// The locks a client's cursor asks for: the table lock that keeps writers out (taken and
// given back), and the unlock of a record the cursor holds for an edit (the server took it
// when the record was read with the lock flag). They are the session's table's locks, so
// they go with the session's tables when the session ends. A wait for a lock is the
// session's bounded lock wait.
#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/result_cursor.h"

namespace quarne::server {

namespace {

// The position items of a request that does not move the cursor: checked, not followed
// (the client may stand on a record it read ahead, which needs no move to unlock).
void SkipPosition(TServerChannel& channel, const TDataCursor& cursor) {
    TCursorItems::RequireOpen(cursor);
    TCursorItems::ReadBookmark(channel, cursor);
    TCursorItems::ReadFlag(channel);
    TCursorItems::ReadFlag(channel);
}

void LockTable(TCursorRequest& request) {
    TCursorItems::TakePosition(request.Channel, *request.Cursor);
    EndOfRequest(request.Channel);
    const bool changed = request.Cursor->LockTable();
    request.Channel.WriteValue<uint8_t>(changed ? 1 : 0);
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

void UnlockTable(TCursorRequest& request) {
    EndOfRequest(request.Channel);
    TCursorItems::RequireOpen(*request.Cursor);
    request.Cursor->UnlockTable();
}

void UnlockRecord(TCursorRequest& request) {
    SkipPosition(request.Channel, *request.Cursor);
    const auto recordNo = request.Channel.ReadValue<int32_t>();
    EndOfRequest(request.Channel);
    if (recordNo < 0) throw EMalformedRequest("a negative record number");
    // 0: the cursor's current record, as a local unlock takes it.
    request.Cursor->UnlockRecord(recordNo);
}

}  // namespace

void AddLockRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_WRITELOCKTABLE, LockTable);
    table.AddCursorRequest(REQUEST_WRITEUNLOCKTABLE, UnlockTable);
    table.AddCursorRequest(REQUEST_WRITEUNLOCKRECORD, UnlockRecord);
}

}  // namespace quarne::server
