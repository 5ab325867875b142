// The check of a record image a client sends with a post, before the engine takes it: the
// engine trusts its own record buffers (their strings end within their fields, their BLOB
// references are chains of this table or BLOBs its cursor has open), so a client's image is
// held to the same before it reaches a cursor.
//
// Contract: CheckRecordImage throws EMalformedRequest (answered 11299, nothing changed)
// unless the image is exactly the table's record size, every string field holds a
// terminator within its size, and every BLOB field's reference is 0, the reference the
// stored record holds in that field (stored: the record being changed, nullptr for an
// append), or one for which isOpenBlob answers true (a BLOB the session has open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quarne {
class TDataTable;
}

namespace quarne::server {

using TOpenBlobQuery = std::function<bool(int32_t reference)>;

void CheckRecordImage(const TDataTable& table, const uint8_t* image, size_t size,
                      const uint8_t* stored, const TOpenBlobQuery& isOpenBlob);

}  // namespace quarne::server
