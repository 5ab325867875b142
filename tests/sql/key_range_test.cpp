// Conditions answered by a key range of an index instead of a filter: the rows and their
// order are those of the filter, through re-runs with new parameter values, joins, live
// results, an UPDATE that changes the key it was narrowed by and another program's changes
// between two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/byte_order.h"
#include "tests/sql/statement_run.h"
#include "tests/support/child_process.h"

namespace quarne::test {
namespace {

using Rows = std::vector<std::string>;

class KeyRange : public SqlRunTest {
protected:
    // keyed: ID primary (natural order unlike ID order), G SMALLINT under a unique index
    // "ByG", V plain. links: item IDs, one of them missing from keyed.
    void SetUp() override {
        SqlRunTest::SetUp();
        MakeTable("keyed", {{"ID", FieldType::Integer}, {"G", FieldType::SmallInt}, {"V", FieldType::Integer}},
                  {{"", {1}}, {"ByG", {2}}});
        AddRows("keyed", {{5, 50, 500}, {3, 30, 300}, {9, -90, 900}, {1, 10, 100}, {7, 70, {}}});
        MakeTable("links", {{"K", FieldType::Integer}, {"ITEM", FieldType::Integer}});
        AddRows("links", {{1, 9}, {2, 4}, {3, 1}, {4, 5}, {5, {}}});
    }

    // The statement run with integer parameters (nullopt: NULL).
    struct TPrepared {
        explicit TPrepared(TDataDirectory* directory, const std::string& text, bool live = false)
            : Statement(directory) {
            Statement.RequestLive = live ? 1 : 0;
            Statement.SetMaxRowCount(-1);
            Statement.Prepare(text);
        }
        Rows Run(const std::vector<std::optional<int32_t>>& values) {
            std::vector<TFieldDescriptor> descriptors;
            std::vector<const TFieldDescriptor*> pointers;
            std::vector<uint8_t> buffer(values.size() * 5);
            for (size_t i = 0; i < values.size(); ++i) {
                descriptors.push_back(MakeParamDescriptor(static_cast<int16_t>(i + 1), "p",
                                                          FieldType::Integer, 0, 4, 0, i * 5));
                buffer[i * 5] = values[i] ? 1 : 0;
                if (values[i]) StoreI32LE(&buffer[i * 5 + 1], *values[i]);
            }
            for (const TFieldDescriptor& d : descriptors) pointers.push_back(&d);
            TParamValues params;
            params.Descriptors = pointers.data();
            params.Count = static_cast<int>(values.size());
            params.Buffer = buffer.data();
            params.BufferSize = buffer.size();
            TDataCursor* cursor = Statement.Execute(&params);
            Rows rows;
            if (cursor == nullptr) return rows;
            std::vector<uint8_t> record(cursor->GetCursorRecordSize());
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0) {
                std::string row;
                for (int field = 1; field <= cursor->GetCursorFieldCount(); ++field) {
                    const TFieldDescriptor* d = cursor->FieldDescriptorAt(field);
                    if (d->Hidden != 0) continue;
                    bool isNull = false;
                    uint8_t value[16] = {};
                    cursor->GetFieldData(field, record.data(), isNull, value);
                    if (!row.empty()) row += ",";
                    row += isNull ? "NULL"
                           : d->FieldType == FieldType::SmallInt
                               ? std::to_string(static_cast<int16_t>(LoadU16LE(value)))
                               : std::to_string(LoadI32LE(value));
                }
                rows.push_back(row);
            }
            return rows;
        }
        TQueryStatement Statement;
    };
};

TEST_F(KeyRange, RangesGiveTheFiltersRowsInTheFiltersOrder) {
    struct TCase {
        const char* Text;
        bool Live;
        std::vector<std::optional<int32_t>> Values;
        Rows Expected;
    };
    const std::vector<TCase> cases = {
        // A canned result reads in natural order: a range keeps it.
        {"SELECT ID FROM keyed WHERE ID >= ? AND ID <= ?", false, {3, 7}, {"5", "3", "7"}},
        {"SELECT ID FROM keyed WHERE ID > ? AND ID < ?", false, {3, 9}, {"5", "7"}},
        {"SELECT ID FROM keyed WHERE ? <= ID AND ? >= ID", false, {1, 3}, {"3", "1"}},
        {"SELECT ID, V FROM keyed WHERE ID = ?", false, {9}, {"9,900"}},
        {"SELECT ID FROM keyed WHERE ID = ?", false, {4}, {}},
        {"SELECT ID FROM keyed WHERE ID >= ? AND ID <= ?", false, {8, 2}, {}},
        // A NULL value is no key: the filter's two-valued comparison decides.
        {"SELECT ID FROM keyed WHERE ID >= ? AND ID <= ?", false, {std::nullopt, 5}, {}},
        // SMALLINT: values past the field's range clip, or leave the filter to say "none".
        {"SELECT G FROM keyed WHERE G >= ? AND G <= ?", false, {-100000, 30}, {"30", "-90", "10"}},
        {"SELECT G FROM keyed WHERE G = ?", false, {100000}, {}},
        {"SELECT G FROM keyed WHERE G = ?", false, {-90}, {"-90"}},
        // A live result ordered by the index reads in it.
        {"SELECT ID FROM keyed WHERE ID >= ? AND ID <= ? ORDER BY ID", true, {2, 8}, {"3", "5", "7"}},
        {"SELECT ID, G FROM keyed WHERE ID = ?", true, {1}, {"1,10"}},
        // A live result's markers are answered through the indexes of the table's fields,
        // whatever place the select list gives those fields, shown or not.
        {"SELECT V, G FROM keyed WHERE G = ?", true, {30}, {"300,30"}},
        {"SELECT V FROM keyed WHERE G > ? AND ID < ?", true, {20, 9}, {"500", "300", "NULL"}},
        // One condition of two on the table takes the range, the other filters.
        {"SELECT ID FROM keyed WHERE ID >= ? AND ID <= ? AND V > ?", false, {1, 9, 300}, {"5", "9"}},
    };
    for (const TCase& c : cases) {
        TPrepared statement(Directory, c.Text, c.Live);
        EXPECT_EQ(statement.Run(c.Values), c.Expected) << c.Text;
    }
}

TEST_F(KeyRange, ARerunSetsItsNewRangeOrFallsBackToTheFilter) {
    for (const bool live : {false, true}) {
        TPrepared range(Directory, "SELECT ID FROM keyed WHERE ID >= ? AND ID <= ? ORDER BY ID", live);
        EXPECT_EQ(range.Run({1, 3}), (Rows{"1", "3"})) << live;
        EXPECT_EQ(range.Run({5, 9}), (Rows{"5", "7", "9"})) << live;
        EXPECT_EQ(range.Run({std::nullopt, 9}), Rows{}) << live;
        EXPECT_EQ(range.Run({7, 100}), (Rows{"7", "9"})) << live;
        TPrepared point(Directory, "SELECT G FROM keyed WHERE G = ?", live);
        EXPECT_EQ(point.Run({50}), (Rows{"50"})) << live;
        EXPECT_EQ(point.Run({100000}), Rows{}) << live;
        EXPECT_EQ(point.Run({10}), (Rows{"10"})) << live;
    }
}

TEST_F(KeyRange, JoinsReadEachParentRowsMatchThroughTheKey) {
    TPrepared inner(Directory,
                    "SELECT l.K, i.V FROM links l JOIN keyed i ON i.ID = l.ITEM WHERE l.K >= ?");
    EXPECT_EQ(inner.Run({1}), (Rows{"1,900", "3,100", "4,500"}));
    EXPECT_EQ(inner.Run({4}), (Rows{"4,500"}));
    TPrepared outer(Directory,
                    "SELECT l.K, i.V FROM links l LEFT OUTER JOIN keyed i ON i.ID = l.ITEM "
                    "WHERE l.K >= ?");
    EXPECT_EQ(outer.Run({1}), (Rows{"1,900", "2,NULL", "3,100", "4,500", "5,NULL"}));
    // The WHERE's condition on the joined table, as the same constants written out give it.
    TPrepared both(Directory,
                   "SELECT l.K, i.ID FROM links l JOIN keyed i ON i.ID = l.ITEM "
                   "WHERE i.ID >= ? AND i.ID <= ?");
    TPrepared written(Directory,
                      "SELECT l.K, i.ID FROM links l JOIN keyed i ON i.ID = l.ITEM "
                      "WHERE i.ID >= 2 AND i.ID <= 9");
    const Rows rows = both.Run({2, 9});
    EXPECT_EQ(rows, written.Run({}));
    EXPECT_EQ(rows.size(), 2u);
    // Parent rows with a key after one without (NULL): each finds its row again (either
    // table may drive now: the rows come sorted).
    AddRows("links", {{6, 3}, {7, 5}});
    Rows rerun = inner.Run({1});
    std::sort(rerun.begin(), rerun.end());
    EXPECT_EQ(rerun, (Rows{"1,900", "3,100", "4,500", "6,300", "7,500"}));
    EXPECT_EQ(outer.Run({2}), (Rows{"2,NULL", "3,100", "4,500", "5,NULL", "6,300", "7,500"}));
    // The parent's value converted to the joined column's type (SMALLINT under "ByG"), and a
    // joined table that a filter narrows besides.
    for (const auto& [text, values, expected] :
         std::vector<std::tuple<std::string, std::vector<std::optional<int32_t>>, Rows>>{
             {"SELECT l.K, i.ID FROM links l JOIN keyed i ON i.G = l.K * 10 WHERE l.K >= ? "
              "ORDER BY l.K",
              {1},
              {"1,1", "3,3", "5,5", "7,7"}},
             {"SELECT l.K, i.ID FROM links l JOIN keyed i ON i.ID = l.ITEM WHERE i.G > ? "
              "ORDER BY l.K",
              {20},
              {"4,5", "6,3", "7,5"}}}) {
        TPrepared statement(Directory, text);
        EXPECT_EQ(statement.Run(values), expected) << text;
        EXPECT_EQ(statement.Run(values), expected) << text;
    }
}

TEST_F(KeyRange, AnUpdateOfTheKeyChangesEveryMatchedRecordOnceInNaturalOrder) {
    TPrepared update(Directory, "UPDATE keyed SET ID = ID + 1 WHERE ID >= ? AND ID <= ?");
    update.Run({3, 7});
    EXPECT_EQ(update.Statement.RowsAffected, 3);
    // (TableRows reads in ID order.)
    EXPECT_EQ(TableRows("keyed"),
              (Rows{"1,10,100", "4,30,300", "6,50,500", "8,70,NULL", "9,-90,900"}));
    update.Run({8, 9});
    EXPECT_EQ(update.Statement.RowsAffected, 2);
    EXPECT_EQ(TableRows("keyed"),
              (Rows{"1,10,100", "4,30,300", "6,50,500", "9,70,NULL", "10,-90,900"}));
    TPrepared remove(Directory, "DELETE FROM keyed WHERE ID = ?");
    remove.Run({4});
    EXPECT_EQ(remove.Statement.RowsAffected, 1);
    EXPECT_EQ(TableRows("keyed"), (Rows{"1,10,100", "6,50,500", "9,70,NULL", "10,-90,900"}));
}

// Arguments: the directory. Each line received is a statement text, run at once; the reply
// is "ok" or the error code it raised.
QUARNE_TEST_CHILD(sql_peer) {
    StartEngine();
    int result = 0;
    {
        TDataDirectory* directory = GetEngineSession()->OpenDataDirectory("", args.at(0));
        std::string line;
        while (ChildReceive(line)) {
            std::string reply = "ok";
            try {
                TQueryStatement statement(directory);
                statement.Prepare(line);
                statement.Execute(nullptr);
            } catch (const EEngineError& e) {
                reply = std::to_string(e.ErrorCode);
                result = 1;
            }
            ChildSend(reply);
        }
    }
    StopEngine();
    return result;
}

TEST_F(KeyRange, ARunWithTheSameValuesSeesAnotherProgramsChangesSinceTheLastRun) {
    TPrepared point(Directory, "SELECT ID, V FROM keyed WHERE ID = ?");
    TPrepared live(Directory, "SELECT ID, V FROM keyed WHERE ID = ?", true);
    TPrepared range(Directory, "SELECT ID FROM keyed WHERE ID >= ? AND ID <= ? ORDER BY ID", true);
    TPrepared count(Directory, "SELECT COUNT(*) FROM keyed WHERE ID >= ?");
    TPrepared update(Directory, "UPDATE keyed SET V = V + 1 WHERE ID >= ? AND ID <= ?");
    TPrepared join(Directory, "SELECT l.K, i.V FROM links l JOIN keyed i ON i.ID = l.ITEM WHERE l.K >= ?");
    // Twice with nothing changed in between: the same answers.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(join.Run({1}), (Rows{"1,900", "3,100", "4,500"}));
        EXPECT_EQ(point.Run({5}), (Rows{"5,500"}));
        EXPECT_EQ(live.Run({5}), (Rows{"5,500"}));
        EXPECT_EQ(range.Run({2, 8}), (Rows{"3", "5", "7"}));
        EXPECT_EQ(count.Run({3}), (Rows{"4"}));
    }
    update.Run({4, 5});
    EXPECT_EQ(update.Statement.RowsAffected, 1);
    // This program's own change through another statement's cursor.
    EXPECT_EQ(point.Run({5}), (Rows{"5,501"}));
    EXPECT_EQ(live.Run({5}), (Rows{"5,501"}));
    EXPECT_EQ(join.Run({1}), (Rows{"1,900", "3,100", "4,501"}));
    TChildProcess peer("sql_peer", {Dir.Path()});
    for (const char* text : {"UPDATE keyed SET V = 700 WHERE ID = 5",
                             "INSERT INTO keyed VALUES (4, 40, 400)", "DELETE FROM keyed WHERE ID = 7"}) {
        peer.Send(text);
        EXPECT_EQ(peer.Expect(), "ok") << text;
    }
    EXPECT_EQ(point.Run({5}), (Rows{"5,700"}));
    EXPECT_EQ(live.Run({5}), (Rows{"5,700"}));
    EXPECT_EQ(range.Run({2, 8}), (Rows{"3", "4", "5"}));
    EXPECT_EQ(join.Run({1}), (Rows{"1,900", "2,400", "3,100", "4,700"}));
    EXPECT_EQ(count.Run({3}), (Rows{"4"}));
    EXPECT_EQ(count.Run({4}), (Rows{"3"}));
    update.Run({4, 5});
    EXPECT_EQ(update.Statement.RowsAffected, 2);
    EXPECT_EQ(point.Run({4}), (Rows{"4,401"}));
    EXPECT_EQ(live.Run({5}), (Rows{"5,701"}));
    EXPECT_EQ(join.Run({2}), (Rows{"2,401", "3,100", "4,701"}));
}

// ORDER BY ... TOP over more rows than one cut of the filling table: the rows and order of
// the whole sort's first rows, ties (many equal keys, NULLs) in the order the rows came.
class TopCut : public KeyRange {};

TEST_F(TopCut, TheRowsKeptAreTheFirstRowsOfTheWholeSort) {
    MakeTable("many", {{"ID", FieldType::Integer}, {"X", FieldType::Integer}, {"S", FieldType::String, 8}});
    std::vector<TRow> rows;
    for (int32_t i = 0; i < 3 * 1024 + 7; ++i) {
        TRow row{i, (i * 7919) % 50, std::string(1, static_cast<char>('a' + (i * 31) % 26))};
        if (i % 97 == 0) row[1] = std::monostate{};
        rows.push_back(row);
    }
    AddRows("many", rows);
    for (const char* order : {"X DESC", "X", "S, X DESC", "X DESC, ID"}) {
        for (const int top : {1, 5, 300}) {
            const std::string base = std::string("SELECT ID, X, S FROM many WHERE ID >= ? ORDER BY ") + order;
            TPrepared whole(Directory, base);
            TPrepared cut(Directory, base + " TOP " + std::to_string(top));
            Rows expected = whole.Run({3});
            expected.resize(static_cast<size_t>(top));
            EXPECT_EQ(cut.Run({3}), expected) << base << " TOP " << top;
            EXPECT_EQ(cut.Statement.RowsAffected, top);
        }
    }
    // MaxRowCount counts the rows the cut leaves out as rows read.
    TQueryStatement limited(Directory);
    limited.SetMaxRowCount(2000);
    limited.Prepare("SELECT ID, X FROM many ORDER BY X DESC, ID TOP 3");
    TDataCursor* cursor = limited.Execute();
    ASSERT_NE(cursor, nullptr);
    TQueryStatement check(Directory);
    check.SetMaxRowCount(-1);
    check.Prepare("SELECT ID, X FROM many WHERE ID < 2000 ORDER BY X DESC, ID TOP 3");
    TDataCursor* expected = check.Execute();
    std::vector<uint8_t> a(cursor->GetCursorRecordSize());
    std::vector<uint8_t> b(expected->GetCursorRecordSize());
    cursor->SetToBegin();
    expected->SetToBegin();
    int count = 0;
    while (cursor->GetNextRecord(a.data()) == 0) {
        ASSERT_EQ(expected->GetNextRecord(b.data()), 0);
        bool nullA = false;
        bool nullB = false;
        uint8_t va[4] = {};
        uint8_t vb[4] = {};
        cursor->GetFieldData(1, a.data(), nullA, va);
        expected->GetFieldData(1, b.data(), nullB, vb);
        EXPECT_EQ(LoadI32LE(va), LoadI32LE(vb));
        ++count;
    }
    EXPECT_EQ(count, 3);
}

// A first sort column of any number type leaves rows out before they are built once a cut
// has found the n-th row: ties with it, NULLs and rows of the same first value still take
// the whole key, so the rows and their order stay the whole sort's.
TEST_F(TopCut, EveryNumberTypeOfTheFirstSortColumnKeepsTheWholeSortsRows) {
    MakeTable("typed", {{"ID", FieldType::Integer},
                        {"X", FieldType::Integer},
                        {"F", FieldType::Float},
                        {"SM", FieldType::SmallInt},
                        {"W", FieldType::Word},
                        {"L", FieldType::LargeInt}});
    std::vector<TRow> rows;
    for (int32_t i = 0; i < 3 * 1024 + 7; ++i) {
        TRow row{i, (i * 7919) % 50};
        if (i % 97 == 0) row[1] = std::monostate{};
        rows.push_back(row);
    }
    AddRows("typed", rows);
    Run("UPDATE typed SET F = (X - 25) / 4, SM = 25 - X, W = X + 7, L = X * 3 - 70");
    // ID DESC after the first column: of the rows tied with the n-th, later ones go first.
    for (const char* order : {"F DESC", "F, ID DESC", "SM DESC, ID", "SM, ID DESC", "W DESC",
                              "W, ID DESC", "L DESC, ID DESC", "L"}) {
        for (const int top : {1, 5, 300}) {
            // The rows compare by their IDs (the float is shown by its low bytes).
            const std::string base =
                std::string("SELECT ID, F, SM, W, L FROM typed WHERE ID >= ? ORDER BY ") + order;
            TPrepared whole(Directory, base);
            TPrepared cut(Directory, base + " TOP " + std::to_string(top));
            Rows expected = whole.Run({3});
            expected.resize(static_cast<size_t>(top));
            EXPECT_EQ(cut.Run({3}), expected) << base << " TOP " << top;
        }
    }
}

}  // namespace
}  // namespace quarne::test
