// The view's upkeep: the bitmaps rebuilt from the indexes leaf by leaf, combined, and kept
// true for each record a post changes.
#include "engine/session/view_upkeep.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/expr/filter.h"
#include "engine/storage/key_encoding.h"

namespace quarne {

// Keeps the bitmaps behind a cursor's view in step with its range, its live records and its active
// filters. UpdateState switches the bitmaps on or off; Rebuild sizes and fills the range and live
// bitmaps, has the host evaluate the filters, and then calls Combine to intersect the results.
// After that, UpdateForRecord and RemoveRecord adjust single records without walking an index. The
// slot count stored in the view sizes the bitmaps, so Rebuild sets it before anything is built.
void TViewUpkeep::UpdateState() {
    View.SetOnBitmaps(Host.ViewInNaturalOrder() || Filters.HasActive());
    if (View.IsOnBitmaps()) return;
    View.Clear();
}

void TViewUpkeep::BuildRange() {
    TRecordsBitmap& range = View.Range();
    const int32_t slots = View.GetSlotCount();
    const TViewUpkeepHost::TRange bounds = Host.ViewRange();
    // Without a range there is nothing to restrict, so the bitmap is left with no records, and
    // Combine is told through the Active flag not to use it.
    if (!bounds.Active) {
        range.SetRecordCount(0);
        return;
    }
    range.SetRecordCount(slots);
    const TIndexDescriptor& index = Host.ViewIndex();
    const TKeyLayout& keys = Host.ViewKeyLayout();
    const uint16_t keySize = index.KeySize;
    const int32_t live = Host.ViewLiveRecordCount();
    // Ordinals 11 to 20 give 10 records. A zero ordinal stands for an empty range and counts as
    // none.
    const int32_t inRange = bounds.FirstOrdinal > 0 && bounds.LastOrdinal > 0
                                ? std::max(0, bounds.LastOrdinal - bounds.FirstOrdinal + 1)
                                : 0;
    // With 1000 live records and 700 in the range, 300 < 700 and the 300 outside are walked; with
    // 400 in the range, 600 < 400 fails and the range itself is walked.
    if (Host.ViewLanguage() == 0 && index.NoSubtreeCount == 0 && live - inRange < inRange) {
        // Most records lie inside: mark the keys outside it, which are fewer, and invert.
        const bool descending = index.Descending != 0;
        std::array<uint8_t, MaxIndexKeySize> first{};
        std::array<uint8_t, MaxIndexKeySize> beforeStart{};
        std::array<uint8_t, MaxIndexKeySize> afterEnd{};
        std::array<uint8_t, MaxIndexKeySize> last{};
        // In a descending index the walk begins at the highest key, so the two ends of the key
        // space change places, and so do the directions in which the bounds are stepped outward
        // below.
        if (descending) {
            keys.SetHighestKey(first.data());
            keys.SetLowestKey(last.data());
        } else {
            keys.SetLowestKey(first.data());
            keys.SetHighestKey(last.data());
        }
        // The bounds are copied because stepping changes the key in place and the host's bounds
        // must stay as they are.
        std::memcpy(beforeStart.data(), bounds.StartKey, keySize);
        std::memcpy(afterEnd.data(), bounds.EndKey, keySize);
        if (descending) {
            keys.IncrementKey(beforeStart.data(), keySize);
            keys.DecrementKey(afterEnd.data(), keySize);
        } else {
            keys.DecrementKey(beforeStart.data(), keySize);
            keys.IncrementKey(afterEnd.data(), keySize);
        }
        // A bound at the very end of the key space has nothing beyond it.
        const bool anyBefore = keys.CompareKeys(beforeStart.data(), bounds.StartKey, keySize) < 0;
        // If a step did not move a bound outward, walking from it could mark keys that belong to
        // the range, so that side is left out.
        const bool anyAfter = keys.CompareKeys(afterEnd.data(), bounds.EndKey, keySize) > 0;
        TPooledRecordsBitmap after = NewPooledRecordsBitmap();
        after->SetRecordCount(slots);
        // Both sides are marked in one attempt, so an interruption in either repeats both.
        // ViewMarkKeys clears its bitmap first; a side that is not walked has to be cleared here
        // instead.
        Host.ViewUntilComplete([&] {
            if (anyBefore) {
                if (!Host.ViewMarkKeys(first.data(), beforeStart.data(), range)) return false;
            } else {
                range.ClearAll();
            }
            if (anyAfter) return Host.ViewMarkKeys(afterEnd.data(), last.data(), *after);
            after->ClearAll();
            return true;
        });
        range.OrWith(*after);
        // The inversion also sets slots that have no key in this index, such as those of deleted
        // records. The live bitmap takes those out when the view is combined.
        range.Invert();
        return;
    }
    Host.ViewUntilComplete(
        [&] { return Host.ViewMarkKeys(bounds.StartKey, bounds.EndKey, range); });
}

void TViewUpkeep::BuildLive() {
    TRecordsBitmap& live = View.Live();
    // Equal counts mean that no slot holds a deleted record, so the walk over the identity index
    // can be skipped.
    if (Host.ViewLiveRecordCount() == Host.ViewSlotCount()) {
        live.SetAllRecords(View.GetSlotCount());
        return;
    }
    live.SetRecordCount(View.GetSlotCount());
    // The deleted records are the identity keys with status 1; the rest are live.
    std::array<uint8_t, MaxIndexKeySize> start{};
    std::array<uint8_t, MaxIndexKeySize> end{};
    // The first key byte is the status and the next four run from all zeros to all 0xFF, which
    // spans the deleted records' identities and no other status.
    start[0] = RecordDeleted;
    end[0] = RecordDeleted;
    std::memset(end.data() + 1, 0xFF, 4);
    Host.ViewMarkIdentityKeys(start.data(), end.data(), live);
    live.Invert();
}

void TViewUpkeep::Rebuild() {
    if (View.IsRebuilding() || !Host.ViewMayRebuild() || !View.HasBitmaps()) return;
    if (!View.IsOnBitmaps()) return;
    {
        // The inner block ends this object's life before Combine is called, because Combine
        // returns at once while the view is rebuilding.
        TCursorView::TRebuild rebuild(View);
        // A change found on the way may have made the bitmaps built before it stale: build
        // them all again then (the read lock taken on the way keeps the next pass clean).
        for (;;) {
            // Both values are taken before building and compared afterwards. If the table grows
            // from 100 to 101 slots meanwhile, bitmaps sized for 100 are built again for 101.
            const uint32_t restarts = Host.ViewRestarts();
            const int32_t slots = Host.ViewSlotCount();
            View.SetSlotCount(slots);
            if (slots == 0) {
                View.Range().SetRecordCount(0);
                View.Live().SetRecordCount(0);
            } else {
                BuildRange();
                BuildLive();
            }
            // Comes after the range and live bitmaps because the filters are evaluated from them.
            Host.ViewEvaluateFilters();
            if (restarts == Host.ViewRestarts() && slots == Host.ViewSlotCount()) break;
        }
    }
    Combine();
    Host.ViewAfterRebuild();
}

void TViewUpkeep::Combine() {
    if (!View.IsOnBitmaps() || View.IsRebuilding() || !View.HasBitmaps()) return;
    View.Combine(Host.ViewRange().Active, Host.ViewLiveRecordCount());
    if (View.GetSlotCount() == 0) return;
    // An active filter without a bitmap places no restriction on the view here.
    for (const auto& filter : Filters)
        if (filter->IsActive() && filter->GetBitmap() != nullptr)
            View.Restrict(*filter->GetBitmap());
}

void TViewUpkeep::UpdateForRecord(int32_t recordNo, const uint8_t* recordBuffer) {
    if (!View.IsOnBitmaps() || !View.HasBitmaps()) return;
    const TViewUpkeepHost::TRange bounds = Host.ViewRange();
    bool inRange = false;
    if (bounds.Active) {
        std::array<uint8_t, MaxIndexKeySize> key{};
        Host.ViewBuildKey(recordBuffer, key.data());
        const TKeyLayout& keys = Host.ViewKeyLayout();
        const uint16_t keySize = Host.ViewIndex().KeySize;
        // Both bounds are inclusive: a key equal to the start or the end lies in the range.
        inRange = keys.CompareKeys(bounds.StartKey, key.data(), keySize) <= 0 &&
                  keys.CompareKeys(key.data(), bounds.EndKey, keySize) <= 0;
    }
    const int32_t slots = Host.ViewSlotCount();
    View.IncludeRecord(recordNo, slots, bounds.Active, inRange);
    if (!Filters.HasActive()) return;
    // The filters read the record (BLOBs too) from a copy of their own.
    std::vector<uint8_t> record(recordBuffer, recordBuffer + Host.ViewRecordSize());
    for (size_t i = 0; i < Filters.size(); ++i) {
        TFilter& filter = Filters[i];
        if (!filter.IsActive()) continue;
        bool earlierPassed = true;
        if (filter.EvaluatesAfterEarlier() && filter.GetOptimizationLevel() != 2) {
            // Earlier filters were tested in this same loop, so their bits for recordNo already
            // describe the new contents. Going through the filters in another order would read
            // stale bits.
            for (size_t j = 0; j < i && earlierPassed; ++j)
                if (Filters[j].IsActive() && Filters[j].GetBitmap() != nullptr)
                    earlierPassed = Filters[j].GetBitmap()->IsSet(recordNo);
        }
        if (earlierPassed) {
            // An appended record can lie beyond the slot count: with 100 slots and record 101 the
            // filter is given 101, so its bitmap has room for the bit.
            filter.TestRecord(record.data(), recordNo, std::max(slots, recordNo));
        } else {
            // Not shown to a callback that only sees what the earlier filters let through.
            filter.ExcludeRecord(recordNo, std::max(slots, recordNo));
        }
    }
}

void TViewUpkeep::RemoveRecord(int32_t recordNo) {
    if (!View.IsOnBitmaps() || !View.HasBitmaps()) return;
    View.RemoveRecord(recordNo);
    for (const auto& filter : Filters)
        if (filter->IsActive()) filter->RemoveRecord(recordNo);
}

}  // namespace quarne
