// TRemoteClientDirectory: the remote side of a database directory of a remote session,
// through the session's client (remote_client.h): whether a table exists, a name for a
// temporary table, the database's transaction, and the close of the database when the
// directory goes. It makes the client's cursors (remote_client_cursor.h) for the cursors
// made on the directory, and the tables without files of remote_client_table.h.
//
// Contract: each request reconnects when needed and raises the server's refusal with its
// context. Closing never fails: it sends nothing when the session is no longer logged in
// or the session closed the directory without a request, and ignores every failure of the
// exchange.
//
// Owned by its directory; the client belongs to the session, which outlives it.
#pragma once

#include <memory>
#include <string>

#include "engine/session/remote_session.h"

namespace quarne {

class TRemoteClient;

class TRemoteClientDirectory final : public TRemoteDirectory {
public:
    // The directory, not its session: a session freed under cursors hands its directories
    // to another.
    TRemoteClientDirectory(TDataDirectory& directory, TRemoteClient& client)
        : Directory(directory), Client(client) {}

    bool TableExists(const std::string& name, bool inMemory) override;
    // The first name of the thread's prefix and a counter that the server does not know.
    std::string GetTempTableName(bool inMemory) override;
    void StartTransaction() override;
    void Commit(bool endTransaction, bool forceFlush) override;
    void Rollback() override;
    void Closing() override;
    void SkipCloseRequest() override { CloseRequest = false; }
    std::unique_ptr<TRemoteCursor> MakeRemoteCursor(TDataCursor& cursor) override;
    std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable& table) override;

private:
    // A request of the directory's handle, then items writes; the reply checked.
    template <class F>
    void Request(uint16_t code, F&& items);

    TDataDirectory& Directory;
    TRemoteClient& Client;
    bool CloseRequest = true;
};

}  // namespace quarne
