/*
 * Walks a table's fields over a client's record image and throws at the first one that breaks a
 * rule. The size test comes first, because the later bounds rely on it; then each field except the
 * auto-increment ones is bounded and, if it is a string or a BLOB, its content is tested.
 */
#include "server/record_image_check.h"

#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_descriptor.h"
#include "engine/wire/server_channel.h"

namespace quarne::server {

namespace {

// A BLOB field's reference follows its flag byte.
constexpr int BlobReferenceOffset = 1;

}  // namespace

void CheckRecordImage(const TDataTable& table, const uint8_t* image, size_t size,
                      const uint8_t* stored, const TOpenBlobQuery& isOpenBlob) {
    if (size != table.GetRecordSize())
        throw EMalformedRequest("a record of another size than the table's");
    const uint16_t count = table.GetFieldCount();
    for (int position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = table.GetFieldDescriptor(position);
        if (field == nullptr || field->IsAutoInc()) continue;
        // The table's own descriptors lie inside its records; a damaged one is no reason
        // to read past the image.
        if (size_t{field->Offset} + 1 + field->PhysicalSize > size)
            throw EMalformedRequest("a field beyond the record");
        // A flag byte precedes the data, so a field at offset 10 with 20 bytes of data needs an
        // image of at least 10 + 1 + 20 = 31 bytes.
        const uint8_t* data = image + field->Offset + 1;
        if (field->FieldType == FieldType::String) {
            if (std::memchr(data, 0, field->PhysicalSize) == nullptr)
                throw EMalformedRequest("a string without its terminator");
        } else if (field->IsBlob()) {
            const int32_t reference = LoadI32LE(image + field->Offset + BlobReferenceOffset);
            if (reference == 0) continue;
            // Only the same field of the stored record counts: a reference held there by another
            // field must still be one isOpenBlob accepts.
            if (stored != nullptr &&
                reference == LoadI32LE(stored + field->Offset + BlobReferenceOffset))
                continue;
            // An empty isOpenBlob counts as no open BLOB; calling it would throw
            // std::bad_function_call instead.
            if (!isOpenBlob || !isOpenBlob(reference))
                throw EMalformedRequest("a BLOB reference that is not the record's own");
        }
    }
}

}  // namespace quarne::server
