// The remote cursor's index, keys, ranges and search: each a request whose reply ends with
// the cursor state. Keys are built on this side from the index descriptors the table
// information brought, exactly as a local cursor builds them; the server pads them again
// where a field count or partial length asks for it.
#include <array>
#include <cstring>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// From this server version a cloned record's BLOBs are the client's to copy.
constexpr int64_t ClientBlobsVersion = 31100;

}  // namespace

void TRemoteClientCursor::WriteKey(const uint8_t* key) { WriteValueItem(key, Cursor.GetKeySize()); }

void TRemoteClientCursor::WritePositionOf(TDataCursor& other) {
    std::array<uint8_t, MaxIndexKeySize> key{};
    other.GetBookmark(key.data());
    WriteValue<uint32_t>(other.RemoteHandle);
    WriteValueItem(key.data(), other.GetBookmarkSize());
    WriteValue<uint8_t>(other.IsBof() ? 1 : 0);
    WriteValue<uint8_t>(other.IsEof() ? 1 : 0);
}

// Index selection.

void TRemoteClientCursor::SwitchIndex(uint8_t slot) {
    TDataTable& table = *Cursor.Table;
    if (slot == TDataCursor::NaturalOrderSlot && table.HasNoPrimaryIndex()) return SetIndexName({});
    if (slot == TDataCursor::NaturalOrderSlot || slot > table.GetIndexCount())
        RaiseErrorWithContext(QUARNE_INVALIDINDEXNAME, {}, {}, Cursor.GetDatabaseName(), Cursor.TableName);
    SetIndexName(table.GetIndexDescriptor(slot).Name);
}

void TRemoteClientCursor::SetIndexName(const std::string& name) {
    BeginRequest(REQUEST_SETINDEXNAME);
    WritePositionItems();
    WriteValueItem(name.data(), static_cast<uint32_t>(name.size()));
    Exchange();
    TReplyItems items(Client.Wire());
    const auto slot = items.Value<uint8_t>();
    if (slot != TDataCursor::NaturalOrderSlot && slot > Cursor.Table->GetIndexCount()) items.Broken();
    ReadState(items);
    // As the open selects its slot: the range went with the old index.
    Cursor.ClearRange();
    Cursor.View.SetOnBitmaps(false);
    Cursor.SelectIndexSlot(slot);
    if (Cursor.IsNaturalOrder()) Cursor.View.SetOnBitmaps(true);
}

// Positions.

int16_t TRemoteClientCursor::SetToCursor(TDataCursor& other) {
    // The server knows only its own cursors of this session.
    if (other.Remote == nullptr || other.GetSession() != Cursor.GetSession() || other.RemoteHandle == 0 ||
        !other.IsOpen())
        return static_cast<int16_t>(QUARNE_RECNOTFOUND);
    BeginRequest(REQUEST_SETTOCURSOR);
    WritePositionItems();
    WritePositionOf(other);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto result = items.Value<int16_t>();
    ReadState(items);
    return result;
}

int16_t TRemoteClientCursor::CloneCurrentRecord(uint8_t* buffer) {
    BeginRequest(REQUEST_CLONECURRECORD);
    WritePositionItems();
    Exchange();
    TReplyItems items(Client.Wire());
    const auto result = items.Value<int16_t>();
    ReadState(items);
    ReadRecord(items, result, buffer);
    if (result != 0 || buffer == nullptr || Cursor.GetServerVersion() < ClientBlobsVersion) return result;
    // The record's BLOB fields still name the source's BLOBs: each becomes a BLOB of this
    // cursor's, opened in the buffer, so that it is saved as the new record's own.
    const uint16_t count = Cursor.Fields.Count;
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = Cursor.FieldDescriptorAt(position);
        if (field == nullptr || !field->IsBlob() || buffer[field->Offset] == 0) continue;
        uint32_t size = 0;
        if (const uint16_t opened = Cursor.OpenBlob(position, buffer, false, size, true, true, 2))
            Cursor.CheckFieldResult(static_cast<int16_t>(opened), field->Name.Str());
    }
    return result;
}

// Search.

bool TRemoteClientCursor::Find(bool keyGiven, const uint8_t* recordOrKey, int fieldCount, bool nearest,
                               uint8_t partialLength, uint8_t* outRecord) {
    if (Cursor.IsNaturalOrder() || recordOrKey == nullptr) return false;
    std::array<uint8_t, MaxIndexKeySize> key{};
    if (keyGiven)
        std::memcpy(key.data(), recordOrKey, Cursor.GetKeySize());
    else
        Cursor.BuildKey(recordOrKey, key.data(), recordOrKey);
    BeginRequest(REQUEST_FIND);
    WritePositionItems();
    WriteKey(key.data());
    WriteValue<int32_t>(fieldCount);
    WriteValue<uint8_t>(nearest ? 1 : 0);
    WriteValue<uint8_t>(partialLength);
    WriteValue<uint8_t>(outRecord != nullptr ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const bool found = items.Value<uint8_t>() != 0;
    ReadState(items);
    if (outRecord != nullptr) items.ReadExact(outRecord, RecordSize());
    return found;
}

// Ranges.

void TRemoteClientCursor::SetRange(bool keyGiven, const uint8_t* start, int startFieldCount,
                                   const uint8_t* end, int endFieldCount) {
    if (Cursor.IsNaturalOrder()) return;
    std::array<uint8_t, MaxIndexKeySize> startKey{};
    std::array<uint8_t, MaxIndexKeySize> endKey{};
    Cursor.BuildRangeBound(keyGiven, start, startFieldCount, false, startKey.data());
    Cursor.BuildRangeBound(keyGiven, end, endFieldCount, true, endKey.data());
    BeginRequest(REQUEST_SETRANGE);
    WritePositionItems();
    WriteKey(startKey.data());
    WriteValue<int32_t>(startFieldCount);
    WriteKey(endKey.data());
    WriteValue<int32_t>(endFieldCount);
    Exchange();
    ReadCursorState();
    // Kept here too, for a clone of this cursor.
    Cursor.SetRangeStartKey(startKey.data());
    Cursor.SetRangeEndKey(endKey.data());
    Cursor.ActivateRange();
}

void TRemoteClientCursor::ResetRange() {
    Move(REQUEST_RESETRANGE);
    Cursor.ClearRange();
}

}  // namespace quarne
