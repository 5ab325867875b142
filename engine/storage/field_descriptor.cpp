/*
 * Moves field descriptors between the struct and the stored block, derives their physical size and
 * scale, and compares field names. Load and Store are mirror images over the same offsets, so a
 * member added to one must be added to the other or it is lost on the way to disk and back. Name
 * handling goes through the upper-case map for language 0.
 */
#include "engine/storage/field_descriptor.h"

#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "engine/storage/os_locale.h"

namespace quarne {

// Takes the values as they stand, with no range check. The link slot and the tail are not read, so
// whatever they held is gone after the next Store.
void TFieldDescriptor::Load(const uint8_t* bytes) {
    FieldNumber = LoadI16LE(bytes + FieldDesc::Number);
    Name.Load(bytes + FieldDesc::Name);
    Description.Load(bytes + FieldDesc::Description);
    FieldType = bytes[FieldDesc::Type];
    SubType = bytes[FieldDesc::SubType];
    Size = bytes[FieldDesc::Size];
    Scale = bytes[FieldDesc::Scale];
    PhysicalSize = bytes[FieldDesc::PhysicalSize];
    PhysicalScale = bytes[FieldDesc::PhysicalScale];
    Offset = LoadU16LE(bytes + FieldDesc::Offset);
    Required = bytes[FieldDesc::Required];
    CharCase = bytes[FieldDesc::CharCase];
    MinValue.Load(bytes + FieldDesc::MinValue);
    MaxValue.Load(bytes + FieldDesc::MaxValue);
    DefaultValue.Load(bytes + FieldDesc::DefaultValue);
    Computed = bytes[FieldDesc::Computed];
    Hidden = bytes[FieldDesc::Hidden];
    Descending = bytes[FieldDesc::Descending];
    QualifiedName.Load(bytes + FieldDesc::QualifiedName);
    OriginFieldNumber = LoadU16LE(bytes + FieldDesc::OriginNumber);
    Position = LoadU16LE(bytes + FieldDesc::Position);
    OriginDatabase.Load(bytes + FieldDesc::OriginDatabase);
}

// Needs room for the full FieldDescriptorSize bytes. Since no byte is left out, a reused buffer
// cannot leak old content into the block.
void TFieldDescriptor::Store(uint8_t* bytes) const {
    StoreI16LE(bytes + FieldDesc::Number, FieldNumber);
    Name.Store(bytes + FieldDesc::Name);
    Description.Store(bytes + FieldDesc::Description);
    bytes[FieldDesc::Type] = FieldType;
    bytes[FieldDesc::SubType] = SubType;
    bytes[FieldDesc::Size] = Size;
    bytes[FieldDesc::Scale] = Scale;
    bytes[FieldDesc::PhysicalSize] = PhysicalSize;
    bytes[FieldDesc::PhysicalScale] = PhysicalScale;
    StoreU16LE(bytes + FieldDesc::Offset, Offset);
    bytes[FieldDesc::Required] = Required;
    bytes[FieldDesc::CharCase] = CharCase;
    MinValue.Store(bytes + FieldDesc::MinValue);
    MaxValue.Store(bytes + FieldDesc::MaxValue);
    DefaultValue.Store(bytes + FieldDesc::DefaultValue);
    bytes[FieldDesc::Computed] = Computed;
    std::memset(bytes + FieldDesc::Link, 0, 4);
    bytes[FieldDesc::Hidden] = Hidden;
    bytes[FieldDesc::Descending] = Descending;
    QualifiedName.Store(bytes + FieldDesc::QualifiedName);
    StoreU16LE(bytes + FieldDesc::OriginNumber, OriginFieldNumber);
    StoreU16LE(bytes + FieldDesc::Position, Position);
    OriginDatabase.Store(bytes + FieldDesc::OriginDatabase);
    std::memset(bytes + FieldDesc::End, 0, FieldDescriptorSize - FieldDesc::End);
}

// Run this after changing FieldType, Size or Scale, as the physical values do not follow by
// themselves. A String of Size 20 gets PhysicalSize 21, one byte more for the terminator.
void TFieldDescriptor::SetPhysicalSizeAndScale() {
    // The shared rule works on the stored form; it reads only the type, size and scale bytes.
    uint8_t block[FieldDescriptorSize] = {};
    block[FieldDescTypeOffset] = FieldType;
    block[FieldDescSizeOffset] = Size;
    block[FieldDescScaleOffset] = Scale;
    SetFieldPhysicalSize(block);
    SetFieldPhysicalScale(block);
    PhysicalSize = block[FieldDescPhysicalSizeOffset];
    PhysicalScale = block[FieldDescPhysicalScaleOffset];
}

bool SameFieldName(std::string_view a, std::string_view b) {
    // The map turns one byte into one byte, so names of different length can never match.
    if (a.size() != b.size()) return false;
    const unsigned char* upper = UpperCaseMap(0);
    // The casts matter where char is signed: a character above 127 would otherwise be a negative
    // index.
    for (size_t i = 0; i < a.size(); ++i)
        if (upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

// Uses the same map as SameFieldName, so two names give equal results here exactly when they match
// there.
std::string UpperFieldName(std::string_view name) {
    const unsigned char* upper = UpperCaseMap(0);
    std::string result(name);
    for (char& c : result)
        c = static_cast<char>(upper[static_cast<unsigned char>(c)]);
    return result;
}

}  // namespace quarne
