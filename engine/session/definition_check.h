// TDefinitionCheck: the checks of a table definition before a create or a restructure, and
// of a field list a cursor installs. They run in a fixed order and the first violation
// raises with the database and table (and the field or index it is about) as context;
// nothing is written before. The checks write their normalisations (trimmed names, sizes,
// offsets, key sizes) into the caller's descriptors. A field name longer than a descriptor
// holds arrives with its length byte above 30 and is refused.
//
// A checker holds only its context and is made for each check (the cursor's Validate
// methods, data_cursor_definition.cpp); it reads no table, so a definition is checked the
// same way before any file exists. Thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_descriptor.h"

namespace quarne {

class TDefinitionCheck {
public:
    // numbersMayDiffer: a restructure (or its copy) numbers fields by the old table's
    // numbers, so field numbers need not be positions.
    TDefinitionCheck(std::string database, std::string table, bool numbersMayDiffer)
        : Database(std::move(database)), Table(std::move(table)), NumbersMayDiffer(numbersMayDiffer) {}

    // indexes: slots 0 (primary), 1..secondaryCount and 32 (full text), IndexSlotCount long.
    // The password of an encrypted table, the language, the counts and the BLOB block size,
    // then the fields, their limits under the new table's language, and the indexes.
    void CheckTable(uint16_t languageId, uint16_t sortId, bool computedAllowed,
                    bool noPrimaryIndex, TIndexDescriptor* indexes, int secondaryCount,
                    TFieldDescriptor* fields, int fieldCount, int32_t startingAutoInc,
                    uint32_t blobBlockSize, const std::string& password, bool encrypted);
    // assignOffsets: a table's own definition (offsets from byte 9, the auto-increment field
    // at 5, numbers that are positions unless they may differ).
    void CheckFields(bool computedAllowed, TFieldDescriptor* fields, int count,
                     bool assignOffsets);
    void CheckIndexes(bool noPrimaryIndex, TIndexDescriptor* indexes, int secondaryCount,
                      const TFieldDescriptor* fields, int fieldCount);

private:
    [[noreturn]] void Raise(uint16_t code, const std::string& field = {},
                            const std::string& index = {}, const std::string& detail = {}) const;

    std::string Database;
    std::string Table;
    bool NumbersMayDiffer;
};

}  // namespace quarne
