// TQUARNEBlobStream over the engine cursor's open BLOBs, and the dataset's CreateBlobStream.
#include "components/quarne_blob_stream.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "components/engine_error.h"
#include "components/quarne_dataset.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/exception.h"
#include "platform/classes/show_exception.h"
#include "platform/data/typed_fields.h"

namespace quarne {

using platform::TBlobStreamMode;

namespace {

constexpr const char* SInvalidCast = "Invalid class typecast";

// The cursor's open modes.
constexpr uint8_t BlobOpenRead = 1;
constexpr uint8_t BlobOpenWrite = 2;

TQUARNEDataSet& DataSetOf(const platform::TBlobField& field) {
    auto* dataSet = dynamic_cast<TQUARNEDataSet*>(field.DataSet());
    if (dataSet == nullptr) throw platform::Exception(SInvalidCast);
    return *dataSet;
}

}  // namespace

// ---- opening ----

TQUARNEBlobStream::TQUARNEBlobStream(platform::TBlobField& field, TBlobStreamMode mode)
    : FField(field),
      FDataSet(DataSetOf(field)),
      FFieldNo(static_cast<uint16_t>(field.FieldNo())),
      FMode(mode) {
    // A record that another program changed under the buffer is read again once.
    if (!TryOpen(mode, true)) {
        FDataSet.Refresh();
        TryOpen(mode, false);
    }
    if (!FOpened || mode != platform::bmWrite) return;
    try {
        TruncateAt(0);
    } catch (...) {
        // No destructor runs for a stream that failed to open: its BLOB is let go here.
        if (FOwnsOpen) ReleaseBlob();
        throw;
    }
}

bool TQUARNEBlobStream::TryOpen(TBlobStreamMode mode, bool mayRetry) {
    FRecord = FDataSet.GetActiveRecordBuffer();
    if (FRecord == nullptr) return true;
    const platform::TDataSetState state = FDataSet.State();
    // A value written earlier is still open in the cursor: this stream works on it too.
    if (state != platform::dsOldValue && FField.Modified()) {
        FOpened = true;
        return true;
    }
    const bool writing = mode != platform::bmRead;
    if (writing) CheckCanWrite();
    uint32_t size = 0;
    uint16_t code = QUARNE_NONE;
    try {
        // Written values are freed by the post, so a table filled record by record never
        // runs out of open BLOBs.
        code = Cursor().OpenBlob(FFieldNo, FRecord, false, size, writing, false,
                                 writing ? BlobOpenWrite : BlobOpenRead);
    } catch (const EEngineError& error) {
        code = error.ErrorCode;
    }
    // Refreshing leaves edit mode (posting the edit), so only a browsed record is read again.
    if (code == QUARNE_KEYORRECDELETED && mayRetry && !writing && state == platform::dsBrowse)
        return false;
    if (code != QUARNE_NONE) RaiseFieldError(code);
    FOpened = true;
    FOwnsOpen = true;
    return true;
}

void TQUARNEBlobStream::CheckCanWrite() const {
    if (FField.ReadOnly()) platform::DatabaseErrorFmt(SFieldReadOnly, {FField.DisplayName()});
    const platform::TDataSetState state = FDataSet.State();
    if (state != platform::dsEdit && state != platform::dsInsert)
        platform::DatabaseError(SNotEditing);
}

// ---- destroying ----

TQUARNEBlobStream::~TQUARNEBlobStream() {
    if (FOpened) {
        if (FModified) FField.SetModified(true);
        // A written value stays open for the post or cancel of its record.
        else if (FOwnsOpen) ReleaseBlob();
    }
    if (FModified) AnnounceChange();
}

void TQUARNEBlobStream::ReleaseBlob() {
    TDataCursor* cursor = FDataSet.Handle();
    if (cursor == nullptr) return;  // closing freed every BLOB
    try {
        cursor->FreeBlob(FFieldNo, FRecord, false, false);
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
}

void TQUARNEBlobStream::AnnounceChange() {
    try {
        FDataSet.DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(&FField));
    } catch (const std::exception& error) {
        platform::ShowException(error);
    } catch (...) {
    }
}

// ---- reading and writing ----

int32_t TQUARNEBlobStream::Read(void* buffer, int32_t count) {
    // Before the start there is nothing to read; past 2^31 - 1 bytes no value reaches, and
    // the cursor refuses a read that would (a count that wrapped), so the count stops there.
    if (!FOpened || count <= 0 || FPosition < 0) return 0;
    const int32_t wanted = std::min(count, INT32_MAX - FPosition);
    uint32_t bytesRead = 0;
    const uint16_t code = Cursor().GetBlob(FFieldNo, FRecord, false, bytesRead,
                                           static_cast<uint32_t>(wanted), buffer,
                                           static_cast<uint32_t>(FPosition));
    // 8711: the value ended before count bytes; what there was has been copied.
    if (code != QUARNE_NONE && code != QUARNE_ENDOFBLOB) RaiseFieldError(code);
    FPosition += static_cast<int32_t>(bytesRead);
    return static_cast<int32_t>(bytesRead);
}

int32_t TQUARNEBlobStream::Write(const void* buffer, int32_t count) {
    if (!FOpened || FMode == platform::bmRead || count <= 0) return 0;
    const uint16_t code = Cursor().PutBlob(FFieldNo, FRecord, false,
                                           static_cast<uint32_t>(count), buffer,
                                           static_cast<uint32_t>(FPosition));
    if (code != QUARNE_NONE) RaiseFieldError(code);
    // The cursor refuses a value past 2^31 - 1 bytes, so the position stays in range.
    FPosition += count;
    FModified = true;
    return count;
}

int64_t TQUARNEBlobStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    int64_t position = offset;
    if (origin == platform::soCurrent) position += FPosition;
    if (origin == platform::soEnd) position += GetBlobSize();
    if (position < std::numeric_limits<int32_t>::min() ||
        position > std::numeric_limits<int32_t>::max())
        RaiseFieldError(QUARNE_INVALIDBLOBOFFSET);
    FPosition = static_cast<int32_t>(position);
    return FPosition;
}

void TQUARNEBlobStream::Truncate() {
    TruncateAt(FPosition);
}

void TQUARNEBlobStream::SetSize(int64_t size) {
    TruncateAt(size);
}

void TQUARNEBlobStream::TruncateAt(int64_t size) {
    if (!FOpened || FMode == platform::bmRead) return;
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        RaiseFieldError(QUARNE_INVALIDBLOBLEN);
    const uint16_t code =
        Cursor().TruncateBlob(FFieldNo, FRecord, false, static_cast<uint32_t>(size));
    if (code != QUARNE_NONE) RaiseFieldError(code);
    FModified = true;
}

int32_t TQUARNEBlobStream::GetBlobSize() {
    if (!FOpened) return 0;
    uint32_t size = 0;
    const uint16_t code = Cursor().GetBlobSize(FFieldNo, FRecord, false, size);
    if (code != QUARNE_NONE) RaiseFieldError(code);
    return static_cast<int32_t>(size);
}

// ---- helpers ----

TDataCursor& TQUARNEBlobStream::Cursor() const {
    TDataCursor* cursor = FDataSet.Handle();
    if (cursor == nullptr) platform::DatabaseError(platform::SDataSetClosed, &FDataSet);
    return *cursor;
}

void TQUARNEBlobStream::RaiseFieldError(uint16_t code) const {
    if (TDataCursor* cursor = FDataSet.Handle())
        cursor->CheckFieldResult(static_cast<int16_t>(code), FField.FieldName());
    RaiseErrorWithContext(code, {}, {}, {}, {}, FField.FieldName());
}

// ---- the dataset's side ----

std::unique_ptr<platform::TStream> TQUARNEDataSet::CreateBlobStream(platform::TField* field,
                                                                    TBlobStreamMode mode) {
    auto* blob = dynamic_cast<platform::TBlobField*>(field);
    if (blob == nullptr) throw platform::Exception(SInvalidCast);
    return std::make_unique<TQUARNEBlobStream>(*blob, mode);
}

}  // namespace quarne
