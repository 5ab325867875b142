/*
 * Keeps strings with their values in one vector and looks them up by a scan or, once sorted, by
 * binary search. Add, IndexOf and Sort all rest on CompareStrings, so changing that one method
 * changes order and equality together. The binary search needs the items to be in that same order
 * already.
 */
#include "platform/classes/string_list.h"

#include <algorithm>
#include <stdexcept>

#include "platform/classes/exception.h"
#include "platform/classes/text_case.h"

namespace platform {

void TStringList::SetString(int index, const std::string& s) {
    Items.at(static_cast<size_t>(index)).Text = s;
}

int TStringList::Add(const std::string& s, intptr_t object) {
    if (!IsSorted) {
        Items.push_back({s, object});
        return Count() - 1;
    }
    // Find gives the insert place even when it fails. With dupIgnore the existing item keeps its
    // own object and the new one is dropped; with dupAccept the new item goes in front of its
    // equals.
    int index = 0;
    if (Find(s, index)) {
        if (Duplicates == TDuplicates::dupIgnore) return index;
        if (Duplicates == TDuplicates::dupError)
            throw Exception("String list does not allow duplicates");
    }
    Items.insert(Items.begin() + index, TItem{s, object});
    return index;
}

void TStringList::Insert(int index, const std::string& s, intptr_t object) {
    // An index equal to Count() is allowed here and appends.
    if (index < 0 || index > Count()) throw Exception("List index out of bounds");
    Items.insert(Items.begin() + index, TItem{s, object});
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw Exception("List index out of bounds");
    Items.erase(Items.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
    if (IsSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Items[static_cast<size_t>(i)].Text, s) == 0) return i;
    return -1;
}

int TStringList::IndexOfObject(intptr_t object) const {
    for (int i = 0; i < Count(); ++i)
        if (Items[static_cast<size_t>(i)].Object == object) return i;
    return -1;
}

bool TStringList::Find(const std::string& s, int& index) const {
    bool found = false;
    int low = 0, high = Count() - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = CompareStrings(Items[static_cast<size_t>(mid)].Text, s);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                // Where duplicates are accepted the search goes on to the left to reach the first
                // equal item; otherwise low = mid ends the loop at this match.
                if (Duplicates != TDuplicates::dupAccept) low = mid;
            }
        }
    }
    // Searching a, c, e for d: mid 1 is smaller, so low = 2; mid 2 is larger, so high = 1; index 2
    // is where d belongs. An empty list gives 0.
    index = low;
    return found;
}

void TStringList::Sort() {
    // A stable sort keeps equal strings in their earlier order.
    std::stable_sort(Items.begin(), Items.end(), [this](const TItem& a, const TItem& b) {
        return CompareStrings(a.Text, b.Text) < 0;
    });
}

void TStringList::SetSorted(bool sorted) {
    if (sorted && !IsSorted) Sort();
    IsSorted = sorted;
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so accented letters from 0xE0 come after ASCII whether or not
        // char is signed.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (!CaseSensitive) {
            x = Upper1252(x);
            y = Upper1252(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void TStringList::Assign(const TStringList& other) {
    Items = other.Items;
    IsSorted = other.IsSorted;
    Duplicates = other.Duplicates;
    CaseSensitive = other.CaseSensitive;
}

}  // namespace platform
