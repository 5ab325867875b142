// TCursorIndexKeys: a cursor as the optimiser's key source (filter_optimizer.h). The table,
// field list and language are the cursor's; a field of a list installed over the table (a
// live SQL result's, numbered by position) answers as the table's field it shows. A slot is
// borrowed with the cursor's slot guard, so its own slot, key layout and position come back
// afterwards; key runs are walked by the cursor's own walks, which start again when another
// program's change is met (the cursor resynchronising itself on the way). Defined in
// data_cursor_optimizer.cpp.
//
// Held by its cursor (data_cursor.h) and used by the cursor's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/session/filter_optimizer.h"

namespace quarne {

class TDataCursor;

class TCursorIndexKeys final : public TIndexKeySource {
public:
    explicit TCursorIndexKeys(TDataCursor& cursor) : Cursor(cursor) {}
    TCursorIndexKeys(const TCursorIndexKeys&) = delete;
    TCursorIndexKeys& operator=(const TCursorIndexKeys&) = delete;

    const TDataTable* KeyTable() const override;
    const TFieldDescriptor* KeyColumn(int fieldNo) const override;
    int KeyColumnCount() const override;
    uint16_t KeyLanguage() const override;
    void InIndexSlot(uint8_t slot, const std::function<void()>& body) override;
    const TKeyLayout& SlotLayout() const override;
    const TIndexDescriptor& SlotIndex() const override;
    int32_t CountKeys(const uint8_t* low, const uint8_t* high) override;
    void MarkKeys(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) override;
    bool IsTextIndexField(uint16_t fieldNo) const override;
    void MarkTextSearch(uint16_t fieldNo, const std::string& searchText,
                        TRecordsBitmap& bitmap) override;
    [[noreturn]] void RaiseIndexCorrupt() const override;

private:
    TDataCursor& Cursor;
};

}  // namespace quarne
