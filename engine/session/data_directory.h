// TDataDirectory: one open database of a session: a directory on disk, the in-memory
// database "Memory" (empty path) or, for a remote session, a database on the server known by
// its name and handle. It keeps the registry of the directory's open tables and runs
// transactions over them.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

class TDataSession;

class TDataDirectory {
public:
    explicit TDataDirectory(TDataSession* session);
    ~TDataDirectory();
    TDataDirectory(const TDataDirectory&) = delete;
    TDataDirectory& operator=(const TDataDirectory&) = delete;

    TDataSession* Session;
    uint32_t RemoteHandle = 0;
    std::string Name;
    std::string Path;  // with a trailing delimiter; empty for "Memory" and remote databases
    int16_t ReferenceCount = 0;
    bool InTransaction = false;

    // The database context of errors: the name for remote or server-side sessions, else the path.
    std::string GetDirectoryName() const;
    bool IsMemory() const { return Path.empty(); }
};

}  // namespace quarne
