// TSourceTable: one table a query reads or changes: a table of FROM or JOIN, the target of
// INSERT, UPDATE or DELETE, or a table named by LASTAUTOINC or IDENT_CURRENT. The parsers
// make the objects and give them their names, position and MEMORY mark; planning opens
// them (the directory, the cursor and the row buffer), the joins link them.
//
// Ownership: the query's lists own their tables. A table owns its cursor and row buffer
// and holds one reference to its directory, released when it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TDataQuery;

class TSourceTable {
public:
    explicit TSourceTable(TDataQuery* query);
    ~TSourceTable();
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    // Splits name into database and table: TableName is the file name without directory and
    // without ".DAT"; DatabaseName is "Memory" for a MEMORY table, the directory part of a
    // name that has one ("\" and "/" both separate it; trailing delimiters dropped, for a
    // server-side session leading ones too), else the statement's database (its name for a
    // server-side session, its path otherwise). An empty correlation name becomes the table
    // name. Ignored while the cursor is open or when the name is the table name already.
    void SetTableName(const std::string& name);
    // Ignored while the cursor is open.
    void SetCorrelationName(const std::string& name);

    TDataQuery* Query;
    TDataDirectory* Directory = nullptr;  // planning: a shared reference
    std::unique_ptr<TDataCursor> Cursor;  // planning
    uint8_t InMemory = 0;                 // MEMORY was written before the name
    uint16_t JoinLevel = 0;               // planning
    uint16_t Position = 0;                // 1-based place in the text
    std::string DatabaseName;
    std::string TableName;
    std::string CorrelationName;
    uint16_t RecordSize = 0;            // planning
    std::vector<uint8_t> RecordBuffer;  // planning
    uint8_t AtEnd = 0;                  // planning

private:
    bool CursorOpen() const;
};

}  // namespace quarne
