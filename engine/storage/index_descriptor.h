// The index descriptor: how one index of a table is defined (name, key size, key fields,
// order, compression) and where its B-tree lives in the index file (root page, free-page
// chain, raw data chain), as held in memory and as its 120 bytes in the index header. With
// it the slot numbers every layer names indexes by and the limits of keys and key fields.
//
// The index file keeps the table's descriptors in its header (index_file.h); the pages take
// their key size and entry layout from one when they are set up (index_page.h); the cursor
// keeps a copy of its current index's. docs/formats.md has the 120-byte layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quarne {

// Slots: 0 the primary index, 1..30 the secondary ones, 31 "Sys Deleted" over every record,
// 32 "Sys Text" the full-text index.
constexpr int IndexSlotCount = 33;
constexpr uint8_t PrimaryIndexSlot = 0;
constexpr uint8_t MaxSecondaryIndexes = 30;
constexpr uint8_t IdentityIndexSlot = 31;
constexpr uint8_t FullTextIndexSlot = 32;
constexpr int MaxIndexFields = 16;
constexpr int IndexNameLength = 30;
// The longest key of any index, the record-id suffix of a non-unique index included.
constexpr int MaxIndexKeySize = 522;

// One index descriptor as held in memory; Load and Store move it to and from its 120 bytes.
struct TIndexDescriptor {
    static constexpr int Size = 120;
    static constexpr int NameOffset = 0;  // length byte and 30 characters
    static constexpr int KeySizeOffset = 31;
    static constexpr int DescendingOffset = 33;
    static constexpr int CaseInsensitiveOffset = 34;
    static constexpr int UniqueOffset = 35;
    static constexpr int KeyCompressionOffset = 36;
    static constexpr int FieldCountOffset = 37;
    static constexpr int FieldDescendingOffset = 38;  // 16 bytes
    static constexpr int FieldNumbersOffset = 54;     // 16 x 16 bits
    static constexpr int RootPageOffset = 86;
    static constexpr int FreeHeadOffset = 90;
    static constexpr int RestructureMarkOffset = 94;
    static constexpr int DataChainPageOffset = 96;
    static constexpr int NoSubtreeCountOffset = 100;
    static constexpr int TemporaryOffset = 101;

    std::string Name;  // at most 30 characters; empty for the primary index
    uint16_t KeySize = 0;
    uint8_t Descending = 0;
    uint8_t CaseInsensitive = 0;
    uint8_t Unique = 0;
    uint8_t KeyCompression = 0;  // 0 none, 1 leading bytes, 2 trailing bytes, 3 both
    uint8_t FieldCount = 0;
    std::array<uint8_t, MaxIndexFields> FieldDescending{};
    std::array<uint16_t, MaxIndexFields> FieldNumbers{};
    int32_t RootPage = 0;
    int32_t FreeHead = 0;
    uint8_t RestructureMark = 0;  // set only on restructuring's working copies
    int32_t DataChainPage = 0;    // slot 32: the full-text parameters
    uint8_t NoSubtreeCount = 0;
    uint8_t Temporary = 0;  // pages in the temporary file; never written to the header

    // A name longer than 30 is cut to 30 (the header check reports it first).
    void Load(const uint8_t* bytes);
    // All 120 bytes; the unused ones zero.
    void Store(uint8_t* bytes) const;
    bool operator==(const TIndexDescriptor&) const = default;
};

}  // namespace quarne
