#include "engine/storage/data_table.h"

#include <cassert>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/file_list.h"
#include "engine/storage/lock_retry.h"
#include "engine/storage/os_errors.h"
#include "engine/storage/os_files.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

constexpr uint32_t RemoteIndexHeaderSize = 4096;
constexpr int64_t RemoteVersionWithReadOnly = 30800;

// Sets a flag for the length of a scope and puts the old value back on every way out.
class TFlagScope {
public:
    TFlagScope(bool& flag, bool value) : Flag(flag), Saved(flag) { flag = value; }
    ~TFlagScope() { Flag = Saved; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& Flag;
    bool Saved;
};

// True only when no file of that name exists under any letter case: a file that merely
// failed to open must never be replaced by an empty one.
bool FileIsMissing(const std::string& name, bool inMemory) {
    TFileList& files = GetFileList();
    if (files.Exists(name, inMemory)) return false;
    if (inMemory) return true;
    SetLastOSError(0);
    const std::string found = OSResolveFileName(name);
    return found.empty() && LastOSError() == ENOENT;
}

// A rename target that is taken by another file (a change of letter case of the same file
// is no conflict).
bool TargetTaken(const std::string& source, const std::string& target, bool inMemory) {
    if (!EngineFileExists(target, inMemory)) return false;
    if (inMemory) return !SameText(TrimBlanks(source), TrimBlanks(target));
    const std::string from = OSResolveFileName(source);
    const std::string to = OSResolveFileName(target);
    if (from.empty() || to.empty()) return true;
    struct stat a {
    }, b{};
    if (stat(from.c_str(), &a) != 0 || stat(to.c_str(), &b) != 0) return true;
    return a.st_dev != b.st_dev || a.st_ino != b.st_ino;
}

}  // namespace

void SetTableLockRetryForTests(int32_t tries, int32_t waitMilliseconds) {
    SetDataFileLockRetryForTests(tries, waitMilliseconds);
    SetIndexFileLockRetryForTests(tries, waitMilliseconds);
    SetBlobFileLockRetryForTests(tries, waitMilliseconds);
}

void BoundTableLockWait(int32_t milliseconds) {
    const int32_t wait = TLockRetry::DefaultWait;
    SetTableLockRetryForTests(std::max(milliseconds, 0) / wait + 1, wait);
}

void ResetTableLockRetry() {
    ResetDataFileLockRetry();
    ResetIndexFileLockRetry();
    ResetBlobFileLockRetry();
}

TDataTable::TDataTable(TTableOwner& owner)
    : Owner(owner), DataFile(*this), IndexFile(*this), BlobFile(*this) {
    LockedRecords.SetRecordCount(InitialBitmapRecords);
    EditedRecords.SetRecordCount(InitialBitmapRecords);
    DeferredUnlocks.SetRecordCount(InitialBitmapRecords);
    Remote = owner.MakeRemoteTable(*this);
}

TDataTable::~TDataTable() {
    try {
        // The directory ends transactions first; a table freed inside one must still give
        // its files and locks back.
        if (Transaction) Rollback();
    } catch (...) {
    }
    try {
        if (Opened) {
            References = std::min<uint16_t>(References, 1);
            Close(true);
        }
    } catch (...) {
    }
}

const uint8_t* TDataTable::GetFieldDescriptorByNumber(uint16_t fieldNumber) const {
    TFieldDescriptor descriptor;
    if (!DataFile.GetFieldDescriptorByNumber(fieldNumber, descriptor)) return nullptr;
    descriptor.Store(DescriptorImage.data());
    return DescriptorImage.data();
}

// Options.

void TDataTable::SetTableName(const std::string& name) {
    if (name != TableName) TableName = name;
}

void TDataTable::SetExclusive(bool value) {
    if (value != Exclusive) Exclusive = value;
}

void TDataTable::SetInMemory(bool value) {
    if (value != InMemory) InMemory = value;
}

void TDataTable::SetTemporary(bool value) {
    if (value != Temporary) Temporary = value;
}

// File set.

std::string TDataTable::FilesFolder() const {
    return InMemory ? Owner.GetSettings().InMemoryPrefix + Owner.GetPath() : Owner.GetPath();
}

std::string TDataTable::BaseFileName(const std::string& extension) const {
    return FilesFolder() + ForceFileExtension(TableName, ".DAT", extension);
}

std::string TDataTable::IndexBackupName() const {
    return BaseFileName(".IBK");
}

void TDataTable::SetFileNames() {
    DataFile.FileName = BaseFileName(".DAT");
    IndexFile.FileName = BaseFileName(".IDX");
    BlobFile.FileName = BaseFileName(".BLB");
    for (TFileHandler* file :
         {static_cast<TFileHandler*>(&DataFile), static_cast<TFileHandler*>(&IndexFile),
          static_cast<TFileHandler*>(&BlobFile)}) {
        file->Exclusive = Exclusive;
        file->InMemory = InMemory;
        file->Temporary = Temporary;
    }
}

void TDataTable::Open() {
    AddReference();
    if (Opened) return;
    if (Remote) return OpenRemote();
    IndexRecreated = false;
    ReadOnly = ReadOnlyFiles = false;
    Opened = true;
    try {
        SetFileNames();
        DataFile.Open();
        try {
            IndexFile.Open();
        } catch (const EEngineError& e) {
            if (e.ErrorCode != QUARNE_OSENOENT || !FileIsMissing(IndexFile.FileName, InMemory))
                throw;
            IndexFile.CreateFile();
            IndexFile.WriteHeader(true);
            IndexFile.Close();
            IndexFile.Open();
            IndexRecreated = true;
        }
        if (HasBlobFields()) {
            BlobFile.SetBlockSize(BlobBlockSizeOfHeader());
            BlobFile.Open();
        }
    } catch (...) {
        // Nothing was changed yet, so nothing is written: the files just close again.
        std::exception_ptr ignored;
        ReleaseReference();
        ReleaseAndCloseFiles(ignored);
        Opened = false;
        throw;
    }
    const bool blob = HasBlobFields();
    ReadOnly = DataFile.ReadOnly || IndexFile.ReadOnly || (blob && BlobFile.ReadOnly);
    ReadOnlyFiles = DataFile.ReadOnlyAttribute || IndexFile.ReadOnlyAttribute ||
                    (blob && BlobFile.ReadOnlyAttribute);
    if (ReadOnlyFiles) ReadOnly = true;
    ReadIndexSlot = ReadBlobSlot = TableIndexSlot = TableBlobSlot = 0;
}

uint16_t TDataTable::BlobBlockSizeOfHeader() const {
    const uint32_t size = DataFile.GetBlobBlockSize();
    // The BLOB file keeps 16 bits; a larger size is a damaged header, not a size to cut.
    if (size > 0xFFFF) RaiseError(QUARNE_HEADERCORRUPT);
    return static_cast<uint16_t>(size);
}

void TDataTable::ReleaseAndCloseFiles(std::exception_ptr& error) {
    // The write lock first: whether it gives back the table byte depends on the
    // transaction lock.
    Collect(error, [&] { EndWrite(); });
    Collect(error, [&] { EndTransactionLock(); });
    Collect(error, [&] { ReleaseRecordLocks(false); });
    LockedRecords.ClearAll();
    DeferredUnlocks.ClearAll();
    EditedRecords.ClearAll();
    Collect(error, [&] { EndRead(); });
    Collect(error, [&] { EndReadHold(); });
    ReadHold = {};
    // A table lock still held when the table closes would keep every writer out for good.
    Collect(error, [&] { UnlockTable(); });
    ReadLocked = TableLocked = WriteLocked = WriteLockedBlob = TransactionLocked = false;
    WriteRangesDeferred = false;
    ReadIndexSlot = ReadBlobSlot = TableIndexSlot = TableBlobSlot = 0;
    Collect(error, [&] {
        if (IndexFile.Opened) IndexFile.Close();
    });
    Collect(error, [&] {
        if (BlobFile.Opened) BlobFile.Close();
    });
    Collect(error, [&] {
        if (DataFile.Opened) DataFile.Close();
    });
    IndexRecreated = false;
    Written = false;
    ChainsToFree.clear();
}

void TDataTable::Close(bool discard) {
    if (!Opened) return;
    ReleaseReference();
    if (Transaction || References > 0) return;
    try {
        Rollback();
    } catch (...) {
        // The files are closed all the same.
    }
    std::exception_ptr error;
    CloseFiles(discard, error);
    Opened = false;
    if (error) std::rethrow_exception(error);
}

void TDataTable::OpenRemote() {
    Remote->Open();
    Opened = true;
}

void TDataTable::CreateRemote() {
    AddReference();
    Opened = true;
    Remote->CreateFiles();
}

void TDataTable::CloseFiles(bool discard, std::exception_ptr& error) {
    if (Remote) return CloseRemote(discard, error);
    if (Exclusive && !ReadOnly) {
        Collect(error, [&] {
            if (discard && Temporary)
                DiscardBuffers(true, false);
            else
                FlushBuffers(true, false, false, false, false);
        });
    }
    // The last program to leave the table leaves its files at their exact lengths.
    CutRoomWhenAlone();
    ReleaseAndCloseFiles(error);
}

void TDataTable::CloseRemote(bool discard, std::exception_ptr& error) {
    // No files to close: the record locks this table holds are all it gives back here.
    Collect(error, [&] { Remote->CloseFiles(discard); });
    Collect(error, [&] { ReleaseRecordLocks(false); });
    LockedRecords.ClearAll();
    DeferredUnlocks.ClearAll();
    EditedRecords.ClearAll();
}

void TDataTable::CreateFiles(int16_t languageId, int16_t sortId,
                             const TIndexDescriptor* definitions, int secondaryCount,
                             const TFieldDescriptor* fields, int fieldCount, uint32_t blobBlockSize,
                             const std::string& description, const std::string& password,
                             bool encrypted, int16_t userMajorVersion, int16_t userMinorVersion) {
    // What the next open would refuse is never written: the definition is checked as the
    // open checks the stored one, before any file is touched (an existing table this one
    // would replace is left as it is), whoever checked it before.
    if (Remote) return CreateRemote();
    DataFile.CheckDefinition(fields, fieldCount);
    IndexFile.CheckDefinition(definitions, secondaryCount, fields, fieldCount);
    AddReference();
    Opened = true;
    try {
        SetFileNames();
        DataFile.CreateTable(languageId, sortId, fields, fieldCount, blobBlockSize, description,
                             password, encrypted, userMajorVersion, userMinorVersion);
        IndexFile.CreateFile();
        IndexFile.AddPrimaryIndex(definitions[PrimaryIndexSlot]);
        for (int i = 1; i <= secondaryCount; ++i)
            IndexFile.AddSecondaryIndex(definitions[i]);
        IndexFile.SetIndexDescriptor(FullTextIndexSlot, definitions[FullTextIndexSlot]);
        if (HasBlobFields()) {
            BlobFile.SetBlockSize(BlobBlockSizeOfHeader());
            BlobFile.CreateFile();
        } else if (BlobFile.Exists()) {
            // Left by a table this one replaces: its values must not outlive it.
            BlobFile.Delete();
        }
        // Written at once, so that a disk without room for the headers fails the create
        // here, leaving no empty files that no open would take.
        FlushBuffers(false, false, false, false, false);
    } catch (...) {
        // A half-made table is worse than none: nothing is written and what was created
        // goes again.
        TFileHandler* files[] = {&DataFile, &IndexFile, &BlobFile};
        for (TFileHandler* file : files) {
            if (!file->Opened) continue;
            try {
                file->Close();
                file->Delete();
            } catch (...) {
            }
        }
        ReleaseReference();
        Opened = false;
        throw;
    }
}

void TDataTable::DeleteFiles() {
    if (Remote) return Remote->DeleteFiles();
    SetFileNames();
    DataFile.Delete();
    // A table whose index file is missing opens (the index is rebuilt); it deletes as well.
    if (IndexFile.Exists()) IndexFile.Delete();
    if (BlobFile.Exists()) BlobFile.Delete();
}

void TDataTable::RenameFiles(const std::string& newName, bool toBackup) {
    if (Remote) return Remote->RenameFiles(newName, toBackup);
    if (!Opened) SetFileNames();
    // A bare new name stays where the table's files are (for an in-memory table too: one of
    // a directory with a path, or of a server's client, keeps its folder).
    const std::string base = ContainsPath(newName) ? newName : FilesFolder() + newName;
    TFileHandler* files[] = {&DataFile, &IndexFile, &BlobFile};
    const char* extensions[] = {".DAT", ".IDX", ".BLB"};
    const char* backupExtensions[] = {".DBK", ".IBK", ".BBK"};
    std::string targets[3];
    bool present[3];
    for (int i = 0; i < 3; ++i) {
        targets[i] =
            ForceFileExtension(base, ".DAT", toBackup ? backupExtensions[i] : extensions[i]);
        present[i] = files[i]->Exists();
    }
    for (int i = 0; i < 3; ++i) {
        if (toBackup) {
            if (EngineFileExists(targets[i], InMemory) &&
                TargetTaken(files[i]->FileName, targets[i], InMemory)) {
                const int32_t result = GetFileList().Delete(targets[i], InMemory);
                if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), targets[i]);
            }
        } else if (present[i] && TargetTaken(files[i]->FileName, targets[i], InMemory)) {
            RaiseErrorWithContext(QUARNE_TABLEEXISTS, {}, {}, GetDirectoryName(), newName);
        }
    }
    // Either all files move or none.
    std::string sources[3];
    int moved = 0;
    try {
        for (; moved < 3; ++moved) {
            sources[moved] = files[moved]->FileName;
            if (present[moved]) files[moved]->Rename(targets[moved]);
        }
    } catch (...) {
        for (int i = moved - 1; i >= 0; --i) {
            if (!present[i]) continue;
            try {
                files[i]->Rename(sources[i]);
            } catch (...) {
            }
        }
        throw;
    }
}

void TDataTable::Empty() {
    TruncateFiles();
    DiscardBuffers(true, false);
}

void TDataTable::BackupIndexFile() {
    FlushBuffers(false, false, false, false, false);
    IndexFile.CopyTo(IndexBackupName(), false, 0, nullptr, nullptr);
}

void TDataTable::RestoreIndexFile(bool skipCopy, bool deleteBackup) {
    const std::string backup = IndexBackupName();
    if (!skipCopy && IndexFile.Opened) {
        // What is cached belongs to the file being replaced; written later it would damage
        // the restored one.
        IndexFile.DiscardPages(false);
        IndexFile.CopyFrom(backup, false, 0, nullptr, nullptr);
        IndexFile.ReadHeader();
    }
    if (deleteBackup && EngineFileExists(backup, InMemory)) {
        const int32_t result = GetFileList().Delete(backup, InMemory);
        if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), backup);
    }
}

// Remote table information.

namespace {

// The next reply item, which must have exactly the expected length.
const uint8_t* NextReplyItem(TReplyItemReader& reply, uint32_t expected,
                             const TTableContext& table) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!reply.NextItem(data, length) || length != expected || data == nullptr)
        table.RaiseError(QUARNE_HEADERCORRUPT);
    return data;
}

}  // namespace

void TDataTable::ReadRemoteOpenState(TReplyItemReader& reply, int64_t serverVersion) {
    ReadOnly = false;
    if (serverVersion >= RemoteVersionWithReadOnly)
        ReadOnly = NextReplyItem(reply, 1, *this)[0] != 0;
    ReadOnlyFiles = NextReplyItem(reply, 1, *this)[0] != 0;
    DataFile.ReadRemoteHeader(NextReplyItem(reply, DataHeaderSize, *this));
    const int fieldCount = DataFile.GetFieldCount();
    for (int position = 1; position <= fieldCount; ++position)
        DataFile.ReadRemoteDescriptor(position, NextReplyItem(reply, FieldDescriptorSize, *this));
    IndexFile.SetHeaderImage(NextReplyItem(reply, RemoteIndexHeaderSize, *this));
    BlobFile.SetHeaderFromReply(NextReplyItem(reply, BlobFileHeaderSize, *this),
                                BlobFileHeaderSize);
    if (ReadOnlyFiles) ReadOnly = true;
}

void TDataTable::ReadRemoteCounters(TReplyItemReader& reply) {
    const int32_t physical = LoadI32LE(NextReplyItem(reply, 4, *this));
    const int32_t lastAutoInc = LoadI32LE(NextReplyItem(reply, 4, *this));
    const double changeTime = LoadDoubleLE(NextReplyItem(reply, 8, *this));
    const int32_t live = LoadI32LE(NextReplyItem(reply, 4, *this));
    if (physical < 0 || physical > MaxRecordCount || live < 0 || live > physical)
        RaiseError(QUARNE_HEADERCORRUPT);
    DataFile.ReadRemoteCounters(physical, lastAutoInc, changeTime);
    IndexFile.SetRecordCount(live);
}

void TDataTable::WriteRemoteOpenState(TReplyItemWriter& reply) const {
    const uint8_t readOnly = ReadOnly ? 1 : 0;
    const uint8_t readOnlyFiles = ReadOnlyFiles ? 1 : 0;
    reply.WriteItem(&readOnly, 1);
    reply.WriteItem(&readOnlyFiles, 1);
    std::array<uint8_t, DataHeaderSize> header{};
    DataFile.GetHeader().Store(header.data());
    reply.WriteItem(header.data(), DataHeaderSize);
    std::array<uint8_t, FieldDescriptorSize> descriptor{};
    for (int position = 1; position <= DataFile.GetFieldCount(); ++position) {
        descriptor.fill(0);
        if (const TFieldDescriptor* field = DataFile.GetFieldDescriptor(position))
            field->Store(descriptor.data());
        reply.WriteItem(descriptor.data(), FieldDescriptorSize);
    }
    std::vector<uint8_t> index(RemoteIndexHeaderSize);
    IndexFile.GetHeaderImage(index.data());
    reply.WriteItem(index.data(), RemoteIndexHeaderSize);
    // A table without BLOB fields has no BLOB file: its header is all zeros.
    std::array<uint8_t, BlobFileHeaderSize> blob{};
    if (HasBlobFields()) std::memcpy(blob.data(), BlobFile.GetHeaderImage(), BlobFileHeaderSize);
    reply.WriteItem(blob.data(), BlobFileHeaderSize);
}

void TDataTable::WriteRemoteCounters(TReplyItemWriter& reply) const {
    const int32_t physical = DataFile.GetPhysicalRecordCount();
    const int32_t lastAutoInc = DataFile.GetLastAutoInc();
    const double changeTime = DataFile.GetHeader().ChangeTime + DataHeaderTimeBias;
    const int32_t live = IndexFile.GetRecordCount();
    reply.WriteItem(&physical, 4);
    reply.WriteItem(&lastAutoInc, 4);
    reply.WriteItem(&changeTime, 8);
    reply.WriteItem(&live, 4);
}

// Record locks.

void TDataTable::CoverRecord(int32_t recordNo) {
    const int64_t needed =
        std::min<int64_t>(std::max<int64_t>(recordNo, int64_t{GetPhysicalRecordCount()} + 1),
                          TRecordsBitmap::MaxRecordCount);
    if (needed <= LockedRecords.GetRecordCount()) return;
    const auto n = static_cast<int32_t>(needed);
    LockedRecords.SetRecordCount(n);
    EditedRecords.SetRecordCount(n);
    DeferredUnlocks.SetRecordCount(n);
}

bool TDataTable::LockRecord(int32_t recordNo) {
    if (Exclusive || ReadOnlyFiles) return false;
    // Below 1 there is no record byte; -1 would be the table byte.
    if (recordNo <= 0) RaiseError(QUARNE_RECLOCKFAILED);
    CoverRecord(recordNo);
    if (TransactionLocked && LockedRecords.IsSet(recordNo)) {
        // Still locked because its unlock waits for the transaction's end: locked again, it
        // must stay locked past that end.
        DeferredUnlocks.Exclude(recordNo);
        return false;
    }
    if (RecordLocksMerged && (recordNo <= MergedLast || LockMergedRun(recordNo))) {
        // Covered by the transaction's merged lock.
        MarkRecordLocked(recordNo);
        return false;
    }
    if (Remote) return LockRemoteRecord(recordNo);
    const TSessionSettings& settings = GetSettings();
    bool changed = settings.StrictChangeDetection ? false : BeginRead();
    TLockBackOff backOff(1 + settings.LockRetryCount, settings.LockWaitTime);
    for (;;) {
        if (DataFile.LockRecord(recordNo)) {
            MarkRecordLocked(recordNo);
            return changed;
        }
        // Writers may be waiting for this program's read lock to finish their change.
        EndRead();
        if (!backOff.Pause()) RaiseError(QUARNE_RECLOCKFAILED);
        if (!changed) changed = BeginRead();
    }
}

bool TDataTable::LockRemoteRecord(int32_t recordNo) {
    const bool changed = Remote->LockRecord(recordNo);
    MarkRecordLocked(recordNo);
    return changed;
}

void TDataTable::UnlockRecord(int32_t recordNo) {
    if (Exclusive || ReadOnlyFiles) return;
    if (recordNo <= 0) RaiseError(QUARNE_UNLOCKFAILED);
    CoverRecord(recordNo);
    if (TransactionLocked) {
        if (!DeferredUnlocks.IsSet(recordNo)) {
            DeferredUnlocks.Include(recordNo);
            if (++DeferredCount >= NextMergeAt) MergeRecordLocks();
        }
        return;
    }
    if (LockedRecords.IsSet(recordNo) && (Remote ? Remote->UnlockRecord(recordNo) : DataFile.UnlockRecord(recordNo))) {
        LockedRecords.Exclude(recordNo);
        DeferredUnlocks.Exclude(recordNo);
        return;
    }
    RaiseError(QUARNE_UNLOCKFAILED);
}

bool TDataTable::LockMergedRun(int32_t record) {
    if (record < 1) return false;
    const auto last = static_cast<int32_t>(
        std::min<int64_t>(int64_t{record} + RecordLockMergeAhead, MaxRecordCount));
    const bool merged = RecordLocksMerged;
    const int32_t mergedLast = MergedLast;
    if (!DataFile.LockRecordRun(1, last, [&](int32_t first, int32_t end) {
            if (merged && first == 1 && end == mergedLast) return true;
            return first == end && LockedRecords.IsSet(first);
        }))
        return false;
    RecordLocksMerged = true;
    MergedLast = last;
    return true;
}

void TDataTable::MergeRecordLocks() {
    if (Remote) return Remote->MergeRecordLocks();
    if (RecordLocksMerged || Exclusive || ReadOnlyFiles) return;
    if (LockMergedRun(GetPhysicalRecordCount())) return;
    NextMergeAt = DeferredCount > INT32_MAX / 2 ? INT32_MAX : DeferredCount * 2;
}

void TDataTable::SplitMergedRecordLocks(bool keepHeld) {
    if (!RecordLocksMerged) return;
    std::vector<int32_t> inside;
    int32_t position = 0;
    int32_t ordinal = 0;
    while (LockedRecords.MoveForward(position, 1, ordinal) && position <= MergedLast)
        inside.push_back(position);
    std::vector<int32_t> kept;
    for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
        if (keepHeld && (!DeferredUnlocks.IsSet(*it) || EditedRecords.IsSet(*it))) {
            kept.push_back(*it);
        } else {
            LockedRecords.Exclude(*it);
            DeferredUnlocks.Exclude(*it);
        }
    }
    const bool ok = DataFile.UnlockRecordRunExcept(1, MergedLast, kept);
    RecordLocksMerged = false;
    MergedLast = 0;
    if (!ok) RaiseError(QUARNE_UNLOCKFAILED);
}

void TDataTable::ReleaseRecordLocks(bool deferredOnly) {
    DeferredCount = 0;
    NextMergeAt = RecordLockMergeCount;
    SplitMergedRecordLocks(deferredOnly);
    int32_t position = 0;
    int32_t ordinal = 0;
    while (LockedRecords.MoveForward(position, 1, ordinal)) {
        // A record a cursor holds for editing keeps its lock past the transaction.
        if (!deferredOnly || (DeferredUnlocks.IsSet(position) && !EditedRecords.IsSet(position)))
            UnlockRecord(position);
    }
}

void TDataTable::MarkRecordLocked(int32_t recordNo) {
    CoverRecord(recordNo);
    LockedRecords.Include(recordNo);
    DeferredUnlocks.Exclude(recordNo);
}

void TDataTable::UnmarkRecordLocked(int32_t recordNo) {
    LockedRecords.Exclude(recordNo);
    DeferredUnlocks.Exclude(recordNo);
}

bool TDataTable::IsRecordLocked(int32_t recordNo) {
    return LockedRecords.IsSet(recordNo);
}

void TDataTable::MarkRecordInEdit(int32_t recordNo) {
    CoverRecord(recordNo);
    EditedRecords.Include(recordNo);
}

void TDataTable::UnmarkRecordInEdit(int32_t recordNo) {
    EditedRecords.Exclude(recordNo);
}

bool TDataTable::IsRecordInEdit(int32_t recordNo) {
    return EditedRecords.IsSet(recordNo);
}

bool TDataTable::IsUnlockDeferred(int32_t recordNo) {
    return DeferredUnlocks.IsSet(recordNo);
}

// Table-level locks.

void TDataTable::TakeSharedSlots(uint16_t& indexSlot, uint16_t& blobSlot) {
    int32_t index = 0;
    if (!IndexFile.LockSharedSlot(index)) RaiseError(QUARNE_LOCKTIMEOUT);
    int32_t blob = 0;
    if (BlobFileInUse() && !BlobFile.LockSharedSlot(blob)) {
        // The index slot alone would keep writers out with no flag to release it.
        IndexFile.UnlockSharedSlot(index);
        RaiseError(QUARNE_LOCKTIMEOUT);
    }
    indexSlot = static_cast<uint16_t>(index);
    blobSlot = static_cast<uint16_t>(blob);
}

bool TDataTable::GiveBackSharedSlots(uint16_t& indexSlot, uint16_t& blobSlot) {
    bool ok = true;
    if (blobSlot != 0) ok = BlobFile.UnlockSharedSlot(blobSlot);
    if (indexSlot != 0 && !IndexFile.UnlockSharedSlot(indexSlot)) ok = false;
    indexSlot = 0;
    blobSlot = 0;
    return ok;
}

bool TDataTable::BeginRead() {
    if (ReadHold.Held || TableLocked || TransactionLocked || WriteLocked || ReadLocked ||
        Exclusive || ReadOnlyFiles)
        return false;
    if (Remote) return Remote->BeginRead();
    // The caller holds no read lock when this raises.
    return TakeSlotLock(ReadLocked, ReadIndexSlot, ReadBlobSlot);
}

void TDataTable::EndRead() {
    GiveBackSlotLock(ReadLocked, ReadIndexSlot, ReadBlobSlot);
}

bool TDataTable::TakeSlotLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot) {
    TakeSharedSlots(indexSlot, blobSlot);
    held = true;
    try {
        return CheckForChanges();
    } catch (...) {
        held = false;
        GiveBackSharedSlots(indexSlot, blobSlot);
        throw;
    }
}

void TDataTable::GiveBackSlotLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot) {
    if (!held) return;
    held = false;
    if (!GiveBackSharedSlots(indexSlot, blobSlot)) RaiseError(QUARNE_UNLOCKFAILED);
}

bool TDataTable::BeginReadHold(bool& changed) {
    changed = false;
    if (ReadHold.Held || TableLocked || TransactionLocked || WriteLocked || ReadLocked ||
        Exclusive || ReadOnlyFiles || Remote)
        return false;
    changed = TakeSlotLock(ReadHold.Held, ReadHold.IndexSlot, ReadHold.BlobSlot);
    return true;
}

void TDataTable::EndReadHold() {
    GiveBackSlotLock(ReadHold.Held, ReadHold.IndexSlot, ReadHold.BlobSlot);
}

bool TDataTable::WritersWaiting() {
    if (Exclusive || ReadOnlyFiles || Remote) return false;
    // This table's own table byte is nobody else's.
    if (TransactionLocked || (WriteLocked && !WriteRangesDeferred)) return false;
    return DataFile.TableByteHeldElsewhere();
}

bool TDataTable::LockTable() {
    if (TableLocked || TransactionLocked || WriteLocked || ReadLocked || Exclusive ||
        ReadOnlyFiles)
        return false;
    if (Remote) return Remote->LockTable();
    if (ReadHold.Held) {
        // Nothing has changed since the hold looked: its slots become the table lock's.
        TableIndexSlot = std::exchange(ReadHold.IndexSlot, 0);
        TableBlobSlot = std::exchange(ReadHold.BlobSlot, 0);
        ReadHold.Held = false;
        TableLocked = true;
        return false;
    }
    return TakeSlotLock(TableLocked, TableIndexSlot, TableBlobSlot);
}

void TDataTable::UnlockTable() {
    GiveBackSlotLock(TableLocked, TableIndexSlot, TableBlobSlot);
}

bool TDataTable::BeginWrite() {
    EndReadHold();
    if (WriteLocked || Exclusive || ReadOnlyFiles) return false;
    if (Remote) return Remote->BeginWrite();
    // A read lock's reader slot lies inside the writer range: this program's own slot would
    // refuse the write lock.
    assert(!ReadLocked);
    if (TransactionLocked && Transaction) {
        // A post inside the transaction changes only the caches (they grow rather than write
        // back while the transaction lock is held), and the table byte already keeps every
        // other writer out: other programs' readers may go on reading the unchanged files.
        WriteLocked = true;
        WriteRangesDeferred = true;
        return false;
    }
    TakeWriterRanges(!TransactionLocked);
    if (TransactionLocked) return false;
    return UndoOnFailure([&] { return CheckForChanges(); }, [&] { EndWrite(); });
}

void TDataTable::TakeWriterRanges(bool takeTableByte, bool once) {
    if (takeTableByte && !DataFile.LockTableByte(once)) RaiseError(QUARNE_LOCKTIMEOUT);
    if (!IndexFile.LockExclusive(once)) {
        if (takeTableByte) DataFile.UnlockTableByte();
        RaiseError(QUARNE_LOCKTIMEOUT);
    }
    const bool blob = BlobFileInUse();
    if (blob && !BlobFile.LockExclusive(once)) {
        IndexFile.UnlockExclusive();
        if (takeTableByte) DataFile.UnlockTableByte();
        RaiseError(QUARNE_LOCKTIMEOUT);
    }
    WriteLocked = true;
    WriteLockedBlob = blob;
}

void TDataTable::BeforeFileChange() {
    if (!WriteRangesDeferred) return;
    WriteLocked = false;
    WriteRangesDeferred = false;
    TakeWriterRanges(false);
}

void TDataTable::EndWrite() {
    if (!WriteLocked) return;
    if (WriteRangesDeferred) {
        WriteLocked = false;
        WriteRangesDeferred = false;
        return;
    }
    bool ok = true;
    if (WriteLockedBlob && !BlobFile.UnlockExclusive()) ok = false;
    if (!IndexFile.UnlockExclusive()) ok = false;
    if (!TransactionLocked && !DataFile.UnlockTableByte()) ok = false;
    WriteLocked = false;
    WriteLockedBlob = false;
    if (!ok) RaiseError(QUARNE_LOCKTIMEOUT);
}

void TDataTable::BeginTransactionLock() {
    EndReadHold();
    if (TransactionLocked || ReadOnlyFiles) return;
    if (Remote) return LockRemoteTransaction();
    if (Exclusive) {
        TransactionLocked = true;
        return;
    }
    if (!DataFile.LockTableByte()) RaiseError(QUARNE_LOCKTIMEOUT);
    TransactionLocked = true;
    try {
        CheckForChanges();
    } catch (...) {
        TransactionLocked = false;
        DataFile.UnlockTableByte();
        throw;
    }
}

void TDataTable::LockRemoteTransaction() {
    Remote->BeginTransactionLock();
    TransactionLocked = true;
}

void TDataTable::EndTransactionLock() {
    bool ok = true;
    if (TransactionLocked) {
        if (Remote)
            ok = Remote->EndTransactionLock();
        else if (!Exclusive)
            ok = DataFile.UnlockTableByte();
        TransactionLocked = false;
    }
    // The deferred unlocks are carried out even when the table byte did not unlock.
    if (!Exclusive) ReleaseRecordLocks(true);
    if (!ok) RaiseError(QUARNE_LOCKTIMEOUT);
}

// Change detection.

bool TDataTable::CheckForChanges() {
    if (Remote) return Remote->CheckForChanges();
    if (!DataFile.Opened) return false;
    bool changed = false;
    if (IndexFile.Opened && IndexFile.HeaderChanged()) {
        IndexFile.DiscardPages(false);
        DataFile.ReadHeader();
        DataFile.ClearCache();
        changed = true;
    } else if (DataFile.HeaderChanged()) {
        DataFile.ClearCache();
        changed = true;
    }
    if (BlobFileInUse() && BlobFile.HeaderChanged()) {
        BlobFile.ClearCache();
        changed = true;
    }
    return changed;
}

// Buffers.

bool TDataTable::DefersIndexWriteBack() const {
    // A shared table's post is written back when it ends; an exclusive table's only with
    // ForceBufferFlush.
    return Posts > 0 && (!Exclusive || GetSettings().ForceBufferFlush);
}

void TDataTable::FlushBuffers(bool trim, bool forceDataHeader, bool forceIndexHeader,
                              bool forceBlobHeader, bool forceDiskFlush) {
    if (ReadOnly) return;
    if (Transaction) {
        TouchHeaders(forceDataHeader, forceIndexHeader, forceBlobHeader);
        return;
    }
    if (Remote) return Remote->FlushBuffers(trim, forceDiskFlush);
    const bool toDisk = forceDiskFlush || GetSettings().ForceBufferFlush;
    const bool data = DataFile.Opened;
    const bool index = IndexFile.Opened;
    const bool blob = BlobFileInUse();
    ReserveFlushRoom();
    try {
        WriteBuffers(data, index, blob, forceDataHeader, forceIndexHeader, forceBlobHeader, toDisk);
    } catch (...) {
        CutBackFlushRoom();
        // What was written before the failure is cut off again or stale on disk: the caches
        // must not keep it as written.
        try {
            DiscardBuffers(true, true);
        } catch (...) {
        }
        throw;
    }
    KeepFlushRoom();
    if (trim) {
        if (data) DataFile.TrimCache();
        if (index) IndexFile.TrimCache();
        if (blob) BlobFile.TrimCache();
    }
}

void TDataTable::WriteBuffers(bool data, bool index, bool blob, bool forceDataHeader,
                              bool forceIndexHeader, bool forceBlobHeader, bool toDisk) {
    // Items in ascending order within each file; the headers, whose change counters tell
    // other programs that something changed, after the file's items. The first item written
    // puts the data header's write-back mark on disk (BeforeItemsWrite).
    bool dataWritten = false, indexWritten = false, blobWritten = false;
    // The blocks of new values and the BLOB header that counts them and has taken them off
    // the free chain, before any record that points at them.
    if (blob) {
        blobWritten = BlobFile.WriteDirtyBlocks();
        if (BlobFile.WriteHeader(forceBlobHeader || blobWritten)) blobWritten = true;
    }
    if (data) {
        dataWritten = DataFile.WriteDirtyRecords();
        if (DataFile.WriteFieldDescriptors()) dataWritten = true;
    }
    if (index) indexWritten = IndexFile.WriteDirtyPages(false);
    // A file whose items were written gets its header written as well, dirty or not: its
    // change counter is all that tells other programs to drop what they cached.
    if (index && IndexFile.WriteHeader(forceIndexHeader || indexWritten)) indexWritten = true;
    // The chains the written records let go of join the free chain only now.
    if (blob && !ChainsToFree.empty()) {
        FreeChainsToFree();
        if (BlobFile.WriteDirtyBlocks()) blobWritten = true;
        if (BlobFile.WriteHeader(blobWritten)) blobWritten = true;
    }
    // The data header goes last and clears the write-back mark: until it is written, a
    // record added at the end leaves the data file longer than its header says, and a
    // change made in place leaves the mark set; the next open finds either and rebuilds
    // the indexes from the records.
    if (data && DataFile.WriteHeader(forceDataHeader || dataWritten)) dataWritten = true;
    if (toDisk) {
        // All the files' writes under way at once: each flush then waits only for what is
        // left of its own.
        const int written = int{indexWritten} + int{blobWritten} + int{dataWritten};
        if (written > 1) {
            if (indexWritten) IndexFile.StartFlush();
            if (blobWritten) BlobFile.StartFlush();
            if (dataWritten) DataFile.StartFlush();
        }
        if (indexWritten) IndexFile.Flush();
        if (blobWritten) BlobFile.Flush();
        if (dataWritten) DataFile.Flush();
    }
}

void TDataTable::ReserveFlushRoom() {
    if (Remote) return Remote->ReserveFlushRoom();
    if (RoomReserved || ReadOnly) return;
    // Room for the posts to come only while a post is written back: a create, an emptied
    // table, a copy or a rebuild, a commit and a close leave the files as long as their
    // headers count (CutRoomWhenAlone takes the posts' room back once the table is left).
    const bool room = Posts > 0;
    try {
        if (DataFile.Opened)
            RoomBase[0] = DataFile.Reserve(DataFile.GetStoredLength(),
                                           room ? DataFile.GetRoomLength() : 0);
        if (IndexFile.Opened)
            RoomBase[1] = IndexFile.Reserve(IndexFile.GetStoredLength(),
                                            room ? IndexFile.GetRoomLength() : 0);
        if (BlobFileInUse()) RoomBase[2] = BlobFile.Reserve(BlobFile.GetStoredLength());
    } catch (...) {
        CutBackFlushRoom();
        throw;
    }
    RoomReserved = true;
}

void TDataTable::CutBackFlushRoom() noexcept {
    TFileHandler* files[3] = {&DataFile, &IndexFile, &BlobFile};
    for (size_t i = 0; i < RoomBase.size(); ++i)
        if (RoomBase[i] >= 0 && files[i]->Opened) files[i]->CutBack(RoomBase[i]);
    KeepFlushRoom();
}

void TDataTable::CutRoomWhenAlone() noexcept {
    if (Remote || ReadOnly || InMemory || Temporary || Transaction || !DataFile.Opened ||
        !IndexFile.Opened)
        return;
    if (ReadLocked || ReadHold.Held || TableLocked || WriteLocked || TransactionLocked) return;
    const auto roomLeft = [&] {
        return DataFile.GetSize() > DataFile.GetStoredLength() ||
               IndexFile.GetSize() > IndexFile.GetStoredLength();
    };
    const auto elsewhere = [&] {
        return DataFile.OpenElsewhere() || IndexFile.OpenElsewhere() ||
               (BlobFileInUse() && BlobFile.OpenElsewhere());
    };
    try {
        if (!roomLeft() || elsewhere()) return;
        // Another program that opens meanwhile reads nothing before its read lock, which
        // this write lock keeps out until the cut is made; a lock another program holds is
        // not waited for (it has the table open).
        if (!Exclusive) TakeWriterRanges(true, true);
        std::exception_ptr error;
        Collect(error, [&] {
            if (!Exclusive) CheckForChanges();
            if (elsewhere()) return;
            bool dataCut = false, indexCut = false;
            if (DataFile.GetSize() > DataFile.GetStoredLength() && !DataFile.HasUncountedTail())
                dataCut = DataFile.CutBack(DataFile.GetStoredLength());
            if (IndexFile.GetSize() > IndexFile.GetStoredLength() &&
                !IndexFile.HasUncountedPages())
                indexCut = IndexFile.CutBack(IndexFile.GetStoredLength());
            if (GetSettings().ForceBufferFlush) {
                if (indexCut) IndexFile.Flush();
                if (dataCut) DataFile.Flush();
            }
        });
        Collect(error, [&] { EndWrite(); });
    } catch (...) {
        // The room stays: this engine reads it as room.
    }
}

bool TDataTable::WritesBackEachPost() const {
    if (Remote) return Remote->WritesBackEachPost();
    return !Transaction && !ReadOnly && (!Exclusive || GetSettings().ForceBufferFlush);
}

void TDataTable::AbandonChanges() {
    if (Remote) return Remote->AbandonChanges();
    if (ReadOnly) return;
    assert(WriteLocked || Exclusive);
    CutBackFlushRoom();
    DiscardBuffers(true, true);
    // Items a cache write-back wrote during the post lie past what the headers count.
    if (DataFile.Opened && DataFile.GetSize() > DataFile.GetStoredLength())
        DataFile.CutBack(DataFile.GetStoredLength());
    if (IndexFile.Opened && IndexFile.GetSize() > IndexFile.GetStoredLength())
        IndexFile.CutBack(IndexFile.GetStoredLength());
    if (BlobFileInUse() && BlobFile.GetSize() > BlobFile.GetStoredLength())
        BlobFile.CutBack(BlobFile.GetStoredLength());
}

bool TDataTable::HasUncountedBlobBlocks() {
    return !Remote && BlobFileInUse() && BlobFile.GetSize() > BlobFile.GetStoredLength();
}

void TDataTable::FreeBlobChainAfterWrite(int32_t firstBlock, int32_t blobId) {
    if (firstBlock <= 0 || !BlobFileInUse()) return;
    ChainsToFree.emplace_back(firstBlock, blobId);
}

void TDataTable::FreeChainsToFree() {
    std::vector<std::pair<int32_t, int32_t>> chains;
    chains.swap(ChainsToFree);
    for (auto [first, blobId] : chains) {
        if (first > BlobFile.GetBlockCount()) continue;
        try {
            // The write lock (or the exclusive open) is held: no change can be found.
            while (!BlobFile.FreeBlobChain(nullptr, first, true, blobId)) {
            }
        } catch (const EEngineError&) {
            // A damaged chain is left as it is: freeing it could put blocks of another value
            // on the free chain. The record that let go of it is written already.
        }
    }
}

void TDataTable::BeforeItemsWrite(bool records) {
    if (Remote) return Remote->BeforeItemsWrite(records);
    if (InMemory || Temporary || ReadOnly || !DataFile.Opened) return;
    DataFile.MarkWriteBack();
    // A full record cache writing early: the blocks of its records' new values go first.
    if (records && BlobFileInUse() && !WritingBlobsAhead) {
        TFlagScope ahead(WritingBlobsAhead, true);
        const bool written = BlobFile.WriteDirtyBlocks();
        BlobFile.WriteHeader(written);
    }
}

void TDataTable::TouchHeaders(bool data, bool index, bool blob) {
    if (data) DataFile.TouchHeader();
    if (index) IndexFile.TouchHeader();
    if (blob && HasBlobFields()) BlobFile.TouchHeader();
}

void TDataTable::DiscardBuffers(bool trim, bool rereadHeaders) {
    if (Remote) return Remote->DiscardBuffers(trim, rereadHeaders);
    const bool data = DataFile.Opened;
    const bool index = IndexFile.Opened;
    const bool blob = BlobFileInUse();
    if (data) DataFile.ClearCache();
    if (index) IndexFile.DiscardPages(false);
    if (blob) BlobFile.ClearCache();
    // The records that let go of these chains are dropped too, and refer to them again.
    ChainsToFree.clear();
    if (trim) {
        if (data) DataFile.TrimCache();
        if (index) IndexFile.TrimCache();
        if (blob) BlobFile.TrimCache();
    }
    if (rereadHeaders) {
        if (data) DataFile.ReadHeader();
        if (index) IndexFile.ReadHeader();
        if (blob) BlobFile.ReadHeader();
    }
}

// Transactions.

void TDataTable::StartTransaction() {
    if (ReadOnly || Transaction) return;
    WriteBackBeforeTransaction();
    Transaction = true;
    try {
        BeginTransactionLock();
    } catch (...) {
        // Not in a transaction without its lock.
        Transaction = false;
        throw;
    }
}

void TDataTable::WriteBackBeforeTransaction() {
    if (Remote) return Remote->StartTransaction();
    if (Exclusive) FlushBuffers(false, false, false, false, false);
    if (IndexFile.Opened) IndexFile.WriteDirtyPages(true);
}

void TDataTable::DropTransactionChanges(std::exception_ptr& error) {
    if (Remote) return Collect(error, [&] { Remote->Rollback(); });
    Collect(error, [&] {
        DiscardBuffers(true, true);
        if (IndexFile.Opened) IndexFile.DiscardPages(true);
    });
    // A commit that failed after its commit lock leaves the writer ranges taken.
    Collect(error, [&] { EndWrite(); });
}

void TDataTable::Rollback() {
    if (ReadOnly || !Transaction) return;
    Transaction = false;
    std::exception_ptr error;
    DropTransactionChanges(error);
    Collect(error, [&] { EndTransactionLock(); });
    if (error) std::rethrow_exception(error);
}

void TDataTable::CommitLock() {
    if (Remote) return Remote->CommitLock();
    if (ReadOnly || !Transaction) return;
    BeginWrite();
    // The commit writes: its writer ranges now, so that a refusal comes before any room is
    // made in any table.
    BeforeFileChange();
}

void TDataTable::CommitFlush(bool trim, bool forceDiskFlush) {
    if (Remote) return Remote->CommitFlush(trim, forceDiskFlush);
    if (ReadOnly || !Transaction) {
        CutBackFlushRoom();
        return;
    }
    TFlagScope outside(Transaction, false);
    FlushBuffers(trim, false, false, false, forceDiskFlush);
    if (IndexFile.Opened) IndexFile.WriteDirtyPages(true);
}

void TDataTable::FinishCommit(bool end) {
    if (ReadOnly || !Transaction) return;
    if (end) {
        std::exception_ptr error;
        Collect(error, [&] {
            if (Remote)
                Remote->FinishCommit(end);
            else
                EndWrite();
        });
        Collect(error, [&] { EndTransactionLock(); });
        Transaction = false;
        if (error) std::rethrow_exception(error);
        return;
    }
    {
        TFlagScope inTransaction(Transaction, false);
        TFlagScope transactionLock(TransactionLocked, false);
        ReleaseRecordLocks(true);
    }
    // With the transaction lock held again, ending the write lock keeps the table byte.
    if (Remote) return Remote->FinishCommit(end);
    EndWrite();
}

// BLOB chains.

bool TDataTable::FreeBlobBlocks(TCacheCursor* cursor, int32_t& firstBlock, bool force,
                                int32_t blobId) {
    if (!BlobFileInUse()) return true;
    return BlobFile.FreeBlobChain(cursor, firstBlock, force, blobId);
}

bool TDataTable::FreeBlobBlocksAfter(TCacheCursor* cursor, TBlock* block, bool force,
                                     int32_t blobId, int32_t count) {
    if (!BlobFileInUse()) return true;
    return BlobFile.FreeChainFrom(cursor, block, force, blobId, count);
}

// Recovery at open.

void TDataTable::RepairCutShortWriteBack() {
    if (BlobFileInUse()) {
        // Blocks past what the header counts belong to no record: records are written only
        // after the BLOB header that counts their blocks.
        if (BlobFile.GetSize() > BlobFile.GetStoredLength() &&
            !BlobFile.CutBack(BlobFile.GetStoredLength()))
            RaiseError(QUARNE_WRITEERR);
        // Blocks taken off the free chain by a write-back whose BLOB header never reached
        // the file still link on from it, into a new value and possibly past the blocks.
        const int32_t blocks = BlobFile.GetBlockCount();
        int32_t head = BlobFile.GetFreeHead();
        if (head < 0 || head > blocks) BlobFile.SetFreeHead(0);
        int32_t steps = 0;
        for (int32_t b = BlobFile.GetFreeHead(); b != 0;) {
            TBlock* block = nullptr;
            while (!BlobFile.GetBlock(nullptr, b, 1, false, block)) {
            }
            const int32_t next = block->GetNextBlock();
            const bool leaves = next < 0 || next > blocks || ++steps > blocks;
            if (leaves) block->SetNextBlock(0);
            BlobFile.ReleaseBlock(block);
            if (leaves) break;
            b = next;
        }
    }

    const int32_t slots = DataFile.GetPhysicalRecordCount();
    int32_t highestId = DataFile.GetLastAutoInc();
    int32_t highestBlobId = DataFile.GetLastBlobId();
    std::vector<int32_t> deleted;
    std::vector<uint16_t> blobOffsets;
    for (uint16_t position = 1; position <= DataFile.GetFieldCount(); ++position) {
        const TFieldDescriptor* field = DataFile.GetFieldDescriptor(position);
        if (field != nullptr && field->IsBlob()) blobOffsets.push_back(field->Offset);
    }
    for (int32_t r = 1; r <= slots; ++r) {
        TRecord* record = nullptr;
        while (!DataFile.GetRecord(nullptr, r, 1, false, true, record)) {
        }
        const uint8_t* image = record->GetImage();
        if (record->GetStatus() == RecordActive) {
            highestId = std::max(highestId, record->GetAutoInc());
            for (uint16_t offset : blobOffsets)
                if (offset + 9u <= DataFile.GetRecordSize() && LoadI32LE(image + offset + 1) > 0)
                    highestBlobId = std::max(highestBlobId, LoadI32LE(image + offset + 5));
        } else {
            deleted.push_back(r);
        }
        DataFile.ReleaseRecord(record);
    }
    // A reused slot written before the data header that took it off the free chain.
    bool chainSound = true;
    int32_t steps = 0;
    for (int32_t r = DataFile.GetFreeHead(); r != 0 && chainSound;) {
        if (r < 0 || r > slots || ++steps > slots ||
            !std::binary_search(deleted.begin(), deleted.end(), r)) {
            chainSound = false;
            break;
        }
        TRecord* record = nullptr;
        while (!DataFile.GetRecord(nullptr, r, 1, false, false, record)) {
        }
        r = record->GetFreeLink();
        DataFile.ReleaseRecord(record);
    }
    if (!chainSound) {
        for (size_t i = 0; i < deleted.size(); ++i) {
            TRecord* record = nullptr;
            while (!DataFile.GetRecord(nullptr, deleted[i], 1, false, false, record)) {
            }
            record->SetFreeLink(i + 1 < deleted.size() ? deleted[i + 1] : 0);
            DataFile.ReleaseRecord(record);
        }
        DataFile.SetFreeHead(deleted.empty() ? 0 : deleted.front());
    }
    if (highestId > DataFile.GetLastAutoInc()) DataFile.SetLastAutoInc(highestId);
    if (highestBlobId > DataFile.GetLastBlobId()) DataFile.SetLastBlobId(highestBlobId);
    DataFile.ClearWriteBackMark();
}

// Checks.

void TDataTable::VerifyFiles() {
    DataFile.Verify();
    if (!IndexRecreated) {
        IndexFile.Verify();
        // The live records are some of the data file's slots; the views count on it.
        const int32_t live = IndexFile.GetRecordCount();
        if (live < 0 || live > DataFile.GetPhysicalRecordCount()) RaiseError(QUARNE_HEADERCORRUPT);
    }
    if (HasBlobFields()) BlobFile.Verify();
}

void TDataTable::CheckVersions() {
    DataFile.CheckVersion();
    if (!IndexRecreated) IndexFile.CheckVersion();
    if (HasBlobFields()) BlobFile.CheckVersion();
}

void TDataTable::TruncateFiles() {
    if (DataFile.Opened) DataFile.EmptyFile();
    if (IndexFile.Opened) IndexFile.EmptyFile();
    if (BlobFileInUse()) BlobFile.EmptyFile();
}

}  // namespace quarne
