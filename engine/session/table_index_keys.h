// TTableIndexKeys: the optimiser's key source (filter_optimizer.h) straight over one open
// table, without a cursor: the table's own field list (column FieldNo n is the field at
// position n), its language, and walks of its own over the slot selected for the moment.
// The SQL planner asks the optimiser through it before any cursor exists, and the
// optimiser's tests ask it over tables they make.
//
// It does no change detection: REQUIRES the caller to hold the table's read lock (or the
// table exclusively) for as long as it reads, so the pages it walks stay as they are; a
// cache miss then takes no lock of its own. It has no full-text index parameters, so
// TEXTSEARCH is left to the scan. The table must outlive it. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/session/filter_optimizer.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_walk.h"
#include "engine/storage/key_layout.h"

namespace quarne {

class TDataTable;

class TTableIndexKeys final : public TIndexKeySource, private TWalkCursor {
public:
    explicit TTableIndexKeys(TDataTable& table);
    TTableIndexKeys(const TTableIndexKeys&) = delete;
    TTableIndexKeys& operator=(const TTableIndexKeys&) = delete;

    // TIndexKeySource.
    const TDataTable* KeyTable() const override { return &Table; }
    const TFieldDescriptor* KeyColumn(int fieldNo) const override;
    int KeyColumnCount() const override { return static_cast<int>(Columns.size()); }
    uint16_t KeyLanguage() const override { return Layout.GetLanguage(); }
    void InIndexSlot(uint8_t slot, const std::function<void()>& body) override;
    const TKeyLayout& SlotLayout() const override { return Layout; }
    const TIndexDescriptor& SlotIndex() const override { return Index; }
    int32_t CountKeys(const uint8_t* low, const uint8_t* high) override;
    void MarkKeys(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) override;
    bool IsTextIndexField(uint16_t /*fieldNo*/) const override { return false; }
    void MarkTextSearch(uint16_t fieldNo, const std::string& searchText,
                        TRecordsBitmap& bitmap) override;
    [[noreturn]] void RaiseIndexCorrupt() const override;

private:
    // Selects slot: its descriptor and key layout (8965 for a descriptor that does not fit).
    void Select(uint8_t slot);
    // The ordinal of the first key at or after low and of the last at or before high (0
    // when there is none).
    void LocateRun(const uint8_t* low, const uint8_t* high, int32_t& first, int32_t& last);

    // TWalkCursor: page fetches are for the selected slot; its pages compare by its layout,
    // which the walk is given.
    uint8_t GetIndexSlot() const override { return Slot; }
    int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
        return Layout.CompareKeys(a, b, length);
    }
    // The caller holds the read lock: no other program's change can be met.
    bool ReadLockTable() override { return false; }

    TDataTable& Table;
    std::vector<TFieldDescriptor> Columns;
    uint8_t Slot = 0;
    TIndexDescriptor Index;
    TKeyLayout Layout;
    TIndexWalk Walk{*this, Layout};
};

}  // namespace quarne
