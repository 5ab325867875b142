// The server's configuration file: where it listens, the databases it serves (a name and a
// folder each), the users file, every user's rights per database, the limits, and the
// certificate and key of an encrypted transport. One setting a line, "key = value", with
// '#' starting a comment line (docs/server.md has the whole format):
//
//   listen = 127.0.0.1
//   port = 12005
//   users = quarne-server.users
//   database Games = games
//   rights alice Games = read insert update
//
// Relative paths are taken from the configuration file's folder. Without a file the server
// listens on 127.0.0.1:12005, serves no database and knows no user.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarne::server {

struct TServedDatabase {
    std::string Name;
    std::string Folder;
};

struct TServerConfig {
    static constexpr const char* DefaultFileName = "quarne-server.conf";
    static constexpr const char* DefaultUsersFileName = "quarne-server.users";

    bool FromFile = false;
    std::string ListenAddress = "127.0.0.1";
    int32_t Port = 12005;
    // Empty: no users file, no user.
    std::string UsersFile;
    std::vector<TServedDatabase> Databases;
    // User name (as written) -> database name (upper case) -> rights bits (server_hooks.h).
    std::map<std::string, std::map<std::string, uint8_t>> Rights;
    int MaxConnections = 64;
    int ResumeWindowSeconds = 60;
    int LoginDelayMs = 1000;
    std::string Certificate;
    std::string Key;
    // Listening on an address other than loopback without TLS.
    bool AllowPlaintext = false;

    const TServedDatabase* FindDatabase(const std::string& name) const;
    uint8_t RightsOf(const std::string& user, const std::string& database) const;
};

// Reads the file; raises std::runtime_error naming the line of the first error.
TServerConfig LoadServerConfig(const std::string& path);

// The rights a list of words gives ("read insert", "all", "none"); raises
// std::runtime_error for an unknown word.
uint8_t ParseRights(const std::string& words);

}  // namespace quarne::server
