/*
 * Works out the byte values of a language and sort in collation order, and keeps each result in
 * one process-wide list. Without that list the same map is sorted afresh on every request.
 */
#include "engine/storage/language_char_maps.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "engine/storage/critical_section.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {
std::unique_ptr<TLanguageCharMapsList> charMaps;
}  // namespace

TLanguageCharMapsList::TLanguageCharMapsList() {
    Entries.reserve(256);
}

void TLanguageCharMapsList::GetCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
    // Held through the build as well, so two threads asking for a new pair cannot both append it.
    TCriticalSectionGuard guard(Lock);
    for (const TEntry& entry : Entries) {
        if (entry.Language == language && entry.Sort == sort) {
            map = entry.Map;
            return;
        }
    }
    TEntry entry{language, sort, {}};
    BuildCharMap(language, sort, entry.Map);
    Entries.push_back(entry);
    map = entry.Map;
}

void TLanguageCharMapsList::BuildCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
    // Language 0 keeps this identity order, so map[65] is 65; for others the stable sort leaves
    // characters that compare equal in byte order.
    std::iota(map.begin(), map.end(), 0);
    if (language == 0) return;
    std::stable_sort(map.begin(), map.end(), [language, sort](unsigned char a, unsigned char b) {
        return LocaleCompareChar(language, sort, a, b) < 0;
    });
}

int TLanguageCharMapsList::Count() {
    TCriticalSectionGuard guard(Lock);
    return static_cast<int>(Entries.size());
}

void CreateLanguageCharMaps() {
    // A repeated call keeps the existing list and its maps.
    if (!charMaps) charMaps = std::make_unique<TLanguageCharMapsList>();
}

void FreeLanguageCharMaps() {
    // Pointers obtained from LanguageCharMaps dangle after this.
    charMaps.reset();
}

TLanguageCharMapsList* LanguageCharMaps() {
    return charMaps.get();
}

void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
    if (charMaps)
        charMaps->GetCharMap(language, sort, map);
    else
        TLanguageCharMapsList::BuildCharMap(language, sort, map);
}

}  // namespace quarne
