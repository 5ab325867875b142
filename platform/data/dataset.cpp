// TDataSet: the state machine, the ring of record buffers and the events around them.
#include "platform/data/dataset.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/field_names.h"

namespace platform {

namespace {

// Key editing (dsSetKey) does not count as edit mode, so CheckBrowseMode, Delete and UpdateRecord
// test for it separately.
bool IsEditMode(TDataSetState state) { return state == dsEdit || state == dsInsert; }

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    Destroying();
    // A descendant has closed already; this only frees what is left without its overrides.
    if (FState != dsInactive) FState = dsInactive;
    while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
    DestroyComponents();
    // Fields still in the list may outlive the dataset, so their back pointers are cleared rather
    // than left dangling.
    for (TField* field : FFields) field->FDataSet = nullptr;
    FFields.clear();
}

void TDataSet::SetActive(bool value) {
    if (ReadingDescription()) {
        FStreamedActive = value;
        return;
    }
    if (Active() == value) return;
    const bool destroying = ComponentState().Contains(csDestroying);
    if (value) {
        // This runs before the try block, so a BeforeOpen handler that raises stops the open with
        // nothing to clean up. An exception from AfterOpen, in contrast, leaves the dataset open.
        Fire(BeforeOpen);
        try {
            OpenCursor();
            SetState(dsBrowse);
        } catch (...) {
            AbandonOpen();
            throw;
        }
        Fire(AfterOpen);
        if (!IsEmpty()) DoAfterScroll();
        return;
    }
    if (!destroying) Fire(BeforeClose);
    // The state goes to dsInactive before the cursor closes. CloseCursor calls
    // SetBlockReadSize(0), which would turn a dsBlockRead state into dsBrowse and so announce an
    // open dataset in the middle of closing. A BeforeClose handler that raises leaves everything
    // open, because nothing has changed yet.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) Fire(AfterClose);
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (!FStreamedActive) return;
    try {
        SetActive(true);
    } catch (const std::exception&) {
        // A description with a dataset that cannot open is still editable in the designer.
        if (!ComponentState().Contains(csDesigning)) throw;
        InternalHandleException();
    }
}

// Closes what a failed open left behind. The open's error is the one to report, so a
// failure of the clean-up itself is dropped.
void TDataSet::AbandonOpen() {
    try {
        SetState(dsInactive);
    } catch (...) {
    }
    try {
        CloseCursor();
    } catch (...) {
    }
}

void TDataSet::OpenCursor() {
    // Must be decided before InternalOpen, which creates the default fields and so makes the list
    // non-empty.
    FLayout.DefaultFields = FFields.empty();
    InternalOpen();
    // The ring is sized after InternalOpen, since the descendant's buffer layout depends on the
    // fields bound there. The state is still dsInactive and the ring empty, so SetBufferCount
    // allocates without reading records.
    UpdateBufferCount();
    ClearBuffers();
    InternalFirst();
    if (GetNextRecord()) GetNextRecords();
    // Reading the first record goes through ActivateBuffers, which clears FBOF, so it is set again
    // here. With no records both FBOF and FEOF stay true from ClearBuffers.
    FBOF = true;
}

void TDataSet::CloseCursor() {
    SetBlockReadSize(0);
    FreeBuffers();
    InternalClose();
    // Reset after InternalClose, which still needs the flag to know whether it must destroy the
    // default fields.
    FLayout.DefaultFields = false;
}

void TDataSet::SetState(TDataSetState value) {
    if (FState == value) return;
    FState = value;
    // Each real change of state starts with an unmodified record. A call with the present state
    // returns earlier and keeps the flag.
    FModified = false;
    DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
    const TDataSetState old = FState;
    FState = value;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) { FState = value; }

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError(SDataSetOpen, this);
}

// ---- the ring ----

void TDataSet::SetBufListSize(int size) {
    const auto wanted = static_cast<size_t>(size);
    while (FBuffers.size() > wanted) {
        FreeRecordBuffer(FBuffers.back());
        FBuffers.pop_back();
    }
    // With the room reserved first, push_back cannot fail after AllocRecordBuffer has returned, so
    // no new buffer is lost.
    FBuffers.reserve(wanted);
    while (FBuffers.size() < wanted) FBuffers.push_back(AllocRecordBuffer());
}

void TDataSet::RebuildBuffers() {
    SetBufListSize(0);
    ClearBuffers();
    SetBufListSize(FBufferCount + 1);
}

void TDataSet::FreeBuffers() {
    SetBufListSize(0);
    FBufferCount = 0;
    ClearBuffers();
}

void TDataSet::UpdateBufferCount() {
    // At least one record is buffered even with no data links. Links showing 3 and 10 rows give a
    // count of 10, for which SetBufferCount allocates 11 buffers, the last being the spare.
    int count = 1;
    for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->DataLinks()) count = std::max(count, link->BufferCount());
    SetBufferCount(count);
}

void TDataSet::SetBufferCount(int value) {
    if (value == FBufferCount) return;
    if (value < FRecordCount) {
        // Drop records from the front first, so the active one stays in the ring.
        const int drop = std::min(FRecordCount - value, FActiveRecord);
        for (int i = 0; i < drop; ++i) MoveBuffer(0, FRecordCount - 1);
        FActiveRecord -= drop;
        // The buffers have changed places, so the remembered index may name another record. With
        // -1 the next SetCurrentRecord repositions the cursor.
        if (FCurrentRecord >= 0) FCurrentRecord = -1;
        FRecordCount = value;
    }
    SetBufListSize(value + 1);
    FBufferCount = value;
    // A larger ring is filled after its last record. FBufferCount must already hold the new value,
    // because GetNextRecords stops at it.
    if (FState != dsInactive && FRecordCount > 0) GetNextRecords();
}

void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Moves buffer pointers, not record contents. With three records and a spare, [A B C S], a move
// from 0 to 3 gives [B C S A]: S joins as the last record and A becomes the spare. A move from 3
// to 0 gives [S A B C], with C as the spare.
void TDataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    const TRecordBuffer moved = FBuffers[static_cast<size_t>(from)];
    FBuffers.erase(FBuffers.begin() + from);
    FBuffers.insert(FBuffers.begin() + to, moved);
}

void TDataSet::SetCurrentRecord(int index) {
    // A forgotten position is -1 and matches no valid index, so it leads to a repositioning below.
    if (FCurrentRecord == index) return;
    const TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted: InternalSetToRecord(buffer); break;
        case bfBOF: InternalFirst(); break;
        case bfEOF: InternalLast(); break;
    }
    FCurrentRecord = index;
}

// Reads into the spare buffer and lets it join the ring only on success, so a failed read leaves
// the records and their order as they were. FActiveRecord is not adjusted once the ring holds
// records; MoveBy does that itself.
bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // An inserted record at the end is not in the cursor yet: its neighbour is current.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) != grOK) {
        // The failed read may have moved the cursor off the last record, so its position is
        // forgotten.
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
        ++FRecordCount;
    } else {
        // The ring is full: the first record's buffer becomes the spare and the new record takes
        // the last row. The row numbers of the others drop by one.
        MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(FRecordCount, 0);
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            // The new record in front pushes the active one down a row, so its index follows. In a
            // full ring the index stays, and then names the record before the old active one.
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

int TDataSet::GetNextRecords() {
    // The loop ends as soon as the ring is full, so filling it never pushes a record out.
    int count = 0;
    while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords() {
    int count = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
    return count;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    // A dataset without a ring gives null. With a ring but no records this returns buffer 0, which
    // is then also the spare, so a non-null result does not prove that there is a record.
    if (FBuffers.empty()) return nullptr;
    return FBuffers[static_cast<size_t>(FActiveRecord)];
}

TRecordBuffer TDataSet::TempBuffer() const {
    if (FBuffers.empty()) return nullptr;
    return FBuffers[static_cast<size_t>(FRecordCount)];
}

TRecordBuffer TDataSet::Buffer(int index) const {
    if (index < 0 || index >= FRecordCount) DatabaseErrorFmt(SListIndexError, {index}, this);
    return FBuffers[static_cast<size_t>(index)];
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

void TDataSet::Resync(TResyncMode mode) {
    // The spare takes the record before the ring is touched. If rmExact fails, the old ring is
    // still whole. Without rmExact the next record and then the prior one stand in, so after
    // deleting the last record its predecessor becomes active.
    const TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
    if (mode & rmExact) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK &&
               GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // The number of rows wanted above the record. With 5 buffers, rmCenter and record 9 of 10, it
    // is 2: records 7 and 8 are read above, 10 below, and then 6 above to fill the ring. The
    // result is 6 to 10 with row 3 active.
    int before = (mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    // This must come before ActivateBuffers, which sets FRecordCount to 1 and so loses the index
    // of the spare.
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    try {
        while (before > 0 && GetPriorRecord()) --before;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

// ---- navigation ----

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    // With an empty ring GetNextRecord reads from where InternalFirst left the cursor, instead of
    // returning to the ring's last record.
    ClearBuffers();
    try {
        InternalFirst();
        if (GetNextRecord()) GetNextRecords();
    } catch (...) {
        FBOF = true;
        DataEvent(deDataSetChange);
        throw;
    }
    FBOF = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        // Each further record goes in front and moves the active index along, so the last record
        // stays active. With 3 buffers and 9 records the ring holds 7, 8 and 9, with row 2 active.
        if (GetPriorRecord()) GetPriorRecords();
    } catch (...) {
        FEOF = true;
        DataEvent(deDataSetChange);
        throw;
    }
    FEOF = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Next() {
    if (FBlockReadSize > 0 && FState == dsBlockRead)
        BlockReadNext();
    else
        MoveBy(1);
}

void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    // Both scroll events fire even when the move is stopped at once by Bof or Eof and the result
    // is 0.
    DoBeforeScroll();
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        FBOF = false;
        FEOF = false;
        const int oldRecordCount = FRecordCount;
        int scrolled = 0;  // ring shifts, for data links' windows
        auto announce = [&] {
            // A ring that has grown cannot be described as a shift, so the links get a full
            // change. Otherwise they get the number of rows by which the ring moved.
            if (FRecordCount != oldRecordCount)
                DataEvent(deDataSetChange);
            else
                DataEvent(deDataSetScroll, scrolled);
        };
        try {
            while (distance > 0) {
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                } else {
                    const int countBefore = FRecordCount;
                    if (!GetNextRecord()) { FEOF = true; break; }
                    // While the ring grows, the active index follows the new record. In a full
                    // ring the index stays and the records shift: from [1 2 3] with row 2 active,
                    // MoveBy(2) gives [3 4 5], scrolled -2 and a result of 2.
                    if (FRecordCount > countBefore) ++FActiveRecord; else --scrolled;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                } else {
                    const int countBefore = FRecordCount;
                    if (!GetPriorRecord()) { FBOF = true; break; }
                    // The new record went to the front of the ring and is the active one.
                    FActiveRecord = 0;
                    if (FRecordCount == countBefore) ++scrolled;
                }
                ++distance;
                --moved;
            }
        } catch (...) {
            announce();
            throw;
        }
        announce();
    }
    DoAfterScroll();
    return moved;
}

// ---- editing ----

void TDataSet::CheckCanModify() const {
    if (!GetCanModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            // Inside the loop, so that a retry starts again from the active record even if the
            // failed attempt moved the cursor. Without a handler the action stays daFail and the
            // error is raised again; exceptions other than EDatabaseError bypass the handler.
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError& error) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(*this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) throw EAbort(SOperationAborted);
        }
    }
}

void TDataSet::Edit() {
    if (IsEditMode(FState)) return;
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    // The state changes only after InternalEdit succeeds, so a refused edit leaves the dataset
    // browsing.
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Fire(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    // The ring is still untouched here, so a handler that raises stops the insert without anything
    // to undo.
    Fire(BeforeInsert);
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
    // The state is set before OnNewRecord fires, so that the handler can give fields their
    // starting values.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Values set by OnNewRecord do not count as changes. A new record that is left untouched is
    // therefore cancelled by CheckBrowseMode, not posted.
    FModified = false;
    DataEvent(deDataSetChange);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken before the buffers move, because afterwards the active buffer is the blank one.
    const TBookmark current = GetBookmark();
    // The spare goes in at the active row and pushes the rest down. With 3 buffers in use, [A B C
    // S] and row 1 active become [A S B C], and C is now the spare.
    MoveBuffer(FRecordCount, FActiveRecord);
    const TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    // The new record stands before the current one: its bookmark leads the cursor there.
    if (FRecordCount == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current.data());
    if (FRecordCount < FBufferCount) ++FRecordCount;
    // The cursor's record has moved down a row, so its index follows. If that takes it past the
    // last record, the position is forgotten.
    if (FCurrentRecord >= FActiveRecord) ++FCurrentRecord;
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    FBOF = false;
    FEOF = false;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    const TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    FEOF = true;
    // The bfEOF flag makes SetCurrentRecord call InternalLast first, so the records read are the
    // last ones. With 3 buffers and 5 records the ring holds 4, 5 and the new record, with row 2
    // active.
    GetPriorRecords();
    // Reading backwards has moved the cursor up, so it returns to the end, and the next line ties
    // that position to the new buffer.
    InternalLast();
    FCurrentRecord = FActiveRecord;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::UpdateRecord() {
    if (!IsEditMode(FState) && FState != dsSetKey) DatabaseError(SNotEditing, this);
    DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
    // Nothing to post while browsing.
    if (!IsEditMode(FState)) return;
    // The links' pending values must reach the record before BeforePost and InternalPost see it.
    // If the post fails, the state is unchanged and the user can go on editing.
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (!IsEditMode(FState)) return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforeCancel);
    // Remembered before the state changes. Cancelling an insert makes another record active, so it
    // also raises AfterScroll; cancelling an edit stays on its record.
    const bool wasInsert = FState == dsInsert;
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterCancel);
    if (wasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    // The new record has not been stored yet, so deleting it means giving it up, without the
    // delete events. A record in dsEdit is deleted without posting its changes first.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FState == dsSetKey) {  // a key being edited is no record: leave the key
        SetState(dsBrowse);
        return;
    }
    if (FRecordCount == 0) DatabaseError(SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    DoBeforeScroll();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterDelete);
    DoAfterScroll();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) { AddRecord(values, false); }

void TDataSet::AppendRecord(const std::vector<TVariant>& values) { AddRecord(values, true); }

void TDataSet::AddRecord(const std::vector<TVariant>& values, bool append) {
    if (append)
        Append();
    else
        Insert();
    try {
        SetFields(values);
    } catch (...) {
        Cancel();
        throw;
    }
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    CheckOperation([this, append] { InternalAddRecord(ActiveBuffer(), append); }, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterPost);
}

void TDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
    (void)buffer;
    (void)append;
    // This is not an EDatabaseError, so CheckOperation passes it on without asking OnPostError.
    throw Exception(SAbstractError);
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
    // Checked before the first assignment, so a list that is too long changes no field. A shorter
    // list leaves the remaining fields as they are.
    if (values.size() > FFields.size()) DatabaseError(SFieldIndexError, this);
    for (size_t i = 0; i < values.size(); ++i) FFields[i]->SetAsVariant(values[i]);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    UpdateCursorPos();
    try {
        InternalRefresh();
    } catch (...) {
        Resync(0);
        throw;
    }
    Resync(0);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (IsEditMode(FState)) {
        // The links write first, since a value still pending in a control may be what sets
        // FModified and decides between Post and Cancel.
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
    } else if (FState == dsSetKey) {
        SetState(dsBrowse);
    }
}

// ---- bookmarks ----

TBookmark TDataSet::GetBookmark() const {
    TBookmark bookmark;
    // The result is empty for a closed or empty dataset, without a bookmark size, and for a record
    // whose flag is not bfCurrent, such as a new one.
    if (!Active() || IsEmpty() || FBookmarkSize <= 0) return bookmark;
    const TRecordBuffer buffer = ActiveBuffer();
    if (GetBookmarkFlag(buffer) != bfCurrent) return bookmark;
    bookmark.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    // InternalGotoBookmark receives a bare pointer, so a bookmark of another length is refused
    // before it can be read.
    if (bookmark.size() != static_cast<size_t>(FBookmarkSize)) DatabaseError(SRecordNotFound, this);
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
    (void)bookmark;
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
    (void)bookmark1;
    (void)bookmark2;
    return 0;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer buffer) {
    (void)buffer;
    return false;
}

// ---- block reading ----

void TDataSet::SetBlockReadSize(int value) {
    if (value > 0) {
        CheckActive();
        SetState(dsBlockRead);
    } else if (FState == dsBlockRead) {
        SetState(dsBrowse);
    }
    FBlockReadSize = std::max(value, 0);
}

// ---- controls and data sources ----

void TDataSet::DisableControls() {
    // Calls nest, and only the outermost one records the state that EnableControls later compares
    // with.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    if (FDisableState != FState) DataEvent(deUpdateState);
    // Closing and reopening while disabled ends in the same state, so no deUpdateState is sent,
    // but the closing has left deLayoutChange here for the links.
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    // This and the next line come before the check for disabled controls, so calculated fields and
    // definitions stay current while the links hear nothing.
    if (event == deFieldChange && info != 0) FieldChanged(*reinterpret_cast<TField*>(info));
    if (event == dePropertyChange) FFieldDefs.SetUpdated(false);
    if (FDisableCount != 0) {
        // Remember the strongest change for EnableControls; a closing means a new layout.
        if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange)
            FEnableEvent = deLayoutChange;
        else if (event != deUpdateState && FEnableEvent != deLayoutChange)
            FEnableEvent = deDataSetChange;
        return;
    }
    // A source may detach while told; iterate over a copy.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources) source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
    FDataSources.push_back(source);
    // The new source may have links that show more rows than the ring holds. A closed dataset
    // counts them when it opens.
    if (Active()) UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    std::erase(FDataSources, source);
    if (Active()) UpdateBufferCount();
}

// ---- fields ----

void TDataSet::AddField(TField* field) { FFields.push_back(field); }

void TDataSet::RemoveField(TField* field) { std::erase(FFields, field); }

TField* TDataSet::FindField(const std::string& name) const {
    const auto found = std::find_if(FFields.begin(), FFields.end(), [&](const TField* field) {
        return SameName(field->FieldName(), name);
    });
    return found == FFields.end() ? nullptr : *found;
}

TField* TDataSet::FieldByName(const std::string& name) const {
    TField* field = FindField(name);
    if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, this);
    return field;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    (void)field;
    (void)mode;
    return nullptr;
}

bool TDataSet::GetFieldData(const TField& field, void* buffer) const {
    (void)field;
    (void)buffer;
    return false;
}

void TDataSet::SetFieldData(TField& field, const void* buffer) {
    (void)field;
    (void)buffer;
}

}  // namespace platform
