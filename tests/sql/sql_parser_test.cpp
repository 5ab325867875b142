// The SQL parsers: the trees every statement's text parses into (source tables in their
// order, correlation names, joins and the marks on their conditions, result columns and
// aliases, conditions, GROUP BY and ORDER BY items, options and their given-flags, UNION
// chains, INSERT lists, CREATE and ALTER field and index lists), the exact detail text of
// every failure, and the limits and option ranges the parser holds texts to.
#include <gtest/gtest.h>

#include <string>

#include "tests/sql/query_description.h"
#include "tests/sql/sql_test_support.h"

namespace quarne {
namespace {

using test::Describe;
using test::SqlTest;

// Holds the SQL parser to exact outcomes: a text either parses into a tree, which Describe writes
// out as one line, or fails with a detail text. Parsed covers the first and Failure the second.
// Tests of single fields call Prepared and read the query objects themselves, and ErrorOf is used
// directly where a text may parse, since its Detail is then empty. Nested, Unions and Repeated
// build long texts on both sides of a limit. No test here makes a table before it parses a text
// that names one.
class SqlParser : public SqlTest {
protected:
    // The statement is kept in a local so that its MasterQuery is there while Describe reads it.
    // Describe is given the directory's path because a table named without a database gets that
    // path as its database; with it, t shows as t and db\t keeps its prefix.
    std::string Parsed(const std::string& text) {
        auto statement = Prepared(text);
        return Describe(*statement->MasterQuery, Directory->Path);
    }
    // The detail text of the failure, which must be an SQL error.
    std::string Failure(const std::string& text) {
        // A text that parses by mistake does not slip through: its error does not carry the SQL
        // code, so the check below fails and prints the text. The detail is returned in either
        // case, for the caller to compare.
        const test::TSqlError error = ErrorOf(text);
        EXPECT_EQ(error.Code, QUARNE_SQLPARSE) << text;
        return error.Detail;
    }
};

// A change in the parser or in Describe shows up here as a different string. The texts vary letter
// case, quoting with ', " and brackets, and optional words such as COLUMN or WORK, because these
// are different ways to the same tree: DROP v and DROP COLUMN u both give a column marked with a
// minus.
TEST_F(SqlParser, ParsesEveryStatementIntoItsTree) {
    struct TCase {
        const char* text;
        // In this notation a column is expression>name, with ! when the name was written out, and
        // a table is name:correlation@position, with * for MEMORY. A condition is its operator, #
        // and a code, with the operands in parentheses; a constant is its value, a slash and a
        // type code, so the integer 1 reads 1/6. The marks j1, j2 and j3 stand on comparisons that
        // come from an inner, left or right join. A new column is name:type#number, with a length
        // in parentheses.
        const char* tree;
    };
    // ON conditions end up in where, joined by AND to one another and to the WHERE clause. A right
    // join moves its table to the front of from, yet w keeps @4, its place in the text. ORDER BY
    // and TOP after the last part of a UNION show up on the first query. FULL right after a table
    // is its correlation name. In ALTER, ! marks an option that was given, which tells CHARCASE
    // NOCHANGE, written case0!, from no CHARCASE at all.
    const TCase cases[] = {
        {"SELECT a FROM t", "SELECT cols=[a>a] from=[t@1]"},
        {"select ALL Distinct a, b AS x, t.c y, d 'z w', e AS q.r FROM t",
         "SELECT distinct cols=[a>a, b>x!, t.c>y!, d>z w!, e>r!] from=[t@1]"},
        {"SELECT * FROM t", "SELECT star cols=[*] from=[t@1]"},
        {"SELECT t.* FROM t", "SELECT star cols=[t.*] from=[t@1]"},
        {"SELECT COUNT(*) FROM t", "SELECT cols=[COUNT:*] from=[t@1]"},
        {"SELECT SUM(a), AVG(t.b), MIN(a + 1), a * 2 FROM t",
         "SELECT cols=[SUM:a, AVG:t.b, MIN:calc(MIN(a + 1)), calc(a * 2)] avg calcs from=[t@1]"},
        {"SELECT a FROM t x, u AS y, \"dir/v.dat\", w 'q'",
         "SELECT cols=[a>a] from=[t:x@1, u:y@2, dir\\v@3, w:q@4] joins"},
        {"SELECT a FROM db\\t, MEMORY m, [my table], 'x'\\[y]",
         "SELECT cols=[a>a] from=[db\\t@1, *m@2, my table@3, x\\y@4] joins"},
        {"SELECT a FROM t JOIN u ON t.a = u.a",
         "SELECT cols=[a>a] from=[t@1, u@2] joins where==#3^j1(t:a,u:a)"},
        {"SELECT a FROM t INNER JOIN u ON t.a = u.a LEFT OUTER JOIN v x ON x.b = t.b AND x.c > 1 "
         "RIGHT JOIN w ON NOT w.c <> t.c OR w.d = 2",
         "SELECT cols=[a>a] from=[w@4, t@1, u@2, v:x@3] joins "
         "where=AND#10(AND#10(=#3^j1(t:a,u:a),AND#10^(=#3^j2(x:b,t:b),>#5^(x:c,1/"
         "6))),OR#11^(NOT#9^(< >#4^j3(w:c,t:c)),=#3^(w:d,2/6)))"},
        {"SELECT a FROM t LEFT JOIN u ON u.a = t.a WHERE t.b = 1",
         "SELECT cols=[a>a] from=[t@1, u@2] joins where=AND#10(=#3^j2(u:a,t:a),=#3(t:b,1/6))"},
        {"SELECT a FROM (t JOIN u ON t.a = u.a) JOIN v ON v.a = u.a",
         "SELECT cols=[a>a] from=[t@1, u@2, v@3] joins "
         "where=AND#10(=#3^j1(t:a,u:a),=#3^j1(v:a,u:a))"},
        {"SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?) OR e LIKE 'x%'",
         "SELECT cols=[a>a] from=[t@1] "
         "where=OR#11(AND#10(=#3(a,?),IN#34(b,(sub))),LIKE#32(e,x%/1))"},
        {"SELECT a, COUNT(b) FROM t GROUP BY a, t.c, 2 HAVING COUNT(b) > 1 ORDER BY 1 DESC, a ASC, "
         "t.c DESCENDING, d ASCENDING NOCASE",
         "SELECT cols=[a>a, COUNT:b] from=[t@1] group=[a, t.c, #2] having=>#5(COUNT#25(b),1/6) "
         "order=[#1 desc, a, t.c desc, d] nocase"},
        {"SELECT a FROM t TOP 10 WITH LOCKS LANGUAGE 'ANSI Standard' ENCRYPTED WITH 'secret' "
         "NOJOINOPTIMIZE",
         "SELECT cols=[a>a] from=[t@1] top=10 locks nojoinopt lang=0 enc=secret"},
        {"SELECT a FROM t LANGUAGE \"German (Standard)\" SORT 'German Phone Book Order'",
         "SELECT cols=[a>a] from=[t@1] lang=1031 sort=1"},
        {"SELECT a FROM t ENCRYPTED WITH ''", "SELECT cols=[a>a] from=[t@1] noenc="},
        {"SELECT a INTO result FROM t", "SELECT cols=[a>a] target=result from=[t@1]"},
        {"SELECT a INTO db\\result FROM t", "SELECT cols=[a>a] target=db\\result from=[t@1]"},
        {"SELECT a INTO MEMORY m FROM t", "SELECT cols=[a>a] memory target=m from=[t@1]"},
        {"SELECT * INTO MEMORY FROM t", "SELECT star cols=[*] memory from=[t@1]"},
        {"(SELECT a FROM t WHERE a = 1 TOP 5)",
         "SELECT paren cols=[a>a] from=[t@1] where==#3(a,1/6) top=5"},
        {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1 TOP 3",
         "SELECT cols=[a>a] from=[t@1] order=[#1] top=3 UNION SELECT cols=[b>b] from=[u@1] UNION "
         "ALL SELECT cols=[c>c] from=[v@1]"},
        {"SELECT a FROM t UNION SELECT b FROM u TOP 7",
         "SELECT cols=[a>a] from=[t@1] top=7 UNION SELECT cols=[b>b] from=[u@1]"},
        {"SELECT a FROM t UNION (SELECT b FROM u)",
         "SELECT cols=[a>a] from=[t@1] UNION SELECT paren cols=[b>b] from=[u@1]"},
        {"SELECT a FROM t;", "SELECT cols=[a>a] from=[t@1]"},
        {"SELECT a FROM t FULL", "SELECT cols=[a>a] from=[t:FULL@1]"},
        {"INSERT INTO t VALUES (1, 'a', ?)", "INSERT from=[t@1] set=[*] values=[1/6, a/1, ?]"},
        {"INSERT INTO t x (a, 'b', x.c) VALUES (1 + 2, NULL, ?) NOAUTOINC COMMIT INTERVAL 100 "
         "FLUSH",
         "INSERT from=[t:x@1] set=[a, b, x.c] values=[+#17(1/6,2/6), null, ?] noautoinc "
         "interval=100 flush"},
        {"INSERT INTO MEMORY db\\t SELECT a, b FROM u WHERE c = ? COMMIT FLUSH",
         "INSERT from=[*t@1] set=[*] flush {SELECT cols=[a>a, b>b] from=[u@1] where==#3(c,?)}"},
        {"INSERT INTO t (a) SELECT b FROM u NOAUTOINC",
         "INSERT from=[t@1] set=[a] noautoinc {SELECT cols=[b>b] from=[u@1]}"},
        {"UPDATE t SET a = 1, 'b' = ?, c = c + 1 WHERE d = 2 NOAUTOINC COMMIT INTERVAL 5 "
         "NOJOINOPTIMIZE",
         "UPDATE from=[t@1] where==#3(d,2/6) nojoinopt set=[a, b, c] values=[1/6, ?, +#17(c,1/6)] "
         "noautoinc interval=5"},
        {"UPDATE t AS x SET a = 1 FROM t x JOIN u ON u.a = x.a, v WHERE v.b = x.b",
         "UPDATE from=[t:x@1, u@2, v@3] joins where=AND#10(=#3^j1(u:a,x:a),=#3(v:b,x:b)) set=[a] "
         "values=[1/6]"},
        {"UPDATE MEMORY t SET a = 1 FROM MEMORY \"T.DAT\"",
         "UPDATE from=[*t@1] set=[a] values=[1/6]"},
        {"DELETE FROM t WHERE a IN (1, 2) COMMIT FLUSH NOJOINOPTIMIZE",
         "DELETE from=[t@1] where=IN#33(a,1/6,2/6) nojoinopt flush"},
        {"DELETE FROM t x JOIN u ON u.a = x.a",
         "DELETE from=[t:x@1, u@2] joins where==#3^j1(u:a,x:a)"},
        {"CREATE TABLE t (a INTEGER, b CHAR(10) DESCRIPTION 'the b' NOT NULL DEFAULT 'x' MIN 'a' "
         "MAX 'z' CHARCASE UPPER, c DECIMAL(10,2), \"d e\" MEMO, f BLOB(10,2), g AUTOINC, h "
         "VARBYTES(5))",
         "CREATE TABLE target=t fields=[a:6#1, b:1(10)#2 d=the b req def=x min=a max=z case2, "
         "c:8,2#3, d e:3.22#4, f:3.23#5, g:6.29#6, h:9(5)#7]"},
        {"CREATE TABLE IF NOT EXISTS MEMORY db\\t (a INTEGER, b CHAR(20), CONSTRAINT pk UNIQUE "
         "DESC NOCASE PRIMARY KEY (a, 'b') COMPRESS FULL TEXT INDEX (b) STOP WORDS 'a an' + ' the' "
         "SPACE CHARS '-_' INCLUDE CHARS '@' DESCRIPTION 'games' BLOB BLOCK SIZE 1024 LANGUAGE "
         "'ANSI Standard' ENCRYPTED WITH 'pw' USER MAJOR VERSION 3 USER MINOR VERSION 4 LAST "
         "AUTOINC -5)",
         "CREATE TABLE memory target=db\\t fields=[a:6#1, b:1(20)#2] indexes=[(a,b) unique desc "
         "nocase c3] text=(b) stop=a|an|the space=-_ include=@ desc=games block=1024 lang=0 enc=pw "
         "major=3 minor=4 last=-5 ifnotexists"},
        {"CREATE TABLE t (a INTEGER PRIMARY KEY (a) COMPRESS DUPBYTE LAST AUTOINC 'x')",
         "CREATE TABLE target=t fields=[a:6#1] indexes=[(a) c1] last=0"},
        {"CREATE TABLE t (a INTEGER) ", "CREATE TABLE target=t fields=[a:6#1]"},
        {"CREATE INDEX i ON t (a, b)", "CREATE INDEX target=t indexes=[i(a,b)]"},
        {"CREATE UNIQUE DESCENDING NOCASE INDEX IF NOT EXISTS \"my index\" ON MEMORY db\\t (a) "
         "COMPRESS TRAILBYTE",
         "CREATE INDEX memory target=db\\t indexes=[my index(a) unique desc nocase c2] "
         "ifnotexists"},
        {"CREATE ASC INDEX i ON t ([a]) COMPRESS NONE", "CREATE INDEX target=t indexes=[i(a)]"},
        {"ALTER TABLE t ADD a INTEGER, ADD COLUMN b CHAR(5) AT 2 DESCRIPTION 'bee' NOT NULL "
         "DEFAULT 'q' MIN 'a' MAX 'z' CHARCASE LOWER, REDEFINE x y CHAR(10), REDEFINE z CHAR(3) "
         "CHARCASE NOCHANGE, REDEFINE COLUMN w, DROP v, DROP COLUMN u",
         "ALTER TABLE target=t fields=[+a:6, +b:1(5) at2 d=bee! req! def=q! min=a! max=z! case1!, "
         "~x>y:1(10), ~z:1(3) case0!, ~w:0, -v:0, -u:0]"},
        {"ALTER TABLE MEMORY t ADD PRIMARY KEY (a), REDEFINE CONSTRAINT pk UNIQUE PRIMARY KEY (a, "
         "b), DROP CONSTRAINT pk PRIMARY KEY, DROP PRIMARY KEY TEXT INDEX (n) DESCRIPTION 'x' BLOB "
         "BLOCK SIZE 2048 USER MINOR VERSION 2 LAST AUTOINC 7 NOBACKUP",
         "ALTER TABLE memory target=t indexes=[+(a), ~(a,b) unique, -(), -()] text=(n) desc=x "
         "block=2048 minor=2 last=7 nobackup"},
        {"DROP TABLE t", "DROP TABLE target=t"},
        {"DROP TABLE IF EXISTS MEMORY db\\t", "DROP TABLE memory target=db\\t ifexists"},
        {"DROP INDEX t.i", "DROP INDEX target=t index=i"},
        {"DROP INDEX IF EXISTS db\\t.i", "DROP INDEX target=db\\t index=i ifexists"},
        {"DROP INDEX i", "DROP INDEX index=i"},
        {"DROP INDEX MEMORY 'my table'.'idx'", "DROP INDEX memory target=my table index=idx"},
        {"START TRANSACTION", "START TRANSACTION"},
        {"ROLLBACK", "ROLLBACK"},
        {"ROLLBACK WORK", "ROLLBACK"},
        {"COMMIT", "COMMIT"},
        {"COMMIT WORK FLUSH;", "COMMIT flush"},
    };
    // EXPECT rather than ASSERT, so one failing text does not hide the ones after it, and the text
    // is printed to tell which it was.
    for (const TCase& c : cases)
        EXPECT_EQ(Parsed(c.text), c.tree) << c.text;
}

// The texts are meant to be right up to the word that fails, so that the message comes from the
// check in question. A check moved to an earlier place in the parser can therefore change which
// message a text gets, even if both messages stay as they are.
TEST_F(SqlParser, RaisesEachMessageWithItsDetailText) {
    struct TCase {
        const char* text;
        // Compared whole and to the letter, blanks included. Near neighbours can differ: a 5 after
        // INSERT INTO is answered with "after INTO clause", and after INSERT INTO MEMORY with
        // "after INTO keyword", so both are listed.
        const char* detail;
    };
    // An empty pair of quotes after "instead found" means that the text ended there. A bare name
    // after a table is taken as its correlation name, so it takes a second one to fail: for t x y
    // the error names y. Correlation names are compared without regard to case, and the message
    // quotes the later spelling, as with x and X. A sign is a token of its own, which is why ORDER
    // BY -1 is refused at the minus and not as a number out of range.
    const TCase cases[] = {
        // The statement dispatch.
        {"SELEC a FROM t",
         "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found "
         "'SELEC'"},
        {"",
         "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
         "found ''"},
        {";",
         "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
         "found ';'"},
        {"(UPDATE t SET a = 1)", "SELECT keyword expected, instead found 'UPDATE'"},
        {"CREATE VIEW v",
         "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE "
         "keyword expected, instead found 'VIEW'"},
        {"ALTER INDEX i", "TABLE keyword expected, instead found 'INDEX'"},
        {"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
        {"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
        // SELECT.
        {"SELECT", "Source column expression is empty"},
        {"SELECT FROM t", "Source column expression is empty"},
        {"SELECT a AS , b FROM t", "Symbol or string expected after AS keyword, instead found ','"},
        {"SELECT a x.+ FROM t",
         "Symbol or string expected after table correlation name, instead found '+'"},
        {"SELECT SUM(COUNT(a)) FROM t", "Aggregate functions cannot be nested"},
        {"SELECT SUM(a) + 1 FROM t", "Aggregate functions cannot be used within expressions"},
        {"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
        {"SELECT a b c FROM t", "FROM keyword expected, instead found 'c'"},
        {"SELECT a INTO 5 FROM t", "Result table name expected in INTO clause, instead found '5'"},
        {"SELECT a INTO db\\5 FROM t",
         "Result table name expected in INTO clause, instead found '5'"},
        {"SELECT a FROM t UNION SELECT b INTO x FROM u",
         "The INTO clause can only be used with the master query"},
        {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
         "The INTO clause can only be used with the master query"},
        {"SELECT a FROM", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT a FROM 5", "Table name expected after FROM keyword, instead found '5'"},
        {"SELECT a FROM db\\5", "Table name expected after FROM keyword, instead found '5'"},
        {"SELECT a FROM MEMORY", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT a FROM t AS 5", "Symbol or string expected after AS keyword, instead found '5'"},
        {"SELECT a FROM t, t", "Duplicate table correlation name 't' found in source tables"},
        {"SELECT a FROM t x JOIN u X ON x.a = X.a",
         "Duplicate table correlation name 'X' found in source tables"},
        {"SELECT a FROM t INNER u", "JOIN keyword expected after INNER keyword, instead found 'u'"},
        {"SELECT a FROM t LEFT OUTER u",
         "JOIN keyword expected after LEFT or OUTER keyword, instead found 'u'"},
        {"SELECT a FROM t RIGHT u",
         "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
        {"SELECT a FROM t JOIN 1", "Table name expected after JOIN keyword, instead found '1'"},
        {"SELECT a FROM t JOIN u AS 5 ON",
         "Symbol or string expected after AS keyword, instead found '5'"},
        {"SELECT a FROM t JOIN u x y", "ON keyword expected in JOIN clause, instead found 'y'"},
        {"SELECT a FROM t JOIN u ON", "WHERE or JOIN clause is empty"},
        {"SELECT a FROM t JOIN u ON u.a IN (SELECT b FROM v)",
         "Sub-select queries are not allowed in WHERE or JOIN clause"},
        {"SELECT a FROM ((t JOIN u ON t.a = u.a) JOIN v ON v.a = u.a)",
         "Mismatched join parentheses"},
        // A "(" never closed by a join is left for the statement end.
        {"SELECT a FROM (t)", "End of SELECT statement expected, instead found ')'"},
        // FULL OUTER JOIN: after a join it is refused; right after a table FULL is the
        // table's correlation name and OUTER fails the statement end.
        {"SELECT a FROM t JOIN u ON t.a = u.a FULL OUTER JOIN v ON v.a = t.a",
         "Full outer joins are currently not supported in QUARNE SQL SELECT statements"},
        {"SELECT a FROM t FULL OUTER JOIN u ON t.a = u.a",
         "End of SELECT statement expected, instead found 'OUTER'"},
        {"SELECT a FROM t WHERE", "WHERE or JOIN clause is empty"},
        {"SELECT a FROM t WHERE;", "WHERE or JOIN clause is empty"},
        {"SELECT a FROM t WHERE a =",
         "Unknown or unexpected symbol '' found in WHERE or JOIN "
         "clause"},
        {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
        {"SELECT a FROM t GROUP BY 1.5",
         "Column name or column number expected in GROUP BY clause, instead found '1.5'"},
        {"SELECT a FROM t HAVING", "HAVING clause is empty"},
        {"SELECT a FROM t HAVING ? > 1", "Parameters are not allowed in HAVING clause"},
        {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
        {"SELECT a FROM t ORDER BY -1",
         "Column name or column number expected in ORDER BY clause, instead found '-'"},
        {"SELECT a FROM t TOP x", "Integer value expected after TOP keyword, instead found 'x'"},
        {"SELECT a FROM t WITH x", "LOCKS keyword expected after WITH keyword, instead found 'x'"},
        {"SELECT a FROM t LANGUAGE 'Klingon'",
         "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
        {"SELECT a FROM t LANGUAGE 'ANSI Standard' SORT 'x'",
         "Invalid sort constant 'x' specified after SORT keyword"},
        {"SELECT a FROM t ENCRYPTED 'x'",
         "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
        {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
         "You cannot use an ORDER BY clause within a UNIONed query"},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 UNION SELECT c FROM v",
         "End of SELECT statement expected, instead found 'UNION'"},
        {"SELECT a FROM t UNION DELETE FROM u", "SELECT keyword expected, instead found 'DELETE'"},
        {"(SELECT a FROM t", "Right parentheses expected after SELECT statement, instead found ''"},
        {"SELECT a FROM t x y", "End of SELECT statement expected, instead found 'y'"},
        // INSERT.
        {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
        {"INSERT INTO 5", "Table name expected after INTO clause, instead found '5'"},
        {"INSERT INTO MEMORY 5", "Table name expected after INTO keyword, instead found '5'"},
        {"INSERT INTO db\\5", "Table name expected after INTO keyword, instead found '5'"},
        {"INSERT INTO t (", "Table column name is empty"},
        {"INSERT INTO t (a b) VALUES (1)",
         "Right parentheses expected after list of table columns, instead found 'b'"},
        {"INSERT INTO t VALUES 1",
         "Left parentheses expected after VALUES keyword, instead found "
         "'1'"},
        {"INSERT INTO t VALUES (", "Value expression is empty"},
        {"INSERT INTO t VALUES (1 2)",
         "Right parentheses expected after list of values, instead found '2'"},
        {"INSERT INTO t VALUES (SUM(a))",
         "Aggregate functions are not allowed in value "
         "expression"},
        {"INSERT INTO t AS x VALUES (1)", "VALUES or SELECT  keyword expected, instead found 'x'"},
        {"INSERT INTO t (SELECT a FROM u)", "End of INSERT statement expected, instead found ')'"},
        {"INSERT INTO t VALUES (1) COMMIT 5",
         "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '5'"},
        {"INSERT INTO t VALUES (1) COMMIT INTERVAL x",
         "Integer value expected after INTERVAL keyword, instead found 'x'"},
        // UPDATE.
        {"UPDATE 5 SET a = 1", "Table name expected, instead found '5'"},
        {"UPDATE MEMORY 5 SET a = 1", "Table name expected, instead found '5'"},
        {"UPDATE db\\5 SET a = 1", "Table name expected, instead found '5'"},
        {"UPDATE t AS 5", "Symbol or string expected after AS keyword, instead found '5'"},
        {"UPDATE t x y", "SET keyword expected, instead found 'y'"},
        {"UPDATE t SET", "Table column name is empty"},
        {"UPDATE t SET a 1",
         "Assignment (=) operator expected after column name, instead found "
         "'1'"},
        {"UPDATE t SET a =", "Value expression is empty"},
        {"UPDATE t SET a = 1 FROM u",
         "The first source table specified in FROM clause must match "
         "the table being updated in the UPDATE statement"},
        {"UPDATE t SET a = 1 FROM MEMORY t",
         "The first source table specified in FROM clause must "
         "match the table being updated in the UPDATE "
         "statement"},
        {"UPDATE t x SET a = 1 FROM t AS y",
         "The first source table specified in FROM clause "
         "must match the table being updated in the UPDATE "
         "statement"},
        {"UPDATE t SET a = 1 FROM t, t",
         "Duplicate table correlation name 't' found in source "
         "tables"},
        // DELETE.
        {"DELETE t", "FROM keyword expected, instead found 't'"},
        {"DELETE FROM t x y", "End of DELETE statement expected, instead found 'y'"},
        // CREATE TABLE.
        {"CREATE TABLE IF EXISTS t (a INTEGER)",
         "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
        {"CREATE TABLE IF NOT t (a INTEGER)",
         "EXISTS keyword expected after NOT keyword, instead found 't'"},
        {"CREATE TABLE (a INTEGER)",
         "Table name expected after CREATE TABLE keywords, instead found '('"},
        {"CREATE TABLE t a INTEGER",
         "Left parentheses expected before list of table columns, instead found 'a'"},
        {"CREATE TABLE t (", "Table column name is empty"},
        {"CREATE TABLE t (a)", "SQL data type keyword expected, instead found ')' in table column"},
        {"CREATE TABLE t ((a + b) INTEGER)", "Invalid table column name '(a + b)'"},
        {"CREATE TABLE t (a INTEGER NOT 5)",
         "NULL keyword expected after NOT keyword, instead found '5'"},
        {"CREATE TABLE t (a CHAR(5) CHARCASE MIXED)",
         "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found "
         "'MIXED'"},
        {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))",
         "PRIMARY keyword expected, instead found "
         "'KEY'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY (a))",
         "KEY keyword expected after PRIMARY keyword, instead found '('"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)",
         "Left parentheses expected, instead found "
         "'a'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (t.a))",
         "Invalid use of table correlation name 't' specified in indexed columns"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS ALL)",
         "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead "
         "found 'ALL'"},
        {"CREATE TABLE t (a INTEGER b INTEGER)",
         "Right parentheses expected after CREATE TABLE statement, instead found 'b'"},
        {"CREATE TABLE t (a CHAR(5) TEXT (a))",
         "INDEX keyword expected after TEXT keyword, instead found '('"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX a)",
         "Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a b))",
         "Right parentheses expected after TEXT INDEX clause, instead found 'b'"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (", "Index column name is empty"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a) STOP 'x')",
         "WORDS keyword expected after STOP keyword, instead found 'x'"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a) STOP WORDS", "Stop words are empty"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a) SPACE '-')",
         "CHARS keyword expected after SPACE keyword, instead found '-'"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a) SPACE CHARS", "Character set is empty"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a) INCLUDE '-')",
         "CHARS keyword expected after INCLUDE keyword, instead found '-'"},
        {"CREATE TABLE t (a CHAR(5) TEXT INDEX (a) INCLUDE CHARS;", "Character set is empty"},
        {"CREATE TABLE t (a INTEGER BLOB SIZE 5)",
         "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
        {"CREATE TABLE t (a INTEGER BLOB BLOCK 5)",
         "SIZE keyword expected after BLOCK keyword, instead found '5'"},
        {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE x)",
         "Integer value expected after SIZE keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER USER MAJOR 1)",
         "VERSION keyword expected after MAJOR keyword, instead found '1'"},
        {"CREATE TABLE t (a INTEGER USER MINOR 1)",
         "VERSION keyword expected after MINOR keyword, instead found '1'"},
        {"CREATE TABLE t (a INTEGER USER MAJOR VERSION x)",
         "Integer value expected after VERSION keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER USER VERSION 1)",
         "MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
        {"CREATE TABLE t (a INTEGER LAST 5)",
         "AUTOINC keyword expected after LAST keyword, instead found '5'"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC", "Next auto-increment number is empty"},
        // CREATE INDEX.
        {"CREATE UNIQUE TABLE t", "INDEX keyword expected, instead found 'TABLE'"},
        {"CREATE INDEX 5 ON t (a)", "Index name expected after INDEX keyword, instead found '5'"},
        {"CREATE INDEX i t (a)", "ON keyword expected after index name, instead found 't'"},
        {"CREATE INDEX i ON 5 (a)", "Table name expected after ON keyword, instead found '5'"},
        {"CREATE INDEX i ON t a", "Left parentheses expected, instead found 'a'"},
        {"CREATE INDEX i ON t (", "Index column name is empty"},
        {"CREATE INDEX i ON t (t.a)",
         "Invalid use of table correlation name 't' specified in indexed columns"},
        {"CREATE INDEX i ON t (1)", "Invalid index column '1' specified in indexed columns"},
        {"CREATE INDEX i ON t (a b)", "Right parentheses expected, instead found 'b'"},
        {"CREATE INDEX i ON t (a) x", "End of CREATE INDEX statement expected, instead found 'x'"},
        // ALTER TABLE.
        {"ALTER TABLE 5", "Table name expected after ALTER TABLE keywords, instead found '5'"},
        {"ALTER TABLE t ADD a INTEGER, b INTEGER",
         "End of ALTER TABLE statement expected, instead found 'b'"},
        {"ALTER TABLE t ADD a", "SQL data type keyword expected, instead found '' in table column"},
        {"ALTER TABLE t ADD a INTEGER AT x",
         "Integer value expected after AT keyword, instead found 'x'"},
        {"ALTER TABLE t DROP CONSTRAINT pk KEY", "PRIMARY keyword expected, instead found 'KEY'"},
        {"ALTER TABLE t DROP PRIMARY (a)",
         "KEY keyword expected after PRIMARY keyword, instead found '('"},
        // DROP.
        {"DROP TABLE IF t", "EXISTS keyword expected after IF keyword, instead found 't'"},
        {"DROP TABLE 5", "Table name expected after DROP TABLE keywords, instead found '5'"},
        {"DROP TABLE t u", "End of DROP TABLE statement expected, instead found 'u'"},
        {"DROP INDEX 5", "Table name expected after DROP INDEX keywords, instead found '5'"},
        {"DROP INDEX MEMORY 5", "Table name expected after DROP INDEX keywords, instead found '5'"},
        {"DROP INDEX db\\5", "Table name expected after DROP INDEX keywords, instead found '5'"},
        // Transactions.
        {"START TRANSACTION NOW",
         "End of START TRANSACTION statement expected, instead found "
         "'NOW'"},
        {"ROLLBACK TRANSACTION", "End of ROLLBACK statement expected, instead found 'TRANSACTION'"},
        {"COMMIT WORK NOW", "End of COMMIT statement expected, instead found 'NOW'"},
    };
    // Failure also checks the error code, so a text that fails for another reason than its SQL is
    // caught even before the details are compared.
    for (const TCase& c : cases)
        EXPECT_EQ(Failure(c.text), c.detail) << c.text;
}

TEST_F(SqlParser, ErrorsAreSqlErrorsCutTo255Bytes) {
    // Here the full message is looked at as well: it carries the detail behind the words "SQL
    // error - ", while the other tests compare the bare detail.
    const test::TSqlError error = ErrorOf("DELETE t");
    EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
    EXPECT_NE(error.Message.find("SQL error - FROM keyword expected, instead found 't'"),
              std::string::npos)
        << error.Message;
    // The cut is a byte cut, wherever it falls.
    const std::string name(300, '\xE9');
    // The words before the name take 38 bytes, so the whole text would be 38 + 300 + 1 = 339 bytes
    // long.
    const std::string full = "FROM keyword expected, instead found '" + name + "'";
    // Of the name, 217 bytes are left after the cut, since 38 + 217 = 255, and the closing quote
    // is gone. Code that shows a detail text can therefore not count on its quotes being paired.
    EXPECT_EQ(Failure("DELETE " + name), full.substr(0, 255));
}

// Whether a word is a keyword depends on how it was written as well as on its letters. The cases
// below first vary the case, then put keywords in brackets or quotes, and last swap one letter for
// a national one.
TEST_F(SqlParser, KeywordsArePlainNamesIgnoringAsciiCaseOnly) {
    EXPECT_EQ(Parsed("sElEcT a fRoM t wHeRe a = 1"),
              "SELECT cols=[a>a] from=[t@1] where==#3(a,1/6)");
    // Bracketed names and strings are never keywords.
    EXPECT_EQ(Failure("[SELECT] a FROM t"),
              "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
              "found 'SELECT'");
    // FROM in brackets becomes the alias of a, marked with ! as a written name, and the plain FROM
    // after it starts the clause. In the same way WHERE in brackets becomes the correlation name
    // of t, so the query has no condition.
    EXPECT_EQ(Parsed("SELECT a [FROM] FROM t [WHERE]"), "SELECT cols=[a>FROM!] from=[t:WHERE@1]");
    // The quoted word is taken as the correlation name of t, so the text is complete after it and
    // BY is the first token too many. The next case fails the same way at u. In its literal the N
    // ends the \xCF escape, as N is no hexadecimal digit; a letter from A to F in that place would
    // be read into the escape.
    EXPECT_EQ(Failure("SELECT a FROM t 'ORDER' BY a"),
              "End of SELECT statement expected, instead found 'BY'");
    // A national letter does not fold into an ASCII one: "JO\xCFN" is a name, not JOIN.
    EXPECT_EQ(Failure("SELECT a FROM t JO\xCFN u"),
              "End of SELECT statement expected, instead found 'u'");
}

// The parser keeps track of the clause it is in, for use in its messages, and a sub-select passes
// through clauses of its own. Both texts fail after the closing parenthesis of the sub-select, so
// the clause named has to be that of the outer query again.
TEST_F(SqlParser, ASubSelectGivesTheEnclosingFragmentItsContextBack) {
    EXPECT_EQ(Failure("SELECT a FROM t WHERE a IN (SELECT b FROM u) AND c ="),
              "Unknown or unexpected symbol '' found in WHERE or JOIN clause");
    // Here the failure comes right after AND, before any operand has been read, where the case
    // above has already taken c and the equals sign.
    EXPECT_EQ(Failure("SELECT a FROM t WHERE a IN (SELECT b FROM u) AND"),
              "Unknown or unexpected symbol '' found in WHERE or JOIN clause");
}

// Builds queries placed inside one another, counting the outermost. Nested(3) gives SELECT a FROM
// t WHERE a IN (SELECT a FROM t WHERE a IN (SELECT a FROM t)), and Nested(1) is the plain
// innermost query. The count has to be at least 1.
std::string Nested(int queries) {
    std::string text;
    for (int i = 1; i < queries; ++i)
        text += "SELECT a FROM t WHERE a IN (";
    text += "SELECT a FROM t";
    // One parenthesis was opened for each query but the innermost, so queries - 1 are closed. For
    // a count of 0 the subtraction would give -1, which turns into a huge length in the cast.
    return text + std::string(static_cast<size_t>(queries - 1), ')');
}

// Joins equal queries by UNION, counting the first: Unions(3) holds the word UNION twice. The
// parts stand side by side in the text, but the parser handles each one from within the one
// before, so the same bound applies as for sub-selects.
std::string Unions(int parts) {
    std::string text = "SELECT a FROM t";
    for (int i = 1; i < parts; ++i)
        text += " UNION SELECT a FROM t";
    return text;
}

TEST_F(SqlParser, BoundsQueriesWithinOneAnother) {
    // Each sub-select and UNION part is parsed by recursion: without a bound a long enough
    // text would exhaust the stack.
    const char* const tooDeep =
        "Queries nested too deeply: at most 256 sub-selects and UNION parts within one another";
    // Queries holds every query of the statement, the outermost included, so a nesting of 256
    // gives 256 entries. This pins the last depth allowed, and the next line the first one
    // refused.
    EXPECT_EQ(Prepared(Nested(256))->Queries.size(), 256u);
    EXPECT_EQ(Failure(Nested(257)), tooDeep);
    // A text far beyond the bound has to give the same message. It shows that the parser stops at
    // the bound on its way down and does not first go through the whole text and count afterwards.
    EXPECT_EQ(Failure(Nested(100000)), tooDeep);
    // The same pair of limits for UNION parts. The test covers each kind by itself and does not
    // mix the two in one text.
    EXPECT_EQ(Prepared(Unions(256))->Queries.size(), 256u);
    EXPECT_EQ(Failure(Unions(257)), tooDeep);
    EXPECT_EQ(Failure(Unions(100000)), tooDeep);
}

TEST_F(SqlParser, BoundsTheDepthOfEveryConditionTree) {
    // Inside parentheses the grammar leaves a finished tree's depth to its outermost level,
    // which a sub-select's conditions never reach.
    std::string chain;
    // A thousand repeats and the closing c = 1 below make 1001 comparisons joined by a thousand
    // ORs. Such a chain needs no parentheses to become deep, because each OR takes the result of
    // the one before as an operand.
    for (int i = 0; i < 1000; ++i)
        chain += "c = 1 OR ";
    // The chain sits in a sub-select that is itself inside parentheses. The outer condition is
    // shallow, so a depth check made on the outer tree alone, without the conditions of the
    // sub-select, would let this text pass.
    EXPECT_EQ(Failure("SELECT a FROM t WHERE (a IN (SELECT b FROM u WHERE " + chain + "c = 1))"),
              "Expression nested too deeply in WHERE or JOIN clause");
    // Every ON condition adds a level to WHERE.
    std::string joins = "SELECT a FROM t0";
    // Adds JOIN t1 ON t1.a = t0.a, then the same for t2 and so on up to t1000. Each condition is a
    // single comparison, so the depth comes from the ANDs that tie the conditions together and not
    // from anything written in one clause.
    for (int i = 1; i <= 1000; ++i)
        joins += " JOIN t" + std::to_string(i) + " ON t" + std::to_string(i) + ".a = t0.a";
    // The message names the WHERE clause though the text has none, because WHERE and ON conditions
    // share one tree and one wording.
    EXPECT_EQ(Failure(joins), "Expression nested too deeply in WHERE or JOIN clause");
}

TEST_F(SqlParser, ARedefinesNewNameIsNoTableOption) {
    // Without the table options among the words that end a REDEFINE, the column would be
    // renamed "NOBACKUP" and the option lost.
    EXPECT_EQ(Parsed("ALTER TABLE t REDEFINE x NOBACKUP"),
              "ALTER TABLE target=t fields=[~x:0] nobackup");
    // After the type the new name can no longer follow, so the words after CHAR(5) have to be read
    // as options of the table. Two options in a row show that the first does not end the list.
    EXPECT_EQ(Parsed("ALTER TABLE t REDEFINE x CHAR(5) BLOB BLOCK SIZE 1024 USER MAJOR VERSION 2"),
              "ALTER TABLE target=t fields=[~x:1(5)] block=1024 major=2");
    // A real new name and an option together: y is taken as the name, shown as x>y, and LANGUAGE
    // still reaches the table. The type is 0, as the text gives none.
    EXPECT_EQ(Parsed("ALTER TABLE t REDEFINE x y LANGUAGE 'ANSI Standard'"),
              "ALTER TABLE target=t fields=[~x>y:0] lang=0");
}

// Three parts with a different kind of union between them show which query carries which mark. The
// later texts move TOP about, since its place decides whether it belongs to one part or to the
// whole.
TEST_F(SqlParser, UnionsChainTheirPartsAndTheLastPartsTopIsTheUnions) {
    auto statement =
        Prepared("SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v TOP 4");
    const TDataQuery& master = *statement->MasterQuery;
    // Stops the test if the number is wrong, since the lines below index into the list. The
    // queries stand in it in the order of the text, with the master first.
    ASSERT_EQ(statement->Queries.size(), 3u);
    const TDataQuery& second = *statement->Queries[1];
    const TDataQuery& third = *statement->Queries[2];
    // The chain runs both ways: UnionQuery leads to the next part and PreviousQuery back to the
    // one before. Code that inserts or removes a part has to keep both in step.
    EXPECT_EQ(master.UnionQuery, &second);
    EXPECT_EQ(second.UnionQuery, &third);
    EXPECT_EQ(second.PreviousQuery, &master);
    EXPECT_EQ(third.PreviousQuery, &second);
    // HasUnion and UnionAll describe the link to the next part, not the one before. The master has
    // UnionAll set for the UNION ALL that follows it, the second part has it clear for its plain
    // UNION, and the third has nothing after it.
    EXPECT_EQ(master.HasUnion, 1);
    EXPECT_EQ(master.UnionAll, 1);
    EXPECT_EQ(second.HasUnion, 1);
    EXPECT_EQ(second.UnionAll, 0);
    EXPECT_EQ(third.HasUnion, 0);
    // Set on the parts that were joined on, but not on the master, so it tells a part from the
    // query that heads the chain.
    EXPECT_EQ(second.IsUnionPart, 1);
    EXPECT_EQ(third.IsUnionPart, 1);
    EXPECT_EQ(master.IsUnionPart, 0);
    EXPECT_EQ(second.RequestLive, 1);
    // TOP after the last part is the whole union's, not the last part's.
    EXPECT_EQ(master.Top, 4);
    // -1 stands for no TOP. It cannot be 0, because TOP 0 is a value the parser accepts.
    EXPECT_EQ(third.Top, -1);
    // A TOP of a part that is not the last stays that part's.
    auto inner = Prepared("SELECT a FROM t UNION SELECT b FROM u TOP 2 UNION SELECT c FROM v");
    // The UNION after TOP 2 shows that the part is not the last one, so the number stays where it
    // was written and the whole union has no limit.
    EXPECT_EQ(inner->MasterQuery->Top, -1);
    EXPECT_EQ(inner->Queries[1]->Top, 2);
    // Inside the last part's parentheses TOP is the part's.
    auto enclosed = Prepared("SELECT a FROM t UNION (SELECT b FROM u TOP 2) TOP 5");
    // The parentheses give the last part an end of its own. TOP 2 is read before it and belongs to
    // the part, TOP 5 is read after it and goes to the master, so both can stand in one text.
    EXPECT_EQ(enclosed->MasterQuery->Top, 5);
    EXPECT_EQ(enclosed->Queries[1]->Top, 2);
    // One TOP per union: a second one after ORDER BY fails the statement end.
    EXPECT_EQ(Failure("SELECT a FROM t UNION SELECT b FROM u TOP 2 ORDER BY 1 TOP 3"),
              "End of SELECT statement expected, instead found 'TOP'");
}

TEST_F(SqlParser, KeepsTheWrittenTextOfEveryFragment) {
    // From the fragment's first token to its last, without the line breaks or the blanks
    // that follow it.
    auto select = Prepared("SELECT a +\r\n  b  AS x, UPPER( c ) FROM t");
    // The line break between + and b is dropped, but the two blanks after it stay, which leaves
    // two blanks in the kept text. The two blanks before AS are gone, as the fragment ends with b.
    EXPECT_EQ(select->MasterQuery->ResultColumns[0]->ExpressionText, "a +  b");
    // Blanks inside the parentheses are part of the fragment and are kept as written, where
    // Describe would show a uniform form of the expression.
    EXPECT_EQ(select->MasterQuery->ResultColumns[1]->ExpressionText, "UPPER( c )");
    auto insert = Prepared("INSERT INTO t (a, 'b') VALUES (1 +  2 , ?)");
    // The quotes stay in the kept text, while the tree of the same kind of list shows the bare
    // name. FromStringConstant records that the column was written as a string.
    EXPECT_EQ(insert->MasterQuery->UpdateFields[1]->ExpressionText, "'b'");
    EXPECT_EQ(insert->MasterQuery->UpdateFields[1]->Column->FromStringConstant, 1);
    // The double blank inside is kept, and the single one before the comma is not.
    EXPECT_EQ(insert->MasterQuery->UpdateValues[0]->ExpressionText, "1 +  2");
    auto create = Prepared("CREATE TABLE t (a  CHAR( 5 ) NOT NULL, b INTEGER, PRIMARY KEY (a, b))");
    // Covers the name and the type with its length, and stops before NOT NULL: the options that
    // follow the type are no part of this text.
    EXPECT_EQ(create->MasterQuery->CreateFields[0]->DefinitionText, "a  CHAR( 5 )");
    // The key has two columns, a and b, and this holds the text of the last one, not of the whole
    // list.
    EXPECT_EQ(create->MasterQuery->CreateIndexes[0]->ColumnText, "b");
    // Texts are kept to 255 bytes.
    const std::string name(300, 'n');
    // The parser accepts a name of 300 bytes; it is the kept text that is shortened, so it may not
    // hold the whole expression.
    auto longName = Prepared("SELECT " + name + " FROM t");
    EXPECT_EQ(longName->MasterQuery->ResultColumns[0]->ExpressionText, name.substr(0, 255));
}

TEST_F(SqlParser, EvaluatesTheTextIndexsWordsAndCharactersAtOnce) {
    // The stop words are an expression: x, then y from LOWER, a blank, and Z from UPPER make the
    // text "xy Z". It is split into words at the blank after it has been put together, so xy is
    // one word although it was written in two pieces.
    auto statement = Prepared(
        "CREATE TABLE t (a CHAR(5) TEXT INDEX (a) STOP WORDS 'x' + LOWER('Y') + ' ' + UPPER('z') "
        "SPACE CHARS 'ab' + #9 INCLUDE CHARS 5)");
    const TDataQuery& query = *statement->MasterQuery;
    // Checked with ASSERT because the next lines read entries 0 and 1. The letters keep the case
    // the expression gave them.
    ASSERT_EQ(query.StopWords.Count(), 2);
    EXPECT_EQ(query.StopWords.Strings(0), "xy");
    EXPECT_EQ(query.StopWords.Strings(1), "Z");
    // The expected text is a tab, a and b. #9 is the tab, written last in the statement but listed
    // first here: the characters are kept as a set, and the order of writing is lost.
    EXPECT_EQ(test::detail::Chars(query.SpaceChars), "\tab");
    EXPECT_EQ(test::detail::Chars(query.IncludeChars), "5");  // a number is read as its text
    // A column cannot be evaluated while the statement is parsed.
    EXPECT_EQ(ErrorOf("CREATE TABLE t (a CHAR(5) TEXT INDEX (a) STOP WORDS a)").Code,
              QUARNE_SQLPARSE);
}

// After INTO MEMORY the next word decides. A plain FROM starts the source list and leaves the
// result table without a name, while anything that can be a name is taken as one.
TEST_F(SqlParser, IntoMemoryTakesANameOnlyWhenOneFollows) {
    auto unnamed = Prepared("SELECT * INTO MEMORY FROM t");
    EXPECT_EQ(unnamed->MasterQuery->InMemory, 1);
    EXPECT_EQ(unnamed->MasterQuery->TargetName, "");
    ASSERT_EQ(unnamed->MasterQuery->SourceTables.size(), 1u);
    // Shows that FROM was not used up as the name of the result: the source list was still read,
    // with t as its one table.
    EXPECT_EQ(unnamed->MasterQuery->SourceTables[0]->TableName, "t");
    // In quotes the word is a name and no keyword, so the result is called from and the plain FROM
    // after it starts the clause.
    auto named = Prepared("SELECT * INTO MEMORY 'from' FROM t");
    EXPECT_EQ(named->MasterQuery->TargetName, "from");
}

TEST_F(SqlParser, TableNamesSplitIntoDatabaseAndTable) {
    // Four ways to name a table: a quoted path with a file name, a plain name, one in memory and
    // one with a database before a backslash. The backslash is doubled for C++; the parser sees a
    // single one.
    auto statement = Prepared("SELECT a FROM \"/data/games/scores.dat\", t, MEMORY m, db\\u x");
    const auto& tables = statement->MasterQuery->SourceTables;
    ASSERT_EQ(tables.size(), 4u);
    // The last slash parts the folder from the file, and the ending .dat is dropped from the table
    // name. With no correlation name written, the table name without its path serves as one.
    EXPECT_EQ(tables[0]->DatabaseName, "/data/games");
    EXPECT_EQ(tables[0]->TableName, "scores");
    EXPECT_EQ(tables[0]->CorrelationName, "scores");
    // A name without a database gets the path of the statement's directory. Describe compares with
    // this path to leave it out.
    EXPECT_EQ(tables[1]->DatabaseName, Directory->Path);
    // Tables in memory have the fixed database name Memory besides their flag, so the two have to
    // agree.
    EXPECT_EQ(tables[2]->DatabaseName, "Memory");
    EXPECT_EQ(tables[2]->InMemory, 1);
    EXPECT_EQ(tables[3]->DatabaseName, "db");
    EXPECT_EQ(tables[3]->TableName, "u");
    // Here a correlation name was written, and it takes the place of the table name u.
    EXPECT_EQ(tables[3]->CorrelationName, "x");
}

TEST_F(SqlParser, RefusesOptionsOutOfRange) {
    struct TCase {
        const char* text;
        const char* detail;  // "" when the text parses
    };
    // The cases stand on both sides of the limits: 65535 passes and 65536 does not, 1 passes where
    // 0 does not. The number is quoted as written, even with 23 digits, which no 64-bit integer
    // could hold, so the range check may not depend on a conversion that overflows. For
    // -2147483648 the sign has to be counted in before the check, since 2147483648 alone is over
    // the limit.
    const TCase cases[] = {
        {"DELETE FROM t COMMIT INTERVAL 0",
         "COMMIT INTERVAL value must be from 1 to 2147483647, instead found '0'"},
        {"INSERT INTO t VALUES (1) COMMIT INTERVAL 2147483648",
         "COMMIT INTERVAL value must be from 1 to 2147483647, instead found '2147483648'"},
        {"UPDATE t SET a = 1 COMMIT INTERVAL 99999999999999999999999",
         "COMMIT INTERVAL value must be from 1 to 2147483647, instead found "
         "'99999999999999999999999'"},
        {"DELETE FROM t COMMIT INTERVAL 1", ""},
        {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE 65536)",
         "BLOB BLOCK SIZE value must be from 0 to 65535, instead found '65536'"},
        {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE 65535)", ""},
        {"ALTER TABLE t ADD a INTEGER AT 0", "AT value must be from 1 to 65535, instead found '0'"},
        {"ALTER TABLE t ADD a INTEGER AT 65536",
         "AT value must be from 1 to 65535, instead found '65536'"},
        {"ALTER TABLE t ADD a INTEGER AT 1", ""},
        {"SELECT a FROM t TOP 2147483648",
         "TOP value must be from 0 to 2147483647, instead found '2147483648'"},
        {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 32768)",
         "USER MAJOR VERSION value must be from 0 to 32767, instead found '32768'"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC 2147483648)",
         "LAST AUTOINC value must be from -2147483648 to 2147483647, instead found '2147483648'"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC -2147483648)", ""},
        {"SELECT a FROM t ORDER BY 0", "Invalid column number '0' specified in ORDER BY clause"},
        {"SELECT a FROM t GROUP BY 65536",
         "Invalid column number '65536' specified in GROUP BY clause"},
    };
    for (const TCase& c : cases) {
        const test::TSqlError error = ErrorOf(c.text);
        EXPECT_EQ(error.Detail, c.detail) << c.text;
        // A text that is accepted has no error code to check, so the code is compared for the
        // refused ones.
        if (*c.detail != 0) {
            EXPECT_EQ(error.Code, QUARNE_SQLPARSE) << c.text;
        }
    }
    // The table above shows that the least value is accepted; this shows that it also arrives
    // unchanged, with its sign.
    EXPECT_EQ(
        Prepared("CREATE TABLE t (a INTEGER LAST AUTOINC -2147483648)")->MasterQuery->LastAutoInc,
        INT32_MIN);
}

// Numbers the item from 1 to count and puts the separator between the entries: Repeated("c", 3)
// gives c1, c2, c3. The numbers keep the names distinct, so a list cannot fail for repeating a
// column. A count of 0 gives an empty text.
std::string Repeated(const std::string& item, int count, const char* separator = ", ") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? separator : "") + item + std::to_string(i);
    return text;
}

TEST_F(SqlParser, RefusesListsLongerThanTheirDescriptors) {
    // Index column lists hold 16 columns.
    const std::string columns16 = Repeated("c", 16), columns17 = Repeated("c", 17);
    // The separator carries the type along, as in c1 INTEGER, c2 INTEGER, but it stands between
    // entries and not after the last, so the last column needs its type added by hand. All 17
    // columns are defined, which leaves the length of the key as the one thing to refuse.
    const std::string definitions = Repeated("c", 17, " INTEGER, ") + " INTEGER";
    const char* const index = "Maximum number of columns (16) in index exceeded";
    // ErrorOf is used for the lists that are still allowed, as Failure would demand an error. An
    // empty detail means that the text parsed.
    EXPECT_EQ(
        ErrorOf("CREATE TABLE t (" + definitions + ", PRIMARY KEY (" + columns16 + "))").Detail,
        "");
    EXPECT_EQ(Failure("CREATE TABLE t (" + definitions + ", PRIMARY KEY (" + columns17 + "))"),
              index);
    EXPECT_EQ(ErrorOf("CREATE INDEX i ON t (" + columns16 + ")").Detail, "");
    // The standalone statement and the PRIMARY KEY clause have to give the same limit with the
    // same message.
    EXPECT_EQ(Failure("CREATE INDEX i ON t (" + columns17 + ")"), index);
    // The text index lists 17 columns while the table defines c1 alone. The limit is what is
    // reported, so it is checked without first looking up whether the columns exist.
    EXPECT_EQ(Failure("CREATE TABLE t (c1 CHAR(5) TEXT INDEX (" + columns17 + "))"), index);
    // A table holds 1024 columns, and so do the select list, ORDER BY and GROUP BY.
    EXPECT_EQ(ErrorOf("CREATE TABLE t (" + Repeated("c", 1024, " INTEGER, ") + " INTEGER)").Detail,
              "");
    // The message names the place where the list stands, so each of the four lists with this limit
    // is tried with 1024 entries and with 1025.
    EXPECT_EQ(Failure("CREATE TABLE t (" + Repeated("c", 1025, " INTEGER, ") + " INTEGER)"),
              "Maximum number of columns (1024) in CREATE TABLE statement exceeded");
    EXPECT_EQ(ErrorOf("SELECT " + Repeated("c", 1024) + " FROM t").Detail, "");
    EXPECT_EQ(Failure("SELECT " + Repeated("c", 1025) + " FROM t"),
              "Maximum number of columns (1024) in select list exceeded");
    // The sort columns are not in the select list, which holds a alone; the parser accepts that
    // here, so the number of entries is what decides.
    EXPECT_EQ(ErrorOf("SELECT a FROM t ORDER BY " + Repeated("c", 1024)).Detail, "");
    EXPECT_EQ(Failure("SELECT a FROM t ORDER BY " + Repeated("c", 1025)),
              "Maximum number of columns (1024) in ORDER BY clause exceeded");
    EXPECT_EQ(ErrorOf("SELECT a FROM t GROUP BY " + Repeated("c", 1024)).Detail, "");
    EXPECT_EQ(Failure("SELECT a FROM t GROUP BY " + Repeated("c", 1025)),
              "Maximum number of columns (1024) in GROUP BY clause exceeded");
}

}  // namespace
}  // namespace quarne
