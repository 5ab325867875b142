// TQUARNEBlobStream: the platform stream through which a BLOB field of a TQUARNEDataSet is
// read and written. BLOB fields and data-aware controls get one from the dataset's
// CreateBlobStream (defined in quarne_blob_stream.cpp) for one read or one write of one field
// of the record buffer the dataset's present state works on.
//
// The stream works on the BLOB the engine cursor holds open for that buffer: opening asks the
// cursor to open it (reading, or writing with auto-free, so that the post frees it), reads,
// writes and truncations go to the cursor at the stream's position, and destroying frees what
// was only read. A value that was written stays open in the cursor until the record is
// posted or cancelled; the field's Modified mark says so, and later streams on the field
// share that open BLOB instead of opening it again. Without a record (an empty dataset) the
// stream stays unopened: it reads nothing, writes nothing and has size 0.
//
// Ownership: the stream refers to its field, dataset and record buffer and owns none of them.
// REQUIRES: the dataset stays open and on the same record buffer while the stream lives.
// Threading: that of its dataset. Files: quarne_blob_stream.h/.cpp.
#pragma once

#include <cstdint>

#include "platform/classes/stream.h"
#include "platform/data/dataset.h"

namespace platform {
class TBlobField;
}

namespace quarne {

class TDataCursor;
class TQUARNEDataSet;

class TQUARNEBlobStream : public platform::TStream {
public:
    // Opens the field's BLOB in the active record buffer. Writing modes need a field that is
    // not read-only ("Field %s cannot be modified.") and a dataset in edit or insert mode
    // ("Table is not in edit or insert mode."); bmWrite discards the old value. A field of
    // another dataset class raises "Invalid class typecast".
    TQUARNEBlobStream(platform::TBlobField& field, platform::TBlobStreamMode mode);
    // Frees a BLOB that was only read; after a write marks the field modified and announces
    // the change (an error there is shown, not raised).
    ~TQUARNEBlobStream() override;

    // Bytes from the position on, as many as there are up to count; 0 at or past the end.
    int32_t Read(void* buffer, int32_t count) override;
    // Writes count bytes at the position (the value grows as needed) and returns count. A
    // stream opened bmRead writes nothing.
    int32_t Write(const void* buffer, int32_t count) override;
    // The position may lie beyond the end; a position outside the 32-bit range raises engine
    // error 9998 (invalid BLOB offset).
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    int64_t Size() override { return GetBlobSize(); }
    // Cuts or lengthens (with zeros) the value to size; the position stays.
    void SetSize(int64_t size) override;

    // Cuts the value at the position.
    void Truncate();
    // The value's size; 0 while unopened.
    int32_t GetBlobSize();

private:
    TDataCursor& Cursor() const;
    // The opening steps; false when the engine answered 8708 and a refresh may help.
    bool TryOpen(platform::TBlobStreamMode mode, bool mayRetry);
    void CheckCanWrite() const;
    void TruncateAt(int64_t size);
    [[noreturn]] void RaiseFieldError(uint16_t code) const;
    void ReleaseBlob();
    void AnnounceChange();

    platform::TBlobField& FField;
    TQUARNEDataSet& FDataSet;
    uint8_t* FRecord = nullptr;
    uint16_t FFieldNo = 0;
    platform::TBlobStreamMode FMode;
    bool FOpened = false;
    // This stream opened the BLOB in the cursor (rather than sharing a written one).
    bool FOwnsOpen = false;
    bool FModified = false;
    int32_t FPosition = 0;
};

}  // namespace quarne
