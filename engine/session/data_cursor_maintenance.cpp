// TDataCursor: the table-level operations outside record editing. Emptying the table,
// building and dropping indexes, the identity index of a recreated index file, removing a
// record whose key a new unique index refuses, the table information and descriptors a
// restructure stores, and the recovery the open makes of a table that a program killed in
// the middle of an append left behind.
//
// Every index build is one scan over the physical records (TIndexBuild): a record's keys for
// all the slots being built are made and checked first, then inserted, so a record refused
// by one slot holds keys in none of them. Refused records are only removed after the scan,
// once the data-lost handler has let every one of them go; until then nothing but the new
// trees has changed, and a build that is not let go on puts the files back from the copies
// taken before it (TFilesBackup).
#include "engine/session/data_cursor_maintenance.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_list.h"
#include "engine/storage/key_order.h"
#include "engine/storage/path_names.h"
#include "engine/storage/sort_rebuild.h"
#include "engine/storage/text_utils.h"

namespace quarne {

// ---- Progress and data-lost reports ----

TStepProgress::TStepProgress(TDataCursor& cursor, const TCursorEvent<TCursorProgressEvent>& event)
    : Cursor(cursor), Event(event) {
    Step = cursor.GetProgressSteps();
    if (Step == 0) Step = 1;
}

void TStepProgress::At(int32_t done, int32_t total) {
    if (total <= 0) return;
    const auto percent =
        static_cast<uint16_t>(static_cast<int64_t>(done) * 100 / static_cast<int64_t>(total));
    if (percent >= Last + Step) Fire(percent);
}

void TStepProgress::Finish() {
    if (Last != 100) Fire(100);
}

void TStepProgress::Fire(uint16_t percent) {
    Last = percent;
    if (Event) Event.Code(Cursor, Event.Data, percent);
}

bool TDataCursor::ReportDataLost(uint8_t cause, const std::string& context, uint8_t& stopAsking) {
    if (!OnDataLost) return false;
    if (stopAsking != 0) return true;
    uint8_t goOn = 1;
    OnDataLost.Code(*this, OnDataLost.Data, cause, context, goOn, stopAsking);
    return goOn != 0;
}

// ---- Copies of the table's files ----

TFilesBackup::TFilesBackup(TDataTable& table, const std::string& basePath,
                           const std::array<const char*, 3>& extensions)
    : Table(table) {
    // What is cached must be in the files before they are copied.
    Table.FlushBuffers(false, false, false, false, false);
    TFileHandler* files[] = {&Table.GetDataFile(), &Table.GetIndexFile(), &Table.GetBlobFile()};
    for (size_t i = 0; i < 3; ++i) {
        if (!files[i]->Opened) continue;
        Names[i] = ForceFileExtension(basePath, ".DAT", extensions[i]);
        DeleteIfPresent(Names[i]);
        files[i]->CopyTo(Names[i], false, 0, nullptr, nullptr);
        Taken[i] = true;
    }
}

TFilesBackup::~TFilesBackup() {
    try {
        Drop(false);
    } catch (...) {
        // A copy left behind is only a spare file.
    }
}

void TFilesBackup::DeleteIfPresent(const std::string& name) const {
    if (!EngineFileExists(name, Table.IsInMemory())) return;
    const int32_t result = GetFileList().Delete(name, Table.IsInMemory());
    if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), name);
}

void TFilesBackup::Restore() {
    // The cache holds what is being undone; written later it would damage the copies.
    Table.DiscardBuffers(false, false);
    TFileHandler* files[] = {&Table.GetDataFile(), &Table.GetIndexFile(), &Table.GetBlobFile()};
    for (size_t i = 0; i < 3; ++i)
        if (Taken[i]) files[i]->CopyFrom(Names[i], false, 0, nullptr, nullptr);
    Table.DiscardBuffers(true, true);
}

void TFilesBackup::Drop(bool keepIndex) {
    for (size_t i = 0; i < 3; ++i) {
        if (!Taken[i]) continue;
        Taken[i] = false;
        if (!(keepIndex && i == 1)) DeleteIfPresent(Names[i]);
    }
}

// ---- The index build ----

TDataCursor::TIndexBuild::TIndexBuild(TDataCursor& cursor, const TSlotSet& building)
    : Cursor(cursor), Building(building) {
    for (int slot = 0; slot < IndexSlotCount; ++slot)
        if (Building[static_cast<size_t>(slot)] && slot != IdentityIndexSlot &&
            slot != FullTextIndexSlot)
            Slots.push_back(static_cast<uint8_t>(slot));
}

bool TDataCursor::TIndexBuild::Run(const TCursorEvent<TCursorProgressEvent>& progress,
                                   uint8_t& stopAsking) {
    TDataTable& table = *Cursor.Table;
    const int32_t total = table.GetPhysicalRecordCount();
    TStepProgress steps(Cursor, progress);
    const size_t size = std::max<size_t>(Cursor.Fields.RecordSize, table.GetRecordSize());
    std::vector<uint8_t> image(size);
    std::vector<std::array<uint8_t, MaxIndexKeySize>> keys(Slots.size());
    const bool identity = Building[IdentityIndexSlot];
    const bool text = Building[FullTextIndexSlot];
    // The descriptor copy is loaded afresh once: descriptors may have changed before the build.
    Cursor.SelectIndexSlot(Slots.empty() ? IdentityIndexSlot : Slots.front());
    const int64_t keyBytes = static_cast<int64_t>(total) * Cursor.IndexDescriptor.KeySize;
    if (Slots.size() == 1 && !identity && !text && keyBytes <= MaxSortedBuildBytes)
        return RunSorted(progress, stopAsking);
    for (int32_t r = 1; r <= total; ++r) {
        ReadImage(r, image);
        const uint8_t status = image[RecordImage::Status];
        if (identity) {
            UseSlot(IdentityIndexSlot);
            std::array<uint8_t, MaxIndexKeySize> key{};
            Cursor.BuildRecordIdentityKey(status, TDataCursor::GetRecordAutoInc(image.data()),
                                          key.data());
            Cursor.InsertKey(key.data(), r);
        }
        if (status == RecordActive) {
            if (CountLive) table.IncRecordCount();
            if (!AddRecordKeys(r, image.data(), keys, stopAsking)) return false;
            if (text) Cursor.TextUpkeep.AddStoredWords(image.data());
        }
        steps.At(r, total);
    }
    if (total > 0) steps.Finish();
    return true;
}

bool TDataCursor::TIndexBuild::RunSorted(const TCursorEvent<TCursorProgressEvent>& progress,
                                         uint8_t& stopAsking) {
    TDataTable& table = *Cursor.Table;
    const int32_t total = table.GetPhysicalRecordCount();
    const size_t keySize = Cursor.IndexDescriptor.KeySize;
    TStepProgress steps(Cursor, progress);
    std::vector<uint8_t> image(std::max<size_t>(Cursor.Fields.RecordSize, table.GetRecordSize()));
    std::vector<uint8_t> keys;
    std::vector<int32_t> records;
    std::array<uint8_t, MaxIndexKeySize> key{};
    for (int32_t r = 1; r <= total; ++r) {
        ReadImage(r, image);
        if (image[RecordImage::Status] == RecordActive) {
            if (CountLive) table.IncRecordCount();
            Cursor.BuildKey(image.data(), key.data(), image.data());
            keys.insert(keys.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keySize));
            records.push_back(r);
        }
        steps.At(r, total);
    }
    if (total > 0) steps.Finish();
    // In key order the tree grows along one path, which stays in the page cache; equal keys
    // keep their physical order, so the first of them is the one a unique index keeps.
    SortKeysWithReferences(Cursor.KeyLayout, keys, keySize, records);
    const auto at = [&](size_t i) { return keys.data() + i * keySize; };
    const bool unique = Cursor.IndexDescriptor.Unique != 0;
    std::vector<int32_t> refused;
    // The filled pages are not read again: a large cache need not keep them.
    const TIndexStreamingGuard streaming(table.GetIndexFile(), Cursor.IndexSlot);
    for (size_t i = 0; i < records.size(); ++i) {
        if (unique && i > 0 &&
            Cursor.CompareKeys(at(i - 1), at(i), static_cast<uint16_t>(keySize)) == 0) {
            refused.push_back(records[i]);
            continue;
        }
        Cursor.InsertKey(at(i), records[i]);
    }
    std::sort(refused.begin(), refused.end());
    for (int32_t recordNo : refused) {
        Refused.push_back(recordNo);
        if (!Cursor.ReportDataLost(DataLostKeyViolation, Cursor.IndexDescriptor.Name, stopAsking)) {
            RefusedIndex = Cursor.IndexDescriptor.Name;
            return false;
        }
    }
    return true;
}

void TDataCursor::TIndexBuild::ReadImage(int32_t recordNo, std::vector<uint8_t>& image) {
    TDataTable& table = *Cursor.Table;
    // Copied, not cached: a build over a large table neither fills nor churns the record
    // cache, whatever its size (a cached record, an unwritten one among them, is copied from
    // the cache). An exclusive cursor or the write lock: no other program's change can
    // interrupt.
    std::fill(image.begin(), image.end(), uint8_t{0});
    while (!table.CopyImage(&Cursor, recordNo, 1, false, true, image.data())) {
    }
}

bool TDataCursor::TIndexBuild::AddRecordKeys(
    int32_t recordNo, const uint8_t* image,
    std::vector<std::array<uint8_t, MaxIndexKeySize>>& keys, uint8_t& stopAsking) {
    for (size_t i = 0; i < Slots.size(); ++i) {
        UseSlot(Slots[i]);
        Cursor.BuildKey(image, keys[i].data(), image);
        if (Cursor.IndexDescriptor.Unique == 0 || !Cursor.KeyInTree(keys[i].data())) continue;
        Refused.push_back(recordNo);
        if (!Cursor.ReportDataLost(DataLostKeyViolation, Cursor.IndexDescriptor.Name, stopAsking)) {
            RefusedIndex = Cursor.IndexDescriptor.Name;
            return false;
        }
        return true;
    }
    for (size_t i = 0; i < Slots.size(); ++i) {
        UseSlot(Slots[i]);
        Cursor.InsertKey(keys[i].data(), recordNo);
    }
    return true;
}

void TDataCursor::TIndexBuild::UseSlot(uint8_t slot) {
    // Selecting a slot loads its descriptor and key layout: only when it changes.
    if (Cursor.IndexSlot != slot) Cursor.SelectIndexSlot(slot);
}

void TDataCursor::TIndexBuild::RemoveRefused() {
    TSlotSet holding = Cursor.KeyedSlots();
    // The slots being built never took the refused records' keys.
    for (uint8_t slot : Slots)
        holding[slot] = false;
    for (int32_t recordNo : Refused)
        Cursor.RemoveRecordFromIndexes(recordNo, holding);
}

// ---- Emptying ----

void TDataCursor::EmptyTable() {
    CheckOpen();
    CheckExclusive();
    CheckWritable();
    if (Remote) return Remote->EmptyTable();
    // The parameters live in the index file that is emptied: they are kept, and stored
    // again at once, so that a program ending without a close does not leave the table
    // with none (which would split no word).
    LoadTextIndexParams();
    WriteLockTable();
    UndoOnFailure(
        [&] {
            Table->Empty();
            TextIndex.Changed = true;
            TextUpkeep.StoreChangedParams();
        },
        [&] { WriteUnlockTable(); });
    FlushBuffers(false, false, true, true, Table->HasBlobFields());
    WriteUnlockTable();
    RecomputeView();
    SetToBegin();
}

// ---- Adding and deleting indexes ----

namespace {

// The key size of a descriptor's fields: each field's key bytes and its flag byte, and the
// record id of a non-unique index. 0 for an unknown or BLOB field.
uint32_t ComputeKeySize(const TDataTable& table, TIndexDescriptor& descriptor) {
    uint32_t size = 0;
    int count = 0;
    for (; count < MaxIndexFields; ++count) {
        const uint16_t number = descriptor.FieldNumbers[static_cast<size_t>(count)];
        if (number == 0) break;
        TFieldDescriptor field;
        if (!table.GetFieldDescriptorByNumber(number, field) || field.IsBlob()) return 0;
        size += static_cast<uint32_t>(FieldKeySize(field.FieldType, field.PhysicalSize)) + 1;
    }
    for (int k = count; k < MaxIndexFields; ++k)
        descriptor.FieldNumbers[static_cast<size_t>(k)] = 0;
    descriptor.FieldCount = static_cast<uint8_t>(count);
    if (size != 0 && descriptor.Unique == 0) size += 4;
    return size;
}

}  // namespace

std::string TDataCursor::WorkFileBase() const {
    return Directory->Path + TableName;
}

void TDataCursor::AddIndex(TIndexDescriptor descriptor, bool serverFlag) {
    static_cast<void>(serverFlag);
    CheckOpen();
    const bool temporary = descriptor.Temporary != 0;
    if (!temporary) {
        CheckExclusive();
        CheckWritable();
    }
    descriptor.Name = TrimBlanks(descriptor.Name);
    const uint32_t keySize = ComputeKeySize(*Table, descriptor);
    if (keySize == 0 || keySize > MaxIndexKeySize) RaiseError(QUARNE_INVALIDKEY, {}, descriptor.Name);
    descriptor.KeySize = static_cast<uint16_t>(keySize);
    if (Remote) return Remote->AddIndex(descriptor, serverFlag);

    const uint8_t previous = IndexSlot;
    WriteLockTable();
    UndoOnFailure([&] { BuildAddedIndex(descriptor); },
                  [&] {
                      SelectIndexSlot(previous);
                      WriteUnlockTable();
                  });
    SelectIndexSlot(previous);
    WriteUnlockTable();
    RecomputeView();
    SetToBegin();
}

void TDataCursor::RecomputeView() {
    WithReadUnlock([&] {
        ReadLockTable();
        RefreshView();
    });
}

void TDataCursor::BuildAddedIndex(const TIndexDescriptor& descriptor) {
    const bool temporary = descriptor.Temporary != 0;
    const bool records = Table->GetPhysicalRecordCount() > 0;
    // Only a unique index can refuse a record; the copies let a refused build leave the
    // files exactly as they were.
    std::unique_ptr<TFilesBackup> backup;
    if (descriptor.Unique != 0 && !temporary && records)
        backup = std::make_unique<TFilesBackup>(*Table, WorkFileBase(), WorkCopyExtensions);
    Table->AddIndexDescriptor(descriptor);
    const auto slot = static_cast<uint8_t>(Table->GetIndexCount());
    TSlotSet building{};
    building[slot] = true;
    TIndexBuild build(*this, building);
    uint8_t stopAsking = 0;
    bool completed = true;
    try {
        completed = !records || build.Run(OnIndexProgress, stopAsking);
    } catch (...) {
        UndoAddedIndex(slot, backup.get());
        throw;
    }
    if (!completed) {
        UndoAddedIndex(slot, backup.get());
        RaiseError(QUARNE_KEYVIOL, {}, build.RefusedIndexName());
    }
    try {
        // Removing the refused records changes the other indexes, the records and their
        // BLOBs: a failure there (a damaged index, 8965) or in the write-back puts the files
        // back from the copies, like a refused build.
        build.RemoveRefused();
        FlushBuffers(false, false, !build.RefusedRecords().empty(), true,
                     !build.RefusedRecords().empty() && Table->HasBlobFields());
    } catch (...) {
        UndoAddedIndex(slot, backup.get());
        throw;
    }
    if (backup) backup->Drop(false);
}

void TDataCursor::UndoAddedIndex(uint8_t slot, TFilesBackup* backup) {
    if (backup != nullptr) {
        backup->Restore();
        backup->Drop(false);
        return;
    }
    DeleteIndexBySlot(slot, true);
}

bool TDataCursor::IndexExists(const std::string& name) const {
    CheckOpen();
    const std::string wanted = TrimBlanks(name);
    for (int slot = 0; slot <= Table->GetIndexCount(); ++slot) {
        if (slot == PrimaryIndexSlot && Table->HasNoPrimaryIndex()) continue;
        if (SameText(TrimBlanks(Table->GetIndexDescriptor(static_cast<uint8_t>(slot)).Name),
                     wanted))
            return true;
    }
    return false;
}

void TDataCursor::DeleteIndex(const std::string& name, bool compact) {
    CheckOpen();
    CheckExclusive();
    CheckWritable();
    const std::string wanted = TrimBlanks(name);
    int found = -1;
    for (int slot = 0; slot <= Table->GetIndexCount() && found < 0; ++slot)
        if (SameText(TrimBlanks(Table->GetIndexDescriptor(static_cast<uint8_t>(slot)).Name),
                     wanted))
            found = slot;
    if (found < 0) RaiseError(QUARNE_INVALIDINDEXNAME, {}, name);
    if (Remote) return Remote->DeleteIndex(name, compact);
    WriteLockTable();
    UndoOnFailure([&] { DeleteIndexBySlot(static_cast<uint8_t>(found), compact); },
                  [&] { WriteUnlockTable(); });
    FlushBuffers(false, false, false, true, false);
    WriteUnlockTable();
    WithReadUnlock([&] {
        ReadLockTable();
        ChangeIndexSlot(PrimaryIndexSlot);
    });
    SetToBegin();
}

void TDataCursor::DeleteIndexBySlot(uint8_t slot, bool compact) {
    if (Table->GetIndexDescriptor(slot).RootPage != 0) FreeIndexPages(slot);
    Table->DeleteIndexDescriptor(slot, compact);
    // The cursor's copy of a slot that moved or went is stale.
    if (IndexSlot != NaturalOrderSlot && IndexSlot > Table->GetIndexCount() &&
        IndexSlot <= MaxSecondaryIndexes)
        IndexSlot = PrimaryIndexSlot;
    if (IndexSlot != NaturalOrderSlot) LoadIndexDescriptor();
}

void TDataCursor::FreeIndexPages(uint8_t slot) {
    const uint8_t previous = IndexSlot;
    IndexSlot = slot;
    try {
        const int32_t root = Table->GetIndexDescriptor(slot).RootPage;
        if (root != 0) FreeSubtree(root, 1);
        Table->SetRootPage(slot, 0);
    } catch (...) {
        IndexSlot = previous;
        throw;
    }
    IndexSlot = previous;
}

void TDataCursor::FreeSubtree(int32_t pageNumber, int level) {
    if (level > MaxPathLevels) RaiseIndexCorrupt();
    std::vector<int32_t> children;
    {
        TPage* page = nullptr;
        if (!GetPage(pageNumber, page) || page == nullptr) RaiseIndexCorrupt();
        quarne::TPageHold hold(page);
        if (!page->IsLeaf())
            for (int32_t i = 1; i <= page->GetCount(); ++i)
                children.push_back(page->GetEntryRef(i));
    }
    for (int32_t child : children)
        FreeSubtree(child, level + 1);
    TPage* page = nullptr;
    if (!GetPage(pageNumber, page) || page == nullptr) RaiseIndexCorrupt();
    quarne::TPageHold hold(page);
    FreePage(page);
}

// ---- Removing one record ----

TDataCursor::TSlotSet TDataCursor::KeyedSlots() const {
    TSlotSet slots{};
    if (!Table->HasNoPrimaryIndex()) slots[PrimaryIndexSlot] = true;
    for (int slot = 1; slot <= Table->GetIndexCount(); ++slot)
        slots[static_cast<size_t>(slot)] = true;
    return slots;
}

void TDataCursor::RemoveRecordFromIndexes(int32_t recordNo, const TSlotSet& holding) {
    TRecord* record = nullptr;
    while (!Table->GetRecord(this, recordNo, 1, false, false, record)) {
    }
    std::vector<uint8_t> image(std::max<size_t>(Fields.RecordSize, Table->GetRecordSize()));
    std::memcpy(image.data(), record->GetImage(), Table->GetRecordSize());
    const uint8_t previous = IndexSlot;
    try {
        if (image[RecordImage::Status] != RecordActive) RaiseError(QUARNE_FILECORRUPT);
        std::array<uint8_t, MaxIndexKeySize> key{};
        for (int slot = 0; slot <= Table->GetIndexCount(); ++slot) {
            if (!holding[static_cast<size_t>(slot)]) continue;
            if (slot == PrimaryIndexSlot && Table->HasNoPrimaryIndex()) continue;
            SelectIndexSlot(static_cast<uint8_t>(slot));
            BuildKey(image.data(), key.data(), image.data());
            DeleteKey(key.data());
        }
        SelectIndexSlot(IdentityIndexSlot);
        std::array<uint8_t, MaxIndexKeySize> deleted{};
        const int32_t id = GetRecordAutoInc(image.data());
        BuildRecordIdentityKey(RecordActive, id, key.data());
        BuildRecordIdentityKey(RecordDeleted, id, deleted.data());
        ReplaceKey(key.data(), deleted.data(), recordNo);
        Table->DecRecordCount();
        TextUpkeep.DeleteWords(image.data());
        FreeStoredBlobs(recordNo, image.data());
        Table->FreeRecord(record);
    } catch (...) {
        Table->ReleaseRecord(record);
        SelectIndexSlot(previous);
        throw;
    }
    Table->ReleaseRecord(record);
    SelectIndexSlot(previous);
}

void TDataCursor::FreeStoredBlobs(int32_t recordNo, const uint8_t* image) {
    if (!Table->HasBlobFields()) return;
    for (int position = 1; position <= Table->GetFieldCount(); ++position) {
        const TFieldDescriptor* field = Table->GetFieldDescriptor(position);
        if (field == nullptr || !field->IsBlob() || image[field->Offset] == 0) continue;
        int32_t first = LoadI32LE(image + field->Offset + 1);
        const int32_t blobId = LoadI32LE(image + field->Offset + 5);
        if (first <= 0) continue;
        while (!FreeBlobBlocks(first, blobId, true, recordNo)) {
        }
    }
}

// ---- The identity index of a recreated index file, and the recovery at open ----

void TDataCursor::RebuildIdentityIndex() {
    TSlotSet building{};
    building[IdentityIndexSlot] = true;
    RebuildFromRecords(building, true, true);
}

void TDataCursor::RebuildFromRecords(const TSlotSet& building, bool noPrimaryIndex,
                                     bool toDisk) {
    const uint8_t previous = IndexSlot;
    WriteLockTable();
    UndoOnFailure(
        [&] {
            if (noPrimaryIndex) Table->SetNoPrimaryIndex(true);
            Table->SetRecordCount(0);
            TIndexBuild build(*this, building);
            build.CountLiveRecords();
            uint8_t stopAsking = 1;
            // Without a data-lost handler a duplicate would stop the rebuild; a rebuilt table
            // takes its records as they are.
            TCursorEvent<TCursorDataLostEvent> handler = OnDataLost;
            OnDataLost.Code = &AcceptEveryLoss;
            UndoOnFailure([&] { build.Run({}, stopAsking); }, [&] { OnDataLost = handler; });
            OnDataLost = handler;
            // Parameters kept from an index file that was emptied go back into it.
            TextUpkeep.StoreChangedParams();
            // A repair must reach the disk before anything else is written on top of it.
            if (toDisk) Table->FlushBuffers(false, true, true, Table->HasBlobFields(), true);
            SnapshotChangeCounters();
        },
        [&] {
            SelectIndexSlot(previous);
            WriteUnlockTable();
        });
    SelectIndexSlot(previous);
    WriteUnlockTable();
}

void TDataCursor::AcceptEveryLoss(TDataCursor&, void*, uint8_t, const std::string&, uint8_t&,
                                  uint8_t&) {}

bool TDataCursor::CutUncountedTail() {
    TDataFile& data = Table->GetDataFile();
    // An append cut short leaves an uncounted tail (room made ahead of appends is none);
    // any other write-back cut short leaves the data header's write-back mark set. A post
    // ended after it made room in the BLOB file, before the mark, leaves that longer than
    // its header says.
    const bool tail = data.HasUncountedTail();
    if (!tail && !data.WasWriteBackCutShort() && !Table->HasUncountedBlobBlocks()) return false;
    // Another program may hold the table: only an exclusive cursor may change it; a shared
    // open asks the open to come back exclusively (TailRecoveryWanted).
    if (!Exclusive || ReadOnlyFiles || Table->IsReadOnly()) {
        TailRecoveryWanted = !ReadOnlyFiles && !Table->IsReadOnly();
        RaiseError(QUARNE_HEADERCORRUPT);
    }
    // Only a program that may open the table repairs it: the open asks for the password
    // of an encrypted table only after these checks.
    if (IsEncrypted())
        while (!GetSession()->HasPassword(GetTablePassword()))
            if (!RequestPassword()) RaiseError(QUARNE_NOTSUFFTABLERIGHTS);
    KeepTextIndexParamsOfTail();
    if (tail && !data.CutBack(data.GetStoredLength())) RaiseError(QUARNE_WRITEERR);
    // The cut records' keys may be in any index, and the index header may count them; a
    // change made in place may have reached some of the index pages and not others: the
    // trees are built again from the records that remain.
    Table->GetIndexFile().EmptyFile();
    Table->DiscardBuffers(false, false);
    // The BLOB blocks the cut records took lie past what the BLOB header counts, when that
    // was not written either, and the free chain may still run through them.
    Table->RepairCutShortWriteBack();
    return true;
}

void TDataCursor::KeepTextIndexParamsOfTail() {
    // The open has not set the cursor up yet: slot 32's chain is read with the slot and the
    // table's language set by hand.
    Fields.LanguageId = static_cast<uint16_t>(Table->GetLanguageId());
    Fields.SortId = static_cast<uint16_t>(Table->GetSortId());
    const uint8_t slot = IndexSlot;
    IndexSlot = FullTextIndexSlot;
    UndoOnFailure([&] { TextUpkeep.ReadChain(); }, [&] { IndexSlot = slot; });
    IndexSlot = slot;
    TextIndex.Loaded = true;
    TextIndex.Changed = true;
}

void TDataCursor::RecoverIndexesAtOpen(bool tailCut) {
    // The first reference only: the table's later cursors find the indexes built.
    if (Table->GetReferenceCount() != 1 || ReadOnlyFiles) return;
    if (Table->IndexFileRecreated()) {
        RebuildIdentityIndex();
        return;
    }
    if (!tailCut) return;
    TSlotSet building = KeyedSlots();
    building[IdentityIndexSlot] = true;
    building[FullTextIndexSlot] = Table->GetIndexDescriptor(FullTextIndexSlot).FieldCount > 0;
    RebuildFromRecords(building, false, true);
}

bool TDataCursor::OpenForTailRecovery() {
    TDataCursor repair(Directory);
    repair.SetTableName(TableName);
    repair.SetInMemory(InMemory);
    repair.SetExclusive(true);
    repair.PasswordCallback = PasswordCallback;
    try {
        repair.Open();
    } catch (const EEngineError& e) {
        // Another program or cursor holds the table: it stays refused as it is.
        if (e.ErrorCode == QUARNE_OSEACCES) return false;
        throw;
    }
    repair.Close(false);
    return true;
}

// ---- Sorting a result table ----

TSortResult TDataCursor::SortRecords(const TSortRequest& request) {
    CheckOpen();
    CheckExclusive();
    if (Remote) return Remote->SortRecords(request);
    // Only a table without indexes: the keys of any other would all have to follow.
    if (Table->GetIndexCount() != 0 || !Table->HasNoPrimaryIndex()) return {};
    const TSortResult result = Table->RebuildSorted(request);
    // The records are renumbered from 1, their identities too: the identity index follows
    // them, and so do the words of a full-text index, whose keys hold both.
    RebuildRecordKeys();
    return result;
}

void TDataCursor::RebuildRecordKeys() {
    const bool text = Table->GetIndexDescriptor(FullTextIndexSlot).FieldCount > 0;
    FreeIndexPages(IdentityIndexSlot);
    if (text) FreeIndexPages(FullTextIndexSlot);
    TSlotSet building{};
    building[IdentityIndexSlot] = true;
    building[FullTextIndexSlot] = text;
    RebuildFromRecords(building, false, Table->GetSettings().ForceBufferFlush);
    IdentityDeferral.KeysMissing = false;
    RecomputeView();
    SetToBegin();
}

void TDataCursor::DeferIdentityKeys(bool deferred) {
    if (Remote) return;
    IdentityDeferral.Deferred = deferred;
    if (!deferred && IdentityDeferral.KeysMissing) {
        CheckOpen();
        CheckExclusive();
        RebuildRecordKeys();
    }
}

// ---- What a restructure stores ----

void TDataCursor::BackupTableFiles() {
    CheckClosed();
    CheckTableNameWithoutPath();
    if (Remote) return Remote->BackupTableFiles();
    const int16_t result = Directory->RenameTable(TableName, TableName, true, InMemory);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupIndexFile() {
    CheckOpen();
    CheckExclusive();
    CheckWritable();
    Table->BackupIndexFile();
}

void TDataCursor::RestoreIndexFile() {
    CheckOpen();
    CheckExclusive();
    Table->RestoreIndexFile(false, true);
}

void TDataCursor::SetTableInfo(const std::string& password, const std::string& description,
                               int32_t lastAutoInc, int16_t userMajorVersion,
                               int16_t userMinorVersion) {
    CheckOpen();
    Table->SetTableInfo(password, description, userMajorVersion, userMinorVersion, lastAutoInc);
}

void TDataCursor::SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& descriptor) {
    Table->SetIndexDescriptor(slot, descriptor);
    if (slot == IndexSlot) LoadIndexDescriptor();
}

void TDataCursor::UpdateIndexDescriptor(uint8_t slot, const TIndexDescriptor& descriptor) {
    Table->UpdateIndexDescriptor(slot, descriptor);
    if (slot == IndexSlot) LoadIndexDescriptor();
}
}  // namespace quarne
