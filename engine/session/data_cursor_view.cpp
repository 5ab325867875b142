// The cursor's side of its view (the bitmaps themselves are TCursorView's,
// engine/storage/cursor_view.h): the live records from the record-identity index, the
// records of the active range from the current index, the key-range walks that mark them,
// each active filter's records (data_cursor_filters.cpp), and the upkeep the posts ask for:
// a record appended or changed is tested by every active filter, a deleted one leaves every
// bitmap. Here too the cursor serves its filters as their record source
// (engine/expr/filter_record_source.h).
//
// Bitmaps are rebuilt from the indexes leaf by leaf; a walk that meets another program's
// change starts again, and a partial bitmap is never kept.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/key_encoding.h"

namespace quarne {

void TDataCursor::UpdateFilterState() {
    View.SetOnBitmaps(IsNaturalOrder() || HasActiveFilter());
    if (View.IsOnBitmaps()) return;
    View.Clear();
}

void TDataCursor::MarkKeysInRange(const uint8_t* startKey, const uint8_t* endKey, bool& restart,
                                  TRecordsBitmap& bitmap) {
    restart = false;
    bitmap.ClearAll();
    const uint16_t keySize = IndexDescriptor.KeySize;
    if (CompareKeys(startKey, endKey, keySize) > 0) return;
    TWalk walk(Table);
    bool empty = false;
    bool exact = false;
    if (!Descend(walk, TDescent::NextKey, startKey, 0, empty, exact)) {
        restart = true;
        return;
    }
    if (empty) return;
    int32_t position = walk.Slot;
    // The leaf ends before the start: the keys begin on the next one.
    if (CompareKeys(WalkKey(walk), startKey, keySize) < 0) position = walk.Leaf->GetCount() + 1;
    while (walk.Leaf->MarkRecordsUpTo(KeyLayout, endKey, position, bitmap)) {
        const int32_t next = walk.Leaf->GetNextPage();
        if (next == 0) return;
        if (++walk.LeafHops > Table->GetIndexFile().NextPageNumber(IndexSlot)) RaiseIndexCorrupt();
        walk.Leaf.Release();
        TPage* page = nullptr;
        if (!GetPage(next, page)) {
            restart = true;
            bitmap.ClearAll();
            return;
        }
        TakeLeaf(walk, page);
        position = 1;
    }
}

int32_t TDataCursor::CountKeysInRange(const uint8_t* startKey, const uint8_t* endKey,
                                      bool& restart) {
    restart = false;
    if (CompareKeys(startKey, endKey, IndexDescriptor.KeySize) > 0) return 0;
    int32_t first = 0;
    int32_t last = 0;
    if (!LocateBounds(startKey, endKey, first, last)) {
        restart = true;
        return 0;
    }
    if (first <= 0 || last <= 0) return 0;
    return std::max(0, last - first + 1);
}

void TDataCursor::BuildRangeBitmap() {
    TRecordsBitmap& range = View.Range();
    const int32_t slots = View.GetSlotCount();
    if (!RangeActive || IsNaturalOrder()) {
        range.SetRecordCount(0);
        return;
    }
    range.SetRecordCount(slots);
    const uint16_t keySize = IndexDescriptor.KeySize;
    const int32_t live = GetTableRecordCount();
    const int32_t inRange = RangeFirstOrdinal > 0 && RangeLastOrdinal > 0
                                ? std::max(0, RangeLastOrdinal - RangeFirstOrdinal + 1)
                                : 0;
    if (Fields.LanguageId == 0 && IndexDescriptor.NoSubtreeCount == 0 && live - inRange < inRange) {
        // Most records lie inside: mark the keys outside it, which are fewer, and invert.
        const bool descending = IndexDescriptor.Descending != 0;
        std::array<uint8_t, MaxIndexKeySize> first{};
        std::array<uint8_t, MaxIndexKeySize> beforeStart{};
        std::array<uint8_t, MaxIndexKeySize> afterEnd{};
        std::array<uint8_t, MaxIndexKeySize> last{};
        if (descending) {
            SetHighestKey(first.data());
            SetLowestKey(last.data());
        } else {
            SetLowestKey(first.data());
            SetHighestKey(last.data());
        }
        std::memcpy(beforeStart.data(), RangeStartKey.data(), keySize);
        std::memcpy(afterEnd.data(), RangeEndKey.data(), keySize);
        if (descending) {
            IncrementKey(beforeStart.data(), keySize);
            DecrementKey(afterEnd.data(), keySize);
        } else {
            DecrementKey(beforeStart.data(), keySize);
            IncrementKey(afterEnd.data(), keySize);
        }
        // A bound at the very end of the key space has nothing beyond it.
        const bool anyBefore = CompareKeys(beforeStart.data(), RangeStartKey.data(), keySize) < 0;
        const bool anyAfter = CompareKeys(afterEnd.data(), RangeEndKey.data(), keySize) > 0;
        TPooledRecordsBitmap after = NewPooledRecordsBitmap();
        after->SetRecordCount(slots);
        UntilComplete([&] {
            bool restart = false;
            if (anyBefore)
                MarkKeysInRange(first.data(), beforeStart.data(), restart, range);
            else
                range.ClearAll();
            if (restart) return false;
            if (anyAfter)
                MarkKeysInRange(afterEnd.data(), last.data(), restart, *after);
            else
                after->ClearAll();
            return !restart;
        });
        range.OrWith(*after);
        range.Invert();
        return;
    }
    UntilComplete([&] {
        bool restart = false;
        MarkKeysInRange(RangeStartKey.data(), RangeEndKey.data(), restart, range);
        return !restart;
    });
}

void TDataCursor::BuildLiveBitmap() {
    TRecordsBitmap& live = View.Live();
    live.SetRecordCount(View.GetSlotCount());
    if (GetTableRecordCount() == Table->GetPhysicalRecordCount()) {
        live.SetAll();
        return;
    }
    // The deleted records are the identity keys with status 1; the rest are live.
    std::array<uint8_t, MaxIndexKeySize> start{};
    std::array<uint8_t, MaxIndexKeySize> end{};
    start[0] = RecordDeleted;
    end[0] = RecordDeleted;
    std::memset(end.data() + 1, 0xFF, 4);
    TIndexSlotGuard identity(*this, IdentityIndexSlot);
    UntilComplete([&] {
        bool restart = false;
        MarkKeysInRange(start.data(), end.data(), restart, live);
        return !restart;
    });
    live.Invert();
}

void TDataCursor::RebuildFilterBitmaps() {
    if (View.IsRebuilding() || ComputingBounds || !View.HasBitmaps() || Table == nullptr)
        return;
    if (!View.IsOnBitmaps()) return;
    {
        TCursorView::TRebuild rebuild(View);
        // A change found on the way may have made the bitmaps built before it stale: build
        // them all again then (the read lock taken on the way keeps the next pass clean).
        for (;;) {
            const uint32_t restarts = Restarts;
            const int32_t slots = Table->GetPhysicalRecordCount();
            View.SetSlotCount(slots);
            if (slots == 0) {
                View.Range().SetRecordCount(0);
                View.Live().SetRecordCount(0);
            } else {
                BuildRangeBitmap();
                BuildLiveBitmap();
            }
            EvaluateFilters(0);
            if (restarts == Restarts && slots == Table->GetPhysicalRecordCount()) break;
        }
    }
    CombineFilterBitmaps();
    if (ResyncPending && SlotBorrowDepth == 0) {
        // The change was met while the identity index was borrowed: the bounds and the
        // position follow now, in the cursor's own slot.
        ResyncPending = false;
        ComputeRangeBounds();
        CombineFilterBitmaps();
        SetToBookmark(BorrowedBookmark.data(), true, true);
    }
}

void TDataCursor::CombineFilterBitmaps() {
    if (!View.IsOnBitmaps() || View.IsRebuilding() || !View.HasBitmaps()) return;
    View.Combine(RangeActive && !IsNaturalOrder(), GetTableRecordCount());
    if (View.GetSlotCount() == 0) return;
    for (const auto& filter : Filters)
        if (filter->IsActive() && filter->GetBitmap() != nullptr) View.Restrict(*filter->GetBitmap());
}

void TDataCursor::UpdateFilterBitmapsForRecord(int32_t recordNo, const uint8_t* recordBuffer) {
    if (!View.IsOnBitmaps() || !View.HasBitmaps()) return;
    const bool rangeActive = RangeActive && !IsNaturalOrder();
    bool inRange = false;
    if (rangeActive) {
        std::array<uint8_t, MaxIndexKeySize> key{};
        BuildKey(recordBuffer, key.data(), recordBuffer);
        const uint16_t keySize = IndexDescriptor.KeySize;
        inRange = CompareKeys(RangeStartKey.data(), key.data(), keySize) <= 0 &&
                  CompareKeys(key.data(), RangeEndKey.data(), keySize) <= 0;
    }
    const int32_t slots = Table->GetPhysicalRecordCount();
    View.IncludeRecord(recordNo, slots, rangeActive, inRange);
    if (!HasActiveFilter()) return;
    // The filters read the record (BLOBs too) from a copy of their own.
    std::vector<uint8_t> record(recordBuffer, recordBuffer + Fields.RecordSize);
    for (size_t i = 0; i < Filters.size(); ++i) {
        TFilter& filter = Filters[i];
        if (!filter.IsActive()) continue;
        bool earlierPassed = true;
        if (filter.EvaluatesAfterEarlier() && filter.GetOptimizationLevel() != 2) {
            for (size_t j = 0; j < i && earlierPassed; ++j)
                if (Filters[j].IsActive() && Filters[j].GetBitmap() != nullptr)
                    earlierPassed = Filters[j].GetBitmap()->IsSet(recordNo);
        }
        if (earlierPassed) {
            filter.TestRecord(record.data(), recordNo, std::max(slots, recordNo));
        } else {
            // Not shown to a callback that only sees what the earlier filters let through.
            filter.ExcludeRecord(recordNo, std::max(slots, recordNo));
        }
    }
}

void TDataCursor::RemoveRecordFromFilterBitmaps(int32_t recordNo) {
    if (!View.IsOnBitmaps() || !View.HasBitmaps()) return;
    View.RemoveRecord(recordNo);
    for (const auto& filter : Filters)
        if (filter->IsActive()) filter->RemoveRecord(recordNo);
}

// ---- The filters' record source ----

uint16_t TDataCursor::ReadRecordBlob(int fieldNo, uint8_t* recordBuffer,
                                     std::vector<uint8_t>& value) {
    value.clear();
    const auto field = static_cast<uint16_t>(fieldNo);
    uint32_t size = 0;
    if (const uint16_t opened = OpenBlob(field, recordBuffer, false, size, false, false, 1))
        return opened;
    // The buffer holds the handle now: whatever the read does, it is freed again.
    uint16_t result = QUARNE_NONE;
    try {
        value.resize(size);
        uint32_t read = 0;
        if (size > 0) result = GetBlob(field, recordBuffer, false, read, size, value.data(), 0);
    } catch (...) {
        try {
            FreeBlob(field, recordBuffer, true, false);
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    const uint16_t freed = FreeBlob(field, recordBuffer, true, false);
    if (result != QUARNE_NONE) value.clear();
    return result != QUARNE_NONE ? result : freed;
}

}  // namespace quarne
