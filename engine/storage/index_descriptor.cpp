/*
 * Converts an index descriptor between its members and a 120-byte little-endian image, field by
 * field at fixed offsets, so that neither the compiler's layout nor the machine's byte order
 * reaches the file. Load and Store must change together, as each reads back what the other writes.
 */
#include "engine/storage/index_descriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"

namespace quarne {

void TIndexDescriptor::Load(const uint8_t* bytes) {
    // The limit keeps a damaged length byte from running into the fields after the name: 200 is
    // read as 30 characters.
    const int length = std::min<int>(bytes[NameOffset], IndexNameLength);
    Name.assign(reinterpret_cast<const char*>(bytes + NameOffset + 1), length);
    KeySize = LoadU16LE(bytes + KeySizeOffset);
    Descending = bytes[DescendingOffset];
    CaseInsensitive = bytes[CaseInsensitiveOffset];
    Unique = bytes[UniqueOffset];
    KeyCompression = bytes[KeyCompressionOffset];
    FieldCount = bytes[FieldCountOffset];
    for (int i = 0; i < MaxIndexFields; ++i) {
        FieldDescending[i] = bytes[FieldDescendingOffset + i];
        // Field numbers take two bytes each, so entry 3 lies at 54 + 6 = 60.
        FieldNumbers[i] = LoadU16LE(bytes + FieldNumbersOffset + 2 * i);
    }
    RootPage = LoadI32LE(bytes + RootPageOffset);
    FreeHead = LoadI32LE(bytes + FreeHeadOffset);
    RestructureMark = bytes[RestructureMarkOffset];
    DataChainPage = LoadI32LE(bytes + DataChainPageOffset);
    NoSubtreeCount = bytes[NoSubtreeCountOffset];
    Temporary = bytes[TemporaryOffset];
}

void TIndexDescriptor::Store(uint8_t* bytes) const {
    // Clearing first zeroes the tail of a short name and the unused bytes, so equal descriptors
    // give equal images.
    std::memset(bytes, 0, Size);
    const size_t length = std::min<size_t>(Name.size(), IndexNameLength);
    bytes[NameOffset] = static_cast<uint8_t>(length);
    std::memcpy(bytes + NameOffset + 1, Name.data(), length);
    StoreU16LE(bytes + KeySizeOffset, KeySize);
    bytes[DescendingOffset] = Descending;
    bytes[CaseInsensitiveOffset] = CaseInsensitive;
    bytes[UniqueOffset] = Unique;
    bytes[KeyCompressionOffset] = KeyCompression;
    bytes[FieldCountOffset] = FieldCount;
    for (int i = 0; i < MaxIndexFields; ++i) {
        bytes[FieldDescendingOffset + i] = FieldDescending[i];
        StoreU16LE(bytes + FieldNumbersOffset + 2 * i, FieldNumbers[i]);
    }
    StoreI32LE(bytes + RootPageOffset, RootPage);
    StoreI32LE(bytes + FreeHeadOffset, FreeHead);
    bytes[RestructureMarkOffset] = RestructureMark;
    StoreI32LE(bytes + DataChainPageOffset, DataChainPage);
    bytes[NoSubtreeCountOffset] = NoSubtreeCount;
    bytes[TemporaryOffset] = Temporary;
}

}  // namespace quarne
