// Whole results of the SQL tests: each visible column's name and type, each row's values
// as texts, and the items and tags tables many of them read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_formats.h"
#include "tests/sql/sql_directory.h"

namespace quarne::test {

// Runs a statement and turns its result into strings that a test can compare whole. RunForResult
// prepares and executes; ReadWholeResult then takes names and types from the field descriptors and
// walks the records from the start, with ValueText turning each visible field into text. NULL
// becomes the word NULL, and dates and times stay the bare numbers they are stored as.
// MakeItemsAndTags fills two tables from which expected results can be worked out by hand.
inline const char* TypeName(uint8_t type) {
    switch (type) {
        case FieldType::String:
            return "STRING";
        case FieldType::Date:
            return "DATE";
        case FieldType::Blob:
            return "BLOB";
        case FieldType::Boolean:
            return "BOOLEAN";
        case FieldType::SmallInt:
            return "SMALLINT";
        case FieldType::Integer:
            return "INTEGER";
        case FieldType::Float:
            return "FLOAT";
        case FieldType::Bcd:
            return "BCD";
        case FieldType::Time:
            return "TIME";
        case FieldType::TimeStamp:
            return "TIMESTAMP";
        case FieldType::Word:
            return "WORD";
        case FieldType::LargeInt:
            return "LARGEINT";
        default:
            return "?";
    }
}

// A whole result: "name:TYPE" per visible column, each row's values joined by "|".
struct TResult {
    std::vector<std::string> Columns;
    std::vector<std::string> Rows;
    int32_t RowsAffected = 0;
};

inline std::string ValueText(TDataCursor& cursor, int field, const uint8_t* record) {
    const TFieldDescriptor& d = *cursor.FieldDescriptorAt(field);
    bool isNull = true;
    if (d.FieldType == FieldType::Blob) {
        // A null buffer asks for nothing but the NULL flag. The bytes are then fetched through
        // ReadRecordBlob, which takes a non-const record, hence the const_cast below.
        cursor.GetFieldData(field, record, isNull, nullptr);
        if (isNull) return "NULL";
        std::vector<uint8_t> bytes;
        EXPECT_EQ(cursor.ReadRecordBlob(field, const_cast<uint8_t*>(record), bytes), 0);
        return std::string(bytes.begin(), bytes.end());
    }
    uint8_t v[FieldValueBufferSize] = {};
    cursor.GetFieldData(field, record, isNull, v);
    if (isNull) return "NULL";
    switch (d.FieldType) {
        case FieldType::String:
            return reinterpret_cast<const char*>(v);
        case FieldType::SmallInt:
            return std::to_string(LoadI16LE(v));
        case FieldType::Word:
            return std::to_string(LoadU16LE(v));
        case FieldType::Integer:
        case FieldType::Date:
        case FieldType::Time:
            return std::to_string(LoadI32LE(v));
        case FieldType::LargeInt:
            return std::to_string(LoadI64LE(v));
        case FieldType::Float:
        case FieldType::TimeStamp:
            return FloatToEngineText(LoadDoubleLE(v));
        case FieldType::Bcd:
            return CurrencyToEngineText(BcdToCurrency(v));
        case FieldType::Boolean:
            return LoadU16LE(v) != 0 ? "TRUE" : "FALSE";
        default:
            return "?";
    }
}

inline TResult ReadWholeResult(TDataCursor* cursor) {
    TResult result;
    // Without a cursor there is nothing to read, and the caller gets no columns and no rows.
    if (cursor == nullptr) return result;
    for (int i = 1; i <= cursor->GetCursorFieldCount(); ++i) {
        const TFieldDescriptor& d = *cursor->FieldDescriptorAt(i);
        if (d.Hidden == 0) result.Columns.push_back(d.Name.Str() + ":" + TypeName(d.FieldType));
    }
    std::vector<uint8_t> record(cursor->GetCursorRecordSize());
    // Rewinds first, so the rows are complete wherever the cursor stood. A nonzero code from
    // GetNextRecord ends the loop.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
        std::string row;
        for (int i = 1; i <= cursor->GetCursorFieldCount(); ++i) {
            // Hidden fields are skipped here just as in the column list above, so that values and
            // names stay in step.
            if (cursor->FieldDescriptorAt(i)->Hidden != 0) continue;
            if (i > 1) row += "|";
            row += ValueText(*cursor, i, record.data());
        }
        result.Rows.push_back(row);
    }
    return result;
}

// Runs text on statement (a failure fails the test): its whole result and rows affected.
inline TResult RunForResult(TQueryStatement& statement, const std::string& text) {
    TResult result;
    try {
        statement.Prepare(text);
        result = ReadWholeResult(statement.Execute());
        // Set after the assignment above, which replaces the whole struct and would wipe it out.
        result.RowsAffected = statement.RowsAffected;
    } catch (const EEngineError& e) {
        // The exception stops here: the test is marked as failed with the text and the error, and
        // the caller goes on with an empty result.
        ADD_FAILURE() << text << "\n  raised " << e.ErrorCode << ": " << e.Context[ecDetail];
    }
    return result;
}

// Items with an auto-increment identity, and tags naming some of them.
inline void MakeItemsAndTags(TDataDirectory& directory) {
    MakeTestTable(directory, "items",
                  {{"ID", FieldType::Integer, 0, FieldSubType::AutoInc},
                   {"NAME", FieldType::String, 10},
                   {"GRP", FieldType::Integer},
                   {"QTY", FieldType::Integer}});
    // ID is left empty for the auto-increment to fill, which gives 1 to 6 in this order. Kiwi has
    // no QTY, so a condition such as QTY > 4 passes over it, and apple appears twice, in groups 1
    // and 3.
    AddTestRows(directory, "items",
                {{{}, "apple", 1, 5},
                 {{}, "pear", 1, 3},
                 {{}, "fig", 2, 8},
                 {{}, "kiwi", 2, {}},
                 {{}, "plum", 3, 1},
                 {{}, "apple", 3, 5}});
    MakeTestTable(directory, "tags",
                  {{"NAME", FieldType::String, 10}, {"TAG", FieldType::String, 10}});
    // Apple and fig match items and nut matches none, while pear, kiwi and plum have no tag.
    AddTestRows(directory, "tags", {{"apple", "red"}, {"fig", "green"}, {"nut", "brown"}});
}

}  // namespace quarne::test
