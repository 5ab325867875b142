/*
 * Sorts and binary-searches through one locale comparison, so a search is right only while the
 * items stand in the order of the current LanguageId and SortId.
 */
#include "engine/storage/language_string_list.h"

#include <algorithm>

#include "engine/storage/os_locale.h"

namespace quarne {

int TLanguageStringList::LanguageStringListCompare(const std::string& a,
                                                   const std::string& b) const {
    return LocaleCompareStr(LanguageId, SortId, a.c_str(), true, 0, b.c_str());
}

void TLanguageStringList::Sort() {
    // Stable, so texts that differ only in case keep their order.
    std::stable_sort(Items.begin(), Items.end(), [this](const TItem& a, const TItem& b) {
        return LanguageStringListCompare(a.Text, b.Text) < 0;
    });
}

bool TLanguageStringList::Find(const std::string& s, int& index) const {
    return Search(s, index, 0, 0);
}

bool TLanguageStringList::FindPartial(const std::string& s, int& index, int length) const {
    // Length 0 (or less) compares the whole texts, as LocaleCompareStr does.
    return Search(s, index, std::max(index, 0), std::max(length, 0));
}

bool TLanguageStringList::Search(const std::string& s, int& index, int low, int length) const {
    bool found = false;
    int high = Count() - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const std::string& item = Items[static_cast<size_t>(mid)].Text;
        const int c = LocaleCompareStr(LanguageId, SortId, item.c_str(), true, length, s.c_str());
        if (c < 0) {
            low = mid + 1;
        } else {
            // With dupAccept a hit searches on to the left: for b in a, b, b, b, c, mid goes 2, 0,
            // 1 and low ends at 1.
            high = mid - 1;
            if (c == 0) {
                found = true;
                // low now exceeds high, so the loop ends on this hit.
                if (Duplicates != platform::TDuplicates::dupAccept) low = mid;
            }
        }
    }
    index = low;
    return found;
}

}  // namespace quarne
