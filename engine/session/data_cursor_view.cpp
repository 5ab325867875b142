// The cursor's side of its view: the key-range walks that mark and count the records of
// keys in the current index (the optimiser's key source and the full-text search use them
// too), what the view's upkeep (view_upkeep.h) asks of the cursor (TCursorViewHost,
// cursor_view_host.h), and the cursor as its filters' record source
// (engine/expr/filter_record_source.h). The bitmaps themselves are TCursorView's
// (engine/storage/cursor_view.h).
//
// A walk that meets another program's change stops and says so; its caller starts again.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/session/cursor_view_host.h"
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

// ---- TCursorViewHost: what the view's upkeep (view_upkeep.h) asks of the cursor ----

bool TCursorViewHost::ViewInNaturalOrder() const {
    return Cursor.IsNaturalOrder();
}

bool TCursorViewHost::ViewMayRebuild() const {
    return !Cursor.ComputingBounds && Cursor.Table != nullptr;
}

TViewUpkeepHost::TRange TCursorViewHost::ViewRange() const {
    if (!Cursor.RangeActive || Cursor.IsNaturalOrder()) return {};
    return {true, Cursor.RangeStartKey.data(), Cursor.RangeEndKey.data(), Cursor.RangeFirstOrdinal,
            Cursor.RangeLastOrdinal};
}

const TIndexDescriptor& TCursorViewHost::ViewIndex() const {
    return Cursor.IndexDescriptor;
}

const TKeyLayout& TCursorViewHost::ViewKeyLayout() const {
    return Cursor.KeyLayout;
}

uint16_t TCursorViewHost::ViewLanguage() const {
    return Cursor.Fields.LanguageId;
}

int32_t TCursorViewHost::ViewLiveRecordCount() const {
    return Cursor.GetTableRecordCount();
}

int32_t TCursorViewHost::ViewSlotCount() const {
    return Cursor.Table->GetPhysicalRecordCount();
}

uint32_t TCursorViewHost::ViewRestarts() const {
    return Cursor.Restarts;
}

void TCursorViewHost::ViewUntilComplete(const std::function<bool()>& attempt) {
    Cursor.UntilComplete(attempt);
}

bool TCursorViewHost::ViewMarkKeys(const uint8_t* startKey, const uint8_t* endKey,
                                   TRecordsBitmap& bitmap) {
    bool restart = false;
    Cursor.MarkKeysInRange(startKey, endKey, restart, bitmap);
    return !restart;
}

void TCursorViewHost::ViewMarkIdentityKeys(const uint8_t* startKey, const uint8_t* endKey,
                                           TRecordsBitmap& bitmap) {
    TDataCursor::TIndexSlotGuard identity(Cursor, IdentityIndexSlot);
    Cursor.UntilComplete([&] { return ViewMarkKeys(startKey, endKey, bitmap); });
}

void TCursorViewHost::ViewEvaluateFilters() {
    Cursor.EvaluateFilters(0);
}

void TCursorViewHost::ViewAfterRebuild() {
    if (Cursor.ResyncPending && Cursor.SlotBorrowDepth == 0) {
        // The change was met while the identity index was borrowed: the bounds and the
        // position follow now, in the cursor's own slot.
        Cursor.ResyncPending = false;
        Cursor.ComputeRangeBounds();
        Cursor.CombineFilterBitmaps();
        Cursor.SetToBookmark(Cursor.BorrowedBookmark.data(), true, true);
    }
}

void TCursorViewHost::ViewBuildKey(const uint8_t* recordBuffer, uint8_t* key) {
    Cursor.BuildKey(recordBuffer, key, recordBuffer);
}

size_t TCursorViewHost::ViewRecordSize() const {
    return Cursor.Fields.RecordSize;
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
