/*
 * Keeps a dataset attached to its database component for as long as at least one reason is set.
 * SetDBFlag is the gate: the first reason runs HoldDatabase, which has the session open the
 * database and registers the dataset with it, and the last one cleared runs ReleaseDatabase.
 * Opening and closing the cursor go through that gate, and descendants add reasons of their own.
 * The database name can change only while nothing is held.
 */
#include "components/quarne_db_dataset.h"

#include "components/engine_error.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/show_exception.h"
#include "platform/data/database_error.h"

namespace quarne {

TQUARNEDBDataSet::TQUARNEDBDataSet(platform::TComponent* owner) : TQUARNEDataSet(owner) {
    // A dataset made on a form with an auto-session works in that session.
    if (TQUARNESession* session = FindAutoSession(owner)) FSessionName = session->SessionName();
}

// By now a descendant's part is gone, so virtual calls reach this class's versions; a descendant
// with its own cleanup must close in its own destructor.
TQUARNEDBDataSet::~TQUARNEDBDataSet() {
    Destroying();
    try {
        Close();
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
    // Whatever reason is still set, the database is given back with the dataset.
    if (FDatabase != nullptr) {
        FDBFlags.reset();
        ReleaseDatabase();
    }
}

TQUARNESession* TQUARNEDBDataSet::DBSession() const {
    return Sessions().GetSession(FSessionName);
}

// ---- holding the database ----

void TQUARNEDBDataSet::OpenCursor() {
    SetDBFlag(dbfOpened, true);
    TQUARNEDataSet::OpenCursor();
}

void TQUARNEDBDataSet::CloseCursor() {
    try {
        // The cursor goes first, while the database is still held; clearing the flag may give the
        // database back.
        TQUARNEDataSet::CloseCursor();
    } catch (...) {
        SetDBFlag(dbfOpened, false);
        throw;
    }
    SetDBFlag(dbfOpened, false);
}

void TQUARNEDBDataSet::CloseForDatabase(TQUARNEDatabase& database) {
    (void)database;
    Close();
}

void TQUARNEDBDataSet::SetDBFlag(TDBFlag flag, bool value) {
    // Reasons are bits, not counters: setting one twice still takes a single clear. With dbfOpened
    // and dbfPrepared set, clearing dbfOpened keeps the database, and clearing dbfPrepared then
    // releases it.
    if (FDBFlags.test(flag) == value) return;
    if (value) {
        // Runs before the bit is set, so a failed open leaves the reason clear and a later call
        // tries again.
        if (FDBFlags.none()) HoldDatabase();
        FDBFlags.set(flag);
        return;
    }
    FDBFlags.reset(flag);
    if (FDBFlags.none()) ReleaseDatabase();
}

void TQUARNEDBDataSet::HoldDatabase() {
    // A database component of this name that still sits in the default session, while the
    // named session has none, belongs to the named session: bind it there first.
    TQUARNESessionList& list = Sessions();
    if (!FSessionName.empty() && !FDatabaseName.empty()) {
        TQUARNESession* named = list.FindSession(FSessionName);
        TQUARNESession* first = DefaultSession();
        if (named != nullptr && named != first && named->FindDatabase(FDatabaseName) == nullptr) {
            if (TQUARNEDatabase* database = first->FindDatabase(FDatabaseName))
                database->BindSession(true);
        }
    }
    FDatabase = list.GetSession(FSessionName)->OpenDatabase(FDatabaseName, Owner());
    FDatabase->AddDataSet(this);
}

void TQUARNEDBDataSet::ReleaseDatabase() {
    TQUARNEDatabase* database = FDatabase;
    // Cleared before the calls below, so code they reach sees no database and a nested release
    // returns at the null test.
    FDatabase = nullptr;
    if (database == nullptr) return;
    database->RemoveDataSet(this);
    if (TQUARNESession* session = database->Session()) session->CloseDatabase(database);
}

// ---- properties ----

void TQUARNEDBDataSet::SetDatabaseName(const std::string& name) {
    if (ReadingDescription()) {
        FDatabaseName = name;
        DatabaseNameChanged();
        return;
    }
    if (name.size() > MaxNameLength) platform::DatabaseErrorFmt(SInvalidDatabaseName, {name});
    const std::string value = NormalizeDelimiters(name);
    // The normalized form is compared, so "data\x" given over "data/x" changes nothing and is
    // accepted even while open.
    if (value == FDatabaseName) return;
    CheckInactive();
    // An inactive dataset can still hold its database, as a prepared query does.
    if (FDatabase != nullptr) platform::DatabaseError(SDatabaseOpen);
    FDatabaseName = value;
    DatabaseNameChanged();
    PropertyChanged();
}

void TQUARNEDBDataSet::SetSessionName(const std::string& name) {
    CheckInactive();
    FSessionName = name;
    PropertyChanged();
}

void TQUARNEDBDataSet::PropertyChanged() {
    DataEvent(platform::dePropertyChange);
}

void TQUARNEDBDataSet::DefineProperties(platform::TPropertyFiler& filer) {
    TQUARNEDataSet::DefineProperties(filer);
    filer.DefineString("DatabaseName", [this] { return FDatabaseName; },
                       [this](const std::string& v) { SetDatabaseName(v); }, true);
    filer.DefineString("SessionName", [this] { return FSessionName; },
                       [this](const std::string& v) { SetSessionName(v); }, true);
}

}  // namespace quarne
