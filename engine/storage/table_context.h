// What a table's three files need of the open table that owns them, and what their caches
// need of the cursor that asked for an item. The open table (TDataTable) implements
// TTableContext; the cursor implements TCacheCursor and the narrower interfaces that derive
// from it (the record, page and BLOB users). Declaring them here keeps the storage layer free
// of the table's and the cursor's headers, and lets the file classes be tested alone.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/engine_errors.h"
#include "engine/storage/session_settings.h"

namespace quarne {

class TTableContext {
public:
    virtual ~TTableContext() = default;

    // The settings of the session the table was opened in.
    virtual const TSessionSettings& GetSettings() const = 0;
    // Error context: the table as the user named it, and its database (directory path, or the
    // database name for remote and server-side sessions).
    virtual std::string GetTableName() const = 0;
    virtual std::string GetDirectoryName() const = 0;
    // Where temporary files of the table go (the session's private directory, with a trailing '/').
    virtual std::string GetPrivateDirectory() const = 0;
    virtual bool IsInMemory() const = 0;
    // The data header's encrypted flag; the index and BLOB files scramble with the data key then.
    virtual bool IsEncrypted() const = 0;
    // The index header's no-primary-index flag; such tables never reuse deleted record slots.
    virtual bool HasNoPrimaryIndex() const = 0;
    // While the transaction lock is held the caches grow instead of writing dirty items.
    virtual bool HoldsTransactionLock() const = 0;
    // During a post that is written back when it ends, a full index cache grows as well: the
    // post's own write-back puts its record in the data file before the index pages that
    // point at it, so a program ended in between never leaves index entries for a record the
    // data file lacks.
    virtual bool DefersIndexWriteBack() const = 0;
    virtual bool InTransaction() const = 0;
    // Set whenever any file of the table is written; cleared at close.
    virtual bool HasWritten() const = 0;
    virtual void MarkWritten() = 0;
    // Before any file of the table is written or lengthened: a post inside a transaction
    // changes only the caches and takes its write lock's writer ranges only once something
    // is to reach the files after all.
    virtual void BeforeFileChange() = 0;
    // Before a file's records, descriptors, pages (not of temporary indexes) or blocks are
    // written, by a flush or early by a full cache: the table marks its files as being
    // written back, and before records it writes the BLOB blocks they may point at.
    virtual void BeforeItemsWrite(bool records) { static_cast<void>(records); }
    // The 768-byte descriptor of the data file's field with that number (1-based), or
    // nullptr when the table has no such field. Index definitions are checked against it.
    virtual const uint8_t* GetFieldDescriptorByNumber(uint16_t fieldNumber) const = 0;

    // Raises an engine error with this table and its database as context.
    [[noreturn]] void RaiseError(uint16_t code, const std::string& field = {},
                                 const std::string& index = {}) const {
        RaiseErrorWithContext(code, {}, {}, GetDirectoryName(), GetTableName(), field, index);
    }
};

// The cursor on whose behalf a cache looks an item up. On a cache miss with strict change
// detection off, the cache first takes the table's read lock through the cursor.
class TCacheCursor {
public:
    virtual ~TCacheCursor() = default;
    // Takes the table's read lock, re-reading the headers; true when another program changed
    // the table, in which case the cursor has already re-positioned itself and the cache
    // answers not-ok so that the caller restarts its operation.
    virtual bool ReadLockTable() = 0;
};

}  // namespace quarne
