// The cursor's view on bitmaps: the live records (from the record-identity index), the
// records of the active range (from the current index) and their combination into the view
// bitmap that natural order walks. The filters' bitmaps join the combination with the
// filter code; until then the view is the live records within the range.
//
// Bitmaps are rebuilt from the indexes leaf by leaf; a walk that meets another program's
// change starts again, and a partial bitmap is never kept.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/key_encoding.h"

namespace quarne {

void TDataCursor::UpdateFilterState() {
    // Active filters put the view on bitmaps too; they arrive with the filter code.
    ViewOnBitmaps = IsNaturalOrder();
    if (ViewOnBitmaps || IsRemote()) return;
    for (TRecordsBitmap* bitmap : {ViewBitmap, RangeBitmap, LiveBitmap})
        if (bitmap != nullptr) bitmap->SetRecordCount(0);
    ViewRecordCount = 0;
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
    while (walk.Leaf->MarkRecordsUpTo(*this, endKey, position, bitmap)) {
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
    const int32_t slots = ViewBitmap->GetRecordCount();
    if (!RangeActive || IsNaturalOrder()) {
        RangeBitmap->SetRecordCount(0);
        return;
    }
    RangeBitmap->SetRecordCount(slots);
    const uint16_t keySize = IndexDescriptor.KeySize;
    const int32_t live = GetTableRecordCount();
    const int32_t inRange = RangeFirstOrdinal > 0 && RangeLastOrdinal > 0
                                ? std::max(0, RangeLastOrdinal - RangeFirstOrdinal + 1)
                                : 0;
    if (LanguageId == 0 && IndexDescriptor.NoSubtreeCount == 0 && live - inRange < inRange) {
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
                MarkKeysInRange(first.data(), beforeStart.data(), restart, *RangeBitmap);
            else
                RangeBitmap->ClearAll();
            if (restart) return false;
            if (anyAfter)
                MarkKeysInRange(afterEnd.data(), last.data(), restart, *after);
            else
                after->ClearAll();
            return !restart;
        });
        RangeBitmap->OrWith(*after);
        RangeBitmap->Invert();
        return;
    }
    UntilComplete([&] {
        bool restart = false;
        MarkKeysInRange(RangeStartKey.data(), RangeEndKey.data(), restart, *RangeBitmap);
        return !restart;
    });
}

void TDataCursor::BuildLiveBitmap() {
    const int32_t slots = ViewBitmap->GetRecordCount();
    LiveBitmap->SetRecordCount(slots);
    if (GetTableRecordCount() == Table->GetPhysicalRecordCount()) {
        LiveBitmap->SetAll();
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
        MarkKeysInRange(start.data(), end.data(), restart, *LiveBitmap);
        return !restart;
    });
    LiveBitmap->Invert();
}

void TDataCursor::RebuildFilterBitmaps() {
    if (IsRemote() || RebuildingView || ComputingBounds || ViewBitmap == nullptr ||
        Table == nullptr)
        return;
    if (!ViewOnBitmaps) return;
    RebuildingView = true;
    try {
        // A change found on the way may have changed the record slots: build again then.
        for (;;) {
            const int32_t slots = Table->GetPhysicalRecordCount();
            ViewBitmap->SetRecordCount(slots);
            if (slots == 0) {
                RangeBitmap->SetRecordCount(0);
                LiveBitmap->SetRecordCount(0);
            } else {
                BuildRangeBitmap();
                BuildLiveBitmap();
            }
            if (slots == Table->GetPhysicalRecordCount()) break;
        }
    } catch (...) {
        RebuildingView = false;
        throw;
    }
    RebuildingView = false;
    CombineFilterBitmaps();
}

void TDataCursor::CombineFilterBitmaps() {
    if (IsRemote() || !ViewOnBitmaps || RebuildingView || ViewBitmap == nullptr) return;
    if (ViewBitmap->GetRecordCount() == 0) {
        ViewRecordCount = 0;
        return;
    }
    const bool range = RangeActive && !IsNaturalOrder();
    if (range) {
        ViewBitmap->Assign(*RangeBitmap);
        ViewBitmap->AndWith(*LiveBitmap);
        ViewRecordCount = ViewBitmap->CountSet();
    } else {
        ViewBitmap->Assign(*LiveBitmap);
        ViewRecordCount = GetTableRecordCount();
    }
}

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

void TDataCursor::UpdateFilterBitmapsForRecord(int32_t recordNo, const uint8_t* recordBuffer) {
    if (IsRemote() || !ViewOnBitmaps || ViewBitmap == nullptr) return;
    const int32_t slots = std::max(Table->GetPhysicalRecordCount(), recordNo);
    GrowBitmap(*ViewBitmap, slots);
    GrowBitmap(*LiveBitmap, slots);
    if (RangeActive && !IsNaturalOrder()) {
        GrowBitmap(*RangeBitmap, slots);
        std::array<uint8_t, MaxIndexKeySize> key{};
        BuildKey(recordBuffer, key.data(), recordBuffer);
        const uint16_t keySize = IndexDescriptor.KeySize;
        if (CompareKeys(RangeStartKey.data(), key.data(), keySize) <= 0 &&
            CompareKeys(key.data(), RangeEndKey.data(), keySize) <= 0)
            RangeBitmap->Include(recordNo);
        else
            RangeBitmap->Exclude(recordNo);
    }
    LiveBitmap->Include(recordNo);
}

void TDataCursor::RemoveRecordFromFilterBitmaps(int32_t recordNo) {
    if (IsRemote() || !ViewOnBitmaps || ViewBitmap == nullptr) return;
    RangeBitmap->Exclude(recordNo);
    LiveBitmap->Exclude(recordNo);
    if (ViewRecordCount > 0) --ViewRecordCount;
}

}  // namespace quarne
