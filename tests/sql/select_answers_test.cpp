// The rows SELECT answers over tables with primary and secondary indexes: sub-selects and
// UNION parts whose results are their source's cursor (its field list the result columns,
// the indexes the table's), and outer joins whose ON and WHERE name the same tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sql/statement_run.h"

namespace quarne::test {
namespace {

class SelectAnswers : public SqlRunTest {
protected:
    void SetUp() override {
        SqlRunTest::SetUp();
        const TColumnSpec id{"id"}, text{"s", FieldType::String, 16};
        MakeTable("t1", {id, {"g", FieldType::SmallInt}, {"a"}, text}, {{"", {1}}, {"t1g", {2}}, {"t1s", {4}}});
        MakeTable("t2", {id, {"r1"}, {"b"}, text}, {{"", {1}}, {"t2r1", {2}}, {"t2b", {3}}});
        MakeTable("t3", {id, {"r2"}, {"c"}, {"w", FieldType::String, 16}}, {{"", {1}}, {"t3r2", {2}}});
        AddRows("t1", {{1, 20, 10, "x"}, {2, 30, 20, "y"}, {3, 10, 40, "z"}, {4, 40, 50, "x"}});
        AddRows("t2", {{1, 1, 3, "x"}, {2, 2, 4, {}}, {3, 4, 3, {}}, {4, 3, 4, "y"}});
        AddRows("t3", {{5, 77, 1, "p"}, {6, 88, 2, "q"}, {7, 5, 3, "r"}});
    }

    // The rows of the statement's result, each its columns' texts joined by ",".
    std::vector<std::string> Answer(const std::string& text) {
        TQueryStatement statement(Directory);
        std::vector<std::string> rows;
        try {
            statement.Prepare(text);
            TDataCursor& cursor = *statement.Execute();
            std::vector<uint8_t> record(cursor.GetCursorRecordSize());
            cursor.SetToBegin();
            while (cursor.GetNextRecord(record.data()) == 0) {
                std::string row;
                bool first = true;
                for (int field = 1; field <= cursor.GetCursorFieldCount(); ++field) {
                    if (cursor.FieldDescriptorAt(field)->Hidden != 0) continue;
                    row += (first ? "" : ",") + TestCellText(cursor, field, record.data());
                    first = false;
                }
                rows.push_back(row);
            }
        } catch (const EEngineError& e) {
            ADD_FAILURE() << text << "\n  raised " << e.ErrorCode << ": " << e.Context[ecDetail];
        }
        return rows;
    }
};

using Rows = std::vector<std::string>;

TEST_F(SelectAnswers, LiveResultsAnswerThroughTheIndexesOfTheFieldsTheyShow) {
    struct TCase {
        const char* Text;
        Rows Expected;
    };
    const TCase cases[] = {
        // The sub-select's column is not its table's first field, and is indexed.
        {"SELECT t1.id FROM t1 WHERE t1.a IN (SELECT sq.g FROM t1 sq)", {"1", "2", "3"}},
        {"SELECT t1.id FROM t1 WHERE t1.a NOT IN (SELECT sq.g FROM t1 sq)", {"4"}},
        {"SELECT t2.id FROM t2 WHERE t2.b IN (SELECT t1.id FROM t1 WHERE t1.s = 'x')", {"2", "4"}},
        {"SELECT t1.id FROM t1 WHERE t1.id IN (SELECT t2.r1 FROM t2 WHERE t2.b = 4)", {"2", "3"}},
        // A WHERE on a field the result does not show, another field's index in its place.
        {"SELECT t3.r2 FROM t3 WHERE t3.id = 5", {"77"}},
        {"SELECT t1.id FROM t1 UNION ALL SELECT t3.r2 FROM t3 WHERE t3.id = 5",
         {"1", "2", "3", "4", "77"}},
        {"SELECT t1.a FROM t1 WHERE t1.s = 'x' UNION ALL SELECT t3.c FROM t3 WHERE t3.id = 6",
         {"10", "50", "2"}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Answer(c.Text), c.Expected) << c.Text;
}

TEST_F(SelectAnswers, TheMissingRowsOfALeftJoinMeetTheWhereWithTheirNulls) {
    struct TCase {
        const char* Text;
        Rows Expected;
    };
    const TCase cases[] = {
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t2.b = 3 WHERE t2.s IS NULL",
         {"2,NULL", "3,NULL", "4,3"}},
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t2.b = 3 "
         "WHERE t2.id IS NULL",
         {"2,NULL", "3,NULL"}},
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id WHERE t2.s IS NULL",
         {"2,2", "4,3"}},
        // A WHERE that NULLs fail keeps the matched rows only.
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t2.b = 3 WHERE t2.s = 'x'",
         {"1,1"}},
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t2.b = 4 "
         "WHERE t2.b = 4 OR t2.b IS NULL",
         {"1,NULL", "2,2", "3,4", "4,NULL"}},
        // An ON condition on the preserved table, its LIKE prefix compared with case.
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t1.s LIKE 'X%'",
         {"1,NULL", "2,NULL", "3,NULL", "4,NULL"}},
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t1.s LIKE 'x%'",
         {"1,1", "2,NULL", "3,NULL", "4,3"}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Answer(c.Text), c.Expected) << c.Text;
}

}  // namespace
}  // namespace quarne::test
