// The SQL fixture cases run a second time through the server: each case runs on a local
// directory and through a remote session on the same folder (the tables made and read
// back through a directory of this program), with the same results, rows affected and
// errors: SELECT with grouping, ordering, DISTINCT, UNION, sub-selects and outer joins;
// INSERT, UPDATE and DELETE; transactions over a text; CREATE, ALTER and DROP.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "tests/server/remote_fixture.h"
#include "tests/sql/select_results.h"
#include "tests/sql/statement_run.h"

namespace quarne::test {
namespace {

using Rows = std::vector<std::string>;

// Keeps two ways into the same folder apart: the helpers that make, fill and read tables go
// through LocalDirectory() or straight to the files in Folder(), while the statements under test
// go through Directory(), which is local or remote by the case. In a remote run the checks
// therefore see what the server really left on disk, not what the session reports.
class RemoteSql : public LocalOrRemote {
protected:
    // Tables are made, filled and read back by this program on the database's folder.
    void MakeTable(const std::string& name, const std::vector<TColumnSpec>& columns,
                   const std::vector<TIndexSpec>& indexes = {}) {
        MakeTestTable(*LocalDirectory(), name, columns, indexes);
    }
    void AddRows(const std::string& name, const std::vector<TRow>& rows) {
        AddTestRows(*LocalDirectory(), name, rows);
    }
    // Table items and table tags are made together, because the union, sub-select and join cases
    // need names that occur in both.
    void MakeItems() { MakeItemsAndTags(*LocalDirectory()); }
    void MakeNumbered(int count = 5) { MakeNumberedTable(*LocalDirectory(), count); }
    Rows TableRows(const std::string& name) { return TestTableRows(*LocalDirectory(), name); }
    std::string FileBytes(const std::string& name) const { return FolderFileBytes(Folder(), name); }
    // A file counts as existing when it opens for reading, so this looks at the folder itself and
    // needs no engine call.
    bool FileExists(const std::string& name) const { return std::ifstream(Folder() + "/" + name).good(); }
    std::string TableFiles(const std::string& table) const { return TableFilesOf(Folder(), table); }
    std::vector<std::string> FieldNames(const std::string& table) const { return FieldNamesOf(Folder(), table); }
    TIndexDescriptor StoredIndex(const std::string& table, int slot) const {
        return StoredIndexOf(Folder(), table, slot);
    }

    // Statements run on the directory of the case, local or remote.
    std::unique_ptr<TQueryStatement> Run(const std::string& text) {
        // The statement is handed to the caller so that RowsAffected, StatementType and
        // ExecutionTime can be read after the run.
        auto statement = std::make_unique<TQueryStatement>(Directory());
        const TSqlError error = RunTextError(*statement, text);
        // ADD_FAILURE marks the test failed but does not leave it, so the caller still gets a
        // statement it can dereference and the later checks run too.
        if (error.Code != 0) ADD_FAILURE() << text << "\n  raised " << error.Code << ": " << error.Detail;
        return statement;
    }
    // For texts expected to fail: the error comes back for the test to compare, where Run would
    // report it as a failure. Code 0 means the text ran without an error.
    TSqlError RunError(const std::string& text) {
        TQueryStatement statement(Directory());
        return RunTextError(statement, text);
    }
    // A SELECT's whole result and its rows affected, asked for live or canned.
    TResult Result(const std::string& text, bool live = false) {
        TQueryStatement statement(Directory());
        // Set before the text runs, since it is a request that the execution has to take into
        // account.
        statement.RequestLive = live ? 1 : 0;
        return RunForResult(statement, text);
    }
};

// Checks each SELECT as a whole: column names with their types, every row in order, and the row
// count. Rows are written as values joined by "|", with NULL spelled out.
TEST_P(RemoteSql, ClausesGiveWholeResultsInOrder) {
    MakeItems();
    struct TCase {
        std::string Text;
        Rows Columns;
        Rows Values;
    };
    // The expected rows rest on one another. Group 1 holds QTY 5 and 3, so its sum is 8 and its
    // average 4. Group 2 has two rows but sums to 8 with fig alone, and its absence from AVG(QTY)
    // < 5 shows that kiwi's QTY is NULL: the average is 8 over one value, not 4 over two. RUNSUM
    // adds the groups up in ascending order, 8, 16, 22, and only then does ORDER BY GRP DESC turn
    // the rows around.
    const std::vector<TCase> cases = {
        {"SELECT GRP, SUM(QTY) FROM items GROUP BY GRP HAVING SUM(QTY) > 6",
         {"GRP:INTEGER", "Sum Of QTY:LARGEINT"},
         {"1|8", "2|8"}},
        {"SELECT GRP, COUNT(QTY), AVG(QTY) FROM items GROUP BY GRP HAVING AVG(QTY) < 5",
         {"GRP:INTEGER", "Count Of QTY:INTEGER", "Average Of QTY:FLOAT"},
         {"1|2|4", "3|2|3"}},
        {"SELECT GRP, RUNSUM(QTY) FROM items GROUP BY GRP ORDER BY GRP DESC",
         {"GRP:INTEGER", "Running Sum Of QTY:LARGEINT"},
         {"3|22", "2|16", "1|8"}},
        {"SELECT NAME FROM items TOP 2", {"NAME:STRING"}, {"apple", "pear"}},
        {"SELECT NAME, QTY FROM items ORDER BY QTY DESC TOP 2",
         {"NAME:STRING", "QTY:INTEGER"},
         {"fig|8", "apple|5"}},
        {"SELECT GRP, MAX(QTY) FROM items GROUP BY GRP TOP 2",
         {"GRP:INTEGER", "Max Of QTY:INTEGER"},
         {"1|5", "2|8"}},
        {"SELECT DISTINCT NAME FROM items", {"NAME:STRING"},
         {"apple", "fig", "kiwi", "pear", "plum"}},
        {"SELECT DISTINCT GRP, COUNT(*) FROM items GROUP BY GRP",
         {"GRP:INTEGER", "Count Of *:INTEGER"},
         {"1|2", "2|2", "3|2"}},
        {"SELECT DISTINCT NAME FROM items ORDER BY NAME DESC TOP 2", {"NAME:STRING"},
         {"plum", "pear"}},
        {"SELECT NAME FROM items WHERE GRP = 1 UNION SELECT NAME FROM tags UNION "
         "SELECT NAME FROM items WHERE GRP = 3",
         {"NAME:STRING"},
         {"apple", "fig", "nut", "pear", "plum"}},
        {"SELECT NAME FROM items WHERE GRP = 1 UNION ALL SELECT NAME FROM tags UNION ALL "
         "SELECT NAME FROM items WHERE GRP = 3",
         {"NAME:STRING"},
         {"apple", "pear", "apple", "fig", "nut", "plum", "apple"}},
        // TOP counts the rows of the whole union.
        {"SELECT NAME FROM items WHERE GRP = 1 UNION ALL SELECT NAME FROM tags TOP 3",
         {"NAME:STRING"},
         {"apple", "pear", "apple"}},
        {"SELECT NAME FROM tags UNION SELECT NAME FROM items TOP 2", {"NAME:STRING"},
         {"apple", "fig"}},
        {"SELECT NAME FROM tags UNION SELECT NAME FROM items WHERE GRP = 2 ORDER BY NAME DESC",
         {"NAME:STRING"},
         {"nut", "kiwi", "fig", "apple"}},
        {"SELECT ID, NAME FROM items WHERE NAME IN (SELECT NAME FROM tags)",
         {"ID:INTEGER", "NAME:STRING"},
         {"1|apple", "3|fig", "6|apple"}},
        {"SELECT ID FROM items WHERE NAME NOT IN (SELECT NAME FROM tags WHERE TAG <> 'red')",
         {"ID:INTEGER"},
         {"1", "2", "4", "5", "6"}},
        {"SELECT t.TAG, i.ID, i.QTY FROM tags t LEFT OUTER JOIN items i ON t.NAME = i.NAME",
         {"TAG:STRING", "ID:INTEGER", "QTY:INTEGER"},
         {"red|1|5", "red|6|5", "green|3|8", "brown|NULL|NULL"}},
        // The missing row has no identity in expressions and conditions either.
        {"SELECT t.TAG, i.ID + 0 AS N FROM tags t LEFT OUTER JOIN items i ON t.NAME = i.NAME "
         "WHERE i.ID IS NULL OR i.ID > 1",
         {"TAG:STRING", "N:INTEGER"},
         {"red|6", "green|3", "brown|NULL"}},
        // Comparisons with constants left after the join, the missing row's NULLs among
        // them: an ordered comparison with NULL is FALSE, <> TRUE.
        {"SELECT t.TAG, i.ID FROM tags t LEFT OUTER JOIN items i ON t.NAME = i.NAME "
         "WHERE i.QTY < 6 OR i.ID > 2",
         {"TAG:STRING", "ID:INTEGER"},
         {"red|1", "red|6", "green|3"}},
        {"SELECT t.TAG, i.ID FROM tags t LEFT OUTER JOIN items i ON t.NAME = i.NAME "
         "WHERE i.QTY >= 5 AND i.ID <= 5.5",
         {"TAG:STRING", "ID:INTEGER"},
         {"red|1", "green|3"}},
        {"SELECT t.TAG, i.ID FROM tags t LEFT OUTER JOIN items i ON t.NAME = i.NAME "
         "WHERE i.ID <> 1",
         {"TAG:STRING", "ID:INTEGER"},
         {"red|6", "green|3", "brown|NULL"}},
        {"SELECT t.TAG, i.ID FROM tags t LEFT OUTER JOIN items i ON t.NAME = i.NAME "
         "WHERE 2 < i.ID",
         {"TAG:STRING", "ID:INTEGER"},
         {"red|6", "green|3"}},
        {"SELECT NAME, QTY * 2 AS DOUBLED FROM items WHERE QTY > 4",
         {"NAME:STRING", "DOUBLED:INTEGER"},
         {"apple|10", "fig|16", "apple|10"}},
    };
    // Asked for live, the SELECTs of one table without grouping come as their table's
    // cursor: the same rows.
    for (const bool live : {false, true})
        for (const TCase& c : cases) {
            // The live request changes only how the result may be delivered, so both passes
            // compare against the same expectations; the "(live)" suffix tells which pass failed.
            const TResult result = Result(c.Text, live);
            EXPECT_EQ(result.Columns, c.Columns) << c.Text << (live ? " (live)" : "");
            EXPECT_EQ(result.Rows, c.Values) << c.Text << (live ? " (live)" : "");
            // A SELECT reports the rows of its final result as affected, after grouping, DISTINCT
            // and TOP: "SELECT NAME FROM items TOP 2" gives 2, not the six records of the table.
            EXPECT_EQ(result.RowsAffected, static_cast<int32_t>(c.Values.size())) << c.Text;
        }
}

// Covers values given by position, a column list that leaves fields out, and a list in another
// order than the table's, then changes to a memo and a value of the wrong type.
TEST_P(RemoteSql, InsertValuesAppendsOneRecord) {
    MakeTable("t", {{"a"}, {"b", FieldType::String, 20}, {"m", FieldType::Blob, 0, FieldSubType::Memo}});
    auto insert = Run("INSERT INTO t VALUES (1, 'one', 'memo text')");
    EXPECT_EQ(insert->RowsAffected, 1);
    EXPECT_EQ(Run("INSERT INTO t (a) VALUES (2)")->RowsAffected, 1);
    // Values go to the columns by the order of the list, not of the table: NULL goes to b, 1 + 2
    // is computed to 3 for a, and m, which is not listed, stays NULL.
    EXPECT_EQ(Run("INSERT INTO t (b, a) VALUES (NULL, 1 + 2)")->RowsAffected, 1);
    // The memo holds the text without its terminator.
    EXPECT_EQ(TableRows("t"), (Rows{"1,one,memo text", "2,NULL,NULL", "3,NULL,NULL"}));
    // An UPDATE empties the memo before it writes the new text.
    EXPECT_EQ(Run("UPDATE t SET m = 'new' WHERE a = 1")->RowsAffected, 1);
    // Setting a memo to NULL that is already NULL must work as well, and the record still counts
    // as one affected.
    EXPECT_EQ(Run("UPDATE t SET m = NULL, b = 'two' WHERE a = 2")->RowsAffected, 1);
    EXPECT_EQ(TableRows("t"), (Rows{"1,one,new", "2,two,NULL", "3,NULL,NULL"}));
    // Adding two strings gives a string, which the integer column a cannot take. The statement
    // fails with a parse error, and the row count below shows that no record was appended.
    const test::TSqlError mismatch = RunError("INSERT INTO t (a) VALUES ('x' + 'y')");
    EXPECT_EQ(mismatch.Code, QUARNE_SQLPARSE);
    EXPECT_NE(mismatch.Detail.find("Type mismatch between column a and constant value"),
              std::string::npos)
        << mismatch.Detail;
    EXPECT_EQ(TableRows("t").size(), 3u);
}

// Every case starts from the same five records, with v ten times id and s the id as text, and
// checks both the count and the whole table afterwards.
TEST_P(RemoteSql, EachMatchedRecordChangesOnce) {
    // Each change moves the record forward in the order of the index that found it, and
    // keeps it matching the condition: a walk over the live index would meet it again.
    struct TCase {
        const char* Text;
        // Records matched and changed, each counted once however often its key moves.
        int Count;
        Rows After;
    } cases[] = {
        {"UPDATE t SET id = id + 10 WHERE id > 0", 5,
         {"11,10,1", "12,20,2", "13,30,3", "14,40,4", "15,50,5"}},
        {"UPDATE t SET v = v + 100 WHERE v >= 20", 4,
         {"1,10,1", "2,120,2", "3,130,3", "4,140,4", "5,150,5"}},
        {"UPDATE t SET v = v - 5 WHERE v < 100", 5,
         {"1,5,1", "2,15,2", "3,25,3", "4,35,4", "5,45,5"}},
        {"DELETE FROM t WHERE v > 25", 3, {"1,10,1", "2,20,2"}},
        // The sub-select reads the target as it was when the DELETE started.
        {"DELETE FROM t WHERE id IN (SELECT id FROM t WHERE v <> 30)", 4, {"3,30,3"}},
        {"DELETE FROM t", 5, {}},
        {"UPDATE t SET s = 'x' WHERE id = 99", 0, {"1,10,1", "2,20,2", "3,30,3", "4,40,4", "5,50,5"}},
    };
    // An example of the danger: "v = v + 100 WHERE v >= 20" turns 20 into 120, which still matches
    // and now lies further on in the order of v. Meeting it again would give 220 instead of the
    // expected 120. In the sub-select case, v <> 30 picks ids 1, 2, 4 and 5, so four records go
    // and only id 3 stays.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        MakeNumbered();
        EXPECT_EQ(Run(c.Text)->RowsAffected, c.Count);
        EXPECT_EQ(TableRows("t"), c.After);
        // The next case makes t anew, so that no case sees the changes of the one before.
        Run("DROP TABLE t");
    }
}

// A target record can match several joined rows, and the count must be of records, not of joined
// rows.
TEST_P(RemoteSql, UpdateThroughAJoinCountsEachTargetRecordOnce) {
    MakeTable("t", {{"a"}, {"b"}});
    MakeTable("u", {{"b"}, {"c"}});
    AddRows("t", {{1, 1}, {2, 2}, {3, 3}});
    AddRows("u", {{1, 7}, {1, 8}, {3, 9}});
    auto update = Run("UPDATE t SET a = u.c FROM t, u WHERE t.b = u.b");
    // The join gives three rows: b = 1 meets c = 7 and c = 8, and b = 3 meets c = 9. They reach
    // only two records of t, so 2 is expected.
    EXPECT_EQ(update->RowsAffected, 2);
    // The last joined row that reached a record gives its values.
    EXPECT_EQ(TableRows("t"), (Rows{"8,1", "2,2", "9,3"}));
    // The UPDATE changed a but not b, so the same two records still match. The record with b = 1
    // is reached twice and deleted once.
    auto remove = Run("DELETE FROM t JOIN u ON t.b = u.b");
    EXPECT_EQ(remove->RowsAffected, 2);
    EXPECT_EQ(TableRows("t"), (Rows{"2,2"}));
}

// RowsAffected adds up over all statements of a text, but the part undone by a ROLLBACK must not
// stay in the sum.
TEST_P(RemoteSql, RowsAffectedOverATextTakesBackARolledBackPart) {
    MakeNumbered(3);
    auto text = Run(
        "INSERT INTO t VALUES (4, 40, '4'); START TRANSACTION; UPDATE t SET v = 0; ROLLBACK");
    // The INSERT counts 1 and the UPDATE touches all four records; the ROLLBACK takes those four
    // back out, which leaves 1 instead of 5.
    EXPECT_EQ(text->RowsAffected, 1);
    // After a text of several statements the type is that of the last one run.
    EXPECT_EQ(text->StatementType, SqlStatementType::Rollback);
    EXPECT_EQ(TableRows("t"), (Rows{"1,10,1", "2,20,2", "3,30,3", "4,40,4"}));
    EXPECT_GE(text->ExecutionTime, 0.0);
    auto committed = Run("START TRANSACTION; DELETE FROM t WHERE id > 2; COMMIT; "
                         "INSERT INTO t (id) VALUES (9);");
    // The DELETE removes ids 3 and 4 and the INSERT adds one record, so the committed 2 and the
    // later 1 make 3. The semicolon that ends the text starts no further statement.
    EXPECT_EQ(committed->RowsAffected, 3);
    EXPECT_EQ(TableRows("t"), (Rows{"1,10,1", "2,20,2", "9,NULL,NULL"}));
    // ";;" holds an empty statement, which fails after the first has run.
    const test::TSqlError empty = RunError("DELETE FROM t WHERE id = 9;;");
    EXPECT_EQ(empty.Code, QUARNE_SQLPARSE);
    EXPECT_NE(empty.Detail.find("keyword expected"), std::string::npos) << empty.Detail;
    EXPECT_FALSE(Directory()->InTransaction);
    // Record 9 is gone although the text failed: outside a transaction, a statement that has
    // finished is not undone by the failure of a later one.
    EXPECT_EQ(TableRows("t"), (Rows{"1,10,1", "2,20,2"}));
}

TEST_P(RemoteSql, TransactionStatementsRefuseTheWrongState) {
    MakeNumbered(1);
    // The messages name the database, so the expected texts are built from the name that this
    // case's own directory gives.
    const std::string name = Directory()->GetDirectoryName();
    struct TCase {
        const char* Text;
        std::string Detail;
    } cases[] = {
        {"START TRANSACTION; START TRANSACTION",
         "Transaction already in progress for database '" + name + "'"},
        {"COMMIT", "Transaction not in progress for database '" + name + "'"},
        {"ROLLBACK WORK", "Transaction not in progress for database '" + name + "'"},
        {"COMMIT FLUSH", "Transaction not in progress for database '" + name + "'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const test::TSqlError error = RunError(c.Text);
        EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
        EXPECT_EQ(error.Detail, c.Detail);
        // The first case fails at its second START TRANSACTION and leaves the first one open.
        // Without this rollback the COMMIT of the next case would find a transaction and not be
        // refused.
        if (Directory()->InTransaction) Directory()->Rollback();
    }
}

// IF NOT EXISTS goes by the name alone: a table or an index of that name stops the statement
// without an error, even when the definition given differs from the stored one. The files are
// compared as a whole to show that nothing was rewritten.
TEST_P(RemoteSql, IfNotExistsLeavesTheTableAsItIs) {
    Run("CREATE TABLE t (a INTEGER, b CHAR(5), PRIMARY KEY (a))");
    Run("INSERT INTO t VALUES (1, 'one')");
    const std::string before = TableFiles("t");
    Run("CREATE TABLE IF NOT EXISTS t (x SMALLINT)");
    EXPECT_EQ(TableFiles("t"), before);
    // Without the clause the same statement is an error, and it must leave the files just as
    // untouched.
    EXPECT_EQ(RunError("CREATE TABLE t (x SMALLINT)").Code, QUARNE_TABLEEXISTS);
    EXPECT_EQ(TableFiles("t"), before);
    Run("CREATE INDEX IF NOT EXISTS ByB ON t (b)");
    const std::string indexed = TableFiles("t");
    // The same index name on another field, a instead of b, still changes nothing.
    Run("CREATE INDEX IF NOT EXISTS ByB ON t (a)");
    EXPECT_EQ(TableFiles("t"), indexed);
    EXPECT_EQ(FileBytes("t.IDX")[13], 1);
    // Names the table lacks are refused before anything is made.
    const test::TSqlError key = RunError("CREATE TABLE u (a INTEGER, PRIMARY KEY (c))");
    EXPECT_EQ(key.Detail, "Invalid field name 'c' specified for index ''");
    EXPECT_FALSE(FileExists("u.DAT"));
    EXPECT_EQ(RunError("CREATE INDEX i ON t (zz)").Detail,
              "Invalid field name 'zz' specified for index 'i'");
    EXPECT_EQ(RunError("CREATE TABLE u (a INTEGER, TEXT INDEX (q))").Detail,
              "Invalid field name 'q' specified for text index");
}

// A second drop of the same thing is an error, while IF EXISTS turns it into a statement that does
// nothing. Both are tried on an index and on a table, and the silent form on the primary index
// too.
TEST_P(RemoteSql, DropIndexAndDropTable) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
    Run("CREATE INDEX ByB ON t (b)");
    Run("DROP INDEX t.ByB");
    // The same byte is 1 in the test above, where ByB exists; here ByB has just been dropped.
    EXPECT_EQ(FileBytes("t.IDX")[13], 0);
    EXPECT_EQ(RunError("DROP INDEX t.ByB").Code, QUARNE_INVALIDINDEXNAME);
    Run("DROP INDEX IF EXISTS t.ByB");
    Run("DROP INDEX t.PRIMARY");
    EXPECT_EQ(FileBytes("t.IDX")[3978], 1);
    // Taken after the primary index has been dropped, so the comparison shows that the repeated
    // drop writes nothing to the files.
    const std::string before = TableFiles("t");
    Run("DROP INDEX IF EXISTS t.PRIMARY");
    EXPECT_EQ(TableFiles("t"), before);
    Run("DROP TABLE t");
    EXPECT_FALSE(FileExists("t.DAT"));
    Run("DROP TABLE IF EXISTS t");
    // Only the failure itself is checked here, not a particular code.
    EXPECT_NE(RunError("DROP TABLE t").Code, 0);
}

TEST_P(RemoteSql, AlterTableAddAtOneWithAndWithoutBackups) {
    // The pass with backups comes first, so the second also shows that no backup of the first is
    // left: t.DBK and t.IBK must be missing after NOBACKUP, though the first pass made both under
    // the same names.
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "with backups" : "NOBACKUP");
        Run("CREATE TABLE t (a INTEGER, b CHAR(5), PRIMARY KEY (a))");
        Run("INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two')");
        // AT 1 puts c before the existing fields, so a moves from field 1 to 2 and b from 2 to 3.
        Run(std::string("ALTER TABLE t ADD c SMALLINT AT 1") + (backup ? "" : " NOBACKUP"));
        EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"c", "a", "b"}));
        // The key follows its field to its new place.
        EXPECT_EQ(StoredIndex("t", 0).FieldNumbers[0], 2);
        // The old records keep their values under the moved fields, and the added field is NULL in
        // each of them.
        EXPECT_EQ(TableRows("t"), (Rows{"NULL,1,one", "NULL,2,two"}));
        EXPECT_EQ(FileExists("t.DBK"), backup);
        EXPECT_EQ(FileExists("t.IBK"), backup);
        Run("DROP TABLE t");
    }
}

// A position out of range or one column too many must be refused while the table's files are still
// as they were, so the bytes are compared after every refusal.
TEST_P(RemoteSql, AlterTableChecksPositionsAndCountBeforeTheRestructure) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    Run("INSERT INTO t VALUES (1, 2)");
    const std::string before = TableFiles("t");
    // AT 3 appends; AT 4 lies beyond the two fields plus one.
    for (const char* text : {"ALTER TABLE t ADD c INTEGER AT 4", "ALTER TABLE t REDEFINE a AT 9"}) {
        SCOPED_TRACE(text);
        const test::TSqlError error = RunError(text);
        EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
        EXPECT_NE(error.Detail.find("beyond"), std::string::npos) << error.Detail;
        EXPECT_EQ(TableFiles("t"), before);
    }
    // The highest position allowed: two fields plus one. The new field ends up last.
    Run("ALTER TABLE t ADD c INTEGER AT 3 NOBACKUP");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b", "c"}));
    std::string wide = "CREATE TABLE w (";
    // Builds "f1 SMALLINT, f2 SMALLINT" and so on up to f1024, with a comma before each name but
    // the first. That is exactly the limit, so the CREATE succeeds and a single further column
    // goes over it.
    for (int i = 1; i <= 1024; ++i) wide += (i > 1 ? ", f" : "f") + std::to_string(i) + " SMALLINT";
    Run(wide + ")");
    const std::string full = TableFiles("w");
    const test::TSqlError error = RunError("ALTER TABLE w ADD g SMALLINT");
    EXPECT_EQ(error.Detail, "Maximum number of columns (1024) in ALTER TABLE statement exceeded");
    EXPECT_EQ(TableFiles("w"), full);
}

// A TEST_P suite runs only once it is given its parameters; this line supplies them for the cases
// above.
QUARNE_LOCAL_AND_REMOTE(RemoteSql);

}  // namespace
}  // namespace quarne::test
