// Preparation of queries: the source tables opened, the result columns expanded, typed and
// named, the live-or-canned decision with the ORDER BY index match, the result tables and
// live field lists, the targets and values of INSERT and UPDATE, and every planning message.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_tables.h"

namespace quarne {
namespace {

using test::SqlTableTest;

// Fixture for tests that prepare SQL text against small real tables and then read the planned
// query behind MasterQuery. SetUp builds the tables, Planned hands back a prepared statement for
// inspection, and PlanError turns a refused text into its message so that whole tables of cases
// can be compared. Nearly everything is checked straight after Prepare; a test that needs what is
// placed only at a run calls PlanRun itself. The expected slots, field numbers, widths and row
// counts in the tests come from the tables made here, so a change to them reaches far down.
class QueryPlanner : public SqlTableTest {
protected:
    // games (ID integer, NAME string 20, PRICE smallint, SCORE integer, NOTES memo) with
    // the primary index on ID, a NOCASE index on NAME, a descending index on SCORE.
    void SetUp() override {
        SqlTableTest::SetUp();
        // The order of the index list fixes the slot numbers that the live-or-canned test expects:
        // 0 for the primary index on ID, 1 for ByName, 2 for ByScore. The flags after the fields
        // are descending, then ignoring case. The order of the fields matters as much, because
        // tests address them by 1-based number.
        MakeTable("games",
                  {{"ID", FieldType::Integer, 0, FieldSubType::AutoInc},
                   {"NAME", FieldType::String, 20},
                   {"PRICE", FieldType::SmallInt},
                   {"SCORE", FieldType::Integer},
                   {"NOTES", FieldType::Blob, 0, FieldSubType::Memo}},
                  {{"", {1}}, {"ByName", {2}, false, true}, {"ByScore", {4}, true}});
        // NAME is 30 wide here and 20 in games, which the UNION width test depends on. Both tables
        // also share the names ID and NAME, so an unqualified NAME in a join of the two is
        // ambiguous and shows which table the planner prefers.
        MakeTable("players", {{"ID"}, {"NAME", FieldType::String, 30}, {"GAME"}});
        MakeTable("scores", {{"ID"}, {"PLAYER"}, {"POINTS"}});
        // SCORE runs 10, 30, 20, so it is in a different order from ID, and each value is above
        // the 5 that the live result test filters on. Tests also count on three rows with Chess
        // first.
        AddRows("games", {{1, std::string("Chess"), 5, 10},
                          {2, std::string("Go"), 7, 30},
                          {3, std::string("Tag"), 1, 20}});
    }

    // The statement planned with the request for a live result.
    std::unique_ptr<TQueryStatement> Planned(const std::string& text, bool live = false) {
        auto statement = std::make_unique<TQueryStatement>(Directory);
        // The request has to be in place before Prepare, since the live-or-canned decision and the
        // mode in which the source tables are opened are both settled there.
        statement->RequestLive = live ? 1 : 0;
        try {
            statement->Prepare(text);
        } catch (const EEngineError& e) {
            // ADD_FAILURE records the failure without leaving the test, so the caller still
            // receives the statement, in whatever state the failed Prepare left it. The text is
            // printed because many callers plan from a loop over cases.
            ADD_FAILURE() << text << "\n  raised " << e.ErrorCode << ": " << e.Context[ecDetail];
        }
        return statement;
    }
    // The detail of the planning failure of text ("" for none).
    std::string PlanError(const std::string& text, bool live = false) {
        // The statement is a local, so whatever it opened is released before the caller goes on,
        // and the next case starts with a new one. Only Prepare is called: errors raised by
        // PlanRun never reach this helper.
        TQueryStatement statement(Directory);
        statement.RequestLive = live ? 1 : 0;
        try {
            statement.Prepare(text);
        } catch (const EEngineError& e) {
            return e.Context[ecDetail];
        }
        return {};
    }
    static std::vector<std::string> Aliases(const TDataQuery& query) {
        std::vector<std::string> names;
        for (const auto& column : query.ResultColumns) names.push_back(column->Alias);
        return names;
    }
};

// ---- Source tables ----

TEST_F(QueryPlanner, OpensSourceTablesReadOnlyUnlessWritableAsSqlSourcesInNaturalOrder) {
    auto select = Planned("SELECT * FROM games");
    TSourceTable& table = *select->MasterQuery->SourceTables.front();
    ASSERT_NE(table.Cursor, nullptr);
    EXPECT_TRUE(table.Cursor->IsOpen());
    EXPECT_TRUE(table.Cursor->IsReadOnly());
    EXPECT_TRUE(table.Cursor->IsSqlSource());
    // Without an ORDER BY that an index can serve, the cursor stays in natural order instead of
    // falling back to the primary index in slot 0.
    EXPECT_EQ(table.Cursor->GetIndexSlotNumber(), TDataCursor::NaturalOrderSlot);
    EXPECT_EQ(table.DatabaseName, Directory->Path);
    EXPECT_EQ(table.RecordSize, table.Cursor->GetCursorRecordSize());  // canned: buffers
    // The same text with a live request opens its table writable, because the source cursor itself
    // becomes the result. The DELETE below gets a writable table without a request, since it
    // changes the rows of its source.
    auto live = Planned("SELECT * FROM games", true);
    EXPECT_FALSE(live->MasterQuery->SourceTables.front()->Cursor->IsReadOnly());
    auto remove = Planned("DELETE FROM games WHERE ID = LASTAUTOINC('players')");
    EXPECT_FALSE(remove->MasterQuery->SourceTables.front()->Cursor->IsReadOnly());
    // Tables named by LASTAUTOINC are read-only and opened once.
    ASSERT_EQ(remove->MasterQuery->IdentityTables.size(), 0u);  // bound at execution
}

TEST_F(QueryPlanner, OpensTablesNamedWithADirectoryAndTakesTheFirstTablesLanguage) {
    // The file name is joined directly to Path, so Path must end in a separator. The planner has
    // to strip both the directory and the extension, leaving "games" as the table name.
    auto statement = Planned("SELECT * FROM \"" + Directory->Path + "games.dat\"");
    const TDataQuery& query = *statement->MasterQuery;
    EXPECT_EQ(query.SourceTables.front()->TableName, "games");
    EXPECT_EQ(query.LanguageId, query.SourceTables.front()->Cursor->GetLanguageId());
    // A table that does not exist fails with the cursor's own error.
    TQueryStatement missing(Directory);
    // PlanError is no help here because it returns only the detail. What counts is the error code:
    // a missing table must not be reported as a parse error.
    try {
        missing.Prepare("SELECT * FROM nothing");
        ADD_FAILURE() << "a missing table was opened";
    } catch (const EEngineError& e) {
        EXPECT_NE(e.ErrorCode, QUARNE_SQLPARSE);
    }
}

TEST_F(QueryPlanner, OpensMemoryTablesInTheMemoryDatabase) {
    TDataDirectory* memory = Session->OpenDataDirectory("Memory", "");
    {
        // The block ends the life of this exclusive cursor before the query opens the same table.
        // The table itself has to outlast the cursor, or the SELECT would find nothing to open.
        TDataCursor cursor(memory);
        cursor.SetTableName("scratch");
        cursor.SetInMemory(true);
        cursor.SetExclusive(true);
        TFieldDescriptor field;
        field.FieldNumber = 1;
        field.Name.Assign("N");
        field.FieldType = FieldType::Integer;
        std::array<TIndexDescriptor, IndexSlotCount> slots{};
        cursor.CreateTable(TTableInfo{}, true, slots.data(), 0, &field, 1, TTextIndexParams{}, false);
    }
    auto statement = Planned("SELECT * FROM MEMORY scratch");
    const TSourceTable& table = *statement->MasterQuery->SourceTables.front();
    EXPECT_EQ(table.DatabaseName, "Memory");
    ASSERT_NE(table.Cursor, nullptr);
    EXPECT_TRUE(table.Cursor->IsInMemory());
    EXPECT_EQ(statement->MasterQuery->ResultColumns.front()->Alias, "N");
    // The statement holds an open cursor on the memory database, so it is destroyed before that
    // directory is closed.
    statement.reset();
    Session->CloseDataDirectory(memory);
}

// ---- Result columns ----

TEST_F(QueryPlanner, NamesTypesAndSizesResultColumns) {
    MakeTable("a", {{"ID"}});
    MakeTable("b", {{"ID"}});
    MakeTable("c", {{"ID"}});
    // The two names differ only in their 16th character. "Running Sum Of " takes 15, so the full
    // name has 31 and the cut to 30 removes just the digit that told them apart. Both become the
    // same text, the second gains "_1" and has 32, and its first two characters are dropped to get
    // back to 30.
    MakeTable("balances", {{"CustomerBalance1"}, {"CustomerBalance2"}});
    // Two cuts are at work. A generated name keeps its first 30 characters, while an alias from
    // the text keeps its last 30: the 40-character alias loses A to J. Two equal aliases of 30
    // characters are made unique by a suffix on the earlier column, whose 32 characters then lose
    // A and B. For equal names out of a star it is the later columns that take _1 and _2.
    struct TCase {
        std::string Select;
        std::vector<std::string> Names;
    } cases[] = {
        {"SELECT * FROM a, b, c", {"ID", "ID_1", "ID_2"}},
        {"SELECT SUM(PRICE), SUM(PRICE * 2), COUNT(*) FROM games",
         {"Sum Of PRICE", "Sum Of Expr", "Count Of *"}},
        {"SELECT PRICE + 1, PRICE + 2 FROM games", {"Expression", "Expression_1"}},
        {"SELECT NAME AS ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD FROM games",
         {"KLMNOPQRSTUVWXYZ0123456789ABCD"}},
        {"SELECT NAME AS ABCDEFGHIJKLMNOPQRSTUVWXYZ0123, ID AS ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 "
         "FROM games",
         {"CDEFGHIJKLMNOPQRSTUVWXYZ0123_1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}},
        // Cut to 30 characters before they are made unique: two fields, not one name.
        {"SELECT RUNSUM(CustomerBalance1), RUNSUM(CustomerBalance2) FROM balances",
         {"Running Sum Of CustomerBalance", "nning Sum Of CustomerBalance_1"}},
        {"SELECT games.*, 1 FROM games",
         {"ID", "NAME", "PRICE", "SCORE", "NOTES", "Expression"}},
    };
    for (const TCase& c : cases) {
        auto statement = Planned(c.Select);
        EXPECT_EQ(Aliases(*statement->MasterQuery), c.Names) << c.Select;
    }
    // The aggregates cover the typing rules: SUM widens, from SmallInt to Integer and from Integer
    // to LargeInt, AVG gives a Float, COUNT an Integer, and MIN keeps the type of its argument.
    // The two arrays below follow the order of this select list.
    auto typed = Planned("SELECT SUM(PRICE), SUM(SCORE), AVG(PRICE), COUNT(NAME), MIN(PRICE), ID "
                         "FROM games GROUP BY ID");
    const auto& columns = typed->MasterQuery->ResultColumns;
    const uint8_t types[] = {FieldType::Integer, FieldType::LargeInt, FieldType::Float,
                             FieldType::Integer, FieldType::SmallInt, FieldType::Integer};
    const uint8_t sizes[] = {4, 8, 8, 4, 2, 4};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(columns[i]->ResultType, types[i]) << i;
        EXPECT_EQ(columns[i]->ResultSize, sizes[i]) << i;
    }
    // The auto-increment subtype is no result type.
    EXPECT_EQ(columns[5]->SubType, FieldSubType::AutoInc);
    EXPECT_EQ(columns[5]->ResultSubType, 0);
    // A long string expression is cut to 250 characters without a message.
    const std::string longText = "'" + std::string(300, 'x') + "'";
    auto cut = Planned("SELECT NAME || " + longText + " FROM games");
    // ResultSize is one more than the number of characters. NAME (20) joined to 300 characters
    // would need 320, is cut to 250 and so reports 251.
    EXPECT_EQ(cut->MasterQuery->ResultColumns[0]->ResultSize, 251);
}

TEST_F(QueryPlanner, RaisesTheResultColumnMessages) {
    // An empty Message means that the text must plan without an error, as with COUNT(*) beside a
    // constant, which needs no GROUP BY although COUNT(*) beside NAME does. Messages are compared
    // exactly, including the doubled blanks in the UNION one.
    struct TCase {
        std::string Select;
        std::string Message;
    } cases[] = {
        {"SELECT NAME, COUNT(*) FROM games",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT COUNT(*), 1 + 1 FROM games", ""},
        {"SELECT x.* FROM games", "Invalid column name '*' or table correlation name 'x' "
                                  "specified in source columns"},
        {"SELECT * AS all FROM games",
         "Invalid use of column correlation name 'all' for '*' specified in source columns"},
        {"SELECT ID, NAME FROM games UNION SELECT ID FROM games",
         "The number of columns  in the UNION query must match the  number of columns in the "
         "master query"},
        {"SELECT ID FROM games UNION ALL SELECT NAME FROM games",
         "Type mismatch between column expression 'NAME' in the UNION ALL query and column "
         "expression 'ID' in the master query"},
        {"SELECT NAME FROM games HAVING COUNT(ID) > 1",
         "A GROUP BY clause must exist in order to use the HAVING clause"},
        {"SELECT COUNT(ID) FROM games HAVING COUNT(ID) > 1",
         "A GROUP BY clause must exist in order to use the HAVING clause"},
        {"SELECT ID FROM games ORDER BY 0", "Invalid column number '0' specified in ORDER BY clause"},
        {"SELECT ID FROM games ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
        {"SELECT ID FROM games ORDER BY q.ID",
         "Invalid column name 'ID' or table correlation name 'q' specified in ORDER BY clause"},
        {"SELECT NOTES, COUNT(*) FROM games GROUP BY NOTES",
         "Invalid BLOB column 'NOTES' specified in GROUP BY clause"},
        {"SELECT ID FROM games GROUP BY 3", "Invalid column number '3' specified in GROUP BY clause"},
        {"SELECT DISTINCT NOTES FROM games", "Invalid BLOB column 'NOTES' specified in DISTINCT clause"},
        // An aggregate of another kind over the same argument is no match.
        {"SELECT ID, SUM(PRICE) FROM games GROUP BY ID HAVING MAX(PRICE) > 1",
         "Expression in HAVING clause not found in source columns"},
        {"SELECT * FROM games g, players g", "Duplicate table correlation name 'g' found in source tables"},
        {"SELECT ID FROM games GROUP BY q.ID",
         "Invalid column name 'ID' or table correlation name 'q' specified in GROUP BY clause"},
        {"SELECT ID, SUM(PRICE) FROM games GROUP BY ID HAVING SUM(PRICE) + 1",
         "HAVING clause must be a boolean expression"},
    };
    for (const TCase& c : cases) EXPECT_EQ(PlanError(c.Select), c.Message) << c.Select;
    // 205 stars over five fields: one column too many.
    std::string stars = "SELECT *";
    // The first star is already in the text, so the loop adds 204 more. 205 stars over the five
    // fields of games make 1025 columns, one above the limit of 1024.
    for (int i = 1; i < 205; ++i) stars += ", *";
    EXPECT_EQ(PlanError(stars + " FROM games"),
              "Maximum number of columns (1024) in result set exceeded");
    // WHERE is bound at every run.
    auto statement = Planned("SELECT * FROM games WHERE ID + 1");
    // Prepare accepts ID + 1 as a WHERE, so the error must come from PlanRun, and the test catches
    // it by hand.
    try {
        statement->MasterQuery->PlanRun();
        ADD_FAILURE() << "a WHERE that is no condition was placed";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.Context[ecDetail], "WHERE or JOIN clause must be a boolean expression");
    }
}

TEST_F(QueryPlanner, UnqualifiedNamesResolveToTheFirstTableOfTheTextInEveryClause) {
    // players comes first in the list (RIGHT JOIN), games first in the text.
    auto statement = Planned("SELECT NAME FROM games RIGHT JOIN players ON games.ID = players.GAME");
    const TDataQuery& query = *statement->MasterQuery;
    EXPECT_EQ(query.SourceTables.front()->TableName, "players");
    EXPECT_EQ(query.ResultColumns[0]->CorrelationName, "games");
    uint16_t number = 0;
    // A lookup with an empty correlation name must agree with the choice made for the select list:
    // games, although players is at the front of SourceTables. The field number comes back through
    // the last argument.
    EXPECT_EQ(query.FindSourceColumn("", "NAME", number)->TableName, "games");
}

// An aggregate without GROUP BY turns the query into a single group, and a constant beside it does
// not prevent that. SingleCount is narrower: it is set for a lone COUNT(*) and cleared as soon as
// the list holds another column.
TEST_F(QueryPlanner, ConstantsAloneAreNoSingleGroup) {
    auto constants = Planned("SELECT 1 FROM games");
    EXPECT_EQ(constants->MasterQuery->Grouped, 0);
    EXPECT_EQ(constants->MasterQuery->SingleGroup, 0);
    auto counted = Planned("SELECT COUNT(*), 1 FROM games");
    EXPECT_EQ(counted->MasterQuery->SingleGroup, 1);
    EXPECT_EQ(counted->MasterQuery->Grouped, 1);
    EXPECT_EQ(counted->MasterQuery->SingleCount, 0);
    auto single = Planned("SELECT COUNT(*) FROM games");
    EXPECT_EQ(single->MasterQuery->SingleCount, 1);
}

TEST_F(QueryPlanner, HavingMatchesAnAggregateOfTheSameKindInsideFunctionsToo) {
    auto statement = Planned("SELECT ID, SUM(PRICE), MAX(PRICE) FROM games GROUP BY ID "
                             "HAVING ABS(MAX(PRICE)) > 5 AND SUM(PRICE) > 1");
    // The root is the AND: its left side is ABS(...) > 5 and its right side SUM(PRICE) > 1.
    // Planning replaces an aggregate in HAVING by a column node whose FieldNo is the 1-based
    // position of the matching result column, here ID 1, SUM 2, MAX 3.
    const TExpToken* having = statement->MasterQuery->Having.get();
    ASSERT_NE(having, nullptr);
    // ABS(MAX(PRICE)) reads the MAX column (3), not the first aggregate over PRICE (2).
    const TExpToken* max = having->Left->Left->GetArgument(0);
    EXPECT_EQ(max->Kind, ExpNodeKind::Column);
    EXPECT_EQ(max->FieldNo, 3);
    EXPECT_EQ(having->Right->Left->Kind, ExpNodeKind::Column);
    EXPECT_EQ(having->Right->Left->FieldNo, 2);
}

// ---- Live or canned ----

TEST_F(QueryPlanner, DecidesLiveOrCannedWithTheOrderByIndexMatch) {
    // Slot is compared only where Live is true, so its value in the canned cases has no effect. An
    // index serves the ORDER BY only if column, direction and case rule all agree: NAME NOCASE
    // takes slot 1, while plain NAME is canned.
    struct TCase {
        std::string Select;
        bool Live;
        uint8_t Slot;
    } cases[] = {
        {"SELECT * FROM games WHERE PRICE > 5", true, TDataCursor::NaturalOrderSlot},
        {"SELECT * FROM games ORDER BY ID", true, 0},
        {"SELECT * FROM games ORDER BY NAME NOCASE", true, 1},
        {"SELECT * FROM games ORDER BY NAME", false, 255},        // the index ignores case
        {"SELECT * FROM games ORDER BY SCORE DESC", true, 2},
        {"SELECT * FROM games ORDER BY SCORE", false, 255},       // only descending
        {"SELECT * FROM games ORDER BY ID DESC", false, 255},
        {"SELECT * FROM games ORDER BY PRICE", false, 255},       // no index
        {"SELECT ID + 1 FROM games ORDER BY 1", false, 255},      // calculated
        {"SELECT * FROM games TOP 2", false, 255},
        {"SELECT DISTINCT NAME FROM games", false, 255},
        {"SELECT ID, COUNT(*) FROM games GROUP BY ID", false, 255},
        {"SELECT COUNT(*) FROM games", false, 255},
        {"SELECT * FROM games, players", false, 255},
        {"SELECT * INTO copy FROM games", false, 255},
        {"SELECT ID FROM games UNION SELECT ID FROM players", false, 255},
        {"SELECT * FROM games WHERE ID IN (SELECT GAME FROM players)", false, 255},
    };
    for (const TCase& c : cases) {
        auto live = Planned(c.Select, true);
        const TDataQuery& query = *live->MasterQuery;
        EXPECT_EQ(query.LiveResult != 0, c.Live) << c.Select;
        EXPECT_EQ(query.ResultIsSourceCursor != 0, c.Live) << c.Select;
        if (c.Live) {
            // Pointer equality is the point here: a live result is the source table's own cursor,
            // switched to the matching index, and not a second cursor on the same table.
            EXPECT_EQ(query.ResultCursor, query.SourceTables.front()->Cursor.get()) << c.Select;
            EXPECT_EQ(query.ResultCursor->GetIndexSlotNumber(), c.Slot) << c.Select;
            EXPECT_TRUE(query.ResultCursor->IsResultCursor()) << c.Select;
        } else {
            ASSERT_NE(query.ResultCursor, nullptr) << c.Select;
            EXPECT_NE(query.ResultCursor, query.SourceTables.front()->Cursor.get()) << c.Select;
        }
        // The live statement is released before the same text is planned again, so the two never
        // hold the source tables, or the INTO table copy, at the same time.
        live.reset();
        // Without the request nothing is live.
        auto canned = Planned(c.Select, false);
        EXPECT_EQ(canned->MasterQuery->LiveResult, 0) << c.Select;
    }
}

TEST_F(QueryPlanner, AnOrderByLongerThanAnIndexIsCanned) {
    std::string select = "SELECT * FROM games ORDER BY ID";
    // ORDER BY ID alone would be live through slot 0. The 20 repeats bring the list to 21 entries,
    // and its length alone makes the result canned.
    for (int i = 0; i < 20; ++i) select += ", ID";
    auto statement = Planned(select, true);
    EXPECT_EQ(statement->MasterQuery->LiveResult, 0);
    EXPECT_EQ(statement->MasterQuery->OrderByFromIndex, 0);
}

TEST_F(QueryPlanner, TheSelectOfAnInsertThatReadsItsTargetIsASnapshot) {
    // A live scan of games could meet the rows that the INSERT is adding to it, so this inner
    // SELECT must not be live. The second statement reads a table other than its target, and its
    // SELECT is live even though Planned made no request for it.
    auto own = Planned("INSERT INTO games SELECT * FROM games");
    ASSERT_NE(own->MasterQuery->SourceQuery, nullptr);
    EXPECT_EQ(own->MasterQuery->SourceQuery->LiveResult, 0);
    auto other = Planned("INSERT INTO scores SELECT ID, ID, PRICE FROM games");
    EXPECT_EQ(other->MasterQuery->SourceQuery->LiveResult, 1);
}

TEST_F(QueryPlanner, SelectIntoATableTheStatementReadsFailsBeforeReplacingIt) {
    EXPECT_EQ(PlanError("SELECT * INTO games FROM games"),
              "The INTO table 'games' cannot be a table the statement reads");
    EXPECT_EQ(PlanError("SELECT * INTO players FROM games WHERE ID IN (SELECT GAME FROM players)"),
              "The INTO table 'players' cannot be a table the statement reads");
    // Planning games again and finding three rows shows that the refused INTO stopped before it
    // touched the table. The second refusal above also proves that tables read only by a
    // sub-select are included in the check.
    auto still = Planned("SELECT * FROM games");
    EXPECT_EQ(still->MasterQuery->SourceTables.front()->Cursor->GetRecordCount(), 3);
}

// ---- Result tables and live field lists ----

TEST_F(QueryPlanner, CannedResultTablesHoldTheColumnsHiddenAvgCountsAndOriginsButNoIndex) {
    auto statement = Planned("SELECT ID, AVG(PRICE), NAME AS Title, AVG(SCORE) FROM games GROUP BY ID, NAME");
    const TDataQuery& query = *statement->MasterQuery;
    TDataCursor& result = *query.ResultCursor;
    ASSERT_TRUE(result.IsOpen());
    // Four selected columns plus one hidden count for each of the two AVG columns make six fields.
    // The hidden ones come last, so the visible columns keep their numbers and the counts are
    // fields 5 and 6, which also end their names.
    EXPECT_EQ(result.GetCursorFieldCount(), 6);
    EXPECT_EQ(result.GetIndexCount(), 0);
    EXPECT_TRUE(result.HasNoPrimaryIndex());
    const TFieldDescriptor id = *result.FieldDescriptorAt(1);
    EXPECT_EQ(id.FieldType, FieldType::Integer);
    EXPECT_EQ(id.SubType, 0);  // no auto-increment in a result table
    EXPECT_EQ(id.QualifiedName.Str(), "games.ID");
    EXPECT_EQ(id.OriginDatabase.Str(), Directory->Path);
    EXPECT_EQ(result.FieldDescriptorAt(3)->Name.Str(), "Title");
    EXPECT_EQ(result.FieldDescriptorAt(3)->QualifiedName.Str(), "games.NAME");
    EXPECT_EQ(query.AvgCountColumns, 2);
    const char* hidden[] = {"Sys__Avg__Count5", "Sys__Avg__Count6"};
    for (int i = 0; i < 2; ++i) {
        const TFieldDescriptor& count = *result.FieldDescriptorAt(5 + i);
        EXPECT_EQ(count.Name.Str(), hidden[i]);
        EXPECT_EQ(count.FieldType, FieldType::Integer);
        uint8_t stored[FieldDescriptorSize] = {};
        count.Store(stored);
        EXPECT_EQ(stored[252], 1);  // the hidden byte
    }
    // ResultColumns is indexed from 0 and AvgCountColumn holds a 1-based field number: the AVG
    // columns at index 1 and 3 point to fields 5 and 6 in select-list order.
    EXPECT_EQ(query.ResultColumns[1]->AvgCountColumn, 5);
    EXPECT_EQ(query.ResultColumns[3]->AvgCountColumn, 6);
}

TEST_F(QueryPlanner, LiveResultsShowTheResultColumnsOnTheSourceCursor) {
    auto statement = Planned("SELECT NAME AS Title, ID, PRICE * 2 AS Twice FROM games WHERE SCORE > 5", true);
    const TDataQuery& query = *statement->MasterQuery;
    ASSERT_EQ(query.LiveResult, 1);
    TDataCursor& cursor = *query.ResultCursor;
    EXPECT_EQ(cursor.FieldDescriptorAt(1)->Name.Str(), "Title");
    // The cursor now shows the select list instead of the table's fields: field 1 is Title, and
    // its origin number 2 leads back to NAME. A calculated column such as Twice does not prevent a
    // live result, it is only marked as computed.
    EXPECT_EQ(cursor.FieldDescriptorAt(1)->OriginFieldNumber, 2);
    EXPECT_EQ(cursor.FieldDescriptorAt(2)->SubType, FieldSubType::AutoInc);  // stays
    EXPECT_EQ(cursor.FieldDescriptorAt(3)->Computed, 1);
    // The WHERE reads SCORE, which the result does not show.
    TDataQuery& run = *statement->MasterQuery;
    // PlanRun places the WHERE as a filter on the live cursor, which is why the filter count is 1
    // only after this call. The scores 10, 30 and 20 all pass SCORE > 5, so the count stays at
    // three.
    run.PlanRun();
    EXPECT_EQ(cursor.GetFilterCount(), 1);
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    cursor.SetToBegin();
    // A return of 0 means that a record was read. In natural order that is Chess, fetched as field
    // 1 of the result although NAME is field 2 of the table.
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    bool isNull = false;
    char title[32] = {};
    cursor.GetFieldData(1, buffer.data(), isNull, title);
    EXPECT_STREQ(title, "Chess");
}

TEST_F(QueryPlanner, UnionColumnsAreAsWideAsTheWidestPart) {
    auto statement = Planned("SELECT NAME FROM games UNION SELECT NAME FROM players");
    const TDataQuery& query = *statement->MasterQuery;
    // The first part offers 20 characters and the second 30, so the shared column takes 30.
    // ResultSize counts one more than the characters (31), while the Size of the field descriptor
    // is the declared width (30).
    EXPECT_EQ(query.ResultColumns[0]->ResultSize, 31);
    EXPECT_EQ(query.ResultCursor->FieldDescriptorAt(1)->Size, 30);
}

// ---- INSERT and UPDATE ----

TEST_F(QueryPlanner, ResolvesAndChecksInsertAndUpdateTargets) {
    MakeTable("events", {{"ID"}, {"DAY", FieldType::Date}});
    // Constants are checked against their target columns during Prepare, so no row is written and
    // the cases do not affect one another. The doubled quotes in the messages arise because the
    // constant is quoted together with its own quotes.
    struct TCase {
        std::string Text;
        std::string Message;
    } cases[] = {
        {"INSERT INTO events VALUES (1, '2024-01-31')", ""},
        {"INSERT INTO events VALUES (1)", "The number of values must match the number of table columns"},
        {"INSERT INTO events (ID, DAY) VALUES (1, 'soon')",
         "Date, time, or timestamp expression expected, instead found ''soon'' in update values"},
        {"INSERT INTO events (ID, WHEN) VALUES (1, 2)",
         "Invalid column name 'WHEN' or table correlation name '' specified in table columns"},
        {"UPDATE events SET ID = 'x'",
         "Type mismatch between column 'ID' and constant ''x'' in update values"},
        {"UPDATE events SET DAY = '2024-02-01', ID = ID + 1", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(PlanError(c.Text), c.Message) << c.Text;
    auto insert = Planned("INSERT INTO events VALUES (7, '2024-01-31')");
    const TDataQuery& query = *insert->MasterQuery;
    // Without a column list the INSERT targets every field of the table in order, here ID and DAY
    // with 1-based numbers. The text constant for DAY has already been turned into a Date by the
    // planning, as its DataType shows.
    ASSERT_EQ(query.UpdateFields.size(), 2u);
    EXPECT_EQ(query.UpdateFields[1]->ColumnName, "DAY");
    EXPECT_EQ(query.UpdateFields[1]->FieldNumber, 2);
    EXPECT_EQ(query.UpdateValues[1]->Expression->DataType, FieldType::Date);
}

}  // namespace
}  // namespace quarne
