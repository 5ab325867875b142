// TCursorView: which records of its table a cursor shows, kept on record bitmaps over the
// table's physical record slots. Three bitmaps: the live (not deleted) records, the records
// whose keys lie in the active range, and the view, their combination. Natural order walks
// the view bitmap; an index view asks it about every entry while the view runs on bitmaps.
// Off the bitmaps (an index view that nothing narrows beyond its range) the range alone
// restricts the index walk and the three bitmaps stay empty.
//
// The view knows no index. Its cursor (engine/session/data_cursor_view.cpp) fills the live
// and range bitmaps from the indexes, tells it for one record whether its key lies in the
// range, and combines again after each change; Restrict narrows the combination to a further
// set of records. That keeps the bitmaps' bookkeeping in the storage layer beside
// TRecordsBitmap, testable without a table.
//
// Ownership: a local cursor's view holds its three bitmaps, taken from the bitmap pool, from
// TakeBitmaps until ReleaseBitmaps (or destruction); a remote cursor's view lives on the
// server and holds none. REQUIRES HasBitmaps() for everything but the flags, the count,
// HasBitmaps, IsVisible and Clear.
//
// Invariants: the view bitmap covers the table's record slots while the view runs on
// bitmaps and is up to date; the count is the number of records it shows (without a range
// or a restriction, the table's live count, which the cursor knows without counting).
//
// Threading: used by its cursor's thread only; the pool has its own lock.
#pragma once

#include <cstdint>

#include "engine/storage/records_bitmap.h"

namespace quarne {

class TCursorView {
public:
    TCursorView() = default;
    TCursorView(const TCursorView&) = delete;
    TCursorView& operator=(const TCursorView&) = delete;

    void TakeBitmaps();
    // Back to the pool; nothing without bitmaps.
    void ReleaseBitmaps();
    bool HasBitmaps() const { return View != nullptr; }

    // Whether the view runs on bitmaps (always in natural order).
    bool IsOnBitmaps() const { return OnBitmaps; }
    void SetOnBitmaps(bool value) { OnBitmaps = value; }
    // The three bitmaps cover no record and the count is 0 (off the bitmaps, and at close);
    // live records set in full keep their words for the next build (IsSetInFull).
    void Clear();

    // ---- Rebuilding from the indexes ----

    // Set while the cursor rebuilds the bitmaps: blocks re-entry into the rebuild and the
    // combination, which a change met on the way would otherwise start.
    bool IsRebuilding() const { return Rebuilding; }
    class TRebuild {
    public:
        explicit TRebuild(TCursorView& view) : View(view) { View.Rebuilding = true; }
        ~TRebuild() { View.Rebuilding = false; }
        TRebuild(const TRebuild&) = delete;
        TRebuild& operator=(const TRebuild&) = delete;

    private:
        TCursorView& View;
    };
    // The view covers slots records; the cursor fills live and range for them. The view
    // bitmap shows nothing until the next Combine writes it (so it needs no words of its
    // own until then).
    void SetSlotCount(int32_t slots);
    int32_t GetSlotCount() const { return SlotCount; }
    TRecordsBitmap& Live() { return *LiveRecords; }
    TRecordsBitmap& Range() { return *RangeRecords; }

    // ---- The combination ----

    // view := live, and range with rangeActive; the count is its members, or liveCount (the
    // table's live records) without a range. An empty view (no slots) counts 0.
    void Combine(bool rangeActive, int32_t liveCount);
    // view := view and records; counted again.
    void Restrict(const TRecordsBitmap& records);
    int32_t GetRecordCount() const { return RecordCount; }

    // ---- One record's upkeep; Combine follows ----

    // After an append or modify: the bitmaps cover slots records (records new to them left
    // out), the record is live, and with rangeActive in the range exactly when inRange.
    void IncludeRecord(int32_t recordNo, int32_t slots, bool rangeActive, bool inRange);
    // After a delete: neither live nor in range, and the view shows one record fewer.
    void RemoveRecord(int32_t recordNo);

    // ---- Natural-order walks over the view bitmap ----
    // Positions are physical record numbers, ordinals ranks within the view (1-based). Inline:
    // every step of a scan in natural order, and every entry of an index walk on bitmaps, asks.

    // False without bitmaps.
    bool IsVisible(int32_t recordNo) const { return View != nullptr && View->IsSet(recordNo); }
    // The first (last) record of the view and its ordinal; false when there is none.
    bool First(int32_t& recordNo, int32_t& ordinal) const {
        recordNo = 0;
        ordinal = 0;
        return View->MoveForward(recordNo, 1, ordinal);
    }
    bool Last(int32_t& recordNo, int32_t& ordinal) const {
        recordNo = View->GetRecordCount() + 1;
        ordinal = RecordCount + 1;
        return View->MoveBackward(recordNo, 1, ordinal);
    }
    // n visible records on from recordNo (back for a negative n), the ordinal moving along;
    // false when the view ends first, recordNo then the last record reached
    // (TRecordsBitmap::MoveForward).
    bool Move(int32_t& recordNo, int32_t n, int32_t& ordinal) const {
        return n > 0 ? View->MoveForward(recordNo, n, ordinal)
                     : View->MoveBackward(recordNo, n == INT32_MIN ? INT32_MAX : -n, ordinal);
    }
    // The first visible record at or after recordNo, else the last before it; 0 for none.
    int32_t Nearest(int32_t recordNo) const;
    // The ordinal of a visible record.
    int32_t OrdinalOf(int32_t recordNo) const { return View->CountSetBefore(recordNo) + 1; }
    // Visible records right after (direction 1) or before recordNo without a gap, at most
    // limit: how far a read-ahead may run.
    int32_t CountRun(int32_t recordNo, int32_t limit, int direction) const {
        return direction == 1 ? View->CountRunForward(recordNo, limit)
                              : View->CountRunBackward(recordNo, limit);
    }
    // How far the farthest visible record within limit slots after (direction 1) or before
    // recordNo lies, 0 when there is none: a read-ahead in natural order that goes that far
    // reads every record the walk will visit there, gaps included, and none beyond.
    int32_t SpanAhead(int32_t recordNo, int32_t limit, int direction) const;

private:
    TPooledRecordsBitmap View;
    TPooledRecordsBitmap RangeRecords;
    TPooledRecordsBitmap LiveRecords;
    int32_t RecordCount = 0;
    int32_t SlotCount = 0;  // the view bitmap's record count once combined
    bool OnBitmaps = false;
    bool Rebuilding = false;
};

}  // namespace quarne
