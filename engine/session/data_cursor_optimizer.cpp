// The cursor as the optimiser's key source (TFilterOptimizer, filter_optimizer.h): a slot is
// borrowed with TIndexSlotGuard, so the cursor's own slot, key layout and position come back
// afterwards, and key runs are walked by the cursor's walks, which start again when another
// program's change is met (the cursor resynchronising itself on the way).
#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"

namespace quarne {

void TDataCursor::TOptimizerKeys::InIndexSlot(uint8_t slot, const std::function<void()>& body) {
    TIndexSlotGuard borrowed(Cursor, slot);
    body();
}

int32_t TDataCursor::TOptimizerKeys::CountKeys(const uint8_t* low, const uint8_t* high) {
    int32_t count = 0;
    Cursor.UntilComplete([&] {
        bool restart = false;
        count = Cursor.CountKeysInRange(low, high, restart);
        return !restart;
    });
    return count;
}

void TDataCursor::TOptimizerKeys::MarkKeys(const uint8_t* low, const uint8_t* high,
                                           TRecordsBitmap& bitmap) {
    bitmap.SetRecordCount(Cursor.Table->GetPhysicalRecordCount());
    Cursor.UntilComplete([&] {
        bool restart = false;
        Cursor.MarkKeysInRange(low, high, restart, bitmap);
        return !restart;
    });
}

void TDataCursor::TOptimizerKeys::RaiseIndexCorrupt() const {
    Cursor.RaiseError(QUARNE_INDEXCORRUPT);
}

}  // namespace quarne
