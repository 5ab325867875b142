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
#include "tests/sql/sql_directory.h"
#include "tests/sql/sql_test_support.h"

namespace quarne::test {

class SqlTableTest : public SqlTest {
protected:
    void MakeTable(const std::string& name, const std::vector<TColumnSpec>& columns,
                   const std::vector<TIndexSpec>& indexes = {}) {
        MakeTestTable(*Directory, name, columns, indexes);
    }
    void AddRows(const std::string& name, const std::vector<TRow>& rows) {
        AddTestRows(*Directory, name, rows);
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
