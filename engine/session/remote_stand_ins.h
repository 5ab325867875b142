// The stand-ins of the remote seams (remote_session.h, engine/storage/remote_table.h) for
// what the remote client does not implement yet. STAND-IN: a directory's request first
// connects and then raises 11280 with the server's name (the client's directory,
// remote_client_directory.h, derives from it and keeps only its tables); a remote table has
// no files, so its file operations do nothing and its locks find no change. A BLOB's value
// goes through its cursor's request and reply items (the client's cursor reads and writes
// them, remote_client_cursor_blobs.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/session/remote_session.h"
#include "engine/storage/remote_table.h"

namespace quarne {

class TDataSession;

class TRemoteDirectoryStandIn : public TRemoteDirectory {
public:
    // The directory, not its session: a session freed under cursors hands its directories
    // to another.
    explicit TRemoteDirectoryStandIn(TDataDirectory& directory) : Directory(directory) {}
    bool TableExists(const std::string&, bool) override { Unavailable(); }
    std::string GetTempTableName(bool) override { Unavailable(); }
    void StartTransaction() override { Unavailable(); }
    void Commit(bool, bool) override { Unavailable(); }
    void Rollback() override { Unavailable(); }
    void Closing() override {}
    void SkipCloseRequest() override {}
    std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable& table) override;
    std::unique_ptr<TRemoteCursor> MakeRemoteCursor(TDataCursor& cursor) override;

protected:
    [[noreturn]] void Unavailable() const;
    TDataDirectory& Directory;
};

class TRemoteTableStandIn : public TRemoteTable {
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
