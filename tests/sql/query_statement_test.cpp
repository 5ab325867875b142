// The statement: its registration with the directory, its queries in the order parsing
// made them, its parameter markers in text order, and binding values to them by position.
#include <gtest/gtest.h>

#include "tests/sql/sql_test_support.h"

namespace quarne {
namespace {

using test::SqlTest;

class QueryStatement : public SqlTest {};

TEST_F(QueryStatement, ParsesASelect) {
    auto statement = Prepared("SELECT a FROM t");
    EXPECT_EQ(statement->StatementType, SqlStatementType::Select);
}

}  // namespace
}  // namespace quarne
