// SELECT execution over small tables: whole results (column names, types, rows in order)
// of aggregates over every numeric and date type, grouping, HAVING, TOP, DISTINCT, UNION
// chains, sub-selects and outer joins; RowsAffected, progress and WITH LOCKS.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_formats.h"
#include "tests/sql/select_results.h"
#include "tests/sql/sql_tables.h"

namespace quarne::test {
namespace {

using TBytes = std::optional<std::vector<uint8_t>>;
using TValues = std::vector<TBytes>;

// Turns typed values into the bytes a record stores, fills small tables with them, runs SELECT
// texts and compares the whole result as text. A cell is a byte vector, or nullopt for NULL. Fill
// writes such rows through a cursor; Run prepares and executes a new statement and hands back
// names, types, rows and RowsAffected, while ExecutionError hands back the error instead. Both
// install OnProgress, which reads and writes the fixture's own fields, so a test sets AbortAt,
// WatchLock or FailInProgress before the run and clears Reports between runs it compares.
TBytes Int16(int16_t v) {
    std::vector<uint8_t> b(2);
    StoreI16LE(b.data(), v);
    return b;
}
TBytes Word(uint16_t v) {
    std::vector<uint8_t> b(2);
    StoreU16LE(b.data(), v);
    return b;
}
// Also serves for DATE and TIME cells, which ValueText reads back as plain 32-bit integers; that
// is why expected dates and times appear below as bare numbers.
TBytes Int32(int32_t v) {
    std::vector<uint8_t> b(4);
    StoreI32LE(b.data(), v);
    return b;
}
TBytes Int64(int64_t v) {
    std::vector<uint8_t> b(8);
    StoreI64LE(b.data(), v);
    return b;
}
// Also serves for TIMESTAMP cells, which are read back as a double just like FLOAT.
TBytes Real(double v) {
    std::vector<uint8_t> b(8);
    StoreDoubleLE(b.data(), v);
    return b;
}
// Goes from text through the currency type to BCD; the 4 matches the scale MakeValues gives column
// B. A text that does not convert marks the test as failed, but the bytes are still returned and
// the test goes on.
TBytes Money(const std::string& text) {
    std::vector<uint8_t> b(BcdSize);
    EXPECT_TRUE(CurrencyToBcd(4, EngineTextToCurrency(text), b.data()));
    return b;
}
// Copies one byte more than the text is long, to take in the closing zero: "a" gives two bytes.
// SetFieldData receives a bare pointer with no length, and ValueText also reads a STRING up to its
// zero.
TBytes Text(const std::string& text) {
    return std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1);
}

class SelectExecution : public SqlTableTest {
protected:
    // Records of raw values (in the stored encodings) appended to the table.
    void Fill(const std::string& name, const std::vector<TValues>& rows) {
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.Open();
        // The size comes from the open cursor, so Open has to come first; one buffer then serves
        // for all the rows.
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        for (const TValues& row : rows) {
            // Starts the shared buffer afresh, so that no value of the previous row carries over.
            // A row may also be shorter than the table: the fields past its end keep what
            // InitRecord gave them.
            cursor.InitRecord(buffer.data());
            // Cells count from 0 and fields from 1, hence i + 1. An empty cell is passed as a null
            // pointer, which is how a NULL gets into the record.
            for (size_t i = 0; i < row.size(); ++i)
                cursor.SetFieldData(static_cast<int>(i + 1), buffer.data(), false, false,
                                    row[i] ? row[i]->data() : nullptr);
            cursor.AppendRecord(buffer.data(), false);
        }
        cursor.Close(false);
    }

    // The one table of every numeric and date type: groups a (1 and 2), b (a row of NULLs
    // first, then 5) and c (negative values).
    void MakeValues() {
        MakeTable("vals", {{"G", FieldType::String, 5},
                           {"S", FieldType::SmallInt},
                           {"I", FieldType::Integer},
                           {"W", FieldType::Word},
                           {"L", FieldType::LargeInt},
                           {"F", FieldType::Float},
                           {"B", FieldType::Bcd, 0, 0, 4},
                           {"D", FieldType::Date},
                           {"T", FieldType::Time},
                           {"TS", FieldType::TimeStamp}});
        // Group b opens with its NULL row, so an aggregate meets a NULL before its first value:
        // COUNT(*) of b is 2 while COUNT(S) is 1, and AVG(S) is 5, not 2.5. In group c, W is 7
        // where the other whole numbers are -3, since WORD is unsigned.
        Fill("vals",
             {{Text("a"), Int16(1), Int32(1), Word(1), Int64(1), Real(1), Money("0.0005"),
               Int32(10), Int32(1000), Real(100)},
              {Text("a"), Int16(2), Int32(2), Word(2), Int64(2), Real(2), Money("0"), Int32(20),
               Int32(2000), Real(200)},
              {Text("b"), {}, {}, {}, {}, {}, {}, {}, {}, {}},
              {Text("b"), Int16(5), Int32(5), Word(5), Int64(5), Real(5.5), Money("1.25"),
               Int32(50), Int32(5000), Real(500.5)},
              {Text("c"), Int16(-3), Int32(-3), Word(7), Int64(-3), Real(-0.5), Money("-2.5"),
               Int32(30), Int32(3000), Real(300)}});
    }

    // Items with an auto-increment identity, and tags naming some of them.
    void MakeItems() { MakeItemsAndTags(*Directory); }

    // Makes a new statement for each call, so nothing of an earlier query carries over but the
    // fixture's fields and the session's settings. The default of -1 sets no row limit, whereas 0
    // is a real limit that gives no rows. A failure is recorded by RunForResult and comes back as
    // an empty result.
    TResult Run(const std::string& text, int32_t maxRowCount = -1) {
        TQueryStatement statement(Directory);
        statement.SetMaxRowCount(maxRowCount);
        statement.SetProgressHandler(this, &SelectExecution::OnProgress);
        return RunForResult(statement, text);
    }

    static TResult ReadResult(TDataCursor* cursor) { return ReadWholeResult(cursor); }

    // Prepares and executes without reading rows, and keeps the code and detail of what was
    // thrown. Preparing is inside the try too, so the answer does not tell which of the two steps
    // raised. A text that runs leaves the error as it was constructed and fails nothing here; it
    // is the caller who checks the code.
    TSqlError ExecutionError(const std::string& text) {
        TQueryStatement statement(Directory);
        statement.SetProgressHandler(this, &SelectExecution::OnProgress);
        TSqlError error;
        try {
            statement.Prepare(text);
            statement.Execute();
        } catch (const EEngineError& e) {
            error.Code = e.ErrorCode;
            error.Detail = e.Context[ecDetail];
        }
        return error;
    }

    // Static, since the statement takes a plain function and hands the fixture back as self. The
    // order matters: the report is stored first, so it counts towards AbortAt and is kept even
    // when the last line raises.
    static void OnProgress(void* self, TQueryStatement&, uint16_t percent, uint8_t& abort) {
        auto& test = *static_cast<SelectExecution*>(self);
        test.Reports.push_back(percent);
        // Each report overwrites the flag, so after a run it tells the state at the last report.
        if (test.WatchLock != nullptr) test.LockedDuringScan = test.WatchLock->HoldsTableLock();
        // With AbortAt at 1, the first report makes the size 1, which is not greater; the second
        // makes it 2 and sets abort.
        if (test.AbortAt >= 0 && static_cast<int>(test.Reports.size()) > test.AbortAt) abort = 1;
        if (test.FailInProgress) RaiseTableError(QUARNE_INTERNALLIMIT, "items");
    }

    // Grows over all the runs of a test, so a test that compares it clears it in between.
    std::vector<uint16_t> Reports;
    // Number of reports let through before the handler asks to stop. A negative value never stops,
    // and 0 would stop at the first report.
    int AbortAt = -1;
    // Borrowed from a test's own cursor, so it has to be null again before any run that follows
    // the closing of that cursor.
    TDataTable* WatchLock = nullptr;
    bool LockedDuringScan = false;
    bool FailInProgress = false;
};

using Rows = std::vector<std::string>;

TEST_F(SelectExecution, EveryAggregateOverEveryTypeInItsResultType) {
    MakeValues();
    struct TCase {
        std::string Aggregate;
        std::string Column;  // "name:TYPE" of the aggregate column
        Rows Values;         // groups a, b, c
    };
    // Sums of SMALLINT and WORD widen to INTEGER and those of INTEGER to LARGEINT; the other types
    // keep their own. MIN and MAX keep the column's type. AVG gives FLOAT for whole numbers but
    // stays BCD, DATE, TIME or TIMESTAMP for those. RUNSUM carries on across the groups: 3, then 3
    // + 5 = 8, then 8 - 3 = 5.
    const std::vector<TCase> cases = {
        {"SUM(S)", "Sum Of S:INTEGER", {"3", "5", "-3"}},
        {"SUM(I)", "Sum Of I:LARGEINT", {"3", "5", "-3"}},
        {"SUM(W)", "Sum Of W:INTEGER", {"3", "5", "7"}},
        {"SUM(L)", "Sum Of L:LARGEINT", {"3", "5", "-3"}},
        {"SUM(F)", "Sum Of F:FLOAT", {"3", "5.5", "-0.5"}},
        {"SUM(B)", "Sum Of B:BCD", {"0.0005", "1.25", "-2.5"}},
        {"SUM(T)", "Sum Of T:TIME", {"3000", "5000", "3000"}},
        {"SUM(TS)", "Sum Of TS:TIMESTAMP", {"300", "500.5", "300"}},
        {"MIN(S)", "Min Of S:SMALLINT", {"1", "5", "-3"}},
        {"MIN(I)", "Min Of I:INTEGER", {"1", "5", "-3"}},
        {"MIN(W)", "Min Of W:WORD", {"1", "5", "7"}},
        {"MIN(L)", "Min Of L:LARGEINT", {"1", "5", "-3"}},
        {"MIN(F)", "Min Of F:FLOAT", {"1", "5.5", "-0.5"}},
        {"MIN(B)", "Min Of B:BCD", {"0", "1.25", "-2.5"}},
        {"MIN(D)", "Min Of D:DATE", {"10", "50", "30"}},
        {"MIN(T)", "Min Of T:TIME", {"1000", "5000", "3000"}},
        {"MIN(TS)", "Min Of TS:TIMESTAMP", {"100", "500.5", "300"}},
        {"MAX(S)", "Max Of S:SMALLINT", {"2", "5", "-3"}},
        {"MAX(W)", "Max Of W:WORD", {"2", "5", "7"}},
        {"MAX(L)", "Max Of L:LARGEINT", {"2", "5", "-3"}},
        {"MAX(B)", "Max Of B:BCD", {"0.0005", "1.25", "-2.5"}},
        {"MAX(D)", "Max Of D:DATE", {"20", "50", "30"}},
        {"MAX(TS)", "Max Of TS:TIMESTAMP", {"200", "500.5", "300"}},
        {"AVG(S)", "Average Of S:FLOAT", {"1.5", "5", "-3"}},
        {"AVG(I)", "Average Of I:FLOAT", {"1.5", "5", "-3"}},
        {"AVG(W)", "Average Of W:FLOAT", {"1.5", "5", "7"}},
        {"AVG(L)", "Average Of L:FLOAT", {"1.5", "5", "-3"}},
        {"AVG(F)", "Average Of F:FLOAT", {"1.5", "5.5", "-0.5"}},
        // 0.00025 rounds to the even ten-thousandth.
        {"AVG(B)", "Average Of B:BCD", {"0.0002", "1.25", "-2.5"}},
        {"AVG(D)", "Average Of D:DATE", {"15", "50", "30"}},
        {"AVG(T)", "Average Of T:TIME", {"1500", "5000", "3000"}},
        {"AVG(TS)", "Average Of TS:TIMESTAMP", {"150", "500.5", "300"}},
        {"COUNT(S)", "Count Of S:INTEGER", {"2", "1", "1"}},
        {"COUNT(D)", "Count Of D:INTEGER", {"2", "1", "1"}},
        {"COUNT(*)", "Count Of *:INTEGER", {"2", "2", "1"}},
        {"RUNSUM(I)", "Running Sum Of I:LARGEINT", {"3", "8", "5"}},
    };
    // The query has no ORDER BY, so the expected rows rely on grouping to deliver a, b and c in
    // that order. The column list is compared as well: a right value in the wrong result type
    // still fails.
    for (const TCase& c : cases) {
        const TResult result = Run("SELECT G, " + c.Aggregate + " FROM vals GROUP BY G");
        EXPECT_EQ(result.Columns, (Rows{"G:STRING", c.Column})) << c.Aggregate;
        EXPECT_EQ(result.Rows, (Rows{"a|" + c.Values[0], "b|" + c.Values[1], "c|" + c.Values[2]}))
            << c.Aggregate;
    }
}

TEST_F(SelectExecution, SumsWrapInTheirResultTypeAndDateAndTimeAveragesDoNot) {
    MakeTable("wraps", {{"S", FieldType::SmallInt},
                        {"W", FieldType::Word},
                        {"I", FieldType::Integer},
                        {"L", FieldType::LargeInt},
                        {"T", FieldType::Time}});
    // 32767 + 1 and 65535 + 1 fit the wider INTEGER, and 2147483647 + 1 fits LARGEINT. LARGEINT
    // and TIME sums keep their own type, so adding 1 to the greatest value turns it into the
    // least, -9223372036854775808 and -2147483648.
    Fill("wraps", {{Int16(32767), Word(65535), Int32(2147483647), Int64(INT64_MAX), Int32(2147483647)},
                   {Int16(1), Word(1), Int32(1), Int64(1), Int32(1)}});
    const TResult sums = Run("SELECT SUM(S), SUM(W), SUM(I), SUM(L), SUM(T) FROM wraps");
    EXPECT_EQ(sums.Columns, (Rows{"Sum Of S:INTEGER", "Sum Of W:INTEGER", "Sum Of I:LARGEINT",
                                  "Sum Of L:LARGEINT", "Sum Of T:TIME"}));
    EXPECT_EQ(sums.Rows, (Rows{"32768|65536|2147483648|-9223372036854775808|-2147483648"}));

    // 600 days near the end of the calendar and 600 times just before midnight: both sums
    // are far beyond 32 bits.
    MakeTable("late", {{"D", FieldType::Date}, {"T", FieldType::Time}});
    std::vector<TValues> rows;
    // i % 3 gives 0, 1 and 2 two hundred times each, so the dates average exactly 3000001. The
    // times add up to 51839999400, more than 32 bits hold; an average taken from a wrapped TIME
    // sum would come out wrong.
    for (int i = 0; i < 600; ++i) rows.push_back({Int32(3000000 + i % 3), Int32(86399999)});
    Fill("late", rows);
    EXPECT_EQ(Run("SELECT AVG(D), AVG(T) FROM late").Rows, (Rows{"3000001|86399999"}));
}

TEST_F(SelectExecution, SingleGroups) {
    MakeValues();
    MakeTable("empty", {{"X", FieldType::Integer}});
    struct TCase {
        std::string Text;
        Rows Columns;
        Rows Values;
    };
    const std::vector<TCase> cases = {
        {"SELECT COUNT(*), SUM(I), MIN(D), MAX(B), AVG(I) FROM vals",
         {"Count Of *:INTEGER", "Sum Of I:LARGEINT", "Min Of D:DATE", "Max Of B:BCD",
          "Average Of I:FLOAT"},
         {"5|5|10|1.25|1.25"}},
        {"SELECT COUNT(*) FROM vals WHERE I > 1", {"Count Of *:INTEGER"}, {"2"}},
        {"SELECT COUNT(*) FROM empty", {"Count Of *:INTEGER"}, {"0"}},
        // Over no rows COUNT is 0, the other aggregates NULL and AVG 0.
        {"SELECT COUNT(*), SUM(X), COUNT(X), MIN(X), AVG(X) FROM empty",
         {"Count Of *:INTEGER", "Sum Of X:LARGEINT", "Count Of X:INTEGER", "Min Of X:INTEGER",
          "Average Of X:FLOAT"},
         {"0|NULL|0|NULL|0"}},
        // No day is numbered 0: a DATE average of nothing is NULL.
        {"SELECT AVG(D), AVG(T), COUNT(D) FROM vals WHERE G = 'z'",
         {"Average Of D:DATE", "Average Of T:TIME", "Count Of D:INTEGER"},
         {"NULL|0|0"}},
        {"SELECT SUM(I * 2), COUNT(*) FROM vals WHERE G = 'a'",
         {"Sum Of Expr:LARGEINT", "Count Of *:INTEGER"},
         {"6|2"}},
    };
    for (const TCase& c : cases) {
        const TResult result = Run(c.Text);
        EXPECT_EQ(result.Columns, c.Columns) << c.Text;
        EXPECT_EQ(result.Rows, c.Values) << c.Text;
        // Aggregates without GROUP BY form one group, which gives one row even when the table or
        // the WHERE leaves nothing to aggregate.
        EXPECT_EQ(result.RowsAffected, 1) << c.Text;
    }
}

// The limit applies to the rows read, not to the rows returned. Of the three rows read, the third
// is the one row of group 2, hence 2|1; a limit applied after grouping would give 2|2 and group 3
// as well.
TEST_F(SelectExecution, MaxRowCountCutsTheJoinedRowsBeforeGrouping) {
    MakeItems();
    // The first three rows only: groups 1 (apple, pear) and 2 (fig).
    EXPECT_EQ(Run("SELECT GRP, COUNT(*) FROM items GROUP BY GRP", 3).Rows, (Rows{"1|2", "2|1"}));
    EXPECT_EQ(Run("SELECT NAME FROM items", 2).Rows, (Rows{"apple", "pear"}));
    EXPECT_TRUE(Run("SELECT NAME FROM items", 0).Rows.empty());
}

TEST_F(SelectExecution, BlobColumnsAreCopiedAndRefusedWhereWholeRowsCompare) {
    MakeTable("notes", {{"K", FieldType::Integer}, {"M", FieldType::Blob, 0, FieldSubType::Memo}});
    {
        // Written by hand because Fill passes its cells through SetFieldData, while the BLOB goes
        // in through calls of its own. The block ends the cursor's life before the queries run.
        TDataCursor cursor(Directory);
        cursor.SetTableName("notes");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        cursor.InitRecord(record.data());
        cursor.SetFieldData(1, record.data(), false, false, Int32(1)->data());
        const std::string note = "a long note";
        uint32_t size = 0;
        // The BLOB is opened on the record buffer before bytes are put into it, and both come
        // before AppendRecord stores that record. A nonzero code stops the test here, since the
        // later checks would mean nothing without the note.
        ASSERT_EQ(cursor.OpenBlob(2, record.data(), false, size, true, false, 2), 0);
        ASSERT_EQ(cursor.PutBlob(2, record.data(), false, static_cast<uint32_t>(note.size()),
                                 note.data(), 0),
                  0);
        cursor.AppendRecord(record.data(), false);
        cursor.Close(false);
    }
    // UNION ALL keeps duplicates and has no need to compare rows, which lets a BLOB column
    // through. K + 1 makes the second row start with 2, so the two copies can be told apart.
    EXPECT_EQ(Run("SELECT K, M FROM notes UNION ALL SELECT K + 1, M FROM notes").Rows,
              (Rows{"1|a long note", "2|a long note"}));
    // Plain UNION and DISTINCT drop duplicate rows, for which they would have to compare the
    // BLOBs.
    const TSqlError unionError = ExecutionError("SELECT M FROM notes UNION SELECT M FROM notes");
    EXPECT_EQ(unionError.Code, QUARNE_SQLPARSE);
    EXPECT_NE(unionError.Detail.find("Invalid BLOB column 'M' specified in UNION clause"),
              std::string::npos)
        << unionError.Detail;
    EXPECT_EQ(ExecutionError("SELECT DISTINCT M FROM notes").Code, QUARNE_SQLPARSE);
}

TEST_F(SelectExecution, RowsAffectedOfAUnionIsItsResultsRows) {
    // The items hold five distinct names, apple being there twice, and nut is the one tag name not
    // among them: six rows out of nine read.
    MakeItems();
    // Six item names and three tag names, five distinct.
    const TResult result = Run("SELECT NAME FROM items UNION SELECT NAME FROM tags");
    EXPECT_EQ(result.Rows.size(), 6u);
    EXPECT_EQ(result.RowsAffected, 6);
}

TEST_F(SelectExecution, ProgressReportsByDrivingRecordsAndEndsAtHundred) {
    MakeItems();
    MakeTable("empty", {{"X", FieldType::Integer}});
    // The setting stays on the session, so it also holds for the queries that follow until it is
    // changed to 6. With two steps over six records the reports are 50 and 100.
    Session->SetProgressSteps(2);
    Run("SELECT NAME FROM items ORDER BY NAME");
    EXPECT_EQ(Reports, (std::vector<uint16_t>{50, 100}));
    Reports.clear();
    // The shortcut count reads nothing and reports 100 twice.
    Run("SELECT COUNT(*) FROM items WHERE QTY > 2");
    EXPECT_EQ(Reports, (std::vector<uint16_t>{100, 100}));
    Reports.clear();
    // Nothing to count through: straight to 100.
    EXPECT_TRUE(Run("SELECT X FROM empty ORDER BY X").Rows.empty());
    EXPECT_EQ(Reports, (std::vector<uint16_t>{100}));
    Reports.clear();
    // A handler that stops the scan keeps the rows so far, sorted: the second report comes
    // at the third record (the first is not counted), which is still taken.
    Session->SetProgressSteps(6);
    // Lets one report pass and stops at the second. The three records taken are apple, pear and
    // fig, and they still go through the sort, which gives pear, fig, apple.
    AbortAt = 1;
    EXPECT_EQ(Run("SELECT NAME FROM items ORDER BY NAME DESC").Rows,
              (Rows{"pear", "fig", "apple"}));
    // The closing 100 arrives even though the scan was stopped.
    EXPECT_EQ(Reports.back(), 100);
}

TEST_F(SelectExecution, WithLocksOverASelfJoinLocksTheTableOnceAndGivesItBack) {
    MakeItems();
    // A second cursor on the same table gives the test an object to ask about the lock from inside
    // the progress handler, while the query is running. The test relies on that object seeing the
    // lock the query takes.
    TDataCursor watcher(Directory);
    watcher.SetTableName("items");
    watcher.Open();
    WatchLock = watcher.GetTable();
    Session->SetProgressSteps(2);
    // Both sides of the join name the same table, so a lock taken once for each side would also
    // have to be given back twice. Group 1 holds apple and pear; by name apple matches IDs 1 and 6
    // and pear matches 2, and b.ID orders the three rows.
    const std::string text =
        "SELECT a.NAME, b.ID FROM items a JOIN items b ON a.NAME = b.NAME WHERE a.GRP = 1 "
        "ORDER BY b.ID WITH LOCKS";
    // The second round repeats the query after the lock was given back. The flag is reset first,
    // or a value left from the first round would pass the check.
    for (int run = 0; run < 2; ++run) {
        LockedDuringScan = false;
        EXPECT_EQ(Run(text).Rows, (Rows{"apple|1", "pear|2", "apple|6"}));
        EXPECT_TRUE(LockedDuringScan);
        EXPECT_FALSE(WatchLock->HoldsTableLock());
    }
    // A SELECT that fails during the scan gives the lock back too.
    FailInProgress = true;
    // The handler raises at its first report, so Execute ends by an exception rather than by its
    // normal way out.
    EXPECT_EQ(ExecutionError(text).Code, QUARNE_INTERNALLIMIT);
    EXPECT_FALSE(WatchLock->HoldsTableLock());
    FailInProgress = false;
    // Writers come in again.
    WatchLock = nullptr;
    watcher.Close(false);
    // The new row has to get in with no lock in its way; it brings the count from six to seven.
    AddRows("items", {{{}, "lime", 4, 2}});
    EXPECT_EQ(Run("SELECT COUNT(*) FROM items").Rows, (Rows{"7"}));
}

TEST_F(SelectExecution, LiveResultsAreTheFilteredSourceCursor) {
    MakeItems();
    TQueryStatement statement(Directory);
    // Has to be set before Prepare, which settles whether the source cursor itself can be the
    // result; the test reads that decision before it executes.
    statement.RequestLive = 1;
    statement.SetMaxRowCount(-1);
    statement.Prepare("SELECT NAME, QTY FROM items WHERE QTY > 4");
    ASSERT_EQ(statement.ResultIsSourceCursor, 1);
    TDataCursor* cursor = statement.Execute();
    ASSERT_NE(cursor, nullptr);
    // Apple, fig and the second apple have a QTY over 4. Kiwi's is NULL and does not match.
    EXPECT_EQ(statement.RowsAffected, 3);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    // A second run filters afresh.
    statement.Execute();
    EXPECT_EQ(statement.RowsAffected, 3);
}

TEST_F(SelectExecution, APreparedStatementRunsAgainWithNewValues) {
    MakeItems();
    TQueryStatement statement(Directory);
    // Prepared once with the ? left open; the runs below supply their values through Execute
    // alone.
    statement.Prepare("SELECT GRP, COUNT(*) FROM items WHERE GRP >= ? GROUP BY GRP");
    const TFieldDescriptor descriptor = MakeParamDescriptor(1, "p", FieldType::Integer, 0, 4, 0, 0);
    const TFieldDescriptor* descriptors[] = {&descriptor};
    const auto run = [&](int32_t value) {
        // A lead byte of 1 and then the four bytes of the value, which is why the value is stored
        // at buffer + 1. Buffer and params live as long as this call, so the result is read to its
        // end before they go.
        uint8_t buffer[5] = {1};
        StoreI32LE(buffer + 1, value);
        TParamValues params;
        params.Descriptors = descriptors;
        params.Count = 1;
        params.Buffer = buffer;
        params.BufferSize = sizeof buffer;
        TResult result = ReadResult(statement.Execute(&params));
        result.RowsAffected = statement.RowsAffected;
        return result;
    };
    // The values go from 2 down to 1, so the second run has to bring back group 1; a filter left
    // over from the first would still hide it. The value 4 lies above all three groups and shows
    // that RowsAffected falls back to 0.
    EXPECT_EQ(run(2).Rows, (Rows{"2|2", "3|2"}));
    EXPECT_EQ(run(1).Rows, (Rows{"1|2", "2|2", "3|2"}));
    const TResult last = run(4);
    EXPECT_TRUE(last.Rows.empty());
    EXPECT_EQ(last.RowsAffected, 0);
}

TEST_F(SelectExecution, AnIdentityFunctionOfAWhereThatWasNeverOpenedIsRefused) {
    // This makes the tags table as well, so the name in the query is a real one; what the query
    // lacks is tags among its sources.
    MakeItems();
    const TSqlError error =
        ExecutionError("SELECT NAME FROM items WHERE ID = IDENT_CURRENT('tags')");
    EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
    EXPECT_NE(error.Detail.find("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"),
              std::string::npos)
        << error.Detail;
}

}  // namespace
}  // namespace quarne::test
