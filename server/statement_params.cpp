/*
 * Turns the parameter block of a request into a TParamValues that points into this object's own
 * vectors. Read takes the descriptors first, because they give each slot's offset and width, then
 * the slots and BLOB bytes. The pointers are set last, when the vectors no longer grow and move
 * their contents.
 */
#include "server/statement_params.h"

#include <cstring>

#include "engine/storage/field_types.h"

namespace quarne::server {

void TStatementParams::Read(TServerChannel& channel) {
    const uint16_t count = channel.ReadValue<uint16_t>();
    if (count > ParamLimit::MaxParams) throw EMalformedRequest("too many parameters");
    Descriptors.assign(count, TFieldDescriptor{});
    uint8_t stored[FieldDescriptorSize];
    for (TFieldDescriptor& descriptor : Descriptors) {
        channel.ReadExact(stored, FieldDescriptorSize);
        descriptor.Load(stored);
    }
    Buffer.assign(ParamLimit::MaxBufferSize, 0);
    Blobs.clear();
    for (const TFieldDescriptor& descriptor : Descriptors) {
        const size_t width = size_t{1} + descriptor.PhysicalSize;
        // In a buffer of 65,535 bytes a 4-byte value, 5 bytes with its has-value byte, fits at
        // offset 65530 but not at 65531.
        if (descriptor.Offset + width > Buffer.size())
            throw EMalformedRequest("a parameter's slot lies outside the value buffer");
        uint8_t* slot = Buffer.data() + descriptor.Offset;
        channel.ReadExact(slot, static_cast<uint32_t>(width));
        if (descriptor.FieldType != FieldType::Blob) continue;
        if (width != size_t{1} + ParamLimit::BlobSlotSize)
            throw EMalformedRequest("a BLOB parameter's slot is not 9 bytes");
        Blobs.push_back(channel.ReadBytes());
        uint32_t length;
        std::memcpy(&length, slot + 1, 4);
        // A parameter without a value may carry any length, but its bytes item is read all the
        // same, which keeps the channel in step.
        if (slot[0] != 0 && length != Blobs.back().size())
            throw EMalformedRequest("a BLOB parameter's length is not its bytes'");
        // The client's pointer bytes mean nothing here: the handle of the bytes instead.
        const uint32_t handle = static_cast<uint32_t>(Blobs.size());
        // Handles count from 1, so the bytes are in Blobs[handle - 1].
        std::memcpy(slot + 5, &handle, 4);
    }
    Pointers.clear();
    for (const TFieldDescriptor& descriptor : Descriptors) Pointers.push_back(&descriptor);
    Params = TParamValues{};
    Params.Descriptors = Pointers.data();
    Params.Count = count;
    Params.Buffer = Buffer.data();
    Params.BufferSize = Buffer.size();
    for (const std::string& blob : Blobs) Params.Blobs.emplace_back(blob);
}

}  // namespace quarne::server
