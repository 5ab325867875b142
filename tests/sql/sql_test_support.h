// Shared bits of the SQL layer's tests: a started engine with a database directory in a
// fresh temporary directory, statements prepared on it, and the error a text raises.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

// What a prepare raised: the code (0 for nothing) and the detail text.
struct TSqlError {
    uint16_t Code = 0;
    std::string Detail;
    std::string Message;
};

class SqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartEngine();
        Session = GetEngineSession();
        Directory = Session->OpenDataDirectory("Games", Dir.Path());
    }
    void TearDown() override { StopEngine(); }

    // A statement with text prepared; a failure fails the test.
    std::unique_ptr<TQueryStatement> Prepared(const std::string& text) {
        auto statement = std::make_unique<TQueryStatement>(Directory);
        try {
            statement->Parse(text);
        } catch (const EEngineError& e) {
            ADD_FAILURE() << text << "\n  raised " << e.ErrorCode << ": " << e.Context[ecDetail];
        }
        return statement;
    }
    TSqlError ErrorOf(const std::string& text) {
        TQueryStatement statement(Directory);
        TSqlError error;
        try {
            statement.Parse(text);
        } catch (const EEngineError& e) {
            error.Code = e.ErrorCode;
            error.Detail = e.Context[ecDetail];
            error.Message = e.ErrorMessage;
        }
        return error;
    }

    TTempDir Dir;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
};

}  // namespace quarne::test
