// TQUARNEDatabase: the component that holds one open engine database directory for the
// datasets that name it: a directory of this machine, the in-memory database "Memory", or
// a database of the server when its session is remote. Transactions run through it.
//
// A program places database components under names of its own; a dataset that names a
// database no component carries gets a temporary one from its session (TQUARNESession::
// OpenDatabase), which the session owns and frees again when it is no longer used.
//
// Sharing: components with HandleShared and the same name use one engine directory. The
// first to open opens it; the others borrow it, each holding a reference of its own on the
// engine directory, so the directory stays open for a borrower when its lender is closed or
// freed, and a borrower that closes leaves it open for the others.
//
// Ownership: the component lists the datasets that use it (they add and remove themselves)
// and tells each to close before it closes; it is listed by its bound session, which it
// asks for free notification. Names and paths are kept with "/" as the delimiter; a name
// or path longer than 255 characters is refused, never cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/quarne_session.h"
#include "platform/classes/component.h"

namespace quarne {

class TDataDirectory;
class TQUARNEDatabase;

inline constexpr const char* SDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* SDatabaseClosed =
    "Cannot perform this operation on a closed database.";
inline constexpr const char* SInTransaction = "Database %s already has an active transaction.";
inline constexpr const char* SNotInTransaction = "Database %s has no active transaction.";

// What a database needs of a dataset that uses it: closing it before the database closes.
class TDatabaseClient {
public:
    virtual ~TDatabaseClient() = default;
    // Closes the dataset and lets go of the database; afterwards the dataset is no longer in
    // the database's list.
    virtual void CloseForDatabase(TQUARNEDatabase& database) = 0;
};

using TDatabaseNotifyEvent = std::function<void(TQUARNEDatabase& sender)>;

class TQUARNEDatabase : public platform::TComponent, public TSessionNameUser {
public:
    explicit TQUARNEDatabase(platform::TComponent* owner);
    ~TQUARNEDatabase() override;
    std::string ClassName() const override { return "TQUARNEDatabase"; }

    std::string EngineVersion() const { return EngineVersionText; }
    bool Connected() const { return FDirectory != nullptr; }
    // While a form description is read the value is only remembered (applied in Loaded).
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& name);
    const std::string& Directory() const { return FDirectoryPath; }
    void SetDirectory(const std::string& path);
    const std::string& RemoteDatabase() const { return FRemoteDatabase; }
    void SetRemoteDatabase(const std::string& name);
    bool HandleShared() const { return FHandleShared; }
    void SetHandleShared(bool value) { FHandleShared = value; }
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool value);
    std::string GetSessionName() const override { return FSessionName; }
    void SetSessionName(const std::string& name) override;
    const std::string& SessionName() const { return FSessionName; }

    TDatabaseNotifyEvent BeforeConnect;

    virtual void StartTransaction();
    // flag: write every change through to the disk when the transaction ends.
    virtual void Commit(bool flag);
    virtual void Rollback();
    bool InTransaction() const;

    // The bound session; the default session until another is named.
    TQUARNESession* Session() const { return FSession; }
    TDataDirectory* EngineDirectory() const { return FDirectory; }
    // Made by a session for a name no component carries (TQUARNESession::OpenDatabase), owned
    // by that session and freed by it; only the session marks a component so.
    bool Temporary() const { return FTemporary; }
    bool Borrowed() const { return FBorrowed; }
    int32_t ReferenceCount() const { return FReferenceCount; }
    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }

    // Datasets that use the database add and remove themselves.
    void AddDataSet(TDatabaseClient* dataSet);
    void RemoveDataSet(TDatabaseClient* dataSet);

    void DefineProperties(platform::TPropertyFiler& filer) override;

protected:
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

private:
    friend class TQUARNESession;
    // A dataset moves a database of its name into its own session before it opens it.
    friend class TQUARNEDBDataSet;

    // A temporary component is freed by a name clash or its last release, so a component
    // the program owns must never be one.
    void SetTemporary(bool value) { FTemporary = value; }
    void OpenDatabase();
    void CloseDatabase();
    void OpenOwnDirectory();
    void CloseDataSets();
    void BindSession(bool activate);
    void Bind(TQUARNESession* session);
    void Unbind();
    void CheckDuplicate(const std::string& name);
    void CheckClosed() const;
    void CheckOpen() const;
    // The session is going away: close, and bind the default session unless it is the one.
    void SessionRemoved();

    std::vector<TDatabaseClient*> FDataSets;
    bool FTemporary = false;
    bool FStreamedConnected = false;
    bool FBorrowed = false;
    int32_t FReferenceCount = 0;
    TDataDirectory* FDirectory = nullptr;
    TQUARNESession* FSession = nullptr;

    std::string FDatabaseName;
    std::string FDirectoryPath;
    std::string FRemoteDatabase;
    bool FHandleShared = false;
    bool FKeepConnection = true;
    std::string FSessionName;
};

}  // namespace quarne
