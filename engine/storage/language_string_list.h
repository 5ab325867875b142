// TLanguageStringList: a string list that sorts and searches by a language's collation,
// case-insensitively (LocaleCompareStr). The full-text index keeps its word lists in it;
// FindPartial finds the first word that begins with a prefix. Owned by one user, no lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/string_list.h"

namespace quarne {

class TLanguageStringList : public platform::TStringList {
public:
    // Set by the user before sorting or searching; 0 means no language (byte order on the
    // Windows-1252 upper-case map).
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;

    // Binary search of the sorted items: true when found; index is the match (the first of
    // equal items unless duplicates are accepted) or the place where s would be inserted.
    bool Find(const std::string& s, int& index) const override;
    void Sort() override;
    // The same search starting at index (low bound) and comparing only the first length
    // characters of each item with s; index returns the match or the insert place.
    bool FindPartial(const std::string& s, int& index, int length) const;

    // The list's comparison: the whole texts, case-insensitive, under the language.
    int LanguageStringListCompare(const std::string& a, const std::string& b) const;

private:
    bool Search(const std::string& s, int& index, int low, int length) const;
};

}  // namespace quarne
