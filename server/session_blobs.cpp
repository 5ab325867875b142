/*
 * Ties the BLOB handles in a client's posted records to BLOBs that its own session opened on the
 * same cursor. A handle enters the registry through Opened, and IsOpen asks both the registry and
 * the engine cursor, since the cursor may have let go of a BLOB that is still listed. A post first
 * runs Read, which takes the new values off the channel and checks them, and then Apply, which
 * alone writes to the cursor.
 */
#include "server/session_blobs.h"

#include <algorithm>

#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "server/cursor_requests.h"
#include "server/server_session.h"

namespace quarne::server {

void TSessionBlobs::Opened(uint32_t cursorHandle, const TDataCursor& cursor, int32_t blobHandle) {
    Forget(cursorHandle, cursor);
    // The set may be new here: Forget erases a cursor's entry once no handle is left in it.
    Handles[cursorHandle].insert(blobHandle);
}

void TSessionBlobs::Forget(uint32_t cursorHandle, const TDataCursor& cursor) {
    const auto found = Handles.find(cursorHandle);
    if (found == Handles.end()) return;
    std::erase_if(found->second, [&](int32_t handle) { return !cursor.HoldsOpenBlob(handle); });
    if (found->second.empty()) Handles.erase(found);
}

bool TSessionBlobs::IsOpen(uint32_t cursorHandle, const TDataCursor& cursor,
                           int32_t reference) const {
    // Open BLOBs have negative handles, so 0 or a positive reference is answered without a lookup.
    if (reference >= 0) return false;
    const auto found = Handles.find(cursorHandle);
    return found != Handles.end() && found->second.contains(reference) &&
           cursor.HoldsOpenBlob(reference);
}

bool IsOpenBlobReference(const TCursorRequest& request, int32_t reference) {
    return request.Cursor != nullptr &&
           request.Session.Blobs.IsOpen(request.Handle, *request.Cursor, reference);
}

// ---- The BLOBs of a post ----

void TPostedBlobs::Read(TCursorRequest& request, const uint8_t* image) {
    Values.clear();
    TServerChannel& channel = request.Channel;
    const TDataTable& table = *request.Cursor->GetTable();
    const auto count = channel.ReadValue<uint32_t>();
    // Each names one of the record's BLOB fields, once.
    if (count > table.GetBlobFieldCount()) throw EMalformedRequest("more BLOBs than BLOB fields");
    // 64 bits wide, so that adding 32-bit sizes cannot wrap round before the sum is compared with
    // MaxFrameSize.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto handle = channel.ReadValue<int32_t>();
        const auto size = channel.ReadValue<uint32_t>();
        uint16_t fieldNo = 0;
        // Handle 7 matches the BLOB field whose value, one byte past its offset, is -7. Fields
        // count from 1, so fieldNo 0 means none was found; a handle of 0 or less skips the search,
        // as 0 would match a field without a BLOB.
        for (uint16_t position = 1; position <= table.GetFieldCount() && handle > 0; ++position) {
            const TFieldDescriptor* field = table.GetFieldDescriptor(position);
            if (field != nullptr && field->IsBlob() &&
                LoadI32LE(image + field->Offset + 1) == -handle)
                fieldNo = position;
        }
        if (fieldNo == 0 || !IsOpenBlobReference(request, -handle))
            throw EMalformedRequest("a BLOB that is no open BLOB of the record");
        if (std::any_of(Values.begin(), Values.end(),
                        [&](const TValue& value) { return value.FieldNo == fieldNo; }))
            throw EMalformedRequest("a BLOB sent twice");
        TValue value{fieldNo, {}};
        if (size > 0) {
            total += size;
            // Checked before the resize, so that memory is taken only for bytes the item really
            // has.
            if (channel.NextItemLength() != size || total > MaxFrameSize)
                throw EMalformedRequest("a BLOB value of another length than its size");
            value.Bytes.resize(size);
            channel.ReadExact(value.Bytes.data(), size);
        }
        Values.push_back(std::move(value));
    }
}

void TPostedBlobs::Apply(TCursorRequest& request, uint8_t* image) const {
    TDataCursor& cursor = *request.Cursor;
    for (const TValue& value : Values) {
        const auto size = static_cast<uint32_t>(value.Bytes.size());
        // A value of size 0 needs only this call; PutBlob runs when there are bytes and the
        // truncation succeeded.
        uint16_t result = cursor.TruncateBlob(value.FieldNo, image, true, size);
        if (result == QUARNE_NONE && size > 0)
            result = cursor.PutBlob(value.FieldNo, image, true, size, value.Bytes.data(), 0);
        if (result != QUARNE_NONE)
            cursor.RaiseError(result, cursor.GetTableFieldDescriptor(value.FieldNo).Name.Str());
    }
}

}  // namespace quarne::server
