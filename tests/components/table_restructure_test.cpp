// The table component's restructure: the field and index definitions become the table's,
// the restructure field list says which old field a renamed one carries on, and the data-lost
// and progress events reach the component's handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/quarne_table.h"
#include "engine/storage/engine_errors.h"
#include "platform/data/typed_fields.h"
#include "tests/components/component_test_support.h"

namespace quarne::test {
namespace {

using VS = std::vector<std::string>;

// The tests restructure a closed table: CreateScores leaves three records on disk, a test rewrites
// the component's definitions and calls RestructureTable, and Column reopens the table to read
// back what survived.
class TableRestructure : public ComponentTest {
protected:
    // Scores: ID auto-increment (primary), NAME string 20, POINTS integer; three records.
    std::unique_ptr<TQUARNETable> CreateScores() {
        auto table = std::make_unique<TQUARNETable>(nullptr);
        table->SetName("TScores");
        table->SetDatabaseName(Dir.Path());
        table->SetTableName("Scores");
        table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
        table->FieldDefs().Add("NAME", platform::ftString, 20, false);
        table->FieldDefs().Add("POINTS", platform::ftInteger, 0, false);
        table->IndexDefs().Add("", "ID", {platform::ixPrimary, platform::ixUnique});
        table->CreateTable();
        table->Open();
        // ID is left to the auto-increment. The points 30, 10, 30 are not ascending, so reading by
        // an index on POINTS gives another sequence than reading by ID.
        for (const auto& [name, points] : std::vector<std::pair<std::string, int>>{
                 {"Ann", 30}, {"Bob", 10}, {"Cid", 30}}) {
            table->Append();
            table->FieldByName("NAME")->SetAsString(name);
            table->FieldByName("POINTS")->SetAsInteger(points);
            table->Post();
        }
        table->Close();
        return table;
    }
    // Reads one field from the records in the current index order. It closes the table again, so
    // the caller can go on to change definitions or the index.
    static VS Column(TQUARNETable& table, const std::string& field) {
        VS values;
        table.Open();
        for (table.First(); !table.Eof(); table.Next())
            values.push_back(table.FieldByName(field)->AsString());
        table.Close();
        return values;
    }
};

TEST_F(TableRestructure, RenamedAndAddedFieldsWithTheListAndTheEvents) {
    auto table = CreateScores();
    // The definitions describe the whole new layout, so they are rebuilt from empty; a field left
    // out counts as dropped.
    table->FieldDefs().Clear();
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("PLAYER", platform::ftString, 30, false);
    table->FieldDefs().Add("POINTS", platform::ftInteger, 0, false);
    table->FieldDefs().Add("LEVEL", platform::ftSmallint, 0, false);
    table->IndexDefs().Add("ByPoints", "POINTS", {});
    // Field numbers count from one in the old layout: ID is 1 and NAME is 2. The entry makes
    // PLAYER take over NAME's data although no old field is called PLAYER.
    table->RestructureFieldDefs().Add("PLAYER", 2);
    std::vector<uint16_t> percents;
    table->OnRestructureProgress = [&](platform::TComponent&, uint16_t p) { percents.push_back(p); };
    table->RestructureTable();
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(Column(*table, "PLAYER"), (VS{"Ann", "Bob", "Cid"}));
    // LEVEL has no old field behind it, so the existing records read as empty text.
    EXPECT_EQ(Column(*table, "LEVEL"), (VS{"", "", ""}));
    table->SetIndexName("ByPoints");
    // The new index is in use here: by ID the same column would read 30, 10, 30.
    EXPECT_EQ(Column(*table, "POINTS"), (VS{"10", "30", "30"}));
    EXPECT_TRUE(std::filesystem::exists(Dir.File("Scores.DBK")));
}

TEST_F(TableRestructure, ADroppedFieldNeedsTheDataLostHandlersConsent) {
    auto table = CreateScores();
    table->FieldDefs().Clear();
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("NAME", platform::ftString, 20, false);
    // POINTS is missing from the new layout and no OnDataLost handler is set, so the restructure
    // throws instead of dropping the data.
    EXPECT_THROW(table->RestructureTable(), std::exception);
    EXPECT_EQ(Column(*table, "POINTS"), (VS{"30", "10", "30"})) << "the table as it was";

    // Column has opened the table in between, so the new layout is set out again from empty.
    table->FieldDefs().Clear();
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("NAME", platform::ftString, 20, false);
    std::vector<TDataLossCause> causes;
    table->OnDataLost = [&](platform::TComponent&, TDataLossCause cause, const std::string& field,
                            bool& goOn, bool& stopAsking) {
        causes.push_back(cause);
        EXPECT_EQ(field, "POINTS");
        // Consent is the preset answer: the handler leaves goOn true and the restructure proceeds.
        EXPECT_TRUE(goOn);
        stopAsking = true;
    };
    table->RestructureTable();
    EXPECT_EQ(causes, std::vector<TDataLossCause>{dlTruncation});
    EXPECT_EQ(Column(*table, "NAME"), (VS{"Ann", "Bob", "Cid"}));
    EXPECT_EQ(table->FieldDefs().Count(), 2);
}

}  // namespace
}  // namespace quarne::test
