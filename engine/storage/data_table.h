// TDataTable: one open table of one database directory, shared by every cursor of that
// directory that works on it. It owns the table's three files (data, index, BLOB), names,
// opens, creates, closes, deletes, renames and empties them as a set, and keeps the
// table-wide state: reference counts, open options, which records this process holds
// locked, and the state of the lock protocol between programs (docs/formats.md, "Lock
// protocol"): read, table, write and transaction locks, change detection through the
// headers' change counters, flushing and the transaction's in-memory buffering. Most other
// table operations forward to one of the three files.
//
// TTableOwner is what the table needs of its directory (the session layer's TDataDirectory
// implements it); TReplyItemReader is the seam through which a remote table's information
// arrives from server replies, and TRemoteTable (remote_table.h), made by the owner, does
// what the files would do for a table of a remote session.
//
// Threading: all calls come from the engine's calling thread. The owner outlives the table.
// REQUIRES of callers (the cursor): end the read lock before taking the write lock, and take
// the write lock around every change outside a transaction.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/records_bitmap.h"
#include "engine/storage/remote_table.h"
#include "engine/storage/session_settings.h"
#include "engine/storage/table_context.h"

namespace quarne {

class TDataTable;

// What an open table needs of its database directory.
class TTableOwner {
public:
    virtual ~TTableOwner() = default;
    // The directory's path with a trailing '/'; empty for the in-memory database.
    virtual std::string GetPath() const = 0;
    // The database as error contexts name it.
    virtual std::string GetDirectoryName() const = 0;
    virtual const TSessionSettings& GetSettings() const = 0;
    // The session's private directory, with a trailing '/'.
    virtual std::string GetPrivateDirectory() const = 0;
    // The remote side of a new table of a remote session; nullptr for a local one.
    virtual std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable& table) = 0;
};

// The items of a server reply, in order (the remote client implements it).
class TReplyItemReader {
public:
    virtual ~TReplyItemReader() = default;
    // The next item; its bytes stay valid until the next call. False when none is left.
    virtual bool NextItem(const uint8_t*& data, uint32_t& length) = 0;
};

// Where a server writes the items of its reply, in order (the server's channel implements it).
class TReplyItemWriter {
public:
    virtual ~TReplyItemWriter() = default;
    virtual void WriteItem(const void* data, uint32_t length) = 0;
};

// Tests only: the tries and the wait between tries of every table-level lock call of the
// three files (the table byte, the writer ranges, the reader slots; 32,767 tries 3 ms
// apart otherwise), so that a test of a lock time-out does not take 98 seconds.
void SetTableLockRetryForTests(int32_t tries, int32_t waitMilliseconds);
void ResetTableLockRetry();
// The longest every table-level lock call of this program waits before it gives up (about
// 98 seconds otherwise), at the usual pace: for a program whose waits hold up others (the
// server, whose sessions' requests run one at a time).
void BoundTableLockWait(int32_t milliseconds);

class TDataTable : public TTableContext {
public:
    // Lock bytes of the data file (the index and BLOB files' are in their headers).
    static constexpr int64_t RecordLockBase = 0xFFFFFFFE;  // record r: RecordLockBase - r
    static constexpr int64_t TableByteOffset = 0xFFFFFFFF;
    static constexpr int32_t InitialBitmapRecords = 8192;

    explicit TDataTable(TTableOwner& owner);
    // Closes with discard, rolling back a transaction still open.
    ~TDataTable() override;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // Options, set before opening; each stores only a changed value.
    void SetTableName(const std::string& name);
    void SetExclusive(bool value);
    void SetInMemory(bool value);
    void SetTemporary(bool value);
    const std::string& GetName() const { return TableName; }
    bool IsExclusive() const { return Exclusive; }
    bool IsTemporary() const { return Temporary; }
    bool IsOpen() const { return Opened; }
    bool IsReadOnly() const { return ReadOnly; }
    bool HasReadOnlyFiles() const { return ReadOnlyFiles; }
    bool IndexFileRecreated() const { return IndexRecreated; }
    bool HasBlobFields() const { return DataFile.GetBlobFieldCount() > 0; }

    void AddReference() { ++References; }
    void ReleaseReference() {
        if (References > 0) --References;
    }
    void IncOpenCount() { ++OrdinaryOpens; }
    void DecOpenCount() {
        if (OrdinaryOpens > 0) --OrdinaryOpens;
    }
    uint16_t GetReferenceCount() const { return References; }
    uint16_t GetOpenCount() const { return OrdinaryOpens; }
    // The remote side of a table of a remote session, else nullptr.
    TRemoteTable* GetRemote() const { return Remote.get(); }

    // The file set.
    //
    // Each file: the directory's path, the table name with ".DAT" replaced or the file's
    // extension appended; and the table's options.
    void SetFileNames();
    // Adds a reference; the first opens the files. A missing index file (under any letter
    // case) is created empty and flagged (IndexFileRecreated). A failed open closes again.
    void Open();
    // Drops a reference; the last one, outside a transaction, closes the files: an exclusive
    // writable table writes its buffers first (or, when discard is asked and the table is
    // temporary, drops them); every lock this table holds is given back.
    void Close(bool discard);
    // Creates the three files of a new table (the BLOB file only with BLOB fields) and opens
    // the table with one reference. definitions holds slot 0 (primary), 1..secondaryCount
    // and 32 (full text). Headers, descriptors and definitions are written before it returns
    // (a BLOB file of a replaced table goes when the new one has no BLOB fields). On failure
    // the files created are deleted again and the table stays closed.
    void CreateFiles(int16_t languageId, int16_t sortId, const TIndexDescriptor* definitions,
                     int secondaryCount, const TFieldDescriptor* fields, int fieldCount,
                     uint32_t blobBlockSize, const std::string& description,
                     const std::string& password, bool encrypted, int16_t userMajorVersion,
                     int16_t userMinorVersion);
    // Deletes the table's files; a missing index or BLOB file is no error.
    void DeleteFiles();
    // Moves the files to newName (a bare name goes into the directory), or with toBackup to
    // ".DBK", ".IBK", ".BBK" (replacing backups of that name). Never over an existing table:
    // every target is tested first, and a move that fails puts back those already made.
    void RenameFiles(const std::string& newName, bool toBackup);
    // Cuts every open file after its header and drops all cached items.
    void Empty();
    void BackupIndexFile();
    void RestoreIndexFile(bool skipCopy, bool deleteBackup);

    // Remote tables: the table information of the cursor's open reply, and the table
    // counters of a changing request's reply. Every item's length is checked (8961).
    void ReadRemoteOpenState(TReplyItemReader& reply, int64_t serverVersion);
    void ReadRemoteCounters(TReplyItemReader& reply);
    // The server's side: the same items, as the readers above take them from a server of
    // the newest version, written from this (local) table.
    void WriteRemoteOpenState(TReplyItemWriter& reply) const;
    void WriteRemoteCounters(TReplyItemWriter& reply) const;

    // Locks between programs; all do nothing for an exclusive table or one with read-only
    // files. A lock that cannot be had raises and leaves nothing taken.
    //
    // Record r: 1 + LockRetryCount tries, LockWaitTime ms apart, releasing the read lock
    // between tries; true when the table changed meanwhile (the caller ends the read lock).
    bool LockRecord(int32_t recordNo);
    void UnlockRecord(int32_t recordNo);
    // All records this table holds locked, or only those whose unlock was deferred.
    void ReleaseRecordLocks(bool deferredOnly);
    // Inside a transaction, once this many record unlocks wait for its end, the record locks
    // are merged into one lock over every record of the table: each further record lock or
    // unlock of the transaction is then free, where thousands of single locks would make
    // every lock call of the system slower. Other programs cannot lock any of those records
    // until the transaction ends. When another program holds one, the single locks go on
    // and the merge is tried again at twice the count. The merged lock reaches
    // RecordLockMergeAhead records past the table's end, for the records the transaction
    // appends (no other program can append meanwhile), and grows by as much again when an
    // append goes past it.
    static constexpr int32_t RecordLockMergeCount = 256;
    static constexpr int32_t RecordLockMergeAhead = 4096;
    bool AreRecordLocksMerged() const { return RecordLocksMerged; }
    void MarkRecordLocked(int32_t recordNo);
    void UnmarkRecordLocked(int32_t recordNo);
    bool IsRecordLocked(int32_t recordNo);
    void MarkRecordInEdit(int32_t recordNo);
    void UnmarkRecordInEdit(int32_t recordNo);
    bool IsRecordInEdit(int32_t recordNo);
    bool IsUnlockDeferred(int32_t recordNo);
    // Each answers whether another program changed the table (its caches then dropped).
    bool BeginRead();
    void EndRead();
    bool LockTable();
    void UnlockTable();
    bool BeginWrite();
    void EndWrite();
    void BeginTransactionLock();
    void EndTransactionLock();
    bool HoldsReadLock() const { return ReadLocked; }

    // A read hold: the read lock kept over many reads of one statement, so that they cost
    // no lock calls; BeginRead and EndRead do nothing while it is held. Taken only when the
    // table holds no lock of its own (false then: the reads lock one by one as ever);
    // changed answers whether another program changed the table, its caches then dropped
    // as by BeginRead (cursors learn it from their change snapshots). The holder gives it
    // back soon after writers wait (WritersWaiting) and before it calls anything outside the
    // engine. A table lock taken meanwhile takes the hold's reader slots over; a write or
    // transaction lock gives the hold back first, since this program's own reader slot
    // would refuse its writer ranges. Either way the hold has ended for its holder.
    bool BeginReadHold(bool& changed);
    void EndReadHold();
    bool HoldsReadHold() const { return ReadHold.Held; }
    // Whether another table object or program holds the table byte: a writer waiting for
    // the readers to finish, or a transaction under way that will need them gone to commit.
    // False while this table holds it itself.
    bool WritersWaiting();
    bool HoldsTableLock() const { return TableLocked; }
    bool HoldsWriteLock() const { return WriteLocked; }

    // Change detection.
    bool CheckForChanges();
    int32_t GetDataChangeCount() const { return DataFile.GetChangeCount(); }
    int32_t GetIndexChangeCount() const { return IndexFile.GetChangeCounter(); }
    int32_t GetBlobChangeCount() const { return HasBlobFields() ? BlobFile.GetChangeCount() : 0; }

    // Buffers. Flushing writes each file's dirty items in ascending order, consecutive ones
    // in one write: the BLOB blocks and the BLOB header first, then the records, the index
    // pages and the index header, then the chains let go of since the last flush are freed
    // (blocks and BLOB header again), and the data header last. Before the first item the
    // data header's write-back mark goes on disk, and the data header clears it. So a record
    // never reaches the file before the blocks it points at, a chain a record let go of is
    // reused only once that record is in the file, and a program ended anywhere in between
    // leaves the mark for the next open to find. The disk is forced when asked or when the
    // session's ForceBufferFlush is on. In a transaction only the forced headers are
    // touched.
    //
    // A flush reserves the room its files grow by (ReserveFlushRoom) before it writes a byte,
    // so that a full disk or the file-size limit fails it with the files untouched and every
    // item still dirty. A write that fails after that (an I/O error) cuts the files back to
    // their length before the flush and drops the cached items, since some of them were
    // written and have gone again.
    void FlushBuffers(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                      bool forceDiskFlush);
    // Makes each open file as long as its header will say after the next flush, the space
    // allocated; raises 9218 (the files as they were) when the room cannot be had. Kept
    // until the flush that uses it completes or CutBackFlushRoom gives it back.
    void ReserveFlushRoom();
    void CutBackFlushRoom() noexcept;
    // The room posts made past what the data and index headers count goes once no other
    // handle or program has the table open: the files at rest are as long as their headers
    // say. A shared table is cut under its write lock, having looked again under it; the
    // cut files are forced to disk with ForceBufferFlush. Nothing while this table holds a
    // lock or is in a transaction, or when records or pages lie past the counted ones (a
    // write-back cut short, for the open's repair). Called when the table is first opened
    // and when it is closed; a failure leaves the room, which this engine reads as room.
    void CutRoomWhenAlone() noexcept;
    // Whether each post writes its change back when it ends: a shared table, or any table
    // with ForceBufferFlush, outside a transaction.
    bool WritesBackEachPost() const;
    // After a post that failed on a table that writes back each post: drops every cached
    // change, reads the headers again and cuts each file back to the length its header
    // gives, so the table is as the files hold it, without the post. REQUIRES: the write lock.
    void AbandonChanges();
    // The BLOB file is longer than its header says: a post made room there, or wrote blocks
    // its header does not count yet, and went no further.
    bool HasUncountedBlobBlocks();
    void TouchHeaders(bool data, bool index, bool blob);
    // A chain the record in the table's cache no longer refers to: freed by the flush that
    // writes that record, after it (dropped, and so kept allocated, when the cache is
    // discarded: a rollback or a failed post leaves the record referring to it).
    void FreeBlobChainAfterWrite(int32_t firstBlock, int32_t blobId);
    size_t GetChainsToFreeCount() const { return ChainsToFree.size(); }
    void DiscardBuffers(bool trim, bool rereadHeaders);
    // Around a post (append, modify, delete) of a cursor on the table.
    void BeginPost() { ++Posts; }
    void EndPost() { --Posts; }

    // Transactions: every change stays in memory until commit. The directory runs start on
    // every table; commit as CommitLock on each, then CommitFlush, then FinishCommit.
    void StartTransaction();
    void Rollback();
    void CommitLock();
    void CommitFlush(bool trim, bool forceDiskFlush);
    // end false: an intermediate commit, which keeps the transaction and its table byte.
    void FinishCommit(bool end);

    // TTableContext.
    const TSessionSettings& GetSettings() const override { return Owner.GetSettings(); }
    std::string GetTableName() const override { return TableName; }
    std::string GetDirectoryName() const override { return Owner.GetDirectoryName(); }
    std::string GetPrivateDirectory() const override { return Owner.GetPrivateDirectory(); }
    bool IsInMemory() const override { return InMemory; }
    bool IsEncrypted() const override { return DataFile.IsEncrypted(); }
    bool HasNoPrimaryIndex() const override { return IndexFile.HasNoPrimaryIndex(); }
    bool HoldsTransactionLock() const override { return TransactionLocked; }
    bool DefersIndexWriteBack() const override;
    bool InTransaction() const override { return Transaction; }
    bool HasWritten() const override { return Written; }
    void MarkWritten() override { Written = true; }
    void BeforeFileChange() override;
    void BeforeItemsWrite(bool records) override;
    // The stored form of the field with that number, valid until the next call; nullptr when
    // there is none.
    const uint8_t* GetFieldDescriptorByNumber(uint16_t fieldNumber) const override;

    // Index header (live record count, indexes).
    int32_t GetRecordCount() const { return IndexFile.GetRecordCount(); }
    void SetRecordCount(int32_t count) { IndexFile.SetRecordCount(count); }
    void IncRecordCount() { IndexFile.IncRecordCount(); }
    void DecRecordCount() { IndexFile.DecRecordCount(); }
    uint8_t GetIndexCount() const { return IndexFile.GetIndexCount(); }
    void SetIndexCount(uint8_t count) { IndexFile.SetIndexCount(count); }
    void SetNoPrimaryIndex(bool flag) { IndexFile.SetNoPrimaryIndex(flag); }

    // Index descriptors.
    const TIndexDescriptor& GetIndexDescriptor(uint8_t slot) const {
        return IndexFile.GetIndexDescriptor(slot);
    }
    void SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition) {
        IndexFile.SetIndexDescriptor(slot, definition);
    }
    void UpdateIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition) {
        IndexFile.UpdateIndexDescriptor(slot, definition);
    }
    bool IndexNameExists(const std::string& name) const { return IndexFile.IndexNameExists(name); }
    void AddIndexDescriptor(const TIndexDescriptor& definition) {
        IndexFile.AddSecondaryIndex(definition);
    }
    void DeleteIndexDescriptor(uint8_t slot, bool remove) {
        IndexFile.DeleteIndexDescriptor(slot, remove);
    }
    const std::array<uint16_t, MaxIndexFields>& GetIndexFieldNumbers(uint8_t slot) const {
        return IndexFile.GetIndexFieldNumbers(slot);
    }

    // Index pages and the page pool.
    void SetRootPage(uint8_t slot, int32_t pageNumber) { IndexFile.SetRootPage(slot, pageNumber); }
    void SetDataChainPage(uint8_t slot, int32_t pageNumber) {
        IndexFile.SetDataChainPage(slot, pageNumber);
    }
    TPage* NewPage(TIndexCursor& cursor) { return IndexFile.NewPage(cursor); }
    void FreePage(TIndexCursor& cursor, TPage* page) { IndexFile.FreePage(cursor, page); }
    TPage* GetRootPage(TIndexCursor& cursor, bool& retry) {
        return IndexFile.GetRootPage(cursor, retry);
    }
    bool GetDataChainPage(TIndexCursor& cursor, TPage*& page, bool& retry) {
        return IndexFile.GetDataChainPage(cursor, page, retry);
    }
    [[nodiscard]] bool GetPage(TIndexCursor& cursor, int32_t pageNumber, bool headerOnly, TPage*& page) {
        return IndexFile.GetPage(cursor, pageNumber, headerOnly, page);
    }
    void ReleasePage(TPage* page) { IndexFile.ReleasePage(page); }
    TPage* AllocPageObject() { return IndexFile.AllocPageObject(); }
    void FreePageObject(TPage* page) { IndexFile.FreePageObject(page); }

    // Data header.
    uint16_t GetFieldCount() const { return DataFile.GetFieldCount(); }
    uint16_t GetBlobFieldCount() const { return DataFile.GetBlobFieldCount(); }
    uint16_t GetRecordSize() const { return DataFile.GetRecordSize(); }
    uint32_t GetBlobBlockSize() const { return DataFile.GetBlobBlockSize(); }
    int16_t GetLanguageId() const { return DataFile.GetLanguageId(); }
    int16_t GetSortId() const { return DataFile.GetSortId(); }
    int16_t GetUserMajorVersion() const { return DataFile.GetUserMajorVersion(); }
    int16_t GetUserMinorVersion() const { return DataFile.GetUserMinorVersion(); }
    int32_t GetPhysicalRecordCount() const { return DataFile.GetPhysicalRecordCount(); }
    int32_t GetLastAutoInc() const { return DataFile.GetLastAutoInc(); }
    void SetLastAutoInc(int32_t value) { DataFile.SetLastAutoInc(value); }
    int32_t NextAutoInc() { return DataFile.NextAutoInc(); }
    int32_t NextBlobId() { return DataFile.NextBlobId(); }
    std::string GetDescription() const { return DataFile.GetDescription(); }
    std::string GetPassword() const { return DataFile.GetPassword(); }
    void SetTableInfo(const std::string& password, const std::string& description,
                      int16_t userMajorVersion, int16_t userMinorVersion, int32_t lastAutoInc) {
        DataFile.SetTableInfo(password, description, userMajorVersion, userMinorVersion,
                              lastAutoInc);
    }
    void GetDataHeader(uint8_t* destination) const { DataFile.GetDataHeader(destination); }

    // Field descriptors.
    const TFieldDescriptor* GetFieldDescriptor(int position) const {
        return DataFile.GetFieldDescriptor(position);
    }
    void UpdateFieldDescriptor(int position, const TFieldDescriptor& descriptor) {
        DataFile.UpdateFieldDescriptor(position, descriptor);
    }
    bool GetFieldDescriptorByNumber(int number, TFieldDescriptor& result) const {
        return DataFile.GetFieldDescriptorByNumber(number, result);
    }
    const TFieldDescriptor* FindFieldByNumber(int number) const {
        return DataFile.FindFieldByNumber(number);
    }
    bool GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& result) const {
        return DataFile.GetFieldDescriptorByName(name, result);
    }
    int FindFieldPosition(std::string_view name) const { return DataFile.FindFieldPosition(name); }

    // Records and the record pool.
    int32_t NextFreeRecordNo() const { return DataFile.NextFreeRecordNo(); }
    [[nodiscard]] bool AllocateRecord(TRecordCursor* cursor, TRecord*& record) {
        return DataFile.AllocateRecord(cursor, record);
    }
    void FreeRecord(TRecord* record) { DataFile.FreeRecord(record); }
    [[nodiscard]] bool GetRecord(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                   bool readAhead, TRecord*& record) {
        return DataFile.GetRecord(cursor, recordNo, direction, indexOrder, readAhead, record);
    }
    void ReleaseRecord(TRecord* record) { DataFile.ReleaseRecord(record); }
    [[nodiscard]] bool CopyImage(TRecordCursor* cursor, int32_t recordNo, int direction,
                                 bool indexOrder, bool readAhead, uint8_t* image) {
        return DataFile.CopyImage(cursor, recordNo, direction, indexOrder, readAhead, image);
    }
    [[nodiscard]] bool PeekImage(TRecordCursor* cursor, int32_t recordNo, const uint8_t*& image) {
        return DataFile.PeekImage(cursor, recordNo, image);
    }
    [[nodiscard]] bool CopyRecord(TRecordCursor* cursor, int32_t recordNo, int direction,
                                  bool indexOrder, bool readAhead, TRecord& target,
                                  uint16_t& stored) {
        return DataFile.CopyRecord(cursor, recordNo, direction, indexOrder, readAhead, target,
                                   stored);
    }
    TRecord* AllocRecordObject() { return DataFile.PopRecord(); }
    void FreeRecordObject(TRecord*& record) { DataFile.PushRecord(record); }
    // The data file's result-table rebuild; a rebuild that cut the file sets the live record
    // count to the records kept (sort_rebuild.cpp).
    TSortResult RebuildSorted(const TSortRequest& request);

    // BLOB blocks. The two freeing calls answer true without acting when the table has no
    // BLOB fields or its BLOB file is not open.
    int32_t GetBlobBlockCount() const { return BlobFile.GetBlockCount(); }
    TBlock* NewBlock(TCacheCursor* cursor) { return BlobFile.NewBlock(cursor); }
    [[nodiscard]] bool GetBlock(TCacheCursor* cursor, int32_t blockNumber, int32_t count, bool readAhead,
                  TBlock*& block) {
        return BlobFile.GetBlock(cursor, blockNumber, count, readAhead, block);
    }
    void ReleaseBlock(TBlock* block) { BlobFile.ReleaseBlock(block); }
    [[nodiscard]] bool FreeBlobBlocks(TCacheCursor* cursor, int32_t& firstBlock, bool force, int32_t blobId);
    [[nodiscard]] bool FreeBlobBlocksAfter(TCacheCursor* cursor, TBlock* block, bool force, int32_t blobId,
                             int32_t count);

    // The recovery at open of a write-back cut short (the data file longer than its header
    // says, or the write-back mark set), once the table is held alone and the index trees
    // are emptied for their rebuild: the BLOB file is cut back to what its header counts,
    // the free-block chain is cut where it leaves the blocks (or runs in a circle), the
    // free-record chain is linked again from the deleted slots when it runs into a live
    // record or out of the slots, the last auto-increment value and BLOB id are raised to
    // the highest a record holds, and the mark is cleared. All of it reaches the files with
    // the rebuild's flush.
    void RepairCutShortWriteBack();

    // The files' checks: the index file's is skipped when it was recreated at open, the
    // BLOB file's without BLOB fields.
    void VerifyFiles();
    void CheckVersions();
    void TruncateFiles();

    // The files themselves, for the cursor's and the tests' direct use.
    TDataFile& GetDataFile() { return DataFile; }
    TIndexFile& GetIndexFile() { return IndexFile; }
    TBlobFile& GetBlobFile() { return BlobFile; }

private:
    // A remote table's parts of Open, CreateFiles, Close, LockRecord and
    // BeginTransactionLock: the remote side's call, then this table's own bookkeeping.
    void OpenRemote();
    void CreateRemote();
    void CloseRemote(bool discard, std::exception_ptr& error);
    bool LockRemoteRecord(int32_t recordNo);
    void LockRemoteTransaction();
    // Close's part after the last reference: the files written (or dropped) and closed.
    void CloseFiles(bool discard, std::exception_ptr& error);
    // StartTransaction's part before the flag: an exclusive table's buffers flushed and the
    // temporary indexes' dirty pages written, so the transaction starts from what is stored.
    void WriteBackBeforeTransaction();
    // Rollback's part before the transaction lock goes: every buffered change dropped.
    void DropTransactionChanges(std::exception_ptr& error);
    // The bitmaps cover records 1..max(record, physical count + 1).
    void CoverRecord(int32_t recordNo);
    // Locks records 1 .. RecordLockMergeAhead past record as one run over this table's own
    // locks among them; false when another program or table holds one of them.
    bool LockMergedRun(int32_t record);
    void MergeRecordLocks();
    // Gives back the merged lock, keeping the records still locked that keep says stay.
    void SplitMergedRecordLocks(bool keepHeld);
    bool BlobFileInUse() const { return HasBlobFields() && BlobFile.Opened; }
    // Two shared slots (the read lock's or the table lock's): both or none.
    void TakeSharedSlots(uint16_t& indexSlot, uint16_t& blobSlot);
    bool GiveBackSharedSlots(uint16_t& indexSlot, uint16_t& blobSlot);
    // A lock made of two shared slots (read lock, read hold, table lock) with its flag: taken,
    // then the files looked at for other programs' changes (the answer); a failure gives the
    // slots back and leaves the flag clear. The give-back does nothing without the flag and
    // raises 10242 when an unlock fails.
    bool TakeSlotLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot);
    void GiveBackSlotLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot);
    // The write lock's bytes: the table byte when asked, then the index file's writer range and
    // the BLOB file's; all or none (raises 10249).
    // With once each byte is tried once (a lock another program holds is not waited for).
    void TakeWriterRanges(bool takeTableByte, bool once = false);
    // The directory's path and the table name with the extension.
    std::string BaseFileName(const std::string& extension) const;
    // Where the table's files are named: the directory's path, behind the session's
    // in-memory prefix for an in-memory table.
    std::string FilesFolder() const;
    std::string IndexBackupName() const;
    // The data header's BLOB block size (8961 beyond 16 bits).
    uint16_t BlobBlockSizeOfHeader() const;
    // The writes of a flush whose room is reserved.
    void WriteBuffers(bool data, bool index, bool blob, bool forceDataHeader,
                      bool forceIndexHeader, bool forceBlobHeader, bool toDisk);
    // The chains of FreeBlobChainAfterWrite, into the BLOB cache; a damaged one stays
    // allocated.
    void FreeChainsToFree();
    // Drops the record kept of each file's length before the flush room was reserved.
    void KeepFlushRoom() {
        RoomBase.fill(-1);
        RoomReserved = false;
    }
    // Gives back every lock and closes the files; the first error is kept in error and the
    // rest goes on.
    void ReleaseAndCloseFiles(std::exception_ptr& error);

    TTableOwner& Owner;
    std::unique_ptr<TRemoteTable> Remote;
    mutable std::array<uint8_t, FieldDescriptorSize> DescriptorImage{};
    uint16_t References = 0;
    uint16_t OrdinaryOpens = 0;
    std::string TableName;
    bool Opened = false;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyFiles = false;
    bool InMemory = false;
    bool Temporary = false;

    TDataFile DataFile;
    TIndexFile IndexFile;
    TBlobFile BlobFile;
    bool IndexRecreated = false;

    TRecordsBitmap LockedRecords;
    TRecordsBitmap EditedRecords;
    TRecordsBitmap DeferredUnlocks;

    // The reader slots of a read hold.
    struct TReadHoldState {
        bool Held = false;
        uint16_t IndexSlot = 0;
        uint16_t BlobSlot = 0;
    };
    TReadHoldState ReadHold;
    bool TableLocked = false;
    bool ReadLocked = false;
    bool WriteLocked = false;
    // The write lock took the BLOB file's writer range.
    bool WriteLockedBlob = false;
    // A post's write lock under the transaction lock: the writer ranges are taken only when
    // a file is about to change (BeforeFileChange), which a post in a transaction does not do.
    bool WriteRangesDeferred = false;
    uint16_t ReadIndexSlot = 0;
    uint16_t ReadBlobSlot = 0;
    uint16_t TableIndexSlot = 0;
    uint16_t TableBlobSlot = 0;
    bool TransactionLocked = false;
    int32_t Posts = 0;  // posts under way
    bool RecordLocksMerged = false;
    int32_t MergedLast = 0;  // the merged lock covers records 1 .. MergedLast
    int32_t DeferredCount = 0;
    int32_t NextMergeAt = RecordLockMergeCount;
    bool Transaction = false;
    bool Written = false;
    // Data, index and BLOB file: the length before the flush room was reserved, when the
    // reservation lengthened the file; -1 otherwise.
    std::array<int64_t, 3> RoomBase{-1, -1, -1};
    bool RoomReserved = false;
    // First block and BLOB id of each chain to free after the next write of the records.
    std::vector<std::pair<int32_t, int32_t>> ChainsToFree;
    // The BLOB blocks are being written ahead of records (BeforeItemsWrite).
    bool WritingBlobsAhead = false;
};

}  // namespace quarne
