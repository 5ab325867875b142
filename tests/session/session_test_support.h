// Shared bits of the session layer's tests: a fixture with a started engine and a database
// directory in a fresh temporary directory, a small table definition (ID auto-increment,
// NAME string 20, NOTES memo; primary index on ID, optional secondary "ByName" on NAME),
// records appended the way a post will write them until editing comes through the cursor,
// and the peer program that opens a cursor on command (cursor_peer, session_test_support.cpp).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "tests/support/child_process.h"
#include "tests/support/field_builders.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

// What a call raised: its code (0 for nothing) and its context texts.
struct TRaised {
    uint16_t Code = 0;
    std::string Context[7];
    std::string Database() const { return Context[ecDatabase]; }
    std::string Table() const { return Context[ecTable]; }
    std::string Field() const { return Context[ecField]; }
    std::string Index() const { return Context[ecIndex]; }
};

template <typename F>
TRaised RaisedBy(F&& call) {
    TRaised raised;
    try {
        call();
    } catch (const EEngineError& e) {
        raised.Code = e.ErrorCode;
        for (int i = 0; i < 7; ++i)
            raised.Context[i] = e.Context[i];
    }
    return raised;
}

template <typename F>
uint16_t CodeOf(F&& call) {
    return RaisedBy(std::forward<F>(call)).Code;
}

// The record image: ID at 5 (the record's own auto-increment value), NAME's flag at 9 and
// its characters from 10, NOTES at 31.
constexpr int NameOffset = 9;

struct TTestDefinition {
    std::vector<TFieldDescriptor> Fields;
    std::array<TIndexDescriptor, IndexSlotCount> Indexes{};
    int SecondaryCount = 0;
    TTableInfo Info;
};

TTestDefinition TestDefinition(bool withSecondary = false);

// Checks the definition with a closed cursor and creates the table; the directory gives
// the new table back at once.
void CreateTestTable(TDataDirectory& directory, const std::string& name,
                     const TTableInfo& info = {}, bool inMemory = false,
                     bool withSecondary = false);

// Appends a record named name through the cursor's table under the cursor's write lock, as
// a post does, and writes it back.
int32_t AppendRecord(TDataCursor& cursor, const std::string& name);
// A record appended inside a transaction (no write lock, no write-back).
int32_t AppendBuffered(TDataTable& table, const std::string& name);

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TDataCursor> NewCursor(const std::string& name,
                                           TDataDirectory* directory = nullptr);
    std::unique_ptr<TDataCursor> OpenCursor(const std::string& name, bool exclusive = false,
                                            TDataDirectory* directory = nullptr);
    // A peer program with a cursor open on the table (non-exclusive).
    std::unique_ptr<TChildProcess> Peer(const std::string& table);
    static void Ask(TChildProcess& peer, const std::string& command, const std::string& expected);

    TTempDir Dir;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
    std::string Path;  // with a trailing '/'
};

}  // namespace quarne::test
