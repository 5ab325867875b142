// The remote seams of the session layer: what a session (TRemoteSession) and a database
// directory (TRemoteDirectory) of a remote session ask of the database server. A remote
// session holds one TRemoteSession; each directory it opens holds the TRemoteDirectory that
// object makes, and each table of such a directory the TRemoteTable (engine/storage/
// remote_table.h) its directory's object makes. The session, directory and table keep their
// own bookkeeping (references, registries, flags) and call the remote object where a local
// one would work on its files, so that `if (Remote) return Remote->Operation(...)` is the
// whole remote branch of each operation. The cursor's remote seam is its own.
//
// Until the remote client exists the stand-ins (remote_stand_ins.h) implement all three:
// every request first connects, which raises 11280; a table without files does nothing.
//
// Ownership: each object belongs to the session, directory or table that holds it and lives
// as long as that holder. The objects are used from the thread that holds the components'
// lock, like their holders.
#pragma once

#include <memory>
#include <string>

namespace quarne {

class TDataDirectory;
class TDataTable;
class TRemoteTable;

class TRemoteDirectory {
public:
    virtual ~TRemoteDirectory() = default;
    virtual bool TableExists(const std::string& name, bool inMemory) = 0;
    virtual std::string GetTempTableName(bool inMemory) = 0;
    // The directory's transaction, run by the server over every table of the database.
    virtual void StartTransaction() = 0;
    virtual void Commit(bool endTransaction, bool forceFlush) = 0;
    virtual void Rollback() = 0;
    // The directory goes: the server rolls back what the session left open.
    virtual void Closing() = 0;
    // The remote side of a table the directory registers or uses.
    virtual std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable& table) = 0;
};

class TRemoteSession {
public:
    virtual ~TRemoteSession() = default;
    // Connects and logs in; does nothing while connected.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // A logged-in session's changed settings go to the server.
    virtual void SendSettings() = 0;
    virtual void AddPassword(const std::string& password) = 0;
    virtual void RemovePassword(const std::string& password) = 0;
    virtual void RemoveAllPasswords() = 0;
    // A database the session opens (a client-only directory sends nothing).
    virtual void OpenDatabase(const std::string& name) = 0;
    // The remote side of a directory the session makes.
    virtual std::unique_ptr<TRemoteDirectory> MakeRemoteDirectory(TDataDirectory& directory) = 0;
};

}  // namespace quarne
