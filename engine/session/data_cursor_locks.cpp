// The cursor's locks: the table read, write and table locks with the resynchronisation
// after another program's change, the record lock of an edit, the write-back after a change
// and the positioning of one cursor on another's record.
//
// Record locks are held by the program through byte-range locks, which cannot tell two
// cursors of one program apart; the table's held-for-editing marks do that, so a second
// cursor of this program is refused at once instead of after the retries.
#include <array>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

void TDataCursor::CheckOpen() const {
    if (!Opened) RaiseError(QUARNE_TABLENOTOPEN);
}

bool TDataCursor::ResyncAfterLock(bool tableChanged, const uint8_t* bookmark) {
    // Always asked, so that the snapshot follows the counters the lock has just read.
    const bool snapshotChanged = TableChanged();
    if (!tableChanged && !snapshotChanged) return false;
    ResyncView(bookmark);
    return true;
}

bool TDataCursor::ReadLockTable() {
    if (!Opened || !LockOperationsApply()) return false;
    std::array<uint8_t, MaxIndexKeySize> bookmark{};
    GetBookmark(bookmark.data());
    const bool changed = Table->BeginRead();
    return ResyncAfterLock(changed, bookmark.data());
}

void TDataCursor::ReadUnlockTable() {
    if (!Opened || !LockOperationsApply()) return;
    Table->EndRead();
}

void TDataCursor::WriteLockTable() {
    if (!Opened || !LockOperationsApply()) return;
    std::array<uint8_t, MaxIndexKeySize> bookmark{};
    GetBookmark(bookmark.data());
    // The read lock of a change check cannot be held under the write lock.
    Table->EndRead();
    const bool changed = Table->BeginWrite();
    UndoOnFailure([&] { ResyncAfterLock(changed, bookmark.data()); }, [&] { Table->EndWrite(); });
}

void TDataCursor::WriteUnlockTable() {
    if (!Opened || !LockOperationsApply()) return;
    Table->EndWrite();
}

bool TDataCursor::LockTable() {
    CheckOpen();
    if (Remote) return Remote->LockTable();
    if (!LockOperationsApply()) return false;
    std::array<uint8_t, MaxIndexKeySize> bookmark{};
    GetBookmark(bookmark.data());
    Table->EndRead();
    const bool changed = Table->LockTable();
    return UndoOnFailure([&] { return ResyncAfterLock(changed, bookmark.data()); },
                         [&] { Table->UnlockTable(); });
}

void TDataCursor::UnlockTable() {
    if (Remote) return Remote->UnlockTable();
    if (!Opened || !LockOperationsApply()) return;
    Table->UnlockTable();
}

void TDataCursor::LockRecord(int32_t recordNo) {
    CheckOpen();
    if (!LockOperationsApply()) return;
    if (Remote) return Remote->LockRecord(recordNo);
    std::array<uint8_t, MaxIndexKeySize> bookmark{};
    GetBookmark(bookmark.data());
    if (recordNo == 0 && CurrentRecord != nullptr) recordNo = CurrentRecord->GetRecordNumber();
    if (recordNo <= 0) RaiseError(QUARNE_RECLOCKFAILED);
    // The record this cursor holds already: nothing to take.
    if (recordNo == LockedRecordNo) return;
    if (Table->IsRecordInEdit(recordNo)) RaiseError(QUARNE_RECLOCKFAILED);
    const bool changed = Table->LockRecord(recordNo);
    Table->MarkRecordInEdit(recordNo);
    LockedRecordNo = recordNo;
    // A lock whose operation fails goes back with it.
    UndoOnFailure([&] { ResyncAfterLock(changed, bookmark.data()); },
                  [&] { UnlockRecord(recordNo, true); });
}

void TDataCursor::UnlockRecord(int32_t recordNo, bool localOnly) {
    if (!Opened || !LockOperationsApply()) return;
    if (Remote) return Remote->UnlockRecord(recordNo, localOnly);
    if (recordNo == 0 && CurrentRecord != nullptr) recordNo = CurrentRecord->GetRecordNumber();
    Table->UnmarkRecordInEdit(recordNo);
    if (recordNo == LockedRecordNo) LockedRecordNo = 0;
    Table->UnlockRecord(recordNo);
}

void TDataCursor::FlushBuffers(bool force, bool trimCaches, bool dataChanged, bool indexChanged,
                               bool blobChanged) {
    if (!Opened) return;
    if (Remote) return Remote->FlushBuffers(force, trimCaches, dataChanged, indexChanged, blobChanged);
    if (!Exclusive || force || Table->GetSettings().ForceBufferFlush)
        Table->FlushBuffers(trimCaches, dataChanged, indexChanged, blobChanged, false);
    else
        Table->TouchHeaders(dataChanged, indexChanged, blobChanged);
    SnapshotChangeCounters();
}

uint8_t* TDataCursor::GetCurrentRecordImage() const {
    return CurrentRecord != nullptr ? CurrentRecord->GetImage() : nullptr;
}

int16_t TDataCursor::SetToCursor(TDataCursor& other) {
    if (!Opened) return static_cast<int16_t>(QUARNE_RECNOTFOUND);
    if (Remote) return Remote->SetToCursor(other);
    return WithChangeCheck([&]() -> int16_t {
        int16_t result = 0;
        if (IsNaturalOrder()) {
            const int32_t target = other.GetPhysicalRecNo();
            if (SetToPhysicalRecNo(target) != target)
                result = static_cast<int16_t>(QUARNE_RECNOTFOUND);
        } else {
            std::array<uint8_t, MaxIndexKeySize> key{};
            const uint8_t* image = other.GetCurrentRecordImage();
            if (image == nullptr) {
                result = static_cast<int16_t>(QUARNE_RECNOTFOUND);
            } else {
                BuildKey(image, key.data(), image);
                if (!SearchKey(key.data(), false, false))
                    result = static_cast<int16_t>(QUARNE_RECNOTFOUND);
            }
        }
        LoadCurrentRecord();
        return result;
    });
}

}  // namespace quarne
