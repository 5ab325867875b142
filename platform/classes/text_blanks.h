// What the platform's texts take as blank around a value: every byte up to and including ' '
// (controls, NUL among them), as the platform's Trim has it. Number texts, field lists and
// the engine's text forms all trim by this one rule, so that a value reads the same whichever
// layer reads it.
#pragma once

#include <string_view>

namespace platform {

inline bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// text without its blanks and controls at either end; a view into text.
inline std::string_view TrimBlankOrControl(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace platform
