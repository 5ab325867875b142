// The BLOB requests on a table cursor. Each begins, after the cursor's handle, with the field
// number (2) and the record buffer (the cursor's record size); the BLOB is the one the
// field names: a stored reference for an open, the handle of a BLOB this session opened for
// every other request. The engine cursor does the work and answers the expected failures as
// a result (16 bits, signed) at the head of the reply, the reply's code staying 0.
//
// The server checks before it changes anything: the field number is one of the cursor's
// fields, the buffer has the record size, a read asks for at most MaxBlobItemBytes, a write
// sends exactly its count of bytes, and neither a write nor a truncation grows a BLOB by more
// than MaxBlobItemBytes at once (nor past 2^31 - 1 bytes); anything else is 11299.
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/server_session.h"
#include "server/session_blobs.h"

namespace quarne::server {

namespace {

// The items every BLOB request begins with.
struct TBlobItems {
    uint16_t FieldNo = 0;
    std::vector<uint8_t> Buffer;
};

TBlobItems ReadBlobItems(TCursorRequest& request) {
    TCursorItems::RequireOpen(*request.Cursor);
    TBlobItems items;
    items.FieldNo = request.Channel.ReadValue<uint16_t>();
    items.Buffer = TCursorItems::ReadRecord(request.Channel, *request.Cursor);
    return items;
}

bool ReadFlag(TServerChannel& channel) { return TCursorItems::ReadFlag(channel); }

// The field number is the table's (tableFields) or the cursor's.
void CheckField(const TCursorRequest& request, const TBlobItems& items, bool tableFields) {
    const TDataCursor& cursor = *request.Cursor;
    const uint16_t count =
        tableFields ? cursor.GetTable()->GetFieldCount() : cursor.GetFieldCount();
    if (items.FieldNo == 0 || items.FieldNo > count)
        throw EMalformedRequest("a field number outside the record");
}

int32_t FieldReference(const TCursorRequest& request, const TBlobItems& items, bool tableFields) {
    const TDataCursor& cursor = *request.Cursor;
    const TFieldDescriptor field = tableFields ? cursor.GetTableFieldDescriptor(items.FieldNo)
                                               : cursor.GetFieldDescriptor(items.FieldNo);
    return field.IsBlob() ? LoadI32LE(items.Buffer.data() + field.Offset + 1) : 0;
}

// A write or truncation to end bytes: within what a request may grow the BLOB by.
void CheckGrowth(TCursorRequest& request, TBlobItems& items, bool tableFields, uint64_t end) {
    if (end > static_cast<uint64_t>(INT32_MAX)) throw EMalformedRequest("a BLOB past 2 GiB");
    uint32_t size = 0;
    // A field that holds no open BLOB is answered by the engine.
    if (request.Cursor->GetBlobSize(items.FieldNo, items.Buffer.data(), tableFields, size) != 0)
        return;
    if (end > uint64_t{size} + MaxBlobItemBytes)
        throw EMalformedRequest("a BLOB grown by more than a frame at once");
}

void WriteResult(TServerChannel& channel, uint16_t result) {
    channel.WriteValue<int16_t>(static_cast<int16_t>(result));
}

void OpenBlob(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TBlobItems items = ReadBlobItems(request);
    const uint8_t mode = channel.ReadValue<uint8_t>();
    const bool tableFields = ReadFlag(channel);
    const bool autoFree = ReadFlag(channel);
    EndOfRequest(channel);
    CheckField(request, items, tableFields);
    TDataCursor& cursor = *request.Cursor;
    const int32_t stored = FieldReference(request, items, tableFields);
    uint32_t size = 0;
    const uint16_t result = cursor.OpenBlob(items.FieldNo, items.Buffer.data(), false, size,
                                            autoFree, tableFields, mode);
    std::vector<uint8_t> value;
    if (result == QUARNE_NONE) {
        request.Session.Blobs.Opened(request.Handle, cursor,
                                     FieldReference(request, items, tableFields));
        if (stored != 0) {
            // The value travels whole in this reply: one that does not fit is let go again.
            if (size > MaxBlobItemBytes - items.Buffer.size()) {
                cursor.FreeBlob(items.FieldNo, items.Buffer.data(), true, tableFields);
                request.Session.Blobs.Forget(request.Handle, cursor);
                cursor.RaiseError(QUARNE_INVALIDBLOBLEN,
                                  cursor.GetTableFieldDescriptor(items.FieldNo).Name.Str());
            }
            value.resize(size);
            uint32_t read = 0;
            cursor.GetBlob(items.FieldNo, items.Buffer.data(), tableFields, read, size,
                           value.data(), 0);
        }
    }
    WriteResult(channel, result);
    channel.WriteItem(items.Buffer.data(), static_cast<uint32_t>(items.Buffer.size()));
    if (result != QUARNE_NONE || stored == 0) return;
    channel.WriteValue<uint32_t>(size);
    if (size > 0) channel.WriteItem(value.data(), size);
}

void FreeBlob(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TBlobItems items = ReadBlobItems(request);
    const bool tableFields = ReadFlag(channel);
    const bool internal = ReadFlag(channel);
    EndOfRequest(channel);
    CheckField(request, items, tableFields);
    const uint16_t result =
        request.Cursor->FreeBlob(items.FieldNo, items.Buffer.data(), internal, tableFields);
    request.Session.Blobs.Forget(request.Handle, *request.Cursor);
    WriteResult(channel, result);
    channel.WriteItem(items.Buffer.data(), static_cast<uint32_t>(items.Buffer.size()));
}

void FreeAllBlobs(TCursorRequest& request) {
    const bool all = ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    if (all)
        request.Cursor->FreeAllBlobs(true);
    else
        request.Cursor->FreeAutoFreeBlobs();
    request.Session.Blobs.Forget(request.Handle, *request.Cursor);
}

void GetBlob(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TBlobItems items = ReadBlobItems(request);
    const auto offset = channel.ReadValue<uint32_t>();
    const auto count = channel.ReadValue<uint32_t>();
    const bool tableFields = ReadFlag(channel);
    EndOfRequest(channel);
    CheckField(request, items, tableFields);
    if (count > MaxBlobItemBytes) throw EMalformedRequest("a BLOB read beyond a frame");
    if (uint64_t{offset} + count > static_cast<uint64_t>(INT32_MAX))
        throw EMalformedRequest("a BLOB read past 2 GiB");
    std::vector<uint8_t> bytes(count);
    uint32_t read = 0;
    const uint16_t result = request.Cursor->GetBlob(items.FieldNo, items.Buffer.data(),
                                                    tableFields, read, count, bytes.data(), offset);
    WriteResult(channel, result);
    channel.WriteValue<uint32_t>(read);
    channel.WriteItem(bytes.data(), read);
}

void PutBlob(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TBlobItems items = ReadBlobItems(request);
    const auto offset = channel.ReadValue<uint32_t>();
    const auto count = channel.ReadValue<uint32_t>();
    if (channel.NextItemLength() != count)
        throw EMalformedRequest("BLOB bytes of another length than the count");
    std::vector<uint8_t> bytes(count);
    channel.ReadExact(bytes.data(), count);
    const bool tableFields = ReadFlag(channel);
    EndOfRequest(channel);
    CheckField(request, items, tableFields);
    CheckGrowth(request, items, tableFields, uint64_t{offset} + count);
    const uint16_t result = request.Cursor->PutBlob(items.FieldNo, items.Buffer.data(),
                                                    tableFields, count, bytes.data(), offset);
    WriteResult(channel, result);
    channel.WriteItem(items.Buffer.data(), static_cast<uint32_t>(items.Buffer.size()));
}

void TruncateBlob(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TBlobItems items = ReadBlobItems(request);
    const auto newSize = channel.ReadValue<uint32_t>();
    const bool tableFields = ReadFlag(channel);
    EndOfRequest(channel);
    CheckField(request, items, tableFields);
    CheckGrowth(request, items, tableFields, newSize);
    const uint16_t result =
        request.Cursor->TruncateBlob(items.FieldNo, items.Buffer.data(), tableFields, newSize);
    WriteResult(channel, result);
    channel.WriteItem(items.Buffer.data(), static_cast<uint32_t>(items.Buffer.size()));
}

void GetBlobSize(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TBlobItems items = ReadBlobItems(request);
    const bool tableFields = ReadFlag(channel);
    EndOfRequest(channel);
    CheckField(request, items, tableFields);
    uint32_t size = 0;
    const uint16_t result =
        request.Cursor->GetBlobSize(items.FieldNo, items.Buffer.data(), tableFields, size);
    WriteResult(channel, result);
    channel.WriteValue<uint32_t>(size);
}

}  // namespace

void AddBlobRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_OPENBLOB, OpenBlob);
    table.AddCursorRequest(REQUEST_FREEBLOB, FreeBlob);
    table.AddCursorRequest(REQUEST_FREEALLBLOBS, FreeAllBlobs);
    table.AddCursorRequest(REQUEST_GETBLOB, GetBlob);
    table.AddCursorRequest(REQUEST_PUTBLOB, PutBlob);
    table.AddCursorRequest(REQUEST_TRUNCATEBLOB, TruncateBlob);
    table.AddCursorRequest(REQUEST_GETBLOBSIZE, GetBlobSize);
}

}  // namespace quarne::server
