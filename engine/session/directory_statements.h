// TDirectoryStatements: what a database directory knows of the SQL statements prepared on
// it. The session layer knows no SQL class: the SQL layer (engine/sql) implements this with
// its own list of a directory's statements, which a server-side session reports, and
// installs it on the directory; the directory counts through it and tells it when it goes.
//
// Ownership: the directory owns the list once it is installed (SetStatements); the list
// does not own the statements.
#pragma once

namespace quarne {

class TDataDirectory;

class TDirectoryStatements {
public:
    virtual ~TDirectoryStatements() = default;
    // The statements prepared on the directory that still exist.
    virtual int Count() const = 0;
    // The directory is being freed: no statement may use it afterwards. Never raises.
    virtual void DirectoryClosing(TDataDirectory& directory) noexcept = 0;
};

}  // namespace quarne
