// TKeyRangeRestriction: a condition on a source table that the index its cursor is read in
// answers as one run of keys, set as the cursor's key range instead of a filter. A filter's
// index answer is a bitmap over every record slot of the table, built anew whenever the
// condition changes (every execution of a statement with parameters, every parent row of a
// join); a range is one descent of the index (two when it runs on past the leaf it begins
// in) and reads only the records inside it.
//
// The conditions taken, on a stored integer field (not auto-increment), with non-NULL
// integer constants on the other side:
// "column = c", and a lower bound (> or >=) AND-ed with an upper bound (< or <=), in either
// operand order. A NULL constant, a one-sided bound (NULL keys lie below every other), a
// constant outside the field's range, or anything else is left to a filter: Apply changes
// nothing and answers false. The rows kept are exactly those the condition passes.
//
// The index: the cursor's current one when the field is its first (ascending). A cursor in
// natural order is switched, for as long as the range stands, to an ascending index on the
// field, which must keep the rows as natural order gives them: for an equality a unique index
// on the field alone (at most one row), unless the caller takes any order (anyOrder; it then
// asks Reordered whether the rows came in another order than natural).
//
// One range per cursor: the restriction notes which placement (its owner) set it, refuses
// another owner while it is held, and Release takes it off for its owner only. Held as a
// member of the source table whose cursor it restricts. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quarne {

class TDataCursor;
class TExpToken;

class TKeyRangeRestriction {
public:
    // Sets the key range for condition on cursor when condition is one of the forms above
    // and no other owner holds the range; true when the range stands for the condition.
    // The owner's own range is replaced.
    // tag names the condition for TakenFor (the owner's own word for it; may be nullptr).
    bool Apply(TDataCursor& cursor, const TExpToken& condition, const void* owner,
               bool anyOrder = false, const void* tag = nullptr);
    // Apply, and the cursor read from the range's first record into buffer in the same walk
    // (TDataCursor::SeekRange; result 0, or QUARNE_EOF for an empty range). False, with
    // nothing changed or read, when Apply would answer false.
    bool ApplyAndRead(TDataCursor& cursor, const TExpToken& condition, const void* owner,
                      uint8_t* buffer, int16_t& result);
    // Takes the range off cursor when owner set it, and gives back the index it was read in.
    void Release(TDataCursor& cursor, const void* owner);
    bool HeldBy(const void* owner) const { return Owner != nullptr && Owner == owner; }
    // A new run of owner's placement begins: its range stays on the cursor, stale, until
    // Apply sets it again or ReleaseStale takes it off.
    void MarkStale(const void* owner) {
        if (HeldBy(owner)) Stale = true;
    }
    void ReleaseStale(TDataCursor& cursor, const void* owner) {
        if (HeldBy(owner) && Stale) Release(cursor, owner);
    }
    // Owner set the range during this run (a stale one does not count).
    bool SetInThisRun(const void* owner) const { return HeldBy(owner) && !Stale; }
    // The range owner set in this run stands for the condition tagged tag.
    bool TakenFor(const void* owner, const void* tag) const {
        return SetInThisRun(owner) && tag != nullptr && Tag == tag;
    }
    // The range stands on an index the cursor was switched to from natural order.
    bool Reordered() const { return Owner != nullptr && Switched; }

private:
    // Apply's work up to the range itself: the bounds built, the owner noted, and switchTo
    // the index the cursor is to be switched to (none when it reads in it already).
    bool Take(TDataCursor& cursor, const TExpToken& condition, const void* owner,
              bool anyOrder, const void* tag, std::optional<uint8_t>& switchTo);

    const void* Owner = nullptr;
    bool Switched = false;
    bool Stale = false;
    const void* Tag = nullptr;
    uint8_t Previous = 0;  // the slot before the switch
    std::vector<uint8_t> Low;   // the bound records, in the cursor's layout
    std::vector<uint8_t> High;
};

}  // namespace quarne
