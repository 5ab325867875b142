// TDataCursor: creating, deleting and renaming the cursor's table. The directory does the
// file work (data_directory.h); the cursor checks the definition and its own state first and
// raises the directory's refusals with its table and database as context.
#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_directory.h"

namespace quarne {

// Every check runs before the remote branch, so a bad definition or a wrong cursor state raises
// before a request is sent or a file is touched. The local path receives the new table open with
// one reference and must give it back through CloseTable on both the normal and the failing exit.
void TDataCursor::CreateTable(const TTableInfo& info, bool noPrimaryIndex,
                              TIndexDescriptor* indexes, int secondaryCount,
                              TFieldDescriptor* fields, int fieldCount,
                              const TTextIndexParams& textParams, bool overwrite) {
    CheckClosed();
    CheckTableNameWithoutPath();
    CheckExclusive();
    CheckWritable();
    ValidateTableDefinition(info.LanguageId, info.SortId, false, noPrimaryIndex, indexes,
                            secondaryCount, fields, fieldCount, 0, info.BlobBlockSize,
                            info.Password, info.Encrypted);
    if (Remote)
        return Remote->CreateTable(info, noPrimaryIndex, indexes, secondaryCount, fields,
                                   fieldCount, textParams, overwrite);
    // Only the local path tests for an existing table here; a remote create passes the overwrite
    // flag on with the request.
    if (!overwrite && Directory->TableExists(TableName, InMemory)) RaiseError(QUARNE_TABLEEXISTS);
    TDataTable* table = nullptr;
    const int16_t result = Directory->CreateTable(TableName, fields, fieldCount, indexes,
                                                  secondaryCount, textParams, info, Temporary,
                                                  InMemory, table);
    // The directory answers with negated codes, so the sign is turned back first: -11013 is raised
    // as 11013.
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
    // Without this close a failure would leave the table registered and referenced, and later
    // renames or deletes of that name would be refused as in use.
    try {
        TextUpkeep.StoreNewTableParams(*table, info, textParams);
    } catch (...) {
        Directory->CloseTable(table, false, false, false);
        throw;
    }
    Directory->CloseTable(table, false, false, false);
}

void TDataCursor::DeleteTable() {
    CheckClosed();
    uint8_t header[DataHeaderSize];
    // The header's bytes are not used afterwards. The call stands before the remote branch, so an
    // exception from it stops the delete in both kinds of session.
    ReadDataHeader(header);
    if (Remote) return Remote->DeleteTable();
    const int16_t result = Directory->DeleteTable(TableName, InMemory);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
}

void TDataCursor::RenameTable(const std::string& newName) {
    CheckClosed();
    uint8_t header[DataHeaderSize];
    ReadDataHeader(header);
    if (Remote) return Remote->RenameTable(newName);
    const int16_t result = Directory->RenameTable(TableName, newName, false, InMemory);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
}

}  // namespace quarne
