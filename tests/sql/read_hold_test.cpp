// A SELECT's fill holds its source tables for reading over many rows instead of locking
// each read, and still lets another program's writer in within moments, and every handler
// it calls runs with the tables given back: a child program updates a joined table during
// one long fill, with a table-level lock wait far shorter than the fill.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_table.h"
#include "tests/sql/select_results.h"
#include "tests/sql/statement_run.h"
#include "tests/support/child_process.h"

namespace quarne::test {
namespace {

// Waits for table-level locks about 100 ms at most.
constexpr int32_t WriterTries = 21;
constexpr int32_t WriterWait = 5;

// Argument: the directory. "update N" runs N one-record UPDATEs of b, each its own
// statement; answered "ok" or the first error code.
QUARNE_TEST_CHILD(sql_writer) {
    StartEngine();
    SetTableLockRetryForTests(WriterTries, WriterWait);
    int result = 0;
    {
        TDataDirectory* directory = GetEngineSession()->OpenDataDirectory("", args.at(0));
        TQueryStatement update(directory);
        update.Prepare("UPDATE b SET V = V + 1 WHERE ID = 1");
        std::string line;
        while (ChildReceive(line)) {
            const int count = std::stoi(line.substr(line.find(' ') + 1));
            std::string reply = "ok";
            try {
                for (int i = 0; i < count; ++i) update.Execute(nullptr);
            } catch (const EEngineError& e) {
                reply = std::to_string(e.ErrorCode);
                result = 1;
            }
            ChildSend(reply);
        }
    }
    ResetTableLockRetry();
    StopEngine();
    return result;
}

constexpr int Rows = 600;

class ReadHolds : public SqlRunTest {
protected:
    void SetUp() override {
        SqlRunTest::SetUp();
        MakeTable("a", {{"ID", FieldType::Integer}, {"G", FieldType::Integer}}, {{"", {1}}});
        MakeTable("b", {{"ID", FieldType::Integer}, {"G", FieldType::Integer}, {"V", FieldType::Integer}},
                  {{"", {1}}, {"ByG", {2}}});
        std::vector<TRow> a, b;
        for (int i = 1; i <= Rows; ++i) {
            a.push_back({i, 1});
            b.push_back({i, 1, 0});
        }
        AddRows("a", a);
        AddRows("b", b);
    }

    // Every a row joined to every b row, COUNT(*) and SUM(b.V), with the handler called at
    // every tenth of the driving table.
    std::string RunJoin() {
        Session->SetProgressSteps(10);
        TQueryStatement statement(Directory);
        statement.SetProgressHandler(this, &ReadHolds::OnProgress);
        statement.Prepare("SELECT COUNT(*), SUM(b.V) FROM a JOIN b ON b.G = a.G");
        const TResult result = ReadWholeResult(statement.Execute());
        return result.Rows.empty() ? std::string() : result.Rows.front();
    }

    static void OnProgress(void* self, TQueryStatement&, uint16_t percent, uint8_t&) {
        auto& test = *static_cast<ReadHolds*>(self);
        test.Percents.push_back(percent);
        if (test.Watch != nullptr && test.Watch->HoldsReadHold()) test.HeldInHandler = true;
        if (test.Percents.size() == 1 && test.AtFirstReport) test.AtFirstReport();
    }

    std::vector<uint16_t> Percents;
    TDataTable* Watch = nullptr;
    bool HeldInHandler = false;
    std::function<void()> AtFirstReport;
};

// Inside the handler the tables are not held: another program writes at once.
TEST_F(ReadHolds, TheHandlerRunsWithTheTablesGivenBack) {
    TChildProcess writer("sql_writer", {Dir.Path()});
    TDataCursor watcher(Directory);
    watcher.SetTableName("b");
    watcher.Open();
    Watch = watcher.GetTable();
    AtFirstReport = [&] {
        writer.Send("update 3");
        EXPECT_EQ(writer.Expect(), "ok");
    };
    const std::string row = RunJoin();
    EXPECT_EQ(row.substr(0, row.find('|')), std::to_string(Rows * Rows));
    EXPECT_GE(Percents.size(), 10u);
    EXPECT_FALSE(HeldInHandler);
    EXPECT_FALSE(Watch->HoldsReadHold());
    watcher.Close(false);
    EXPECT_EQ(TableRows("b").front(), "1,1,3");
}

// During the fill, between handler calls, a writer of another program gets in within its
// short wait, one update after another, however long the fill still runs.
TEST_F(ReadHolds, AnotherProgramsWriterGetsInDuringALongFill) {
    TChildProcess writer("sql_writer", {Dir.Path()});
    AtFirstReport = [&] { writer.Send("update 20"); };
    const std::string row = RunJoin();
    EXPECT_EQ(writer.Expect(), "ok");
    EXPECT_EQ(row.substr(0, row.find('|')), std::to_string(Rows * Rows));
    EXPECT_EQ(TableRows("b").front(), "1,1,20");
    // The next fill reads the writer's changes: every b row joins every a row.
    Percents.clear();
    AtFirstReport = nullptr;
    EXPECT_EQ(RunJoin(), std::to_string(Rows * Rows) + "|" + std::to_string(20 * Rows));
}

}  // namespace
}  // namespace quarne::test
