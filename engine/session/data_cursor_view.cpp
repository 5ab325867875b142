// The cursor's side of its view: the key-range walks that mark and count the records of
// keys in the current index (the optimiser's key source and the full-text search use them
// too), what the view's upkeep (view_upkeep.h) asks of the cursor, and the cursor as its
// filters' record source (engine/expr/filter_record_source.h). The bitmaps themselves are
// TCursorView's (engine/storage/cursor_view.h).
//
// A walk that meets another program's change stops and says so; its caller starts again.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/key_encoding.h"

namespace quarne {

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

// ---- TViewUpkeepHost: what the view's upkeep (view_upkeep.h) asks of the cursor ----

TViewUpkeepHost::TRange TDataCursor::ViewRange() const {
    if (!RangeActive || IsNaturalOrder()) return {};
    return {true, RangeStartKey.data(), RangeEndKey.data(), RangeFirstOrdinal, RangeLastOrdinal};
}

bool TDataCursor::ViewMarkKeys(const uint8_t* startKey, const uint8_t* endKey,
                               TRecordsBitmap& bitmap) {
    bool restart = false;
    MarkKeysInRange(startKey, endKey, restart, bitmap);
    return !restart;
}

void TDataCursor::ViewMarkIdentityKeys(const uint8_t* startKey, const uint8_t* endKey,
                                       TRecordsBitmap& bitmap) {
    TIndexSlotGuard identity(*this, IdentityIndexSlot);
    UntilComplete([&] {
        bool restart = false;
        MarkKeysInRange(startKey, endKey, restart, bitmap);
        return !restart;
    });
}

void TDataCursor::ViewAfterRebuild() {
    if (ResyncPending && SlotBorrowDepth == 0) {
        // The change was met while the identity index was borrowed: the bounds and the
        // position follow now, in the cursor's own slot.
        ResyncPending = false;
        ComputeRangeBounds();
        CombineFilterBitmaps();
        SetToBookmark(BorrowedBookmark.data(), true, true);
    }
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
