// TDirectoryStatements: what a database directory knows of the SQL statements prepared on
// it. The session layer knows no SQL class: the SQL layer (engine/sql) implements this and
// keeps its own list of a directory's statements, which a server-side session reports; the
// directory is only told when it goes, so that the statements let go of it first.
//
// Ownership: not owned by the directory; whoever installs it keeps it alive as long as the
// directory, or takes it away first (SetStatements(nullptr)).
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
