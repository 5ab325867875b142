// Word splitting, word keys and the stored and remote forms of the full-text parameters
// (text_words.h).
#include "engine/session/text_words.h"

#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/key_encoding.h"
#include "engine/storage/literal_checks.h"
#include "engine/storage/os_locale.h"

namespace quarne {

// Cuts text into counted words, builds index keys from those words, and packs the stop words and
// the two character sets into page-sized areas and back. SplitIndexWords drives the word side: it
// tests a character against the space set, then the include set, and hands finished words to
// AddWord, which keeps the list sorted and its counts capped. The stored form carries no page
// directory, so TParamsWriter and TParamsReader must decide alike when to move to the next area.
// The functions share no changing state and work on their arguments.
bool IsWordSeparatorChar(unsigned char c) {
    return std::strchr("*+,-./:;<=>\\`", c) != nullptr && c != 0;
}

const std::vector<std::string>& GetDefaultStopWords() {
    static const std::vector<std::string> words = {
        "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
        "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    return words;
}

TTextCharSet GetDefaultSpaceChars() {
    TTextCharSet set{};
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 1; c <= 255; ++c)
        if (c <= 32 || IsWordSeparatorChar(static_cast<unsigned char>(c)))
            CharSetInclude(set, static_cast<unsigned char>(c));
    return set;
}

TTextCharSet GetDefaultIncludeChars() {
    TTextCharSet set{};
    for (int c = 33; c <= 255; ++c)
        if (IsIdentChar(static_cast<unsigned char>(c)))
            CharSetInclude(set, static_cast<unsigned char>(c));
    return set;
}

bool IsEmptyCharSet(const TTextCharSet& set) {
    for (uint8_t byte : set)
        if (byte != 0) return false;
    return true;
}

namespace {

void AddWord(TLanguageStringList& target, const std::string& word) {
    int index = 0;
    // When the word is missing, index comes back as its place in the sort order, so the Insert
    // below keeps the list sorted. A repeated word keeps its first spelling and only raises the
    // count, which stops at MaxWordCount instead of growing further.
    if (target.Find(word, index)) {
        const intptr_t count = target.Objects(index);
        if (count < MaxWordCount) target.SetObject(index, count + 1);
        return;
    }
    target.Insert(index, word, 1);
}

}  // namespace

// With the default sets "re-open" gives "re" and "open", because "-" is a space character, while
// "don't" gives "dont", because the apostrophe is in neither set and is dropped without ending the
// word.
void SplitIndexWords(const char* text, size_t length, TLanguageStringList& target, bool wildcards,
                     const TTextCharSet& spaceChars, const TTextCharSet& includeChars) {
    target.Clear();
    target.SetSorted(true);
    target.Duplicates = platform::TDuplicates::dupIgnore;
    std::string word;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool star = wildcards && c == '*';
        // The star is tested first because the default space set contains it: a search for "data*"
        // keeps "data*" with wildcards and gives "data" without. A character that is in both sets
        // counts as a space and ends the word.
        if (!star && CharSetContains(spaceChars, c)) {
            if (!word.empty()) AddWord(target, word);
            word.clear();
        } else if (star || CharSetContains(includeChars, c)) {
            // A NUL would end the word in its key and in every comparison.
            if (c != 0 && word.size() < static_cast<size_t>(MaxIndexWordLength))
                word.push_back(static_cast<char>(c));
        }
    }
    // A text need not end in a space character, so the last word is still pending here.
    if (!word.empty()) AddWord(target, word);
}

// For field 5 and the word CAT the key starts 1, 0, 5, then holds CAT from byte 3, zeros up to
// byte 63 and the identity in bytes 64 to 67.
void BuildWordKey(uint16_t fieldNo, const std::string& upperWord, int32_t id, uint8_t* key) {
    std::memset(key, 0, WordKeySize);
    key[0] = 1;
    EncodeWordKey(fieldNo, key + WordKeyFieldOffset);
    // At most 60 of the 61 word bytes are filled, so the zeroed key always keeps a terminator
    // between the word and the identity.
    const size_t n = std::min(upperWord.size(), static_cast<size_t>(MaxIndexWordLength));
    std::memcpy(key + WordKeyWordOffset, upperWord.data(), n);
    EncodeIntegerKey(id, key + WordKeyIdOffset);
}

std::string CharSetToString(const TTextCharSet& set) {
    std::string text;
    for (int c = 1; c <= 255; ++c)
        if (CharSetContains(set, static_cast<unsigned char>(c)))
            text.push_back(static_cast<char>(c));
    return text;
}

TTextCharSet StringToCharSet(const std::string& text) {
    TTextCharSet set{};
    for (char c : text)
        CharSetInclude(set, static_cast<unsigned char>(c));
    return set;
}

bool SameStringLists(uint16_t languageId, uint16_t sortId, const platform::TStringList* a,
                     const platform::TStringList* b) {
    // With one list absent the pointers are equal only if both are, so an absent list differs from
    // an empty one.
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Count() != b->Count()) return false;
    for (int i = 0; i < a->Count(); ++i)
        if (LocaleCompareStr(languageId, sortId, a->Strings(i).c_str(), true, 0,
                             b->Strings(i).c_str()) != 0)
            return false;
    return true;
}

// ---- The stored form ----

namespace {

// Lays numbers and runs over data areas: a piece that would not fit whole in the rest of
// the current area starts at the beginning of the next.
class TParamsWriter {
public:
    // With 4079 bytes used, a 4-byte number still fits exactly (4083). With 4081 used it would end
    // at 4085, so it opens a new zero-filled area and the last two bytes stay zero. An empty piece
    // takes no room and does not open an area once one exists.
    void Put(const void* data, size_t size) {
        if (Pages.empty() || Position + size > static_cast<size_t>(TextParamsPageDataSize)) {
            Pages.emplace_back().fill(0);
            Position = 0;
        }
        if (size > 0) std::memcpy(Pages.back().data() + Position, data, size);
        Position += size;
    }
    void PutI32(int32_t value) {
        uint8_t bytes[4];
        StoreI32LE(bytes, value);
        Put(bytes, 4);
    }
    std::vector<TTextParamsPage> Pages;

private:
    size_t Position = 0;
};

class TParamsReader {
public:
    explicit TParamsReader(const std::vector<TTextParamsPage>& pages) : Pages(pages) {}
    // False when the piece does not fit a data area or the chain ends first.
    bool Get(void* target, size_t size) {
        // A piece larger than a whole area could not have been written, and no change of page
        // would make it fit.
        if (size > static_cast<size_t>(TextParamsPageDataSize)) return false;
        // The same test as in TParamsWriter::Put, so the reader skips the unused tail exactly
        // where the writer left one. Page starts at -1 so that the first read moves to area 0.
        if (Page < 0 || Position + size > static_cast<size_t>(TextParamsPageDataSize)) {
            ++Page;
            Position = 0;
        }
        if (static_cast<size_t>(Page) >= Pages.size()) return false;
        if (size > 0) std::memcpy(target, Pages[static_cast<size_t>(Page)].data() + Position, size);
        Position += size;
        return true;
    }
    bool GetI32(int32_t& value) {
        uint8_t bytes[4];
        if (!Get(bytes, 4)) return false;
        value = LoadI32LE(bytes);
        return true;
    }
    // The stored size must match before the bytes are read, so Get can't write past the set.
    bool GetSet(TTextCharSet& set) {
        int32_t size = 0;
        return GetI32(size) && size == static_cast<int32_t>(set.size()) &&
               Get(set.data(), set.size());
    }

private:
    const std::vector<TTextParamsPage>& Pages;
    int Page = -1;
    size_t Position = 0;
};

}  // namespace

std::vector<TTextParamsPage> EncodeTextIndexParams(const platform::TStringList& stopWords,
                                                   const TTextCharSet& spaceChars,
                                                   const TTextCharSet& includeChars) {
    TParamsWriter writer;
    writer.PutI32(stopWords.Count());
    for (int i = 0; i < stopWords.Count(); ++i) {
        const std::string& word = stopWords.Strings(i);
        // The cut length is what gets stored, so the length and the bytes after it agree. A word
        // of the full 4083 bytes fills an area by itself.
        const size_t n = std::min(word.size(), static_cast<size_t>(MaxStoredStopWordLength));
        writer.PutI32(static_cast<int32_t>(n));
        writer.Put(word.data(), n);
    }
    writer.PutI32(static_cast<int32_t>(spaceChars.size()));
    writer.Put(spaceChars.data(), spaceChars.size());
    writer.PutI32(static_cast<int32_t>(includeChars.size()));
    writer.Put(includeChars.data(), includeChars.size());
    // Pages is a member of a local object, so without the move the return would copy the areas.
    return std::move(writer.Pages);
}

bool DecodeTextIndexParams(const std::vector<TTextParamsPage>& pages,
                           platform::TStringList& stopWords, TTextCharSet& spaceChars,
                           TTextCharSet& includeChars) {
    stopWords.Clear();
    TParamsReader reader(pages);
    int32_t count = 0;
    if (!reader.GetI32(count) || count < 0) return false;
    std::string word;
    // A count that is too large ends at the first read past the last area, since each round takes
    // at least the four length bytes.
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        if (!reader.GetI32(length) || length < 0 || length > MaxStoredStopWordLength) return false;
        word.resize(static_cast<size_t>(length));
        if (!reader.Get(word.data(), word.size())) return false;
        stopWords.Add(word);
    }
    // The sets are read into locals and handed over only when both are complete. On failure the
    // caller's sets are unchanged, while stopWords may hold the words read so far.
    TTextCharSet space{};
    TTextCharSet include{};
    if (!reader.GetSet(space) || !reader.GetSet(include)) return false;
    spaceChars = space;
    includeChars = include;
    return true;
}

}  // namespace quarne
