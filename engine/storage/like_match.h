// The LIKE operator's matcher, shared by filters and SQL: "%" and "_" over single-byte text,
// each other character compared under the table's language (os_locale.h).
#pragma once

#include <cstdint>

namespace quarne {

// LIKE: "%" matches any run of characters (also none), "_" any one character, every other
// pattern character is compared with LikeCompareChar under the language and sort (without
// a language case-insensitively, with one case-sensitively but ignoring accents).
bool MatchesLike(uint16_t language, uint16_t sort, const char* text, const char* pattern);

}  // namespace quarne
