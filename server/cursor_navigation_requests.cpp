// Navigation on the session's cursors, table cursors and SELECT results alike: the moves,
// the reads with their read-ahead, record blocks, bookmarks, refresh and write-back.
#include <algorithm>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/result_cursor.h"

namespace quarne::server {

namespace {

// The requests of the position items alone, answered with the state.
void Move(TCursorRequest& request) {
    TDataCursor& cursor = *request.Cursor;
    // The client's position comes first because Refresh acts on the cursor where it stands, and
    // the state sent back describes the result.
    TCursorItems::TakePosition(request.Channel, cursor);
    EndOfRequest(request.Channel);
    switch (request.Code) {
    case REQUEST_SETTOBEGIN:
        cursor.SetToBegin();
        break;
    case REQUEST_SETTOEND:
        cursor.SetToEnd();
        break;
    case REQUEST_REFRESH:
        cursor.Refresh();
        break;
    // Reached only by a code registered for Move without a case here; by then TakePosition may
    // already have moved the cursor.
    default:
        throw EMalformedRequest("a request that is not served");
    }
    TResultCursor::WriteState(request.Channel, cursor);
}

void SetToRecNo(TCursorRequest& request) {
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(request.Channel, cursor);
    const auto number = request.Channel.ReadValue<int32_t>();
    EndOfRequest(request.Channel);
    cursor.SetToRecNo(number);
    TResultCursor::WriteState(request.Channel, cursor);
}

// Next and prior: up to the client's read-ahead count of entries, each the result, the
// state and the record; the entries stop after the first that found no record.
void ReadAhead(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    const auto wanted = channel.ReadValue<int32_t>();
    EndOfRequest(channel);
    if (wanted < 0) throw EMalformedRequest("a negative read-ahead count");
    const uint32_t recordSize = cursor.GetCursorRecordSize();
    // A count of 0 still reads one entry, and the server's limit is applied last: with a limit of
    // 20, a wanted 50 becomes 20 and a wanted 7 stays 7.
    const int32_t count = std::min(std::max(wanted, 1), TResultCursor::MaxReadAhead(recordSize));
    std::vector<uint8_t> record(recordSize);
    // Every code but REQUEST_GETNEXTRECORD reads backwards, so a further code registered for this
    // handler would do so too.
    const bool forward = request.Code == REQUEST_GETNEXTRECORD;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t result =
            forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
        channel.WriteValue<uint16_t>(static_cast<uint16_t>(result));
        // The state is written after each step, not once at the end, so each entry carries the
        // position that belongs to its own record.
        TResultCursor::WriteState(channel, cursor);
        // A failed read still sends a record item, of length 0, so entries keep one shape. If 3
        // are wanted and the second read fails, the reply holds two entries, the last with an
        // empty record.
        channel.WriteItem(record.data(), result == 0 ? recordSize : 0);
        if (result != 0) break;
    }
}

void ReadBlock(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    int32_t count = channel.ReadValue<int32_t>();
    EndOfRequest(channel);
    const uint32_t recordSize = cursor.GetCursorRecordSize();
    // The sign is tested before the cast, which would turn -1 into 4294967295. The product is
    // taken in 64 bits: 70000 records of 65536 bytes are 4587520000, which 32 bits would wrap to
    // 292552704 and could let past the limit.
    if (count < 0 || uint64_t(static_cast<uint32_t>(count)) * recordSize > TResultCursor::MaxBlockBytes())
        throw EMalformedRequest("a block count beyond what a frame holds");
    std::vector<uint8_t> records(size_t(static_cast<uint32_t>(count)) * recordSize);
    const int16_t result = cursor.ReadRecordBlock(count, records.data());
    channel.WriteValue<int16_t>(result);
    TResultCursor::WriteState(channel, cursor);
    // The count sent and the length of the item below come from the same variable, read after the
    // cursor call, so the client can split the block by the record size.
    channel.WriteValue<int32_t>(count);
    channel.WriteItem(records.data(), static_cast<uint32_t>(count) * recordSize);
}

void CurrentRecord(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    // The client's image fills the buffer that GetCurrentRecord is then given, so the cursor
    // starts from those bytes and not from zeros.
    std::vector<uint8_t> record = TCursorItems::ReadRecord(channel, cursor);
    const bool lock = TCursorItems::ReadFlag(channel);
    EndOfRequest(channel);
    const int16_t result = cursor.GetCurrentRecord(record.data(), lock);
    channel.WriteValue<int16_t>(result);
    TResultCursor::WriteState(channel, cursor);
    // The client's own bytes are not echoed when the read fails: the item is then empty.
    channel.WriteItem(record.data(), result == 0 ? cursor.GetCursorRecordSize() : 0);
}

void SetToBookmark(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    // This request carries no position items, as the bookmark itself says where to go. The open
    // check that TakePosition would make is therefore made here, before the cursor is asked for
    // its bookmark size.
    TCursorItems::RequireOpen(cursor);
    const TCursorItems::TKey bookmark = TCursorItems::ReadBookmark(channel, cursor);
    const bool nearest = TCursorItems::ReadFlag(channel);
    TCursorItems::ReadFlag(channel);  // the client's change check is its own
    EndOfRequest(channel);
    const bool found = cursor.SetToBookmark(bookmark.data(), nearest, false);
    channel.WriteValue<uint8_t>(found ? 1 : 0);
    TResultCursor::WriteState(channel, cursor);
}

void FlushBuffers(TCursorRequest& request) {
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::RequireOpen(cursor);
    bool flags[5];
    // The flags are read in a loop, in the order sent, since C++ leaves the order of evaluating
    // call arguments open: five reads inside the call below could swap them.
    for (bool& flag : flags) flag = TCursorItems::ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
}

}  // namespace

void AddNavigationRequests(TCursorRequestTable& table) {
    // A code added to this list also needs a case in Move, or its requests end in the exception
    // there.
    for (const uint16_t code : {REQUEST_SETTOBEGIN, REQUEST_SETTOEND, REQUEST_REFRESH})
        table.AddCursorRequest(code, &Move);
    table.AddCursorRequest(REQUEST_SETTORECNO, &SetToRecNo);
    table.AddCursorRequest(REQUEST_GETNEXTRECORD, &ReadAhead);
    table.AddCursorRequest(REQUEST_GETPRIORRECORD, &ReadAhead);
    table.AddCursorRequest(REQUEST_READRECORDBLOCK, &ReadBlock);
    table.AddCursorRequest(REQUEST_GETCURRECORD, &CurrentRecord);
    table.AddCursorRequest(REQUEST_SETTOBOOKMARK, &SetToBookmark);
    table.AddCursorRequest(REQUEST_FLUSHBUFFERS, &FlushBuffers);
}

}  // namespace quarne::server
