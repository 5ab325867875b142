// The posts of a client's cursor: append, modify and delete of a record image the client
// sends (checked before the cursor takes it, record_image_check.h), cancel, and the
// suppression of auto-increment values. A post first puts the cursor where the client
// stands and ends with the cursor state; the cursor takes the table's write lock and the
// record lock as a local post does, within the session's bounded lock wait.
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/record_image_check.h"
#include "server/result_cursor.h"

namespace quarne::server {

namespace {

// HOOK for the BLOB side: whether reference names a BLOB the session has open for the
// request's cursor. Until the server keeps open BLOBs, none is.
bool SessionHasOpenBlob(const TCursorRequest&, int32_t) { return false; }

// HOOK for the BLOB side: a post's changed BLOBs (their count, then each one's handle, size
// and bytes), read before the record is checked. Until the server keeps open BLOBs a post
// brings none.
void TakePostBlobs(TCursorRequest& request, std::vector<uint8_t>&) {
    if (request.Channel.ReadValue<uint32_t>() != 0)
        throw EMalformedRequest("BLOBs with a post of a server that keeps none");
}

// The position items, then the record image.
std::vector<uint8_t> ReadPostRecord(TCursorRequest& request) {
    TCursorItems::TakePosition(request.Channel, *request.Cursor);
    return TCursorItems::ReadRecord(request.Channel, *request.Cursor);
}

bool ReadFlag(TCursorRequest& request) { return TCursorItems::ReadFlag(request.Channel); }

// The record checked against the one it changes (nullptr: a new record), every item read.
void CheckPostRecord(TCursorRequest& request, const std::vector<uint8_t>& record,
                     const uint8_t* stored) {
    EndOfRequest(request.Channel);
    CheckRecordImage(*request.Cursor->GetTable(), record.data(), record.size(), stored,
                     [&request](int32_t reference) { return SessionHasOpenBlob(request, reference); });
}

void AppendRecord(TCursorRequest& request) {
    std::vector<uint8_t> record = ReadPostRecord(request);
    const bool resync = ReadFlag(request);
    TakePostBlobs(request, record);
    CheckPostRecord(request, record, nullptr);
    request.Cursor->AppendRecord(record.data(), resync);
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

void ModifyRecord(TCursorRequest& request) {
    std::vector<uint8_t> record = ReadPostRecord(request);
    const bool unlock = ReadFlag(request);
    const bool resync = ReadFlag(request);
    TakePostBlobs(request, record);
    CheckPostRecord(request, record, request.Cursor->GetCurrentRecordImage());
    request.Cursor->ModifyRecord(record.data(), unlock, resync);
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

void DeleteRecord(TCursorRequest& request) {
    std::vector<uint8_t> record = ReadPostRecord(request);
    const bool resync = ReadFlag(request);
    CheckPostRecord(request, record, request.Cursor->GetCurrentRecordImage());
    request.Cursor->DeleteRecord(record.data(), resync);
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

void CancelRecord(TCursorRequest& request) {
    EndOfRequest(request.Channel);
    TCursorItems::RequireOpen(*request.Cursor);
    request.Cursor->CancelRecord();
}

void SuppressAutoInc(TCursorRequest& request) {
    const bool flag = ReadFlag(request);
    EndOfRequest(request.Channel);
    TCursorItems::RequireOpen(*request.Cursor);
    request.Cursor->SuppressAutoInc(flag);
}

}  // namespace

void AddEditingRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_APPENDRECORD, AppendRecord);
    table.AddCursorRequest(REQUEST_MODIFYRECORD, ModifyRecord);
    table.AddCursorRequest(REQUEST_DELETERECORD, DeleteRecord);
    table.AddCursorRequest(REQUEST_CANCELRECORD, CancelRecord);
    table.AddCursorRequest(REQUEST_SUPPRESSAUTOINC, SuppressAutoInc);
}

}  // namespace quarne::server
