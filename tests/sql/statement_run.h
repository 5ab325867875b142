// Running statements in the tests of the SQL execution: a text prepared and executed on
// the fixture's directory, the error it raises, and a table's rows read back as texts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/sql/sql_tables.h"

namespace quarne::test {

class SqlRunTest : public SqlTableTest {
protected:
    // The statement after its text ran; a failure fails the test.
    std::unique_ptr<TQueryStatement> Run(const std::string& text,
                                         const TParamValues* params = nullptr) {
        auto statement = std::make_unique<TQueryStatement>(Directory);
        try {
            statement->Prepare(text);
            statement->Execute(params);
        } catch (const EEngineError& e) {
            ADD_FAILURE() << text << "\n  raised " << e.ErrorCode << ": " << e.Context[ecDetail];
        }
        return statement;
    }
    // What running text on statement raised (code 0 for nothing).
    static TSqlError RunError(TQueryStatement& statement, const std::string& text,
                              const TParamValues* params = nullptr) {
        TSqlError error;
        try {
            statement.Prepare(text);
            statement.Execute(params);
        } catch (const EEngineError& e) {
            error.Code = e.ErrorCode;
            error.Detail = e.Context[ecDetail];
            error.Message = e.ErrorMessage;
        }
        return error;
    }
    TSqlError RunError(const std::string& text) {
        TQueryStatement statement(Directory);
        return RunError(statement, text);
    }

    // Every record of the table in natural order, its fields' texts joined by ",".
    std::vector<std::string> TableRows(const std::string& name) {
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.Open();
        std::vector<std::string> rows;
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            std::string text;
            for (int field = 1; field <= cursor.GetCursorFieldCount(); ++field) {
                const TFieldDescriptor* d = cursor.FieldDescriptorAt(field);
                bool isNull = false;
                uint8_t value[260] = {};
                if (d->IsBlob()) {
                    cursor.GetFieldData(field, buffer.data(), isNull, nullptr);
                    std::vector<uint8_t> bytes;
                    if (!isNull) cursor.ReadRecordBlob(static_cast<uint16_t>(field), buffer.data(), bytes);
                    text += (field > 1 ? "," : "") +
                            (isNull ? std::string("NULL") : std::string(bytes.begin(), bytes.end()));
                    continue;
                }
                cursor.GetFieldData(field, buffer.data(), isNull, value);
                std::string cell = "NULL";
                if (!isNull && d->FieldType == FieldType::String)
                    cell = reinterpret_cast<const char*>(value);
                else if (!isNull && d->FieldType == FieldType::SmallInt)
                    cell = std::to_string(static_cast<int16_t>(LoadU16LE(value)));
                else if (!isNull)
                    cell = std::to_string(LoadI32LE(value));
                text += (field > 1 ? "," : "") + cell;
            }
            rows.push_back(text);
        }
        cursor.Close(false);
        return rows;
    }

    // The bytes of one of the directory's files ("" when it does not exist).
    std::string FileBytes(const std::string& name) const {
        std::ifstream file(Dir.Path() + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    bool FileExists(const std::string& name) const {
        return std::ifstream(Dir.Path() + "/" + name).good();
    }
};

}  // namespace quarne::test
