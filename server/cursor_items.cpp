/*
 * Copies keys, bookmarks and record images out of the channel at sizes taken from the cursor, and
 * brings a cursor to the place the client names. ReadBookmark, ReadKey and TakePosition share
 * ReadSized and differ in the size and error text they pass; ReadRecord makes its own check into a
 * vector.
 */
#include "server/cursor_items.h"

#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"

namespace quarne::server {

void TCursorItems::RequireOpen(const TDataCursor& cursor) { cursor.CheckOpen(); }

TCursorItems::TKey TCursorItems::ReadSized(TServerChannel& channel, uint32_t size, const char* what) {
    // The bound on size keeps ReadExact inside the fixed TKey array, whatever size the cursor
    // reports.
    if (size > MaxIndexKeySize || channel.NextItemLength() != size) throw EMalformedRequest(what);
    TKey bytes{};
    channel.ReadExact(bytes.data(), size);
    return bytes;
}

TCursorItems::TKey TCursorItems::ReadBookmark(TServerChannel& channel, const TDataCursor& cursor) {
    return ReadSized(channel, cursor.GetBookmarkSize(), "a bookmark of another size than the cursor's");
}

TCursorItems::TKey TCursorItems::ReadKey(TServerChannel& channel, const TDataCursor& cursor) {
    return ReadSized(channel, cursor.GetKeySize(), "a key of another size than the index's");
}

std::vector<uint8_t> TCursorItems::ReadRecord(TServerChannel& channel, const TDataCursor& cursor) {
    const uint32_t size = cursor.GetCursorRecordSize();
    if (channel.NextItemLength() != size)
        throw EMalformedRequest("a record of another size than the cursor's");
    std::vector<uint8_t> record(size);
    channel.ReadExact(record.data(), size);
    return record;
}

void TCursorItems::TakePosition(TServerChannel& channel, TDataCursor& cursor) {
    RequireOpen(cursor);
    const uint16_t size = cursor.GetBookmarkSize();
    const TKey key = ReadSized(channel, size, "a position key of another size than the cursor's");
    const bool bof = ReadFlag(channel);
    const bool eof = ReadFlag(channel);
    TKey own{};
    cursor.GetBookmark(own.data());
    // Both flags and the first size bytes of the key must match. With equal keys but the client at
    // EOF and the cursor not, the cursor still moves.
    if (bof == cursor.IsBof() && eof == cursor.IsEof() && std::memcmp(own.data(), key.data(), size) == 0)
        return;
    // BOF is tested first, so it wins if both flags are set; with either flag the key is not used.
    if (bof)
        cursor.SetToBegin();
    else if (eof)
        cursor.SetToEnd();
    else if (!cursor.SetToBookmark(key.data(), false, false))
        // The client's record is gone: where it would stand. (Nearest alone would keep a
        // cursor left before the first record there, away from the client's record.)
        cursor.SetToBookmark(key.data(), true, false);
}

}  // namespace quarne::server
