/*
 * Implements the session component between the application and an engine session: it keeps
 * settings as fields, pushes them into the engine on opening, and takes its databases and the
 * connection down in order on closing. SetActive, reached directly, through Loaded or through
 * LockSession, leads to OpenSession or CloseSession; a non-null FEngineSession is what counts as
 * active. Opening a non-default session first opens the default one, since that one starts the
 * engine. Sessions share the session list, its component lock and the engine's notion of a current
 * session, so work on the engine goes through TSessionLock or SetActive. Database components are
 * looked up by name, counted by reference and closed before their engine session goes.
 */
#include "components/quarne_session.h"

#include <algorithm>
#include <cstring>

#include "components/engine_error.h"
#include "components/quarne_database.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/scope_exit.h"
#include "platform/classes/show_exception.h"
#include "platform/data/database_error.h"

namespace quarne {

// session_list.cpp: the list and the default session without taking the list's unit lock.
TQUARNESessionList& CurrentSessionList();
TQUARNESession* CurrentDefaultSession();

namespace {

// Both hooks are shared by every session in the process; null means that no dialog is installed
// and a request without an event handler is declined.
TPasswordDialogHook passwordDialog = nullptr;
TLoginDialogHook loginDialog = nullptr;

// Shortens text to at most MaxNameLength characters; shorter text comes back unchanged. The
// session's own fields keep the full text, as cutting happens only where a value goes to the
// engine.
std::string CutName(const std::string& text) {
    return text.substr(0, std::min(text.size(), MaxNameLength));
}

// The buffer must hold maxLength + 1 bytes, because the terminator is written after the text. With
// maxLength 3, "abcd" becomes "abc" and the zero goes to index 3.
void CopyToBuffer(const std::string& text, char* buffer, size_t maxLength) {
    const size_t length = std::min(text.size(), maxLength);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

// Returns the hook that was installed before, so a caller can put it back later; passing null
// uninstalls the dialog.
TPasswordDialogHook SetPasswordDialogHook(TPasswordDialogHook hook) {
    std::swap(passwordDialog, hook);
    return hook;
}

TLoginDialogHook SetLoginDialogHook(TLoginDialogHook hook) {
    std::swap(loginDialog, hook);
    return hook;
}

// ---- construction ----

TQUARNESession::TQUARNESession(platform::TComponent* owner) : platform::TComponent(owner) {
    // The check runs before AddSession, so a session refused here never enters the list. Without
    // an owner there are no siblings to check.
    if (owner != nullptr) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* other = dynamic_cast<TQUARNESession*>(owner->Components(i));
            if (other != nullptr && other != this && other->AutoSessionName())
                platform::DatabaseError(SAutoSessionExists);
        }
    }
    CurrentSessionList().AddSession(this);
}

// The order matters: close while the databases are still bound, tell the databases of other
// owners, free the owned components, and leave the list last. An error while closing is shown and
// not passed on, because an exception leaving a destructor would end the program.
TQUARNESession::~TQUARNESession() {
    Destroying();
    try {
        SetActive(false);
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
    // Databases on other owners that are bound here learn of it while the session is whole.
    const std::vector<TQUARNEDatabase*> bound = FDatabases;
    // The loop walks a copy because a database that reacts to SessionRemoved may change
    // FDatabases, which would invalidate the iterators.
    for (TQUARNEDatabase* database : bound)
        if (database->Owner() != this) database->SessionRemoved();
    DestroyComponents();
    CurrentSessionList().RemoveSession(this);
}

// ---- opening and closing ----

void TQUARNESession::SetActive(bool value) {
    // While a description is being read, the wish to be active is only remembered; Loaded carries
    // it out. Opening at once would make the remote settings read after "Active" fail in
    // CheckInactive.
    if (ComponentState().Contains(platform::csLoading)) {
        FStreamedActive = value;
        return;
    }
    // Asking for the state the session already has does nothing, so OpenSession and CloseSession
    // need not deal with repeated calls.
    if (value == Active()) return;
    std::lock_guard<std::recursive_mutex> guard(CurrentSessionList().ComponentLock());
    if (value)
        OpenSession();
    else
        CloseSession();
}

// Opens in a fixed order: startup handler, name check, default session, engine session, settings,
// connection. Active() turns true as soon as FEngineSession is assigned, so a failure after that
// point has to go through CloseSession to make the session inactive again.
void TQUARNESession::OpenSession() {
    // The handler runs while the session is still inactive and before the name check, so it can
    // still supply the session name or the remote settings.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) platform::DatabaseError(SSessionNameMissing);
    if (!FDefault) {
        // The default session is opened first because only its branch below calls StartEngine, and
        // CreateEngineSession comes after that. If it is already active, the call returns at once.
        TQUARNESession* first = CurrentDefaultSession();
        if (first != nullptr) first->SetActive(true);
    }
    if (FDefault) {
        StartEngine();
        FEngineSession = DefaultEngineSession();
    } else {
        FEngineSession = CreateEngineSession(0);
    }
    // Makes the new engine session the current one before settings are applied or a connection is
    // made.
    SetEngineSession(FEngineSession);
    try {
        ApplySettings();
        if (FSessionType == stRemote)
            ConnectRemote();
        else
            FEngineSession->SetRemote(false);
    } catch (...) {
        // CloseSession copes with a half-opened session: it disconnects only when Connected is
        // set. The original error is then raised again.
        CloseSession();
        throw;
    }
}

// Needs FEngineSession to be assigned. Settings stored while the session was inactive reach the
// engine here; later changes go through SetLive.
void TQUARNESession::ApplySettings() {
    TDataSession& engine = *FEngineSession;
    engine.SetPrivateDir(FPrivateDir);
    engine.SetStrictChangeDetection(FStrictChangeDetection);
    engine.SetForceBufferFlush(FForceBufferFlush);
    engine.SetLockRetryCount(FLockRetryCount);
    engine.SetLockWaitTime(FLockWaitTime);
    engine.SetLockProtocol(FLockProtocol);
    engine.SetProgressSteps(FProgressSteps);
    // The cache limits are told apart by position alone, so this order must match the initialiser
    // of FCacheLimits: with the defaults, RecordBufferSize gets 16384 and MaxBufferedRecords 8192.
    engine.RecordBufferSize = FCacheLimits[0];
    engine.MaxBufferedRecords = FCacheLimits[1];
    engine.IndexBufferSize = FCacheLimits[2];
    engine.BlobBufferSize = FCacheLimits[3];
    engine.MaxBufferedBlocks = FCacheLimits[4];
}

// Fills in all remote parameters and handlers before Connect, which comes last. Both handlers
// capture this component, so neither may stay on an engine session that outlives it.
void TQUARNESession::ConnectRemote() {
    TDataSession& engine = *FEngineSession;
    // Only rtLAN asks for uncompressed traffic; rtInternet passes false.
    engine.SetUncompressed(FRemoteType == rtLAN);
    engine.RemoteHost = CutName(FRemoteHost);
    engine.RemoteAddress = CutName(FRemoteAddress);
    engine.RemotePort = FRemotePort;
    engine.RemoteService = CutName(FRemoteService);
    engine.RemoteTrace = FRemoteTrace;
    engine.RemoteUser = CutName(FRemoteUser);
    engine.RemotePassword = CutName(FRemotePassword);
    engine.RemoteTls = FRemoteTls;
    engine.SetRemote(true);
    // The trace handler stays until the session closes; the login handler serves the
    // login alone, whatever comes of it.
    engine.RemoteHandlers.SetTraceCallback(
        [this](const std::string& line) { SessionRemoteTraceCallback(line, this); });
    engine.RemoteHandlers.SetLoginCallback(
        [this](std::string& user, std::string& password) {
            return SessionRemoteLogin(*this, user, password);
        });
    const platform::TScopeExit removeLogin([&] { engine.RemoteHandlers.SetLoginCallback(nullptr); });
    engine.Connect();
}

// Needs a non-null FEngineSession. Databases are closed first, while their engine session is
// current and a remote connection still stands; only then are the connection and the engine
// session given up.
void TQUARNESession::CloseSession() {
    SetEngineSession(FEngineSession);
    CloseDatabases();
    if (FSessionType == stRemote && FEngineSession->Connected) FEngineSession->Disconnect();
    // The default engine session outlives this component's opening.
    FEngineSession->RemoteHandlers.SetTraceCallback(nullptr);
    // The default session only borrows the engine's own session, so it must not free it; the
    // others free the one they created.
    if (!FDefault) FreeEngineSession(FEngineSession);
    // Must be cleared before AnyActive is asked below: that call looks for sessions holding an
    // engine session, and this one would otherwise count and keep the engine running.
    FEngineSession = nullptr;
    if (EngineStarted()) {
        // The current engine session may just have been freed, so the default one takes its place.
        SetEngineSession(DefaultEngineSession());
        // The engine's pools and file registry serve every session: they go with the last.
        if (!CurrentSessionList().AnyActive()) StopEngine();
    }
}

// Walks from the end so that a database dropping out of the list does not shift those still to be
// visited. Temporary databases are deleted; the others stay bound and are only closed.
void TQUARNESession::CloseDatabases() {
    for (size_t i = FDatabases.size(); i-- > 0;) {
        // Closing one database may take others off the list. If the list shrinks from 3 entries to
        // 1 at index 2, index 1 is skipped and index 0 is still handled.
        if (i >= FDatabases.size()) continue;
        TQUARNEDatabase* database = FDatabases[i];
        if (database->Temporary())
            delete database;
        else
            database->Close();
    }
}

void TQUARNESession::CheckInactive() const {
    if (Active()) platform::DatabaseError(SSessionActive);
}

// ---- the component lock ----

void TQUARNESession::LockSession() {
    // The mutex is taken on every call, so another thread never passes on this session's
    // count alone; it is re-entrant for the thread that holds it.
    std::recursive_mutex& lock = CurrentSessionList().ComponentLock();
    lock.lock();
    // Only the outermost lock goes on to select or open the engine session. On a nested call the
    // count is already 1 or more, so the call returns with the mutex held once more.
    if (FLockCount++ > 0) return;
    try {
        // An inactive session is opened by being locked, so callers such as AddPassword and
        // OpenDatabase need no Open first. SetActive takes the same mutex again, which works
        // because it is recursive.
        if (FEngineSession != nullptr)
            SetEngineSession(FEngineSession);
        else
            SetActive(true);
    } catch (...) {
        // If opening fails, the count and the mutex are put back here, because the destructor of a
        // TSessionLock whose constructor threw does not run.
        --FLockCount;
        lock.unlock();
        throw;
    }
}

// Must pair with a LockSession that succeeded on the same thread. The count is lowered while the
// mutex is still held, since the mutex is what protects it.
void TQUARNESession::UnlockSession() {
    --FLockCount;
    CurrentSessionList().ComponentLock().unlock();
}

// ---- settings ----

template <typename T, typename Apply>
void TQUARNESession::SetLive(T& field, T value, Apply apply) {
    // An inactive session only stores the value; taking TSessionLock here would open the session
    // just to change a setting. ApplySettings passes the value on at the next opening.
    if (!Active()) {
        field = value;
        return;
    }
    TSessionLock lock(*this);
    if (field == value) return;
    // The field is stored before apply runs, because the callers' lambdas read the field and not
    // the value.
    field = value;
    apply();
}

void TQUARNESession::SetForceBufferFlush(bool value) {
    SetLive(FForceBufferFlush, value, [this] { FEngineSession->SetForceBufferFlush(FForceBufferFlush); });
}

void TQUARNESession::SetLockRetryCount(uint8_t value) {
    SetLive(FLockRetryCount, value, [this] { FEngineSession->SetLockRetryCount(FLockRetryCount); });
}

void TQUARNESession::SetLockWaitTime(uint16_t value) {
    SetLive(FLockWaitTime, value, [this] { FEngineSession->SetLockWaitTime(FLockWaitTime); });
}

void TQUARNESession::SetLockProtocol(TLockProtocol value) {
    SetLive(FLockProtocol, value, [this] { FEngineSession->SetLockProtocol(FLockProtocol); });
}

void TQUARNESession::SetPrivateDir(const std::string& value) {
    // The engine refuses a path it cannot hold; the setting keeps its old value then.
    const std::string old = FPrivateDir;
    // SetLive stores the new path before the engine sees it, so a refusal must put the old one
    // back; otherwise the field and the engine would disagree.
    try {
        SetLive(FPrivateDir, value, [this] { FEngineSession->SetPrivateDir(FPrivateDir); });
    } catch (...) {
        FPrivateDir = old;
        throw;
    }
}

// Values run from 0 to 100: 100 is stored, while 101 is dropped without an error and the old value
// stays.
void TQUARNESession::SetProgressSteps(uint16_t value) {
    if (value > 100) return;
    SetLive(FProgressSteps, value, [this] { FEngineSession->SetProgressSteps(FProgressSteps); });
}

void TQUARNESession::SetStrictChangeDetection(bool value) {
    SetLive(FStrictChangeDetection, value,
            [this] { FEngineSession->SetStrictChangeDetection(FStrictChangeDetection); });
}

// Unlike SetLive, this writes to the engine session even when the value is unchanged. The other
// remote setters refuse an active session.
void TQUARNESession::SetRemoteTrace(bool value) {
    if (!Active()) {
        FRemoteTrace = value;
        return;
    }
    TSessionLock lock(*this);
    FRemoteTrace = value;
    FEngineSession->RemoteTrace = value;
}

// Fixed while active because CloseSession and OpenDatabase read it again: a switch to stLocal in
// mid-session would skip the Disconnect.
void TQUARNESession::SetSessionType(TSessionType value) {
    CheckInactive();
    FSessionType = value;
}

// As with the remote setters that follow, the value is read in ConnectRemote, so a change takes
// effect at the next opening.
void TQUARNESession::SetRemoteType(TRemoteType value) {
    CheckInactive();
    FRemoteType = value;
}

void TQUARNESession::SetRemoteHost(const std::string& value) {
    CheckInactive();
    FRemoteHost = value;
}

void TQUARNESession::SetRemoteTls(const TRemoteTlsSettings& value) {
    CheckInactive();
    FRemoteTls = value;
}

void TQUARNESession::SetRemoteAddress(const std::string& value) {
    CheckInactive();
    FRemoteAddress = value;
}

void TQUARNESession::SetRemotePort(int32_t value) {
    CheckInactive();
    FRemotePort = value;
}

void TQUARNESession::SetRemoteService(const std::string& value) {
    CheckInactive();
    FRemoteService = value;
}

void TQUARNESession::SetRemoteUser(const std::string& value) {
    CheckInactive();
    FRemoteUser = value;
}

void TQUARNESession::SetRemotePassword(const std::string& value) {
    CheckInactive();
    FRemotePassword = value;
}

// ---- names ----

void TQUARNESession::SetSessionName(const std::string& name) {
    // While the name is managed automatically, only MakeAutoSessionName may change it, and it
    // announces itself through FUpdatingAutoName.
    if (FAutoSessionName && !FUpdatingAutoName) platform::DatabaseError(SAutoSessionActive);
    CheckInactive();
    // An empty name is accepted here and refused only on opening. It must skip the search, because
    // FindSession answers an empty name with the default session, which would look like a
    // duplicate.
    if (!name.empty()) {
        const TQUARNESession* other = CurrentSessionList().FindSession(name);
        if (other != nullptr && other != this)
            platform::DatabaseErrorFmt(SDuplicateSessionName, {name});
    }
    FSessionName = name;
}

// Switching on needs an inactive session and no other session with the same owner; it then
// reserves a number and builds the name. Switching off returns the number but leaves the last
// generated name in place, from then on open to change by hand.
void TQUARNESession::SetAutoSessionName(bool value) {
    if (value == FAutoSessionName) return;
    if (value) {
        CheckInactive();
        TQUARNESessionList& list = CurrentSessionList();
        // Owners are compared by pointer, so sessions without an owner count as having the same
        // one.
        for (int i = 0; i < list.Count(); ++i) {
            const TQUARNESession* other = list.Session(i);
            if (other != this && other->Owner() == Owner())
                platform::DatabaseError(SAutoSessionExclusive);
        }
        {
            std::lock_guard<std::recursive_mutex> guard(list.ComponentLock());
            FAutoSessionNumber = list.TakeAutoNumber();
        }
        FAutoSessionName = true;
        MakeAutoSessionName();
    } else {
        if (FAutoSessionNumber >= 0) {
            TQUARNESessionList& list = CurrentSessionList();
            std::lock_guard<std::recursive_mutex> guard(list.ComponentLock());
            list.ReleaseAutoNumber(FAutoSessionNumber);
            // -1 marks that no number is held, so the same number is not released twice.
            FAutoSessionNumber = -1;
        }
        FAutoSessionName = false;
    }
}

// Builds the name from the component name and the reserved number, then hands it to every
// component on the same owner that carries a session name. Number 0 on a component named "Main"
// gives "Main_1".
void TQUARNESession::MakeAutoSessionName() {
    FUpdatingAutoName = true;
    try {
        SetSessionName(Name() + "_" + std::to_string(FAutoSessionNumber + 1));
    } catch (...) {
        // The flag must be reset on failure too, or later calls from outside would get past the
        // check in SetSessionName.
        FUpdatingAutoName = false;
        throw;
    }
    FUpdatingAutoName = false;
    if (Owner() == nullptr) return;
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* user = dynamic_cast<TSessionNameUser*>(Owner()->Components(i));
        if (user != nullptr && !SameText(user->GetSessionName(), FSessionName))
            user->SetSessionName(FSessionName);
    }
}

// The generated name contains the component name, so a rename has to build it again and pass it on
// to the owner's components.
void TQUARNESession::SetName(const std::string& name) {
    platform::TComponent::SetName(name);
    if (FAutoSessionName) MakeAutoSessionName();
}

void TQUARNESession::Loaded() {
    platform::TComponent::Loaded();
    try {
        // The name comes before the opening: the component name may have been read after
        // AutoSessionName, and SetSessionName refuses an active session.
        if (FAutoSessionName) MakeAutoSessionName();
        if (FStreamedActive) SetActive(true);
    } catch (const std::exception& error) {
        // In the designer a session that cannot open is reported and the form still loads; at run
        // time the error goes to the caller.
        if (!ComponentState().Contains(platform::csDesigning)) throw;
        platform::ShowException(error);
    }
}

void TQUARNESession::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    // Only insertions matter, and only while this is an auto-session with an owner. The next check
    // leaves out the session itself and components of other owners.
    if (operation != platform::opInsert || !FAutoSessionName || Owner() == nullptr) return;
    if (component == this || component->Owner() != Owner()) return;
    // A component is told of here only once it is whole (taken over by InsertComponent);
    // those made on the owner name the auto-session themselves (TQUARNEDatabase).
    if (auto* user = dynamic_cast<TSessionNameUser*>(component)) user->SetSessionName(FSessionName);
}

// ---- databases ----

TQUARNEDatabase* TQUARNESession::OpenDatabase(const std::string& name, platform::TComponent* owner) {
    // Locking opens the session if need be and keeps other threads out between the search and the
    // creation.
    TSessionLock lock(*this);
    // A database found here is used with its own settings; only a new one is set up from the
    // session below. The new one is owned by the session, not by the owner argument, which serves
    // the search alone.
    TQUARNEDatabase* database = FindOwnedDatabase(name, owner);
    const bool made = database == nullptr;
    if (made) database = new TQUARNEDatabase(this);
    try {
        if (made) {
            database->SetTemporary(true);
            database->SetDatabaseName(name);
            // The name is also used as the location: a directory for a local session, a remote
            // database for a remote one. A local "Memory" database is the exception and gets no
            // directory.
            if (!SameText(name, "Memory")) {
                if (FSessionType == stRemote)
                    database->SetRemoteDatabase(name);
                else
                    database->SetDirectory(name);
            } else if (FSessionType == stRemote) {
                database->SetRemoteDatabase(name);
            }
            database->SetKeepConnection(FKeepConnections);
        }
        database->Open();
    } catch (...) {
        // Only a database made by this call is deleted on failure; one that was found belongs to
        // someone else and stays.
        if (made) delete database;
        throw;
    }
    // Counted only after a successful Open, so a failed call leaves no reference to give back. Two
    // successful calls for the same database need two CloseDatabase calls before it can go.
    ++database->FReferenceCount;
    return database;
}

// Gives back one reference. At zero a temporary database is deleted and another is closed, unless
// KeepConnection holds it open, as it does for temporary ones made under the default
// KeepConnections; those stay until CloseDatabases runs.
void TQUARNESession::CloseDatabase(TQUARNEDatabase* database) {
    if (database == nullptr) return;
    // The count stops at 0, so a surplus call cannot make it negative.
    if (database->FReferenceCount > 0) --database->FReferenceCount;
    if (database->FReferenceCount != 0 || database->KeepConnection()) return;
    if (!database->Temporary())
        database->Close();
    else if (!database->ComponentState().Contains(platform::csDestroying))
        delete database;
}

void TQUARNESession::AddDatabase(TQUARNEDatabase* database) {
    FDatabases.push_back(database);
}

// Removes every entry for this pointer; a database that is not listed is no error.
void TQUARNESession::RemoveDatabase(TQUARNEDatabase* database) {
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
}

TQUARNEDatabase* TQUARNESession::FindDatabase(const std::string& name) const {
    for (TQUARNEDatabase* database : FDatabases) {
        // A database component that has not been named yet is passed over, so a search for an
        // empty name does not return it.
        if (database->DatabaseName().empty() && !database->Temporary()) continue;
        if (SameText(database->DatabaseName(), name)) return database;
    }
    return nullptr;
}

// Prefers a database on the given owner that shares its handle. The fallback looks at the name
// alone, so its result may belong to any owner and need not be shared.
TQUARNEDatabase* TQUARNESession::FindOwnedDatabase(const std::string& name,
                                                   platform::TComponent* owner) const {
    if (owner != nullptr) {
        for (TQUARNEDatabase* database : FDatabases)
            if (database->Owner() == owner && database->HandleShared() &&
                SameText(database->DatabaseName(), name))
                return database;
    }
    return FindDatabase(name);
}

// Goes on past a database of the right name that has no engine directory or does not share its
// handle, so a later match can still answer.
TDataDirectory* TQUARNESession::FindSharedDirectory(const std::string& name) const {
    for (TQUARNEDatabase* database : FDatabases)
        if (database->EngineDirectory() != nullptr && database->HandleShared() &&
            SameText(database->DatabaseName(), name))
            return database->EngineDirectory();
    return nullptr;
}

// Gives the first auto-session in component order, or null for a null owner or when there is none.
TQUARNESession* FindAutoSession(const platform::TComponent* owner) {
    if (owner == nullptr) return nullptr;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* session = dynamic_cast<TQUARNESession*>(owner->Components(i));
        if (session != nullptr && session->AutoSessionName()) return session;
    }
    return nullptr;
}

// ---- passwords and callbacks ----

void TQUARNESession::AddPassword(const std::string& password) {
    TSessionLock lock(*this);
    // Cut the same way here and in RemovePassword, so an overlong password can be removed with the
    // same text that added it.
    FEngineSession->AddPassword(CutName(password));
}

void TQUARNESession::RemovePassword(const std::string& password) {
    TSessionLock lock(*this);
    FEngineSession->RemovePassword(CutName(password));
}

void TQUARNESession::RemoveAllPasswords() {
    TSessionLock lock(*this);
    FEngineSession->RemoveAllPasswords();
}

// An assigned handler has the last word: if it declines, the dialog is not asked as well. The
// answer starts as false, so a handler that does nothing declines.
bool TQUARNESession::DoPassword() {
    if (OnPassword) {
        bool continueOn = false;
        OnPassword(*this, continueOn);
        return continueOn;
    }
    return passwordDialog != nullptr && passwordDialog(*this);
}

// The session pointer must have been handed over as a TQUARNESession*, since the cast from void*
// checks nothing.
bool SessionPasswordCallback(TDataCursor& cursor, void* session) {
    (void)cursor;
    return static_cast<TQUARNESession*>(session)->DoPassword();
}

// Adapts SessionRemoteLogin to character buffers. Each buffer holds its current text on entry and
// needs room for its maximum plus one terminator byte.
bool SessionRemoteLoginCallback(char* userName, size_t userNameMax, char* password,
                                size_t passwordMax, void* session) {
    // strnlen bounds the read, so a text that fills the buffer without a terminator is still taken
    // correctly.
    std::string user(userName, strnlen(userName, userNameMax));
    std::string secret(password, strnlen(password, passwordMax));
    const bool continueOn =
        SessionRemoteLogin(*static_cast<TQUARNESession*>(session), user, secret);
    // The texts are copied back even when the login is declined; the return value alone says
    // whether to go on.
    CopyToBuffer(user, userName, userNameMax);
    CopyToBuffer(secret, password, passwordMax);
    return continueOn;
}

// The answer starts as true here, the reverse of DoPassword: a handler that only fills in the name
// and password lets the login go ahead.
bool SessionRemoteLogin(TQUARNESession& session, std::string& userName, std::string& password) {
    bool continueOn = true;
    if (session.OnRemoteLogin)
        session.OnRemoteLogin(session, userName, password, continueOn);
    else
        continueOn = loginDialog != nullptr && loginDialog(userName, password);
    return continueOn;
}

// The result is true whether or not a handler is assigned.
bool SessionRemoteTraceCallback(const std::string& message, void* session) {
    auto& owner = *static_cast<TQUARNESession*>(session);
    if (owner.OnRemoteTrace) owner.OnRemoteTrace(owner, message);
    return true;
}

// ---- form descriptions ----

void TQUARNESession::DefineProperties(platform::TPropertyFiler& filer) {
    // Each entry pairs a getter with the public setter, so values read from a description meet the
    // same checks as values set in code. The closing flag decides whether a value is written:
    // booleans such as Active are written only when they differ from their default, and
    // KeepConnections, which defaults to true, therefore negates its flag.
    platform::TComponent::DefineProperties(filer);
    filer.DefineString("EngineVersion", [this] { return EngineVersion(); },
                       [](const std::string&) {}, true);
    filer.DefineBoolean("Active", [this] { return Active(); },
                        [this](bool v) { SetActive(v); }, Active());
    filer.DefineBoolean("AutoSessionName", [this] { return FAutoSessionName; },
                        [this](bool v) { SetAutoSessionName(v); }, FAutoSessionName);
    filer.DefineBoolean("ForceBufferFlush", [this] { return FForceBufferFlush; },
                        [this](bool v) { SetForceBufferFlush(v); }, FForceBufferFlush);
    filer.DefineBoolean("KeepConnections", [this] { return FKeepConnections; },
                        [this](bool v) { SetKeepConnections(v); }, !FKeepConnections);
    // The range given matches uint8_t, so a value within it survives the narrowing cast;
    // LockWaitTime does the same with 65535 for uint16_t.
    filer.DefineInteger("LockRetryCount", [this] { return FLockRetryCount; },
                        [this](int64_t v) { SetLockRetryCount(static_cast<uint8_t>(v)); }, true, 0,
                        255);
    filer.DefineInteger("LockWaitTime", [this] { return FLockWaitTime; },
                        [this](int64_t v) { SetLockWaitTime(static_cast<uint16_t>(v)); }, true, 0,
                        65535);
    filer.DefineEnum("LockProtocol", {"lpPessimistic", "lpOptimistic"},
                     [this] { return static_cast<int>(FLockProtocol); },
                     [this](int v) { SetLockProtocol(static_cast<TLockProtocol>(v)); }, true);
    filer.DefineString("PrivateDir", [this] { return FPrivateDir; },
                       [this](const std::string& v) { SetPrivateDir(v); }, true);
    // The range covers the whole type, but the setter ignores values above 100: 150 in a
    // description leaves the default of 20.
    filer.DefineInteger("ProgressSteps", [this] { return FProgressSteps; },
                        [this](int64_t v) { SetProgressSteps(static_cast<uint16_t>(v)); }, true, 0,
                        65535);
    // A generated name is not written, because setting it on an auto-session would raise an error;
    // Loaded builds it again.
    filer.DefineString("SessionName", [this] { return FSessionName; },
                       [this](const std::string& v) { SetSessionName(v); }, !FAutoSessionName);
    filer.DefineBoolean("StrictChangeDetection", [this] { return FStrictChangeDetection; },
                        [this](bool v) { SetStrictChangeDetection(v); }, FStrictChangeDetection);
    // The position in the list is cast to the enum, so the names must keep the enum's order:
    // stLocal is 0 and stRemote is 1.
    filer.DefineEnum("SessionType", {"stLocal", "stRemote"},
                     [this] { return static_cast<int>(FSessionType); },
                     [this](int v) { SetSessionType(static_cast<TSessionType>(v)); }, true);
    filer.DefineEnum("RemoteType", {"rtLAN", "rtInternet"},
                     [this] { return static_cast<int>(FRemoteType); },
                     [this](int v) { SetRemoteType(static_cast<TRemoteType>(v)); }, true);
    filer.DefineString("RemoteHost", [this] { return FRemoteHost; },
                       [this](const std::string& v) { SetRemoteHost(v); }, true);
    filer.DefineString("RemoteAddress", [this] { return FRemoteAddress; },
                       [this](const std::string& v) { SetRemoteAddress(v); }, true);
    filer.DefineInteger("RemotePort", [this] { return FRemotePort; },
                        [this](int64_t v) { SetRemotePort(static_cast<int32_t>(v)); }, true,
                        INT32_MIN, INT32_MAX);
    filer.DefineString("RemoteService", [this] { return FRemoteService; },
                       [this](const std::string& v) { SetRemoteService(v); }, true);
    filer.DefineBoolean("RemoteTrace", [this] { return FRemoteTrace; },
                        [this](bool v) { SetRemoteTrace(v); }, true);
    filer.DefineString("RemoteUser", [this] { return FRemoteUser; },
                       [this](const std::string& v) { SetRemoteUser(v); }, true);
    // A password is never written to a description; one found in an old description is read.
    filer.DefineString("RemotePassword", [this] { return FRemotePassword; },
                       [this](const std::string& v) { SetRemotePassword(v); }, false);
}

}  // namespace quarne
