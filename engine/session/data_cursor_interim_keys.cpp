// Interim: the key calls of the posts, until the key code brings its real versions (then
// this file goes). Keys are built for the identity index only, and no B-tree is changed: a
// post keeps its records and BLOBs but no index entries.
#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/key_encoding.h"

namespace quarne {

void TDataCursor::BuildIdentityKey(const uint8_t* image, uint8_t* key) {
    key[0] = image[RecordImage::Status];
    EncodeIntegerKey(LoadI32LE(image + RecordImage::Id), key + 1);
}

bool TDataCursor::KeyExists(const uint8_t* /*key*/) {
    return false;
}

void TDataCursor::AddKey(const uint8_t* /*key*/, int32_t /*recordNo*/) {}

void TDataCursor::DeleteExistingKey(const uint8_t* /*key*/) {}

void TDataCursor::ReplaceKey(const uint8_t* /*oldKey*/, const uint8_t* /*newKey*/,
                             int32_t /*recordNo*/) {}

void TDataCursor::RaiseKeyViolation() {
    RaiseError(QUARNE_KEYVIOL, {}, IndexDescriptor.Name);
}

void TDataCursor::UpdateViewForRecord(int32_t /*recordNo*/, const uint8_t* /*buffer*/) {
    RefreshView();
}

void TDataCursor::RemoveRecordFromView(int32_t /*recordNo*/) {
    RefreshView();
}

void TDataCursor::ResyncCurrentRecord() {
    LoadCurrentRecord();
}

}  // namespace quarne
