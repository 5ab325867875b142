#include "engine/session/data_session.h"

#include <algorithm>
#include <cassert>
#include <mutex>

#include "engine/session/data_directory.h"
#include "engine/session/remote_client.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/os_files.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

constexpr size_t MaxPathLength = 255;

// A directory path as the session keeps it: trimmed, "\" turned into '/', one trailing '/'.
// Paths compare byte for byte afterwards: this file system tells letter cases apart.
std::string NormalizeDirectoryPath(const std::string& path) {
    const std::string p =
        AddTrailingBackslash(RemoveTrailingBackslashes(NormalizePathDelimiters(path)));
    // The length is tested after the delimiter is added, so the delimiter counts: 254 characters
    // without one become 255 and pass, 255 become 256 and are refused. The error carries only the
    // first 255 characters.
    if (p.size() > MaxPathLength) {
        RaiseErrorWithContext(QUARNE_OSENOENT, {}, {}, p.substr(0, MaxPathLength));
    }
    return p;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return SameText(TrimBlanks(a), TrimBlanks(b));
}

// Guards the list alone, not the sessions in it; code that calls Sessions() must hold it.
std::mutex sessionsMutex;
// The function-local static is built on first use, so a session created during static
// initialisation elsewhere still finds a usable list.
std::vector<TDataSession*>& Sessions() {
    static std::vector<TDataSession*> sessions;
    return sessions;
}

}  // namespace

TDataSession::TDataSession(uint8_t serverSide) : ServerSide(serverSide) {
    const std::string cwd = OSCurrentDirectory();
    // The strict comparison leaves room for the trailing delimiter, so a long working directory
    // falls back to "/" here instead of making the constructor raise.
    CurrentDir = cwd.size() < MaxPathLength ? NormalizeDirectoryPath(cwd) : std::string("/");
    PrivateDir = OSTempDirectory();
    // Registration comes last: if an earlier step raises, no pointer to a half-built session stays
    // in the list.
    std::lock_guard<std::mutex> guard(sessionsMutex);
    Sessions().push_back(this);
}

TDataSession::~TDataSession() {
    HandOverDirectoriesInUse();
    if (RemoteSide)
        RemoteSide->Disconnect();
    else
        RemoveAllPasswords();
    FreeDirectories();
    std::lock_guard<std::mutex> guard(sessionsMutex);
    auto& sessions = Sessions();
    sessions.erase(std::remove(sessions.begin(), sessions.end(), this), sessions.end());
}

void TDataSession::HandOverDirectoriesInUse() {
    std::vector<TDataDirectory*> inUse;
    for (TDataDirectory* dir : Directories)
        if (dir->LiveCursorCount() > 0) inUse.push_back(dir);
    if (inUse.empty()) return;
    // The cursors read their settings, passwords and private directory through the
    // directory's session, so the stand-in carries all of them.
    auto* heir = new TDataSession(ServerSide);
    // Assigning through the base class copies all storage settings at once and bypasses the
    // setters, so nothing is sent to a server.
    static_cast<TSessionSettings&>(*heir) = *this;
    heir->CurrentDir = CurrentDir;
    heir->PrivateDir = PrivateDir;
    heir->SetRemote(Remote);
    heir->SessionId = SessionId;
    heir->ServerVersion = ServerVersion;
    heir->Uncompressed = Uncompressed;
    heir->RemoteHost = RemoteHost;
    heir->RemoteAddress = RemoteAddress;
    heir->RemotePort = RemotePort;
    heir->RemoteService = RemoteService;
    heir->RemoteUser = RemoteUser;
    heir->RemotePassword = RemotePassword;
    heir->RemoteTrace = RemoteTrace;
    heir->RemoteTimeout = RemoteTimeout;
    heir->RemoteTls = RemoteTls;
    heir->Passwords = Passwords;
    heir->StandIn = true;
    // The loop walks the separate inUse list because its body erases from Directories.
    for (TDataDirectory* dir : inUse) {
        Directories.erase(std::find(Directories.begin(), Directories.end(), dir));
        dir->Session = heir;
        // The references belonged to users of the session being destroyed. At zero, only the
        // cursors hold the directory, and DirectoryReleased can free it after the last one.
        dir->ReferenceCount = 0;
        heir->Directories.push_back(dir);
    }
}

std::vector<TDataSession*> TDataSession::LiveSessions() {
    // The caller gets a copy and can walk it without the lock. The lock is released on return, so
    // it does not keep the listed sessions alive.
    std::lock_guard<std::mutex> guard(sessionsMutex);
    return Sessions();
}

std::string TDataSession::GetPrivateDir() const {
    return PrivateDir.empty() ? CurrentDir : PrivateDir;
}

void TDataSession::SetPrivateDir(const std::string& path) {
    if (TrimBlanks(path).empty()) {
        PrivateDir.clear();
        return;
    }
    // Normalizing comes before the assignment, so a path refused for its length leaves the
    // previous private directory in place.
    const std::string normalized = NormalizeDirectoryPath(path);
    if (normalized != PrivateDir) PrivateDir = normalized;
}

// The setters call this after storing the new value, and not at all when the value is unchanged.
// Before login the value simply stays in its field.
void TDataSession::SettingChanged(bool sendable) {
    // A logged-in remote session sends its parameters to the server.
    if (RemoteSide && sendable && LoggedIn) RemoteSide->SendSettings();
}

void TDataSession::SetProgressSteps(uint16_t value) {
    if (value == ProgressSteps) return;
    ProgressSteps = value;
    SettingChanged(true);
}

void TDataSession::SetForceBufferFlush(bool value) {
    if (value == ForceBufferFlush) return;
    ForceBufferFlush = value;
    SettingChanged(true);
}

void TDataSession::SetStrictChangeDetection(bool value) {
    if (value == StrictChangeDetection) return;
    StrictChangeDetection = value;
    SettingChanged(true);
}

void TDataSession::SetLockRetryCount(uint8_t value) {
    if (value == LockRetryCount) return;
    LockRetryCount = value;
    SettingChanged(true);
}

void TDataSession::SetLockWaitTime(uint16_t value) {
    if (value == LockWaitTime) return;
    LockWaitTime = value;
    SettingChanged(true);
}

void TDataSession::SetLockProtocol(TLockProtocol value) {
    if (value == LockProtocol) return;
    LockProtocol = value;
    // The new protocol is stored in any case but sent only to a server reporting version 30400 or
    // higher; with 30399 it stays on this side.
    SettingChanged(ServerVersion >= 30400);
}

void TDataSession::SetRemote(bool value) {
    // Returning on an equal value also keeps the existing remote client, which would otherwise be
    // replaced by a new one.
    if (Connected || value == Remote) return;
    Remote = value;
    if (value)
        RemoteSide = std::make_unique<TRemoteClient>(*this);
    else
        RemoteSide.reset();
}

void TDataSession::SetUncompressed(bool value) {
    if (!Connected) Uncompressed = value;
}

void TDataSession::AddPassword(const std::string& password) {
    // The remote side is told before the local test, so it also receives a password that this list
    // already holds.
    if (RemoteSide) RemoteSide->AddPassword(password);
    if (password.empty() || HasPassword(password)) return;
    Passwords.push_back(password.substr(0, 255));
}

void TDataSession::RemovePassword(const std::string& password) {
    if (RemoteSide) RemoteSide->RemovePassword(password);
    auto it = std::find(Passwords.begin(), Passwords.end(), password);
    if (it != Passwords.end()) Passwords.erase(it);
}

void TDataSession::RemoveAllPasswords() {
    if (RemoteSide) RemoteSide->RemoveAllPasswords();
    while (!Passwords.empty())
        Passwords.pop_back();
}

bool TDataSession::HasPassword(const std::string& password) const {
    return std::find(Passwords.begin(), Passwords.end(), password) != Passwords.end();
}

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& name, const std::string& path,
                                                bool clientOnly) {
    if (RemoteSide) return OpenRemoteDirectory(name, clientOnly);
    std::string dirPath;
    // A given path wins over the name: "Memory" with "/data" opens "/data/", "memory" with a blank
    // path gives the empty path, and "Sales" with a blank path gives CurrentDir.
    if (!TrimBlanks(path).empty()) {
        dirPath = NormalizeDirectoryPath(path);
    } else if (!SameNameIgnoringCase(name, "Memory")) {
        dirPath = CurrentDir;
    }
    // A directory closed while its cursors remain is taken up again.
    for (TDataDirectory* dir : Directories) {
        // Only the path decides, so two names for one path share a single directory, which keeps
        // the name it was first opened with.
        if (dir->Path == dirPath) {
            ++dir->ReferenceCount;
            return dir;
        }
    }
    auto* dir = new TDataDirectory(this);
    dir->Name = name.substr(0, 255);
    dir->Path = dirPath;
    Directories.push_back(dir);
    ++dir->ReferenceCount;
    return dir;
}

TDataDirectory* TDataSession::OpenRemoteDirectory(const std::string& name, bool clientOnly) {
    for (TDataDirectory* dir : Directories) {
        // A match is shared without any request to the server. The path given to OpenDataDirectory
        // plays no part in a remote session.
        if (SameNameIgnoringCase(dir->Name, name)) {
            ++dir->ReferenceCount;
            return dir;
        }
    }
    // The server is asked before the directory object exists, so a failed open leaves nothing
    // registered. With clientOnly the handle stays 0.
    const uint32_t handle = clientOnly ? 0 : RemoteSide->OpenDatabase(name);
    auto* dir = new TDataDirectory(this);
    dir->Name = name.substr(0, 255);
    dir->RemoteHandle = handle;
    Directories.push_back(dir);
    ++dir->ReferenceCount;
    return dir;
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool noRequest) {
    auto it = std::find(Directories.begin(), Directories.end(), directory);
    // The pointer is looked up before it is dereferenced, so a directory this session does not
    // list is ignored untouched.
    if (it == Directories.end()) return;
    // A count of zero means the directory was already closed and is held only by its cursors;
    // another close must not push the count below zero.
    if (directory->ReferenceCount <= 0) return;
    // After two opens the count is 2: the first close leaves 1 and returns here, the second
    // reaches 0 and goes on.
    if (--directory->ReferenceCount > 0) return;
    // A remote session tells the server as the directory goes (its Closing); any failure
    // of that exchange is ignored.
    if (noRequest) directory->SkipCloseRequest();
    // The cursors still made on the directory hold it: it goes with the last of them.
    if (directory->LiveCursorCount() > 0) return;
    // The entry is removed before the delete, so a lookup made while the directory is being
    // destroyed no longer finds it.
    Directories.erase(it);
    delete directory;
}

void TDataSession::FreeDirectories() {
    std::vector<TDataDirectory*> kept;
    for (TDataDirectory* dir : Directories) {
        if (dir->LiveCursorCount() > 0) {
            // Without this, DirectoryReleased would take the directory for one still in use and
            // keep it after its last cursor.
            dir->ReferenceCount = 0;
            kept.push_back(dir);
        } else {
            delete dir;
        }
    }
    Directories = std::move(kept);
}

void TDataSession::DirectoryReleased(TDataDirectory* directory) {
    auto it = std::find(Directories.begin(), Directories.end(), directory);
    if (it == Directories.end() || directory->ReferenceCount > 0 ||
        directory->LiveCursorCount() > 0)
        return;
    Directories.erase(it);
    delete directory;
    // This must stay the last statement, since the session no longer exists after it; the caller
    // must not touch the session either. The destructor finds no directories left to hand over.
    if (StandIn && Directories.empty()) delete this;
}

TDataCursor* TDataSession::AnyLiveCursor() const {
    for (TDataDirectory* dir : Directories)
        if (dir->LiveCursorCount() > 0) return dir->LiveCursor(0);
    return nullptr;
}

void TDataSession::FreeTables() {
    // The assertion is compiled out when NDEBUG is defined, so callers have to ensure the
    // condition themselves.
    assert(AnyLiveCursor() == nullptr);
    for (TDataDirectory* dir : Directories)
        dir->FreeTables();
}

std::string TDataSession::GetServerName() const {
    return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

std::unique_ptr<TRemoteDirectory> TDataSession::MakeRemoteDirectory(TDataDirectory& directory) {
    return RemoteSide ? RemoteSide->MakeRemoteDirectory(directory) : nullptr;
}

void TDataSession::DoGetMemoryDirectory(std::string& directory) const {
    if (ServerHooks.GetMemoryDirectory) ServerHooks.GetMemoryDirectory(directory);
}

void TDataSession::DoGetDatabaseDirectory(const std::string& databaseName,
                                          std::string& directory) const {
    if (ServerHooks.GetDatabaseDirectory) ServerHooks.GetDatabaseDirectory(databaseName, directory);
}

void TDataSession::DoGetDatabaseRights(const std::string& databaseName, uint8_t& rights) const {
    if (ServerHooks.GetDatabaseRights) ServerHooks.GetDatabaseRights(databaseName, rights);
}

void TDataSession::DoCheckDatabaseRights(TDataDirectory* directory, int operationCode) const {
    if (ServerHooks.CheckDatabaseRights) ServerHooks.CheckDatabaseRights(directory, operationCode);
}

// Codes 1 to 6 each give one right, for example 3 gives drDelete; any other code gives 0.
uint8_t RightOfChangeKind(int operationCode) {
    switch (operationCode) {
        case 1: return drInsert;
        case 2: return drUpdate;
        case 3: return drDelete;
        case 4: return drCreate;
        case 5: return drAlter;
        case 6: return drDrop;
        default: return 0;
    }
}

TRemoteClient* TDataSession::GetRemoteClient() const {
    // A dynamic_cast of a null pointer yields null, so a local session needs no separate test.
    return dynamic_cast<TRemoteClient*>(RemoteSide.get());
}

void TDataSession::Connect() {
    if (RemoteSide) return RemoteSide->Connect();
    // A local session has no server to reach.
    if (Connected) return;
    RaiseErrorWithContext(QUARNE_REMOTECONNECT, GetServerName());
}

void TDataSession::Disconnect() {
    if (RemoteSide) RemoteSide->Disconnect();
    // The flags are cleared only after the remote side has disconnected. From then on SetRemote
    // and SetUncompressed take effect again, and changed settings are no longer sent.
    Connected = false;
    LoggedIn = false;
}

}  // namespace quarne
