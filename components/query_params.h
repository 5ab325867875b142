// TQueryParamBlock: a query's parameters as the SQL statement takes them: one descriptor per
// parameter (number, name, engine type and subtype, slot size, scale, offset), a value buffer
// holding each parameter's slot (a has-value byte, then the value in the engine's stored
// form) and the values of the BLOB slots, which a slot names by a 32-bit handle, never by a
// pointer.
//
// What goes in a slot:
// - a string or fixed-character value of more than 250 characters, and every BLOB type, is a
//   BLOB slot: type 3 (subtype 0 for the strings, the table's subtype otherwise), 8 bytes of
//   length and handle;
// - any other value is the platform's stored form of it (TParam::GetData), its size the
//   parameter's data size; a BCD value has scale 4;
// - a string's value is right-trimmed of blanks, and one with nothing left is NULL.
//
// The block is refused before anything runs: a parameter without a type raises "No value for
// parameter '%s'" (a database error naming the owner); more than 1024 parameters, a
// non-BLOB value above 255 bytes, or slots needing more than 65,535 bytes in all raise engine
// error 11949 naming the parameter. The sizes are added up in 32 bits, so no total wraps.
//
// Ownership: the block owns its buffer, its descriptors and the copies of the BLOB values;
// Values() points into them and stays valid while the block lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "platform/data/params.h"

namespace platform {
class TComponent;
}

namespace quarne {

// How one parameter goes to the engine.
struct TParamSlot {
    uint8_t Type = 0;
    uint8_t SubType = 0;
    int32_t Size = 0;    // the bytes after the has-value byte
    bool Blob = false;   // a length and a handle
};

// The longest string a parameter passes as a string; a longer one passes as a BLOB.
inline constexpr size_t MaxStringParamLength = 250;

TParamSlot ParamSlotOf(const platform::TParam& param);

class TQueryParamBlock {
public:
    // owner names the database errors; it may be none.
    TQueryParamBlock(const platform::TParams& params, const platform::TComponent* owner);
    TQueryParamBlock(const TQueryParamBlock&) = delete;
    TQueryParamBlock& operator=(const TQueryParamBlock&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FDescriptors.size()); }
    const TFieldDescriptor& Descriptor(int index) const { return FDescriptors.at(static_cast<size_t>(index)); }
    const std::vector<uint8_t>& Buffer() const { return FBuffer; }
    // What TQueryStatement::Execute takes.
    const TParamValues& Values() const { return FValues; }

private:
    std::vector<TFieldDescriptor> FDescriptors;
    std::vector<const TFieldDescriptor*> FPointers;
    std::vector<uint8_t> FBuffer;
    std::vector<std::string> FBlobs;
    TParamValues FValues;
};

}  // namespace quarne
