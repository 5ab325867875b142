/*
 * Derives a table's database, table and correlation names from the text a parser hands over, and
 * refuses changes once the cursor is open. The database comes from the text or from the
 * statement's directory, so Query, its Statement and InMemory must be set before the table name
 * is. A correlation name set earlier survives; otherwise the bare table name fills in.
 */
#include "engine/sql/parser/source_table.h"

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/path_names.h"

namespace quarne {

bool TSourceTable::CursorOpen() const {
    return Cursor != nullptr && Cursor->IsOpen();
}

void TSourceTable::SetTableName(const std::string& name) {
    if (CursorOpen()) return;
    // The text separates database and table with "\"; paths on this platform use "/".
    const std::string normalized = NormalizePathDelimiters(name);
    if (normalized == TableName) return;
    TableName = FileBaseName(normalized, ".DAT");
    TDataDirectory* directory = Query->Statement->GetDirectory();
    const bool serverSide = directory != nullptr && directory->Session != nullptr &&
                            directory->Session->ServerSide != 0;
    const size_t delimiter = normalized.find_last_of(PathDelim);
    if (InMemory != 0) {
        DatabaseName = "Memory";
    } else if (delimiter != std::string::npos) {
        // "data/ORDERS.DAT" gives table ORDERS here and "data/" as database text, whose delimiter
        // the calls below trim.
        const std::string database = normalized.substr(0, delimiter + 1);
        DatabaseName = serverSide ? TrimBackslashes(database) : RemoveTrailingBackslashes(database);
    } else if (directory != nullptr) {
        DatabaseName = serverSide ? directory->Name : directory->Path;
    } else {
        DatabaseName.clear();
    }
    if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(const std::string& name) {
    if (CursorOpen()) return;
    if (name != CorrelationName) CorrelationName = name;
}

}  // namespace quarne
