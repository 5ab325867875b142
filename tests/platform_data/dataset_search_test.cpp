// Searching and adding through the framework's seams, as a dataset that overrides them
// uses them: Locate and Lookup with one or several fields (variant arrays both ways), field
// lists and values, FindRecord and filtering through OnFilterRecord, InsertRecord and
// AppendRecord through InternalAddRecord, and Refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/database_error.h"
#include "platform/data/typed_fields.h"
#include "tests/platform_data/memory_dataset.h"
#include "tests/support/error_message.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

using quarne::test::MessageOf;

class SearchTest : public ::testing::Test {
protected:
    // The rows give each search something to tell apart: "Smith" and "smith" differ only in case,
    // "Smithers" shares their prefix, and 45 occurs twice. Appending leaves the last added record
    // current, so First brings the tests back to Anna.
    SearchTest() {
        People.SetName("People");
        People.Open();
        People.AppendRecord({"Smith", "Anna", 31});
        People.AppendRecord({"Jones", "Bert", 45});
        People.AppendRecord({"smith", "Carl", 27});
        People.AppendRecord({"Smithers", "Dora", 45});
        People.First();
    }
    // First names the record because its values differ in all four rows, while Age repeats 45.
    std::string Current() { return People.FieldByName("First")->AsString(); }

    TMemoryDataSet People{nullptr, {{"Last", ftString, 10}, {"First", ftString, 10},
                                    {"Age", ftInteger}}};
};

TEST_F(SearchTest, LocateMovesToTheFirstMatch) {
    struct Case {
        const char* Fields;
        TVariant Values;
        TLocateOptions Options;
        bool Found;
        const char* First;  // the current record afterwards
    };
    // "Smithe" equals no last name, so it fails as a full key and finds Smithers as a partial one.
    // With "Smith" and 45 as partial keys, Anna fits the name but has age 31, so the search goes
    // on to Dora. That case also shows field names matching whatever their letter case. The null
    // key fails because each record has an age.
    const Case cases[] = {
        {"Last", TVariant("Jones"), {}, true, "Bert"},
        {"Last", TVariant("smith"), {}, true, "Carl"},
        {"Last", TVariant("smith"), {loCaseInsensitive}, true, "Anna"},
        {"Last", TVariant("Smithe"), {}, false, "Anna"},
        {"Last", TVariant("Smithe"), {loPartialKey}, true, "Dora"},
        {"last;AGE", TVariant::Array({"Smith", 45}), {loPartialKey}, true, "Dora"},
        {"Last;Age", TVariant::Array({"smith", 27}), {}, true, "Carl"},
        {"Age", TVariant::Array({45}), {}, true, "Bert"},  // a single field takes element 0
        {"Age", TVariant::Null(), {}, false, "Anna"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fields);
        // Starting from Anna each time makes a miss visible: a failed Locate has to leave her
        // current.
        People.First();
        EXPECT_EQ(People.Locate(c.Fields, c.Values, c.Options), c.Found);
        EXPECT_EQ(Current(), c.First);
    }
    // An unknown field name raises an error, so it can't be mistaken for a search that found
    // nothing.
    EXPECT_EQ(MessageOf([&] { People.Locate("Last;Town", TVariant::Array({"x", "y"}), {}); }),
              "People: Field 'Town' not found");
}

TEST_F(SearchTest, LocateScrollsWithItsEventsAndLeavesEditModeFirst) {
    Log events;
    People.BeforeScroll = [&](TDataSet&) { events.push_back("BeforeScroll"); };
    People.AfterScroll = [&](TDataSet&) { events.push_back("AfterScroll"); };
    People.BeforePost = [&](TDataSet&) { events.push_back("BeforePost"); };
    People.Edit();
    People.FieldByName("Age")->SetAsInteger(32);
    People.Locate("First", TVariant("Carl"), {});
    // The pending edit is posted after BeforeScroll has fired and before the cursor moves, so
    // BeforePost falls between the two scroll events.
    EXPECT_EQ(events, (Log{"BeforeScroll", "BeforePost", "AfterScroll"}));
    EXPECT_EQ(People.Rows.size(), 4u);
    // Going back to Anna reads her record again, which shows that the age of 32 was stored by the
    // post that Locate caused.
    People.Locate("First", TVariant("Anna"), {});
    EXPECT_EQ(People.FieldByName("Age")->AsInteger(), 32);
}

TEST_F(SearchTest, LookupAnswersWithoutMoving) {
    // Standing on Bert, neither the first record nor one the lookups ask for, lets the check of
    // Current below notice a move in either direction.
    People.Next();
    EXPECT_EQ(People.Lookup("First", TVariant("Carl"), "Age"), TVariant(27));
    // Several result fields come back as one array in the order they were asked for, while the
    // single field above gives a plain value.
    const TVariant both = People.Lookup("Last;Age", TVariant::Array({"Smithers", 45}),
                                        "First;Age");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both, TVariant::Array({"Dora", 45}));
    EXPECT_TRUE(People.Lookup("First", TVariant("Zoe"), "Age").IsNull());
    EXPECT_EQ(Current(), "Bert");
    EXPECT_EQ(People.State(), dsBrowse);
}

TEST_F(SearchTest, FieldListsAndFieldValues) {
    // The vector starts with one entry to show that GetFieldList adds to it and does not clear it.
    // Spaces around a name and its letter case make no difference.
    std::vector<TField*> fields{People.FieldByName("Age")};
    People.GetFieldList(fields, " first ;Last");  // appended, in the list's order
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1]->FieldName(), "First");
    EXPECT_EQ(fields[2]->FieldName(), "Last");
    // Two semicolons in a row enclose an empty name, which is looked up like the others and
    // refused.
    EXPECT_EQ(MessageOf([&] { People.CheckFieldNames("Last;;First"); }),
              "People: Field '' not found");
    EXPECT_EQ(People.FieldValues("Age"), TVariant(31));
    EXPECT_EQ(People.FieldValues("Last;Age"), TVariant::Array({"Smith", 31}));
    People.Edit();
    // Array elements go to the fields by position, "Ann" to First and 32 to Age. A single field
    // takes the bare value, as the next call does.
    People.SetFieldValues("First;Age", TVariant::Array({"Ann", 32}));
    People.SetFieldValues("Last", TVariant("Smyth"));
    People.Post();
    EXPECT_EQ(People.FieldValues("Last;First;Age"), TVariant::Array({"Smyth", "Ann", 32}));
}

TEST_F(SearchTest, FindRecordFiltersEvenWhileNotFiltered) {
    // Of the ages 31, 45, 27 and 45 the handler refuses 27, so Carl is the one record left out.
    People.SetOnFilterRecord([](TDataSet& d, bool& accept) {
        accept = d.FieldByName("Age")->AsInteger() > 30;
    });
    EXPECT_FALSE(People.Filtered());
    EXPECT_EQ(People.RecordCount(), 4);
    struct Step {
        std::function<bool()> Find;
        bool Found;
        const char* First;
    };
    // The steps run in order and each starts where the one before stopped. The third FindNext
    // fails and stays on Dora, and FindPrior then passes over Carl to reach Bert.
    const Step steps[] = {
        {[&] { return People.FindFirst(); }, true, "Anna"},
        {[&] { return People.FindNext(); }, true, "Bert"},
        {[&] { return People.FindNext(); }, true, "Dora"},
        {[&] { return People.FindNext(); }, false, "Dora"},
        {[&] { return People.FindPrior(); }, true, "Bert"},
        {[&] { return People.FindLast(); }, true, "Dora"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(step.Find(), step.Found);
        EXPECT_EQ(People.Found(), step.Found);
        EXPECT_EQ(Current(), step.First);
    }
    // Filtered, the same handler hides the records it refuses.
    People.SetFiltered(true);
    // Switching the filter on hides Carl and returns to the first accepted record, although the
    // last step had ended on Dora.
    EXPECT_EQ(People.RecordCount(), 3);
    EXPECT_EQ(Current(), "Anna");
    People.Next();
    People.Next();
    EXPECT_EQ(Current(), "Dora");
    People.Next();
    EXPECT_TRUE(People.Eof());
    People.SetFiltered(false);
    EXPECT_EQ(People.RecordCount(), 4);
}

TEST_F(SearchTest, FilterTextAndOptionsAreKeptForTheDataSet) {
    People.SetFilterText("Age > 30");
    People.SetFilterOptions({foCaseInsensitive, foNoPartialCompare});
    EXPECT_EQ(People.Filter(), "Age > 30");
    EXPECT_TRUE(People.FilterOptions().Contains(foNoPartialCompare));
    EXPECT_TRUE(People.FilterOptions().Contains(foCaseInsensitive));
    EXPECT_EQ(People.RecordCount(), 4);  // this dataset reads no filter texts
}

TEST_F(SearchTest, InsertAndAppendRecordPostThroughInternalAddRecord) {
    Log events;
    // The name is captured by value because the parameter is gone when the event fires. The log is
    // captured by reference, so all handlers write to the same list in firing order.
    auto add = [&events](TDataSetNotifyEvent& event, const char* name) {
        event = [&events, name](TDataSet&) { events.push_back(name); };
    };
    add(People.BeforeInsert, "BeforeInsert");
    add(People.AfterInsert, "AfterInsert");
    add(People.BeforeScroll, "BeforeScroll");
    add(People.AfterScroll, "AfterScroll");
    add(People.OnNewRecord, "OnNewRecord");
    add(People.BeforePost, "BeforePost");
    add(People.AfterPost, "AfterPost");
    add(People.BeforeCancel, "BeforeCancel");
    People.Next();
    People.Log.clear();
    events.clear();
    People.InsertRecord({"Adams", "Eve"});
    // Insert and post happen in one call, so the post events follow directly on the insert's
    // AfterScroll.
    EXPECT_EQ(events, (Log{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                           "AfterScroll", "BeforePost", "AfterPost"}));
    // The record is stored by InternalAddRecord alone; a separate InternalPost would show up in
    // this list.
    EXPECT_EQ(People.Log, (Log{"InternalAddRecord insert"}));
    EXPECT_EQ(Current(), "Eve");
    EXPECT_TRUE(People.FieldByName("Age")->IsNull());  // fields not given stay null
    People.Prior();
    EXPECT_EQ(Current(), "Anna");  // inserted before the record it started from

    People.Log.clear();
    People.AppendRecord({"Young", "Finn", 19});
    EXPECT_EQ(People.Log, (Log{"InternalAddRecord append"}));
    EXPECT_EQ(Current(), "Finn");
    // Next runs straight into the end, which proves that Finn was added behind the last record and
    // not next to Eve.
    People.Next();
    EXPECT_TRUE(People.Eof());

    // Values the fields refuse cancel the new record.
    events.clear();
    // Four values for three fields fail on the index, and "old" below fails on conversion to an
    // integer. Both errors come after the insert has begun, so there is a record to cancel.
    EXPECT_EQ(MessageOf([&] { People.AppendRecord({"a", "b", 1, 2}); }),
              "People: Field index out of range");
    EXPECT_EQ(MessageOf([&] { People.InsertRecord({"a", "b", "old"}); }),
              "Invalid value for field 'Age'");
    EXPECT_EQ(People.State(), dsBrowse);
    // The four starting rows plus Eve and Finn make six; neither refused record got in.
    EXPECT_EQ(People.Rows.size(), 6u);
    EXPECT_EQ(std::count(events.begin(), events.end(), "BeforeCancel"), 2);
}

TEST_F(SearchTest, RefreshReReadsTheRecordsAroundTheCurrentOne) {
    People.Next();
    People.Log.clear();
    // This changes the stored row behind the dataset's back. The buffers keep Bert's values until
    // Refresh reads the rows again.
    People.Rows[1].Image = People.Rows[3].Image;  // another program changed Bert's record
    People.Refresh();
    EXPECT_EQ(People.Log, (Log{"InternalRefresh"}));
    EXPECT_EQ(Current(), "Dora");

    // A record being edited is posted first.
    People.Edit();
    People.FieldByName("First")->SetAsString("Dana");
    People.Log.clear();
    People.Refresh();
    // The post has to come first, since re-reading the rows would otherwise overwrite the edited
    // buffer and lose "Dana".
    EXPECT_EQ(People.Log, (Log{"InternalPost", "InternalRefresh"}));
    EXPECT_EQ(People.State(), dsBrowse);
    EXPECT_EQ(Current(), "Dana");
}

}  // namespace
}  // namespace platform
