/*
 * Trims, searches, replaces, splits and pads single-byte texts, keeping no state between calls.
 * The pointer functions need null-terminated input and write only into the caller's memory, so a
 * caller sizes the destination of ReplaceAllSubStr with ReplacedLength first. SplitOnBlanks
 * repeats SplitFirst on a copy until nothing is left. Positions count from 1, which frees 0 to
 * mean "not found".
 */
#include "engine/storage/text_utils.h"

#include <cstring>

#include "platform/classes/text_blanks.h"
#include "platform/classes/text_case.h"

namespace quarne {

void TrimCharLeft(char* text, char c) {
    // The loop below would match the terminator and run past the end of the text.
    if (c == '\0') return;
    size_t n = 0;
    while (text[n] == c)
        ++n;
    // The ranges overlap, hence memmove; the extra byte is the terminator. "xxab" without its x
    // moves 3 bytes.
    if (n > 0) std::memmove(text, text + n, std::strlen(text + n) + 1);
}

void TrimCharRight(char* text, char c) {
    if (c == '\0') return;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == c)
        --n;
    text[n] = '\0';
}

void TrimChar(char* text, char c) {
    TrimCharLeft(text, c);
    TrimCharRight(text, c);
}

int SubStrPos(const char* sub, const char* text) {
    // strstr finds an empty sub at the start, which would give 1.
    if (*sub == '\0') return 0;
    const char* found = std::strstr(text, sub);
    return found == nullptr ? 0 : static_cast<int>(found - text) + 1;
}

int CountSubStr(const char* sub, const char* text) {
    const size_t subLength = std::strlen(sub);
    // An empty sub would match at the same place for ever.
    if (subLength == 0) return 0;
    int count = 0;
    for (const char* found = std::strstr(text, sub); found != nullptr;
         found = std::strstr(found + subLength, sub))
        ++count;
    return count;
}

size_t ReplacedLength(const char* sub, const char* replacement, const char* text) {
    const size_t length = std::strlen(text);
    const size_t count = static_cast<size_t>(CountSubStr(sub, text));
    if (count == 0) return length;
    // The matches do not overlap, so the subtraction cannot go below 0: "a-b-c" with "-" made "::"
    // gives 5 - 2 + 4 = 7.
    return length - count * std::strlen(sub) + count * std::strlen(replacement);
}

void ReplaceAllSubStr(const char* sub, const char* replacement, const char* text,
                      char* destination) {
    const size_t subLength = std::strlen(sub);
    if (subLength == 0 || std::strcmp(sub, replacement) == 0) {
        // memmove lets destination be text itself here; the loop below uses memcpy and needs
        // separate buffers.
        std::memmove(destination, text, std::strlen(text) + 1);
        return;
    }
    const size_t replacementLength = std::strlen(replacement);
    char* out = destination;
    const char* rest = text;
    for (const char* found = std::strstr(rest, sub); found != nullptr;
         found = std::strstr(rest, sub)) {
        std::memcpy(out, rest, static_cast<size_t>(found - rest));
        out += found - rest;
        std::memcpy(out, replacement, replacementLength);
        out += replacementLength;
        // The search goes on after the match in the source, so a replacement that contains sub is
        // not replaced again.
        rest = found + subLength;
    }
    std::memcpy(out, rest, std::strlen(rest) + 1);
}

std::string RemoveLineBreaks(const char* text) {
    std::string result;
    result.reserve(std::strlen(text));
    for (const char* c = text; *c != '\0'; ++c)
        if (*c != '\r' && *c != '\n') result += *c;
    return result;
}

std::string UndoubleQuotes(std::string_view quotes, std::string_view text) {
    std::string reversed;
    reversed.reserve(text.size());
    size_t i = text.size();
    while (i > 0) {
        const char c = text[i - 1];
        reversed += c;
        // Skips the second of a pair, so it cannot pair again: three quotes become two, and four
        // also become two.
        if (i >= 2 && text[i - 2] == c && quotes.find(c) != std::string_view::npos)
            i -= 2;
        else
            --i;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

// text and part must be different strings, since text is changed after part is set.
void SplitFirst(std::string& text, char delimiter, std::string& part) {
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        part = std::move(text);
        text.clear();
        return;
    }
    part = text.substr(0, at);
    text.erase(0, at + 1);
}

void SplitOnBlanks(const std::string& text, platform::TStringList& list) {
    list.Clear();
    std::string rest = text;
    std::string part;
    // "a  b " gives "a", "" and "b"; after the last blank nothing is left, so the loop ends.
    while (!rest.empty()) {
        SplitFirst(rest, ' ', part);
        list.Add(part);
    }
}

std::string PadLeft(const std::string& text, int width, char c) {
    // Also covers a negative width, and keeps the unsigned subtraction below from wrapping.
    if (width <= static_cast<int>(text.size())) return text;
    return std::string(static_cast<size_t>(width) - text.size(), c) + text;
}

std::string LeftChars(const std::string& text, int n) {
    // A negative n would turn into a huge size_t and return the whole text.
    if (n <= 0) return {};
    return text.substr(0, static_cast<size_t>(n));
}

std::string RightChars(const std::string& text, int n) {
    if (n <= 0) return {};
    if (static_cast<size_t>(n) >= text.size()) return text;
    return text.substr(text.size() - static_cast<size_t>(n));
}

int LastPos(const std::string& sub, const std::string& text) {
    // rfind places an empty sub at the end of the text, not at npos.
    if (sub.empty()) return 0;
    const size_t at = text.rfind(sub);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string TrimBlanks(std::string_view text) {
    return std::string(platform::TrimBlankOrControl(text));
}

bool SameText(std::string_view a, std::string_view b) {
    return platform::SameAsciiText(a, b);
}

}  // namespace quarne
