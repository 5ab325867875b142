// The filter optimiser over a table and its indexes, without a cursor: conditions are parsed,
// bound against the table's own field list and prepared as the SQL planner will do it, then
// rated and answered through TTableIndexKeys. A table of cases checks that every answer is
// exactly the records a scan accepts (NULLs, a descending index, a case-insensitive index,
// prefixes, IN, BETWEEN, an AND of two bounds), that the counts of the estimate are the
// answers' sizes, and what the optimiser leaves to the scan.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/expr/binder.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/preparation.h"
#include "engine/session/filter_optimizer.h"
#include "engine/session/table_index_keys.h"
#include "engine/storage/field_types.h"
#include "tests/session/editing_test_support.h"

namespace quarne::test::editing {
namespace {

// ID auto-increment (primary), NAME string 20 (a case-sensitive and a case-insensitive
// index), QTY integer (descending index), CODE integer (no index).
constexpr int FName = 2;
constexpr int FQty = 3;
constexpr int FCode = 4;

struct TRow {
    const char* Name;  // nullptr: NULL
    int Qty;           // -1: NULL
};

// Physical records 1..8; record 5 is deleted.
const TRow Rows[] = {{"Bob", 10},   {"alice", 3}, {nullptr, 10}, {"Carl", -1},
                     {"bob", 15},   {"Dora", 20}, {"Bobby", 5},  {"Eve", -1}};
constexpr int32_t DeletedRecord = 5;

// Columns bound against the key source's field list, as a planner binds a table's columns.
bool ResolveTableColumn(void* owner, TExpToken& column) {
    const auto& keys = *static_cast<const TTableIndexKeys*>(owner);
    for (int position = 1; position <= keys.KeyColumnCount(); ++position) {
        const TFieldDescriptor& field = *keys.KeyColumn(position);
        if (!SameFieldName(field.Name.View(), column.ColumnName)) continue;
        column.FieldNo = static_cast<uint16_t>(position);
        column.DataType = field.FieldType;
        column.SubType = field.SubType;
        column.SetSize(std::max<int32_t>(field.PhysicalSize, 1));
        column.Scale = field.Scale;
        return true;
    }
    return false;
}

// Preparation folds constants only; no record is read.
void NoColumnValue(void*, const uint8_t*, TExpToken& value) {
    value.IsNull = 1;
}

class FilterOptimizerTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        TTableLayout layout;
        layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
        layout.AddField("NAME", FieldType::String, 20);
        layout.AddField("QTY", FieldType::Integer);
        layout.AddField("CODE", FieldType::Integer);
        layout.SetPrimary({1});
        layout.AddIndex("ByName", {FName});
        layout.AddIndex("ByNameCI", {FName}, false, false, true);
        layout.AddIndex("ByQty", {FQty}, false, true);
        CreateTable("Stock", layout);
        {
            auto cursor = OpenCursor("Stock");
            for (const TRow& row : Rows) {
                auto buffer = NewBuffer(*cursor);
                cursor->InitRecord(buffer.data());
                if (row.Name != nullptr) SetString(*cursor, buffer, FName, row.Name);
                if (row.Qty >= 0) SetInteger(*cursor, buffer, FQty, row.Qty);
                SetInteger(*cursor, buffer, FCode, 1);
                cursor->AppendRecord(buffer.data(), true);
            }
            cursor->SwitchIndex(PrimaryIndexSlot);
            auto buffer = NewBuffer(*cursor);
            TDataCursor::SetRecordAutoInc(buffer.data(), DeletedRecord);
            ASSERT_TRUE(cursor->Find(false, buffer.data(), 1, false, 0, buffer.data()));
            cursor->DeleteRecord(buffer.data(), true);
        }
        // From here on no cursor exists: the table comes from the directory.
        ASSERT_EQ(Directory->OpenTable("Stock", Table, false, false, false, false, false, false),
                  0);
        Table->BeginRead();
        Keys = std::make_unique<TTableIndexKeys>(*Table);
        Optimizer = std::make_unique<TFilterOptimizer>(*Keys);
    }
    void TearDown() override {
        Optimizer.reset();
        Keys.reset();
        if (Table != nullptr) {
            Table->EndRead();
            Directory->CloseTable(Table, false, false, false);
        }
        EditingTest::TearDown();
    }

    TTokenTreePtr Compile(const std::string& text) {
        TExpressionParser parser(nullptr);
        parser.ErrorCode = QUARNE_INVALIDFILTER;
        parser.ContextName = FilterContextName;
        TTokenTreePtr parsed(parser.ParseText(text, ExpParseFlag::ExtendedPredicates));
        BindExpression(QUARNE_INVALIDFILTER, "", "Stock", true, true, &ResolveTableColumn,
                       Keys.get(), nullptr, parsed.get(), FilterContextName);
        return TTokenTreePtr(
            PrepareExpression(parsed.get(), Keys.get(), &NoColumnValue, false, false, 0, 0));
    }
    // The physical records of an answer that hold a live record (a filter's candidates take
    // the other slots out).
    static std::set<int32_t> LiveMembers(const TRecordsBitmap& bitmap) {
        std::set<int32_t> members;
        for (int32_t r = 1; r <= bitmap.GetRecordCount(); ++r)
            if (bitmap.IsSet(r) && r != DeletedRecord) members.insert(r);
        return members;
    }

    TDataTable* Table = nullptr;
    std::unique_ptr<TTableIndexKeys> Keys;
    std::unique_ptr<TFilterOptimizer> Optimizer;
};

TEST_F(FilterOptimizerTest, AnswersExactlyTheRecordsAScanAccepts) {
    struct TCase {
        const char* Text;
        std::set<int32_t> Records;
    };
    const TCase cases[] = {
        // The identity: never NULL, its index ascending.
        {"ID > 5", {6, 7, 8}},
        {"ID <= 2", {1, 2}},
        {"QTY = 10", {1, 3}},
        // The descending index: the run towards its end, without the NULL numbers.
        {"QTY > 5", {1, 3, 6}},
        {"QTY <= 5", {2, 7}},
        {"QTY < 10", {2, 7}},
        // <> holds for the NULL records.
        {"QTY <> 10", {2, 4, 6, 7, 8}},
        {"QTY IN (3, 20, 99)", {2, 6}},
        {"QTY NOT IN (3, 20)", {1, 3, 4, 7, 8}},
        {"QTY BETWEEN 5 AND 10", {1, 3, 7}},
        {"QTY NOT BETWEEN 5 AND 10", {2, 4, 6, 8}},
        // Two bounds of one column, marked as the one run both share.
        {"(QTY >= 5) AND (QTY < 20)", {1, 3, 7}},
        {"(QTY > 3) AND (QTY <= 10)", {1, 3, 7}},
        {"NAME = 'Bob'", {1}},
        {"NAME = 'Bob*'", {1, 7}},
        // A NULL text is the lowest text; without a language lower case sorts after upper.
        {"NAME > 'C'", {2, 4, 6, 8}},
        {"NAME < 'Bob'", {3}},
        {"UPPER(NAME) = 'BOB'", {1}},
        {"NAME IN ('Eve', 'Zed')", {8}},
    };
    const uint16_t keySizeBefore = Keys->SlotIndex().KeySize;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TTokenTreePtr tree = Compile(c.Text);
        ASSERT_EQ(Optimizer->Analyze(tree.get(), true, false), 2);
        TRecordsBitmap bitmap;
        const bool answered = tree->Kind == ExpNodeKind::Binary && tree->Code == ExpOpCode::And
                                  ? Optimizer->MarkJunction(*tree, bitmap)
                                  : Optimizer->MarkLeaf(*tree, bitmap);
        ASSERT_TRUE(answered);
        EXPECT_EQ(bitmap.GetRecordCount(), Table->GetPhysicalRecordCount());
        EXPECT_EQ(LiveMembers(bitmap), c.Records);
        // The key source is back on the slot it had.
        EXPECT_EQ(Keys->SlotIndex().KeySize, keySizeBefore);
    }
}

TEST_F(FilterOptimizerTest, EstimatesCountTheKeysOfEachLeaf) {
    struct TCase {
        const char* Text;
        int32_t Count;
    };
    // Counts of keys (the deleted record has none); a <> is the live records less the run.
    const TCase cases[] = {
        {"QTY = 10", 2}, {"QTY > 5", 3}, {"QTY <= 5", 2}, {"QTY <> 10", 5},
        {"QTY IN (3, 20)", 2}, {"NAME = 'Bob*'", 2}, {"NAME = 'Nobody'", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TTokenTreePtr tree = Compile(c.Text);
        Optimizer->Analyze(tree.get(), true, false);
        EXPECT_EQ(tree->OptimizationLevel, 2);
        EXPECT_EQ(tree->CountEstimate, c.Count);
        EXPECT_GE(tree->CostEstimate, c.Count);
    }
}

TEST_F(FilterOptimizerTest, LeavesToTheScanWhatNoIndexAnswersExactly) {
    const char* const texts[] = {
        "CODE = 1",            // no index
        "QTY = 1.5",           // the column cannot hold the value
        "NAME = 'A text longer than twenty'",  // longer than the field
        "QTY + 1 = 11",        // not a column
        "QTY > NULL",          // an ordered comparison with NULL
        // Upper case against lower-case letters, which a case-insensitive index cannot tell.
        "UPPER(NAME) = 'Bob'",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TTokenTreePtr tree = Compile(text);
        EXPECT_EQ(Optimizer->Analyze(tree.get(), true, false), 0);
        TRecordsBitmap bitmap;
        EXPECT_FALSE(Optimizer->MarkLeaf(*tree, bitmap));
    }
}

TEST_F(FilterOptimizerTest, RatesJunctionsAndPutsTheAnsweredSideFirst) {
    TTokenTreePtr both = Compile("(QTY = 10) AND (NAME = 'Bob')");
    EXPECT_EQ(Optimizer->Analyze(both.get(), false, false), 2);

    TTokenTreePtr partly = Compile("(CODE = 1) AND (QTY = 10)");
    EXPECT_EQ(Optimizer->Analyze(partly.get(), false, false), 1);
    ASSERT_NE(partly->Left, nullptr);
    EXPECT_EQ(partly->Left->OptimizationLevel, 2);
    EXPECT_EQ(partly->Right->OptimizationLevel, 0);

    TTokenTreePtr either = Compile("(CODE = 1) OR (QTY = 10)");
    EXPECT_EQ(Optimizer->Analyze(either.get(), false, false), 0);

    TTokenTreePtr negated = Compile("NOT (QTY = 10)");
    EXPECT_EQ(Optimizer->Analyze(negated.get(), false, false), 2);
}

TEST_F(FilterOptimizerTest, NinetyRuleDemotesABroadLeafUnlessBesideAnAnsweredOne) {
    // 7 live records: <> 99 holds for all of them, more than 90%.
    TTokenTreePtr broad = Compile("QTY <> 99");
    EXPECT_EQ(Optimizer->Analyze(broad.get(), true, true), 0);
    EXPECT_EQ(broad->Demoted, 1);
    EXPECT_EQ(Optimizer->Analyze(broad.get(), true, false), 2);

    TTokenTreePtr beside = Compile("(QTY <> 99) AND (NAME = 'Bob')");
    EXPECT_EQ(Optimizer->Analyze(beside.get(), true, true), 2);
}

}  // namespace
}  // namespace quarne::test::editing
