// Tables of the SQL tests on any directory of this program: made field by field, filled
// with rows of integers and texts, and read back as texts.
#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/table_definition.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_types.h"

namespace quarne::test {

// Builds tables from short column and index lists, fills them and reads them back as strings, in a
// directory the caller supplies. MakeTestTable turns the lists into the descriptors CreateTable
// takes. AddTestRows and TestTableRows open a table by name with cursors of their own and close
// them again, so the helpers share nothing but the directory, and the table has to be made first.
// Fields are numbered from 1 in the order of the columns.
struct TColumnSpec {
    std::string Name;
    uint8_t Type = FieldType::Integer;
    uint8_t Size = 0;
    uint8_t SubType = 0;
    uint8_t Scale = 0;  // BCD decimals
};

struct TIndexSpec {
    std::string Name;  // empty: the primary index
    // Field numbers counted from 1, in key order; they go into the descriptor unchanged.
    std::vector<int> Fields;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// NULL, an integer (SMALLINT, INTEGER) or a text.
using TCell = std::variant<std::monostate, int32_t, std::string>;
using TRow = std::vector<TCell>;

inline void MakeTestTable(TDataDirectory& directory, const std::string& name,
                          const std::vector<TColumnSpec>& columns,
                          const std::vector<TIndexSpec>& indexes = {}) {
    std::vector<TFieldDescriptor> fields;
    for (const TColumnSpec& column : columns) {
        TFieldDescriptor d;
        d.FieldNumber = static_cast<int16_t>(fields.size() + 1);
        d.Name.Assign(column.Name);
        d.FieldType = column.Type;
        d.Size = column.Size;
        d.SubType = column.SubType;
        d.Scale = column.Scale;
        fields.push_back(d);
    }
    // Slots have fixed places: the primary index in slot 0, named indexes from slot 1 on, and the
    // full-text slot, which is filled in whether or not any index was listed.
    std::array<TIndexDescriptor, IndexSlotCount> slots{};
    slots[FullTextIndexSlot].Name = "Sys Text";
    slots[FullTextIndexSlot].KeyCompression = 3;
    bool noPrimary = true;
    int secondary = 0;
    for (const TIndexSpec& index : indexes) {
        // An empty name goes to slot 0 and does not count as secondary. The names "", "A" and "B"
        // end up in slots 0, 1 and 2 with secondary at 2, the count handed to CreateTable.
        const int slot = index.Name.empty() ? 0 : ++secondary;
        if (slot == 0) noPrimary = false;
        TIndexDescriptor& d = slots[static_cast<size_t>(slot)];
        d.Name = index.Name;
        d.Descending = index.Descending ? 1 : 0;
        d.CaseInsensitive = index.CaseInsensitive ? 1 : 0;
        for (size_t i = 0; i < index.Fields.size(); ++i)
            d.FieldNumbers[i] = static_cast<uint16_t>(index.Fields[i]);
    }
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable(TTableInfo{}, noPrimary, slots.data(), secondary, fields.data(),
                       static_cast<int>(fields.size()), TTextIndexParams{}, false);
}

inline void AddTestRows(TDataDirectory& directory, const std::string& name,
                        const std::vector<TRow>& rows) {
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.Open();
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    for (const TRow& row : rows) {
        // The buffer is shared by all rows, so it is reset for each one. A NULL cell sets nothing
        // below and leaves its field as InitRecord made it, which is also how an auto-increment
        // field is left to be filled.
        cursor.InitRecord(buffer.data());
        for (size_t i = 0; i < row.size(); ++i) {
            const int field = static_cast<int>(i + 1);
            if (const auto* number = std::get_if<int32_t>(&row[i])) {
                uint8_t bytes[8] = {};
                // SMALLINT takes two bytes: keeping the low 16 bits stores -3 as 0xFFFD. Any other
                // column given an integer gets four bytes, so it has to be of a four-byte type.
                if (cursor.FieldDescriptorAt(field)->FieldType == FieldType::SmallInt)
                    StoreU16LE(bytes, static_cast<uint16_t>(*number));
                else
                    StoreI32LE(bytes, *number);
                cursor.SetFieldData(field, buffer.data(), false, false, bytes);
            } else if (const auto* text = std::get_if<std::string>(&row[i])) {
                cursor.SetFieldData(field, buffer.data(), false, false, text->c_str());
            }
        }
        cursor.AppendRecord(buffer.data(), false);
    }
    cursor.Close(false);
}

// A field of a record that is no BLOB as text: "NULL", the text or the integer.
inline std::string TestCellText(TDataCursor& cursor, int field, const uint8_t* record) {
    const TFieldDescriptor* d = cursor.FieldDescriptorAt(field);
    bool isNull = false;
    uint8_t value[260] = {};
    cursor.GetFieldData(field, record, isNull, value);
    if (isNull) return "NULL";
    if (d->FieldType == FieldType::String) return reinterpret_cast<const char*>(value);
    // The cast brings the sign back: 0xFFFD loads as 65533 and becomes -3. Types not handled here
    // or above are read as 32-bit integers.
    if (d->FieldType == FieldType::SmallInt) return std::to_string(static_cast<int16_t>(LoadU16LE(value)));
    return std::to_string(LoadI32LE(value));
}

// Every record of the table in natural order, its fields' texts joined by ",".
inline std::vector<std::string> TestTableRows(TDataDirectory& directory, const std::string& name) {
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.Open();
    std::vector<std::string> rows;
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        std::string text;
        for (int field = 1; field <= cursor.GetCursorFieldCount(); ++field) {
            const TFieldDescriptor* d = cursor.FieldDescriptorAt(field);
            if (d->IsBlob()) {
                bool isNull = false;
                // Asks for the NULL flag alone, without a buffer; the content is fetched when
                // there is some.
                cursor.GetFieldData(field, buffer.data(), isNull, nullptr);
                std::vector<uint8_t> bytes;
                if (!isNull)
                    cursor.ReadRecordBlob(static_cast<uint16_t>(field), buffer.data(), bytes);
                text += (field > 1 ? "," : "") +
                        (isNull ? std::string("NULL") : std::string(bytes.begin(), bytes.end()));
                continue;
            }
            // The separator goes in front of each field but the first, so a row of two NULLs reads
            // NULL,NULL.
            text += (field > 1 ? "," : "") + TestCellText(cursor, field, buffer.data());
        }
        rows.push_back(text);
    }
    cursor.Close(false);
    return rows;
}

}  // namespace quarne::test
