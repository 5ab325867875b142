// TViewUpkeep: the upkeep of a cursor's view bitmaps (TCursorView, engine/storage/
// cursor_view.h). It decides whether the view runs on bitmaps, rebuilds the range and live
// bitmaps from the indexes and every active filter's records, combines them into the view,
// and keeps them true for one record after a post: a record appended or changed is tested
// by every active filter, a deleted one leaves every bitmap.
//
// The walks over the indexes, the range, the record keys and the filters' evaluation stay
// the cursor's: the upkeep asks for them through TViewUpkeepHost, which the cursor
// implements. A rebuild that meets another program's change (the host's restart count
// moved, or the table grew) builds every bitmap again, and a partial bitmap is never kept.
//
// Owned by one cursor, with references to the cursor's bitmaps, filters and itself as
// host, which outlive it. Used by the cursor's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/session/filter_list.h"
#include "engine/storage/cursor_view.h"
#include "engine/storage/index_descriptor.h"
#include "engine/storage/key_layout.h"
#include "engine/storage/records_bitmap.h"

namespace quarne {

// What the upkeep needs of its cursor.
class TViewUpkeepHost {
public:
    // The active range in the current index's keys; Active is false in natural order.
    struct TRange {
        bool Active = false;
        const uint8_t* StartKey = nullptr;
        const uint8_t* EndKey = nullptr;
        int32_t FirstOrdinal = 0;  // 0: an empty range
        int32_t LastOrdinal = 0;
    };

    virtual bool ViewInNaturalOrder() const = 0;
    // False while the range bounds are computed or without a table: no rebuild then.
    virtual bool ViewMayRebuild() const = 0;
    virtual TRange ViewRange() const = 0;
    // The current index, its key layout and the table's language.
    virtual const TIndexDescriptor& ViewIndex() const = 0;
    virtual const TKeyLayout& ViewKeyLayout() const = 0;
    virtual uint16_t ViewLanguage() const = 0;
    // The table's live records and its record slots (the physical record count).
    virtual int32_t ViewLiveRecordCount() const = 0;
    virtual int32_t ViewSlotCount() const = 0;
    // Counts the walks given up on another program's change.
    virtual uint32_t ViewRestarts() const = 0;
    // Runs attempt until it succeeds, counting the restarts.
    virtual void ViewUntilComplete(const std::function<bool()>& attempt) = 0;
    // Marks the records of the current index's keys from start to end (clearing the bitmap
    // first); false, with the bitmap cleared, when another program's change interrupted it.
    virtual bool ViewMarkKeys(const uint8_t* startKey, const uint8_t* endKey,
                              TRecordsBitmap& bitmap) = 0;
    // The same in the record-identity index, until complete.
    virtual void ViewMarkIdentityKeys(const uint8_t* startKey, const uint8_t* endKey,
                                      TRecordsBitmap& bitmap) = 0;
    // Every active filter's records from the range and live bitmaps.
    virtual void ViewEvaluateFilters() = 0;
    // After a rebuild: the resynchronisation a borrowed slot put off, if any.
    virtual void ViewAfterRebuild() = 0;
    // The current index's key of a record buffer, and the record size.
    virtual void ViewBuildKey(const uint8_t* recordBuffer, uint8_t* key) = 0;
    virtual size_t ViewRecordSize() const = 0;

protected:
    ~TViewUpkeepHost() = default;
};

class TViewUpkeep {
public:
    TViewUpkeep(TCursorView& view, TFilterList& filters, TViewUpkeepHost& host)
        : View(view), Filters(filters), Host(host) {}
    TViewUpkeep(const TViewUpkeep&) = delete;
    TViewUpkeep& operator=(const TViewUpkeep&) = delete;

    // Whether the view runs on bitmaps (natural order, or an active filter); off, the
    // bitmaps are emptied.
    void UpdateState();
    // The range and live bitmaps and every active filter's records, then Combine; nothing
    // while a rebuild is under way, off bitmaps or without bitmaps.
    void Rebuild();
    // view := live and range (while one restricts the view) and every active filter.
    void Combine();
    // One record's upkeep after an append or modify (its record buffer), or a delete.
    void UpdateForRecord(int32_t recordNo, const uint8_t* recordBuffer);
    void RemoveRecord(int32_t recordNo);

private:
    void BuildRange();
    void BuildLive();

    TCursorView& View;
    TFilterList& Filters;
    TViewUpkeepHost& Host;
};

}  // namespace quarne
