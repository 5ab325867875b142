// TQUARNEDataSet: record buffers, opening and closing, navigation, record numbers,
// bookmarks, editing and block reading over the engine cursor.
#include "components/quarne_dataset.h"

#include <cstring>
#include <limits>

#include "components/engine_error.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/scope_exit.h"
#include "platform/classes/show_exception.h"
#include "platform/data/typed_fields.h"

namespace quarne {

using platform::TBookmark;
using platform::TBookmarkFlag;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;

namespace {

// Info part: record number (int32) at 0, bookmark flag at 4.
constexpr int InfoRecNoOffset = 0;
// The record number fills bytes 0 to 3 of the info part, so the flag is the first byte after it.
constexpr int InfoFlagOffset = 4;
constexpr int InfoSize = 8;
// A block buffer asked for with the largest size gets this many bytes.
constexpr int32_t LargestBlockBytes = 65536;

}  // namespace

TQUARNEDataSet::TQUARNEDataSet(platform::TComponent* owner) : platform::TDataSet(owner) {
    FReadAheadCount = 1;
}

// Closing happens here, while this class's overrides can still be reached; from the base
// destructor the calls would no longer arrive at CloseCursor and InternalClose below. For the same
// reason a descendant's DestroyHandle is not called from here. An exception leaving a destructor
// would end the program, so a failed close is shown instead.
TQUARNEDataSet::~TQUARNEDataSet() {
    Destroying();
    try {
        Close();
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
}

// The last argument of each definition decides whether the value is stored. AutoCalcFields is
// stored only when it is off, since on is its default; the last two pass true and are stored
// whatever their value.
void TQUARNEDataSet::DefineProperties(platform::TPropertyFiler& filer) {
    platform::TDataSet::DefineProperties(filer);
    filer.DefineBoolean("Active", [this] { return Active(); }, [this](bool v) { SetActive(v); },
                        Active());
    filer.DefineBoolean("AutoCalcFields", [this] { return AutoCalcFields(); },
                        [this](bool v) { SetAutoCalcFields(v); }, !AutoCalcFields());
    filer.DefineString("Filter", [this] { return Filter(); },
                       [this](const std::string& v) { SetFilterText(v); }, !Filter().empty());
    filer.DefineBoolean("Filtered", [this] { return Filtered(); },
                        [this](bool v) { SetFiltered(v); }, Filtered());
    filer.DefineBoolean("AutoDisplayLabels", [this] { return FAutoDisplayLabels; },
                        [this](bool v) { SetAutoDisplayLabels(v); }, true);
    filer.DefineBoolean("CopyOnAppend", [this] { return FCopyOnAppend; },
                        [this](bool v) { SetCopyOnAppend(v); }, true);
}

// Takes the address of the info part, not of the record buffer: callers add InfoOffset first, as
// GetRecNo does.
int32_t TQUARNEDataSet::InfoRecNo(const uint8_t* info) {
    return LoadI32LE(info + InfoRecNoOffset);
}

// ---- opening and closing ----

void TQUARNEDataSet::OpenCursor() {
    // The cursor has to be in place before the framework's part of opening runs, because
    // InternalOpen dereferences FCursor without a test.
    FCursor = CreateHandle();
    if (FCursor == nullptr) platform::DatabaseError(SHandleError, this);
    platform::TDataSet::OpenCursor();
}

void TQUARNEDataSet::CloseCursor() {
    // The framework's closing ends with InternalClose, which copes without a cursor; the
    // cursor goes last whatever closing did.
    try {
        platform::TDataSet::CloseCursor();
    } catch (...) {
        DestroyHandle();
        throw;
    }
    DestroyHandle();
}

std::unique_ptr<TDataCursor> TQUARNEDataSet::CreateHandle() {
    return nullptr;
}

// The pointer is moved to a local first, so FCursor is already null while the cursor closes and a
// second call returns at once. If Close throws, the local still frees the cursor. A result cursor
// is released from the local, which would otherwise delete it on return.
void TQUARNEDataSet::DestroyHandle() {
    if (FCursor == nullptr) return;
    std::unique_ptr<TDataCursor> cursor = std::move(FCursor);
    if (cursor->IsResultCursor()) {
        // A result cursor belongs to its statement.
        cursor.release();
        return;
    }
    cursor->Close(false);
}

// The order matters. Record and bookmark sizes come first because the layout is built from them,
// and the fields are created and bound before ComputeLayout adds up CalcFieldsSize. FOldValues in
// turn needs the finished BufferSize.
void TQUARNEDataSet::InternalOpen() {
    TDataCursor& cursor = *FCursor;
    FLayout.RecordSize = cursor.GetCursorRecordSize();
    SetBookmarkSize(cursor.GetBookmarkSize());
    FCanModify = !cursor.IsReadOnly();
    FieldDefs().SetUpdated(false);
    UpdateFieldDefs();
    GetIndexInfo();
    // InternalClose destroys the fields under the same condition, so fields that were not created
    // here outlive a close.
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    ComputeLayout();
    FOldValues.assign(FLayout.BufferSize, 0);
    AllocKeyBuffers();
    cursor.SetReadAheadCount(FReadAheadCount);
    cursor.SetToBegin();
    PrepareCursor();
    // Both filters are made inactive and only then activated together, after PrepareCursor has had
    // its turn with the cursor. With Filtered off they stay ready for FindRecord.
    if (!Filter().empty()) FExprFilter = CreateExprFilter(Filter(), FilterOptions());
    if (OnFilterRecord()) FFuncFilter = CreateFuncFilter();
    if (Filtered()) ActivateFilters();
}

void TQUARNEDataSet::InternalClose() {
    // Values written to BLOBs but never posted go with the cursor.
    platform::ClearBlobModified(*this);
    // The cursor frees its filters when it closes.
    FExprFilter = nullptr;
    FFuncFilter = nullptr;
    FreeKeyBuffers();
    FOldValues.clear();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    // An empty index description makes KeySize and IndexFieldCount answer 0 while the dataset is
    // closed.
    FIndex = TIndexInfo{};
    FCanModify = false;
}

// Lays the parts of a record buffer end to end. With a 100-byte record, 10 bytes of calculated
// fields and a 12-byte bookmark, info starts at 110, the bookmark at 118, and the buffer takes 130
// bytes. The offsets are 16-bit, so the total must not exceed 65535. Buffers allocated under an
// earlier layout don't fit a new one and have to be allocated again.
void TQUARNEDataSet::ComputeLayout() {
    FLayout.InfoOffset = static_cast<uint16_t>(FLayout.RecordSize + CalcFieldsSize());
    FLayout.BookmarkOffset = static_cast<uint16_t>(FLayout.InfoOffset + InfoSize);
    FLayout.BufferSize = static_cast<uint16_t>(FLayout.BookmarkOffset + BookmarkSize());
}

// ---- record buffers ----

TRecordBuffer TQUARNEDataSet::AllocRecordBuffer() {
    // The trailing parentheses zero the block. The size comes from ComputeLayout, which must have
    // run before.
    return new uint8_t[FLayout.BufferSize]();
}

void TQUARNEDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

// The caller's memory must hold at least BookmarkSize bytes; no length is passed to check against.
void TQUARNEDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) const {
    std::memcpy(data, buffer + FLayout.BookmarkOffset, static_cast<size_t>(BookmarkSize()));
}

void TQUARNEDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
    std::memcpy(buffer + FLayout.BookmarkOffset, data, static_cast<size_t>(BookmarkSize()));
}

TBookmarkFlag TQUARNEDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
    return static_cast<TBookmarkFlag>(Info(buffer)[InfoFlagOffset]);
}

void TQUARNEDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    Info(buffer)[InfoFlagOffset] = static_cast<uint8_t>(flag);
}

// A new record has no number yet, hence -1. The bfInserted flag makes GetCurrentRecord refuse the
// record, since there is nothing stored to read for it.
void TQUARNEDataSet::InitRecord(TRecordBuffer buffer) {
    platform::TDataSet::InitRecord(buffer);
    StoreI32LE(Info(buffer) + InfoRecNoOffset, -1);
    SetBookmarkFlag(buffer, platform::bfInserted);
}

void TQUARNEDataSet::InternalInitRecord(TRecordBuffer buffer) {
    FCursor->InitRecord(buffer);
}

// ---- reading ----

TGetResult TQUARNEDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    if (FCursor == nullptr) return platform::grError;
    TDataCursor& cursor = *FCursor;
    int16_t code = 0;
    try {
        switch (mode) {
            case platform::gmCurrent: code = cursor.GetCurrentRecord(buffer, false); break;
            case platform::gmNext: code = cursor.GetNextRecord(buffer); break;
            case platform::gmPrior: code = cursor.GetPriorRecord(buffer); break;
        }
    } catch (const std::exception& error) {
        // An exception is turned into a result code, so thrown and returned errors share the path
        // below: doCheck decides whether CheckResult sees the code or the caller just gets
        // grError.
        code = static_cast<int16_t>(GetEngineErrorCode(error));
    }
    if (code == 0) {
        SetBookmarkFlag(buffer, platform::bfCurrent);
        // Flag and number are stored before the calculated fields are worked out: in the
        // dsCalcFields state GetRecNo reads the number from the buffer being calculated.
        StoreI32LE(Info(buffer) + InfoRecNoOffset, cursor.GetRecNo());
        GetCalcFields(buffer);
        cursor.GetBookmark(buffer + FLayout.BookmarkOffset);
        return platform::grOK;
    }
    // Running past either end is a normal answer, so these two codes are sorted out before doCheck
    // can treat them as errors.
    if (code == QUARNE_BOF) return platform::grBOF;
    if (code == QUARNE_EOF) return platform::grEOF;
    if (doCheck) cursor.CheckResult(code);
    return platform::grError;
}

// Raises the cursor's read-ahead to the size of the buffer ring while the ring is filled. With 20
// buffers and a read-ahead of 1, the cursor works with 20 during the call and with 1 again
// afterwards, even when the call throws.
int TQUARNEDataSet::GetNextRecords() {
    if (FCursor == nullptr) return 0;
    TDataCursor& cursor = *FCursor;
    const int32_t readAhead = cursor.GetReadAheadCount();
    cursor.SetReadAheadCount(BufferCount());
    const platform::TScopeExit restore([&] { cursor.SetReadAheadCount(readAhead); });
    return platform::TDataSet::GetNextRecords();
}

int TQUARNEDataSet::GetPriorRecords() {
    if (FCursor == nullptr) return 0;
    TDataCursor& cursor = *FCursor;
    const int32_t readAhead = cursor.GetReadAheadCount();
    cursor.SetReadAheadCount(BufferCount());
    const platform::TScopeExit restore([&] { cursor.SetReadAheadCount(readAhead); });
    return platform::TDataSet::GetPriorRecords();
}

void TQUARNEDataSet::InternalFirst() {
    FCursor->SetToBegin();
}

void TQUARNEDataSet::InternalLast() {
    FCursor->SetToEnd();
}

void TQUARNEDataSet::InternalGotoBookmark(const void* bookmark) {
    FCursor->SetToBookmark(static_cast<const uint8_t*>(bookmark), false, false);
}

// Relies on the bookmark that GetRecord stored in this buffer, so the buffer must have been filled
// by it or given one by SetBookmarkData.
void TQUARNEDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    InternalGotoBookmark(buffer + FLayout.BookmarkOffset);
}

void TQUARNEDataSet::InternalRefresh() {
    FCursor->Refresh();
}

void TQUARNEDataSet::InternalHandleException() {
    // Errors that reach here have nowhere else to go: the person at the screen is told.
    try {
        // Rethrows the exception now being handled in order to learn its type. This method may
        // therefore be called only from inside a catch block; with no exception in flight the
        // throw would end the program. Exceptions not derived from std::exception are dropped
        // silently.
        throw;
    } catch (const std::exception& error) {
        platform::ShowException(error);
    } catch (...) {
    }
}

// ---- record numbers and bookmarks ----

int TQUARNEDataSet::GetRecordCount() const {
    CheckActive();
    return FCursor != nullptr ? FCursor->GetRecordCount() : 0;
}

int TQUARNEDataSet::GetRecNo() const {
    CheckActive();
    // The number comes from the buffer, not from the cursor, which may stand on another record
    // after filling the ring. The result is 0 without a buffer and -1 for a record that InitRecord
    // has just prepared.
    const TRecordBuffer buffer = State() == platform::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (buffer == nullptr) return 0;
    return InfoRecNo(buffer + FLayout.InfoOffset);
}

void TQUARNEDataSet::SetRecNo(int recNo) {
    CheckBrowseMode();
    // Going to the present number does nothing, so no scroll events fire and the ring is not read
    // again.
    if (recNo == GetRecNo()) return;
    DoBeforeScroll();
    FCursor->SetToRecNo(recNo);
    Resync(platform::rmCenter);
    DoAfterScroll();
}

bool TQUARNEDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (FCursor == nullptr || bookmark.size() < static_cast<size_t>(BookmarkSize())) return false;
    // The test really moves the cursor, so the framework is told first that the cursor no longer
    // stands where it left it.
    CursorPosChanged();
    return FCursor->SetToBookmark(bookmark.data(), false, false);
}

// An empty bookmark sorts after a filled one, and two empty ones are equal. Without a cursor, or
// with a bookmark shorter than BookmarkSize, the answer is 0 as well, so 0 does not prove that
// both mark the same record.
int TQUARNEDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
    if (bookmark1.empty() && bookmark2.empty()) return 0;
    if (bookmark1.empty()) return 1;
    if (bookmark2.empty()) return -1;
    if (FCursor == nullptr) return 0;
    const size_t size = static_cast<size_t>(BookmarkSize());
    if (bookmark1.size() < size || bookmark2.size() < size) return 0;
    const int answer = FCursor->CompareBookmarks(bookmark1.data(), bookmark2.data());
    return answer == 2 ? 0 : answer;
}

bool TQUARNEDataSet::GetCurrentRecord(TRecordBuffer buffer) {
    if (FCursor == nullptr || IsEmpty()) return false;
    if (GetBookmarkFlag(ActiveBuffer()) != platform::bfCurrent) return false;
    // Filling the ring can leave the cursor away from the active record, so it is brought back
    // before reading.
    UpdateCursorPos();
    return FCursor->GetCurrentRecord(buffer, false) == 0;
}

bool TQUARNEDataSet::IsSequenced() const {
    return FCursor != nullptr && !FCursor->IsNaturalOrder();
}

// ---- editing ----

void TQUARNEDataSet::InternalEdit() {
    TDataCursor& cursor = *FCursor;
    const TRecordBuffer buffer = ActiveBuffer();
    // The active buffer is read afresh before editing starts. The result is checked before
    // FOldValues is overwritten.
    cursor.CheckResult(cursor.GetCurrentRecord(buffer, true));
    // Only the record image is kept as the old values; calculated fields, info and bookmark are
    // left out.
    std::memcpy(FOldValues.data(), buffer, FLayout.RecordSize);
}

// A post saves the BLOBs written into the record (and frees them); so do a delete and a
// cancel, each its way: no BLOB field stays marked as holding an open written value.
void TQUARNEDataSet::InternalPost() {
    if (State() == platform::dsEdit)
        FCursor->ModifyRecord(ActiveBuffer(), true, true);
    else
        FCursor->AppendRecord(ActiveBuffer(), true);
    // Reached only when the cursor call has not thrown: after a failed post the fields keep their
    // marks, and the written BLOB values still count as pending.
    platform::ClearBlobModified(*this);
}

void TQUARNEDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
    (void)append;  // a new record takes its place by the index, wherever it was asked for
    FCursor->AppendRecord(buffer, true);
    platform::ClearBlobModified(*this);
}

void TQUARNEDataSet::InternalDelete() {
    FCursor->DeleteRecord(ActiveBuffer(), true);
    platform::ClearBlobModified(*this);
}

void TQUARNEDataSet::InternalCancel() {
    // Done ahead of the cursor test, so the marks are cleared even when no cursor is left.
    platform::ClearBlobModified(*this);
    if (FCursor == nullptr) return;
    TDataCursor& cursor = *FCursor;
    if (State() == platform::dsEdit) cursor.CancelRecord();
    // Servers from 3.11 on free the BLOBs of one buffer; older ones (and a local session,
    // which reports 0) free every BLOB the cursor has open.
    if (cursor.GetServerVersion() >= 31100)
        cursor.FreeRecordBlobs(ActiveBuffer());
    else
        cursor.FreeAllBlobs(false);
}

// Sets the starting image of a new record. With CopyOnAppend the cursor returns to the record it
// should copy, clones it into the active buffer, and FOldValues takes the same image; otherwise
// FOldValues is blanked. The framework's part runs last, so values it sets land on top of the
// clone.
void TQUARNEDataSet::DoOnNewRecord() {
    TDataCursor& cursor = *FCursor;
    const TRecordBuffer buffer = ActiveBuffer();
    if (FCopyOnAppend && buffer != nullptr) {
        UpdateCursorPos();
        cursor.CheckResult(cursor.CloneCurrentRecord(buffer));
        std::memcpy(FOldValues.data(), buffer, FLayout.RecordSize);
    } else {
        cursor.ClearRecordBuffer(FOldValues.data());
    }
    platform::TDataSet::DoOnNewRecord();
}

// ---- block reading ----

void TQUARNEDataSet::SetBlockReadSize(int value) {
    if (value == BlockReadSize()) return;
    if (value < 1) {
        platform::TDataSet::SetBlockReadSize(value);
        FBlock = TBlockRead{};
        return;
    }
    // At the end of the data, or with two or more buffers in the ring, the request is ignored
    // without an error; BlockReadSize then keeps its earlier value.
    if (Eof() || BufferCount() >= 2) return;
    FBlock = TBlockRead{};
    UpdateCursorPos();
    // The first block starts at the current record.
    FCursor->GetPriorRecord(nullptr);
    // With 200-byte records, a value of 50 gives 10000 bytes and a capacity of 50. The largest
    // value gives 65536 bytes and a capacity of 327, the odd bytes at the end staying unused. The
    // product is formed in 64 bits so that it cannot overflow.
    const int64_t bytes = value == std::numeric_limits<int32_t>::max()
                              ? LargestBlockBytes
                              : static_cast<int64_t>(value) * FLayout.RecordSize;
    FBlock.Buffer.assign(static_cast<size_t>(bytes), 0);
    FBlock.Capacity = static_cast<int32_t>(bytes / FLayout.RecordSize);
    // A position at the end of a seemingly full block makes the first BlockReadNext skip its first
    // two branches and read from the cursor.
    FBlock.Position = FBlock.Count = FBlock.Capacity;
    FBlock.Total = 0;
    platform::TDataSet::SetBlockReadSize(value);
    BlockReadNext();
}

void TQUARNEDataSet::BlockReadNext() {
    // Steps inside the block while records remain. With a capacity of 50, a full block is walked
    // from 0 to 49 and the next call reads another; a block of 20 ends at position 19, and the
    // next call goes to Last without asking the cursor again.
    if (FBlock.Position < FBlock.Count - 1) {
        ++FBlock.Position;
    } else if (FBlock.Count < FBlock.Capacity) {
        // The last block was short: the end has been read.
        Last();
        return;
    } else {
        // Passed in as the number of records wanted, which equals the capacity in this branch, and
        // given back as the number read.
        int32_t count = FBlock.Count;
        const int16_t code = FCursor->ReadRecordBlock(count, FBlock.Buffer.data());
        if (code != 0 && code != QUARNE_EOF) FCursor->CheckResult(code);
        // Happens when the records fill the blocks exactly: 100 records with a capacity of 50 give
        // two full blocks, and the third read brings nothing. An end-of-file code with some
        // records is an ordinary short block.
        if (code == QUARNE_EOF && count == 0) {
            Last();
            return;
        }
        FBlock.Count = count;
        FBlock.Total += count;
        FBlock.Position = 0;
    }
    // The block holds record images alone, so calculated values have to be worked out again at
    // each step.
    if (CalcFieldsSize() > 0) GetCalcFields(TempBuffer());
    DataEvent(platform::deDataSetScroll, -1);
}

}  // namespace quarne
