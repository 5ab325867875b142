// Joins and WHERE placement: the links the analysis builds, the filters placed on each
// source cursor and the residues, the optimiser's re-rooting, and the nested loop's joined
// rows for every kind of join, with and without indexes that answer the links.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/expr/filter.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_tables.h"

namespace quarne {
namespace {

using test::SqlTableTest;
using test::TRow;

class JoinPlanning : public SqlTableTest {
protected:
    // games (ID, NAME, FLAG) and players (ID, GAME, NAME), each also as an indexed copy
    // (gamesi with its primary index on ID, playersi with an index on GAME), so that every
    // join runs once with links the indexes answer and once with links they cannot.
    void SetUp() override {
        SqlTableTest::SetUp();
        const std::vector<TRow> games = {{1, std::string("Chess"), 1},
                                         {2, std::string("Go"), 0},
                                         {3, std::string("Tag"), 1}};
        const std::vector<TRow> players = {{10, 1, std::string("Ann")},
                                           {11, 1, std::string("Bob")},
                                           {12, 2, std::string("Cid")},
                                           {13, 9, std::string("Dan")}};
        for (const std::string suffix : {"", "i"}) {
            const bool indexed = !suffix.empty();
            MakeTable("games" + suffix, {{"ID"}, {"NAME", FieldType::String, 20}, {"FLAG"}},
                      indexed ? std::vector<test::TIndexSpec>{{"", {1}}}
                              : std::vector<test::TIndexSpec>{});
            MakeTable("players" + suffix, {{"ID"}, {"GAME"}, {"NAME", FieldType::String, 20}},
                      indexed ? std::vector<test::TIndexSpec>{{"", {1}}, {"ByGame", {2}}}
                              : std::vector<test::TIndexSpec>{});
            AddRows("games" + suffix, games);
            AddRows("players" + suffix, players);
        }
    }

    std::unique_ptr<TQueryStatement> Planned(const std::string& text) {
        auto statement = std::make_unique<TQueryStatement>(Directory);
        try {
            statement->Prepare(text);
        } catch (const EEngineError& e) {
            ADD_FAILURE() << text << "\n  raised " << e.ErrorCode << ": " << e.Context[ecDetail];
            throw;
        }
        return statement;
    }
    // The joined rows of text, sorted, over the plain tables and over the indexed ones
    // (which must agree), with and without NOJOINOPTIMIZE.
    std::vector<std::string> Rows(const std::string& text, const std::vector<std::string>& columns) {
        std::vector<std::string> first;
        for (const std::string& tables : {std::string(), std::string("i")}) {
            for (const std::string& option : {std::string(), std::string(" NOJOINOPTIMIZE")}) {
                std::string sql = text;
                for (const std::string name : {"games", "players"}) {
                    for (size_t at = sql.find(name + " "); at != std::string::npos;
                         at = sql.find(name + " ", at + name.size() + tables.size() + 1))
                        sql.insert(at + name.size(), tables);
                }
                auto statement = Planned(sql + option);
                std::vector<std::string> rows = JoinedRows(*statement->MasterQuery, columns);
                std::sort(rows.begin(), rows.end());
                if (tables.empty() && option.empty())
                    first = rows;
                else
                    EXPECT_EQ(rows, first) << sql + option;
            }
        }
        return first;
    }
    // The conditions placed on the table's cursor: its filters, and the key range that
    // stands for a condition its index answers as one run of keys.
    static int FilterCount(TDataQuery& query, const std::string& correlation) {
        const TDataCursor& cursor = *query.FindSourceTable(correlation)->Cursor;
        return cursor.GetFilterCount() + (cursor.IsRangeActive() ? 1 : 0);
    }
};

TEST_F(JoinPlanning, JoinsOfEveryKindGiveTheSameRowsWithAndWithoutIndexes) {
    using Rows_ = std::vector<std::string>;
    EXPECT_EQ(Rows("SELECT * FROM games g, players p", {"g.ID", "p.ID"}).size(), 12u);
    EXPECT_EQ(Rows("SELECT * FROM games g JOIN players p ON g.ID = p.GAME", {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Ann", "Chess,Bob", "Go,Cid"}));
    // Either orientation builds the same link.
    EXPECT_EQ(Rows("SELECT * FROM games g, players p WHERE p.GAME = g.ID", {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Ann", "Chess,Bob", "Go,Cid"}));
    EXPECT_EQ(Rows("SELECT * FROM games g LEFT JOIN players p ON g.ID = p.GAME", {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Ann", "Chess,Bob", "Go,Cid", "Tag,NULL"}));
    EXPECT_EQ(Rows("SELECT * FROM players p RIGHT JOIN games g ON p.GAME = g.ID", {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Ann", "Chess,Bob", "Go,Cid", "Tag,NULL"}));
    EXPECT_EQ(Rows("SELECT * FROM players p LEFT OUTER JOIN games g ON p.GAME = g.ID",
                   {"p.NAME", "g.NAME"}),
              (Rows_{"Ann,Chess", "Bob,Chess", "Cid,Go", "Dan,NULL"}));
    // A chain, and a self-join over a comparison that is no equality.
    EXPECT_EQ(Rows("SELECT * FROM games g JOIN players p ON g.ID = p.GAME JOIN players q ON "
                   "q.GAME = p.GAME",
                   {"p.NAME", "q.NAME"}),
              (Rows_{"Ann,Ann", "Ann,Bob", "Bob,Ann", "Bob,Bob", "Cid,Cid"}));
    EXPECT_EQ(Rows("SELECT * FROM games a, games b WHERE a.ID < b.ID", {"a.ID", "b.ID"}),
              (Rows_{"1,2", "1,3", "2,3"}));
    // A WHERE condition on the LEFT target is tested per joined row, so it removes the NULL
    // rows; an ON condition on it restricts its rows only.
    EXPECT_EQ(Rows("SELECT * FROM games g LEFT JOIN players p ON g.ID = p.GAME WHERE p.ID > 10",
                   {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Bob", "Go,Cid"}));
    EXPECT_EQ(Rows("SELECT * FROM games g LEFT JOIN players p ON g.ID = p.GAME AND p.ID > 10",
                   {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Bob", "Go,Cid", "Tag,NULL"}));
    // An OR over two tables is the join residue.
    EXPECT_EQ(Rows("SELECT * FROM games g, players p WHERE g.ID = p.GAME AND (g.ID = 2 OR p.NAME = 'Ann')",
                   {"g.NAME", "p.NAME"}),
              (Rows_{"Chess,Ann", "Go,Cid"}));
}

TEST_F(JoinPlanning, AnOnConditionOnThePreservedTableRemovesNoneOfItsRows) {
    EXPECT_EQ(Rows("SELECT * FROM games g LEFT JOIN players p ON g.ID = p.GAME AND g.FLAG = 1",
                   {"g.NAME", "p.NAME"}),
              (std::vector<std::string>{"Chess,Ann", "Chess,Bob", "Go,NULL", "Tag,NULL"}));
    auto statement = Planned("SELECT * FROM games g LEFT JOIN players p ON g.ID = p.GAME AND g.FLAG = 1");
    TDataQuery& query = *statement->MasterQuery;
    query.PlanRun();
    EXPECT_EQ(FilterCount(query, "g"), 0);  // no filter on the preserved table
    EXPECT_EQ(query.FindSourceTable("g")->Joins.size(), 1u);
}

TEST_F(JoinPlanning, ANotOverAnOrOfTwoTablesMovesIntoTheResidueWhole) {
    auto statement = Planned("SELECT * FROM games g, players p WHERE NOT (g.ID = 1 OR p.GAME = 2)");
    const TDataQuery& query = *statement->MasterQuery;
    ASSERT_NE(query.JoinResidue, nullptr);
    EXPECT_EQ(query.JoinResidue->Kind, ExpNodeKind::Unary);
    EXPECT_EQ(query.JoinResidue->Code, ExpOpCode::Not);
    EXPECT_EQ(Rows("SELECT * FROM games g, players p WHERE NOT (g.ID = 1 OR p.GAME = 2)",
                   {"g.ID", "p.ID"}),
              (std::vector<std::string>{"2,10", "2,11", "2,13", "3,10", "3,11", "3,13"}));
}

TEST_F(JoinPlanning, ABooleanFunctionInWhereRestrictsTheRows) {
    EXPECT_EQ(Rows("SELECT * FROM games g WHERE IF(g.ID > 1, TRUE, FALSE)", {"g.ID"}),
              (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(Rows("SELECT * FROM games g, players p WHERE g.ID = p.GAME AND IF(p.ID > 10, TRUE, FALSE)",
                   {"p.ID"}),
              (std::vector<std::string>{"11", "12"}));
    auto remove = Planned("DELETE FROM games WHERE IF(ID > 1, TRUE, FALSE)");
    TDataQuery& query = *remove->MasterQuery;
    query.PlanRun();
    EXPECT_TRUE(FilterCount(query, "games") == 1 || query.WhereResidue != nullptr);
}

// Where each condition goes: a filter on its table's cursor (installed in the first pass
// when the indexes answer it, else in the second) or the WHERE residue.
TEST_F(JoinPlanning, PlacesWhereConditionsAsFiltersOrResidues) {
    struct TCase {
        std::string Select;
        int GameFilters, PlayerFilters;
        bool Residue;
    } cases[] = {
        // One table: answerable, filter; not answerable, residue.
        {"SELECT * FROM gamesi g WHERE g.ID = 1", 1, -1, false},
        {"SELECT * FROM gamesi g WHERE g.FLAG = 1", 0, -1, true},
        // The driving table of a join: a filter either way.
        {"SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME AND g.ID = 1", 1, 0, false},
        {"SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME AND g.FLAG = 1 NOJOINOPTIMIZE", 1, 0, false},
        // An INNER target: answerable, filter; not answerable, residue.
        {"SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME AND p.GAME = 1 NOJOINOPTIMIZE", 0, 1, false},
        {"SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME AND p.NAME = 'Ann' NOJOINOPTIMIZE", 0, 0, true},
        // A LEFT target: residue either way.
        {"SELECT * FROM gamesi g LEFT JOIN playersi p ON g.ID = p.GAME WHERE p.GAME = 1", 0, 0, true},
        {"SELECT * FROM gamesi g LEFT JOIN playersi p ON g.ID = p.GAME WHERE p.NAME = 'Ann'", 0, 0, true},
        // Tables paired without a condition: a filter either way.
        {"SELECT * FROM gamesi g, playersi p WHERE p.NAME = 'Ann'", 0, 1, false},
        // ON conditions are filters at once.
        {"SELECT * FROM gamesi g JOIN playersi p ON g.ID = p.GAME AND p.NAME = 'Ann' NOJOINOPTIMIZE", 0, 1, false},
    };
    for (const TCase& c : cases) {
        auto statement = Planned(c.Select);
        TDataQuery& query = *statement->MasterQuery;
        query.PlanRun();
        EXPECT_EQ(FilterCount(query, "g"), c.GameFilters) << c.Select;
        if (c.PlayerFilters >= 0) {
            EXPECT_EQ(FilterCount(query, "p"), c.PlayerFilters) << c.Select;
        }
        EXPECT_EQ(query.WhereResidue != nullptr, c.Residue) << c.Select;
        // The WHERE tree is not consumed: a second run places the same.
        query.PlanRun();
        EXPECT_EQ(FilterCount(query, "g"), c.GameFilters) << c.Select;
        EXPECT_EQ(query.WhereResidue != nullptr, c.Residue) << c.Select;
    }
}

TEST_F(JoinPlanning, LinkFiltersAreRebuiltInPlaceForEveryParentRow) {
    auto statement = Planned("SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME NOJOINOPTIMIZE");
    TDataQuery& query = *statement->MasterQuery;
    query.PlanRun();
    TSourceTable& games = *query.FindSourceTable("g");
    TSourceTable& players = *query.FindSourceTable("p");
    ASSERT_EQ(games.Joins.size(), 1u);
    TTableJoin& link = *games.Joins.front();
    EXPECT_EQ(link.JoinKind, JoinKind::Inner);
    EXPECT_EQ(link.Child, &players);
    std::vector<std::string> seen;
    for (bool row = query.FirstRow(); row; row = query.NextRow()) {
        ASSERT_NE(link.Filter, nullptr);
        EXPECT_EQ(players.Cursor->GetFilterCount(), 1);
        // The filter is the child's column against the parent's current value.
        const TExpToken* tree = link.Filter->GetTree();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->Left->ColumnName, "GAME");
        EXPECT_EQ(tree->Right->Kind, ExpNodeKind::Constant);
        seen.push_back(CellText(games, 1) + "=" + std::to_string(LoadI32LE(tree->Right->Value)));
        EXPECT_GT(link.Filter->GetOptimizationLevel(), 0);  // answered from ByGame
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1=1", "1=1", "2=2"}));
}

TEST_F(JoinPlanning, TheOptimiserLetsTheSmallerViewDriveAndTheReRootingStays) {
    // After the first pass, players holds one record, games three: players drives.
    auto statement = Planned("SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME AND p.ID = 12");
    TDataQuery& query = *statement->MasterQuery;
    query.PlanRun();
    EXPECT_EQ(query.DrivingTable->CorrelationName, "p");
    EXPECT_EQ(query.SourceTables.front()->CorrelationName, "p");
    ASSERT_EQ(query.DrivingTable->Joins.size(), 1u);
    EXPECT_EQ(query.DrivingTable->Joins.front()->Child->CorrelationName, "g");
    // Reversed: the parent's operand is on the left again.
    EXPECT_EQ(query.DrivingTable->Joins.front()->Condition->Left->CorrelationName, "p");
    EXPECT_EQ(JoinedRows(query, {"g.NAME", "p.NAME"}), (std::vector<std::string>{"Go,Cid"}));
    // A second run starts from the re-rooted tree.
    EXPECT_EQ(JoinedRows(query, {"g.NAME", "p.NAME"}), (std::vector<std::string>{"Go,Cid"}));
    EXPECT_EQ(query.DrivingTable->CorrelationName, "p");
    auto kept = Planned("SELECT * FROM gamesi g, playersi p WHERE g.ID = p.GAME AND p.ID = 12 "
                        "NOJOINOPTIMIZE");
    kept->MasterQuery->PlanRun();
    EXPECT_EQ(kept->MasterQuery->DrivingTable->CorrelationName, "g");
    // No index answers p.ID = 12 on the plain tables: the first pass leaves it, so the
    // optimiser counts all four players against three games and keeps games first.
    auto scanned = Planned("SELECT * FROM games g, players p WHERE g.ID = p.GAME AND p.ID = 12");
    scanned->MasterQuery->PlanRun();
    EXPECT_EQ(scanned->MasterQuery->DrivingTable->CorrelationName, "g");
}

TEST_F(JoinPlanning, TheTargetOfUpdateAndDeleteAlwaysDrives) {
    auto right = Planned("DELETE FROM games RIGHT JOIN players ON games.ID = players.GAME");
    TDataQuery& query = *right->MasterQuery;
    query.PlanRun();
    EXPECT_EQ(query.DrivingTable->TableName, "games");
    EXPECT_EQ(JoinedRows(query, {"games.ID", "players.ID"}),
              (std::vector<std::string>{"1,10", "1,11", "2,12"}));
    // The level rules would make the target a child of players.
    auto levels = Planned("UPDATE games SET FLAG = 0 FROM games, players p, players q "
                          "WHERE p.ID = q.ID AND q.GAME = games.ID");
    TDataQuery& update = *levels->MasterQuery;
    update.PlanRun();
    EXPECT_EQ(update.DrivingTable->TableName, "games");
    std::vector<std::string> rows = JoinedRows(update, {"games.ID", "p.ID"});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1,10", "1,11", "2,12"}));
}

TEST_F(JoinPlanning, TablesOfEqualLevelKeepTheStatementsOrder) {
    MakeTable("c", {{"ID"}});
    auto statement = Planned("SELECT * FROM players, c, games");
    const auto& tables = statement->MasterQuery->SourceTables;
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0]->TableName, "players");
    EXPECT_EQ(tables[1]->TableName, "c");
    EXPECT_EQ(tables[2]->TableName, "games");
}

TEST_F(JoinPlanning, RaisesTheJoinMessages) {
    struct TCase {
        std::string Text;
        std::string Message;
    } cases[] = {
        {"SELECT * FROM games g, players p WHERE g.ID = p.GAME + g.FLAG",
         "The join condition cannot contain multiple table correlation names in either the left "
         "or right operand in WHERE or JOIN clause"},
        {"SELECT * FROM games g, players p WHERE q.ID = p.GAME",
         "Internal join error attempting to validate table correlation names involved in join"},
        {"SELECT * FROM games a, players b, games c, players d WHERE a.ID = b.GAME AND "
         "c.ID = d.GAME AND b.ID = d.ID",
         "Internal join error - table correlation name \"d\" is target of multiple join "
         "conditions in WHERE or JOIN clause"},
    };
    for (const TCase& c : cases) {
        TQueryStatement statement(Directory);
        std::string detail;
        try {
            statement.Prepare(c.Text);
        } catch (const EEngineError& e) {
            detail = e.Context[ecDetail];
        }
        EXPECT_EQ(detail, c.Message) << c.Text;
    }
    // A correlation name no table has is named in the placement's message.
    auto statement = Planned("SELECT * FROM games g");
    TDataQuery& query = *statement->MasterQuery;
    TTokenTreePtr node(NewToken());
    node->Kind = ExpNodeKind::Unary;
    node->Code = ExpOpCode::Not;
    node->Left = NewToken();
    node->Left->Kind = ExpNodeKind::Column;
    node->Left->ColumnName = "ID";
    node->Left->CorrelationName = "q";
    try {
        query.PlaceCondition(1, node.get());
        ADD_FAILURE() << "placed on no table";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.Context[ecDetail],
                  "Table correlation name 'q' referenced in WHERE clause is not defined in the FROM "
                  "clause");
    }
}

TEST_F(JoinPlanning, ALoopOfJoinConditionsIsTestedPerRowInsteadOfLinked) {
    MakeTable("c", {{"ID"}, {"X"}});
    AddRows("c", {{1, 10}, {2, 12}});
    auto statement = Planned("SELECT * FROM games g, players p, c WHERE g.ID = c.ID AND "
                             "p.ID = c.X AND g.ID = p.GAME");
    std::vector<std::string> rows = JoinedRows(*statement->MasterQuery, {"g.ID", "p.ID", "c.ID"});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1,10,1", "2,12,2"}));
}

}  // namespace
}  // namespace quarne
