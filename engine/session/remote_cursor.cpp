// STAND-IN: the remote cursor until the remote client exists (remote_cursor.h). Every request
// raises 11280 where the client would send it.
#include "engine/session/remote_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

// Connect runs first, so if it throws, the caller sees that error in place of
// QUARNE_REMOTECONNECT. The session and the names for the context come from the cursor, which must
// therefore still have its session.
void RaiseRemoteRequestUnavailable(const TDataCursor& cursor) {
    TDataSession* session = cursor.GetSession();
    session->Connect();
    RaiseErrorWithContext(QUARNE_REMOTECONNECT, session->GetServerName(), {},
                          cursor.GetDatabaseName(), cursor.GetTableName());
}

// Has to end by raising: value-returning methods such as Clone and GetNextRecord have no return
// statement after this call, and coming back from it would run off their end, which is undefined
// behaviour.
void TRemoteCursorStandIn::Unavailable() const {
    RaiseRemoteRequestUnavailable(Cursor);
}

// With handleLater set the cursor can be constructed without an error, and the first operation
// that needs the server raises instead, for example Open.
void TRemoteCursorStandIn::Create(bool handleLater) {
    if (!handleLater) Unavailable();
}

void TRemoteCursorStandIn::Open(bool /*handleGiven*/) { Unavailable(); }
void TRemoteCursorStandIn::ReadCursorParams() { Unavailable(); }
void TRemoteCursorStandIn::ReadRemoteFieldDescriptors() { Unavailable(); }
void TRemoteCursorStandIn::ReadCursorState() { Unavailable(); }
std::unique_ptr<TDataCursor> TRemoteCursorStandIn::Clone() { Unavailable(); }
void TRemoteCursorStandIn::Refresh() { Unavailable(); }
void TRemoteCursorStandIn::ReadDataHeader(uint8_t* /*header*/) { Unavailable(); }

// Needs no request, because the directory already holds the name; it works even where the other
// operations raise.
std::string TRemoteCursorStandIn::OriginDatabase() const {
    return Cursor.GetDirectory()->Name;
}

// The outputs are cleared before the raise, so a caller that catches the error finds a null
// pointer and length 0, not what an earlier read left there.
void TRemoteCursorStandIn::ReadReplyItem(const uint8_t*& data, int32_t& length) {
    data = nullptr;
    length = 0;
    Unavailable();
}

void TRemoteCursorStandIn::WriteRequestItem(const void* /*data*/, int32_t /*length*/) {
    Unavailable();
}

void TRemoteCursorStandIn::LockRecord(int32_t /*recordNo*/) { Unavailable(); }

// A local-only unlock returns quietly, as there is no server lock to give back; only an unlock
// meant for the server raises.
void TRemoteCursorStandIn::UnlockRecord(int32_t /*recordNo*/, bool localOnly) {
    if (!localOnly) Unavailable();
}

// The flags make no difference: a flush raises even when all of them are false.
void TRemoteCursorStandIn::FlushBuffers(bool, bool, bool, bool, bool) { Unavailable(); }
int16_t TRemoteCursorStandIn::SetToCursor(TDataCursor& /*other*/) { Unavailable(); }

// Answered from the cursor's own field list. The number is passed on as it came, without a range
// check here.
TFieldDescriptor TRemoteCursorStandIn::GetFieldDescriptor(int number) const {
    return Cursor.GetOwnFieldDescriptor(number);
}

void TRemoteCursorStandIn::SwitchIndex(uint8_t /*slot*/) { Unavailable(); }
void TRemoteCursorStandIn::SetIndexName(const std::string& /*name*/) { Unavailable(); }
void TRemoteCursorStandIn::SetToBegin() { Unavailable(); }
void TRemoteCursorStandIn::SetToEnd() { Unavailable(); }
bool TRemoteCursorStandIn::SetToRecNo(int32_t /*n*/) { Unavailable(); }
int16_t TRemoteCursorStandIn::GetNextRecord(uint8_t* /*buffer*/) { Unavailable(); }
int16_t TRemoteCursorStandIn::GetPriorRecord(uint8_t* /*buffer*/) { Unavailable(); }
// Raises before count or buffers is written, so both keep the caller's values.
int16_t TRemoteCursorStandIn::ReadRecordBlock(int32_t& /*count*/, uint8_t* /*buffers*/) {
    Unavailable();
}
int16_t TRemoteCursorStandIn::GetCurrentRecord(uint8_t* /*buffer*/, bool /*lock*/) {
    Unavailable();
}
int16_t TRemoteCursorStandIn::CloneCurrentRecord(uint8_t* /*buffer*/) { Unavailable(); }

void TRemoteCursorStandIn::GetBookmark(uint8_t* bookmark, uint16_t size) {
    // Copies the shorter of the two lengths. Were the key 16 bytes, a size of 8 would get its
    // first 8 bytes, and a size of 24 would get all 16 and leave the last 8 bytes of bookmark as
    // they were. A caller that compares or stores the whole buffer must initialise it first.
    std::memcpy(bookmark, PositionKey.data(), std::min<size_t>(size, PositionKey.size()));
}

// Raises for every bookmark, including one just filled by GetBookmark: a position can be copied
// out here but not returned to.
bool TRemoteCursorStandIn::SetToBookmark(const uint8_t* /*bookmark*/, bool /*nearest*/, bool /*noCheck*/) {
    Unavailable();
}

// outRecord is left untouched, and false never comes back as "not found"; the caller gets an
// exception instead.
bool TRemoteCursorStandIn::Find(bool, const uint8_t*, int, bool, uint8_t, uint8_t*) {
    Unavailable();
}
void TRemoteCursorStandIn::SetRange(bool, const uint8_t*, int, const uint8_t*, int) {
    Unavailable();
}
void TRemoteCursorStandIn::ResetRange() { Unavailable(); }

void TRemoteCursorStandIn::SuppressAutoInc(bool /*flag*/) { Unavailable(); }
void TRemoteCursorStandIn::AppendRecord(uint8_t*, bool) { Unavailable(); }
void TRemoteCursorStandIn::ModifyRecord(uint8_t*, bool, bool) { Unavailable(); }
void TRemoteCursorStandIn::DeleteRecord(uint8_t*, bool) { Unavailable(); }
void TRemoteCursorStandIn::CancelRecord() { Unavailable(); }
// The BLOB operations return a code, but here failure arrives only as an exception, so checking
// the returned code is not enough. The size reference keeps its old value.
uint16_t TRemoteCursorStandIn::OpenBlob(uint16_t, uint8_t*, bool, uint32_t&, bool, bool,
                                        uint8_t) {
    Unavailable();
}
uint16_t TRemoteCursorStandIn::FreeBlob(uint16_t, uint8_t*, bool, bool) { Unavailable(); }
uint16_t TRemoteCursorStandIn::GetBlob(uint16_t, const uint8_t*, bool, uint32_t&, uint32_t,
                                       void*, uint32_t) {
    Unavailable();
}
uint16_t TRemoteCursorStandIn::PutBlob(uint16_t, uint8_t*, bool, uint32_t, const void*,
                                       uint32_t) {
    Unavailable();
}
uint16_t TRemoteCursorStandIn::TruncateBlob(uint16_t, uint8_t*, bool, uint32_t) {
    Unavailable();
}
uint16_t TRemoteCursorStandIn::GetBlobSize(uint16_t, const uint8_t*, bool, uint32_t&) {
    Unavailable();
}

void TRemoteCursorStandIn::AddFilter(TFilter&) { Unavailable(); }
void TRemoteCursorStandIn::DropFilter(TFilter*) { Unavailable(); }
void TRemoteCursorStandIn::SetFilterActivity(TFilter*, bool) { Unavailable(); }
// Raises before the filter takes the tree, so the filter keeps its old expression and the new tree
// stays with whoever owned it before the call.
void TRemoteCursorStandIn::SetFilterExpression(TExpToken*, TFilter*) { Unavailable(); }

// Makes no request and does not raise: it leaves the cursor with an empty stop word list that
// follows the language and sort order of its fields. The other text index parameters are not
// touched.
void TRemoteCursorStandIn::LoadTextIndexParams() {
    TLanguageStringList& words = Cursor.TextIndex.StopWords;
    words.Clear();
    words.LanguageId = Cursor.Fields.LanguageId;
    words.SortId = Cursor.Fields.SortId;
    words.Duplicates = platform::TDuplicates::dupIgnore;
    // Sorting is turned on after the language and sort ids are set, so the list is never sorted
    // under the ids it held before.
    words.SetSorted(true);
    // Set last, so an exception from the steps above leaves the parameters unmarked.
    Cursor.TextIndex.Loaded = true;
}

void TRemoteCursorStandIn::EvaluateTextSearch(uint16_t, const std::string&, TRecordsBitmap&) {
    Unavailable();
}

void TRemoteCursorStandIn::CreateTable(const TTableInfo&, bool, TIndexDescriptor*, int,
                                       TFieldDescriptor*, int, const TTextIndexParams&, bool) {
    Unavailable();
}
void TRemoteCursorStandIn::DeleteTable() { Unavailable(); }
void TRemoteCursorStandIn::RenameTable(const std::string&) { Unavailable(); }
void TRemoteCursorStandIn::EmptyTable() { Unavailable(); }
void TRemoteCursorStandIn::AddIndex(const TIndexDescriptor&, bool) { Unavailable(); }
void TRemoteCursorStandIn::DeleteIndex(const std::string&, bool) { Unavailable(); }
TSortResult TRemoteCursorStandIn::SortRecords(const TSortRequest&) { Unavailable(); }
void TRemoteCursorStandIn::BackupTableFiles() { Unavailable(); }
// Raises before any descriptor array is read, so the arrays and the table stay as they were.
void TRemoteCursorStandIn::RestructureTable(const TTableInfo&, bool, TIndexDescriptor*, int,
                                            TFieldDescriptor*, int, const TTextIndexParams&,
                                            int32_t, bool, bool, bool) {
    Unavailable();
}

}  // namespace quarne
