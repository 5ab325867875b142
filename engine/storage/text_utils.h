// Operations on single-byte texts: null-terminated texts (const char*, or char* when changed
// in place) and short texts (names, at most 255 characters, as std::string): trimming,
// searching, replacing, splitting, cutting, and the ASCII case-insensitive equality that the
// platform's names compare by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/classes/string_list.h"

namespace quarne {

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
// A copy in which each doubled character of quotes (one kind of quote, or several) becomes
// one, pairing from the end.
std::string UndoubleQuotes(std::string_view quotes, std::string_view text);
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
// "Blanks" are the characters up to and including ' ', trimmed at both ends as the
// platform's Trim does.
std::string TrimBlanks(std::string_view text);
// ASCII case-insensitive equality, as the platform's file names compare.
bool SameText(std::string_view a, std::string_view b);

}  // namespace quarne
