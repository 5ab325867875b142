// Locale services on ICU. Three kinds of process-wide, build-once data serve every call:
//  - per ANSI code page: the byte-to-UTF-16 table and the one-byte upper and lower case maps;
//  - per ICU locale: the case-sensitive and the case-insensitive collator;
//  - per language and sort: which code page and collators apply, which bytes are completely
//    ignorable, and the rank of every byte under character comparison.
// All of it is created on first use and kept until the process ends (never destroyed, so no
// static destructor can pull a collator away from a late caller). Collators are only read
// after they are set up; ICU allows concurrent use of const collators.
#include "engine/storage/os_locale.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <unordered_map>

#include "engine/storage/locale_ids.h"

namespace quarne {

namespace {

// ---------------------------------------------------------------------------------------------
// Code pages

constexpr std::array<int, 10> kCodePageNumbers = {1252, 1250, 1251, 1253, 1254,
                                                  1255, 1256, 1257, 1258, 874};

struct TCodePage {
    int Number = 0;
    std::array<UChar, 256> ToUnicode{};
    std::array<unsigned char, 256> Upper{};
    std::array<unsigned char, 256> Lower{};
    // Scripts with combining marks need ICU's normalisation check to compare correctly.
    bool HasCombiningMarks = false;
};

// The byte whose character is c, or -1 when the code page has none.
int EncodeChar(const TCodePage& page, UChar32 c) {
    for (int b = 0; b < 256; ++b)
        if (page.ToUnicode[static_cast<size_t>(b)] == c) return b;
    return -1;
}

void BuildCodePage(TCodePage& page, int number) {
    page.Number = number;
    page.HasCombiningMarks = number == 1255 || number == 1256 || number == 1258 || number == 874;
    char name[32];
    std::snprintf(name, sizeof name, "windows-%d", number);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_SUCCESS(status))
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const bool haveConverter = converter != nullptr && U_SUCCESS(status);
    for (int b = 0; b < 256; ++b) {
        UChar decoded = 0;
        bool defined = false;
        if (haveConverter) {
            const char in = static_cast<char>(b);
            UChar out[4];
            UErrorCode err = U_ZERO_ERROR;
            const int32_t n = ucnv_toUChars(converter, out, 4, &in, 1, &err);
            if (U_SUCCESS(err) && n == 1) {
                decoded = out[0];
                defined = true;
            }
        }
        // Bytes the code page leaves undefined get a private-use character of their own: they
        // stay distinct, sort after every letter and keep their byte order among themselves.
        if (!defined) decoded = static_cast<UChar>(haveConverter ? 0xF700 + b : b);
        page.ToUnicode[static_cast<size_t>(b)] = decoded;
    }
    if (converter != nullptr) ucnv_close(converter);
    for (int b = 0; b < 256; ++b) {
        const UChar32 c = page.ToUnicode[static_cast<size_t>(b)];
        const int upper = EncodeChar(page, u_toupper(c));
        const int lower = EncodeChar(page, u_tolower(c));
        page.Upper[static_cast<size_t>(b)] = static_cast<unsigned char>(upper >= 0 ? upper : b);
        page.Lower[static_cast<size_t>(b)] = static_cast<unsigned char>(lower >= 0 ? lower : b);
    }
}

class TCodePages {
public:
    TCodePages() {
        for (size_t i = 0; i < Pages.size(); ++i)
            BuildCodePage(Pages[i], kCodePageNumbers[i]);
    }
    const TCodePage& Get(int number) const {
        for (const TCodePage& page : Pages)
            if (page.Number == number) return page;
        return Pages[0];
    }

private:
    std::array<TCodePage, kCodePageNumbers.size()> Pages;
};

const TCodePages& CodePages() {
    static const TCodePages pages;
    return pages;
}

const TCodePage& CodePage1252() {
    static const TCodePage& page = CodePages().Get(1252);
    return page;
}

// ---------------------------------------------------------------------------------------------
// Languages and collators

struct TLocaleEntry {
    const TCodePage* Page = nullptr;
    const UCollator* CaseSensitive = nullptr;
    const UCollator* CaseInsensitive = nullptr;
    bool Installed = false;
    // Bytes whose character has no collation weight at any level (most control characters).
    std::array<bool, 256> Ignorable{};
    // Where a shared prefix may be cut: not after a byte that may join what follows (it is not
    // the last character of some contraction, or its decomposition ends in a combining mark),
    // not before one that attaches to what precedes (a combining mark).
    std::array<bool, 256> JoinsNext{};
    std::array<bool, 256> AttachesPrevious{};
    // Character comparison is a comparison of these ranks.
    std::array<unsigned char, 256> Rank{};
};

struct TCollatorPair {
    UCollator* CaseSensitive = nullptr;
    UCollator* CaseInsensitive = nullptr;
};

UCollator* OpenCollator(const std::string& locale, bool caseLevel, bool normalize) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status)) {
        if (collator != nullptr) ucol_close(collator);
        return nullptr;
    }
    // Accents never count; case counts only on the case level; punctuation and symbols take
    // part like letters (string sort rather than word sort).
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (normalize) ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        return nullptr;
    }
    return collator;
}

// The ICU locale of a language and sort; known is false when ICU cannot name the language or
// does not know the sort (the language's default order is used then).
std::string ResolveLocale(uint16_t language, uint16_t sort, bool& known) {
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = uloc_getLocaleForLCID(language, name, sizeof name, &status);
    if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof name)) {
        known = false;
        return "root";
    }
    std::string base(name, static_cast<size_t>(n));
    known = true;
    if (sort == 0) return base;
    // Every German variant offers the phone-book order, not only Germany's own identifier.
    if ((language & 0x3FF) == 0x07 && sort == 1) return base + "@collation=phonebook";
    status = U_ZERO_ERROR;
    n = uloc_getLocaleForLCID(MakeLocaleId(language, sort), name, sizeof name, &status);
    if (U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof name) &&
        std::memchr(name, '@', static_cast<size_t>(n)) != nullptr)
        return std::string(name, static_cast<size_t>(n));
    known = false;
    return base;
}

int CompareUnderCollator(const TLocaleEntry& entry, const UCollator* collator,
                         const unsigned char* a, size_t na, const unsigned char* b, size_t nb);

class TLocaleRegistry {
public:
    const TLocaleEntry& Get(uint16_t language, uint16_t sort) {
        std::lock_guard<std::mutex> guard(Lock);
        std::unique_ptr<TLocaleEntry>& slot = Entries[MakeLocaleId(language, sort)];
        if (!slot) slot = Build(language, sort);
        return *slot;
    }

private:
    std::unique_ptr<TLocaleEntry> Build(uint16_t language, uint16_t sort) {
        auto entry = std::make_unique<TLocaleEntry>();
        entry->Page = &CodePages().Get(AnsiCodePage(language));
        bool known = false;
        const std::string locale = ResolveLocale(language, sort, known);
        const TCollatorPair& pair = Collators(locale, entry->Page->HasCombiningMarks);
        entry->CaseSensitive = pair.CaseSensitive;
        entry->CaseInsensitive = pair.CaseInsensitive;
        entry->Installed = known && pair.CaseSensitive != nullptr;
        FindIgnorables(*entry, locale);
        FindUnsafe(*entry);
        RankBytes(*entry);
        return entry;
    }

    const TCollatorPair& Collators(const std::string& locale, bool normalize) {
        auto found = CollatorCache.find(locale);
        if (found != CollatorCache.end()) return found->second;
        TCollatorPair pair;
        pair.CaseSensitive = OpenCollator(locale, true, normalize);
        pair.CaseInsensitive = OpenCollator(locale, false, normalize);
        if (pair.CaseSensitive == nullptr || pair.CaseInsensitive == nullptr) {
            if (pair.CaseSensitive != nullptr) ucol_close(pair.CaseSensitive);
            if (pair.CaseInsensitive != nullptr) ucol_close(pair.CaseInsensitive);
            pair = TCollatorPair{};
        }
        return CollatorCache.emplace(locale, pair).first->second;
    }

    // A byte is completely ignorable when its character weighs nothing even at the tertiary
    // level; accents (secondary weights) and letters are not.
    static void FindIgnorables(TLocaleEntry& entry, const std::string& locale) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* full = ucol_open(locale.c_str(), &status);
        if (U_FAILURE(status)) {
            if (full != nullptr) ucol_close(full);
            return;
        }
        ucol_setAttribute(full, UCOL_STRENGTH, UCOL_TERTIARY, &status);
        for (size_t b = 0; b < 256; ++b) {
            const UChar c = entry.Page->ToUnicode[b];
            entry.Ignorable[b] = ucol_strcoll(full, &c, 1, nullptr, 0) == UCOL_EQUAL;
        }
        ucol_close(full);
    }

    // Every character but the last of a contraction or of a context mapping (such as a middle
    // dot after "l") joins what follows; so does a letter whose decomposition ends in a
    // combining mark. A character whose decomposition starts with one attaches to what
    // precedes.
    static void FindUnsafe(TLocaleEntry& entry) {
        entry.JoinsNext.fill(true);  // without the contractions no prefix is ever skipped
        for (size_t b = 0; b < 256; ++b) {
            const UChar c = entry.Page->ToUnicode[b];
            entry.AttachesPrevious[b] =
                u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0;
        }
        if (entry.CaseSensitive == nullptr) return;
        UErrorCode status = U_ZERO_ERROR;
        USet* contractions = uset_openEmpty();
        ucol_getContractionsAndExpansions(entry.CaseSensitive, contractions, nullptr, true,
                                          &status);
        if (U_SUCCESS(status)) {
            std::unordered_map<UChar, unsigned char> byteOf;
            for (size_t b = 0; b < 256; ++b) {
                const UChar c = entry.Page->ToUnicode[b];
                byteOf.emplace(c, static_cast<unsigned char>(b));
                entry.JoinsNext[b] =
                    entry.AttachesPrevious[b] ||
                    u_getIntPropertyValue(c, UCHAR_TRAIL_CANONICAL_COMBINING_CLASS) != 0;
            }
            const int32_t items = uset_getItemCount(contractions);
            for (int32_t i = 0; i < items && U_SUCCESS(status); ++i) {
                UChar32 start = 0, end = 0;
                UChar text[64];
                const int32_t n = uset_getItem(contractions, i, &start, &end, text, 64, &status);
                for (int32_t k = 0; k + 1 < n; ++k) {
                    const auto found = byteOf.find(text[k]);
                    if (found != byteOf.end()) entry.JoinsNext[found->second] = true;
                }
            }
            if (U_FAILURE(status)) entry.JoinsNext.fill(true);
        }
        uset_close(contractions);
    }

    static void RankBytes(TLocaleEntry& entry) {
        std::array<unsigned char, 256> order;
        std::iota(order.begin(), order.end(), 0);
        auto compare = [&entry](unsigned char x, unsigned char y) {
            return CompareUnderCollator(entry, entry.CaseSensitive, &x, 1, &y, 1);
        };
        std::stable_sort(order.begin(), order.end(), [&compare](unsigned char x, unsigned char y) {
            return compare(x, y) < 0;
        });
        unsigned char rank = 0;
        entry.Rank[order[0]] = 0;
        for (size_t i = 1; i < order.size(); ++i) {
            if (compare(order[i - 1], order[i]) != 0) ++rank;
            entry.Rank[order[i]] = rank;
        }
    }

    std::mutex Lock;
    std::unordered_map<uint32_t, std::unique_ptr<TLocaleEntry>> Entries;
    std::unordered_map<std::string, TCollatorPair> CollatorCache;
};

TLocaleRegistry& Registry() {
    static TLocaleRegistry* registry = new TLocaleRegistry();  // lives until the process ends
    return *registry;
}

const TLocaleEntry& LocaleEntry(uint16_t language, uint16_t sort) {
    // Key comparisons ask for the same language over and over: skip the lock for a repeat.
    thread_local uint32_t lastId = 0;
    thread_local const TLocaleEntry* last = nullptr;
    const uint32_t id = MakeLocaleId(language, sort);
    if (last == nullptr || lastId != id) {
        last = &Registry().Get(language, sort);
        lastId = id;
    }
    return *last;
}

// ---------------------------------------------------------------------------------------------
// Comparison

// A text decoded for ICU, on the stack unless it is unusually long.
class TUnicodeText {
public:
    TUnicodeText(const TCodePage& page, const unsigned char* text, size_t length) {
        if (length > static_cast<size_t>(INT32_MAX)) length = static_cast<size_t>(INT32_MAX);
        UChar* out = Stack;
        if (length > kStackChars) {
            Heap.reset(new UChar[length]);
            out = Heap.get();
        }
        for (size_t i = 0; i < length; ++i)
            out[i] = page.ToUnicode[text[i]];
        Chars = out;
        Length = static_cast<int32_t>(length);
    }
    TUnicodeText(const TUnicodeText&) = delete;
    TUnicodeText& operator=(const TUnicodeText&) = delete;

    const UChar* Chars = nullptr;
    int32_t Length = 0;

private:
    static constexpr size_t kStackChars = 512;
    UChar Stack[kStackChars];
    std::unique_ptr<UChar[]> Heap;
};

// Decides between two texts the collator found equal, by their completely ignorable bytes.
// The collator drops those bytes, so "ab" and "a<control>b" would be the same key; a unique
// index could then refuse a distinct value and a search could land on the wrong record. Each
// text is reduced to its ignorable bytes, each paired with the number of other bytes before
// it, and the two sequences are compared pair by pair (position first, then byte; a sequence
// that ends first is lower). Texts without ignorable bytes keep the collator's answer, so
// letters that differ only by accents (or by case, when asked) still compare equal. Ordering
// by collation first and by this sequence second stays a total order, which the collation
// map and the index pages rely on.
int CompareIgnorables(const TLocaleEntry& entry, const unsigned char* a, size_t na,
                      const unsigned char* b, size_t nb) {
    size_t i = 0, j = 0, posA = 0, posB = 0;
    for (;;) {
        while (i < na && !entry.Ignorable[a[i]]) {
            ++i;
            ++posA;
        }
        while (j < nb && !entry.Ignorable[b[j]]) {
            ++j;
            ++posB;
        }
        const bool endA = i == na, endB = j == nb;
        if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
        if (posA != posB) return posA < posB ? -1 : 1;
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
}

// Byte comparison of two counted texts, optionally through a case map (the fallback when ICU
// has no collator at all).
int CompareMappedBytes(const unsigned char* map, const unsigned char* a, size_t na,
                       const unsigned char* b, size_t nb) {
    const size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = map != nullptr ? map[a[i]] : a[i];
        const unsigned char y = map != nullptr ? map[b[i]] : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
}

// Length of the common prefix of two texts of at least n bytes each, a word at a time.
size_t SharedPrefix(const unsigned char* a, const unsigned char* b, size_t n) {
    size_t p = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; p + 8 <= n; p += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + p, 8);
            std::memcpy(&y, b + p, 8);
            if (x != y) return p + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (p < n && a[p] == b[p])
        ++p;
    return p;
}

int CompareUnderCollator(const TLocaleEntry& entry, const UCollator* collator,
                         const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
    // Keys next to each other share long prefixes: only the rest is decoded and collated. The
    // cut moves back while the character before it could start or continue a contraction or
    // the character after it is a combining mark, so no collation element spans the cut and
    // the answer is that of the whole texts (ICU's own prefix skip works the same way).
    size_t p = SharedPrefix(a, b, std::min(na, nb));
    if (p == na && p == nb) return 0;
    if (collator == nullptr) return CompareMappedBytes(nullptr, a, na, b, nb);
    while (p > 0 && (entry.JoinsNext[a[p - 1]] || (p < na && entry.AttachesPrevious[a[p]]) ||
                     (p < nb && entry.AttachesPrevious[b[p]])))
        --p;
    const TUnicodeText ua(*entry.Page, a + p, na - p);
    const TUnicodeText ub(*entry.Page, b + p, nb - p);
    const UCollationResult r = ucol_strcoll(collator, ua.Chars, ua.Length, ub.Chars, ub.Length);
    if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    return CompareIgnorables(entry, a, na, b, nb);
}

const unsigned char* AsBytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
}

void MapInPlace(const unsigned char* map, char* text) {
    if (text == nullptr) return;
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p)
        *p = map[*p];
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int AnsiCodePage(uint16_t language) {
    switch (language & 0x3FF) {
        case 0x05:  // Czech
        case 0x0E:  // Hungarian
        case 0x15:  // Polish
        case 0x18:  // Romanian
        case 0x1B:  // Slovak
        case 0x1C:  // Albanian
        case 0x24:  // Slovenian
            return 1250;
        case 0x1A:  // Croatian and Serbian: Latin script, except Serbian written in Cyrillic
            return (language >> 10) == 3 ? 1251 : 1250;
        case 0x02:  // Bulgarian
        case 0x19:  // Russian
        case 0x22:  // Ukrainian
        case 0x23:  // Belarusian
            return 1251;
        case 0x08:  // Greek
            return 1253;
        case 0x1F:  // Turkish
            return 1254;
        case 0x0D:  // Hebrew
            return 1255;
        case 0x01:  // Arabic
        case 0x29:  // Farsi
            return 1256;
        case 0x25:  // Estonian
        case 0x26:  // Latvian
        case 0x27:  // Lithuanian
            return 1257;
        case 0x2A:  // Vietnamese
            return 1258;
        case 0x1E:  // Thai
            return 874;
        default:
            return 1252;
    }
}

bool IsLocaleInstalled(uint32_t localeId) {
    const auto language = static_cast<uint16_t>(localeId & 0xFFFF);
    if (language == 0) return true;
    return LocaleEntry(language, static_cast<uint16_t>(localeId >> 16)).Installed;
}

int LocaleCompareChar(uint16_t language, uint16_t sort, unsigned char c1, unsigned char c2) {
    if (language == 0) {
        const auto& upper = CodePage1252().Upper;
        const unsigned char x = upper[c1], y = upper[c2];
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    const TLocaleEntry& entry = LocaleEntry(language, sort);
    const unsigned char x = entry.Rank[c1], y = entry.Rank[c2];
    return x == y ? 0 : (x < y ? -1 : 1);
}

int LikeCompareChar(uint16_t language, uint16_t sort, unsigned char c1, unsigned char c2) {
    return LocaleCompareChar(language, sort, c1, c2);
}

int LocaleCompareStr(uint16_t language, uint16_t sort, const char* s1, bool caseInsensitive,
                     int length, const char* s2) {
    const unsigned char* a = AsBytes(s1);
    const unsigned char* b = AsBytes(s2);
    if (language == 0) {
        // Byte order with the terminators taking part, so a prefix sorts first; reading stops
        // at the first terminator or after length bytes, never beyond either text.
        const unsigned char* map = caseInsensitive ? CodePage1252().Upper.data() : nullptr;
        const size_t limit = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
        for (size_t i = 0; i < limit; ++i) {
            const unsigned char x = map != nullptr ? map[a[i]] : a[i];
            const unsigned char y = map != nullptr ? map[b[i]] : b[i];
            if (x != y) return x < y ? -1 : 1;
            if (x == 0) return 0;  // the maps send only the terminator to 0
        }
        return 0;
    }
    const size_t na = length > 0
                          ? strnlen(reinterpret_cast<const char*>(a), static_cast<size_t>(length))
                          : std::strlen(reinterpret_cast<const char*>(a));
    const size_t nb = length > 0
                          ? strnlen(reinterpret_cast<const char*>(b), static_cast<size_t>(length))
                          : std::strlen(reinterpret_cast<const char*>(b));
    const TLocaleEntry& entry = LocaleEntry(language, sort);
    if (entry.CaseSensitive == nullptr) {
        const unsigned char* map = caseInsensitive ? entry.Page->Upper.data() : nullptr;
        return CompareMappedBytes(map, a, na, b, nb);
    }
    return CompareUnderCollator(
        entry, caseInsensitive ? entry.CaseInsensitive : entry.CaseSensitive, a, na, b, nb);
}

const unsigned char* UpperCaseMap(uint16_t language) {
    return CodePages().Get(AnsiCodePage(language)).Upper.data();
}

const unsigned char* LowerCaseMap(uint16_t language) {
    return CodePages().Get(AnsiCodePage(language)).Lower.data();
}

void LocaleUpperCase(uint16_t language, uint16_t /*sort*/, char* text) {
    MapInPlace(UpperCaseMap(language), text);
}

void LocaleLowerCase(uint16_t language, uint16_t /*sort*/, char* text) {
    MapInPlace(LowerCaseMap(language), text);
}

std::string LocaleUpperCaseStr(uint16_t language, uint16_t /*sort*/, const std::string& text) {
    const unsigned char* map = UpperCaseMap(language);
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(map[static_cast<unsigned char>(c)]);
    return result;
}

std::string LocaleLowerCaseStr(uint16_t language, uint16_t /*sort*/, const std::string& text) {
    const unsigned char* map = LowerCaseMap(language);
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(map[static_cast<unsigned char>(c)]);
    return result;
}

double WindowsVersion() {
    return 5.1;
}

int WindowsPlatform() {
    return 2;
}

}  // namespace quarne
