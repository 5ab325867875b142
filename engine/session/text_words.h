// The words of the full-text index, apart from any cursor: how a text splits into words
// under a table's space and include characters, the default parameters (stop words and the
// two character sets), the 68-byte key of a word, the character sets' remote form, and the
// stored form of the parameters as a byte stream laid over the 4083-byte data areas of a
// chain of raw index pages. The cursor's full-text upkeep (text_index_upkeep.h) loads and stores the
// parameters through its table's index file and keeps the keys in index slot 32; this file
// only computes, so it is tested on its own.
//
// Word lists are TLanguageStringLists (sorted, duplicates ignored, compared case-insensitively
// under the table's language): each distinct word is held once, written as it first occurred,
// and its item value is how often it occurred (at most 65535).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/session/table_definition.h"
#include "engine/storage/index_page.h"
#include "engine/storage/language_string_list.h"

namespace quarne {

// A word keeps its first 60 characters: its key has 61 bytes for it and a terminator, and
// the search words are cut alike, so the index and a scan agree about long words.
constexpr int MaxIndexWordLength = 60;
constexpr intptr_t MaxWordCount = 65535;

// The word key: 1, the field number (big-endian), the upper-cased word zero-padded, and the
// record's identity as an integer key.
constexpr int WordKeySize = 68;
constexpr int WordKeyFieldOffset = 1;
constexpr int WordKeyWordOffset = 3;
constexpr int WordKeyWordSize = 61;
constexpr int WordKeyIdOffset = 64;

// The stored form: every number and every run of bytes lies whole inside one data area.
constexpr int TextParamsPageDataSize = IndexPageDataSize;  // 4083
constexpr int32_t MaxStoredStopWordLength = TextParamsPageDataSize;
using TTextParamsPage = std::array<uint8_t, TextParamsPageDataSize>;

// * + , - . / : ; < = > \ and the grave accent: they end words and names.
bool IsWordSeparatorChar(unsigned char c);
// The 22 default stop words, upper case, in order.
const std::vector<std::string>& GetDefaultStopWords();
// Characters 1 to 32 and the word separators.
TTextCharSet GetDefaultSpaceChars();
// The identifier characters from 33 to 255: digits, letters, "_" and 128 to 254.
TTextCharSet GetDefaultIncludeChars();
bool IsEmptyCharSet(const TTextCharSet& set);

// Splits length bytes of text into target (cleared first; its language decides which words
// are equal). A space character ends a word; an include character is added while the word
// holds fewer than MaxIndexWordLength characters; any other character is skipped. With
// wildcards "*" is never a space and always part of the word. Each item's value counts
// its word's occurrences, stopping at MaxWordCount.
void SplitIndexWords(const char* text, size_t length, TLanguageStringList& target, bool wildcards,
                     const TTextCharSet& spaceChars, const TTextCharSet& includeChars);

// The key of a word (upper-cased by the caller) of field fieldNo of the record with identity
// id. key: WordKeySize bytes.
void BuildWordKey(uint16_t fieldNo, const std::string& upperWord, int32_t id, uint8_t* key);

// The members 1 to 255 in ascending order (0 is never sent), and back.
std::string CharSetToString(const TTextCharSet& set);
TTextCharSet StringToCharSet(const std::string& text);

// Both absent, or both present with the same count and equal items position by position
// (case-insensitive under the language).
bool SameStringLists(uint16_t languageId, uint16_t sortId, const platform::TStringList* a,
                     const platform::TStringList* b);

// The stored form of the parameters, one data area per page of the chain. Stop words longer
// than MaxStoredStopWordLength are cut to it.
std::vector<TTextParamsPage> EncodeTextIndexParams(const platform::TStringList& stopWords,
                                                   const TTextCharSet& spaceChars,
                                                   const TTextCharSet& includeChars);
// The parameters from the data areas of a chain, in order; false when the stream does not
// keep the layout (a negative count, a length beyond a data area, a set size other than 32,
// a chain that ends too soon). stopWords is cleared first and keeps its own sorting.
bool DecodeTextIndexParams(const std::vector<TTextParamsPage>& pages,
                           platform::TStringList& stopWords, TTextCharSet& spaceChars,
                           TTextCharSet& includeChars);

}  // namespace quarne
