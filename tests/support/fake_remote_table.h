// The remote side of a table for the storage tests, which cannot link the session layer's
// stand-in: a table without files whose BLOB values travel as its cursor's items, as the
// stand-in does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/remote_table.h"

namespace quarne::test {

class TFakeRemoteTable : public TRemoteTable {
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
    void LoadBlob(TBlobCursor& cursor, std::vector<uint8_t>& value) override {
        LoadBlobItems(cursor, value);
    }
    void SaveBlob(TBlobCursor& cursor, int32_t remoteHandle,
                  const std::vector<uint8_t>& value) override {
        SaveBlobItems(cursor, remoteHandle, value);
    }
};

}  // namespace quarne::test
