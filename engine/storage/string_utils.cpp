/*
 * Matches LIKE patterns, numbers days and ISO weeks, and edits C strings, std::string values, path
 * names and byte runs. The functions keep no state between calls, so a result depends on the
 * arguments and the called platform and collation routines alone. The date functions first turn a
 * date into a day number and then work in whole days. The char* functions rely on a terminating
 * zero, and a caller of ReplaceAllSubStr sizes its buffer with ReplacedLength first. Several path
 * functions trim blanks before they look at delimiters, and the extension functions build on
 * FileExtension and SameText.
 */
#include "engine/storage/string_utils.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

bool IsBlank(char c) {
    // The cast keeps bytes from 0x80 up out of the blanks where char is signed; control
    // characters, a zero byte included, do count as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsDelimiter(char c) {
    return c == PathDelim || c == '\\';
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of the last path delimiter, npos when none.
size_t LastDelimiter(const std::string& path) {
    return path.find_last_of("/\\");
}

// C++ division truncates toward zero, so -1 % 7 is -1; adding 7 gives 6 and keeps the result in 0
// to 6.
int64_t FloorMod7(int64_t a) {
    const int64_t r = a % 7;
    return r < 0 ? r + 7 : r;
}

// Day number (0001-01-01 is 1) of 1 January of a year of 1 to 9999.
int64_t FirstOfYear(int year) {
    platform::TDateTime jan1;
    platform::TryEncodeDate(year, 1, 1, jan1);
    return static_cast<int64_t>(jan1) + platform::DateDelta;
}

// Monday is 1 and Sunday 7, day number 1 being a Monday; day 0 gives FloorMod7(-1) + 1 = 7.
int DayOfWeekOfNumber(int64_t dayNumber) {
    return static_cast<int>(FloorMod7(dayNumber - 1)) + 1;
}

// The Monday that starts week 1 of the year whose 1 January is the given day number.
int64_t WeekStart(int64_t jan1) {
    // The first Monday on or after 1 January; the % 7 turns the 7 of a year that starts on a
    // Monday into 0.
    const int64_t firstMonday = jan1 + (8 - DayOfWeekOfNumber(jan1)) % 7;
    // Week 1 is the week holding 4 January. With 1 January a Thursday the first Monday is jan1 +
    // 4, past jan1 + 3, so week 1 began at jan1 - 3; with a Friday it begins at jan1 + 3.
    return jan1 + 3 < firstMonday ? firstMonday - 7 : firstMonday;
}

}  // namespace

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
            // An ended pattern with text left is a mismatch; without this test p could step past
            // the terminator.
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
        // Text "aab" against "%ab" fails at the second "a" with t = 1, p = 2, and restarts at t =
        // 1, p = 0, where the rest matches. Only the last "%" needs retrying, since an earlier one
        // taking more could gain nothing.
        t = backText + 1;
        p = backPattern;
        // p stands on the "%" again, which sets the point anew while text is left. Once the text
        // has ended it is not set, so the next failure returns false and t never passes the
        // terminator.
        backtrack = false;
    }
}

int IsoDayOfWeek(platform::TDateTime date) {
    return DayOfWeekOfNumber(platform::DateTimeToDayNumber(date));
}

int DayOfYear(platform::TDateTime date) {
    int year, month, day;
    if (!platform::DecodeDate(date, year, month, day)) return 0;
    return static_cast<int>(platform::DateTimeToDayNumber(date) - FirstOfYear(year)) + 1;
}

int IsoWeekOfYear(platform::TDateTime date) {
    int year, month, day;
    if (!platform::DecodeDate(date, year, month, day)) return 0;
    const int64_t dayNumber = platform::DateTimeToDayNumber(date);
    const int64_t jan1 = FirstOfYear(year);
    int64_t start = WeekStart(jan1);
    // A day before week 1 belongs to the previous year's last week. 1 January 2021 lies before 4
    // January, so it counts from 30 December 2019: d = 368 and week 53.
    if (dayNumber < start) start = WeekStart(jan1 - (platform::IsLeapYear(year - 1) ? 366 : 365));
    const int64_t d = dayNumber - start;
    if (d == 364) return 1;
    return static_cast<int>((d + 1 + 6) / 7);
}

void TrimCharLeft(char* text, char c) {
    // A zero c would match the terminator and run the loop below beyond the text.
    if (c == '\0') return;
    size_t n = 0;
    while (text[n] == c)
        ++n;
    // The ranges overlap, hence memmove; the + 1 takes the terminator along.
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

// Positions count from 1, so 0 can mean not found; an empty sub also gives 0, where strstr alone
// would report a match at the start.
int SubStrPos(const char* sub, const char* text) {
    if (*sub == '\0') return 0;
    const char* found = std::strstr(text, sub);
    return found == nullptr ? 0 : static_cast<int>(found - text) + 1;
}

int CountSubStr(const char* sub, const char* text) {
    const size_t subLength = std::strlen(sub);
    // An empty sub would be found at the same place forever.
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
    // The terminator is not counted, so the buffer needs one byte more. Replacing "-" by "--" in
    // "a-b-c" gives 5 - 2 + 4 = 7.
    return length - count * std::strlen(sub) + count * std::strlen(replacement);
}

void ReplaceAllSubStr(const char* sub, const char* replacement, const char* text,
                      char* destination) {
    const size_t subLength = std::strlen(sub);
    if (subLength == 0 || std::strcmp(sub, replacement) == 0) {
        // Only this branch allows destination to overlap text; the copying below uses memcpy and
        // reads text while it writes.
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
        // The search resumes in the source behind the match, so inserted text is never searched
        // and replacing "a" by "aa" ends.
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

std::string UndoubleQuotes(char quote, std::string_view text) {
    const auto isQuote = [quote](char c) {
        // Any other quote argument makes both kinds count, but a pair must still be two equal
        // characters.
        if (quote == '"' || quote == '\'') return c == quote;
        return c == '"' || c == '\'';
    };
    std::string reversed;
    reversed.reserve(text.size());
    size_t i = text.size();
    while (i > 0) {
        const char c = text[i - 1];
        reversed += c;
        // A run of n quotes shrinks to n / 2 rounded up, so three become two and a single one
        // stays.
        if (i >= 2 && isQuote(c) && text[i - 2] == c)
            i -= 2;
        else
            --i;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

void SplitFirst(std::string& text, char delimiter, std::string& part) {
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        part = std::move(text);
        // A moved-from string has unspecified contents, and SplitOnBlanks ends its loop on an
        // empty rest.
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
    while (!rest.empty()) {
        // Adjacent blanks give empty parts, "a  b" becoming "a", "" and "b", while one trailing
        // blank adds none.
        SplitFirst(rest, ' ', part);
        list.Add(part);
    }
}

std::string PadLeft(const std::string& text, int width, char c) {
    if (width <= static_cast<int>(text.size())) return text;
    return std::string(static_cast<size_t>(width) - text.size(), c) + text;
}

std::string LeftChars(const std::string& text, int n) {
    if (n <= 0) return {};
    return text.substr(0, static_cast<size_t>(n));
}

std::string RightChars(const std::string& text, int n) {
    if (n <= 0) return {};
    // Tested before the subtraction below, which would otherwise wrap around and make substr
    // throw.
    if (static_cast<size_t>(n) >= text.size()) return text;
    return text.substr(text.size() - static_cast<size_t>(n));
}

int LastPos(const std::string& sub, const std::string& text) {
    if (sub.empty()) return 0;
    const size_t at = text.rfind(sub);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string TrimBlanks(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

std::string NormalizePathDelimiters(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', PathDelim);
    return result;
}

std::string AddTrailingBackslash(const std::string& path) {
    std::string result = TrimBlanks(path);
    // An empty path stays empty; a delimiter would turn it into the root directory.
    if (!result.empty() && result.back() != PathDelim) result += PathDelim;
    return result;
}

std::string RemoveLeadingBackslashes(const std::string& path) {
    std::string result = TrimBlanks(path);
    size_t n = 0;
    while (n < result.size() && result[n] == PathDelim)
        ++n;
    result.erase(0, n);
    return result;
}

std::string RemoveTrailingBackslashes(const std::string& path) {
    std::string result = TrimBlanks(path);
    size_t n = result.size();
    while (n > 0 && result[n - 1] == PathDelim)
        --n;
    // "/" (or "//") is the root directory; without its delimiter it would name none.
    if (n == 0 && !result.empty()) n = 1;
    result.resize(n);
    return result;
}

// Unlike RemoveTrailingBackslashes this reduces "/" to an empty string. Blanks go only before the
// delimiters do, so "/ a /" leaves " a ".
std::string TrimBackslashes(const std::string& path) {
    std::string result = RemoveLeadingBackslashes(path);
    size_t n = result.size();
    while (n > 0 && result[n - 1] == PathDelim)
        --n;
    result.resize(n);
    return result;
}

bool ContainsPath(const std::string& name) {
    // An empty name is answered like one with a path, so callers cannot take false for it.
    if (name.empty()) return true;
    for (char c : name)
        if (c == ':' || IsDelimiter(c)) return true;
    return false;
}

std::string FileExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    const size_t delimiter = LastDelimiter(name);
    // A dot ahead of the last delimiter belongs to a directory: "a.b/c" has no extension.
    if (delimiter != std::string::npos && dot < delimiter) return {};
    return name.substr(dot);
}

std::string RemoveFileExtension(const std::string& name, const std::string& extension) {
    const std::string current = FileExtension(name);
    if (current.empty()) return name;
    // The extension includes its dot and is compared without ASCII case; an empty one lets any
    // extension be removed.
    if (!extension.empty() && !SameText(current, extension)) return name;
    return name.substr(0, name.size() - current.size());
}

std::string ForceFileExtension(const std::string& name, const std::string& expected,
                               const std::string& newExtension) {
    std::string result = TrimBlanks(name);
    const std::string current = FileExtension(result);
    // Only the expected extension is replaced, others are kept: with ".dat" expected and ".idx"
    // new, "t.DAT" becomes "t.idx" but "t.old" becomes "t.old.idx".
    if (SameText(current, expected)) result.resize(result.size() - current.size());
    return result + newExtension;
}

std::string FileBaseName(const std::string& path, const std::string& extension) {
    const size_t delimiter = LastDelimiter(path);
    const std::string name = delimiter == std::string::npos ? path : path.substr(delimiter + 1);
    return RemoveFileExtension(name, extension);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int count) {
    // Longer common runs report 254, and a count of zero or less reports 0 without reading a byte.
    const int limit = std::min(count, 254);
    int n = 0;
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// The pointer names the last byte of the run and the count walks backwards from it, so the bytes
// before it must be readable.
int TrailingZeroCount(const uint8_t* last, int count) {
    const int limit = std::min(count, 254);
    int n = 0;
    while (n < limit && *(last - n) == 0)
        ++n;
    return n;
}

void FillZero(void* buffer, int count) {
    // At most 255 bytes are cleared per call; bytes beyond that keep their contents.
    if (count > 0) std::memset(buffer, 0, static_cast<size_t>(std::min(count, 255)));
}

}  // namespace quarne
