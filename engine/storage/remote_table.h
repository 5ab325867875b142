// TRemoteTable: what an open table of a remote session does in place of its three files.
// A remote table has no files here: the server holds them, and what this process keeps is
// the table's own bookkeeping (references, the record locks it holds, its transaction
// state). Every operation of TDataTable that touches the files asks its remote object
// instead when it has one, so that the remote client fills this one class rather than a
// branch in every operation.
//
// The session layer implements it (a table asks its owner, the directory, for the object
// when it is made); the storage layer only declares it. The answers mirror the local
// operations' results: the lock calls answer whether another program changed the table,
// UnlockRecord whether the record's lock was given back.
//
// Ownership: the table owns its remote object, which lives as long as the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarne {

class TBlobCursor;

class TRemoteTable {
public:
    virtual ~TRemoteTable() = default;

    // The file set. The table counts its references and marks itself open or closed itself.
    virtual void Open() = 0;
    virtual void CreateFiles() = 0;
    virtual void DeleteFiles() = 0;
    virtual void RenameFiles(const std::string& newName, bool toBackup) = 0;
    virtual void CloseFiles(bool discard) = 0;

    // Locks. The table marks the records it holds in its own bitmaps either way.
    virtual bool LockRecord(int32_t recordNo) = 0;
    virtual bool UnlockRecord(int32_t recordNo) = 0;
    virtual void MergeRecordLocks() = 0;
    virtual bool BeginRead() = 0;
    virtual bool LockTable() = 0;
    virtual bool BeginWrite() = 0;
    virtual void BeginTransactionLock() = 0;
    // True when the transaction's lock was given back.
    virtual bool EndTransactionLock() = 0;
    virtual bool CheckForChanges() = 0;

    // Buffers.
    virtual void FlushBuffers(bool trim, bool forceDiskFlush) = 0;
    virtual void ReserveFlushRoom() = 0;
    virtual bool WritesBackEachPost() const = 0;
    virtual void AbandonChanges() = 0;
    virtual void DiscardBuffers(bool trim, bool rereadHeaders) = 0;
    // Before a cache writes items outside a flush (records: a record cache).
    virtual void BeforeItemsWrite(bool records) = 0;

    // Transactions; the table keeps its own transaction flag and record locks.
    virtual void StartTransaction() = 0;
    virtual void Rollback() = 0;
    virtual void CommitLock() = 0;
    virtual void CommitFlush(bool trim, bool forceDiskFlush) = 0;
    virtual void FinishCommit(bool end) = 0;

    // A BLOB's value travels in its cursor's requests and replies (LoadBlobItems and
    // SaveBlobItems in blob_buffer.h are its item layout).
    virtual void LoadBlob(TBlobCursor& cursor, std::vector<uint8_t>& value) = 0;
    virtual void SaveBlob(TBlobCursor& cursor, int32_t remoteHandle,
                          const std::vector<uint8_t>& value) = 0;
};

}  // namespace quarne
