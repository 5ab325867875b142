// The remote cursor's posts: append, modify, delete and cancel, and the suppression of
// auto-increment values, each one request to the server, which checks the record, takes
// the locks and changes the table. What this process keeps is the marks of the record the
// cursor holds for an edit and the record-changed flag of an optimistic edit, as the server
// reports them.
#include "engine/session/data_cursor.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// Servers from this version know REQUEST_CANCELRECORD; older ones give an edit's record
// back with the record unlock.
constexpr int64_t CancelRecordVersion = 30900;
// Servers from this version take a post's changed BLOBs with the post.
constexpr int64_t BlobsWithPostsVersion = 31100;

bool Pessimistic(const TDataCursor& cursor) {
    return cursor.GetSession()->LockProtocol == lpPessimistic;
}

}  // namespace

void TRemoteClientCursor::SuppressAutoInc(bool flag) {
    BeginRequest(REQUEST_SUPPRESSAUTOINC);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    WriteValue<uint8_t>(flag ? 1 : 0);
    Exchange();
    Cursor.AutoIncSuppressed = flag;
}

void TRemoteClientCursor::BeginPost(uint16_t code, const uint8_t* buffer) {
    BeginRequest(code);
    WritePositionItems();
    WriteValueItem(buffer, RecordSize());
}

void TRemoteClientCursor::WritePostBlobs(const uint8_t* buffer) {
    if (Cursor.GetServerVersion() < BlobsWithPostsVersion) return;
    // HOOK for the BLOB side: the changed open BLOBs of buffer's record go here. Until the
    // client keeps open BLOBs of its own, a record has none.
    (void)buffer;
    WriteValue<uint32_t>(0);
}

void TRemoteClientCursor::FinishPost() {
    Exchange();
    ReadCursorState();
}

void TRemoteClientCursor::AppendRecord(uint8_t* buffer, bool resync) {
    BeginPost(REQUEST_APPENDRECORD, buffer);
    WriteValue<uint8_t>(resync ? 1 : 0);
    WritePostBlobs(buffer);
    FinishPost();
    // The server gave the record the table's next identity, which the state's counters now
    // end with: the caller's buffer holds it, as after a local append.
    if (Cursor.Fields.HasAutoIncField && !Cursor.AutoIncSuppressed)
        TDataCursor::SetRecordAutoInc(buffer, Cursor.Table->GetLastAutoInc());
}

void TRemoteClientCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool resync) {
    const int32_t held = Cursor.LockedRecordNo;
    BeginPost(REQUEST_MODIFYRECORD, buffer);
    WriteValue<uint8_t>(unlock ? 1 : 0);
    WriteValue<uint8_t>(resync ? 1 : 0);
    WritePostBlobs(buffer);
    try {
        FinishPost();
    } catch (const EEngineError& error) {
        // The server refuses every further post of this edit until it is cancelled.
        if (error.ErrorCode == QUARNE_KEYORRECDELETED && !Pessimistic(Cursor))
            Cursor.RecordChanged = true;
        throw;
    }
    if (unlock && held != 0 && Pessimistic(Cursor)) DropLockMarks(held);
}

void TRemoteClientCursor::DeleteRecord(uint8_t* buffer, bool resync) {
    const int32_t deleted = Cursor.Position.PhysicalRecNo;
    BeginPost(REQUEST_DELETERECORD, buffer);
    WriteValue<uint8_t>(resync ? 1 : 0);
    FinishPost();
    if (Cursor.GetServerVersion() >= BlobsWithPostsVersion) Cursor.FreeAllBlobs(true);
    if (deleted != 0 && Cursor.LockedRecordNo == deleted) DropLockMarks(deleted);
}

void TRemoteClientCursor::CancelRecord() {
    Cursor.RecordChanged = false;
    const int32_t held = Cursor.LockedRecordNo;
    if (Cursor.GetServerVersion() < CancelRecordVersion) {
        if (held != 0 && Pessimistic(Cursor)) Cursor.UnlockRecord(held);
        return;
    }
    BeginRequest(REQUEST_CANCELRECORD);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    Exchange();
    if (held != 0 && Pessimistic(Cursor)) DropLockMarks(held);
}

}  // namespace quarne
