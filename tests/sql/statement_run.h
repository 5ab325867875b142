// Running statements in the tests of the SQL execution: a text prepared and executed on
// the fixture's directory, the error it raises, and a table's rows read back as texts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_descriptor.h"
#include "tests/sql/sql_tables.h"

namespace quarne::test {

// What running text on statement raised (code 0 for nothing).
inline TSqlError RunTextError(TQueryStatement& statement, const std::string& text,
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

// The bytes of one of folder's files ("" when it does not exist).
inline std::string FolderFileBytes(const std::string& folder, const std::string& name) {
    std::ifstream file(folder + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A table's files as they stand: the bytes of its data, index and BLOB files.
inline std::string TableFilesOf(const std::string& folder, const std::string& table) {
    return FolderFileBytes(folder, table + ".DAT") + "|" + FolderFileBytes(folder, table + ".IDX") + "|" +
           FolderFileBytes(folder, table + ".BLB");
}

// Field n (from 0) and index slot of a table as its files store them, and the names of its
// fields.
inline TFieldDescriptor StoredFieldOf(const std::string& folder, const std::string& table, int n) {
    const std::string bytes = FolderFileBytes(folder, table + ".DAT");
    TFieldDescriptor d;
    d.Load(reinterpret_cast<const uint8_t*>(bytes.data()) + 127 + n * 768);
    return d;
}
inline TIndexDescriptor StoredIndexOf(const std::string& folder, const std::string& table, int slot) {
    const std::string bytes = FolderFileBytes(folder, table + ".IDX");
    TIndexDescriptor d;
    d.Load(reinterpret_cast<const uint8_t*>(bytes.data()) + 14 + 120 * slot);
    return d;
}
inline std::vector<std::string> FieldNamesOf(const std::string& folder, const std::string& table) {
    const std::string bytes = FolderFileBytes(folder, table + ".DAT");
    const int count = bytes[23] | (bytes[24] << 8);
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n) names.push_back(StoredFieldOf(folder, table, n).Name.Str());
    return names;
}

// t (id INTEGER primary, v INTEGER with an index, s CHAR(10)), ids 1 to count.
inline void MakeNumberedTable(TDataDirectory& directory, int count) {
    MakeTestTable(directory, "t", {{"id"}, {"v"}, {"s", FieldType::String, 10}}, {{"", {1}}, {"ByV", {2}}});
    std::vector<TRow> rows;
    for (int i = 1; i <= count; ++i) rows.push_back({i, i * 10, std::to_string(i)});
    AddTestRows(directory, "t", rows);
}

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
        return RunTextError(statement, text, params);
    }
    TSqlError RunError(const std::string& text) {
        TQueryStatement statement(Directory);
        return RunError(statement, text);
    }

    // Every record of the table in natural order, its fields' texts joined by ",".
    std::vector<std::string> TableRows(const std::string& name) { return TestTableRows(*Directory, name); }

    // The bytes of one of the directory's files ("" when it does not exist).
    std::string FileBytes(const std::string& name) const { return FolderFileBytes(Dir.Path(), name); }
    bool FileExists(const std::string& name) const {
        return std::ifstream(Dir.Path() + "/" + name).good();
    }
};

}  // namespace quarne::test
