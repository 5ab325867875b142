// The cursor's index keys: the search that positions the cursor, ranges and their bounds,
// and key insertion and deletion (their descent, path and count repair are the walk's,
// engine/storage/index_walk.h; the page splits, merges and parent updates the tree's,
// index_tree.h). Building, comparing, padding and stepping the keys of the current index is
// its key layout's (engine/storage/key_layout.h).
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

// Search.

bool TDataCursor::Find(bool keyGiven, const uint8_t* recordOrKey, int fieldCount, bool nearest,
                       uint8_t partialLength, uint8_t* outRecord) {
    CheckOpen();
    if (Remote) return Remote->Find(keyGiven, recordOrKey, fieldCount, nearest, partialLength, outRecord);
    // Without an index there are no keys to search, and without a source no key to look for: both
    // answer false and leave the cursor where it is.
    if (IsNaturalOrder() || recordOrKey == nullptr) return false;
    return WithChangeCheck([&] {
        const int keySize = IndexDescriptor.KeySize;
        std::array<uint8_t, MaxIndexKeySize> key{};
        // A given key is taken byte for byte, so the caller must supply at least KeySize bytes in
        // the current index's layout; otherwise the key is made from the fields of a record image.
        if (keyGiven)
            std::memcpy(key.data(), recordOrKey, static_cast<size_t>(keySize));
        else
            BuildKey(recordOrKey, key.data(), recordOrKey);
        const int fields = KeyLayout.GetFieldCount();
        const bool unique = IndexDescriptor.Unique != 0;
        int f = fieldCount;
        const int p = partialLength;
        bool found;
        // The keys of a non-unique index end with the record id, so equal field values never make
        // the whole key equal and only a prefix can be compared. With three fields in a unique
        // index, fieldCount 2 takes this branch, while 3, or 0 with no partial length, compares
        // the whole key below.
        if ((f >= 1 && f <= fields - 1) || !unique || (f == 0 && p > 0)) {
            if (f <= 0 && p == 0) f = fields;
            f = std::clamp(f, 0, fields);
            const int compared = KeyLayout.KeyPrefixLength(f, p);
            // Padding what follows the prefix low, or high in a descending index, makes the search
            // land on the first key that carries the prefix. The padded key itself need not be in
            // the tree, so SearchKey's answer is ignored and the prefix of the key it landed on
            // decides.
            KeyLayout.FillKey(key.data(), compared, IndexDescriptor.Descending != 0);
            SearchKey(key.data(), true, false);
            const uint8_t* current = CurrentLeafKey();
            found = !ViewIsEmpty() && !Position.Bof && !Position.Eof && current != nullptr &&
                    CompareKeys(current, key.data(), static_cast<uint16_t>(compared)) == 0;
        } else {
            found = SearchKey(key.data(), nearest, false);
        }
        // A search past the last key leaves the cursor at the end. It is put back on the last
        // record so that there is one to load; found was settled before this and does not change.
        if (Position.Eof) MoveToLast();
        LoadCurrentRecord(1, false);
        if (outRecord != nullptr) CopyCurrentRecord(outRecord);
        return found;
    });
}

// Answers true only for an exact key that lies in the range and is visible. Without nearest a miss
// leaves the position alone, but an empty view clears it, and a key outside the active range moves
// the cursor to the nearer end of the range whatever nearest says.
bool TDataCursor::SearchKey(const uint8_t* key, bool nearest, bool keepEdges) {
    if (IsNaturalOrder()) return false;
    // Read before the search overwrites the flags; keepEdges needs them at the end.
    const bool wasBof = Position.Bof;
    const bool wasEof = Position.Eof;
    if (ViewIsEmpty()) {
        ClearPosition();
        return false;
    }
    const uint16_t keySize = IndexDescriptor.KeySize;
    bool exactVisible = false;
    if (RangeActive && CompareKeys(key, RangeStartKey.data(), keySize) < 0) {
        MoveToFirst();
    } else if (RangeActive && CompareKeys(key, RangeEndKey.data(), keySize) > 0) {
        MoveToLast();
    } else {
        UntilComplete([&] {
            // The body runs again from the top whenever it returns false, which it does when a
            // page walk has to restart, so a result of the abandoned pass must not survive.
            exactVisible = false;
            TWalk walk(Table);
            bool empty = false;
            bool exact = false;
            if (!Descend(walk, TDescent::Search, key, 0, empty, exact)) return false;
            if (empty) {
                ClearPosition();
                return true;
            }
            bool eof = false;
            // On bitmaps a key can be in the tree and yet be filtered out; such a key counts as a
            // miss, and the nearest visible record is looked for instead.
            if (exact && (!View.IsOnBitmaps() || WalkVisible(walk))) {
                exactVisible = true;
            } else {
                if (!nearest) return true;  // no exact match: the cursor stays
                // Every key of the leaf sorts before the key: the search stopped on its last
                // entry, and the position is the next leaf's first.
                if (CompareKeys(WalkKey(walk), key, keySize) < 0) {
                    const TStep step = StepForward(walk);
                    if (step == TStep::Restart) return false;
                    if (step == TStep::End) eof = true;
                }
                if (!eof && View.IsOnBitmaps()) {
                    // Looks for a visible record at or after the key, then for one before it. In
                    // the second case the cursor stands on the last visible record with Eof set;
                    // if neither direction has one, the position is cleared.
                    TStep step = SkipToVisibleForward(walk);
                    if (step == TStep::Restart) return false;
                    if (step == TStep::End) {
                        step = SkipToVisibleBackward(walk);
                        if (step == TStep::Restart) return false;
                        if (step == TStep::End) {
                            ClearPosition();
                            return true;
                        }
                        eof = true;
                    }
                } else if (eof && View.IsOnBitmaps()) {
                    // The walk has already run past the last key, so only the records before it
                    // can be visible.
                    const TStep step = SkipToVisibleBackward(walk);
                    if (step == TStep::Restart) return false;
                    if (step == TStep::End) {
                        ClearPosition();
                        return true;
                    }
                } else if (!eof && WalkAboveRangeEnd(walk)) {
                    eof = true;  // no key of the range at or after the key
                }
            }
            // The position is taken only here, after every step that can ask for a restart, so an
            // abandoned pass never leaves the cursor half moved.
            CommitWalk(walk);
            Position.Bof = false;
            Position.Eof = eof;
            return true;
        });
    }
    // A cursor that stood before the first or after the last record is put back there only if the
    // found record is still at that edge. From Bof, Skip(-1) reaches Bof again when nothing
    // precedes the record; if it lands on another record, Skip(1) returns to the found one.
    if (keepEdges) {
        if (wasBof) {
            Skip(-1);
            if (!Position.Bof) Skip(1);
        } else if (wasEof) {
            Skip(1);
            if (!Position.Eof) Skip(-1);
        }
    }
    return exactVisible;
}

// Ranges.

void TDataCursor::BuildRangeBound(bool keyGiven, const uint8_t* source, int fieldCount, bool high,
                                  uint8_t* key) {
    // The start pads low and the end high, the other way round in a descending index.
    const bool fillHigh = high != (IndexDescriptor.Descending != 0);
    // The whole buffer is cleared, not just KeySize bytes, so key must have room for
    // MaxIndexKeySize.
    std::memset(key, 0, MaxIndexKeySize);
    // No source means the range is open on this side. In an ascending index the start becomes the
    // lowest key and the end the highest; in a descending one they change places.
    if (source == nullptr) {
        if (fillHigh)
            SetHighestKey(key);
        else
            SetLowestKey(key);
        return;
    }
    if (keyGiven)
        std::memcpy(key, source, IndexDescriptor.KeySize);
    else
        BuildKey(source, key, source);
    const int fields = KeyLayout.GetFieldCount();
    // A complete key of a unique index stands as it is. In a non-unique index even a full set of
    // fields is padded, because the record id follows: the low and the high padding enclose all
    // records with the same field values. With three fields, a fieldCount of 0 or 5 is taken as 3,
    // and 2 pads from the third field on.
    if ((fieldCount >= 1 && fieldCount <= fields - 1) || IndexDescriptor.Unique == 0) {
        const int f = fieldCount <= 0 || fieldCount > fields ? fields : fieldCount;
        KeyLayout.FillKey(key, KeyLayout.KeyPrefixLength(f, 0), fillHigh);
    }
}

void TDataCursor::SetRange(bool keyGiven, const uint8_t* start, int startFieldCount,
                           const uint8_t* end, int endFieldCount) {
    CheckOpen();
    if (Remote) return Remote->SetRange(keyGiven, start, startFieldCount, end, endFieldCount);
    if (IsNaturalOrder()) return;
    WithChangeCheck([&] {
        SetRangeBounds(keyGiven, start, startFieldCount, end, endFieldCount);
        RefreshView();
        ResyncCurrentRecord();
    });
}

// Needs the descriptor and key layout of the current index loaded, as the bounds are built from
// them. Both keys are finished before either is stored, so a failure while building leaves the old
// bounds. Callers follow it with RefreshView or PlaceOnRangeStart, which bring the view in line
// with the new range.
void TDataCursor::SetRangeBounds(bool keyGiven, const uint8_t* start, int startFieldCount,
                                 const uint8_t* end, int endFieldCount) {
    std::array<uint8_t, MaxIndexKeySize> startKey{};
    std::array<uint8_t, MaxIndexKeySize> endKey{};
    BuildRangeBound(keyGiven, start, startFieldCount, false, startKey.data());
    BuildRangeBound(keyGiven, end, endFieldCount, true, endKey.data());
    SetRangeStartKey(startKey.data());
    SetRangeEndKey(endKey.data());
    ActivateRange();
}

void TDataCursor::SetRangeAtBegin(bool keyGiven, const uint8_t* start, int startFieldCount,
                                  const uint8_t* end, int endFieldCount) {
    CheckOpen();
    // A view on bitmaps (filters) is rebuilt for the range: the calls as they are.
    if (Remote || IsNaturalOrder() || View.IsOnBitmaps()) {
        SetRange(keyGiven, start, startFieldCount, end, endFieldCount);
        SetToBegin();
        return;
    }
    WithChangeCheck([&] {
        SetRangeBounds(keyGiven, start, startFieldCount, end, endFieldCount);
        // On the first record, then before it as SetToBegin leaves the cursor.
        PlaceOnRangeStart();
        Skip(-1);
        LoadCurrentRecord(1);
    });
}

void TDataCursor::SwitchIndexAtRange(uint8_t slot, bool keyGiven, const uint8_t* start,
                                     int startFieldCount, const uint8_t* end,
                                     int endFieldCount) {
    CheckOpen();
    // Here there is no new key order to load together with the range: the slot is already current,
    // or it has no index behind it. A remote cursor also takes the two separate calls.
    if (Remote || slot == IndexSlot || slot == NaturalOrderSlot ||
        (slot == 0 && HasNoPrimaryIndex())) {
        SwitchIndex(slot);
        SetRangeAtBegin(keyGiven, start, startFieldCount, end, endFieldCount);
        return;
    }
    // Under the read lock whatever the change detection, as SwitchIndex: the view is built
    // from the pages for the new index and its range at once.
    WithReadUnlock([&] {
        ReadLockTable();
        // The old bounds are keys of the old index and mean nothing in the new one, so they go
        // before the slot changes. The descriptor must then be loaded before SetRangeBounds, which
        // takes key size, direction and uniqueness from it.
        ClearRange();
        IndexSlot = slot;
        UpdateFilterState();
        LoadIndexDescriptor();
        SetRangeBounds(keyGiven, start, startFieldCount, end, endFieldCount);
        if (View.IsOnBitmaps()) {
            RefreshView();
            MoveToFirst();
        } else {
            PlaceOnRangeStart();
        }
        // Both branches leave the cursor on the first record of the range, if there is one;
        // stepping back puts it before that record, so the next read returns it.
        Skip(-1);
        LoadCurrentRecord(1);
    });
}

void TDataCursor::ResetRange() {
    // Unlike SetRange, this is silent on a closed cursor.
    if (!Opened) return;
    if (Remote) return Remote->ResetRange();
    WithChangeCheck([&] {
        ClearRange();
        RefreshView();
        ResyncCurrentRecord();
    });
}

void TDataCursor::SetRangeStartKey(const uint8_t* key) {
    // The stored key has the full length with zeros after KeySize; comparisons use only the first
    // KeySize bytes.
    RangeStartKey.assign(MaxIndexKeySize, 0);
    std::memcpy(RangeStartKey.data(), key,
                std::min<size_t>(IndexDescriptor.KeySize, MaxIndexKeySize));
}

void TDataCursor::SetRangeEndKey(const uint8_t* key) {
    RangeEndKey.assign(MaxIndexKeySize, 0);
    std::memcpy(RangeEndKey.data(), key,
                std::min<size_t>(IndexDescriptor.KeySize, MaxIndexKeySize));
}

// Opens the range to the whole table: bounds from all 0x00 to all 0xFF and ordinals from 1 to the
// record count. An empty table gives 1 to 0, which spans nothing.
void TDataCursor::ClearRange() {
    RangeStartKey.assign(MaxIndexKeySize, 0x00);
    RangeEndKey.assign(MaxIndexKeySize, 0xFF);
    RangeFirstOrdinal = 1;
    RangeLastOrdinal = GetTableRecordCount();
    RangeActive = false;
}

int16_t TDataCursor::SeekRange(bool keyGiven, const uint8_t* start, int startFieldCount,
                               const uint8_t* end, int endFieldCount, uint8_t* buffer) {
    CheckOpen();
    // A view on bitmaps (filters) is rebuilt for the range: the calls as they are.
    if (Remote || IsNaturalOrder() || View.IsOnBitmaps()) {
        SetRange(keyGiven, start, startFieldCount, end, endFieldCount);
        SetToBegin();
        return GetNextRecord(buffer);
    }
    return WithChangeCheck([&]() -> int16_t {
        SetRangeBounds(keyGiven, start, startFieldCount, end, endFieldCount);
        PlaceOnRangeStart();
        // An empty range is reported as end of file with the buffer cleared, and the cursor is
        // left on no record.
        if (Position.Bof || Position.Eof) {
            ClearPosition();
            LoadCurrentRecord(1);
            ClearRecordBuffer(buffer);
            return static_cast<int16_t>(QUARNE_EOF);
        }
        // A jump: the record alone, no read-ahead.
        LoadCurrentRecord(1, false);
        if (buffer != nullptr) CopyCurrentRecord(buffer);
        return 0;
    });
}

// Takes the position and both range ordinals from the tree directly, which spares a view refresh.
// When that is not possible, or no key lies within the bounds, placed stays false and the full
// refresh followed by MoveToFirst does the work.
void TDataCursor::PlaceOnRangeStart() {
    bool placed = false;
    if (!ComputingBounds && !View.IsRebuilding() && SlotBorrowDepth == 0 &&
        CompareKeys(RangeStartKey.data(), RangeEndKey.data(), IndexDescriptor.KeySize) <= 0) {
        UntilComplete([&] {
            int32_t first = 0;
            int32_t last = 0;
            bool inRange = false;
            {
                TWalk walk(Table);
                if (!DescendToRangeStart(walk, RangeStartKey.data(), RangeEndKey.data(), first,
                                         inRange, last))
                    return false;
                if (first == 0) {
                    // No key at or after the start: an empty range.
                    RangeFirstOrdinal = 0;
                    RangeLastOrdinal = 0;
                    ClearPosition();
                    placed = true;
                    return true;
                }
                // Keys exist after the start, but the first of them is already beyond the end.
                // Returning true ends the retries with placed still false, which leads to the
                // refresh below.
                if (!inRange) return true;
                CommitWalk(walk);
            }
            // A range beyond the leaf: its end found as LocateBounds finds it (the position
            // taken above is taken again when this walk restarts).
            if (last == 0 && !LocateRangeEnd(RangeEndKey.data(), last)) return false;
            // Stored only once both ends are known, so a restart never leaves a new first ordinal
            // beside an old last one.
            RangeFirstOrdinal = first;
            RangeLastOrdinal = last;
            Position.Bof = false;
            Position.Eof = false;
            placed = true;
            return true;
        });
    }
    if (placed) return;
    RefreshView();
    MoveToFirst();
}

// Returns false only when the walk must restart. A first of 0 means no key lies at or after the
// start; inRange tells whether that key is also within the end; a last of 0 means this leaf does
// not show where the range ends.
bool TDataCursor::DescendToRangeStart(TWalk& walk, const uint8_t* startKey,
                                      const uint8_t* endKey, int32_t& first, bool& inRange,
                                      int32_t& last) {
    const uint16_t keySize = IndexDescriptor.KeySize;
    first = 0;
    last = 0;
    inRange = false;
    bool empty = false;
    bool exact = false;
    if (!Descend(walk, TDescent::NextKey, startKey, 0, empty, exact)) return false;
    if (empty) return true;
    if (CompareKeys(WalkKey(walk), startKey, keySize) < 0) {
        // Every key of the leaf lies before the start: the first one at or after it begins
        // the next leaf, if there is one.
        const TStep step = StepForward(walk);
        if (step == TStep::Restart) return false;
        if (step != TStep::Moved) return true;
    }
    first = walk.Ordinal;
    inRange = CompareKeys(WalkKey(walk), endKey, keySize) <= 0;
    if (!inRange) return true;
    // The range's end inside this leaf: the key before the first one beyond it.
    const int32_t count = walk.Leaf->GetCount();
    // If even the last entry of the leaf is within the end, the range may go on in the next leaf,
    // and last stays 0 for the caller to find with LocateRangeEnd.
    if (CompareKeys(walk.Leaf->GetEntryKey(count), endKey, keySize) <= 0) return true;
    // Entries of a leaf have consecutive ordinals, so the end is counted from the walk's slot.
    // With ordinal 41 in slot 3 and slot 7 the first beyond the end, last is 41 + 4 - 1 = 44, the
    // key in slot 6.
    for (int32_t slot = walk.Slot + 1; slot <= count; ++slot)
        if (CompareKeys(walk.Leaf->GetEntryKey(slot), endKey, keySize) > 0) {
            last = walk.Ordinal + (slot - walk.Slot) - 1;
            break;
        }
    return true;
}

bool TDataCursor::LocateBounds(const uint8_t* startKey, const uint8_t* endKey, int32_t& first,
                               int32_t& last) {
    first = 0;
    last = 0;
    {
        TWalk walk(Table);
        bool inRange = false;
        int32_t runLast = 0;
        if (!DescendToRangeStart(walk, startKey, endKey, first, inRange, runLast)) return false;
        if (first == 0) return true;
        // The leaf showed where the range ends: no second descent.
        if (runLast != 0) {
            last = runLast;
            return true;
        }
    }
    // Also reached when no key lies between the bounds. The end is then the key just before first,
    // for example first 12 and last 11, which spans no record.
    return LocateRangeEnd(endKey, last);
}

bool TDataCursor::LocateRangeEnd(const uint8_t* endKey, int32_t& last) {
    last = 0;
    bool empty = false;
    bool exact = false;
    TWalk walk(Table);
    if (!Descend(walk, TDescent::PriorKey, endKey, 0, empty, exact)) return false;
    if (empty) return true;
    // The descent can stop on a key beyond the end when the leaf holds none before it; the wanted
    // key is then the last of the leaf before. If there is no such leaf, last stays 0.
    if (CompareKeys(WalkKey(walk), endKey, IndexDescriptor.KeySize) > 0) {
        const TStep step = StepBackward(walk);
        if (step == TStep::Restart) return false;
        if (step == TStep::Moved) last = walk.Ordinal;
    } else {
        last = walk.Ordinal;
    }
    return true;
}

void TDataCursor::ComputeRangeBounds() {
    // The flag set below keeps a nested call from starting the computation again while it runs. It
    // is reset on failure too; left set, it would block every later computation and the direct
    // path of PlaceOnRangeStart.
    if (ComputingBounds || View.IsRebuilding() || Table == nullptr) return;
    if (IsNaturalOrder() || !RangeActive) {
        RangeFirstOrdinal = 1;
        RangeLastOrdinal = GetTableRecordCount();
        return;
    }
    ComputingBounds = true;
    try {
        // A start that sorts after the end is not searched: both ordinals stay 0, an empty range.
        int32_t first = 0;
        int32_t last = 0;
        if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), IndexDescriptor.KeySize) <= 0)
            UntilComplete([&] {
                return LocateBounds(RangeStartKey.data(), RangeEndKey.data(), first, last);
            });
        RangeFirstOrdinal = first;
        RangeLastOrdinal = first == 0 ? 0 : last;
    } catch (...) {
        ComputingBounds = false;
        throw;
    }
    ComputingBounds = false;
}

// Key upkeep.

bool TDataCursor::KeyExists(const uint8_t* key) {
    // The identity and full-text slots count as unique whatever their descriptor says. For any
    // other non-unique index the answer is false without a search, since equal field values are
    // allowed there.
    const bool unique = IndexDescriptor.Unique != 0 || IndexSlot == IdentityIndexSlot ||
                        IndexSlot == FullTextIndexSlot;
    return unique && KeyInTree(key);
}

// Searches the current index whether it is unique or not, and moves neither the cursor nor its
// walk. Index builds use it to refuse a duplicate before any key of the record is inserted.
bool TDataCursor::KeyInTree(const uint8_t* key) {
    bool found = false;
    UntilComplete([&] {
        found = false;
        bool restart = false;
        TPage* root = GetRootPage(restart);
        if (restart) return false;
        // An index without a root page holds no keys yet.
        if (root == nullptr) return true;
        TPageHold page(Table);
        page.Take(root);
        for (int level = 1;; ++level) {
            // The level limit ends a descent that damaged page references would keep going in a
            // circle, and a page without entries has no child to follow.
            if (level > MaxPathLevels || page->GetCount() == 0) RaiseIndexCorrupt();
            int32_t position = 1;
            const bool hit = page->KeyExists(KeyLayout, key, position);
            if (page->IsLeaf()) {
                found = hit;
                return true;
            }
            const int32_t child = page->GetEntryRef(position);
            // The parent is let go before the child is fetched, so one page at most is held. If
            // the child cannot be had, the search starts again from the root.
            page.Release();
            TPage* next = nullptr;
            if (!GetPage(child, next)) return false;
            page.Take(next);
        }
    });
    return found;
}

void TDataCursor::RaiseKeyViolation() const {
    RaiseError(QUARNE_KEYVIOL, {}, IndexDescriptor.Name);
}

// The descents, the path and the counts they change are the walk's (TIndexWalk).

void TDataCursor::InsertKey(const uint8_t* key, int32_t recordNo) {
    Walk.InsertKey(Table->GetIndexFile(), key, recordNo);
}

void TDataCursor::DeleteKey(const uint8_t* key) {
    // A key that should be there and is not means that index and records disagree, so this raises
    // an error instead of passing over it.
    if (!Walk.DeleteKey(Table->GetIndexFile(), key, IndexDescriptor.KeySize))
        RaiseError(QUARNE_INDEXCORRUPT, {}, IndexDescriptor.Name);
}

// DeleteKey's descent takes the path KeyInTree would and refuses a key its leaf does not
// hold (8965, with the subtree counts put back), so the key needs no separate search first.
void TDataCursor::DeleteExistingKey(const uint8_t* key) {
    DeleteKey(key);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo) {
    // The old key goes first: if it is missing, DeleteKey raises and the new key is never
    // inserted, so the record does not gain a second entry. Removing a record uses this to turn
    // its active identity key into the deleted one.
    DeleteKey(oldKey);
    InsertKey(newKey, recordNo);
}

}  // namespace quarne
