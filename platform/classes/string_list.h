// TStringList: the platform's list of strings, each with an associated value (the original's
// "object" slot, here a plain integer or pointer-sized value). Unsorted lists keep insertion
// order; sorted lists keep their items in the order of CompareStrings and find them by binary
// search. Find, Sort and CompareStrings are virtual so that descendants (the engine's
// language string list) can sort by a collation of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList() = default;
    virtual ~TStringList() = default;

    int Count() const { return static_cast<int>(Items.size()); }
    const std::string& Strings(int index) const {
        return Items.at(static_cast<size_t>(index)).Text;
    }
    void SetString(int index, const std::string& s);
    intptr_t Objects(int index) const { return Items.at(static_cast<size_t>(index)).Object; }
    void SetObject(int index, intptr_t object) {
        Items.at(static_cast<size_t>(index)).Object = object;
    }

    // Adds at the end, or at its sorted place when Sorted; returns the index. A duplicate in a
    // sorted list is ignored (returns the existing index) or raises, as Duplicates says.
    int Add(const std::string& s, intptr_t object = 0);
    void Insert(int index, const std::string& s, intptr_t object = 0);
    void Delete(int index);
    void Clear() { Items.clear(); }
    // Index of the first item equal to s (CompareStrings), -1 when none.
    virtual int IndexOf(const std::string& s) const;
    int IndexOfObject(intptr_t object) const;

    // Binary search of a sorted list: true when found; index is the match or the insert place.
    virtual bool Find(const std::string& s, int& index) const;
    virtual void Sort();

    bool Sorted() const { return IsSorted; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates = TDuplicates::dupIgnore;
    // Case sensitivity of the default comparison (off, as on the original platform).
    bool CaseSensitive = false;

    // The comparison that sorting and searching use: negative, zero or positive.
    virtual int CompareStrings(const std::string& a, const std::string& b) const;

    void Assign(const TStringList& other);

protected:
    struct TItem {
        std::string Text;
        intptr_t Object = 0;
    };
    std::vector<TItem> Items;
    bool IsSorted = false;
};

}  // namespace platform
