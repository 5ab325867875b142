// TFieldList: a cursor's field list and record layout. The copies of the field descriptors
// by position (computed fields after the stored ones, each with its origin), the table's
// language and sort (strings, keys and limits compare under them), the field count and the
// size of the record image with computed fields included, and the record flags the list
// gives (checks, defaults, computed fields, an auto-increment field). The cursor's definition
// code (data_cursor_definition.cpp) fills and checks it; record editing reads it.
//
// During a restructure the copy of the records finds descriptors by field number instead of
// position (Restructuring). Owned by one cursor and used by its thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/field_descriptor.h"

namespace quarne {

class TFieldList {
public:
    // The descriptor at position 1..count, or nullptr.
    const TFieldDescriptor* At(int position) const {
        if (position < 1 || position > static_cast<int>(Descriptors.size())) return nullptr;
        return &Descriptors[static_cast<size_t>(position - 1)];
    }
    // The flags from the descriptors.
    void SetFlags() {
        ClearFlags();
        for (const TFieldDescriptor& field : Descriptors) {
            if (field.IsAutoInc()) HasAutoIncField = true;
            if (field.Required != 0 || !field.MinValue.Empty() || !field.MaxValue.Empty())
                HasChecks = true;
            if (!field.DefaultValue.Empty()) HasDefaults = true;
            if (field.Computed != 0) HasComputedFields = true;
        }
    }
    void ClearFlags() {
        HasChecks = false;
        HasDefaults = false;
        HasComputedFields = false;
        HasAutoIncField = false;
    }
    // At close: no fields, no language, no record (the restructure flag stays its caller's).
    void Clear() {
        LanguageId = 0;
        SortId = 0;
        Count = 0;
        RecordSize = 0;
        Descriptors.clear();
    }

    // Copies by position (index 0 is position 1), at most 1024.
    std::vector<TFieldDescriptor> Descriptors;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t Count = 0;
    uint16_t RecordSize = 0;       // of the record image, computed fields included
    bool HasChecks = false;        // a required flag, a minimum or a maximum
    bool HasDefaults = false;
    bool HasComputedFields = false;
    bool HasAutoIncField = false;
    // While a restructure copies records descriptors are found by field number.
    bool Restructuring = false;
};

}  // namespace quarne
