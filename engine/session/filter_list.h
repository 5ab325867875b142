// TFilterList: a cursor's filters in evaluation order, owned, at most MaxCount, and the two
// settings every filter of the list shares: whether index answers may be used (off, every
// node is answered by reading records) and whether scans test column comparisons directly
// on the record (off, every record goes through the evaluator). Filters that evaluate after
// the earlier ones stand behind those that do not. The cursor's filter code
// (data_cursor_filters.cpp) keeps the list and the view (data_cursor_view.cpp) combines
// the active ones' records.
//
// Owned by one cursor and used by its thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/filter.h"

namespace quarne {

class TFilterList {
public:
    static constexpr int MaxCount = 64;
    static constexpr size_t NoFilter = SIZE_MAX;

    size_t size() const { return Filters.size(); }
    bool empty() const { return Filters.empty(); }
    bool Full() const { return Filters.size() >= static_cast<size_t>(MaxCount); }
    TFilter& operator[](size_t i) const { return *Filters[i]; }
    // Out of range raises std::out_of_range.
    TFilter* At(size_t i) const { return Filters.at(i).get(); }
    auto begin() const { return Filters.begin(); }
    auto end() const { return Filters.end(); }
    // The filter's place, NoFilter when it is not in the list.
    size_t IndexOf(const TFilter* filter) const {
        for (size_t i = 0; i < Filters.size(); ++i)
            if (Filters[i].get() == filter) return i;
        return NoFilter;
    }
    bool HasActive() const {
        return std::any_of(Filters.begin(), Filters.end(),
                           [](const std::unique_ptr<TFilter>& f) { return f->IsActive(); });
    }
    // Takes the filter: at the end when it evaluates after the earlier ones, else before the
    // first that does. REQUIRES: not Full().
    TFilter* Add(std::unique_ptr<TFilter> filter) {
        filter->SetIndexUseAllowed(IndexUse);
        auto place = Filters.end();
        if (!filter->EvaluatesAfterEarlier())
            place = std::find_if(Filters.begin(), Filters.end(),
                                 [](const auto& f) { return f->EvaluatesAfterEarlier(); });
        return Filters.insert(place, std::move(filter))->get();
    }
    void Erase(size_t index) { Filters.erase(Filters.begin() + static_cast<std::ptrdiff_t>(index)); }
    void Clear() { Filters.clear(); }
    void SetIndexUse(bool allowed) {
        IndexUse = allowed;
        for (const auto& filter : Filters)
            filter->SetIndexUseAllowed(allowed);
    }
    bool IndexUseAllowed() const { return IndexUse; }
    void SetDirectTests(bool allowed) { DirectTests = allowed; }
    bool DirectTestsAllowed() const { return DirectTests; }

private:
    std::vector<std::unique_ptr<TFilter>> Filters;
    bool IndexUse = true;
    bool DirectTests = true;
};

}  // namespace quarne
