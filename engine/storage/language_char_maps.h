// The collation-map cache: for a language and sort, the 256 byte values in the order of the
// locale's character comparison (map[0] collates lowest, map[255] highest). Cursors copy their
// table's map when they open and take its ends as the lowest and highest characters of range
// and search keys, its neighbours when they step through characters.
//
// One cache serves the process; the engine library creates it at engine start and frees it at
// engine stop (CreateLanguageCharMaps, FreeLanguageCharMaps). A map is built once per language
// and sort and kept until the cache is freed. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/critical_section.h"

namespace quarne {

using TCharMap = std::array<unsigned char, 256>;

class TLanguageCharMapsList {
public:
    TLanguageCharMapsList();
    TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
    TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

    // Copies the map of the language and sort out, building and keeping it on the first request.
    void GetCharMap(uint16_t language, uint16_t sort, TCharMap& map);
    // The 256 bytes sorted by LocaleCompareChar; the identity without a language. Bytes that
    // compare equal (a letter and its accented forms) stay in byte order among themselves.
    static void BuildCharMap(uint16_t language, uint16_t sort, TCharMap& map);

    // Number of maps built so far.
    int Count();

private:
    struct TEntry {
        uint16_t Language;
        uint16_t Sort;
        TCharMap Map;
    };
    TCriticalSection Lock;
    std::vector<TEntry> Entries;
};

// The process-wide cache. Create does nothing when it exists, Free nothing when it does not.
// REQUIRES: no other thread uses the cache while it is created or freed.
void CreateLanguageCharMaps();
void FreeLanguageCharMaps();
TLanguageCharMapsList* LanguageCharMaps();

// GetCharMap on the process-wide cache; without a cache (engine stopped) the map is built
// each time.
void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map);

}  // namespace quarne
