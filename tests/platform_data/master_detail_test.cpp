// Master and detail: a detail dataset follows its master's current record through a
// TMasterDataLink (a range on one of its columns), and the framework refuses links that
// would make a loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/master_data_link.h"
#include "tests/platform_data/memory_dataset.h"
#include "tests/support/error_message.h"

namespace platform {
namespace {

using Names = std::vector<std::string>;

using quarne::test::MessageOf;

// Departments 10, 20 and 30 (without employees); employees know their department.
class MasterDetailTest : public ::testing::Test {
protected:
    MasterDetailTest() {
        Depts.SetName("Depts");
        Emps.SetName("Emps");
        Depts.Open();
        Depts.AppendRecord({10, "Sales"});
        Depts.AppendRecord({20, "Stock"});
        Depts.AppendRecord({30, "Empty"});
        Depts.First();
        Emps.Open();
        Emps.AppendRecord({"Ann", 20});
        Emps.AppendRecord({"Bob", 10});
        Emps.AppendRecord({"Cid", 20});
        Emps.AppendRecord({"Dan", 10});
        MasterSource.SetDataSet(&Depts);
        Emps.RangeColumn = "DeptId";
        Emps.Link.SetFieldNames("Id");
        Emps.Log.clear();
        Emps.SetMasterSource(&MasterSource);
    }

    // The detail's records as it shows them, first to last.
    Names Shown() {
        Names names;
        for (Emps.First(); !Emps.Eof(); Emps.Next())
            names.push_back(Emps.FieldByName("Name")->AsString());
        return names;
    }
    size_t Count(const std::string& event) const {
        return static_cast<size_t>(std::count(Emps.Log.begin(), Emps.Log.end(), event));
    }

    TMemoryDataSet Depts{nullptr, {{"Id", ftInteger}, {"Name", ftString, 10}}};
    TMemoryDataSet Emps{nullptr, {{"Name", ftString, 10}, {"DeptId", ftInteger}}};
    TDataSource MasterSource{nullptr};
};

TEST_F(MasterDetailTest, TheDetailFollowsTheMastersCurrentRecord) {
    EXPECT_EQ(Count("MasterChange"), 1u);  // the link came alive under an open detail
    EXPECT_EQ(Shown(), (Names{"Bob", "Dan"}));
    Depts.Next();
    EXPECT_EQ(Shown(), (Names{"Ann", "Cid"}));
    Depts.Next();
    EXPECT_TRUE(Emps.IsEmpty());
    Depts.First();
    EXPECT_EQ(Shown(), (Names{"Bob", "Dan"}));

    // A new value of the link field moves the detail at once; other fields do not.
    Depts.Edit();
    Emps.Log.clear();
    Depts.FieldByName("Name")->SetAsString("Sales 1");
    EXPECT_EQ(Count("MasterChange"), 0u);
    Depts.FieldByName("Id")->SetAsInteger(20);
    EXPECT_EQ(Count("MasterChange"), 1u);
    EXPECT_EQ(Shown(), (Names{"Ann", "Cid"}));
    Depts.Cancel();
    EXPECT_EQ(Shown(), (Names{"Bob", "Dan"}));

    // A closed master releases the detail; opened again it takes it back.
    Depts.Close();
    EXPECT_EQ(Count("MasterDisable"), 1u);
    EXPECT_EQ(Shown(), (Names{"Ann", "Bob", "Cid", "Dan"}));
    Depts.Open();
    EXPECT_EQ(Shown(), (Names{"Bob", "Dan"}));
}

TEST_F(MasterDetailTest, TheMasterMovingPostsTheDetailsEditFirst) {
    Emps.First();
    Emps.Edit();
    Emps.FieldByName("Name")->SetAsString("Bobby");
    Depts.Next();
    EXPECT_EQ(Emps.State(), dsBrowse);
    Depts.Prior();
    EXPECT_EQ(Shown(), (Names{"Bobby", "Dan"}));
}

TEST_F(MasterDetailTest, LinkFieldsAreResolvedAmongTheMastersFields) {
    ASSERT_EQ(Emps.Link.Fields().size(), 1u);
    EXPECT_EQ(Emps.Link.Fields()[0], Depts.FieldByName("Id"));
    EXPECT_EQ(Emps.Link.DetailDataSet(), &Emps);
    EXPECT_EQ(Emps.GetDataSource(), &MasterSource);

    EXPECT_EQ(MessageOf([&] { Emps.Link.SetFieldNames("Id;Boss"); }),
              "Depts: Field 'Boss' not found");
    EXPECT_TRUE(Emps.Link.Fields().empty());
    // Without link fields the detail is released.
    Emps.Log.clear();
    Emps.Link.SetFieldNames("");
    EXPECT_EQ(Count("MasterDisable"), 1u);
    EXPECT_EQ(Shown().size(), 4u);

    // A closed detail is not told anything.
    Emps.Link.SetFieldNames("Id");
    Emps.Close();
    Emps.Log.clear();
    Depts.Next();
    Depts.Close();
    EXPECT_TRUE(Emps.Log.empty());
    EXPECT_TRUE(Emps.Link.Fields().empty());
}

TEST_F(MasterDetailTest, LinksThatWouldMakeALoopAreRefused) {
    TDataSource empsSource(nullptr);
    empsSource.SetDataSet(&Emps);
    TMemoryDataSet tasks(nullptr, {{"EmpName", ftString, 10}});
    TDataSource tasksSource(nullptr);
    tasksSource.SetDataSet(&tasks);
    tasks.Link.SetFieldNames("Name");
    tasks.SetMasterSource(&empsSource);  // Depts -> Emps -> Tasks

    EXPECT_TRUE(Depts.IsLinkedTo(&empsSource));
    EXPECT_TRUE(Depts.IsLinkedTo(&tasksSource));
    EXPECT_TRUE(Emps.IsLinkedTo(&empsSource));
    EXPECT_FALSE(Emps.IsLinkedTo(&MasterSource));
    EXPECT_FALSE(tasks.IsLinkedTo(&MasterSource));
    EXPECT_FALSE(Depts.IsLinkedTo(nullptr));
    EXPECT_EQ(MessageOf([&] { Depts.SetMasterSource(&tasksSource); }),
              "Depts: Circular datalinks are not allowed");
    EXPECT_EQ(Depts.GetDataSource(), nullptr);

    // The base follows by no fields.
    std::vector<TField*> master{Depts.FieldByName("Id")}, detail{Emps.FieldByName("DeptId")};
    Emps.GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty() && detail.empty());
    tasks.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace platform
