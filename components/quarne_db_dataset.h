// TQUARNEDBDataSet: a dataset that works in a database named by DatabaseName (a database
// component's name, a directory path or "Memory") within the session named by SessionName
// (empty: the default session). While it needs the database for any reason (its open
// cursor, a table operation, reading definitions) it holds the database component, which
// its session opens or makes for the name; the database closes it before it closes itself.
//
// Ownership: the database component belongs to its owner or to its session; the dataset
// holds one reference on it while any reason is set. Names follow the components' path rule:
// "\" becomes "/", and a name longer than 255 characters is refused.
#pragma once

#include <bitset>
#include <string>

#include "components/quarne_database.h"
#include "components/quarne_dataset.h"

namespace quarne {

// A detail dataset (table or query) whose master is linked back to it.
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";

// The reasons a dataset holds its database.
enum TDBFlag : uint8_t {
    dbfOpened = 0,
    dbfPrepared = 1,
    dbfExecSQL = 2,
    dbfTable = 3,
    dbfFieldList = 4,
    dbfIndexList = 5
};

class TQUARNEDBDataSet : public TQUARNEDataSet, public TDatabaseClient, public TSessionNameUser {
public:
    explicit TQUARNEDBDataSet(platform::TComponent* owner);
    ~TQUARNEDBDataSet() override;
    std::string ClassName() const override { return "TQUARNEDBDataSet"; }

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& name);
    std::string GetSessionName() const override { return FSessionName; }
    void SetSessionName(const std::string& name) override;
    const std::string& SessionName() const { return FSessionName; }

    // The database component while held; none otherwise.
    TQUARNEDatabase* Database() const { return FDatabase; }
    // The session of SessionName ("Session name %s is not valid." when there is none).
    TQUARNESession* DBSession() const;

    // TDatabaseClient.
    void CloseForDatabase(TQUARNEDatabase& database) override;

    void DefineProperties(platform::TPropertyFiler& filer) override;

protected:
    void OpenCursor() override;
    void CloseCursor() override;
    // Sets or clears one reason; the first set opens the database, the last cleared gives it
    // back. A reason already in the wanted state changes nothing.
    virtual void SetDBFlag(TDBFlag flag, bool value);
    bool DBFlag(TDBFlag flag) const { return FDBFlags.test(flag); }
    // Whether flag is set and no other reason is.
    bool DBFlagIsTheLast(TDBFlag flag) const {
        return FDBFlags.test(flag) && FDBFlags.count() == 1;
    }
    // Runs body holding the reason, which is given back however body ends.
    template <typename F>
    decltype(auto) WithDBFlag(TDBFlag flag, F&& body) {
        SetDBFlag(flag, true);
        struct TRelease {
            TQUARNEDBDataSet& Self;
            TDBFlag Flag;
            ~TRelease() {
                try {
                    Self.SetDBFlag(Flag, false);
                } catch (...) {
                }
            }
        } release{*this, flag};
        return body();
    }
    // A name was given: descendants react (the table's in-memory flag).
    virtual void DatabaseNameChanged() {}
    // Property changes reach the framework (and the descendants' definitions) through here.
    virtual void PropertyChanged();

private:
    void HoldDatabase();
    void ReleaseDatabase();

    std::bitset<16> FDBFlags;
    TQUARNEDatabase* FDatabase = nullptr;
    std::string FDatabaseName;
    std::string FSessionName;
};

}  // namespace quarne
