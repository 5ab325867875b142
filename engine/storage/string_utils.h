// Small shared operations of the engine: the LIKE matcher, the day-of-week, day-of-year and
// week-number rules of the date functions, operations on null-terminated and short texts,
// the engine's path and file-name rules, the byte counts of key compression, and minimum
// and maximum by type.
//
// Texts are single-byte. Null-terminated texts are passed as const char* (or char* when
// changed in place); short texts (names, paths, at most 255 characters) as std::string.
// The path delimiter is the platform's PathDelim '/'; the names that speak of backslashes
// keep the engine's names but work with PathDelim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/date_time.h"
#include "platform/classes/string_list.h"

namespace quarne {

constexpr char PathDelim = '/';

// LIKE: "%" matches any run of characters (also none), "_" any one character, every other
// pattern character is compared with LikeCompareChar under the language and sort (without
// a language case-insensitively, with one case-sensitively but ignoring accents).
bool MatchesLike(uint16_t language, uint16_t sort, const char* text, const char* pattern);

// Date rules of EXTRACT and the date functions; the time of day is ignored.
// Monday 1 to Sunday 7.
int IsoDayOfWeek(platform::TDateTime date);
// 1 January is 1.
int DayOfYear(platform::TDateTime date);
// The engine's week number: weeks start on Monday, week 1 holds 4 January (or starts on the
// year's first Monday when that comes later than 4 January), and the day 364 days after a
// week start is week 1 again. It is not ISO 8601: 2019-12-31 is week 53. 0 for a value
// outside years 1 to 9999.
int IsoWeekOfYear(platform::TDateTime date);

// In place: remove the leading, the trailing, or the leading and then the trailing run of c.
void TrimCharLeft(char* text, char c);
void TrimCharRight(char* text, char c);
void TrimChar(char* text, char c);
// 1-based position of the first occurrence of sub in text; 0 when absent or sub is empty.
int SubStrPos(const char* sub, const char* text);
// Non-overlapping occurrences, left to right; 0 for an empty sub.
int CountSubStr(const char* sub, const char* text);
// Length of text once every occurrence of sub is replaced (the text's own length when
// there is none or sub is empty).
size_t ReplacedLength(const char* sub, const char* replacement, const char* text);
// Writes text with every non-overlapping occurrence of sub replaced, terminated, into
// destination, which holds at least ReplacedLength + 1 bytes. An empty sub copies the text.
void ReplaceAllSubStr(const char* sub, const char* replacement, const char* text,
                      char* destination);
// A copy without CR and LF.
std::string RemoveLineBreaks(const char* text);
// A copy in which each doubled quote becomes one, pairing from the end: pairs of '"' for a
// double quote, of '\'' for an apostrophe, of either for any other character.
std::string UndoubleQuotes(char quote, std::string_view text);
// Clears the list and adds the parts of text between blanks (two blanks give an empty
// part; a trailing blank none).
void SplitOnBlanks(const std::string& text, platform::TStringList& list);
// Cuts text at its first delimiter: part gets what lies before it, text keeps the rest.
// Without the delimiter part is the whole text and text becomes empty.
void SplitFirst(std::string& text, char delimiter, std::string& part);
// Short texts.
std::string PadLeft(const std::string& text, int width, char c);
std::string LeftChars(const std::string& text, int n);
std::string RightChars(const std::string& text, int n);
// 1-based position of the last occurrence of sub; 0 when absent or sub is empty.
int LastPos(const std::string& sub, const std::string& text);

// Paths and file names. "Blanks" are the characters up to and including ' ', trimmed at
// both ends as the platform's Trim does.
std::string TrimBlanks(std::string_view text);
// Every '\' becomes PathDelim, for paths that come from data or callers of the original
// platform.
std::string NormalizePathDelimiters(const std::string& path);
// Trimmed; a non-empty result gets a trailing PathDelim unless it has one.
std::string AddTrailingBackslash(const std::string& path);
// Trimmed, then without any leading (or trailing) delimiters. A path made only of
// delimiters keeps one in RemoveTrailingBackslashes: the root stays the root.
std::string RemoveLeadingBackslashes(const std::string& path);
std::string RemoveTrailingBackslashes(const std::string& path);
std::string TrimBackslashes(const std::string& path);
// True when the name is empty or holds ':' or a delimiter ('/' or '\'): it then names a
// directory or file of its own, not a bare table name.
bool ContainsPath(const std::string& name);
// The extension with its dot: the text from the last '.' after the last delimiter on;
// empty when there is none.
std::string FileExtension(const std::string& name);
// Without its extension; when extension is not empty, only when it matches (ignoring case).
std::string RemoveFileExtension(const std::string& name, const std::string& extension);
// Trimmed; an extension equal to expected (ignoring case) is replaced by newExtension,
// otherwise newExtension is appended.
std::string ForceFileExtension(const std::string& name, const std::string& expected,
                               const std::string& newExtension);
// The name after the last delimiter, then RemoveFileExtension with the extension.
std::string FileBaseName(const std::string& path, const std::string& extension);
// ASCII case-insensitive equality, as the platform's file names compare.
bool SameText(std::string_view a, std::string_view b);

// Key compression: leading equal bytes of a and b, at most count and 254; zero bytes going
// backwards from last, at most count and 254.
int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int count);
int TrailingZeroCount(const uint8_t* last, int count);
// Zeroes count bytes (0 to 255).
void FillZero(void* buffer, int count);

// Makes destination an exact copy of source: capacity, count and items.
template <class T>
void CopyListItems(const std::vector<T>& source, std::vector<T>& destination) {
    destination.clear();
    destination.reserve(source.capacity());
    destination.assign(source.begin(), source.end());
}

// Frees a malloc block (std::free) when set and clears the reference.
template <class T>
void FreeMemAndNil(T*& block) {
    if (block != nullptr) {
        std::free(block);
        block = nullptr;
    }
}

// Maxima: the first operand wins ties. Minima: the first operand wins unless it is strictly
// greater.
inline int32_t IntMax(int32_t a, int32_t b) {
    return a >= b ? a : b;
}
inline int32_t IntMin(int32_t a, int32_t b) {
    return a > b ? b : a;
}
inline int64_t Int64Max(int64_t a, int64_t b) {
    return a >= b ? a : b;
}
inline int64_t Int64Min(int64_t a, int64_t b) {
    return a > b ? b : a;
}
inline uint16_t WordMax(uint16_t a, uint16_t b) {
    return a >= b ? a : b;
}
inline uint16_t WordMin(uint16_t a, uint16_t b) {
    return a > b ? b : a;
}
inline int16_t SmallIntMax(int16_t a, int16_t b) {
    return a >= b ? a : b;
}
inline int16_t SmallIntMin(int16_t a, int16_t b) {
    return a > b ? b : a;
}
inline uint8_t ByteMax(uint8_t a, uint8_t b) {
    return a >= b ? a : b;
}
inline double FloatMax(double a, double b) {
    return a >= b ? a : b;
}
inline double FloatMin(double a, double b) {
    return a > b ? b : a;
}
// Currency values: 64-bit integers holding the amount times 10,000.
inline int64_t CurrencyMax(int64_t a, int64_t b) {
    return a >= b ? a : b;
}
inline int64_t CurrencyMin(int64_t a, int64_t b) {
    return a > b ? b : a;
}

}  // namespace quarne
