// TRemoteClientTable: the remote side of an open table of a remote session. The server
// holds the table's files, its locks and its transaction: what the table keeps here is its
// own bookkeeping, so the file operations do nothing, a lock finds no change made by
// another program (the server's cursor requests answer that), and the buffers have nothing
// to write. A BLOB's value travels through its cursor's request and reply items.
//
// Owned by its table (engine/storage/remote_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/remote_table.h"

namespace quarne {

class TRemoteClientTable final : public TRemoteTable {
public:
    void Open() override {}
    void CreateFiles() override {}
    void DeleteFiles() override {}
    void RenameFiles(const std::string&, bool) override {}
    void CloseFiles(bool) override {}
    bool LockRecord(int32_t) override { return false; }
    bool UnlockRecord(int32_t) override { return true; }
    void MergeRecordLocks() override {}
    bool BeginRead() override { return false; }
    bool LockTable() override { return false; }
    bool BeginWrite() override { return false; }
    void BeginTransactionLock() override {}
    bool EndTransactionLock() override { return true; }
    bool CheckForChanges() override { return false; }
    void FlushBuffers(bool, bool) override {}
    void ReserveFlushRoom() override {}
    bool WritesBackEachPost() const override { return false; }
    void AbandonChanges() override {}
    void DiscardBuffers(bool, bool) override {}
    void BeforeItemsWrite(bool) override {}
    void StartTransaction() override {}
    void Rollback() override {}
    void CommitLock() override {}
    void CommitFlush(bool, bool) override {}
    void FinishCommit(bool) override {}
    void LoadBlob(TBlobCursor& cursor, std::vector<uint8_t>& value) override;
    void SaveBlob(TBlobCursor& cursor, int32_t remoteHandle,
                  const std::vector<uint8_t>& value) override;
};

}  // namespace quarne
