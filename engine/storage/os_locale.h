// The engine's locale services: string and character comparison and case mapping under a
// Windows language and sort identifier, done with ICU. Text is single-byte: strings are
// decoded from the language's ANSI code page (Windows-1252 without a language) only to be
// compared. Case mapping is always one byte to one byte.
//
// Language 0 means "no language": comparisons are then byte-wise (case-insensitive ones on
// the Windows-1252 upper-case map), and case mapping uses the Windows-1252 maps.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

// True when the locale (MakeLocaleId) names a language ICU has a collator for.
bool IsLocaleInstalled(uint32_t localeId);

// The ANSI code page of a language (1252 for language 0 and the western languages,
// 1250, 1251, 1253 ... for the others).
int AnsiCodePage(uint16_t language);

// -1, 0 or 1. With a language: collation of the two one-character strings, case-sensitive,
// accent-insensitive, ties broken so that distinct bytes never compare equal only when the
// collation itself cannot tell them apart and they are control bytes (see the .cpp).
// Without a language: both upper-cased on the 1252 map, then compared as bytes.
int LocaleCompareChar(uint16_t language, uint16_t sort, unsigned char c1, unsigned char c2);
// LocaleCompareChar; the LIKE matcher's and the cursor's character comparison.
int LikeCompareChar(uint16_t language, uint16_t sort, unsigned char c1, unsigned char c2);

// -1, 0 or 1. length 0 compares the whole null-terminated texts; a length compares at most
// that many characters of each.
int LocaleCompareStr(uint16_t language, uint16_t sort, const char* s1, bool caseInsensitive,
                     int length, const char* s2);

// Map a null-terminated text in place, one byte to one byte.
void LocaleUpperCase(uint16_t language, uint16_t sort, char* text);
void LocaleLowerCase(uint16_t language, uint16_t sort, char* text);
// Convenience forms on std::string.
std::string LocaleUpperCaseStr(uint16_t language, uint16_t sort, const std::string& text);
std::string LocaleLowerCaseStr(uint16_t language, uint16_t sort, const std::string& text);

// The one-byte case maps of a language (256 entries, valid for the whole process).
const unsigned char* UpperCaseMap(uint16_t language);
const unsigned char* LowerCaseMap(uint16_t language);

// The original platform's version queries; this platform reports an NT-family 5.1, so the
// engine's Windows 95 flag is never set.
double WindowsVersion();
int WindowsPlatform();

}  // namespace quarne
