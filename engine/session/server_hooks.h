// The hooks a server program installs in the engine sessions that serve its clients, so that
// the SQL engine, which opens databases by name and reports the kind of change a statement
// makes, stays inside what the server serves and what its user may do. An empty hook does
// nothing and leaves the caller's output as the caller set it, which is how a session of an
// ordinary program behaves.
//
// Contract of the server's hooks: GetDatabaseDirectory gives the folder of a database the
// server serves and raises (11294) for any other name, so that no name reaches a folder of
// its own choosing; CheckDatabaseRights raises (11288 with the user and the database) for a
// change kind the user's rights on that database do not grant. Held by TDataSession
// (ServerHooks) and called from the thread that uses the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quarne {

class TDataDirectory;

// Rights a user holds on a database, one bit each.
enum TDatabaseRight : uint8_t {
    drRead = 1,
    drInsert = 2,
    drUpdate = 4,
    drDelete = 8,
    drCreate = 16,
    drAlter = 32,
    drDrop = 64,
};
constexpr uint8_t AllDatabaseRights = 127;

// The right that a statement's change kind needs (1 INSERT, 2 UPDATE, 3 DELETE, 4 SELECT
// INTO, CREATE TABLE or CREATE INDEX, 5 ALTER, 6 DROP); 0 for any other kind.
uint8_t RightOfChangeKind(int operationCode);

struct TServerHooks {
    std::function<void(std::string& directory)> GetMemoryDirectory;
    std::function<void(const std::string& databaseName, std::string& directory)> GetDatabaseDirectory;
    std::function<void(const std::string& databaseName, uint8_t& rights)> GetDatabaseRights;
    std::function<void(TDataDirectory* directory, int operationCode)> CheckDatabaseRights;
};

}  // namespace quarne
