// TQUARNESession: the component that owns one engine session (TDataSession) and carries its
// settings as properties, and TQUARNESessionList, the process-wide list of those components
// with the one component lock that serialises session- and database-level work.
//
// The list is made at first use (Sessions()) together with the session "Default", which is
// the default session: it starts the engine and uses the engine's own session. Every other
// session, when it opens, first opens "Default" and then gets an engine session of its own.
// The engine stops when the last active session closes, so closing "Default" while another
// session is active leaves the engine running under that one. FreeSessionList frees every
// session, last first (a program's shutdown).
//
// Ownership: a session owns its temporary database components (made by OpenDatabase) and
// lists, without owning, every database component bound to it (quarne_database.h). The
// list holds pointers only; a session leaves it when destroyed.
//
// Threading: the component lock is re-entrant and counted per session (LockSession); the
// list has a lock of its own for adding, finding and removing sessions. Datasets reach their
// cursors without either. Files: quarne_session.h/.cpp, session_list.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/session/remote_tls.h"
#include "engine/storage/session_settings.h"
#include "platform/classes/component.h"

namespace quarne {

class TDataSession;
class TQUARNEDatabase;
class TQUARNESession;

inline constexpr const char* EngineVersionText = "3.21";

inline constexpr const char* SInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* SSessionNameMissing = "Session name is missing.";
inline constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* SAutoSessionActive =
    "Cannot perform this operation on the active auto-session.";
inline constexpr const char* SAutoSessionExclusive =
    "The active auto-session can be the only active session.";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists.";

enum TSessionType : uint8_t { stLocal, stRemote };
enum TRemoteType : uint8_t { rtLAN, rtInternet };

// What a session needs of the components that name it (databases and datasets): their
// session name, which an auto-session renames when its own name changes.
class TSessionNameUser {
public:
    virtual ~TSessionNameUser() = default;
    virtual std::string GetSessionName() const = 0;
    virtual void SetSessionName(const std::string& name) = 0;
};

using TQUARNEPasswordEvent = std::function<void(TQUARNESession& sender, bool& continueOn)>;
using TLoginEvent = std::function<void(TQUARNESession& sender, std::string& userName,
                                       std::string& password, bool& continueOn)>;
using TTraceEvent = std::function<void(TQUARNESession& sender, const std::string& message)>;
using TSessionNotifyEvent = std::function<void(TQUARNESession& sender)>;

// The dialogs a session falls back on when no event handler answers: the table password
// dialog and the remote login dialog. The GUI layer installs them; without one the request
// is declined.
using TPasswordDialogHook = bool (*)(TQUARNESession& session);
using TLoginDialogHook = bool (*)(std::string& userName, std::string& password);
TPasswordDialogHook SetPasswordDialogHook(TPasswordDialogHook hook);
TLoginDialogHook SetLoginDialogHook(TLoginDialogHook hook);

class TQUARNESessionList {
public:
    // Creates the component lock; installs the engine exception hook.
    TQUARNESessionList();
    ~TQUARNESessionList();
    TQUARNESessionList(const TQUARNESessionList&) = delete;
    TQUARNESessionList& operator=(const TQUARNESessionList&) = delete;

    // A session added to an empty list becomes the default session.
    void AddSession(TQUARNESession* session);
    void RemoveSession(TQUARNESession* session);
    // Frees every session, last first.
    void FreeAllSessions();
    // An empty name finds DefaultSession; otherwise the first session of that name without
    // regard to case, or none.
    TQUARNESession* FindSession(const std::string& name) const;
    // As FindSession; none raises "Session name %s is not valid.".
    TQUARNESession* GetSession(const std::string& name) const;
    int Count() const;
    TQUARNESession* Session(int index) const;
    // Whether any session holds an engine session.
    bool AnyActive() const;

    // Auto-session numbers: the first free number is taken; Release frees one.
    int TakeAutoNumber();
    void ReleaseAutoNumber(int number);

    std::recursive_mutex& ComponentLock() { return FComponentLock; }

private:
    mutable std::recursive_mutex FListLock;
    std::vector<TQUARNESession*> FSessions;
    std::vector<bool> FAutoNumbers;
    std::recursive_mutex FComponentLock;
};

// The process-wide list, made at first use with its inactive session "Default".
TQUARNESessionList& Sessions();
// The session made with the list.
TQUARNESession* DefaultSession();
// Frees the list and every session (the default one last, which stops the engine). A later
// Sessions() makes a new list and a new "Default".
void FreeSessionList();

class TQUARNESession : public platform::TComponent {
public:
    // Raises "This auto-session already exists." when owner already holds an auto-session.
    explicit TQUARNESession(platform::TComponent* owner);
    ~TQUARNESession() override;
    std::string ClassName() const override { return "TQUARNESession"; }

    std::string EngineVersion() const { return EngineVersionText; }
    bool Active() const { return FEngineSession != nullptr; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& name);
    bool IsDefault() const { return FDefault; }

    // Live settings: passed to the engine session at once while active.
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool value);
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocol value);
    const std::string& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const std::string& value);
    uint16_t ProgressSteps() const { return FProgressSteps; }
    // A value above 100 is ignored.
    void SetProgressSteps(uint16_t value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool value);
    // Copied to each temporary database.
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool value) { FKeepConnections = value; }

    // Remote settings: changeable only while inactive (RemoteTrace also while active).
    TSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TSessionType value);
    TRemoteType RemoteType() const { return FRemoteType; }
    void SetRemoteType(TRemoteType value);
    const std::string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::string& value);
    const std::string& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const std::string& value);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t value);
    const std::string& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const std::string& value);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool value);
    const std::string& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const std::string& value);
    const std::string& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const std::string& value);
    // TLS to the server (off by default); set in code, never part of a description.
    const TRemoteTlsSettings& RemoteTls() const { return FRemoteTls; }
    void SetRemoteTls(const TRemoteTlsSettings& value);

    TQUARNEPasswordEvent OnPassword;
    TSessionNotifyEvent OnStartup;
    TLoginEvent OnRemoteLogin;
    TTraceEvent OnRemoteTrace;

    // The component lock, counted for this session; locking also makes this session's
    // engine session current (opening the session when it has none).
    void LockSession();
    void UnlockSession();

    // A database component of that name (or, for a path, a temporary one made for it), open,
    // with one more reference; CloseDatabase gives the reference back.
    TQUARNEDatabase* OpenDatabase(const std::string& name, platform::TComponent* owner = nullptr);
    void CloseDatabase(TQUARNEDatabase* database);
    void AddDatabase(TQUARNEDatabase* database);
    void RemoveDatabase(TQUARNEDatabase* database);
    int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
    TQUARNEDatabase* Database(int index) const { return FDatabases.at(static_cast<size_t>(index)); }
    TQUARNEDatabase* FindDatabase(const std::string& name) const;
    TQUARNEDatabase* FindOwnedDatabase(const std::string& name, platform::TComponent* owner) const;
    // The open directory of a sharing database of that name; none otherwise.
    class TDataDirectory* FindSharedDirectory(const std::string& name) const;

    // Table passwords (at most 255 characters each).
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    // Asks for a table password: OnPassword when assigned, else the password dialog. True
    // means try again.
    bool DoPassword();

    // The engine session while active; none otherwise.
    TDataSession* EngineSession() const { return FEngineSession; }

    void DefineProperties(platform::TPropertyFiler& filer) override;

protected:
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

public:
    void SetName(const std::string& name) override;

private:
    friend class TQUARNESessionList;

    void OpenSession();
    void CloseSession();
    void ApplySettings();
    void ConnectRemote();
    void CloseDatabases();
    void CheckInactive() const;
    void MakeAutoSessionName();
    // Stores a live setting and, while active and changed, passes it on under the lock.
    template <typename T, typename Apply>
    void SetLive(T& field, T value, Apply apply);

    TDataSession* FEngineSession = nullptr;
    std::vector<TQUARNEDatabase*> FDatabases;
    bool FStreamedActive = false;
    bool FDefault = false;
    bool FUpdatingAutoName = false;
    int FAutoSessionNumber = -1;
    int32_t FLockCount = 0;
    int32_t FCacheLimits[5] = {16384, 8192, 16384, 32768, 8192};

    bool FAutoSessionName = false;
    bool FForceBufferFlush = false;
    bool FKeepConnections = true;
    uint8_t FLockRetryCount = 15;
    uint16_t FLockWaitTime = 100;
    TLockProtocol FLockProtocol = lpPessimistic;
    std::string FPrivateDir;
    uint16_t FProgressSteps = 20;
    std::string FSessionName;
    bool FStrictChangeDetection = false;
    TSessionType FSessionType = stLocal;
    TRemoteType FRemoteType = rtLAN;
    std::string FRemoteHost;
    std::string FRemoteAddress = "127.0.0.1";
    int32_t FRemotePort = 12005;
    std::string FRemoteService;
    bool FRemoteTrace = false;
    std::string FRemoteUser;
    std::string FRemotePassword;
    TRemoteTlsSettings FRemoteTls;
};

// The auto-session among owner's components, if any: components made on that owner name it.
TQUARNESession* FindAutoSession(const platform::TComponent* owner);

// The engine's callbacks, each given the session component as its data.
bool SessionPasswordCallback(class TDataCursor& cursor, void* session);
bool SessionRemoteLoginCallback(char* userName, size_t userNameMax, char* password,
                                size_t passwordMax, void* session);
// The login handler a remote session's engine session asks while the session opens: Continue
// starts True; OnRemoteLogin answers when assigned, else the remote login dialog (declined
// without one). The texts come back as the handler or dialog left them.
bool SessionRemoteLogin(TQUARNESession& session, std::string& userName, std::string& password);
bool SessionRemoteTraceCallback(const std::string& message, void* session);

// A guard over LockSession/UnlockSession.
class TSessionLock {
public:
    explicit TSessionLock(TQUARNESession& session) : FSession(session) { FSession.LockSession(); }
    ~TSessionLock() { FSession.UnlockSession(); }
    TSessionLock(const TSessionLock&) = delete;
    TSessionLock& operator=(const TSessionLock&) = delete;

private:
    TQUARNESession& FSession;
};

}  // namespace quarne
