// Field descriptors for the tables that tests and benchmarks make. Header only, so that it
// adds no library to the test support: the binaries above the storage layer and bench/
// already link the descriptor it builds.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/field_descriptor.h"

namespace quarne::test {

// A field as a table definition states it: number, name, type, declared size, subtype and
// scale. Physical size, physical scale and offset stay 0, for the definition's check to fill
// in, so that tests of that check see what a caller hands over.
inline TFieldDescriptor Field(int number, std::string_view name, uint8_t type, uint8_t size = 0,
                              uint8_t subType = 0, uint8_t scale = 0) {
    TFieldDescriptor d;
    d.FieldNumber = static_cast<int16_t>(number);
    d.Name.Assign(name);
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    d.Scale = scale;
    return d;
}

// An unnumbered field with the physical size and scale its type gives it, for the storage
// tests that number and lay out records themselves.
inline TFieldDescriptor SizedField(std::string_view name, uint8_t type, uint8_t size = 0,
                                   uint8_t subType = 0) {
    TFieldDescriptor d = Field(0, name, type, size, subType);
    d.SetPhysicalSizeAndScale();
    return d;
}

inline TFieldDescriptor Required(TFieldDescriptor d) {
    d.Required = 1;
    return d;
}

}  // namespace quarne::test
