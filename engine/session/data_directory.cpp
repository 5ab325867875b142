/*
 * Runs every table operation through one registry vector: create and open look the name up first,
 * reuse an idle entry, and append a new one only after its files were made or opened. Each
 * successful create or open hands out a reference that CloseTable takes back, erasing the entry
 * when none is left outside a transaction. InTransaction ties the parts together: OpenTable reads
 * it to bring a newly opened table into the running transaction, and Commit or Rollback later
 * frees tables that were kept only for it. Refusals come back as negative codes while file errors
 * travel as exceptions, and steps over several tables collect those so that the remaining tables
 * still get their turn.
 */
#include "engine/session/data_directory.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "engine/session/data_session.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/file_list.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// Refusals are stored negated so that 0 can mean success; callers test for a value below zero and
// negate it again.
constexpr int16_t TableInUse = -static_cast<int16_t>(QUARNE_OSEACCES);
constexpr int16_t TableUnknown = -static_cast<int16_t>(QUARNE_OSENOENT);

// "Scores" and "scores.dat " name one table: the cursor drops the extension, the SQL
// engine's temporary names carry it.
bool SameTableName(const std::string& a, const std::string& b) {
    return SameText(RemoveFileExtension(TrimBlanks(a), ".DAT"),
                    RemoveFileExtension(TrimBlanks(b), ".DAT"));
}

// True when both flags are set or both are clear. CloseTable must get the same pair as the
// OpenTable it answers, or the table's open count drifts.
bool IsOrdinary(bool sqlSource, bool resultCursor) {
    return sqlSource == resultCursor;
}

// NUL counts as a path character because a std::string can hold one in the middle, while C-style
// file calls would stop reading the name there.
bool HoldsPathCharacter(const std::string& name) {
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return true;
    return false;
}

}  // namespace

// Members are built in declaration order, so Session, Name, Path and the flags exist when
// MakeRemoteDirectory receives this object, but the table, cursor and statement lists do not. That
// call must not reach into them.
TDataDirectory::TDataDirectory(TDataSession* session)
    : Session(session),
      Remote(session != nullptr ? session->MakeRemoteDirectory(*this) : nullptr) {}

// The statements hear of the closing while the tables still exist; only then are the tables freed.
// No live cursor may be left at this point, which FreeTables asserts.
TDataDirectory::~TDataDirectory() {
    Cursors.clear();
    if (Statements != nullptr) Statements->DirectoryClosing(*this);
    FreeTables();
}

void TDataDirectory::FreeTables() {
    assert(LiveCursorCount() == 0);
    if (Remote)
        Remote->Closing();
    else
        RollbackQuietly();
    // The remote branch does not go through Rollback, so the flag has to be cleared here as well.
    InTransaction = false;
    // Tables are reset one by one to fix the order from first to last; clearing the vector alone
    // would leave the order of destruction unspecified.
    for (auto& table : Tables)
        table.reset();
    Tables.clear();
}

void TDataDirectory::RollbackQuietly() {
    try {
        // Passing true keeps the rollback local, without a request to a server.
        Rollback(true);
    } catch (...) {
        // The tables give their files and locks back as they are freed.
    }
}

int16_t TDataDirectory::CheckTableName(const std::string& name) {
    // Blanks are trimmed before and after the extension goes, so " .DAT" ends up empty and is
    // refused, and "..DAT" is refused as ".". The path characters are looked for in the name as
    // given.
    const std::string bare = TrimBlanks(RemoveFileExtension(TrimBlanks(name), ".DAT"));
    if (bare.empty() || bare == "." || bare == ".." || HoldsPathCharacter(name)) return TableInUse;
    return 0;
}

std::string TDataDirectory::GetDirectoryName() const {
    if (Remote || (Session != nullptr && Session->ServerSide != 0)) return Name;
    return Path;
}

const TSessionSettings& TDataDirectory::GetSettings() const {
    return *Session;
}

std::string TDataDirectory::GetPrivateDirectory() const {
    return AddTrailingBackslash(Session->GetPrivateDir());
}

std::unique_ptr<TRemoteTable> TDataDirectory::MakeRemoteTable(TDataTable& table) {
    return Remote ? Remote->MakeRemoteTable(table) : nullptr;
}

std::unique_ptr<TRemoteCursor> TDataDirectory::MakeRemoteCursor(TDataCursor& cursor) {
    // Requires a remote directory: unlike MakeRemoteTable, this uses Remote without testing it, so
    // callers check IsRemote first.
    return Remote->MakeRemoteCursor(cursor);
}

// Cursors and the server-side list.

void TDataDirectory::AddCursor(TDataCursor* cursor) {
    if (cursor == nullptr) return;
    // LiveCursors takes the cursor in any session kind because it decides how long the directory
    // lives; Cursors is filled for server-side sessions only. Both searches make a repeated
    // registration harmless.
    if (std::find(LiveCursors.begin(), LiveCursors.end(), cursor) == LiveCursors.end())
        LiveCursors.push_back(cursor);
    if (Session->ServerSide == 0) return;
    if (std::find(Cursors.begin(), Cursors.end(), cursor) == Cursors.end())
        Cursors.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TDataCursor* cursor) {
    auto it = std::find(Cursors.begin(), Cursors.end(), cursor);
    if (it != Cursors.end()) Cursors.erase(it);
    auto live = std::find(LiveCursors.begin(), LiveCursors.end(), cursor);
    // A cursor that was not listed must not get as far as the release below, or a second removal
    // could release the directory again.
    if (live == LiveCursors.end()) return;
    LiveCursors.erase(live);
    // A directory closed while this cursor still existed goes with it; this is the last
    // use of the object.
    if (LiveCursors.empty() && ReferenceCount <= 0) Session->DirectoryReleased(this);
}

// Registry.

int TDataDirectory::IndexOfTable(const std::string& name, bool inMemory) const {
    for (size_t i = 0; i < Tables.size(); ++i) {
        const TDataTable& table = *Tables[i];
        // The in-memory flag is part of the key, so a disk table and an in-memory table may share
        // a name and remain separate entries.
        if (table.IsInMemory() == inMemory && SameTableName(table.GetName(), name))
            return static_cast<int>(i);
    }
    return -1;
}

int TDataDirectory::IndexOfTable(const TDataTable* table) const {
    for (size_t i = 0; i < Tables.size(); ++i)
        if (Tables[i].get() == table) return static_cast<int>(i);
    return -1;
}

TDataTable* TDataDirectory::FindTable(const std::string& name, bool inMemory) const {
    const int index = IndexOfTable(name, inMemory);
    return index < 0 ? nullptr : Tables[static_cast<size_t>(index)].get();
}

void TDataDirectory::FreeTable(int index) {
    // Erasing moves later entries down by one, so indexes above this one are stale afterwards.
    // Loops that may free tables therefore run from the last index to the first.
    Tables.erase(Tables.begin() + index);
}

// Table operations.

int16_t TDataDirectory::CreateTable(const std::string& name, const TFieldDescriptor* fields,
                                    int fieldCount, const TIndexDescriptor* indexes,
                                    int secondaryCount, const TTextIndexParams& /*textParams*/,
                                    const TTableInfo& info, bool temporary, bool inMemory,
                                    TDataTable*& table) {
    // The full-text parameters are stored by the cursor once the table exists (locally) or
    // travel in the cursor's create request (remotely).
    table = nullptr;
    if (const int16_t refused = CheckTableName(name)) return refused;
    auto create = [&](TDataTable& target) {
        target.SetExclusive(true);
        target.SetInMemory(inMemory);
        target.SetTemporary(temporary);
        target.CreateFiles(static_cast<int16_t>(info.LanguageId), static_cast<int16_t>(info.SortId),
                           indexes, secondaryCount, fields, fieldCount, info.BlobBlockSize,
                           info.Description, info.Password, info.Encrypted, info.UserMajorVersion,
                           info.UserMinorVersion);
    };
    const int index = IndexOfTable(name, inMemory);
    if (index >= 0) {
        TDataTable& registered = *Tables[static_cast<size_t>(index)];
        // IsOpen is tested besides the reference count, so a table whose files are still open is
        // never created over, even when nobody holds a reference.
        if (registered.GetReferenceCount() > 0 || registered.InTransaction() || registered.IsOpen())
            return TableInUse;
        // If this throws, the idle entry stays registered, just as it was listed before the call.
        create(registered);
        table = &registered;
        return 0;
    }
    // The new table belongs to this local pointer until its files exist, so a failed create
    // destroys it without it ever entering the registry.
    auto created = std::make_unique<TDataTable>(*this);
    created->SetTableName(name);
    create(*created);
    table = created.get();
    Tables.push_back(std::move(created));
    return 0;
}

int16_t TDataDirectory::OpenTable(const std::string& name, TDataTable*& table, bool sqlSource,
                                  bool resultCursor, bool temporary, bool inMemory,
                                  bool shareExclusive, bool exclusive) {
    table = nullptr;
    if (const int16_t refused = CheckTableName(name)) return refused;
    const bool ordinary = IsOrdinary(sqlSource, resultCursor);
    // An idle table takes this open's options and opens its files.
    auto openIdle = [&](TDataTable& target) {
        // The options are set before Open because they decide how the files are opened.
        target.SetExclusive(exclusive);
        target.SetInMemory(inMemory);
        target.SetTemporary(temporary);
        target.Open();
        if (ordinary) target.IncOpenCount();
        if (InTransaction) {
            try {
                // A table that cannot join the transaction must not stay open outside it, so the
                // count and the open are undone. A failure of that close is swallowed to let the
                // first error reach the caller.
                target.StartTransaction();
            } catch (...) {
                if (ordinary) target.DecOpenCount();
                try {
                    target.Close(true);
                } catch (...) {
                }
                throw;
            }
        }
    };
    const int index = IndexOfTable(name, inMemory);
    if (index >= 0) {
        TDataTable& registered = *Tables[static_cast<size_t>(index)];
        const uint16_t references = registered.GetReferenceCount();
        // Inside this branch the exclusive test bites only when references exist. With 0
        // references and a running transaction, the files are merely kept by this directory's own
        // transaction, so even an exclusive open is let in.
        if (references > 0 || registered.InTransaction()) {
            // The table's files are open under the options of its first open.
            if ((registered.IsExclusive() || exclusive) &&
                (references > 0 || !registered.InTransaction()) && !shareExclusive)
                return TableInUse;
            registered.Open();
            if (ordinary) registered.IncOpenCount();
        } else {
            openIdle(registered);
        }
        table = &registered;
        return 0;
    }
    auto opened = std::make_unique<TDataTable>(*this);
    opened->SetTableName(name);
    // An exception here destroys the unregistered table, leaving the registry unchanged.
    openIdle(*opened);
    table = opened.get();
    Tables.push_back(std::move(opened));
    return 0;
}

int16_t TDataDirectory::CloseTable(TDataTable* table, bool discard, bool sqlSource,
                                   bool resultCursor) {
    // The search compares pointers only, so a table that was already freed is answered with a code
    // and not dereferenced.
    const int index = IndexOfTable(table);
    if (index < 0) return TableUnknown;
    // An error from Close is held back until the registry has been brought up to date, then
    // rethrown at the end.
    std::exception_ptr error;
    // A table without references is still open when a transaction kept its files; once the
    // transaction has ended its files close here.
    if (table->GetReferenceCount() > 0 || (table->IsOpen() && !table->InTransaction()))
        Collect(error, [&] { table->Close(discard); });
    // With two ordinary opens, the first close leaves one reference and lowers the open count; the
    // second leaves none and frees the table, unless a transaction still holds it. After a free
    // the caller's pointer is dangling.
    if (table->GetReferenceCount() == 0 && !table->InTransaction()) {
        FreeTable(index);
    } else if (IsOrdinary(sqlSource, resultCursor)) {
        table->DecOpenCount();
    }
    if (error) std::rethrow_exception(error);
    return 0;
}

int16_t TDataDirectory::RenameTable(const std::string& name, const std::string& newName,
                                    bool backup, bool inMemory) {
    if (const int16_t refused = CheckTableName(name)) return refused;
    // Both names are checked before the registry changes, so a refused new name leaves an idle
    // entry in place.
    if (const int16_t refused = CheckTableName(newName)) return refused;
    const int index = IndexOfTable(name, inMemory);
    if (index >= 0) {
        const TDataTable& registered = *Tables[static_cast<size_t>(index)];
        if (registered.GetReferenceCount() > 0 || registered.InTransaction()) return TableInUse;
        // An idle entry would keep the old name; it has nothing to keep, so it goes.
        FreeTable(index);
    }
    // A temporary, unregistered table object does the file work and goes away on return, so the
    // new name enters the registry only when it is next opened.
    TDataTable table(*this);
    table.SetTableName(name);
    table.SetInMemory(inMemory);
    table.RenameFiles(newName, backup);
    return 0;
}

int16_t TDataDirectory::DeleteTable(const std::string& name, bool inMemory) {
    if (const int16_t refused = CheckTableName(name)) return refused;
    const int index = IndexOfTable(name, inMemory);
    if (index >= 0) {
        const TDataTable& registered = *Tables[static_cast<size_t>(index)];
        if (registered.GetReferenceCount() > 0 || registered.InTransaction()) return TableInUse;
        // The idle entry goes before the files do, so no registered table is left standing for
        // deleted files.
        FreeTable(index);
    }
    TDataTable table(*this);
    table.SetTableName(name);
    table.SetInMemory(inMemory);
    table.DeleteFiles();
    return 0;
}

bool TDataDirectory::TableExists(const std::string& name, bool inMemory) {
    if (Remote) return Remote->TableExists(name, inMemory);
    // A name that no table operation takes names no table.
    if (CheckTableName(name) != 0) return false;
    return EngineFileExists(FilesFolder(inMemory) + ForceFileExtension(name, ".DAT", ".DAT"), inMemory);
}

std::string TDataDirectory::FilesFolder(bool inMemory) const {
    // In-memory names carry the session's prefix in front of the path, which keeps them apart from
    // disk files of the same folder.
    return inMemory && Session != nullptr ? Session->InMemoryPrefix + Path : Path;
}

std::string TDataDirectory::GetTempTableName(bool inMemory) {
    if (Remote) return Remote->GetTempTableName(inMemory);
    const std::string full = MakeUniqueTempName(FilesFolder(inMemory), ".DAT", inMemory);
    // Only the part after the last slash is returned, since table names may not hold a path:
    // "a/b/T1.DAT" becomes "T1.DAT".
    const size_t delimiter = full.find_last_of('/');
    return delimiter == std::string::npos ? full : full.substr(delimiter + 1);
}

// Transactions.

void TDataDirectory::StartTransaction(bool noRequest) {
    // Transactions do not nest: a second start changes nothing, and the first ending commit or
    // rollback ends the whole.
    if (InTransaction) return;
    // The server's transaction first; the tables and the flag mirror it.
    if (Remote && !noRequest) Remote->StartTransaction();
    try {
        // Idle tables are passed over; OpenTable starts their transaction if they are opened while
        // the flag is set.
        for (auto& table : Tables)
            if (table->IsOpen()) table->StartTransaction();
    } catch (...) {
        for (auto& table : Tables) {
            try {
                table->Rollback();
            } catch (...) {
            }
        }
        throw;
    }
    // Set last, so a failed start leaves the directory outside a transaction.
    InTransaction = true;
}

void TDataDirectory::Commit(bool endTransaction, bool forceFlush, bool noRequest) {
    // The server commits first; if it raises, no local table has been locked or written yet.
    if (Remote && !noRequest) Remote->Commit(endTransaction, forceFlush);
    const int count = TableCount();
    auto giveBackLocksAfter = [&](int i) {
        // Gives back the locks of the tables above i. With three tables and a failure at 0, tables
        // 2 and 1 are released; passing -1 releases all of them.
        for (int j = count - 1; j > i; --j) {
            try {
                Tables[static_cast<size_t>(j)]->EndWrite();
            } catch (...) {
            }
        }
    };
    // All commit locks or none: the locks taken before a failing one go back at once.
    for (int i = count - 1; i >= 0; --i) {
        try {
            Tables[static_cast<size_t>(i)]->CommitLock();
        } catch (...) {
            giveBackLocksAfter(i);
            throw;
        }
    }
    // The room every table's files grow by, before any of them is written: a full disk or
    // the file-size limit then fails the commit with every file as it was, and the directory
    // stays in its transaction to be committed again or rolled back.
    try {
        for (int i = count - 1; i >= 0; --i) Tables[static_cast<size_t>(i)]->ReserveFlushRoom();
    } catch (...) {
        // The cut-back covers every table, including those the reserving loop had not reached, and
        // comes before the locks are given back.
        for (int i = count - 1; i >= 0; --i) Tables[static_cast<size_t>(i)]->CutBackFlushRoom();
        giveBackLocksAfter(-1);
        throw;
    }
    // From here on an error no longer stops the commit: it is collected so that every table is
    // still flushed and finished.
    std::exception_ptr error;
    for (int i = count - 1; i >= 0; --i)
        Collect(error,
                [&] { Tables[static_cast<size_t>(i)]->CommitFlush(endTransaction, forceFlush); });
    for (int i = count - 1; i >= 0; --i) {
        // CloseTable may erase this entry, so the pointer is taken first and the loop runs
        // downwards, which keeps the remaining lower indexes valid.
        TDataTable* table = Tables[static_cast<size_t>(i)].get();
        Collect(error, [&] { table->FinishCommit(endTransaction); });
        if (table->GetReferenceCount() == 0)
            Collect(error, [&] { CloseTable(table, true, false, false); });
    }
    // An ending commit clears the flag even when errors were collected; the caller then gets the
    // exception with the directory already out of its transaction.
    if (endTransaction) InTransaction = false;
    if (error) std::rethrow_exception(error);
}

void TDataDirectory::Rollback(bool noRequest) {
    // If the server's rollback raises, the local tables and the flag stay as they were.
    if (Remote && !noRequest) Remote->Rollback();
    std::exception_ptr error;
    for (int i = TableCount() - 1; i >= 0; --i) {
        TDataTable* table = Tables[static_cast<size_t>(i)].get();
        // One table's failure does not keep the others from rolling back. Tables without
        // references were kept only for the transaction and are closed right after, discarding
        // their changes.
        Collect(error, [&] { table->Rollback(); });
        if (table->GetReferenceCount() == 0)
            Collect(error, [&] { CloseTable(table, true, false, false); });
    }
    InTransaction = false;
    if (error) std::rethrow_exception(error);
}

}  // namespace quarne
