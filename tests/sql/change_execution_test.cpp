// The data changes run: INSERT, UPDATE and DELETE over small tables, each record changed
// once whatever the change does to the conditions and indexes that found it, the
// statement's own transaction with its commit interval, progress and its abort, and the
// statement loop over a text of several statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "tests/sql/statement_run.h"

namespace quarne {
namespace {

using test::SqlRunTest;
using Rows = std::vector<std::string>;

class ChangeExecution : public SqlRunTest {
protected:
    // t (id INTEGER primary, v INTEGER with an index, s CHAR(10)), ids 1 to 5.
    void MakeNumbered(int count = 5) { test::MakeNumberedTable(*Directory, count); }
};

TEST_F(ChangeExecution, InsertSelectAppendsTheResultRows) {
    MakeNumbered(4);
    MakeTable("r", {{"n"}, {"s", FieldType::String, 10}, {"m", FieldType::Blob, 0, FieldSubType::Memo}});
    // A live result (one table, no ordering) and result tables (grouped, calculated).
    struct TCase {
        const char* Text;
        bool Live;
        int Count;
        Rows After;
    } cases[] = {
        {"INSERT INTO r SELECT id, s, s FROM t WHERE id > 2", true, 2, {"3,3,3", "4,4,4"}},
        {"INSERT INTO r (s, n) SELECT s, id * 100 FROM t WHERE id < 3 ORDER BY 2 DESC", false, 2,
         {"200,2,NULL", "100,1,NULL"}},
        {"INSERT INTO r (n) SELECT COUNT(*) FROM t", false, 1, {"4,NULL,NULL"}},
        {"INSERT INTO r (n) SELECT id FROM t WHERE id > 10", true, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto statement = Run(c.Text);
        EXPECT_EQ(statement->MasterQuery->SourceQuery->LiveResult, c.Live ? 1 : 0);
        EXPECT_EQ(statement->RowsAffected, c.Count);
        EXPECT_EQ(TableRows("r"), c.After);
        Run("DELETE FROM r");
    }
    // A SELECT of the target itself reads it as it was before the first append.
    EXPECT_EQ(Run("INSERT INTO t (id, v) SELECT id + 10, v FROM t")->RowsAffected, 4);
    EXPECT_EQ(TableRows("t").size(), 8u);
    // A value that does not convert fails the statement and takes back its appends.
    Run("INSERT INTO r (s) VALUES ('7'); INSERT INTO r (s) VALUES ('x')");
    const test::TSqlError error = RunError("INSERT INTO r (n) SELECT s FROM r");
    EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
    EXPECT_EQ(TableRows("r"), (Rows{"NULL,7,NULL", "NULL,x,NULL"}));
}

TEST_F(ChangeExecution, AResidueOverTwoTablesReadsEachTablesOwnRow) {
    // The condition in parentheses names both tables: it is tested on each joined row, every
    // column read from its own table's record (u's NULL through the column reader).
    struct TCase {
        const char* Residue;
        int Count;
        Rows After;
    } cases[] = {
        {"(t.a > 25 OR u.c < 8)", 2, {"0,1", "20,2", "0,3"}},
        {"(t.a < 15 AND u.c > 7)", 1, {"0,1", "20,2", "30,3"}},
        {"(t.a = 30 OR u.c = 99)", 1, {"10,1", "20,2", "0,3"}},
        {"(u.c < 8 OR t.a = 20)", 2, {"0,1", "0,2", "30,3"}},
        // Two-valued: NULL <> 5 holds.
        {"(u.c <> 5 AND t.a >= 20)", 2, {"10,1", "0,2", "0,3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Residue);
        MakeTable("t", {{"a", FieldType::SmallInt}, {"b"}});
        MakeTable("u", {{"b"}, {"c"}});
        AddRows("t", {{10, 1}, {20, 2}, {30, 3}});
        AddRows("u", {{1, 7}, {1, 8}, {3, 9}, {2, std::monostate{}}});
        const std::string text =
            std::string("UPDATE t SET a = 0 FROM t, u WHERE t.b = u.b AND ") + c.Residue;
        EXPECT_EQ(Run(text)->RowsAffected, c.Count);
        EXPECT_EQ(TableRows("t"), c.After);
        Run("DROP TABLE t");
        Run("DROP TABLE u");
    }
}

TEST_F(ChangeExecution, MarkersAfterTheFirstStatementAreRefusedWithBoundValues) {
    MakeTable("t", {{"id"}, {"v"}});
    AddRows("t", {{std::monostate{}, 1}, {5, 2}});
    TFieldDescriptor descriptor = MakeParamDescriptor(1, "p", FieldType::Integer, 0, 4, 0, 0);
    uint8_t buffer[5] = {1};
    StoreI32LE(buffer + 1, 5);
    const TFieldDescriptor* descriptors[] = {&descriptor};
    TParamValues params;
    params.Descriptors = descriptors;
    params.Count = 1;
    params.Buffer = buffer;
    params.BufferSize = sizeof buffer;
    // The DELETE's marker would stand for NULL and pick the record without an id.
    TQueryStatement statement(Directory);
    const test::TSqlError error =
        RunError(statement, "UPDATE t SET v = 7 WHERE id = ?; DELETE FROM t WHERE id = ?", &params);
    EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
    EXPECT_NE(error.Detail.find("first statement only"), std::string::npos) << error.Detail;
    EXPECT_EQ(TableRows("t"), (Rows{"NULL,1", "5,7"}));
    // Without values the text runs as written.
    Run("UPDATE t SET v = 8 WHERE id = 5; DELETE FROM t WHERE id = 5");
    EXPECT_EQ(TableRows("t"), (Rows{"NULL,1"}));
}

TEST_F(ChangeExecution, APreparedChangeRunsAgainWithNewValues) {
    MakeNumbered(3);
    TFieldDescriptor descriptor = MakeParamDescriptor(1, "p", FieldType::Integer, 0, 4, 0, 0);
    uint8_t buffer[5] = {1};
    const TFieldDescriptor* descriptors[] = {&descriptor};
    TParamValues params;
    params.Descriptors = descriptors;
    params.Count = 1;
    params.Buffer = buffer;
    params.BufferSize = sizeof buffer;
    TQueryStatement statement(Directory);
    statement.Prepare("UPDATE t SET v = v + 1 WHERE id >= ?");
    for (const int32_t from : {3, 2, 1}) {
        StoreI32LE(buffer + 1, from);
        statement.Execute(&params);
        EXPECT_EQ(statement.RowsAffected, 4 - from);
    }
    EXPECT_EQ(TableRows("t"), (Rows{"1,11,1", "2,22,2", "3,33,3"}));
}

TEST_F(ChangeExecution, CommitIntervalInsideAndOutsideTheCallersTransaction) {
    // The third record's value does not convert: the UPDATE fails there.
    MakeTable("t", {{"n"}, {"s", FieldType::String, 10}});
    struct TCase {
        const char* Interval;
        bool Caller;
        Rows After;
    } cases[] = {
        // Its own transaction: rolled back to its last commit.
        {"", false, {"NULL,1", "NULL,2", "NULL,x", "NULL,4"}},
        {" COMMIT INTERVAL 2", false, {"1,1", "2,2", "NULL,x", "NULL,4"}},
        // The caller's, rolled back by the caller: only an interval given commits inside it.
        {"", true, {"NULL,1", "NULL,2", "NULL,x", "NULL,4"}},
        {" COMMIT INTERVAL 2 FLUSH", true, {"1,1", "2,2", "NULL,x", "NULL,4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Interval) + (c.Caller ? " in the caller's transaction" : ""));
        AddRows("t", {{std::monostate{}, "1"}, {std::monostate{}, "2"}, {std::monostate{}, "x"},
                      {std::monostate{}, "4"}});
        if (c.Caller) Directory->StartTransaction();
        const test::TSqlError error = RunError(std::string("UPDATE t SET n = s") + c.Interval);
        EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
        EXPECT_EQ(Directory->InTransaction, c.Caller);
        if (c.Caller) Directory->Rollback();
        EXPECT_EQ(TableRows("t"), c.After);
        Run("DELETE FROM t");
    }
    // A successful UPDATE in the caller's transaction leaves it running and uncommitted.
    AddRows("t", {{1, "1"}, {2, "2"}});
    Directory->StartTransaction();
    EXPECT_EQ(Run("UPDATE t SET n = 0")->RowsAffected, 2);
    EXPECT_TRUE(Directory->InTransaction);
    Directory->Rollback();
    EXPECT_EQ(TableRows("t"), (Rows{"1,1", "2,2"}));
}

TEST_F(ChangeExecution, CommitIntervalIsNeverZero) {
    MakeNumbered(1);
    auto statement = Prepared("UPDATE t SET v = 1");
    statement->Prepare("UPDATE t SET v = 1");
    TDataQuery& query = *statement->MasterQuery;
    // A record longer than twice the record cache still commits, one record at a time.
    EXPECT_EQ(query.EffectiveCommitInterval(INT32_MAX), 1);
    EXPECT_GE(query.EffectiveCommitInterval(1), 1);
    EXPECT_GE(query.EffectiveCommitInterval(0), 1);
}

struct TProgressLog {
    std::vector<uint16_t> Percents;
    uint16_t AbortAt = 1000;
};

void LogProgress(void* data, TQueryStatement&, uint16_t percent, uint8_t& abort) {
    auto& log = *static_cast<TProgressLog*>(data);
    log.Percents.push_back(percent);
    if (percent >= log.AbortAt) abort = 1;
}

TEST_F(ChangeExecution, ProgressHandlerAbortsAnUpdateKeepingWhatItChanged) {
    MakeNumbered(10);
    Session->SetProgressSteps(10);
    TProgressLog log;
    log.AbortAt = 30;
    TQueryStatement statement(Directory);
    statement.SetProgressHandler(&log, &LogProgress);
    EXPECT_EQ(RunError(statement, "UPDATE t SET v = 0").Code, 0);
    // The record whose report asked to stop is still changed; the rest stay as they were.
    EXPECT_EQ(statement.RowsAffected, 3);
    EXPECT_EQ(log.Percents, (std::vector<uint16_t>{10, 20, 30, 100}));
    EXPECT_FALSE(Directory->InTransaction);
    const Rows rows = TableRows("t");
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[2], "3,0,3");
    EXPECT_EQ(rows[3], "4,40,4");
    // No record to change: nothing to divide by, and the end reports 100.
    log = {};
    EXPECT_EQ(RunError(statement, "DELETE FROM t WHERE id > 100").Code, 0);
    EXPECT_EQ(log.Percents, (std::vector<uint16_t>{100}));
}

}  // namespace
}  // namespace quarne
