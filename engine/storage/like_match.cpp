#include "engine/storage/like_match.h"

#include <cstddef>

#include "engine/storage/os_locale.h"

namespace quarne {

bool MatchesLike(uint16_t language, uint16_t sort, const char* text, const char* pattern) {
    size_t t = 0;
    size_t p = 0;
    // The one backtracking point: the text and pattern positions of the last "%" met.
    bool backtrack = false;
    size_t backText = 0;
    size_t backPattern = 0;
    for (;;) {
        if (pattern[p] == '%' && pattern[p + 1] == '\0') return true;
        if (text[t] == '\0') {
            size_t q = p;
            while (pattern[q] == '%')
                ++q;
            // An ended text matches a pattern rest of "%" only (or none).
            if (pattern[q] == '\0') return true;
        } else {
            const char pc = pattern[p];
            if (pc == '%') {
                backText = t;
                backPattern = p;
                backtrack = true;
                ++p;
                continue;
            }
            if (pc != '\0' &&
                (pc == '_' || LikeCompareChar(language, sort, static_cast<unsigned char>(text[t]),
                                              static_cast<unsigned char>(pc)) == 0)) {
                ++t;
                ++p;
                continue;
            }
        }
        // A mismatch, or the text ended first: let the last "%" take one more character.
        if (!backtrack) return false;
        t = backText + 1;
        p = backPattern;
        backtrack = false;
    }
}

}  // namespace quarne
