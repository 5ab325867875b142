// The index, keys, ranges and search of the session's cursors: the index by name, the
// search of a key, ranges, the position of another cursor, and the copy of the current
// record. Every key is checked against the current index's key size before it is used.
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/result_cursor.h"
#include "server/server_session.h"

namespace quarne::server {

namespace {

void SetIndexName(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    const std::string name = channel.ReadText();
    EndOfRequest(channel);
    cursor.SetIndexName(name);
    channel.WriteValue<uint8_t>(cursor.GetIndexSlotNumber());
    TResultCursor::WriteState(channel, cursor);
}

void Find(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    const TCursorItems::TKey key = TCursorItems::ReadKey(channel, cursor);
    const auto fieldCount = channel.ReadValue<int32_t>();
    const bool nearest = TCursorItems::ReadFlag(channel);
    const auto partialLength = channel.ReadValue<uint8_t>();
    const bool recordWanted = TCursorItems::ReadFlag(channel);
    EndOfRequest(channel);
    std::vector<uint8_t> record(cursor.GetCursorRecordSize());
    const bool found =
        cursor.Find(true, key.data(), fieldCount, nearest, partialLength, recordWanted ? record.data() : nullptr);
    channel.WriteValue<uint8_t>(found ? 1 : 0);
    TResultCursor::WriteState(channel, cursor);
    if (recordWanted) channel.WriteItem(record.data(), static_cast<uint32_t>(record.size()));
}

void SetRange(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    const TCursorItems::TKey start = TCursorItems::ReadKey(channel, cursor);
    const auto startFieldCount = channel.ReadValue<int32_t>();
    const TCursorItems::TKey end = TCursorItems::ReadKey(channel, cursor);
    const auto endFieldCount = channel.ReadValue<int32_t>();
    EndOfRequest(channel);
    cursor.SetRange(true, start.data(), startFieldCount, end.data(), endFieldCount);
    TResultCursor::WriteState(channel, cursor);
}

void ResetRange(TCursorRequest& request) {
    TCursorItems::TakePosition(request.Channel, *request.Cursor);
    EndOfRequest(request.Channel);
    request.Cursor->ResetRange();
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

// This cursor onto the other's record: both the session's, on one table (a record image
// of another table would be read with this one's field layout: 8710).
void SetToCursor(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    TDataCursor& other = request.Session.CursorOf(channel.ReadValue<uint32_t>());
    TCursorItems::TakePosition(channel, other);
    EndOfRequest(channel);
    const int16_t result = other.GetTable() == cursor.GetTable()
                               ? cursor.SetToCursor(other)
                               : static_cast<int16_t>(QUARNE_RECNOTFOUND);
    channel.WriteValue<int16_t>(result);
    TResultCursor::WriteState(channel, cursor);
}

// The copy keeps the source's BLOB references: the client opens each as a BLOB of its own.
void CloneCurrentRecord(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    EndOfRequest(channel);
    std::vector<uint8_t> record(cursor.GetCursorRecordSize());
    const int16_t result = cursor.CloneCurrentRecord(record.data(), false);
    channel.WriteValue<int16_t>(result);
    TResultCursor::WriteState(channel, cursor);
    channel.WriteItem(record.data(), result == 0 ? static_cast<uint32_t>(record.size()) : 0);
}

}  // namespace

void AddKeyRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_SETINDEXNAME, &SetIndexName);
    table.AddCursorRequest(REQUEST_FIND, &Find);
    table.AddCursorRequest(REQUEST_SETRANGE, &SetRange);
    table.AddCursorRequest(REQUEST_RESETRANGE, &ResetRange);
    table.AddCursorRequest(REQUEST_SETTOCURSOR, &SetToCursor);
    table.AddCursorRequest(REQUEST_CLONECURRECORD, &CloneCurrentRecord);
}

}  // namespace quarne::server
