// The dataset component's filtering: Filter, FilterOptions and Filtered, OnFilterRecord
// evaluated on the expression filter's records, a handler that raises, the Find methods
// with and without Filtered, and the settings made before the dataset opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/engine_error.h"
#include "platform/classes/show_exception.h"
#include "platform/data/field.h"
#include "tests/components/dataset_test_support.h"

namespace quarne::test {
namespace {

class DataSetFilter : public DataSetTest {
protected:
    DataSetFilter() {
        const struct {
            const char* Name;
            const char* City;
            int Age;
        } people[] = {{"Anna", "Rome", 30}, {"Bert", "Oslo", 41}, {"Cleo", "Oslo", 25},
                      {"Dora", "Paris", 52}, {"Emil", "Rome", 19}, {"anton", "Oslo", 33}};
        for (const auto& p : people)
            AddPerson(p.Name, p.City, p.Age);
    }

    // The names from the first record on, in the dataset's order.
    static std::vector<std::string> Names(TQUARNEDataSet& dataSet) {
        std::vector<std::string> names;
        dataSet.First();
        while (!dataSet.Eof()) {
            names.push_back(dataSet.FieldByName("NAME")->AsString());
            dataSet.Next();
        }
        return names;
    }
    static std::string Name(TQUARNEDataSet& dataSet) {
        return dataSet.FieldByName("NAME")->AsString();
    }
};

using TNames = std::vector<std::string>;

TEST_F(DataSetFilter, FilterAndFilteredRestrictTheRecords) {
    auto people = MakeDataSet();
    people->Open();
    people->SetFilterText("CITY = 'Oslo'");
    EXPECT_EQ(people->RecordCount(), 6) << "not filtered yet";
    people->SetFiltered(true);
    EXPECT_EQ(Names(*people), (TNames{"Bert", "Cleo", "anton"}));
    EXPECT_EQ(people->RecordCount(), 3);
    // A new text replaces the filter at once.
    people->SetFilterText("AGE > 30");
    EXPECT_EQ(Names(*people), (TNames{"Bert", "Dora", "anton"}));
    // A text that does not compile is refused and the filter stays.
    EXPECT_ANY_THROW(people->SetFilterText("AGE >"));
    EXPECT_EQ(people->Filter(), "AGE > 30");
    EXPECT_EQ(people->RecordCount(), 3);
    people->SetFiltered(false);
    EXPECT_EQ(people->RecordCount(), 6);
    people->SetFilterText("");
    people->SetFiltered(true);
    EXPECT_EQ(people->RecordCount(), 6);
}

TEST_F(DataSetFilter, FilterOptionsReachTheComparison) {
    auto people = MakeDataSet();
    people->SetFilterText("NAME = 'an*'");
    people->SetFiltered(true);
    people->Open();
    EXPECT_EQ(Names(*people), (TNames{"anton"}));
    people->SetFilterOptions({platform::foCaseInsensitive});
    EXPECT_EQ(Names(*people), (TNames{"Anna", "anton"}));
    people->SetFilterOptions({platform::foCaseInsensitive, platform::foNoPartialCompare});
    EXPECT_EQ(Names(*people), TNames{});
}

TEST_F(DataSetFilter, OnFilterRecordSeesTheExpressionFiltersRecords) {
    auto people = MakeDataSet("ByName");
    std::vector<std::string> seen;
    people->SetOnFilterRecord([&](platform::TDataSet& dataSet, bool& accept) {
        const std::string name = dataSet.FieldByName("NAME")->AsString();
        seen.push_back(name);
        accept = name.size() == 4;
    });
    people->SetFilterText("AGE < 40");
    people->SetFiltered(true);
    people->Open();
    EXPECT_EQ(Names(*people), (TNames{"Anna", "Cleo", "Emil"}));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (TNames{"Anna", "Cleo", "Emil", "anton"}));
    // Without the handler only the expression filter is left.
    people->SetOnFilterRecord(nullptr);
    EXPECT_EQ(Names(*people), (TNames{"Anna", "anton", "Cleo", "Emil"}));
}

TEST_F(DataSetFilter, AHandlerThatRaisesIsShownAndItsAcceptCounts) {
    static std::vector<std::string> shown;
    shown.clear();
    const platform::TShowExceptionHook previous =
        platform::SetShowExceptionHook([](const std::exception& e) { shown.push_back(e.what()); });
    auto people = MakeDataSet();
    people->SetOnFilterRecord([](platform::TDataSet& dataSet, bool& accept) {
        if (dataSet.FieldByName("CITY")->AsString() == "Oslo") throw std::runtime_error("no Oslo");
        accept = false;
    });
    people->SetFiltered(true);
    people->Open();
    // Oslo's records raised before accept was changed: they stay in.
    EXPECT_EQ(Names(*people), (TNames{"Bert", "Cleo", "anton"}));
    EXPECT_EQ(shown, (TNames{"no Oslo", "no Oslo", "no Oslo"}));
    // A handler that refuses the record and then raises has refused it: the value as it
    // stood counts, not the exception.
    shown.clear();
    people->SetOnFilterRecord([](platform::TDataSet& dataSet, bool& accept) {
        accept = dataSet.FieldByName("AGE")->AsInteger() < 40;
        if (dataSet.FieldByName("CITY")->AsString() == "Oslo") throw std::runtime_error("no Oslo");
    });
    EXPECT_EQ(Names(*people), (TNames{"Anna", "Cleo", "Emil", "anton"}));
    EXPECT_EQ(shown, (TNames{"no Oslo", "no Oslo", "no Oslo"}));
    platform::SetShowExceptionHook(previous);
}

TEST_F(DataSetFilter, FindMethodsUseTheFiltersWithoutFiltered) {
    auto people = MakeDataSet();
    people->Open();
    people->SetFilterText("CITY = 'Rome' OR AGE > 50");
    EXPECT_TRUE(people->FindFirst());
    EXPECT_EQ(Name(*people), "Anna");
    EXPECT_TRUE(people->FindNext());
    EXPECT_EQ(Name(*people), "Dora");
    EXPECT_TRUE(people->FindNext());
    EXPECT_EQ(Name(*people), "Emil");
    EXPECT_FALSE(people->FindNext());
    EXPECT_TRUE(people->FindLast());
    EXPECT_EQ(Name(*people), "Emil");
    EXPECT_TRUE(people->FindPrior());
    EXPECT_EQ(Name(*people), "Dora");
    // The filters took part in the searches only.
    EXPECT_EQ(people->RecordCount(), 6);
    EXPECT_FALSE(people->Filtered());
}

TEST_F(DataSetFilter, FilteredWithNothingToFilterStillMovesToTheFirstRecord) {
    auto people = MakeDataSet();
    people->Open();
    people->Last();
    people->SetFiltered(true);
    EXPECT_TRUE(people->Bof());
    EXPECT_EQ(Name(*people), "Anna");
}

TEST_F(DataSetFilter, LocateThroughAFilterHonoursTheActiveFilter) {
    auto people = MakeDataSet();
    people->SetFilterText("CITY = 'Oslo'");
    people->SetFiltered(true);
    people->Open();
    // AGE leads no index: the search is a second filter beside the dataset's own.
    EXPECT_TRUE(people->Locate("AGE", platform::TVariant(25), {}));
    EXPECT_EQ(Name(*people), "Cleo");
    EXPECT_FALSE(people->Locate("AGE", platform::TVariant(30), {}));
    EXPECT_EQ(people->RecordCount(), 3);
    EXPECT_EQ(people->Handle()->GetFilterCount(), 1);
}

}  // namespace
}  // namespace quarne::test
