// TSourceTable: one table a query reads or changes: a table of FROM or JOIN, the target of
// INSERT, UPDATE or DELETE, or a table named by LASTAUTOINC or IDENT_CURRENT. The parsers
// make the objects and give them their names, position and MEMORY mark; planning opens
// them (the directory, the cursor and the row buffer), the joins link them.
//
// Ownership: the query's lists own their tables. A table owns its cursor, its row buffer
// and its outgoing join links, and holds one reference to its directory, released when it
// is destroyed. Opening, the row buffer and the links are the planner's
// (engine/sql/planner/source_table_open.cpp, join_rows.cpp), which also defines the
// constructor and destructor, since the links are its class.
//
// A column bound against the table names it as its TColumnSource (TEXTSEARCH runs against
// the cursor's text-index settings), and LASTAUTOINC reads it as a TAutoIncSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/column_source.h"
#include "engine/expr/evaluator.h"

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TKeyRangeRestriction;
class TTableJoin;

class TSourceTable final : public TColumnSource, public TAutoIncSource {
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

    // Opens the table's database and a cursor on it: read-only unless writable, shared,
    // in memory as InMemory, an SQL source (natural order). The query's password callback
    // is installed for the open and removed again whatever happens.
    void Open(TDataQuery& query, bool writable);
    // The cursor's position of the table's field of that name (0 when there is none). A
    // live result's cursor shows the result columns instead of the table's fields, under
    // their aliases; the table's names still find the fields.
    uint16_t FieldNumberByName(const std::string& name) const;
    // Number and name of field 1.
    void FirstField(uint16_t& number, std::string& name) const;
    uint8_t* GetRecordBuffer() { return RecordBuffer.data(); }
    // A zero-filled buffer of the cursor's record size.
    void AllocateRecordBuffer();
    void FreeRecordBuffer();

    // Join links (engine/sql/planner/join_rows.cpp).
    // To child: a link of the same kind or a pairing link takes the condition too; else a
    // new link.
    void AddJoin(uint8_t kind, TExpToken* tree, TSourceTable* child);
    void FreeJoins();
    bool HasJoinLinkTo(const TSourceTable& table) const;
    void PropagateJoinLevels();
    void BindJoinConditions();
    // The nested loop's reads and walks.
    void Rewind();
    void Advance();
    // A read's result taken in: AtEnd at the end (the row buffer then zeroed), another
    // failure raised.
    void TakeRead(int16_t result);
    bool FirstJoinedRow(uint8_t kind);
    // FirstJoinedRow with the first row read already (the row buffer and AtEnd hold it).
    bool JoinedRowFromRead(uint8_t kind);
    bool NextJoinedRow();
    bool AdvanceJoinChildren(int index);
    bool NextJoinedRowFromCurrent();
    // From the current row on, the first whose every link finds a first child row; false,
    // at the end, when none does.
    bool SeekRowWithLinks();

    // TColumnSource: the cursor's full-text settings.
    bool TextSearch(const std::string& searchText, const std::string& fieldText) override;
    int32_t TextOccurs(const std::string& searchText, const std::string& fieldText) override;
    // TAutoIncSource.
    int32_t LastAutoInc() override;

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
    std::vector<std::unique_ptr<TTableJoin>> Joins;  // planning
    // The cursor's key range, where the WHERE or a join link set one (planning).
    std::unique_ptr<TKeyRangeRestriction> KeyRange;
    // The table's field names as opened, and each one's position in the cursor's list.
    std::vector<std::string> FieldNames;    // planning
    std::vector<uint16_t> FieldPositions;  // planning

private:
    bool CursorOpen() const;
};

}  // namespace quarne
