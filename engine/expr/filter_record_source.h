// What a filter reads of the records it tests. Filters belong to the expression layer, which
// sits below the sessions, yet every record a filter tests comes from a cursor and only the
// cursor knows its field list and its open BLOBs. So this layer declares what it needs of a
// record here, the cursor (engine/session/data_cursor.h) implements it and hands itself to
// its filters as their source, and engine/expr never includes the cursor's header; a filter
// can then also be tested on the records of a stand-in source.
//
// A record buffer holds a record image of the source's record size (data_file.h has its
// layout); field numbers are 1-based positions in the source's field list, the numbers the
// binder gives a filter's columns.
//
// Ownership and threading: the source outlives its filters and is used by the one thread that
// runs its cursor; filters never delete it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"

namespace quarne {

class TFilterRecordSource {
public:
    // isNull: the field holds NULL (never an auto-increment field). value (may be null) gets
    // the field's bytes in their stored form, zero-filled first; a BLOB field gives only its
    // reference, ReadRecordBlob its value.
    virtual void ReadRecordField(int fieldNo, const uint8_t* recordBuffer, bool& isNull,
                                 void* value) = 0;
    // The whole value of a BLOB field (empty for NULL) in value: 0, or the engine code of the
    // BLOB access (10753 when the field is no BLOB field). The BLOB is opened in the buffer
    // only for the read: the buffer holds its stored reference again afterwards.
    virtual uint16_t ReadRecordBlob(int fieldNo, uint8_t* recordBuffer,
                                    std::vector<uint8_t>& value) = 0;

    // The record's physical number and its identity (the auto-increment value). The image
    // layout is the storage layer's, so these cost no call into the source.
    static int32_t RecordNumberOf(const uint8_t* recordBuffer) {
        return LoadI32LE(recordBuffer + RecordImage::Link);
    }
    static int32_t RecordIdentityOf(const uint8_t* recordBuffer) {
        return LoadI32LE(recordBuffer + RecordImage::Id);
    }

protected:
    ~TFilterRecordSource() = default;
};

}  // namespace quarne
