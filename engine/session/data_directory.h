// TDataDirectory: one open database of a session: a directory on disk, the in-memory
// database "Memory" (empty path) or, for a remote session, a database on the server known by
// its name and handle. It keeps the registry of the directory's open tables (every cursor
// that opens a table shares one TDataTable per trimmed, case-insensitive name and in-memory
// flag), creates, renames and deletes tables, tells whether one exists, makes names for
// temporary tables and runs transactions over all its tables. It is the TTableOwner of
// those tables.
//
// The table operations answer 0 or minus an engine code instead of raising: -11013 when a
// table is in use or its name is no table name, -11010 when the table to close is not
// registered; the caller raises the code with the database and table as context. Errors of
// the file operations themselves are raised by TDataTable.
//
// Table names are names, not paths: create, open, rename (both names) and delete refuse an
// empty or blank name, one holding a path delimiter ("/" or "\"), a drive colon or a NUL,
// and "." or ".." (a trailing ".DAT" aside) with -11013, so no table file lands outside the
// directory or under a name the open does not look for.
//
// Lifetime: every cursor made on the directory is counted from its construction to its
// destruction. The session frees a directory only when no cursor of it is left: a directory
// whose last reference is closed while cursors remain stays, without references, until the
// last of them is destroyed (an open of the same path takes it up again).
//
// Threading: called from the thread that holds the components' lock; the directory takes no
// lock of its own. Sharing a table with other programs is the table's file locks' business.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/directory_statements.h"
#include "engine/session/remote_session.h"
#include "engine/session/table_definition.h"
#include "engine/storage/data_table.h"

namespace quarne {

class TDataSession;
class TDataCursor;

class TDataDirectory : public TTableOwner {
public:
    explicit TDataDirectory(TDataSession* session);
    // A local directory rolls back first; then every table is freed, first to last.
    ~TDataDirectory() override;
    TDataDirectory(const TDataDirectory&) = delete;
    TDataDirectory& operator=(const TDataDirectory&) = delete;

    TDataSession* Session;
    uint32_t RemoteHandle = 0;
    std::string Name;
    std::string Path;  // with a trailing delimiter; empty for "Memory" and remote databases
    int16_t ReferenceCount = 0;
    bool InTransaction = false;

    // The database context of errors: the name for remote or server-side sessions, else the path.
    std::string GetDirectoryName() const override;
    bool IsMemory() const { return Path.empty(); }

    // TTableOwner.
    std::string GetPath() const override { return Path; }
    const TSessionSettings& GetSettings() const override;
    std::string GetPrivateDirectory() const override;
    std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable& table) override;
    // A directory of a remote session (decided when the session makes it).
    bool IsRemote() const { return Remote != nullptr; }
    // The remote side of a cursor made on a remote directory.
    std::unique_ptr<TRemoteCursor> MakeRemoteCursor(TDataCursor& cursor);
    // The session closes a remote directory without telling the server.
    void SkipCloseRequest() {
        if (Remote) Remote->SkipCloseRequest();
    }

    // Every cursor registers at construction and unregisters at destruction; a server-side
    // session also keeps the cursors in the list it reports. Removing one that is not listed
    // is no error. Removing the last cursor of a directory whose last reference was already
    // closed frees the directory (through its session): nothing may touch the directory
    // after that call.
    void AddCursor(TDataCursor* cursor);
    void RemoveCursor(TDataCursor* cursor);
    int CursorCount() const { return static_cast<int>(Cursors.size()); }
    // The SQL layer's list of the statements on the directory (directory_statements.h),
    // owned by the directory once installed; none until the SQL layer installs one.
    void SetStatements(std::unique_ptr<TDirectoryStatements> statements) {
        Statements = std::move(statements);
    }
    TDirectoryStatements* GetStatements() const { return Statements.get(); }
    int StatementCount() const { return Statements != nullptr ? Statements->Count() : 0; }
    // The cursors that exist on the directory, open or closed, in any session kind.
    int LiveCursorCount() const { return static_cast<int>(LiveCursors.size()); }
    TDataCursor* LiveCursor(int index) const { return LiveCursors.at(static_cast<size_t>(index)); }

    // Creates the table's files (the definition already checked) and hands the table out
    // open, held exclusively with one reference, which the caller gives back with CloseTable.
    // indexes holds slots 0, 1..secondaryCount and 32. A table of that name that is in use
    // or in a transaction: -11013. A failed create leaves the registry as it was.
    int16_t CreateTable(const std::string& name, const TFieldDescriptor* fields, int fieldCount,
                        const TIndexDescriptor* indexes, int secondaryCount,
                        const TTextIndexParams& textParams, const TTableInfo& info, bool temporary,
                        bool inMemory, TDataTable*& table);
    // Shares or opens the table and adds a reference. An exclusive table, or an exclusive
    // open of a table others hold, gives -11013 unless shareExclusive. An open is ordinary
    // (counted for the remote table information) when sqlSource equals resultCursor. A table
    // opened while the directory is in a transaction starts one too.
    int16_t OpenTable(const std::string& name, TDataTable*& table, bool sqlSource,
                      bool resultCursor, bool temporary, bool inMemory, bool shareExclusive,
                      bool exclusive);
    // Gives back one reference (the last flushes, or discards, and closes the files); a table
    // left without references outside a transaction is freed. An unknown table: -11010.
    int16_t CloseTable(TDataTable* table, bool discard, bool sqlSource, bool resultCursor);
    // A bare new name stays in the directory; backup moves the files to ".DBK", ".IBK" and
    // ".BBK". A table in use or in a transaction: -11013.
    int16_t RenameTable(const std::string& name, const std::string& newName, bool backup,
                        bool inMemory);
    int16_t DeleteTable(const std::string& name, bool inMemory);
    // Whether the data file (the name with ".DAT" unless it ends in it) exists.
    bool TableExists(const std::string& name, bool inMemory);
    // A table name no table of that kind has, ".DAT" included: the first five digits of the
    // thread id and a counter. The name's data file is taken at once (created empty, or
    // registered in memory), so no other thread or program gets the same name; the create
    // that follows reuses it.
    std::string GetTempTableName(bool inMemory);

    // Transactions over every registered table. Start does nothing when one is running and
    // rolls every table back when a table fails to start. Commit takes every table's commit
    // locks (a failure gives back those already taken and leaves the directory in its
    // transaction), writes every table's changes and finishes every table whatever the
    // writing did; an intermediate commit (endTransaction false) keeps the directory and its
    // tables in their transaction. Tables left without references are freed afterwards.
    void StartTransaction(bool noRequest = false);
    void Commit(bool endTransaction, bool forceFlush, bool noRequest = false);
    void Rollback(bool noRequest = false);

    // The registry, for inspection.
    int TableCount() const { return static_cast<int>(Tables.size()); }
    TDataTable* FindTable(const std::string& name, bool inMemory) const;
    // Where the files of the directory's tables are named (TDataTable::FilesFolder).
    std::string FilesFolder(bool inMemory) const;
    // Rolls back and frees every registered table (engine stop: no table may outlive the
    // file registry). REQUIRES: no cursor of the directory is left.
    void FreeTables();

    // 0 for a usable table name, else -11013 (see above).
    static int16_t CheckTableName(const std::string& name);

private:
    int IndexOfTable(const std::string& name, bool inMemory) const;
    int IndexOfTable(const TDataTable* table) const;
    void FreeTable(int index);
    // Rolls back, ignoring failures: the tables give back their files and locks as they go.
    void RollbackQuietly();

    // The server's side of a directory of a remote session, else nullptr.
    std::unique_ptr<TRemoteDirectory> Remote;

    std::vector<std::unique_ptr<TDataTable>> Tables;
    std::vector<TDataCursor*> LiveCursors;
    std::vector<TDataCursor*> Cursors;  // server-side sessions only
    std::unique_ptr<TDirectoryStatements> Statements;
};

}  // namespace quarne
