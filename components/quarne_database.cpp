/*
 * Ties a named database component to a session and to at most one engine directory; a non-null
 * FDirectory is what counts as connected. Opening binds and activates the session, then borrows a
 * shared directory or opens its own. Closing first closes the datasets, then hands the directory
 * back to the engine session, so the session must stay bound until that is done. While a form
 * description is read, the connected state, database name and session name are only stored, and
 * Loaded acts on them.
 */
#include "components/quarne_database.h"

#include <algorithm>

#include "components/engine_error.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/show_exception.h"
#include "platform/data/database_error.h"

namespace quarne {

TQUARNESession* CurrentDefaultSession();

namespace {

// A name or path as the component keeps it; one the engine could not hold is refused.
std::string CheckedName(const std::string& text, const char* refusal) {
    // The limit is inclusive: a text of exactly MaxNameLength passes.
    if (text.size() > MaxNameLength) platform::DatabaseErrorFmt(refusal, {text});
    return NormalizeDelimiters(text);
}

}  // namespace

TQUARNEDatabase::TQUARNEDatabase(platform::TComponent* owner) : platform::TComponent(owner) {
    // The owner is preferred when it is itself a session, then what FindAutoSession finds for it,
    // then the default session. The name is copied from the chosen session so that a later
    // BindSession looks up the same one.
    auto* session = dynamic_cast<TQUARNESession*>(owner);
    if (session == nullptr) session = FindAutoSession(owner);
    if (session == nullptr) session = DefaultSession();
    FSessionName = session->SessionName();
    Bind(session);
}

TQUARNEDatabase::~TQUARNEDatabase() {
    Destroying();
    // An exception leaving a destructor would end the program, so the error is shown and Unbind
    // still runs. Unbind comes last because CloseDatabase reaches the engine through FSession.
    try {
        CloseDatabase();
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
    Unbind();
}

// ---- opening and closing ----

void TQUARNEDatabase::SetConnected(bool value) {
    if (ReadingDescription()) {
        FStreamedConnected = value;
        return;
    }
    if (value)
        OpenDatabase();
    else
        CloseDatabase();
}

void TQUARNEDatabase::OpenDatabase() {
    if (Connected()) return;
    // Runs before the name check, so a handler can still supply the database name. A component
    // that is already open never gets here.
    if (BeforeConnect) BeforeConnect(*this);
    if (FDatabaseName.empty() && !FTemporary) platform::DatabaseError(SDatabaseNameMissing);
    BindSession(true);
    // When no shared directory is found, control falls through and this component opens the
    // directory itself.
    if (FHandleShared) {
        if (TDataDirectory* shared = FSession->FindSharedDirectory(FDatabaseName)) {
            // A reference of our own: the lender may close or go while we still use it.
            ++shared->ReferenceCount;
            FDirectory = shared;
            FBorrowed = true;
            return;
        }
    }
    OpenOwnDirectory();
}

void TQUARNEDatabase::OpenOwnDirectory() {
    TSessionLock lock(*FSession);
    TDataSession& engine = *FSession->EngineSession();
    // A database name that is itself a path is not passed on as a name; FDirectoryPath alone then
    // says what to open. A remote session uses neither, only FRemoteDatabase.
    const std::string name = IsPathName(FDatabaseName) ? std::string() : FDatabaseName;
    if (FSession->SessionType() == stRemote)
        FDirectory = engine.OpenDataDirectory(FRemoteDatabase, std::string());
    else
        FDirectory = engine.OpenDataDirectory(name, FDirectoryPath);
}

void TQUARNEDatabase::CloseDatabase() {
    if (!Connected()) return;
    CloseDataSets();
    // The fields are reset before the engine call, so if that call throws, the component already
    // reads as closed and a second close returns at once.
    TDataDirectory* directory = FDirectory;
    FDirectory = nullptr;
    FBorrowed = false;
    FReferenceCount = 0;
    // A borrowed directory has a reference of ours too; the session may already have gone
    // inactive, which closed its directories with it.
    if (FSession != nullptr && FSession->EngineSession() != nullptr)
        FSession->EngineSession()->CloseDataDirectory(directory);
}

void TQUARNEDatabase::CloseDataSets() {
    // CloseForDatabase normally shortens the list while it runs, so the loop takes the last entry
    // afresh each time instead of holding an iterator.
    while (!FDataSets.empty()) {
        TDatabaseClient* last = FDataSets.back();
        last->CloseForDatabase(*this);
        // A dataset that did not let go is taken out here, so closing always ends.
        RemoveDataSet(last);
    }
}

void TQUARNEDatabase::AddDataSet(TDatabaseClient* dataSet) {
    // Adding a dataset twice keeps one entry, and removing one that is not listed does nothing, so
    // CloseDataSets can remove without checking.
    if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end())
        FDataSets.push_back(dataSet);
}

void TQUARNEDatabase::RemoveDataSet(TDatabaseClient* dataSet) {
    FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TQUARNEDatabase::CheckClosed() const {
    if (Connected()) platform::DatabaseError(SDatabaseOpen);
}

void TQUARNEDatabase::CheckOpen() const {
    if (!Connected()) platform::DatabaseError(SDatabaseClosed);
}

// ---- transactions ----

bool TQUARNEDatabase::InTransaction() const {
    // The state is read from the engine directory, so components that share one directory also
    // share its transaction.
    return FDirectory != nullptr && FDirectory->InTransaction;
}

void TQUARNEDatabase::StartTransaction() {
    CheckOpen();
    if (FDirectory->InTransaction) platform::DatabaseErrorFmt(SInTransaction, {FDatabaseName});
    TSessionLock lock(*FSession);
    FDirectory->StartTransaction();
}

void TQUARNEDatabase::Commit(bool flag) {
    CheckOpen();
    if (!FDirectory->InTransaction) platform::DatabaseErrorFmt(SNotInTransaction, {FDatabaseName});
    TSessionLock lock(*FSession);
    FDirectory->Commit(true, flag);
}

void TQUARNEDatabase::Rollback() {
    CheckOpen();
    if (!FDirectory->InTransaction) platform::DatabaseErrorFmt(SNotInTransaction, {FDatabaseName});
    TSessionLock lock(*FSession);
    FDirectory->Rollback();
}

// ---- properties ----

void TQUARNEDatabase::SetDatabaseName(const std::string& name) {
    if (ReadingDescription()) {
        FDatabaseName = name;
        return;
    }
    const std::string value = CheckedName(name, SInvalidDatabaseName);
    // Compared after normalizing and before CheckClosed, so assigning the present name to an open
    // database is allowed.
    if (value == FDatabaseName) return;
    CheckClosed();
    if (!FTemporary && !value.empty() && IsPathName(value))
        platform::DatabaseErrorFmt(SInvalidDatabaseName, {value});
    // Done before the name is stored, so a refusal leaves the old name in place. It can also free
    // an idle temporary database of that name.
    CheckDuplicate(value);
    FDatabaseName = value;
}

void TQUARNEDatabase::SetDirectory(const std::string& path) {
    CheckClosed();
    FDirectoryPath = CheckedName(path, SInvalidDatabaseName);
}

void TQUARNEDatabase::SetRemoteDatabase(const std::string& name) {
    CheckClosed();
    std::string value = CheckedName(name, SInvalidDatabaseName);
    // Strips slashes at both ends and keeps inner ones: for "/sales/" first is 1 and last is 5,
    // giving "sales". A text of slashes alone becomes empty.
    const size_t first = value.find_first_not_of('/');
    const size_t last = value.find_last_not_of('/');
    FRemoteDatabase = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

void TQUARNEDatabase::SetKeepConnection(bool value) {
    if (value == FKeepConnection) return;
    FKeepConnection = value;
    // With references outstanding the database stays open here; only an unreferenced one closes at
    // once.
    if (!value && FReferenceCount == 0) CloseDatabase();
}

void TQUARNEDatabase::SetSessionName(const std::string& name) {
    if (ReadingDescription()) {
        FSessionName = name;
        return;
    }
    CheckClosed();
    if (name == FSessionName) return;
    FSessionName = name;
    BindSession(false);
}

// ---- the session ----

void TQUARNEDatabase::BindSession(bool activate) {
    TQUARNESessionList& list = Sessions();
    TQUARNESession* session =
        activate ? list.GetSession(FSessionName) : list.FindSession(FSessionName);
    // A null result leaves the present binding alone. Unbind must precede Bind, which overwrites
    // FSession without leaving the old session's list.
    if (session != nullptr && session != FSession) {
        Unbind();
        Bind(session);
    }
    // A name that was free in the old session may be taken in the new one. On refusal it is
    // dropped, so this component does not stay listed under a name another one holds.
    try {
        CheckDuplicate(FDatabaseName);
    } catch (...) {
        FDatabaseName.clear();
        throw;
    }
    if (activate) FSession->SetActive(true);
}

void TQUARNEDatabase::Bind(TQUARNESession* session) {
    FSession = session;
    FreeNotification(session);
    session->AddDatabase(this);
}

void TQUARNEDatabase::Unbind() {
    if (FSession == nullptr) return;
    FSession->RemoveDatabase(this);
    RemoveFreeNotification(FSession);
    FSession = nullptr;
}

void TQUARNEDatabase::CheckDuplicate(const std::string& name) {
    if (name.empty() || FSession == nullptr) return;
    // No clash arises when the name is free, is our own, or both components share handles.
    // Otherwise a temporary database with reference count 0 is deleted to make way, its destructor
    // unbinding it from the session, while one with count 1 or a program's own component causes
    // the error.
    TQUARNEDatabase* other = FSession->FindDatabase(name);
    if (other == nullptr || other == this || (other->FHandleShared && FHandleShared)) return;
    if (!other->FTemporary || other->FReferenceCount > 0)
        platform::DatabaseErrorFmt(SDuplicateDatabaseName, {name});
    delete other;
}

void TQUARNEDatabase::SessionRemoved() {
    // Kept because Unbind clears FSession. The default session may be the very one going away, and
    // the comparison stops this component from binding to it again; without another fallback it
    // stays unbound.
    TQUARNESession* gone = FSession;
    CloseDatabase();
    Unbind();
    FSessionName.clear();
    TQUARNESession* fallback = CurrentDefaultSession();
    if (fallback != nullptr && fallback != gone) Bind(fallback);
}

void TQUARNEDatabase::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    // A session normally tells its databases while it is still whole (its destructor); this
    // is the last word for one that is past that point.
    if (operation == platform::opRemove && component == FSession) {
        // The pointers are only dropped: CloseDatabase would call into a session that is already
        // being destroyed.
        FDirectory = nullptr;
        FBorrowed = false;
        FSession = nullptr;
    }
}

void TQUARNEDatabase::Loaded() {
    platform::TComponent::Loaded();
    // Opening waits until here so that it sees all properties, whatever their order in the
    // description. In the designer a failure is only shown, so the form still loads; at run time
    // it is passed on.
    try {
        if (FStreamedConnected)
            OpenDatabase();
        else
            BindSession(false);
    } catch (const std::exception& error) {
        if (!ComponentState().Contains(platform::csDesigning)) throw;
        platform::ShowException(error);
    }
}

void TQUARNEDatabase::DefineProperties(platform::TPropertyFiler& filer) {
    platform::TComponent::DefineProperties(filer);
    // The setter ignores its value, since the version is fixed by the code. For the booleans
    // below, the last argument is true when the value differs from its initial one, hence the
    // negation for KeepConnection, which starts true.
    filer.DefineString("EngineVersion", [this] { return EngineVersion(); },
                       [](const std::string&) {}, true);
    filer.DefineBoolean("Connected", [this] { return Connected(); },
                        [this](bool v) { SetConnected(v); }, Connected());
    filer.DefineString("DatabaseName", [this] { return FDatabaseName; },
                       [this](const std::string& v) { SetDatabaseName(v); }, true);
    filer.DefineString("Directory", [this] { return FDirectoryPath; },
                       [this](const std::string& v) { SetDirectory(v); }, true);
    filer.DefineString("RemoteDatabase", [this] { return FRemoteDatabase; },
                       [this](const std::string& v) { SetRemoteDatabase(v); }, true);
    filer.DefineBoolean("HandleShared", [this] { return FHandleShared; },
                        [this](bool v) { SetHandleShared(v); }, FHandleShared);
    filer.DefineBoolean("KeepConnection", [this] { return FKeepConnection; },
                        [this](bool v) { SetKeepConnection(v); }, !FKeepConnection);
    filer.DefineString("SessionName", [this] { return FSessionName; },
                       [this](const std::string& v) { SetSessionName(v); }, true);
}

}  // namespace quarne
