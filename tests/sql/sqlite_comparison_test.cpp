// The SQL engine against SQLite: the same generated tables and rows on both sides, a few
// hundred generated SELECTs and data changes, the same rows back (as multisets, in order
// where the ORDER BY fixes it) and the same tables afterwards. Values compare with their
// types normalised: NULL, a number (integers exactly, floats to nine digits) or a text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "tests/sql/query_generator.h"
#include "tests/sql/sql_tables.h"

namespace quarne {
namespace {

using test::TGenKind;
using test::TGenStatement;
using test::TQueryGenerator;

using TRows = std::vector<std::vector<std::string>>;

// Both sides' numbers pass through here, so a value compares by its text whatever type it came as:
// an integer 3 and a float 3.0 both give "3", and 0.1 + 0.2 gives "0.3".
std::string NumberText(double value) {
    // Below 1e15 a double holds whole numbers exactly and the cast to long long cannot overflow.
    // An infinity fails the second test and a NaN the first, so both go to snprintf.
    if (std::nearbyint(value) == value && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The quotes keep a text apart from a number or a NULL with the same characters: the text 12
// becomes '12', the number 12 stays bare. Quotes inside the text are not doubled, as the result is
// compared and shown but not parsed.
std::string TextValue(const std::string& text) { return "'" + text + "'"; }

// What one engine answered: its rows, or the error it raised.
struct TOutcome {
    bool Failed = false;
    std::string Error;
    // Stays empty for a statement that gives no result, such as a data change.
    TRows Rows;
    int64_t RowsAffected = 0;
};

std::string Show(const TRows& rows) {
    std::string text;
    size_t shown = 0;
    for (const auto& row : rows) {
        // The count goes up before the test, so 40 rows print in full without a tail, while 45
        // print 40 lines and "... 5 more".
        if (++shown > 40) {
            text += "    ... " + std::to_string(rows.size() - 40) + " more\n";
            break;
        }
        text += "   ";
        for (const std::string& value : row) text += " " + value;
        text += "\n";
    }
    return text.empty() ? "    (no rows)\n" : text;
}

std::string Show(const TOutcome& outcome) {
    return outcome.Failed ? "    raised: " + outcome.Error + "\n" : Show(outcome.Rows);
}

// Every record of a cursor from its beginning, the first columns fields of each.
TRows CursorRows(TDataCursor& cursor, int columns) {
    TRows rows;
    // One buffer serves the whole scan. Its values are turned into texts before the next record
    // overwrites it.
    std::vector<uint8_t> record(cursor.GetCursorRecordSize());
    cursor.SetToBegin();
    // Any nonzero code ends the reading, and the rows gathered so far are the answer.
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::vector<std::string> row;
        // The cursor numbers fields from 1, so field 1 lands in row[0]. OrderColumns in SameRows
        // counts from 0, as the row does.
        for (int field = 1; field <= columns; ++field) {
            const TFieldDescriptor* d = cursor.FieldDescriptorAt(field);
            bool isNull = false;
            // Zeroed anew for each field, so a shorter value has no bytes of the previous one
            // behind it.
            uint8_t value[512] = {};
            cursor.GetFieldData(field, record.data(), isNull, value);
            if (isNull) {
                row.push_back("NULL");
                continue;
            }
            switch (d->FieldType) {
            case FieldType::String: row.push_back(TextValue(reinterpret_cast<const char*>(value))); break;
            case FieldType::SmallInt:
            case FieldType::Boolean:
                // Read as signed 16 bits: the bytes FF FF give -1 here, but 65535 for a Word.
                row.push_back(NumberText(static_cast<int16_t>(LoadU16LE(value))));
                break;
            case FieldType::Word: row.push_back(NumberText(LoadU16LE(value))); break;
            case FieldType::Integer: row.push_back(NumberText(LoadI32LE(value))); break;
            case FieldType::LargeInt:
                // Goes through double just as RunSqlite's integers do, so a large value is rounded
                // alike on both sides.
                row.push_back(NumberText(static_cast<double>(static_cast<int64_t>(LoadU64LE(value)))));
                break;
            case FieldType::Float: {
                double number = 0;
                // The byte buffer need not be aligned for a double, so the bytes are copied rather
                // than read through a cast pointer.
                std::memcpy(&number, value, sizeof number);
                row.push_back(NumberText(number));
                break;
            }
            // SQLite's side yields NULL, a number or a quoted text, so this marker cannot match
            // and an unhandled type shows up as a difference.
            default: row.push_back("<type " + std::to_string(d->FieldType) + ">"); break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The generator's seed: fixed, or QUARNE_SQL_SEED's to explore other statements.
uint64_t Seed() {
    // Read as decimal. A set variable that does not start with a number gives seed 0, not the
    // fixed seed.
    const char* seed = std::getenv("QUARNE_SQL_SEED");
    return seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20261224;
}

// What the generator leaves out while the engine answers it otherwise than SQLite does (each
// such shape with its case in FoundDifferencesStayMended): nothing at present.
test::TGenOptions Unmended() {
    return {};
}

// Holds the same tables in the engine's directory and in an in-memory SQLite database. SetUp fills
// both from the generator, Compare runs a statement on each side, SameTables checks what is left,
// and Report counts the differences. GoogleTest makes a new fixture for each test, so each one
// starts from fresh tables and the generator's first statement.
class SqliteComparison : public test::SqlTableTest {
protected:
    void SetUp() override {
        // Must come first: it starts the engine and opens Directory, which MakeTable and AddRows
        // work on.
        SqlTableTest::SetUp();
        for (const test::TGenTable& table : Generator.Tables()) {
            std::vector<test::TColumnSpec> columns;
            for (const test::TGenColumn& column : table.Columns) {
                // A kind other than Text or SmallInt becomes an Integer field.
                const uint8_t type = column.Kind == TGenKind::Text       ? FieldType::String
                                     : column.Kind == TGenKind::SmallInt ? FieldType::SmallInt
                                                                         : FieldType::Integer;
                columns.push_back({column.Name, type, static_cast<uint8_t>(column.Size)});
            }
            std::vector<test::TIndexSpec> indexes;
            for (const test::TGenIndex& index : table.Indexes) indexes.push_back({index.Name, {index.Field}});
            MakeTable(table.Name, columns, indexes);
            AddRows(table.Name, table.Rows);
        }
        // A failed ASSERT here leaves SetUp at once, and GoogleTest then skips the test's body but
        // still calls TearDown.
        ASSERT_EQ(sqlite3_open(":memory:", &Sqlite), SQLITE_OK);
        for (const std::string& text : Generator.SqliteSetup()) {
            char* message = nullptr;
            ASSERT_EQ(sqlite3_exec(Sqlite, text.c_str(), nullptr, nullptr, &message), SQLITE_OK)
                << text << ": " << (message ? message : "");
        }
    }
    void TearDown() override {
        // Closing a null handle does nothing, which covers a SetUp that ended before the open. The
        // close needs all statements finalised, and RunSqlite sees to that for its own.
        sqlite3_close(Sqlite);
        SqlTableTest::TearDown();
    }

    TOutcome RunOurs(const TGenStatement& statement) {
        TOutcome outcome;
        // Preparing, executing and reading the rows share one try, so an engine error in any of
        // the three becomes a failed outcome instead of ending the test. The rows are copied into
        // the outcome while the query is still alive.
        try {
            TQueryStatement query(Directory);
            query.Prepare(statement.Quarne);
            TDataCursor* result = query.Execute();
            if (result != nullptr) outcome.Rows = CursorRows(*result, statement.ColumnCount);
            outcome.RowsAffected = query.RowsAffected;
        } catch (const EEngineError& e) {
            outcome.Failed = true;
            outcome.Error = std::to_string(e.ErrorCode) + " " + e.Context[ecDetail];
            // A text that fails after its START TRANSACTION leaves the transaction open.
            if (Directory->InTransaction) Directory->Rollback();
        }
        return outcome;
    }

    TOutcome RunSqlite(const std::string& text) {
        TOutcome outcome;
        // The text may hold several statements. sqlite3_prepare_v2 compiles the first and moves
        // rest behind it, so the loop runs them in turn until the text is used up.
        const char* rest = text.c_str();
        while (*rest != 0) {
            sqlite3_stmt* step = nullptr;
            if (sqlite3_prepare_v2(Sqlite, rest, -1, &step, &rest) != SQLITE_OK) {
                // A statement that does not compile leaves step null, so there is nothing to
                // finalise on this way out.
                outcome.Failed = true;
                outcome.Error = sqlite3_errmsg(Sqlite);
                return outcome;
            }
            if (step == nullptr) break;  // blanks after the last statement
            // Drops the rows of the statement before, so the outcome holds those of the last one
            // that ran.
            outcome.Rows.clear();
            // Outlives the loop below, because its last value tells a finished statement
            // (SQLITE_DONE) from a failed one.
            int code = 0;
            while ((code = sqlite3_step(step)) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(step); ++i) {
                    switch (sqlite3_column_type(step, i)) {
                    case SQLITE_NULL: row.push_back("NULL"); break;
                    case SQLITE_INTEGER:
                        row.push_back(NumberText(static_cast<double>(sqlite3_column_int64(step, i))));
                        break;
                    case SQLITE_FLOAT: row.push_back(NumberText(sqlite3_column_double(step, i))); break;
                    default:
                        // SQLite's pointer is good until the next step or the finalising, so the
                        // text is copied here. The default case takes blobs as well as texts.
                        row.push_back(TextValue(reinterpret_cast<const char*>(sqlite3_column_text(step, i))));
                        break;
                    }
                }
                outcome.Rows.push_back(std::move(row));
            }
            // Done before the code is looked at, so both ways out release the statement. The
            // message is still there afterwards, as finalising a failed statement reports its
            // error again.
            sqlite3_finalize(step);
            if (code != SQLITE_DONE) {
                outcome.Failed = true;
                outcome.Error = sqlite3_errmsg(Sqlite);
                // Autocommit is 0 while a transaction is open. Rolling it back matches what
                // RunOurs does, so the next statement starts outside a transaction on both sides.
                if (sqlite3_get_autocommit(Sqlite) == 0) sqlite3_exec(Sqlite, "ROLLBACK", nullptr, nullptr, nullptr);
                return outcome;
            }
            // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so after a SELECT this
            // is an older number. Compare reads it for data changes alone.
            outcome.RowsAffected = sqlite3_changes(Sqlite);
        }
        return outcome;
    }

    // The rows of both sides agree: the same multiset, and the same ORDER BY columns row by
    // row; under a TOP only the ORDER BY columns.
    static bool SameRows(const TGenStatement& statement, const TRows& ours, const TRows& theirs) {
        // Equal sizes are also what makes theirs[i] valid in the loop below.
        if (ours.size() != theirs.size()) return false;
        for (size_t i = 0; i < ours.size(); ++i)
            for (int column : statement.OrderColumns)
                if (ours[i].at(static_cast<size_t>(column)) != theirs[i].at(static_cast<size_t>(column)))
                    return false;
        // Ties at the cut may be settled either way: with ORDER BY values 1, 2, 2 and a TOP of 2,
        // either row holding 2 is a right answer, so the other columns may differ.
        if (statement.Top) return true;
        TRows a = ours;
        TRows b = theirs;
        // Sorting copies removes the order among ties but keeps duplicates: 1, 1, 2 does not equal
        // 1, 2, 2.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b;
    }

    // Compares one statement's answers; a difference is reported with both texts and both
    // answers.
    void Compare(const TGenStatement& statement) {
        const TOutcome ours = RunOurs(statement);
        const TOutcome theirs = RunSqlite(statement.Sqlite);
        const std::string texts = "  ours:   " + statement.Quarne + "\n  SQLite: " + statement.Sqlite + "\n";
        if (theirs.Failed) {
            // Tested first, so a statement that fails on both sides is reported here. The branches
            // exclude one another, which gives at most one report per call.
            Report("SQLite refused a generated statement:\n" + texts + Show(theirs));
        } else if (ours.Failed) {
            Report("raised where SQLite answered:\n" + texts + "  ours:\n" + Show(ours) +
                   "  SQLite:\n" + Show(theirs));
        } else if (statement.IsSelect && !SameRows(statement, ours.Rows, theirs.Rows)) {
            Report("different rows:\n" + texts + "  ours:\n" + Show(ours) + "  SQLite:\n" + Show(theirs));
        } else if (statement.IsSelect && ours.RowsAffected != static_cast<int64_t>(ours.Rows.size())) {
            // Reached when the rows agree: a SELECT must also report as many affected rows as its
            // cursor gave back.
            Report("RowsAffected " + std::to_string(ours.RowsAffected) + " for " +
                   std::to_string(ours.Rows.size()) + " rows:\n" + texts);
        } else if (!statement.IsSelect && !statement.Transaction && ours.RowsAffected != theirs.RowsAffected) {
            // Transactions are left out of the count comparison; SameTables still checks what they
            // did to the tables.
            Report("different row counts: ours " + std::to_string(ours.RowsAffected) + ", SQLite " +
                   std::to_string(theirs.RowsAffected) + "\n" + texts);
        }
    }

    // Every table holds the same records on both sides; a difference shows the records
    // that only one side holds.
    bool SameTables(const std::string& after) {
        bool same = true;
        for (const test::TGenTable& table : Generator.Tables()) {
            TDataCursor cursor(Directory);
            cursor.SetTableName(table.Name);
            cursor.Open();
            TRows ours = CursorRows(cursor, static_cast<int>(table.Columns.size()));
            cursor.Close(false);
            TRows theirs = RunSqlite("SELECT * FROM " + table.Name).Rows;
            // Neither side promises an order here, and set_difference below needs sorted input.
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
            if (ours == theirs) continue;
            TRows onlyOurs, onlyTheirs;
            // Duplicates count: a row held twice by ours and once by SQLite appears once in
            // onlyOurs.
            std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                                std::back_inserter(onlyOurs));
            std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                                std::back_inserter(onlyTheirs));
            Report("table " + table.Name + " differs after\n  " + after + "\n  only ours:\n" +
                   Show(onlyOurs) + "  only SQLite's:\n" + Show(onlyTheirs));
            same = false;
        }
        return same;
    }

    void Report(const std::string& text) {
        // The counter goes up for unshown differences too, because FoundDifferencesStayMended
        // compares it before and after a case.
        if (++Failures <= 8) ADD_FAILURE() << text;
        if (Failures == 8) ADD_FAILURE() << "further differences are not shown";
    }

    TQueryGenerator Generator{Seed(), Unmended()};
    sqlite3* Sqlite = nullptr;
    int Failures = 0;
};

TEST_F(SqliteComparison, GeneratedSelectsGiveTheRowsSqliteGives) {
    // A difference does not end the loop, since a SELECT leaves the tables as they were for the
    // next one.
    for (int i = 0; i < 300; ++i) Compare(Generator.NextSelect());
}

TEST_F(SqliteComparison, GeneratedChangesLeaveTheTablesSqliteHas) {
    for (int i = 0; i < 80; ++i) {
        const TGenStatement change = Generator.NextChange();
        // Must run before SameTables, as this is what applies the change to both sides.
        Compare(change);
        // Once the tables differ, every later answer would differ too.
        if (!SameTables(change.Quarne)) break;
        // SELECTs over the changed tables and their indexes.
        for (int j = 0; j < 2; ++j) Compare(Generator.NextSelect());
    }
}

// Differences the comparison found, each with the smallest statement that showed it and the
// fault it showed.
TEST_F(SqliteComparison, FoundDifferencesStayMended) {
    struct TCase {
        const char* Quarne;
        const char* Sqlite;
        int Columns;  // 0: a data change
        const char* Fault;
    };
    // The two texts differ where the dialects do. SQLite's LIKE ignores the case of ASCII letters,
    // so GLOB 'coR*' stands in for LIKE 'coR%', and COALESCE(..., 0) turns an unknown condition
    // into false.
    const TCase cases[] = {
        {"SELECT t1.id FROM t1 WHERE t1.a IN (SELECT sq.g FROM t1 sq)",
         "SELECT t1.id FROM t1 WHERE COALESCE(t1.a IN (SELECT sq.g FROM t1 sq), 0)", 1,
         "the filter of a live sub-select's result took the index of the table's field "
         "numbered as the result column (here the primary index for sq.g)"},
        {"SELECT t1.id FROM t1 UNION ALL SELECT t3.r2 FROM t3 WHERE t3.id = 5",
         "SELECT t1.id FROM t1 UNION ALL SELECT t3.r2 FROM t3 WHERE t3.id = 5", 1,
         "a live UNION part's WHERE on a field it does not show took the index of the "
         "table's field numbered as its hidden position (here t3.r2's for t3.id)"},
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t2.b = 3 WHERE t2.s IS NULL",
         "SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t2.b = 3 WHERE t2.s IS NULL", 2,
         "an ON and a WHERE condition on a LEFT JOIN's table were tested together per joined "
         "row, so the missing rows failed the ON's"},
        {"SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND t1.s LIKE 'coR%'",
         "SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.r1 = t1.id AND COALESCE(t1.s GLOB 'coR*', 0)", 2,
         "an ON condition on the preserved table was evaluated unprepared, its LIKE prefix "
         "ignoring case"},
    };
    for (const TCase& c : cases) {
        TGenStatement statement;
        statement.Quarne = c.Quarne;
        statement.Sqlite = c.Sqlite;
        statement.IsSelect = c.Columns != 0;
        statement.ColumnCount = c.Columns;
        // Compare returns nothing, so a difference in its answers is seen by Failures having
        // grown.
        const int before = Failures;
        Compare(statement);
        // SameTables comes first so that a table difference is reported even when the answers
        // already differed. The fault's text is added to the failure on either kind of difference.
        EXPECT_TRUE(SameTables(c.Quarne) && Failures == before) << c.Fault;
    }
}

}  // namespace
}  // namespace quarne
