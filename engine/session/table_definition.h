// What a table definition carries besides its field and index descriptors: the table-wide
// options a create writes into the data file header (TTableInfo) and the full-text index's
// parameters (TTextIndexParams). The cursor checks a definition (data_cursor.h), the
// directory creates the table from it (data_directory.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarne {

// A set of the 256 byte values: character c is bit c mod 8 of byte c div 8.
using TTextCharSet = std::array<uint8_t, 32>;

inline bool CharSetContains(const TTextCharSet& set, unsigned char c) {
    return (set[c / 8] >> (c % 8)) & 1u;
}
inline void CharSetInclude(TTextCharSet& set, unsigned char c) {
    set[c / 8] = static_cast<uint8_t>(set[c / 8] | (1u << (c % 8)));
}

struct TTableInfo {
    // 0 means no language: keys and strings compare as bytes.
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    // Bytes per BLOB block, at least 64.
    uint32_t BlobBlockSize = 512;
    std::string Description;
    bool Encrypted = false;
    // 1 to 15 characters once trimmed; checked only for an encrypted table.
    std::string Password;
    int16_t UserMajorVersion = 0;
    int16_t UserMinorVersion = 0;
};

// The full-text index's stop words and character classes. A list that is not given, or a
// set of 32 zero bytes, keeps the defaults (or the table's current parameters).
struct TTextIndexParams {
    bool HasStopWords = false;
    std::vector<std::string> StopWords;
    TTextCharSet SpaceChars{};
    TTextCharSet IncludeChars{};
};

}  // namespace quarne
