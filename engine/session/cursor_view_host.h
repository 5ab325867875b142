// TCursorViewHost: a cursor as its view upkeep's host (view_upkeep.h). The range, the current
// index, its key layout and the counts are the cursor's; key runs are walked by the cursor's
// own walks, which report another program's change, and the record-identity index is
// borrowed with the cursor's slot guard. Defined in data_cursor_view.cpp.
//
// Held by its cursor (data_cursor.h) and used by the cursor's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/session/view_upkeep.h"

namespace quarne {

class TDataCursor;

class TCursorViewHost final : public TViewUpkeepHost {
public:
    explicit TCursorViewHost(TDataCursor& cursor) : Cursor(cursor) {}
    TCursorViewHost(const TCursorViewHost&) = delete;
    TCursorViewHost& operator=(const TCursorViewHost&) = delete;

    bool ViewInNaturalOrder() const override;
    bool ViewMayRebuild() const override;
    TRange ViewRange() const override;
    const TIndexDescriptor& ViewIndex() const override;
    const TKeyLayout& ViewKeyLayout() const override;
    uint16_t ViewLanguage() const override;
    int32_t ViewLiveRecordCount() const override;
    int32_t ViewSlotCount() const override;
    uint32_t ViewRestarts() const override;
    void ViewUntilComplete(const std::function<bool()>& attempt) override;
    bool ViewMarkKeys(const uint8_t* startKey, const uint8_t* endKey,
                      TRecordsBitmap& bitmap) override;
    void ViewMarkIdentityKeys(const uint8_t* startKey, const uint8_t* endKey,
                              TRecordsBitmap& bitmap) override;
    void ViewEvaluateFilters() override;
    void ViewAfterRebuild() override;
    void ViewBuildKey(const uint8_t* recordBuffer, uint8_t* key) override;
    size_t ViewRecordSize() const override;

private:
    TDataCursor& Cursor;
};

}  // namespace quarne
