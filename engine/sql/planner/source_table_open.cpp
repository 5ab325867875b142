// TSourceTable's planning side: opening its database and cursor, the row buffer the nested
// loop reads into, and what its columns and LASTAUTOINC ask of the cursor.
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/source_table.h"
#include "engine/sql/planner/key_range.h"
#include "engine/sql/planner/table_join.h"

namespace quarne {

// Connects a source table of a query to its directory and cursor, and answers name and number
// questions about its fields. Open must come before AllocateRecordBuffer, which uses the cursor
// without a test, while the text search and autoincrement calls give a neutral answer without a
// cursor. FieldNames and FieldPositions run in parallel: Open fills both, and lookups return the
// position, so the numbers can be remapped while the names stay. The destructor releases the
// links, the cursor and then the directory.
TSourceTable::TSourceTable(TDataQuery* query)
    : Query(query), KeyRange(std::make_unique<TKeyRangeRestriction>()) {}

TSourceTable::~TSourceTable() {
    // The links drop their filters on the children's cursors before any cursor goes.
    FreeJoins();
    RecordBuffer.clear();
    Cursor.reset();
    // The directory is closed last, because the cursor was built on it.
    if (Directory != nullptr && Directory->Session != nullptr)
        Directory->Session->CloseDataDirectory(Directory);
}

void TSourceTable::Open(TDataQuery& query, bool writable) {
    TDataDirectory* own = query.Statement->GetDirectory();
    TDataSession* session = own != nullptr ? own->Session : nullptr;
    if (session == nullptr) RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {},
                                                  "The statement has no database");
    // A directory from an earlier Open is reused, so repeated calls leave just one to close in the
    // destructor.
    if (Directory == nullptr) {
        if (InMemory != 0) {
            std::string path;
            session->DoGetMemoryDirectory(path);
            Directory = session->OpenDataDirectory("Memory", path);
        } else if (session->ServerSide == 0) {
            Directory = session->OpenDataDirectory("", DatabaseName);
        } else {
            std::string path;
            session->DoGetDatabaseDirectory(DatabaseName, path);
            Directory = session->OpenDataDirectory(DatabaseName, path);
        }
    }
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(TableName);
    Cursor->SetReadOnly(!writable);
    Cursor->SetExclusive(false);
    Cursor->SetInMemory(InMemory != 0);
    Cursor->SetSqlSource(true);
    Cursor->SetPasswordCallback(&TDataQuery::SqlPasswordCallback, &query);
    // Takes the callback off on every way out, including a throw from Open, so the cursor does not
    // keep a pointer to the query.
    struct TCallbackRemoval {
        TDataCursor& Cursor;
        ~TCallbackRemoval() { Cursor.SetPasswordCallback(nullptr, nullptr); }
    } removal{*Cursor};
    Cursor->Open();
    FieldNames.clear();
    FieldPositions.clear();
    for (uint16_t position = 1; position <= Cursor->GetCursorFieldCount(); ++position) {
        FieldNames.push_back(Cursor->FieldDescriptorAt(position)->Name.Str());
        FieldPositions.push_back(position);
    }
    // A buffer sized for an earlier cursor may not fit this one, so it is dropped and must be
    // allocated again after Open.
    RecordSize = 0;
    RecordBuffer.clear();
}

uint16_t TSourceTable::FieldNumberByName(const std::string& name) const {
    for (size_t i = 0; i < FieldNames.size(); ++i)
        if (SameFieldName(FieldNames[i], name)) return FieldPositions[i];
    // Positions start at 1, which leaves 0 free to mean that no field has the name.
    return 0;
}

void TSourceTable::FirstField(uint16_t& number, std::string& name) const {
    number = 0;
    name.clear();
    if (Cursor == nullptr || Cursor->GetCursorFieldCount() == 0) return;
    const TFieldDescriptor* field = Cursor->FieldDescriptorAt(1);
    if (field == nullptr) return;
    number = 1;
    name = field->Name.Str();
}

void TSourceTable::AllocateRecordBuffer() {
    FreeRecordBuffer();
    RecordSize = Cursor->GetCursorRecordSize();
    RecordBuffer.assign(RecordSize, 0);
}

void TSourceTable::FreeRecordBuffer() {
    RecordBuffer.clear();
    RecordSize = 0;
}

bool TSourceTable::TextSearch(const std::string& searchText, const std::string& fieldText) {
    return Cursor != nullptr && Cursor->TextSearch(searchText, fieldText);
}

int32_t TSourceTable::TextOccurs(const std::string& searchText, const std::string& fieldText) {
    return Cursor != nullptr ? Cursor->TextOccurs(searchText, fieldText) : 0;
}

int32_t TSourceTable::LastAutoInc() {
    return Cursor != nullptr && Cursor->IsOpen() ? Cursor->GetLastAutoInc() : 0;
}

}  // namespace quarne
