// The cursor's navigation: choosing its order (an index slot or natural order), keeping its
// position (a copy of one leaf page and an entry in it, or a physical record number), moving
// first, last, by n records and to a logical record number, bookmarks, reading the current
// record and blocks of records. The walks over the B-tree that all of it runs on are the
// cursor's TIndexWalk (engine/storage/index_walk.h); here they are started and their result
// taken as the position.
//
// Walks fetch one page at a time, never holding one while another is fetched, and answer
// "restart" when a fetch reports another program's change; the operation then walks again
// from the root, and the cursor's position changes only when a walk has gone through.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_session.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/text_utils.h"

namespace quarne {

// Helpers of the walks.

TDataCursor::TIndexSlotGuard::TIndexSlotGuard(TDataCursor& cursor, uint8_t slot)
    : Cursor(cursor),
      Slot(cursor.IndexSlot),
      ViewOnBitmaps(cursor.View.IsOnBitmaps()),
      Descriptor(cursor.IndexDescriptor),
      Layout(cursor.KeyLayout) {
    if (cursor.SlotBorrowDepth == 0) cursor.GetBookmark(cursor.BorrowedBookmark.data());
    ++cursor.SlotBorrowDepth;
    try {
        cursor.SelectIndexSlot(slot);
    } catch (...) {
        Restore();
        throw;
    }
}

TDataCursor::TIndexSlotGuard::~TIndexSlotGuard() {
    Restore();
}

void TDataCursor::TIndexSlotGuard::Restore() {
    --Cursor.SlotBorrowDepth;
    Cursor.IndexSlot = Slot;
    Cursor.View.SetOnBitmaps(ViewOnBitmaps);
    Cursor.IndexDescriptor = Descriptor;
    Cursor.KeyLayout = std::move(Layout);  // runs once: from the destructor or a failed start
}

void TDataCursor::RaiseIndexCorrupt() const {
    RaiseError(QUARNE_INDEXCORRUPT);
}

const uint8_t* TDataCursor::CurrentLeafKey() const {
    if (Position.LeafPage == nullptr || Position.LeafSlot < 1 || Position.LeafSlot > Position.LeafPage->GetCount()) return nullptr;
    return Position.LeafPage->GetEntryKey(Position.LeafSlot);
}

void TDataCursor::CommitWalk(const TWalk& walk) {
    TIndexWalk::CopyLeaf(walk, *Position.LeafPage);
    Position.LeafSlot = walk.Slot;
    Position.Ordinal = walk.Ordinal;
    Position.PhysicalRecNo = walk.RecordNo();
}

// Page and record access.

void TDataCursor::SetRootPage(int32_t pageNumber) {
    Table->SetRootPage(IndexSlot, pageNumber);
}

void TDataCursor::SetDataChainPage(int32_t pageNumber) {
    Table->SetDataChainPage(IndexSlot, pageNumber);
}

TPage* TDataCursor::NewPage() {
    return Table->NewPage(*this);
}

void TDataCursor::FreePage(TPage* page) {
    Table->FreePage(*this, page);
}

TPage* TDataCursor::GetRootPage(bool& restart) {
    return Table->GetRootPage(*this, restart);
}

TPage* TDataCursor::GetDataChainPage() {
    TPage* page = nullptr;
    bool restart = false;
    do {
        Table->GetDataChainPage(*this, page, restart);
    } while (restart);
    return page;
}

bool TDataCursor::GetPage(int32_t pageNumber, TPage*& page) {
    page = nullptr;
    return Table->GetPage(*this, pageNumber, false, page) && page != nullptr;
}

void TDataCursor::ReleasePage(TPage* page) {
    Table->ReleasePage(page);
}

TPage* TDataCursor::AllocPageObject() {
    return Table->AllocPageObject();
}

void TDataCursor::FreePageObject(TPage* page) {
    Table->FreePageObject(page);
}

TRecord* TDataCursor::AllocRecordObject() {
    return Table->AllocRecordObject();
}

void TDataCursor::FreeRecordObject(TRecord*& record) {
    Table->FreeRecordObject(record);
}

// Index selection.

uint8_t TDataCursor::GetIndexCount() const {
    return Table != nullptr ? Table->GetIndexCount() : 0;
}

void TDataCursor::LoadIndexDescriptor() {
    if (Table == nullptr || IndexSlot == NaturalOrderSlot || IndexSlot >= IndexSlotCount) {
        IndexDescriptor = TIndexDescriptor{};
        KeyLayout.ClearIndex(IndexSlot);
        return;
    }
    IndexDescriptor = Table->GetIndexDescriptor(IndexSlot);
    const auto fieldByNumber = [&](uint16_t number, TFieldDescriptor& field) {
        return Table->GetFieldDescriptorByNumber(number, field);
    };
    if (!KeyLayout.SetIndex(IndexSlot, IndexDescriptor, fieldByNumber))
        RaiseError(QUARNE_INDEXCORRUPT, {}, IndexDescriptor.Name);
}

// The close calls it: the key layout goes back to no index and no language with the table.
void TDataCursor::FreeIndexFields() {
    KeyLayout.Clear();
}

void TDataCursor::SelectIndexSlot(uint8_t slot) {
    IndexSlot = slot;
    if (IsNaturalOrder()) View.SetOnBitmaps(true);
    LoadIndexDescriptor();
}

void TDataCursor::ChangeIndexSlot(uint8_t slot) {
    ClearRange();
    IndexSlot = slot;
    if (IsNaturalOrder())
        View.SetOnBitmaps(true);
    else
        UpdateFilterState();
    LoadIndexDescriptor();
    RefreshView();
    ResyncCurrentRecord();
}

void TDataCursor::SwitchIndex(uint8_t slot) {
    if (slot == IndexSlot) return;
    if (!Opened) {
        SelectIndexSlot(slot);
        return;
    }
    if (Remote) return Remote->SwitchIndex(slot);
    // Under the read lock whatever the change detection: the view is rebuilt from the pages.
    WithReadUnlock([&] {
        ReadLockTable();
        ChangeIndexSlot(slot);
    });
}

void TDataCursor::SetIndexName(const std::string& name) {
    const std::string wanted = TrimBlanks(name);
    // Natural order has no name of its own: any name switches.
    if (!IsNaturalOrder() && SameText(wanted, IndexDescriptor.Name)) return;
    if (Remote) return Remote->SetIndexName(name);
    CheckOpen();
    WithReadUnlock([&] {
        ReadLockTable();
        int found = -1;
        for (int slot = 0; slot <= Table->GetIndexCount(); ++slot) {
            if (SameText(Table->GetIndexDescriptor(static_cast<uint8_t>(slot)).Name, wanted)) {
                found = slot;
                break;
            }
        }
        if (found < 0) RaiseError(QUARNE_INVALIDINDEXNAME, {}, name);
        if (found != IndexSlot) ChangeIndexSlot(static_cast<uint8_t>(found));
    });
}

// Positions.

void TDataCursor::ClearPosition() {
    Position.Ordinal = 0;
    Position.Bof = true;
    Position.Eof = true;
    if (Position.LeafPage != nullptr) Position.LeafPage->Clear();
    Position.LeafSlot = 0;
    Position.PhysicalRecNo = 0;
}

void TDataCursor::MoveToFirst() {
    if (!IsNaturalOrder()) {
        MoveToFirstIndex();
        return;
    }
    if (ViewIsEmpty() || !View.HasBitmaps()) {
        ClearPosition();
        return;
    }
    Position.Bof = false;
    Position.Eof = false;
    if (!View.First(Position.PhysicalRecNo, Position.Ordinal)) ClearPosition();
}

void TDataCursor::MoveToLast() {
    if (!IsNaturalOrder()) {
        MoveToLastIndex();
        return;
    }
    if (ViewIsEmpty() || !View.HasBitmaps()) {
        ClearPosition();
        return;
    }
    Position.Bof = false;
    Position.Eof = false;
    if (!View.Last(Position.PhysicalRecNo, Position.Ordinal)) ClearPosition();
}

void TDataCursor::MoveToFirstIndex() {
    MoveToIndexEdge(true);
}

void TDataCursor::MoveToLastIndex() {
    MoveToIndexEdge(false);
}

void TDataCursor::MoveToIndexEdge(bool first) {
    if (ViewIsEmpty()) {
        ClearPosition();
        return;
    }
    UntilComplete([&] {
        const TWalkView view = WalkView();
        TWalk walk(Table);
        bool empty = false;
        bool exact = false;
        const TDescent descent = first ? (RangeActive ? TDescent::NextKey : TDescent::First)
                                       : (RangeActive ? TDescent::PriorKey : TDescent::Last);
        if (!Walk.Descend(walk, descent, first ? RangeStartKey.data() : RangeEndKey.data(), 0,
                          empty, exact))
            return false;
        TStep step = empty ? TStep::End : Walk.EnterRange(walk, first, view);
        if (step == TStep::Moved && View.IsOnBitmaps())
            step = Walk.SkipToVisible(walk, first, view);
        if (step == TStep::Restart) return false;
        if (step == TStep::End) {
            ClearPosition();
            return true;
        }
        CommitWalk(walk);
        Position.Bof = false;
        Position.Eof = false;
        return true;
    });
}

void TDataCursor::Skip(int32_t n) {
    if (n == 0) return;
    // At an edge a move further out stays there; a move back in starts from the record at
    // that edge.
    if (n > 0 && Position.Eof && !Position.Bof) return;
    if (n < 0 && Position.Bof && !Position.Eof) return;
    if (n > 0 && Position.Bof) {
        MoveToFirst();
        if (n > 1 && !(Position.Bof && Position.Eof)) Skip(n - 1);
        return;
    }
    if (n < 0 && Position.Eof) {
        MoveToLast();
        if (n < -1 && !(Position.Bof && Position.Eof)) Skip(n + 1);
        return;
    }
    if (!IsNaturalOrder()) {
        SkipIndex(n);
        return;
    }
    if (ViewIsEmpty() || !View.HasBitmaps()) {
        ClearPosition();
        return;
    }
    int32_t position = Position.PhysicalRecNo;
    int32_t ordinal = Position.Ordinal;
    const bool complete = View.Move(position, n, ordinal);
    Position.PhysicalRecNo = position;
    Position.Ordinal = ordinal;
    Position.Bof = !complete && n < 0;
    Position.Eof = !complete && n > 0;
}

void TDataCursor::SkipIndex(int32_t n) {
    const bool forward = n > 0;
    UntilComplete([&] {
        const TWalkView view = WalkView();
        TWalk walk(Table);
        int side = 0;
        const TStep found = Walk.RefetchLeaf(walk, {Position.LeafPage, Position.LeafSlot, Position.Ordinal}, view, side);
        if (found == TStep::Restart) return false;
        if (found == TStep::End) {
            ClearPosition();
            return true;
        }
        int64_t remaining = forward ? static_cast<int64_t>(n) : -static_cast<int64_t>(n);
        bool beyond = false;  // ran out in the direction of travel
        // An entry found again beyond the old one, in the direction of travel, is the first step.
        bool stepped = forward ? side > 0 : side < 0;
        while (remaining > 0) {
            if (!stepped) {
                const TStep step = Walk.Step(walk, forward);
                if (step == TStep::Restart) return false;
                if (step == TStep::End) {
                    beyond = true;
                    if (View.IsOnBitmaps() && !RangeActive) {
                        // Out of leaves: back onto the last (first) visible entry.
                        const TStep back = Walk.SkipToVisible(walk, !forward, view);
                        if (back == TStep::Restart) return false;
                        if (back == TStep::End) {
                            ClearPosition();
                            return true;
                        }
                    }
                    break;
                }
            }
            stepped = false;
            if (Walk.PastRange(walk, forward, view)) {
                beyond = true;
                break;
            }
            if (!View.IsOnBitmaps() || TIndexWalk::Visible(walk, view)) --remaining;
        }
        CommitWalk(walk);
        Position.Bof = beyond && !forward;
        Position.Eof = beyond && forward;
        return true;
    });
}

void TDataCursor::MoveToRecNo(int32_t n) {
    if (ViewIsEmpty()) {
        ClearPosition();
        return;
    }
    if (IsNaturalOrder()) {
        if (!View.HasBitmaps()) {
            ClearPosition();
            return;
        }
        if (n < 1) {
            MoveToFirst();
            if (!(Position.Bof && Position.Eof)) Position.Bof = true;
            return;
        }
        int32_t position = 0;
        int32_t ordinal = 0;
        const bool complete = View.Move(position, n, ordinal);
        if (position == 0) {
            ClearPosition();
            return;
        }
        Position.PhysicalRecNo = position;
        Position.Ordinal = ordinal;
        Position.Bof = false;
        Position.Eof = !complete;
        return;
    }
    MoveToRecNoIndex(n);
}

void TDataCursor::MoveToRecNoIndex(int32_t n) {
    if (View.IsOnBitmaps()) {
        // The first and last visible records bound the numbers that can be reached.
        MoveToFirstIndex();
        if (Position.Bof && Position.Eof) return;
        if (n < GetRecNo()) {
            Position.Bof = true;
            return;
        }
        MoveToLastIndex();
        if (Position.Bof && Position.Eof) return;
        if (n > GetRecNo()) {
            Position.Eof = true;
            return;
        }
    } else if (n < 1) {
        // Without bitmaps the view's numbers run from 1 to its count.
        MoveToFirstIndex();
        if (!(Position.Bof && Position.Eof)) Position.Bof = true;
        return;
    } else if (n > GetRecordCount()) {
        MoveToLastIndex();
        if (!(Position.Bof && Position.Eof)) Position.Eof = true;
        return;
    }
    const int32_t target = static_cast<int32_t>(static_cast<int64_t>(n) + RangeFirstOrdinal - 1);
    UntilComplete([&] {
        TWalk walk(Table);
        bool empty = false;
        bool exact = false;
        if (!Descend(walk, TDescent::Ordinal, nullptr, target, empty, exact)) return false;
        if (empty) {
            ClearPosition();
            return true;
        }
        bool eof = false;
        // Counts that promise more keys than the leaf holds: on to the next leaf.
        if (walk.Ordinal < target && walk.Slot == walk.Leaf->GetCount()) {
            const TStep step = StepForward(walk);
            if (step == TStep::Restart) return false;
            if (step == TStep::End) eof = true;
        }
        if (View.IsOnBitmaps() && !WalkVisible(walk)) {
            TStep step = SkipToVisibleForward(walk);
            if (step == TStep::Restart) return false;
            if (step == TStep::End) {
                step = SkipToVisibleBackward(walk);
                if (step == TStep::Restart) return false;
                if (step == TStep::End) {
                    ClearPosition();
                    return true;
                }
            }
        }
        CommitWalk(walk);
        Position.Bof = false;
        Position.Eof = eof;
        return true;
    });
}

int32_t TDataCursor::NearestVisibleRecord(int32_t recordNo) const {
    return View.HasBitmaps() ? View.Nearest(recordNo) : 0;
}

int32_t TDataCursor::SetToPhysicalRecNo(int32_t recordNo) {
    if (recordNo == 0) return Position.PhysicalRecNo;
    const int32_t slots = GetPhysicalRecordCount();
    recordNo = std::clamp(recordNo, 1, std::max(slots, 1));
    Position.Bof = false;
    Position.Eof = false;
    const int32_t found = slots > 0 ? NearestVisibleRecord(recordNo) : 0;
    if (found == 0) {
        ClearPosition();
        return 0;
    }
    Position.PhysicalRecNo = found;
    Position.Ordinal = View.OrdinalOf(found);
    return found;
}

void TDataCursor::ResyncCurrentRecord() {
    if (IsNaturalOrder()) {
        if (ViewIsEmpty()) {
            ClearPosition();
        } else if (Position.PhysicalRecNo > 0) {
            const int32_t found = NearestVisibleRecord(Position.PhysicalRecNo);
            if (found == 0) {
                ClearPosition();
            } else {
                Position.PhysicalRecNo = found;
                Position.Ordinal = View.OrdinalOf(found);
            }
        } else if (Position.Bof && Position.Eof) {
            // No current record, but records to show now: before the first one.
            MoveToFirst();
            if (!(Position.Bof && Position.Eof)) Position.Bof = true;
        }
    } else if (CurrentRecord != nullptr) {
        std::array<uint8_t, MaxIndexKeySize> key{};
        const uint8_t* image = CurrentRecord->GetImage();
        BuildKey(image, key.data(), image);
        SearchKey(key.data(), true, true);
    }
    LoadCurrentRecord(1);
}

// Moves and reads.

void TDataCursor::LoadCurrentRecord(int direction, bool readAhead) {
    if (CurrentRecord == nullptr || Table == nullptr) return;
    CurrentRecord->SetSize(Fields.RecordSize);
    // A fetch that found another program's change has moved the cursor: read again where
    // it stands now.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int32_t recordNo = GetPhysicalRecNo();
        if (recordNo <= 0) break;
        // The cursor tells how far to read ahead, in either order (CountVisibleAhead), when
        // the records are read through the cache.
        uint16_t stored = 0;
        if (!Table->CopyRecord(this, recordNo, direction, true, readAhead, *CurrentRecord, stored))
            continue;
        CurrentRecord->SetDirty(false);
        // Computed fields lie beyond the stored record: cleared, then evaluated.
        if (Fields.RecordSize > stored)
            std::memset(CurrentRecord->GetImage() + stored, 0,
                        static_cast<size_t>(Fields.RecordSize - stored));
        if (Fields.HasComputedFields) EvaluateComputedFields(CurrentRecord->GetImage());
        return;
    }
    CurrentRecord->Clear(false);
}

void TDataCursor::CopyCurrentRecord(uint8_t* buffer) const {
    CheckStoredBlobReferences(CurrentRecord->GetImage());
    std::memcpy(buffer, CurrentRecord->GetImage(), Fields.RecordSize);
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
    if (buffer != nullptr) std::memset(buffer, 0, Fields.RecordSize);
}

TDataCursor::TReadOrigin TDataCursor::ReadOrigin() {
    TReadOrigin origin;
    GetBookmark(origin.Bookmark.data());
    origin.Bof = Position.Bof;
    origin.Eof = Position.Eof;
    origin.Resyncs = Resyncs;
    return origin;
}

void TDataCursor::MoveBeyondOrigin(const TReadOrigin& origin, bool forward) {
    const bool noRecord = origin.Bof && origin.Eof;
    if (noRecord || (forward ? origin.Bof : origin.Eof)) {
        if (forward)
            MoveToFirst();
        else
            MoveToLast();
        return;
    }
    if (forward ? origin.Eof : origin.Bof) {
        // A read further out stays at the edge.
        if (forward)
            MoveToLast();
        else
            MoveToFirst();
        Skip(forward ? 1 : -1);
        return;
    }
    // The first visible record at or after the origin's (natural order: else the last one
    // before it), then a step unless that record lies beyond the origin already.
    if (IsNaturalOrder())
        SetToPhysicalRecNo(LoadI32LE(origin.Bookmark.data()));
    else
        SearchKey(origin.Bookmark.data(), true, false);
    if (Position.Bof && Position.Eof) return;
    if (Position.Eof) {
        // Nothing at or after the origin: forward that is the end, backward the last record.
        if (!forward) Skip(-1);
        return;
    }
    std::array<uint8_t, MaxIndexKeySize> here{};
    GetBookmark(here.data());
    const int side = CompareBookmarks(here.data(), origin.Bookmark.data());
    if (forward ? side <= 0 : side >= 0) Skip(forward ? 1 : -1);
}

int16_t TDataCursor::ReadStep(uint8_t* buffer, const TReadOrigin& origin, bool forward) {
    // Another program's change met on the way (by the change check before the read, by a
    // page fetch of the step or by the record's load) resynchronises the cursor: it then
    // stands where its record is now, or on the record after one that is gone, which need
    // not be the origin. The step is then made again from the origin as the table is now,
    // so that a read neither passes over a record nor delivers the same one twice.
    uint32_t seen = origin.Resyncs;
    for (int attempt = 0;; ++attempt) {
        if (Resyncs != seen) {
            seen = Resyncs;
            MoveBeyondOrigin(origin, forward);
        } else if (forward ? Position.Bof : Position.Eof) {
            if (forward) {
                if (!BeforeRangeStart(true)) MoveToFirst();
            } else {
                MoveToLast();
            }
        } else {
            Skip(forward ? 1 : -1);
        }
        if (!(forward ? Position.Eof : Position.Bof)) LoadCurrentRecord(forward ? 1 : 2);
        // A few changes in a row are taken in; the position after the last one stands.
        if (Resyncs == seen || attempt == 3) break;
    }
    if (forward ? Position.Eof : Position.Bof) {
        ClearRecordBuffer(buffer);
        return static_cast<int16_t>(forward ? QUARNE_EOF : QUARNE_BOF);
    }
    if (buffer != nullptr) CopyCurrentRecord(buffer);
    return 0;
}

void TDataCursor::SetToBegin() {
    CheckOpen();
    if (Remote) return Remote->SetToBegin();
    WithChangeCheck([&] {
        // Before the range's first record already: the position stands as it is.
        if (!BeforeRangeStart(false)) {
            MoveToFirst();
            Skip(-1);
        }
        LoadCurrentRecord(1);
    });
}

bool TDataCursor::BeforeRangeStart(bool stepOn) {
    if (!Position.Bof || Position.Eof || !RangeActive || IsNaturalOrder() || View.IsOnBitmaps() ||
        SlotBorrowDepth > 0 || ViewIsEmpty())
        return false;
    const uint8_t* copied = CurrentLeafKey();
    const uint16_t keySize = IndexDescriptor.KeySize;
    if (copied == nullptr || CompareKeys(copied, RangeStartKey.data(), keySize) >= 0) return false;
    TWalk walk(Table);
    int side = 0;
    // The copy's entry as the leaf holds it now, and the entry after it in the same leaf.
    if (RefetchLeaf(walk, side) != TStep::Moved || side != 0 ||
        walk.Slot >= walk.Leaf->GetCount() ||
        CompareKeys(WalkKey(walk), RangeStartKey.data(), keySize) >= 0)
        return false;
    if (StepForward(walk) != TStep::Moved) return false;
    const uint8_t* next = WalkKey(walk);
    if (CompareKeys(next, RangeStartKey.data(), keySize) < 0 ||
        CompareKeys(next, RangeEndKey.data(), keySize) > 0)
        return false;
    if (stepOn) {
        CommitWalk(walk);
        Position.Bof = false;
        Position.Eof = false;
    }
    return true;
}

void TDataCursor::SetToEnd() {
    CheckOpen();
    if (Remote) return Remote->SetToEnd();
    WithChangeCheck([&] {
        MoveToLast();
        Skip(1);
        LoadCurrentRecord(2);
    });
}

bool TDataCursor::SetToRecNo(int32_t n) {
    CheckOpen();
    if (Remote) return Remote->SetToRecNo(n);
    return WithChangeCheck([&] {
        MoveToRecNo(n);
        LoadCurrentRecord(1);
        return !(Position.Bof && Position.Eof) && GetRecNo() == n;
    });
}

int16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
    CheckOpen();
    if (Remote) return Remote->GetNextRecord(buffer);
    const TReadOrigin origin = ReadOrigin();
    return WithChangeCheck([&] { return ReadStep(buffer, origin, true); });
}

int16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
    CheckOpen();
    if (Remote) return Remote->GetPriorRecord(buffer);
    const TReadOrigin origin = ReadOrigin();
    return WithChangeCheck([&] { return ReadStep(buffer, origin, false); });
}

int16_t TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* buffers) {
    const int32_t wanted = count;
    count = 0;
    CheckOpen();
    if (Remote) {
        count = wanted;  // the server is asked for as many
        return Remote->ReadRecordBlock(count, buffers);
    }
    TReadOrigin origin = ReadOrigin();
    return WithChangeCheck([&] {
        int16_t result = 0;
        for (int32_t i = 0; i < wanted; ++i) {
            if (i > 0) origin = ReadOrigin();
            result = ReadStep(buffers + static_cast<size_t>(i) * Fields.RecordSize, origin, true);
            if (result != 0) break;
            ++count;
        }
        return result;
    });
}

int16_t TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
    CheckOpen();
    if (Remote) return Remote->GetCurrentRecord(buffer, lock);
    return WithChangeCheck([&]() -> int16_t {
        const bool locking = lock && !Position.Bof && !Position.Eof;
        // Read under the lock just now: nothing moves the cursor before the copy.
        bool loaded = false;
        if (locking) {
            const bool pessimistic = GetSession()->LockProtocol == lpPessimistic;
            LoadCurrentRecord(1);
            if (pessimistic) LockRecord(0);
            // The record as stored now against the one the caller holds; the lock may have
            // found another program's change and moved the cursor, so it is read again.
            if (!pessimistic || !Exclusive) {
                LoadCurrentRecord(1);
                loaded = true;
                const bool differs =
                    buffer == nullptr || Position.Bof || Position.Eof ||
                    !HoldsRecordImage(CurrentRecord->GetImage(), buffer, GetRecordLength());
                if (differs) {
                    if (pessimistic) UnlockRecord(0);
                    RaiseError(QUARNE_KEYORRECDELETED);
                }
            }
        }
        if (Position.Bof && Position.Eof) {
            ClearRecordBuffer(buffer);
            return static_cast<int16_t>(QUARNE_NOCURRREC);
        }
        if (Position.Bof) {
            ClearRecordBuffer(buffer);
            return static_cast<int16_t>(QUARNE_BOF);
        }
        if (Position.Eof) {
            ClearRecordBuffer(buffer);
            return static_cast<int16_t>(QUARNE_EOF);
        }
        if (!loaded) LoadCurrentRecord(1);
        // The edit that starts here goes on with the BLOBs its buffer holds open.
        if (buffer != nullptr && locking)
            CopyCurrentRecordKeepingBlobs(buffer);
        else if (buffer != nullptr)
            CopyCurrentRecord(buffer);
        return 0;
    });
}

int16_t TDataCursor::CloneCurrentRecord(uint8_t* buffer, bool copyBlobs) {
    CheckOpen();
    if (Remote) return Remote->CloneCurrentRecord(buffer);
    return WithChangeCheck([&]() -> int16_t {
        if (Position.Bof && Position.Eof) return static_cast<int16_t>(QUARNE_NOCURRREC);
        LoadCurrentRecord(1);
        ClearRecordBuffer(buffer);
        const uint8_t* image = CurrentRecord->GetImage();
        CheckStoredBlobReferences(image);
        for (const TFieldDescriptor& field : Fields.Descriptors) {
            // The record's own id goes over only while its suppression is set (below); BLOB
            // data needs a BLOB of its own.
            if (field.IsAutoInc() || (field.IsBlob() && copyBlobs)) continue;
            const size_t end = static_cast<size_t>(field.Offset) + field.PhysicalSize + 1;
            if (end > Fields.RecordSize || image[field.Offset] == 0) continue;
            std::memcpy(buffer + field.Offset, image + field.Offset, field.PhysicalSize + 1u);
        }
        if (AutoIncSuppressed) std::memcpy(buffer + RecordImage::Id, image + RecordImage::Id, 4);
        if (copyBlobs && Table->HasBlobFields()) CopyRecordBlobs(image, buffer);
        return 0;
    });
}

// Bookmarks.

uint16_t TDataCursor::GetBookmarkSize() const {
    return IsNaturalOrder() ? 4 : IndexDescriptor.KeySize;
}

void TDataCursor::GetBookmark(uint8_t* bookmark) {
    const uint16_t size = GetBookmarkSize();
    if (Remote) return Remote->GetBookmark(bookmark, size);
    if (SlotBorrowDepth > 0) {
        // The position is the one of the slot lent out: its bookmark stands for it.
        std::memcpy(bookmark, BorrowedBookmark.data(), size);
        return;
    }
    std::memset(bookmark, 0, size);
    if (IsNaturalOrder()) {
        StoreI32LE(bookmark, Position.PhysicalRecNo);
        return;
    }
    // Between a change of index and the search that finds the record in the new one, the
    // leaf held is still the old index's: its keys are no bookmark of this one (and may be
    // shorter than its key size).
    const uint8_t* key = CurrentLeafKey();
    if (key != nullptr && Position.LeafPage->GetSlot() == IndexSlot)
        std::memcpy(bookmark, key, size);
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmark, bool nearest, bool noCheck) {
    CheckOpen();
    if (Remote) return Remote->SetToBookmark(bookmark, nearest, noCheck);
    if (SlotBorrowDepth > 0) {
        ResyncPending = true;  // done with the slot back (RebuildFilterBitmaps)
        return true;
    }
    auto body = [&] {
        if (IsNaturalOrder()) {
            const bool wasBof = Position.Bof;
            const bool wasEof = Position.Eof;
            SetToPhysicalRecNo(LoadI32LE(bookmark));
            // As in index order: a cursor before the first (after the last) record stays
            // there when its record is still the first (last), so a resync after another
            // program's change does not turn EOF into the last record.
            if (nearest && !(Position.Bof && Position.Eof)) {
                if (wasBof && !wasEof) {
                    Skip(-1);
                    if (!Position.Bof) Skip(1);
                } else if (wasEof && !wasBof) {
                    Skip(1);
                    if (!Position.Eof) Skip(-1);
                }
            }
        } else {
            SearchKey(bookmark, true, nearest);
        }
        LoadCurrentRecord(1, false);
        if (nearest) return true;
        std::array<uint8_t, MaxIndexKeySize> here{};
        GetBookmark(here.data());
        return !Position.Bof && !Position.Eof && CompareBookmarks(here.data(), bookmark) == 0;
    };
    return noCheck ? body() : WithChangeCheck(body);
}

int TDataCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) {
    if (IsNaturalOrder()) {
        const int32_t x = LoadI32LE(a);
        const int32_t y = LoadI32LE(b);
        return (x > y) - (x < y);
    }
    return CompareKeys(a, b, IndexDescriptor.KeySize);
}

// Numbers and counts.

int32_t TDataCursor::GetRecNo() const {
    if (Remote) return Remote->GetRecNo();
    if (IsNaturalOrder()) return Position.Ordinal;
    if (Position.Ordinal <= 0) return 0;
    return Position.Ordinal - RangeFirstOrdinal + 1;
}

int32_t TDataCursor::GetPhysicalRecNo() const {
    if (Remote) return Remote->GetPhysicalRecNo();
    if (ViewIsEmpty()) return 0;
    if (IsNaturalOrder()) return Position.PhysicalRecNo;
    return CurrentLeafKey() != nullptr ? Position.LeafPage->GetEntryRef(Position.LeafSlot) : 0;
}

int32_t TDataCursor::GetRecordCount() const {
    if (Remote) return Remote->GetRecordCount();
    if (View.IsOnBitmaps()) return View.GetRecordCount();
    // Without a range the bounds are 1 and the live count: the count itself is never stale.
    if (IsNaturalOrder() || !RangeActive) return GetTableRecordCount();
    if (RangeFirstOrdinal <= 0 || RangeLastOrdinal <= 0) return 0;
    return std::max(0, RangeLastOrdinal - RangeFirstOrdinal + 1);
}

int32_t TDataCursor::GetTableRecordCount() const {
    return Table != nullptr ? Table->GetRecordCount() : 0;
}

void TDataCursor::IncRecordCount() {
    if (Table != nullptr) Table->IncRecordCount();
}

void TDataCursor::DecRecordCount() {
    if (Table != nullptr) Table->DecRecordCount();
}

int32_t TDataCursor::EntriesInRangeAhead(int32_t count, int direction) {
    // Not past the range's far bound: a point or a short range reads its own records alone.
    // A guide only: a run of any length reads the same records.
    const TPage& leaf = *Position.LeafPage;
    const int32_t slot = Position.LeafSlot;
    const uint16_t size = IndexDescriptor.KeySize;
    const int32_t farthest = direction == 1 ? std::min(leaf.GetCount(), slot + count - 1)
                                            : std::max(1, slot - count + 1);
    const auto inside = [&](int32_t i) {
        const int order = CompareKeys(leaf.GetEntryKey(i),
                                      direction == 1 ? RangeEndKey.data() : RangeStartKey.data(), size);
        return direction == 1 ? order <= 0 : order >= 0;
    };
    if (farthest == slot) return 1;
    // A point's range ends at its own entry: one look.
    if (!inside(direction == 1 ? slot + 1 : slot - 1)) return 1;
    if (inside(farthest)) return count;
    // The entries from the current one to the last inside lie in order: bisect for it.
    int32_t in = slot;
    int32_t out = farthest;
    while (std::abs(out - in) > 1) {
        const int32_t middle = in + (out - in) / 2;
        (inside(middle) ? in : out) = middle;
    }
    return std::abs(in - slot) + 1;
}

int32_t TDataCursor::RecordsAhead(int32_t recordNo, int32_t count, int direction,
                                  int32_t* numbers) {
    if (IsNaturalOrder() || CurrentLeafKey() == nullptr) return 0;
    const TPage& leaf = *Position.LeafPage;
    const int32_t slot = Position.LeafSlot;
    if (slot < 1 || slot > leaf.GetCount() || leaf.GetEntryRef(slot) != recordNo) return 0;
    if (RangeActive) count = EntriesInRangeAhead(count, direction);
    const int32_t step = direction == 1 ? 1 : -1;
    int32_t n = 0;
    for (int32_t i = slot; n < count && i >= 1 && i <= leaf.GetCount(); i += step)
        numbers[n++] = leaf.GetEntryRef(i);
    return n;
}

int32_t TDataCursor::CountVisibleAhead(int32_t count, int direction) {
    if (count <= 1) return 1;
    if (IsNaturalOrder()) {
        // The slots up to the farthest record of the view in the window, the ones it hides
        // among them too (one read either way), but none past it: a filter that shows a
        // record here and there reads those alone.
        if (!View.HasBitmaps() || Position.PhysicalRecNo < 1) return count;
        return 1 + View.SpanAhead(Position.PhysicalRecNo, count - 1, direction);
    }
    if (CurrentLeafKey() == nullptr) return 1;
    if (RangeActive) count = EntriesInRangeAhead(count, direction);
    if (count <= 1) return 1;
    return Position.LeafPage->CountSequentialRecords(count, direction, Position.LeafSlot);
}

void TDataCursor::CheckResult(int16_t code) const {
    if (code != 0) RaiseError(static_cast<uint16_t>(code));
}

void TDataCursor::CheckFieldResult(int16_t code, const std::string& fieldName) const {
    if (code != 0) RaiseError(static_cast<uint16_t>(code), fieldName);
}

// The view.

void TDataCursor::RefreshView() {
    if (!Opened) return;
    if (SlotBorrowDepth > 0) {
        ResyncPending = true;
        return;
    }
    ComputeRangeBounds();
    if (IsNaturalOrder() || View.IsOnBitmaps()) RebuildFilterBitmaps();
}

void TDataCursor::UpdateViewForRecord(int32_t recordNo, const uint8_t* recordBuffer) {
    if (!Opened) return;
    ComputeRangeBounds();
    if (IsNaturalOrder() || View.IsOnBitmaps()) {
        UpdateFilterBitmapsForRecord(recordNo, recordBuffer);
        CombineFilterBitmaps();
    }
}

void TDataCursor::RemoveRecordFromView(int32_t recordNo) {
    if (!Opened) return;
    ComputeRangeBounds();
    if (IsNaturalOrder() || View.IsOnBitmaps()) {
        RemoveRecordFromFilterBitmaps(recordNo);
        CombineFilterBitmaps();
    }
}

}  // namespace quarne
