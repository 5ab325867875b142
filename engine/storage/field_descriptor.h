// The field descriptor: what the engine knows of one field of a table, a cursor or a result
// table. TFieldDescriptor is its in-memory form; its stored form is the 768-byte block that the
// data file keeps per field (after the table header) and that remote replies carry. Load and
// Store translate between the two field by field at fixed offsets, little-endian, so the
// struct's own layout never matters.
//
// Texts are length-prefixed, as stored: a length byte and a fixed number of characters. The
// length byte is kept as read, even when a damaged file holds one above the capacity (the
// table verification reports such names); every accessor stops at the capacity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/storage/field_types.h"

namespace quarne {

// A length-prefixed text of at most N characters. Characters past the length are kept as
// read, so a descriptor loaded and stored again gives back the same bytes.
template <size_t N>
struct TShortText {
    static constexpr size_t Capacity = N;

    uint8_t Length = 0;
    char Chars[N] = {};

    std::string_view View() const { return {Chars, std::min<size_t>(Length, N)}; }
    std::string Str() const { return std::string(View()); }
    bool Empty() const { return View().empty(); }
    // The first N characters of text; the rest of the characters become zero.
    void Assign(std::string_view text) {
        const size_t n = std::min(text.size(), N);
        if (n > 0) std::memcpy(Chars, text.data(), n);
        std::memset(Chars + n, 0, N - n);
        Length = static_cast<uint8_t>(n);
    }
    void Load(const uint8_t* bytes) {
        Length = bytes[0];
        std::memcpy(Chars, bytes + 1, N);
    }
    void Store(uint8_t* bytes) const {
        bytes[0] = Length;
        std::memcpy(bytes + 1, Chars, N);
    }
    bool operator==(const TShortText&) const = default;
};

constexpr int FieldDescriptorSize = 768;

// Offsets in the stored descriptor (field_types.h names the type and size bytes as well).
namespace FieldDesc {
constexpr int Number = 0;         // signed 16: the field's 1-based position in the table
constexpr int Name = 2;           // 1 + 30
constexpr int Description = 33;   // 1 + 50
constexpr int Type = 84;          // the field type code (field_types.h)
constexpr int SubType = 85;       // 29 on type 6 is the auto-increment field
constexpr int Size = 86;          // declared size: types 1, 9 and 15 only (at most 250)
constexpr int Scale = 87;         // declared scale: BCD only
constexpr int PhysicalSize = 88;  // data bytes in the record image
constexpr int PhysicalScale = 89;
constexpr int Offset = 90;  // unsigned 16: the field's flag byte in the record image
constexpr int Required = 92;
constexpr int CharCase = 93;  // 0 as typed, 1 lower case, 2 upper case
constexpr int MinValue = 94;  // 1 + 50 each: literal texts
constexpr int MaxValue = 145;
constexpr int DefaultValue = 196;
constexpr int Computed = 247;        // the value comes from an expression (cursors only)
constexpr int Link = 248;            // 4 bytes, always zero in stored form
constexpr int Hidden = 252;          // hidden column of an SQL result table
constexpr int Descending = 253;      // sort direction, in the copies a sort is given
constexpr int QualifiedName = 254;   // 1 + 100: "table.field" of a result column
constexpr int OriginNumber = 355;    // unsigned 16: field number of the column's origin
constexpr int Position = 357;        // unsigned 16: set by the lookups by number and name
constexpr int OriginDatabase = 359;  // 1 + 100
constexpr int End = 460;             // 308 zero bytes follow
}  // namespace FieldDesc

struct TFieldDescriptor {
    int16_t FieldNumber = 0;
    TShortText<30> Name;
    TShortText<50> Description;
    uint8_t FieldType = 0;
    uint8_t SubType = 0;
    uint8_t Size = 0;
    uint8_t Scale = 0;
    uint8_t PhysicalSize = 0;
    uint8_t PhysicalScale = 0;
    uint16_t Offset = 0;
    uint8_t Required = 0;
    uint8_t CharCase = 0;
    TShortText<50> MinValue;
    TShortText<50> MaxValue;
    TShortText<50> DefaultValue;
    // Cursors keep the compiled expression of a computed field in their own per-field table:
    // the descriptor carries no pointer, and its stored link slot is always zero.
    uint8_t Computed = 0;
    uint8_t Hidden = 0;
    uint8_t Descending = 0;
    TShortText<100> QualifiedName;
    uint16_t OriginFieldNumber = 0;
    uint16_t Position = 0;
    TShortText<100> OriginDatabase;

    // From and to the 768-byte stored form. Store writes every byte: the link slot and the
    // tail are zero.
    void Load(const uint8_t* bytes);
    void Store(uint8_t* bytes) const;

    bool IsAutoInc() const {
        return FieldType == quarne::FieldType::Integer && SubType == FieldSubType::AutoInc;
    }
    bool IsBlob() const { return FieldType == quarne::FieldType::Blob; }
    // The physical size and scale that the type and the declared size and scale give.
    void SetPhysicalSizeAndScale();

    bool operator==(const TFieldDescriptor&) const = default;
};

// Field names compare as the platform's case-insensitive text comparison does without a
// language: byte for byte on the Windows-1252 upper-case map.
bool SameFieldName(std::string_view a, std::string_view b);
std::string UpperFieldName(std::string_view name);

}  // namespace quarne
