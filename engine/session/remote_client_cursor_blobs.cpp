// The remote cursor's BLOBs. Before server version 31100 the server keeps the open BLOBs
// and every operation is one request on the record buffer, whose field holds the server's
// handle. From 31100 the cursor keeps them itself, in its own list (open_blobs.h), as a
// local cursor does: a BLOB is loaded whole from the server's open reply, read, written and
// truncated in memory, and its changed value goes to the server with the post of its record
// (WriteChangedBlobs). Each BLOB held here has a twin on the server, opened with it and
// freed with it, whose handle (TBlobBuffer::RemoteHandle, positive) names it in the post.
//
// Reads and writes of a server that keeps the BLOBs are cut into pieces that fit a frame.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// Servers from this version leave the open BLOBs to the client.
constexpr int64_t ClientBlobsVersion = 31100;
// The most bytes one read or write of a server that keeps the BLOBs carries: a frame, less
// room for the record and the other items.
constexpr uint32_t BlobPieceBytes = MaxFrameSize / 2;

// Offsets in a BLOB field, from its flag byte.
constexpr int BlobReferenceOffset = 1;

int32_t FieldReference(const uint8_t* buffer, const TFieldDescriptor& field) {
    return LoadI32LE(buffer + field.Offset + BlobReferenceOffset);
}

void SetFieldReference(uint8_t* buffer, const TFieldDescriptor& field, int32_t reference) {
    StoreI32LE(buffer + field.Offset + BlobReferenceOffset, reference);
}

}  // namespace

bool TRemoteClientCursor::ServerKeepsBlobs() const {
    return Cursor.GetServerVersion() < ClientBlobsVersion;
}

// ---- Requests ----

void TRemoteClientCursor::BeginBlobRequest(uint16_t code, uint16_t fieldNo, const uint8_t* buffer) {
    BeginRequest(code);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    WriteValue<uint16_t>(fieldNo);
    WriteValueItem(buffer, RecordSize());
}

uint16_t TRemoteClientCursor::ReadBlobResult(uint8_t* changed) {
    TReplyItems items(Client.Wire());
    const auto result = static_cast<uint16_t>(items.Value<int16_t>());
    if (changed == nullptr) return result;
    std::vector<uint8_t> buffer(RecordSize());
    items.ReadExact(buffer.data(), RecordSize());
    std::memcpy(changed, buffer.data(), buffer.size());
    return result;
}

void TRemoteClientCursor::ReadReplyItem(const uint8_t*& data, int32_t& length) {
    uint32_t size = 0;
    data = nullptr;
    TReplyItems(Client.Wire()).Next(data, size);
    length = static_cast<int32_t>(size);  // a frame is far below 2 GiB
}

void TRemoteClientCursor::WriteRequestItem(const void* data, int32_t length) {
    if (length < 0) Cursor.RaiseError(QUARNE_INVALIDBLOBLEN);
    WriteValueItem(data, static_cast<uint32_t>(length));
}

// ---- Opening and freeing ----

uint16_t TRemoteClientCursor::FetchBlob(TBlobBuffer& blob, uint16_t fieldNo, const uint8_t* buffer,
                                        bool autoFree, bool tableFields, uint8_t mode) {
    BeginBlobRequest(REQUEST_OPENBLOB, fieldNo, buffer);
    WriteValue<uint8_t>(mode);
    WriteValue<uint8_t>(tableFields ? 1 : 0);
    WriteValue<uint8_t>(autoFree ? 1 : 0);
    Exchange();
    std::vector<uint8_t> changed(RecordSize());
    if (const uint16_t result = ReadBlobResult(changed.data())) return result;
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = Cursor.EditingField(fieldNo, tableFields, scratch);
    const int32_t serverHandle = FieldReference(changed.data(), field);
    // The server names its BLOB with a handle (negative) in the field.
    if (serverHandle >= 0 || serverHandle == INT32_MIN) TReplyItems(Client.Wire()).Broken();
    blob.RemoteHandle = -serverHandle;
    return QUARNE_NONE;
}

uint16_t TRemoteClientCursor::OpenBlob(uint16_t fieldNo, uint8_t* buffer, bool clientOnly,
                                       uint32_t& size, bool autoFree, bool tableFields,
                                       uint8_t mode) {
    static_cast<void>(clientOnly);  // no record read brings BLOB values: the server is asked
    size = 0;
    if (ServerKeepsBlobs()) {
        BeginRequest(REQUEST_OPENBLOB);
        WritePositionItems();
        WriteValue<uint16_t>(fieldNo);
        WriteValueItem(buffer, RecordSize());
        WriteValue<uint8_t>(mode);
        WriteValue<uint8_t>(tableFields ? 1 : 0);
        WriteValue<uint8_t>(autoFree ? 1 : 0);
        Exchange();
        const uint16_t result = ReadBlobResult(buffer);
        ReadCursorState();
        return result;
    }
    if (const uint16_t result = FollowAutoFree(fieldNo, buffer, autoFree, tableFields, mode))
        return result;
    bool fetched = false;
    try {
        return Cursor.OpenCursorBlob(fieldNo, buffer, size, autoFree, tableFields, mode,
                                     [&](TBlobBuffer& blob) {
                                         const uint16_t result = FetchBlob(
                                             blob, fieldNo, buffer, autoFree, tableFields, mode);
                                         fetched = result == QUARNE_NONE;
                                         return result;
                                     });
    } catch (const EEngineError& error) {
        // The value's items do not fit what the server said it sent: out of step.
        if (fetched && error.ErrorCode == QUARNE_INVALIDBLOBLEN) TReplyItems(Client.Wire()).Broken();
        throw;
    }
}

uint16_t TRemoteClientCursor::FollowAutoFree(uint16_t fieldNo, const uint8_t* buffer,
                                             bool autoFree, bool tableFields, uint8_t mode) {
    if (mode != 2) return QUARNE_NONE;
    TBlobBuffer* blob = nullptr;
    uint16_t offset = 0;
    if (Cursor.FindBufferBlob(fieldNo, buffer, tableFields, blob, offset) != QUARNE_NONE ||
        blob->AutoFree == autoFree)
        return QUARNE_NONE;
    // The twin opened once more with the new flag, and that open freed again.
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = Cursor.EditingField(fieldNo, tableFields, scratch);
    std::vector<uint8_t> sent(buffer, buffer + RecordSize());
    SetFieldReference(sent.data(), field, -blob->RemoteHandle);
    BeginBlobRequest(REQUEST_OPENBLOB, fieldNo, sent.data());
    WriteValue<uint8_t>(mode);
    WriteValue<uint8_t>(tableFields ? 1 : 0);
    WriteValue<uint8_t>(autoFree ? 1 : 0);
    Exchange();
    if (const uint16_t result = ReadBlobResult(nullptr)) return result;
    BeginBlobRequest(REQUEST_FREEBLOB, fieldNo, sent.data());
    WriteValue<uint8_t>(tableFields ? 1 : 0);
    WriteValue<uint8_t>(1);
    Exchange();
    return ReadBlobResult(nullptr);
}

uint16_t TRemoteClientCursor::FreeBlob(uint16_t fieldNo, uint8_t* buffer, bool internal,
                                       bool tableFields) {
    if (ServerKeepsBlobs()) {
        BeginBlobRequest(REQUEST_FREEBLOB, fieldNo, buffer);
        WriteValue<uint8_t>(tableFields ? 1 : 0);
        WriteValue<uint8_t>(internal ? 1 : 0);
        Exchange();
        return ReadBlobResult(buffer);
    }
    TBlobBuffer* blob = nullptr;
    uint16_t offset = 0;
    if (const uint16_t result = Cursor.FindBufferBlob(fieldNo, buffer, tableFields, blob, offset))
        return result;
    if (blob->OpenCount > 1) {
        blob->ReleaseOpenRef();
        return QUARNE_NONE;
    }
    // The last open: the server frees its twin, named by its handle in the field.
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = Cursor.EditingField(fieldNo, tableFields, scratch);
    std::vector<uint8_t> sent(buffer, buffer + RecordSize());
    SetFieldReference(sent.data(), field, -blob->RemoteHandle);
    BeginBlobRequest(REQUEST_FREEBLOB, fieldNo, sent.data());
    WriteValue<uint8_t>(tableFields ? 1 : 0);
    WriteValue<uint8_t>(internal ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto result = static_cast<uint16_t>(items.Value<int16_t>());
    // A twin the server no longer holds (a post freed it) has nothing left to free there.
    if (result != QUARNE_NONE && result != QUARNE_INVALIDBLOBHANDLE) return result;
    // The server's buffer holds the stored reference as the server knows it, which a post
    // of the value has changed.
    int32_t stored = blob->FirstBlock;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (result == QUARNE_NONE && Client.Wire().NextReplyItem(data, length)) {
        if (length != RecordSize()) items.Broken();
        stored = std::max(FieldReference(data, field), 0);
    }
    buffer[offset] = stored != 0 ? 1 : 0;
    SetFieldReference(buffer, field, stored);
    Cursor.OpenBlobs.Remove(blob);
    return QUARNE_NONE;
}

void TRemoteClientCursor::FreeAllBlobs(bool localOnly) noexcept {
    // The cursor's own list is cleared by the cursor; a session that has left the server
    // has nothing open there.
    if (localOnly || Cursor.RemoteHandle == 0 || !Cursor.GetSession()->LoggedIn) return;
    try {
        BeginRequest(REQUEST_FREEALLBLOBS);
        WriteValue<uint32_t>(Cursor.RemoteHandle);
        WriteValue<uint8_t>(1);
        Exchange();
    } catch (...) {
        // The server frees what the cursor holds when the cursor or the session goes.
    }
}

// ---- Reading and changing ----

uint16_t TRemoteClientCursor::GetBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                                      uint32_t& bytesRead, uint32_t count, void* target,
                                      uint32_t offset) {
    bytesRead = 0;
    if (!ServerKeepsBlobs())
        return Cursor.GetHeldBlob(fieldNo, buffer, tableFields, bytesRead, count, target, offset);
    auto* to = static_cast<uint8_t*>(target);
    uint16_t result = QUARNE_NONE;
    do {
        const uint32_t piece = std::min(count - bytesRead, BlobPieceBytes);
        BeginBlobRequest(REQUEST_GETBLOB, fieldNo, buffer);
        WriteValue<uint32_t>(offset + bytesRead);
        WriteValue<uint32_t>(piece);
        WriteValue<uint8_t>(tableFields ? 1 : 0);
        Exchange();
        TReplyItems items(Client.Wire());
        result = static_cast<uint16_t>(items.Value<int16_t>());
        const auto read = items.Value<uint32_t>();
        if (read > piece) items.Broken();
        items.ReadExact(to + bytesRead, read);
        bytesRead += read;
        if (read < piece) break;
    } while (result == QUARNE_NONE && bytesRead < count);
    return result;
}

uint16_t TRemoteClientCursor::PutBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                                      uint32_t count, const void* source, uint32_t offset) {
    if (!ServerKeepsBlobs())
        return Cursor.PutHeldBlob(fieldNo, buffer, tableFields, count, source, offset);
    const auto* from = static_cast<const uint8_t*>(source);
    uint32_t written = 0;
    do {
        const uint32_t piece = std::min(count - written, BlobPieceBytes);
        BeginBlobRequest(REQUEST_PUTBLOB, fieldNo, buffer);
        WriteValue<uint32_t>(offset + written);
        WriteValue<uint32_t>(piece);
        WriteValueItem(from + written, piece);
        WriteValue<uint8_t>(tableFields ? 1 : 0);
        Exchange();
        if (const uint16_t result = ReadBlobResult(buffer)) return result;
        written += piece;
    } while (written < count);
    return QUARNE_NONE;
}

uint16_t TRemoteClientCursor::TruncateBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                                           uint32_t newSize) {
    if (!ServerKeepsBlobs()) return Cursor.TruncateHeldBlob(fieldNo, buffer, tableFields, newSize);
    BeginBlobRequest(REQUEST_TRUNCATEBLOB, fieldNo, buffer);
    WriteValue<uint32_t>(newSize);
    WriteValue<uint8_t>(tableFields ? 1 : 0);
    Exchange();
    return ReadBlobResult(buffer);
}

uint16_t TRemoteClientCursor::GetBlobSize(uint16_t fieldNo, const uint8_t* buffer,
                                          bool tableFields, uint32_t& size) {
    size = 0;
    if (!ServerKeepsBlobs()) return Cursor.GetHeldBlobSize(fieldNo, buffer, tableFields, size);
    BeginBlobRequest(REQUEST_GETBLOBSIZE, fieldNo, buffer);
    WriteValue<uint8_t>(tableFields ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto result = static_cast<uint16_t>(items.Value<int16_t>());
    size = items.Value<uint32_t>();
    return result;
}

// ---- The BLOBs of a post ----

void TRemoteClientCursor::WriteServerRecord(const uint8_t* buffer) {
    if (ServerKeepsBlobs() || Cursor.Table->GetBlobFieldCount() == 0) {
        WriteValueItem(buffer, RecordSize());
        return;
    }
    std::vector<uint8_t> record(buffer, buffer + RecordSize());
    const uint16_t count = Cursor.Table->GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = Cursor.Table->GetFieldDescriptor(position);
        if (field == nullptr || !field->IsBlob()) continue;
        const int32_t reference = FieldReference(record.data(), *field);
        if (reference >= 0) continue;
        const TBlobBuffer* blob = Cursor.OpenBlobs.Find(reference);
        // A handle of a BLOB freed since, or one opened for another field.
        if (blob == nullptr || blob->FieldNo != position)
            Cursor.RaiseError(QUARNE_INVALIDBLOBHANDLE, field->Name.Str());
        SetFieldReference(record.data(), *field, -blob->RemoteHandle);
    }
    WriteValueItem(record.data(), RecordSize());
}

void TRemoteClientCursor::WriteChangedBlobs(const uint8_t* buffer) {
    if (ServerKeepsBlobs()) return;
    std::vector<TBlobBuffer*> changed = Cursor.RecordBlobs(buffer, true);
    std::erase_if(changed, [](const TBlobBuffer* blob) { return !blob->Modified; });
    WriteValue<uint32_t>(static_cast<uint32_t>(changed.size()));
    // Written as the value's own items; the value stays changed until the post succeeds.
    for (const TBlobBuffer* blob : changed) {
        WriteValue<int32_t>(blob->RemoteHandle);
        const auto size = static_cast<uint32_t>(blob->GetSize());
        WriteValue<uint32_t>(size);
        if (size > 0) WriteValueItem(blob->GetData(), size);
    }
}

void TRemoteClientCursor::ChangedBlobsPosted(uint8_t* buffer) {
    if (ServerKeepsBlobs()) return;
    for (TBlobBuffer* blob : Cursor.RecordBlobs(buffer, true)) blob->Modified = false;
    // The server's post freed its auto-free twins.
    Cursor.FreeAutoFreeBlobs();
}

}  // namespace quarne
