// Tables for the planner's tests: made field by field in the fixture's directory, filled
// with rows of integers and texts, and the planned queries' rows read back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/session/table_definition.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_test_support.h"

namespace quarne::test {

struct TColumnSpec {
    std::string Name;
    uint8_t Type = FieldType::Integer;
    uint8_t Size = 0;
    uint8_t SubType = 0;
    uint8_t Scale = 0;  // BCD decimals
};

struct TIndexSpec {
    std::string Name;  // empty: the primary index
    std::vector<int> Fields;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// NULL, an integer (SMALLINT, INTEGER) or a text.
using TCell = std::variant<std::monostate, int32_t, std::string>;
using TRow = std::vector<TCell>;

class SqlTableTest : public SqlTest {
protected:
    void MakeTable(const std::string& name, const std::vector<TColumnSpec>& columns,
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
        std::array<TIndexDescriptor, IndexSlotCount> slots{};
        slots[FullTextIndexSlot].Name = "Sys Text";
        slots[FullTextIndexSlot].KeyCompression = 3;
        bool noPrimary = true;
        int secondary = 0;
        for (const TIndexSpec& index : indexes) {
            const int slot = index.Name.empty() ? 0 : ++secondary;
            if (slot == 0) noPrimary = false;
            TIndexDescriptor& d = slots[static_cast<size_t>(slot)];
            d.Name = index.Name;
            d.Descending = index.Descending ? 1 : 0;
            d.CaseInsensitive = index.CaseInsensitive ? 1 : 0;
            for (size_t i = 0; i < index.Fields.size(); ++i)
                d.FieldNumbers[i] = static_cast<uint16_t>(index.Fields[i]);
        }
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.CreateTable(TTableInfo{}, noPrimary, slots.data(), secondary, fields.data(),
                           static_cast<int>(fields.size()), TTextIndexParams{}, false);
    }

    void AddRows(const std::string& name, const std::vector<TRow>& rows) {
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.Open();
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        for (const TRow& row : rows) {
            cursor.InitRecord(buffer.data());
            for (size_t i = 0; i < row.size(); ++i) {
                const int field = static_cast<int>(i + 1);
                if (const auto* number = std::get_if<int32_t>(&row[i])) {
                    uint8_t bytes[8] = {};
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

    // A field of a table's current row as text: "NULL", the number or the text.
    static std::string CellText(TSourceTable& table, int field) {
        TDataCursor& cursor = *table.Cursor;
        const TFieldDescriptor* d = cursor.FieldDescriptorAt(field);
        bool isNull = false;
        uint8_t value[260] = {};
        cursor.GetFieldData(field, table.RecordBuffer.data(), isNull, value);
        if (isNull) return "NULL";
        if (d->FieldType == FieldType::String) return reinterpret_cast<const char*>(value);
        if (d->FieldType == FieldType::SmallInt) return std::to_string(static_cast<int16_t>(LoadU16LE(value)));
        return std::to_string(LoadI32LE(value));
    }

    // Every joined row of a prepared query, each as the named columns' texts joined by ",",
    // after the run's planning steps.
    static std::vector<std::string> JoinedRows(TDataQuery& query,
                                               const std::vector<std::string>& columns) {
        query.PlanRun();
        std::vector<std::string> rows;
        for (bool row = query.FirstRow(); row; row = query.NextRow()) {
            if (!ResidueHolds(query)) continue;
            std::string text;
            for (const std::string& column : columns) {
                const size_t dot = column.find('.');
                TSourceTable* table = query.FindSourceTable(column.substr(0, dot));
                if (!text.empty()) text += ",";
                text += CellText(*table, table->FieldNumberByName(column.substr(dot + 1)));
            }
            rows.push_back(text);
        }
        return rows;
    }

    // The join and WHERE residues of the current joined row (the execution's test).
    static bool ResidueHolds(TDataQuery& query) {
        for (TExpToken* residue : {query.JoinResidue.get(), query.WhereResidue.get()}) {
            if (residue == nullptr) continue;
            TTokenTreePtr prepared;
            const TExpToken* tree = residue;
            if (residue == query.JoinResidue.get()) {
                prepared.reset(PrepareExpression(residue, &query, &TDataQuery::GetSourceColumnValue,
                                                 true, false, query.LanguageId, query.SortId));
                tree = prepared.get();
            }
            TValuePtr value(EvaluateExpression(tree, nullptr, &query, query.LanguageId, query.SortId,
                                               &TDataQuery::GetSourceColumnValue));
            if (value->IsNull != 0 || LoadU16LE(value->Value) == 0) return false;
        }
        return true;
    }
};

}  // namespace quarne::test
