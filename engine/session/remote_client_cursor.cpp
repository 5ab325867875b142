/*
 * Carries out a cursor's operations on the server and mirrors the outcome in the local cursor. A
 * request usually takes the client's position along (handle, key and edge flags), and the reply
 * brings the new one, which ReadState stores for the next request. Replies are plain sequences of
 * items, so each must be consumed in the server's order, including those the caller has no use
 * for. Single-record reads go through a read-ahead block and contact the server only when that
 * block cannot serve them. Open must have run before records are read, because it sets the record
 * size.
 */
#include "engine/session/remote_client_cursor.h"

#include <cstring>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_cursor_callbacks.h"
#include "engine/session/remote_items.h"
#include "engine/storage/data_table.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// The server versions that change what a cursor reads.
constexpr int64_t OpenInfoByReferencesVersion = 30500;
constexpr int64_t OpenInfoByKindVersion = 30600;
// From this version on, the descriptor of a computed field is followed by its expression (see
// ReadRemoteFieldDescriptors). The two versions above decide in TableInformationSent what an open
// reply contains.
constexpr int64_t ExpressionsVersion = 30800;

}  // namespace

TRemoteClientCursor::TRemoteClientCursor(TDataCursor& cursor, TRemoteClient& client)
    : TRemoteCursorStandIn(cursor), Client(client), ReadAhead(client.Wire()) {}

uint32_t TRemoteClientCursor::RecordSize() const { return Cursor.Fields.RecordSize; }

// Requests.

void TRemoteClientCursor::BeginRequest(uint16_t code) {
    // Connecting comes first because a login or its settings would overwrite a request already
    // begun in the shared channel. It costs nothing when the session is connected and logged in.
    Client.Connect();
    TWireChannel& wire = Client.Wire();
    wire.SetRequestCode(code);
    wire.ResetRequest();
}

void TRemoteClientCursor::WriteValueItem(const void* data, uint32_t length) {
    Client.Wire().WriteRequestData(data, length);
}

// The server is told where the client stands, which with read-ahead is the record last handed out
// and not the last one fetched. Of the key array only the bookmark's size is sent; ReadState
// brings the same key and flags back after the move.
void TRemoteClientCursor::WritePositionItems() {
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    WriteValueItem(Key.data(), Cursor.GetBookmarkSize());
    WriteValue<uint8_t>(Cursor.Position.Bof ? 1 : 0);
    WriteValue<uint8_t>(Cursor.Position.Eof ? 1 : 0);
}

// Finishes and sends what BeginRequest started. On return the reply stands at its first value; a
// refusal raises before any state is read, so the cursor's position is unchanged. The callbacks
// object only has to live as long as this one exchange.
void TRemoteClientCursor::Exchange() {
    TWireChannel& wire = Client.Wire();
    wire.FinishRequest();
    ReadAhead.NoteRequest(wire.RequestFrameHeader());
    TCursorCallbacks callbacks(Cursor);
    Client.SendAndReceive(&callbacks);
    Client.CheckReply();
}

void TRemoteClientCursor::Move(uint16_t code) {
    BeginRequest(code);
    WritePositionItems();
    Exchange();
    ReadCursorState();
}

// The login test matters because BeginRequest connects: without it, closing a cursor after a
// logout would open a new connection and might ask for a password.
template <class F>
void TRemoteClientCursor::Quietly(F&& request) noexcept {
    // Nothing to tell a server the session has left (logged out or never logged in).
    if (!Cursor.GetSession()->LoggedIn) return;
    try {
        request();
    } catch (...) {
        // Closing and freeing never fail on the network: the server drops what a lost
        // session left.
    }
}

// The cursor state.

void TRemoteClientCursor::ReadState(TRemoteItems& items) {
    // The order is fixed: ordinal, physical number, count, four table counters, key, then the two
    // edge flags.
    const auto recNo = items.Value<int32_t>();
    const auto physical = items.Value<int32_t>();
    const auto count = items.Value<int32_t>();
    // Without a table the four counters have nowhere to go but still stand in the reply. Skipping
    // them keeps the key and flags that follow in step.
    if (Cursor.Table != nullptr)
        items.Guarded([&] { Cursor.Table->ReadRemoteCounters(items); });
    else
        for (int i = 0; i < 4; ++i) items.Skip();
    std::array<uint8_t, MaxIndexKeySize> key{};
    items.Read(key.data(), MaxIndexKeySize);
    const bool bof = items.Value<uint8_t>() != 0;
    const bool eof = items.Value<uint8_t>() != 0;
    // Stored once the whole state was read: a broken one leaves the position as it was.
    Cursor.Position.Ordinal = recNo;
    Cursor.Position.PhysicalRecNo = physical;
    ViewRecordCount = count;
    // This key is what GetBookmark copies out and what WritePositionItems sends as the starting
    // point of the next request.
    Key = key;
    Cursor.Position.Bof = bof;
    Cursor.Position.Eof = eof;
}

void TRemoteClientCursor::ReadCursorState() {
    TReplyItems items(Client.Wire());
    ReadState(items);
}

int32_t TRemoteClientCursor::GetRecNo() const { return Cursor.Position.Ordinal; }
int32_t TRemoteClientCursor::GetPhysicalRecNo() const { return Cursor.Position.PhysicalRecNo; }

void TRemoteClientCursor::ReadRecord(TRemoteItems& items, int16_t result, uint8_t* buffer) {
    const uint32_t size = RecordSize();
    // The server sends a record item even when the read failed. It is skipped to keep the items in
    // step, and the buffer is zeroed so that no earlier record is left in it.
    if (result != 0) {
        items.Skip();
        if (buffer != nullptr) std::memset(buffer, 0, size);
        return;
    }
    if (buffer != nullptr) {
        items.ReadExact(buffer, size);
        return;
    }
    // Without a buffer the record is still read at its exact size, so the size is checked and the
    // following items line up.
    std::vector<uint8_t> record(size);
    items.ReadExact(record.data(), size);
}

// Life cycle.

void TRemoteClientCursor::Create(bool handleLater) {
    // The handle then has to come from elsewhere: Clone and ReadCursorParams set it from their own
    // replies.
    if (handleLater) return;
    BeginRequest(REQUEST_CREATECURSOR);
    WriteValue<uint32_t>(Cursor.Directory->RemoteHandle);
    Exchange();
    Cursor.RemoteHandle = TReplyItems(Client.Wire()).Value<uint32_t>();
}

// Tells whether an open reply starts with the table's description; a wrong answer would misread
// every item after it. A server at 30550 sends it only while the table has one reference, so with
// two the reply starts at the cursor state. From 30600 on it comes for a table opened once, or
// when exactly one of ResultCursor and SqlSource is set. Older servers always send it.
bool TRemoteClientCursor::TableInformationSent() const {
    const int64_t version = Cursor.GetServerVersion();
    const TDataTable& table = *Cursor.Table;
    if (version >= OpenInfoByKindVersion)
        return Cursor.ResultCursor != Cursor.SqlSource || table.GetOpenCount() == 1;
    if (version >= OpenInfoByReferencesVersion) return table.GetReferenceCount() == 1;
    return true;
}

void TRemoteClientCursor::ReadOpenReply() {
    TReplyItems items(Client.Wire());
    TDataTable& table = *Cursor.Table;
    if (TableInformationSent())
        items.Guarded([&] { table.ReadRemoteOpenState(items, Cursor.GetServerVersion()); });
    // ReadOnly is only ever raised here. A cursor that asked for read-only access keeps it even
    // when the table and its files would allow writing.
    if (table.IsReadOnly()) Cursor.ReadOnly = true;
    Cursor.ReadOnlyFiles = table.HasReadOnlyFiles();
    if (Cursor.ReadOnlyFiles) Cursor.ReadOnly = true;
    ReadState(items);
    // The last item of the reply, read before the set-up below but selected only once language,
    // fields and descriptors are in place.
    const auto slot = items.Value<uint8_t>();

    TFieldList& fields = Cursor.Fields;
    fields.LanguageId = static_cast<uint16_t>(table.GetLanguageId());
    fields.SortId = static_cast<uint16_t>(table.GetSortId());
    Cursor.KeyLayout.SetLanguage(fields.LanguageId, fields.SortId);
    fields.Count = table.GetFieldCount();
    fields.RecordSize = table.GetRecordSize();
    Cursor.LoadFieldDescriptors();
    // A newly opened cursor has no range. Bitmaps stay off while the slot is selected and come
    // back on only when the cursor ends up in natural order.
    Cursor.RangeActive = false;
    Cursor.View.SetOnBitmaps(false);
    Cursor.SelectIndexSlot(slot);
    if (Cursor.IsNaturalOrder()) Cursor.View.SetOnBitmaps(true);
}

// With handleGiven the reply to read is already in the channel, as after Clone's request, and no
// other request may come in between. The rows read ahead are dropped first because they belong to
// the previous opening.
void TRemoteClientCursor::Open(bool handleGiven) {
    ReadAhead.Drop();
    if (!handleGiven) {
        BeginRequest(REQUEST_OPENCURSOR);
        WriteValue<uint32_t>(Cursor.RemoteHandle);
        const std::string& name = Cursor.TableName;
        WriteValueItem(name.data(), static_cast<uint32_t>(name.size()));
        WriteValue<uint8_t>(Cursor.Exclusive ? 1 : 0);
        WriteValue<uint8_t>(Cursor.ReadOnly ? 1 : 0);
        WriteValue<uint8_t>(Cursor.InMemory ? 1 : 0);
        Exchange();
    }
    ReadOpenReply();
}

void TRemoteClientCursor::Close() noexcept {
    ReadAhead.Drop();
    // The server gives the record back with the cursor; this process's marks go too.
    if (const int32_t recordNo = Cursor.LockedRecordNo; recordNo > 0 && Cursor.Table != nullptr) {
        // The local marks go before anything is sent, so they are removed even for a result
        // cursor, which sends no close request, and when the server cannot be reached.
        Cursor.Table->UnmarkRecordInEdit(recordNo);
        Cursor.Table->UnmarkRecordLocked(recordNo);
    }
    if (Cursor.ResultCursor) return;
    Quietly([&] {
        BeginRequest(REQUEST_CLOSECURSOR);
        WriteValue<uint32_t>(Cursor.RemoteHandle);
        Exchange();
    });
}

void TRemoteClientCursor::Free() noexcept {
    // A cursor that never received a handle has nothing on the server.
    if (Cursor.ResultCursor || Cursor.RemoteHandle == 0) return;
    Quietly([&] {
        BeginRequest(REQUEST_FREECURSOR);
        WriteValue<uint32_t>(Cursor.RemoteHandle);
        Exchange();
    });
}

// Everything is read into locals first, so a reply that breaks off midway leaves the cursor's
// handle, name and flags as they were.
void TRemoteClientCursor::ReadCursorParams() {
    TReplyItems items(Client.Wire());
    const auto handle = items.Value<uint32_t>();
    const std::string name = items.Text();
    const bool exclusive = items.Value<uint8_t>() != 0;
    const bool inMemory = items.Value<uint8_t>() != 0;
    const bool temporary = items.Value<uint8_t>() != 0;
    const bool resultCursor = items.Value<uint8_t>() != 0;
    const bool sqlSource = items.Value<uint8_t>() != 0;
    Cursor.RemoteHandle = handle;
    Cursor.SetTableName(name);
    Cursor.SetExclusive(exclusive);
    Cursor.SetInMemory(inMemory);
    Cursor.SetTemporary(temporary);
    Cursor.SetResultCursor(resultCursor);
    Cursor.SetSqlSource(sqlSource);
}

void TRemoteClientCursor::ReadRemoteFieldDescriptors() {
    TReplyItems items(Client.Wire());
    const auto count = items.Value<uint16_t>();
    // Checked before the count sizes the two vectors and drives the loop.
    if (count > TDataCursor::MaxFieldDescriptors) items.Broken();
    const bool withExpressions = Cursor.GetServerVersion() >= ExpressionsVersion;
    std::vector<TFieldDescriptor> descriptors(count);
    std::vector<TTokenTreePtr> expressions(count);
    std::array<uint8_t, FieldDescriptorSize> bytes{};
    for (size_t i = 0; i < count; ++i) {
        items.ReadExact(bytes.data(), FieldDescriptorSize);
        descriptors[i].Load(bytes.data());
        if (!withExpressions || descriptors[i].Computed == 0) continue;
        const auto length = items.Value<uint32_t>();
        const uint8_t* data = nullptr;
        uint32_t itemLength = 0;
        items.Next(data, itemLength);
        // The length arrives twice, as a value and as the size of the item itself, and the two
        // must agree. It must also fit a signed 32-bit number, because ReadTokenTree takes it as
        // one.
        if (itemLength != length || length > static_cast<uint32_t>(INT32_MAX)) items.Broken();
        TExpToken* root = nullptr;
        try {
            ReadTokenTree(data, static_cast<int32_t>(length), root, QUARNE_UNCOMPRESS,
                          Cursor.GetSession()->GetServerName());
        } catch (const EEngineError&) {
            // An expression that cannot be decoded is reported as a broken reply, like any other
            // malformed item, and not under the decoder's own error.
            items.Broken();
        }
        expressions[i] = TTokenTreePtr(root);
    }
    // Nothing reaches the cursor until every descriptor and expression has been read. Fields are
    // numbered from 1, so the expression at index 0 is set for field 1.
    Cursor.InstallFieldDescriptors(count, descriptors.data());
    for (size_t i = 0; i < count; ++i)
        if (expressions[i]) Cursor.Computed.Set(static_cast<int>(i + 1), std::move(expressions[i]));
}

std::unique_ptr<TDataCursor> TRemoteClientCursor::Clone() {
    auto copy = std::make_unique<TDataCursor>(Cursor.Directory, true);
    BeginRequest(REQUEST_CLONECURSOR);
    WritePositionItems();
    Exchange();
    // Takes only the handle; the rest of this reply is the clone's open information, read by
    // Open(true) below. A request between the two would replace it.
    copy->RemoteHandle = TReplyItems(Client.Wire()).Value<uint32_t>();
    copy->TableName = Cursor.TableName;
    copy->Exclusive = Cursor.Exclusive;
    copy->ShareExclusive = Cursor.Exclusive;
    copy->ReadOnly = Cursor.ReadOnly;
    copy->InMemory = Cursor.InMemory;
    copy->ResultCursor = Cursor.ResultCursor;
    copy->SqlSource = Cursor.SqlSource;
    copy->Open(true);
    // The server's clone has this cursor's range: so has the client's.
    if (Cursor.RangeActive) {
        // Must follow Open, which clears RangeActive. The keys are set before the range is
        // activated.
        copy->SetRangeStartKey(Cursor.RangeStartKey.data());
        copy->SetRangeEndKey(Cursor.RangeEndKey.data());
        copy->ActivateRange();
    }
    return copy;
}

void TRemoteClientCursor::Refresh() { Move(REQUEST_REFRESH); }

void TRemoteClientCursor::FlushBuffers(bool force, bool trimCaches, bool dataChanged,
                                       bool indexChanged, bool blobChanged) {
    BeginRequest(REQUEST_FLUSHBUFFERS);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    // The flags travel in the order of the parameters. No cursor state is read from the reply, so
    // the position stays as it is.
    for (const bool flag : {force, trimCaches, dataChanged, indexChanged, blobChanged})
        WriteValue<uint8_t>(flag ? 1 : 0);
    Exchange();
}

// Navigation.

void TRemoteClientCursor::SetToBegin() { Move(REQUEST_SETTOBEGIN); }
void TRemoteClientCursor::SetToEnd() { Move(REQUEST_SETTOEND); }

bool TRemoteClientCursor::SetToRecNo(int32_t n) {
    BeginRequest(REQUEST_SETTORECNO);
    WritePositionItems();
    WriteValue<int32_t>(n);
    Exchange();
    ReadCursorState();
    // As locally: whether the cursor stands on record n now (a number outside the view
    // leaves it at an edge).
    return !Cursor.Position.Bof && !Cursor.Position.Eof && Cursor.Position.Ordinal == n;
}

// Each entry of the block holds a result, a state and a record, and one call consumes exactly one
// entry. The position therefore advances with the records handed out, even when several came in
// one reply. A failed entry is consumed in full too, so that the next call starts at the next one.
int16_t TRemoteClientCursor::ReadOne(uint16_t code, uint8_t* buffer) {
    if (ReadAhead.Needed(code)) {
        BeginRequest(code);
        WritePositionItems();
        WriteValue<int32_t>(Cursor.Position.ReadAhead);
        Exchange();
        ReadAhead.Fill();
    }
    const auto result = static_cast<int16_t>(ReadAhead.Value<uint16_t>());
    ReadState(ReadAhead);
    ReadRecord(ReadAhead, result, buffer);
    return result;
}

int16_t TRemoteClientCursor::GetNextRecord(uint8_t* buffer) {
    return ReadOne(REQUEST_GETNEXTRECORD, buffer);
}

int16_t TRemoteClientCursor::GetPriorRecord(uint8_t* buffer) {
    return ReadOne(REQUEST_GETPRIORRECORD, buffer);
}

int16_t TRemoteClientCursor::ReadRecordBlock(int32_t& count, uint8_t* buffers) {
    // A negative count is asked for as 0. The caller's count is replaced only at the end, so it
    // keeps its value when the exchange or a check raises.
    const int32_t wanted = count < 0 ? 0 : count;
    BeginRequest(REQUEST_READRECORDBLOCK);
    WritePositionItems();
    WriteValue<int32_t>(wanted);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto result = items.Value<int16_t>();
    ReadState(items);
    const auto read = items.Value<int32_t>();
    if (read < 0 || read > wanted) items.Broken();
    // At most the records asked for, so within the caller's buffers (and a frame).
    const uint64_t size = uint64_t(static_cast<uint32_t>(read)) * RecordSize();
    // The product is formed in 64 bits: 70,000 records of 70,000 bytes make 4,900,000,000, which
    // in 32 bits would wrap to 605,032,704 and could pass for a smaller block. Once it is known to
    // fit a frame, narrowing it loses nothing.
    if (size > MaxFrameSize) items.Broken();
    const auto bytes = static_cast<uint32_t>(size);
    if (buffers != nullptr) {
        items.ReadExact(buffers, bytes);
    } else {
        std::vector<uint8_t> records(bytes);
        items.ReadExact(records.data(), bytes);
    }
    count = read;
    return result;
}

int16_t TRemoteClientCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
    BeginRequest(REQUEST_GETCURRECORD);
    WritePositionItems();
    if (buffer != nullptr) {
        WriteValueItem(buffer, RecordSize());
    } else {
        // The request always holds an item of the record's size: the buffer's present content, or
        // zeros when there is no buffer.
        const std::vector<uint8_t> empty(RecordSize());
        WriteValueItem(empty.data(), RecordSize());
    }
    WriteValue<uint8_t>(lock ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto result = items.Value<int16_t>();
    ReadState(items);
    ReadRecord(items, result, buffer);
    // The server locked the record; this process marks it as a local lock would.
    const int32_t recordNo = Cursor.Position.PhysicalRecNo;
    // The physical number is the one the reply just brought, so the marks fall on the record the
    // server locked. They are set only under the pessimistic protocol, and LockedRecordNo is what
    // lets Close remove them again.
    if (lock && result == 0 && recordNo > 0 &&
        Cursor.Table->GetSettings().LockProtocol == lpPessimistic) {
        Cursor.Table->MarkRecordLocked(recordNo);
        Cursor.Table->MarkRecordInEdit(recordNo);
        Cursor.LockedRecordNo = recordNo;
    }
    return result;
}

// Answered from the key of the last state, without a request. At most the key array is copied; the
// rest of a larger buffer is left untouched.
void TRemoteClientCursor::GetBookmark(uint8_t* bookmark, uint16_t size) {
    std::memcpy(bookmark, Key.data(), std::min<size_t>(size, Key.size()));
}

// Only the handle is sent, not the current position, since the bookmark itself names the target.
// It must hold GetBookmarkSize() bytes. The state is stored whether or not the record was found,
// so the position can change even when the result is false.
bool TRemoteClientCursor::SetToBookmark(const uint8_t* bookmark, bool nearest, bool noCheck) {
    BeginRequest(REQUEST_SETTOBOOKMARK);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    WriteValueItem(bookmark, Cursor.GetBookmarkSize());
    WriteValue<uint8_t>(nearest ? 1 : 0);
    WriteValue<uint8_t>(noCheck ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const bool found = items.Value<uint8_t>() != 0;
    ReadState(items);
    return found;
}

}  // namespace quarne
