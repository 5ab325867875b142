// Windows language, sort and locale identifiers, as tables store them and the collation
// (os_locale.h) maps them onto ICU locales.
#pragma once

#include <cstdint>

namespace quarne {

// Windows language identifier: primary language in the low bits, sub-language from bit 10.
inline uint16_t MakeLanguageId(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>(((static_cast<uint32_t>(sub) << 10) & 0x3FFFF) | (primary & 0xFF));
}
// Locale identifier: the sort identifier shifted left by 16 or-ed with the language.
inline uint32_t MakeLocaleId(uint16_t language, uint16_t sort) {
    return (static_cast<uint32_t>(sort) << 16) | language;
}

}  // namespace quarne
