// TDataSession: one engine session. It carries the settings every table opened through it
// obeys (inherited from the storage layer's TSessionSettings), the table passwords the user
// has entered, the open database directories and the private directory, and, for a remote
// session, the connection to a database server.
//
// A session is used by one thread at a time (the components serialise session calls); it
// takes no lock of its own. It owns its directories and passwords.
//
// Lifetime: a directory outlives its cursors (data_directory.h). A session freed while
// cursors of its directories still exist hands those directories to a stand-in session with
// the same settings and passwords, which frees itself with the last of them; so no cursor is
// ever left with a freed directory or session. Every session, stand-ins included, is listed
// process-wide (LiveSessions) so that engine stop can refuse while any cursor exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/remote_session.h"
#include "engine/session/remote_tls.h"
#include "engine/session/server_hooks.h"
#include "engine/storage/session_settings.h"

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TRemoteClient;

class TDataSession : public TSessionSettings {
public:
    // serverSide: the session serves remote clients inside a server process.
    explicit TDataSession(uint8_t serverSide = 0);
    ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    uint8_t ServerSide;
    std::string CurrentDir;  // with a trailing delimiter
    std::string PrivateDir;

    // Set through SetRemote, which also makes or drops the remote side (RemoteSide).
    bool Remote = false;
    uint32_t SessionId = 0;
    int64_t ServerVersion = 0;  // a local session reports 0
    bool Uncompressed = true;
    bool Connected = false;
    bool LoggedIn = false;
    std::string RemoteHost;
    std::string RemoteAddress = "127.0.0.1";
    int32_t RemotePort = 12005;
    std::string RemoteService;
    std::string RemoteUser;
    std::string RemotePassword;
    bool RemoteTrace = false;
    int32_t RemoteTimeout = 300;  // seconds
    TRemoteTlsSettings RemoteTls;

    // The private directory, or the current one when none is set.
    std::string GetPrivateDir() const;
    // Empty empties it; otherwise trimmed, with a trailing delimiter. A path longer than 255
    // characters is refused (11010), never cut.
    void SetPrivateDir(const std::string& path);

    void SetProgressSteps(uint16_t value);
    void SetForceBufferFlush(bool value);
    void SetStrictChangeDetection(bool value);
    void SetLockRetryCount(uint8_t value);
    void SetLockWaitTime(uint16_t value);
    void SetLockProtocol(TLockProtocol value);
    // Ignored while connected.
    void SetRemote(bool value);
    void SetUncompressed(bool value);

    // Table passwords, compared case-sensitively.
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    bool HasPassword(const std::string& password) const;
    int PasswordCount() const { return static_cast<int>(Passwords.size()); }

    // Opens (or shares) a database directory and adds one reference to it. A local session
    // finds directories by path: the trimmed path with a trailing delimiter, the current
    // directory when none is given, and the empty path of the in-memory database for the
    // name "Memory" (any case) without a path. Paths compare byte for byte.
    TDataDirectory* OpenDataDirectory(const std::string& name, const std::string& path,
                                      bool clientOnly = false);
    // Drops one reference; the last frees the directory, or, while cursors of it exist,
    // leaves it to go with the last of them. Never raises.
    void CloseDataDirectory(TDataDirectory* directory, bool noRequest = false);
    // Frees every directory, first to last; one that still has cursors stays listed,
    // without references, until its last cursor goes.
    void FreeDirectories();
    // Called by a directory without references whose last cursor has gone: frees it.
    void DirectoryReleased(TDataDirectory* directory);
    // Some cursor of the session's directories, open or closed; nullptr when none exists.
    TDataCursor* AnyLiveCursor() const;
    // Rolls back and frees the tables of every directory (engine stop). The directories
    // themselves stay. REQUIRES: no cursor exists.
    void FreeTables();
    // Every session that exists in the process, stand-ins included.
    static std::vector<TDataSession*> LiveSessions();
    int DirectoryCount() const { return static_cast<int>(Directories.size()); }
    TDataDirectory* Directory(int index) const {
        return Directories.at(static_cast<size_t>(index));
    }

    // The server's name for error contexts: RemoteHost, else RemoteAddress.
    std::string GetServerName() const;

    // The server-side hooks (server_hooks.h); each call with an empty hook leaves the
    // caller's output as it was.
    TServerHooks ServerHooks;
    void DoGetMemoryDirectory(std::string& directory) const;
    void DoGetDatabaseDirectory(const std::string& databaseName, std::string& directory) const;
    void DoGetDatabaseRights(const std::string& databaseName, uint8_t& rights) const;
    void DoCheckDatabaseRights(TDataDirectory* directory, int operationCode) const;

    // The login and trace handlers of a remote session.
    TRemoteHandlers RemoteHandlers;

    // The remote connection, through the remote side (the remote client, remote_client.h).
    void Connect();
    void Disconnect();
    // The remote side of a directory the session makes; nullptr for a local session.
    std::unique_ptr<TRemoteDirectory> MakeRemoteDirectory(TDataDirectory& directory);
    // The remote client that sends a remote session's requests; nullptr for a local session.
    TRemoteClient* GetRemoteClient() const;
    // The remote side itself (the requests of the SQL layer go through it); nullptr for a
    // local session.
    TRemoteSession* GetRemoteSide() const { return RemoteSide.get(); }

private:
    void SettingChanged(bool sendable);
    // The destructor's part for directories that still have cursors.
    void HandOverDirectoriesInUse();

    // Registers a directory of a remote session by name, or finds it.
    // clientOnly: the server is not asked.
    TDataDirectory* OpenRemoteDirectory(const std::string& name, bool clientOnly);

    // What the server is asked; present exactly while Remote is set.
    std::unique_ptr<TRemoteSession> RemoteSide;
    std::vector<TDataDirectory*> Directories;
    std::vector<std::string> Passwords;
    // A stand-in session frees itself when its last directory goes.
    bool StandIn = false;
};

}  // namespace quarne
