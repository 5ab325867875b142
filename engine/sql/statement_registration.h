// TStatementRegistration: the one place where a statement meets its directory's list of
// statements. It registers the statement when made and unregisters it when destroyed, so a
// statement is listed exactly as long as it exists. The directory keeps the list for the
// sessions of a server only; elsewhere the calls do nothing.
#pragma once

namespace quarne {

class TDataDirectory;
class TQueryStatement;

class TStatementRegistration {
public:
    TStatementRegistration(TDataDirectory* directory, TQueryStatement* statement);
    ~TStatementRegistration();
    TStatementRegistration(const TStatementRegistration&) = delete;
    TStatementRegistration& operator=(const TStatementRegistration&) = delete;

private:
    TDataDirectory* Directory;
    TQueryStatement* Statement;
};

}  // namespace quarne
