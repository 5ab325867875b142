// The remote seams of the session layer: what a session (TRemoteSession) and a database
// directory (TRemoteDirectory) of a remote session ask of the database server. A remote
// session holds one TRemoteSession; each directory it opens holds the TRemoteDirectory that
// object makes, and each table of such a directory the TRemoteTable (engine/storage/
// remote_table.h) its directory's object makes. The session, directory and table keep their
// own bookkeeping (references, registries, flags) and call the remote object where a local
// one would work on its files, so that `if (Remote) return Remote->Operation(...)` is the
// whole remote branch of each operation. The cursor's remote seam is its own.
//
// The session's object is the remote client (remote_client.h); its directories are the
// client's (remote_client_directory.h) and make the client's cursors and its tables without
// files (remote_client_table.h).
//
// Ownership: each object belongs to the session, directory or table that holds it and lives
// as long as that holder. The objects are used from the thread that holds the components'
// lock, like their holders.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TDataTable;
class TRemoteCursor;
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
    // The directory goes: the server closes the database (unless SkipCloseRequest came
    // first) and rolls back what the session left open. Never fails.
    virtual void Closing() = 0;
    // The session closes the directory without telling the server.
    virtual void SkipCloseRequest() = 0;
    // The remote side of a table the directory registers or uses.
    virtual std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable& table) = 0;
    // The remote side of a cursor made on the directory.
    virtual std::unique_ptr<TRemoteCursor> MakeRemoteCursor(TDataCursor& cursor) = 0;
};

// What a remote session asks of its program: a user name and password to log in with, and
// where its trace lines go. Held by the session; either handler may be empty.
class TRemoteHandlers {
public:
    // Receives the user name and password to fill (each cut to 255 characters afterwards)
    // and returns true to go on with the login, false to give it up.
    using TLoginCallback = std::function<bool(std::string& user, std::string& password)>;
    using TTraceCallback = std::function<void(const std::string& line)>;

    void SetLoginCallback(TLoginCallback callback) { Login = std::move(callback); }
    void SetTraceCallback(TTraceCallback callback) { TraceLine = std::move(callback); }
    // True at once when user and password are both set; else the login callback's answer,
    // false without one.
    bool AskLogin(std::string& user, std::string& password) const;
    // One line to the trace callback; whatever the callback raises is swallowed.
    void Trace(const std::string& line) const;

private:
    TLoginCallback Login;
    TTraceCallback TraceLine;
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
    // A database the session opens (a client-only directory sends nothing): the server's
    // handle of it.
    virtual uint32_t OpenDatabase(const std::string& name) = 0;
    // The remote side of a directory the session makes.
    virtual std::unique_ptr<TRemoteDirectory> MakeRemoteDirectory(TDataDirectory& directory) = 0;
};

}  // namespace quarne
