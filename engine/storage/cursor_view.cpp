// The cursor's view on bitmaps: taking and giving back its bitmaps, the combination and the
// upkeep of one record. The walks are inline in the header.
#include "engine/storage/cursor_view.h"

#include <algorithm>

namespace quarne {

namespace {

// Covers records 1..count; records new to it are left out until their caller sets them.
void GrowBitmap(TRecordsBitmap& bitmap, int32_t count) {
    const int32_t old = bitmap.GetRecordCount();
    if (count <= old) return;
    bitmap.SetRecordCount(count);
    for (int32_t r = old + 1; r <= count; ++r)
        bitmap.Exclude(r);
}

}  // namespace

void TCursorView::TakeBitmaps() {
    View = NewPooledRecordsBitmap();
    RangeRecords = NewPooledRecordsBitmap();
    LiveRecords = NewPooledRecordsBitmap();
}

void TCursorView::ReleaseBitmaps() {
    View.reset();
    RangeRecords.reset();
    LiveRecords.reset();
}

void TCursorView::Clear() {
    // Live records set in full keep their words: the view built again over a table with no
    // record deleted (after an index's order, say) sets no word then.
    for (TRecordsBitmap* bitmap : {View.get(), RangeRecords.get(), LiveRecords.get()})
        if (bitmap != nullptr && !(bitmap == LiveRecords.get() && bitmap->IsSetInFull()))
            bitmap->SetRecordCount(0);
    RecordCount = 0;
    SlotCount = 0;
}

void TCursorView::SetSlotCount(int32_t slots) {
    View->SetRecordCount(0);
    RecordCount = 0;
    SlotCount = std::max(slots, 0);
}

void TCursorView::Combine(bool rangeActive, int32_t liveCount) {
    if (SlotCount == 0) {
        View->SetRecordCount(0);
        RecordCount = 0;
        return;
    }
    if (rangeActive) {
        View->Assign(*RangeRecords);
        View->AndWith(*LiveRecords);
        RecordCount = View->CountSet();
    } else {
        View->Assign(*LiveRecords);
        RecordCount = liveCount;
    }
}

int32_t TCursorView::SpanAhead(int32_t recordNo, int32_t limit, int direction) const {
    if (limit < 1 || recordNo < 1) return 0;
    int32_t ordinal = 0;
    if (direction == 1) {
        // Back from just past the window's end to its last member.
        int32_t position = static_cast<int32_t>(std::min<int64_t>(int64_t{recordNo} + limit,
                                                                  View->GetRecordCount()) + 1);
        if (!View->MoveBackward(position, 1, ordinal) || position <= recordNo) return 0;
        return position - recordNo;
    }
    int32_t position = static_cast<int32_t>(std::max<int64_t>(int64_t{recordNo} - limit, 1) - 1);
    if (!View->MoveForward(position, 1, ordinal) || position >= recordNo) return 0;
    return recordNo - position;
}

void TCursorView::Restrict(const TRecordsBitmap& records) {
    View->AndWith(records);
    RecordCount = View->CountSet();
}

void TCursorView::IncludeRecord(int32_t recordNo, int32_t slots, bool rangeActive, bool inRange) {
    slots = std::max({slots, recordNo, SlotCount});
    SlotCount = slots;
    GrowBitmap(*View, slots);
    GrowBitmap(*LiveRecords, slots);
    // The range bitmap too, so that a range applied later never finds stale bits above
    // its old count.
    GrowBitmap(*RangeRecords, slots);
    if (rangeActive) {
        if (inRange)
            RangeRecords->Include(recordNo);
        else
            RangeRecords->Exclude(recordNo);
    }
    LiveRecords->Include(recordNo);
}

void TCursorView::RemoveRecord(int32_t recordNo) {
    RangeRecords->Exclude(recordNo);
    LiveRecords->Exclude(recordNo);
    // Only a record the view showed lowers its count.
    if (View->IsSet(recordNo) && RecordCount > 0) --RecordCount;
    View->Exclude(recordNo);
}

int32_t TCursorView::Nearest(int32_t recordNo) const {
    if (View->IsSet(recordNo)) return recordNo;
    int32_t position = recordNo;
    int32_t ordinal = 0;
    if (View->MoveForward(position, 1, ordinal)) return position;
    position = recordNo;
    if (View->MoveBackward(position, 1, ordinal)) return position;
    return 0;
}

}  // namespace quarne
