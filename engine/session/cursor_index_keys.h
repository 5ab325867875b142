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

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/session/filter_optimizer.h"
#include "engine/storage/index_page.h"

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
    // The leaf a count found its whole run on, handed to the marking of the same run that
    // usually follows (the optimiser's estimate, then the filter's marks): the marking reads
    // that page again, from the cache, instead of descending. Checked again when used, so a
    // change in between only sends the marking down the tree.
    struct THandedLeaf {
        uint8_t Slot = 0;
        int32_t Page = 0;  // 0: none
        uint16_t KeySize = 0;
        std::array<uint8_t, MaxIndexKeySize> Low{};
        std::array<uint8_t, MaxIndexKeySize> High{};
    };
    // One descent: the run's count when the leaf found holds a key before low and one after
    // high (so it holds the whole run), remembered in Handed; false otherwise.
    bool CountInOneLeaf(const uint8_t* low, const uint8_t* high, int32_t& count, bool& restart);
    // The handed leaf's records of the run into bitmap; false when none was handed for this
    // run or the page no longer brackets it.
    bool MarkHandedLeaf(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);

    TDataCursor& Cursor;
    THandedLeaf Handed;
};

}  // namespace quarne
