// Fields of an open dataset: default fields made and freed with open and close, binding of
// persistent fields and the calculated-fields layout, calculated and lookup values, the
// validation, change and required-field checks, values in other states, and texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/typed_fields.h"
#include "tests/platform_data/memory_dataset.h"
#include "tests/support/error_message.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

using quarne::test::MessageOf;

// Makes a field with the dataset as its owner. SetDataSet comes last, so the field joins the
// dataset with its name and kind already set. The extra arguments go to the field's constructor,
// such as the size of a string field.
template <typename F, typename... Args>
F* AddField(TDataSet& dataSet, const std::string& name, TFieldKind kind, Args... args) {
    F* field = new F(&dataSet, args...);
    field->SetFieldName(name);
    field->SetFieldKind(kind);
    field->SetDataSet(&dataSet);
    return field;
}

TEST(DefaultFields, AreMadeFromTheDefinitionsAtOpenAndFreedAtClose) {
    // A definition gives the name and type, then optionally the size and whether a value is
    // required.
    TMemoryDataSet d(nullptr, {{"Id", ftInteger}, {"Name", ftString, 12, true},
                               {"Price", ftFloat}, {"Ok", ftBoolean}});
    d.Open();
    EXPECT_TRUE(d.DefaultFields());
    struct Expected {
        const char* Name;
        const char* ClassName;
        int32_t Size;
        bool Required;
    };
    const Expected expected[] = {{"Id", "TIntegerField", 4, false},
                                 {"Name", "TStringField", 12, true},
                                 {"Price", "TFloatField", 0, false},
                                 {"Ok", "TBooleanField", 0, false}};
    ASSERT_EQ(d.Fields().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const TField& field = *d.Fields()[static_cast<size_t>(i)];
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(field.FieldName(), expected[i].Name);
        EXPECT_EQ(field.ClassName(), expected[i].ClassName);
        EXPECT_EQ(field.Size(), expected[i].Size);
        EXPECT_EQ(field.Required(), expected[i].Required);
        // Numbers start at 1 in the order of the definitions, which leaves 0 for a field that is
        // not bound.
        EXPECT_EQ(field.FieldNo(), i + 1);
        EXPECT_EQ(field.Owner(), &d);
    }
    d.AppendRecord({7, "Nails", 2.5, true});
    EXPECT_EQ(d.FieldByName("Id")->AsInteger(), 7);
    EXPECT_EQ(d.FieldByName("Name")->AsString(), "Nails");
    EXPECT_EQ(d.FieldByName("Price")->AsFloat(), 2.5);
    EXPECT_TRUE(d.FieldByName("Ok")->AsBoolean());

    d.Close();
    EXPECT_TRUE(d.Fields().empty());
    EXPECT_FALSE(d.DefaultFields());
    // The dataset owned the default fields, so a count of 0 shows they were freed and not merely
    // taken out of the list.
    EXPECT_EQ(d.ComponentCount(), 0);
    d.Open();  // made again, over the same records
    ASSERT_EQ(d.Fields().size(), 4u);
    EXPECT_EQ(d.FieldByName("Name")->AsString(), "Nails");
}

TEST(DefaultFields, AFailedOpenFreesThemAgain) {
    TMemoryDataSet d(nullptr, {{"Id", ftInteger}, {"Name", ftString, 12}});
    // Makes the open fail once the default fields exist, so the open has to undo its own work: the
    // fields go, and InternalClose is the last call logged.
    d.FailOpenAfterFields = true;
    EXPECT_EQ(MessageOf([&] { d.Open(); }), "Table is busy");
    EXPECT_FALSE(d.Active());
    EXPECT_TRUE(d.Fields().empty());
    EXPECT_EQ(d.ComponentCount(), 0);
    EXPECT_EQ(d.Log.back(), "InternalClose");
    d.FailOpenAfterFields = false;
    // Two fields, not four: nothing of the failed attempt may be left over.
    d.Open();
    EXPECT_EQ(d.Fields().size(), 2u);
}

TEST(BindFields, PersistentFieldsTakeTheNumbersOfTheirDefinitions) {
    TMemoryDataSet d(nullptr, {{"Id", ftInteger}, {"Name", ftString, 12}});
    d.SetName("Items");
    TStringField* name = AddField<TStringField>(d, "NAME", fkData, 12);  // any letter case
    d.Open();
    // One field added beforehand is enough to keep default fields from being made, so Id has no
    // field here.
    EXPECT_FALSE(d.DefaultFields());
    EXPECT_EQ(d.Fields().size(), 1u);
    // The number is the place among the definitions, where Name is second, not the place among the
    // fields, where it is first.
    EXPECT_EQ(name->FieldNo(), 2);
    // The values go to the dataset's fields in turn. The only field is bound to Name, so "Bolt"
    // lands there and Id gets no value.
    d.AppendRecord({"Bolt"});
    EXPECT_EQ(name->AsString(), "Bolt");
    d.Close();
    EXPECT_EQ(name->FieldNo(), 0);
    EXPECT_EQ(d.Fields().size(), 1u);  // persistent fields outlive the open

    // A field that does not fit the records keeps the dataset closed.
    struct Case {
        // A function and not a ready field, because the dataset may hold just one bad field at a
        // time for the expected message to be the one raised.
        std::function<TField*()> make;
        const char* expected;
    };
    const Case cases[] = {
        {[&] { return AddField<TIntegerField>(d, "Missing", fkData); },
         "Items: Field 'Missing' not found"},
        {[&] {
             // The message shows the display label when one is set, not the field name that was
             // searched for.
             TField* field = AddField<TIntegerField>(d, "Gone", fkData);
             field->SetDisplayLabel("Gone away");
             return field;
         },
         "Items: Field 'Gone away' not found"},
        {[&] { return AddField<TIntegerField>(d, "Name", fkData); },
         "Items: Type mismatch for field 'Name', expecting: Integer actual: String"},
        {[&] { return AddField<TStringField>(d, "Name", fkData, 20); },
         "Items: Size mismatch for field 'Name', expecting: 20 actual: 12"},
    };
    for (const Case& c : cases) {
        TField* field = c.make();
        EXPECT_EQ(MessageOf([&] { d.Open(); }), c.expected);
        EXPECT_FALSE(d.Active());
        // The good field was added before the bad one. Even if it was bound before the open
        // failed, its number must be back to 0.
        EXPECT_EQ(name->FieldNo(), 0);
        // Deleting the bad field also takes it out of the dataset; left there, it would make the
        // next case and the last open fail.
        delete field;
    }
    d.Open();
    EXPECT_EQ(name->AsString(), "Bolt");
}

TEST(BindFields, CalculatedAndLookupFieldsGetSlotsInTheCalculatedPart) {
    TMemoryDataSet d(nullptr, {{"Id", ftInteger}});
    TIntegerField* id = AddField<TIntegerField>(d, "Id", fkData);
    TField* slots[] = {AddField<TIntegerField>(d, "Twice", fkCalculated),
                       AddField<TStringField>(d, "Label", fkCalculated, 10),
                       AddField<TBooleanField>(d, "Flag", fkCalculated)};
    d.Open();
    EXPECT_EQ(id->FieldNo(), 1);
    // The offset alone does not tell where a field lives: Id and Twice both have 0, and the field
    // number separates them.
    EXPECT_EQ(id->Offset(), 0);
    // Each slot: a has-value byte, then the field's data size.
    const int32_t offsets[] = {0, 5, 17};
    // The data sizes are 4, then 11 for a string of size 10, then 2 for the boolean. With the
    // extra byte each, the slots start at 0, 0 + 5 = 5 and 5 + 12 = 17, and the part ends at 17 +
    // 3 = 20.
    for (int i = 0; i < 3; ++i) {
        // -1 marks a bound field that has no definition behind it, as opposed to 0 for one that is
        // not bound.
        EXPECT_EQ(slots[i]->FieldNo(), -1) << slots[i]->FieldName();
        EXPECT_EQ(slots[i]->Offset(), offsets[i]) << slots[i]->FieldName();
    }
    EXPECT_EQ(d.CalcFieldsSize(), 20);
    d.Close();
    // Closing drops the whole layout: the size, the numbers and the offsets go back to 0.
    EXPECT_EQ(d.CalcFieldsSize(), 0);
    EXPECT_EQ(slots[1]->FieldNo(), 0);
    EXPECT_EQ(slots[1]->Offset(), 0);
}

// Items with a quantity; Total and Label are calculated from it.
class CalculatedTest : public ::testing::Test {
protected:
    CalculatedTest() {
        Id = AddField<TIntegerField>(Data, "Id", fkData);
        Qty = AddField<TIntegerField>(Data, "Qty", fkData);
        Total = AddField<TIntegerField>(Data, "Total", fkCalculated);
        Label = AddField<TStringField>(Data, "Label", fkCalculated, 8);
        // Set before Open, so the handler is in place for the first record read. It logs the
        // dataset's state as a number, which the tests compare with the state constants.
        Data.OnCalcFields = [this](TDataSet& d) {
            Events.push_back("CalcFields " + std::to_string(d.State()));
            Total->SetAsInteger(Qty->AsInteger() * 10);
            Label->SetAsString("#" + Id->AsString());
        };
        Data.Open();
        // The records are (1, 2), (2, 4) and (3, 6). Only Id and Qty get values; Total and Label
        // come from the handler as 20, 40, 60 and "#1" to "#3".
        for (int i = 1; i <= 3; ++i) Data.AppendRecord({i, i * 2});
        Data.First();
        Source.SetDataSet(&Data);
        Source.OnDataChange = [this](TDataSource&, TField* field) {
            // Calls without a field are left out of the log, so a DataChange line stands for a
            // change of one named field.
            if (field != nullptr) Events.push_back("DataChange " + field->FieldName());
        };
        // Opening, appending and moving have already logged events; each test starts from an empty
        // log.
        Events.clear();
    }

    TMemoryDataSet Data{nullptr, {{"Id", ftInteger}, {"Qty", ftInteger}}};
    TDataSource Source{nullptr};
    // These point to fields made with Data as their owner, so the fixture does not delete them.
    TIntegerField* Id;
    TIntegerField* Qty;
    TIntegerField* Total;
    TStringField* Label;
    Log Events;
};

TEST_F(CalculatedTest, OnCalcFieldsFillsEveryRecordRead) {
    // Qty is i * 2 and Total ten times that, so record 3 must show 60.
    for (int i = 1; i <= 3; ++i, Data.Next()) {
        EXPECT_EQ(Total->AsInteger(), i * 20);
        EXPECT_EQ(Label->AsString(), "#" + std::to_string(i));
    }
    Data.First();
    Data.Last();
    ASSERT_FALSE(Events.empty());
    // The check covers the whole log, so it also shows that setting Total and Label in this state
    // announces no DataChange, unlike in the editing state.
    for (const std::string& event : Events)  // records are calculated in their own state
        EXPECT_EQ(event, "CalcFields " + std::to_string(dsCalcFields));

    // Outside the write states a calculated field is refused like any other.
    EXPECT_EQ(MessageOf([&] { Total->SetAsInteger(1); }), "Dataset not in edit or insert mode");
    // The answer depends on the field and not on the state: the dataset is not being edited here,
    // yet Qty says it can be modified.
    EXPECT_FALSE(Total->CanModify());
    EXPECT_TRUE(Qty->CanModify());
    // While calculating, the record's data cannot be written.
    std::string refused;
    // The write is tried inside the handler, where MessageOf turns the exception into text. The
    // text is checked afterwards, once the move below has made the dataset read and calculate
    // records again.
    Data.OnCalcFields = [&](TDataSet&) { refused = MessageOf([&] { Qty->SetAsInteger(1); }); };
    Data.First();
    EXPECT_EQ(refused, "Dataset not in edit or insert mode");
    EXPECT_EQ(Qty->AsInteger(), 2);

    // A new record starts without calculated values, in whichever buffer it lands.
    Data.Last();
    // The records around this one were calculated when they were read, so a reused buffer could
    // still carry their Total and Label.
    Data.Insert();
    EXPECT_TRUE(Total->IsNull());
    EXPECT_TRUE(Label->IsNull());
    Data.Cancel();
}

TEST_F(CalculatedTest, AFieldChangeRecalculatesWithAutoCalcFields) {
    // Together with the fixture's handlers, these put the whole course of one assignment into a
    // single log, so the test can check the order and not just the results.
    Qty->OnValidate = [this](TField& f) { Events.push_back("Validate " + f.AsString()); };
    Qty->OnChange = [this](TField&) { Events.push_back("Change Qty"); };
    Data.Edit();
    // Entering the edit may log events of its own; only those of the assignment count.
    Events.clear();
    Qty->SetAsInteger(9);
    EXPECT_EQ(Total->AsInteger(), 90);
    EXPECT_TRUE(Data.Modified());
    // The value is validated, stored, the record recalculated (in the editing state, so
    // the calculated fields announce their own change), then the change is told.
    EXPECT_EQ(Events, (Log{"Validate 9", "CalcFields " + std::to_string(dsEdit),
                           "DataChange Total", "DataChange Label", "Change Qty",
                           "DataChange Qty"}));

    // From here Total goes stale on purpose: Qty becomes 4 while Total stays at 90, until Post
    // brings it to 40.
    Data.SetAutoCalcFields(false);
    Events.clear();
    Qty->SetAsInteger(4);
    EXPECT_EQ(Total->AsInteger(), 90);
    EXPECT_EQ(Events, (Log{"Validate 4", "Change Qty", "DataChange Qty"}));
    Data.Post();  // the posted record is read again, and calculated as it is read
    EXPECT_EQ(Total->AsInteger(), 40);
}

TEST_F(CalculatedTest, OnValidateSeesTheNewValueAndMayRefuseIt) {
    std::vector<std::string> seen;
    // During this call the field reads as the value about to be stored, which may be null, so the
    // handler asks IsNull before AsInteger.
    Qty->OnValidate = [&](TField& f) {
        seen.push_back(f.IsNull() ? "null" : f.AsString());
        // Raising is how the handler refuses: the exception leaves through the assignment, and the
        // value is not stored.
        if (!f.IsNull() && f.AsInteger() < 0) DatabaseError("Negative quantity");
    };
    int changes = 0;
    Qty->OnChange = [&](TField&) { ++changes; };
    Data.Edit();
    EXPECT_EQ(MessageOf([&] { Qty->SetAsInteger(-3); }), "Negative quantity");
    EXPECT_EQ(Qty->AsInteger(), 2);  // the old value stays
    // The refused value must leave no trace: the record does not count as modified and OnChange is
    // not called.
    EXPECT_FALSE(Data.Modified());
    EXPECT_EQ(changes, 0);
    Qty->SetAsInteger(8);
    Qty->Clear();
    // Clear is validated like an assignment, with null as the new value. The three attempts give
    // two changes, because -3 was turned down.
    EXPECT_EQ(seen, (std::vector<std::string>{"-3", "8", "null"}));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(Qty->IsNull());
}

TEST_F(CalculatedTest, OldAndNewValuesOfAnEditedRecord) {
    Data.Edit();
    Qty->SetAsInteger(9);
    // The old value is the one the record had before the edit, 2, while the new value is what the
    // field holds now.
    EXPECT_EQ(Qty->OldValue(), TVariant(2));
    EXPECT_EQ(Qty->NewValue(), TVariant(9));
    EXPECT_TRUE(Total->OldValue().IsNull());  // calculated fields keep no old value
    // Setting the new value replaces the pending 9 with 11. The dataset must still be in the
    // editing state afterwards, or the Post below would have nothing to post.
    Qty->SetNewValue(TVariant(11));
    EXPECT_EQ(Qty->AsInteger(), 11);
    EXPECT_EQ(Data.State(), dsEdit);
    Data.Post();
    EXPECT_EQ(Qty->AsInteger(), 11);
    // Total follows the value set last: 11 * 10.
    EXPECT_EQ(Total->AsInteger(), 110);
}

// Employees look their department's name up in a second dataset.
class LookupTest : public ::testing::Test {
protected:
    LookupTest() {
        Depts->SetName("Depts");
        // The departments have to be open to take records. They are closed again so that a test
        // can see the lookup field open them.
        Depts->Open();
        Depts->AppendRecord({10, "Sales"});
        Depts->AppendRecord({20, "Stock"});
        Depts->Close();  // binding the lookup field opens it
        Emps.SetName("Emps");
        AddField<TStringField>(Emps, "Name", fkData, 10);
        AddField<TIntegerField>(Emps, "DeptId", fkData);
        DeptName = AddField<TStringField>(Emps, "DeptName", fkLookup, 10);
        // The four settings work together: the value of DeptId in Emps is searched for in Id of
        // Depts, and Name of the record found becomes the field's value. DeptId 20 thus gives
        // "Stock".
        DeptName->SetLookupDataSet(Depts);
        DeptName->SetKeyFields("DeptId");
        DeptName->SetLookupKeyFields("Id");
        DeptName->SetLookupResultField("Name");
    }
    // Runs before the members are destroyed, so Emps and its lookup field are still alive when
    // Depts goes away.
    ~LookupTest() override { delete Depts; }

    // On the heap, unlike Emps, so that a test can delete it while the lookup field still refers
    // to it.
    TMemoryDataSet* Depts = new TMemoryDataSet(nullptr, {{"Id", ftInteger}, {"Name", ftString, 10}});
    TMemoryDataSet Emps{nullptr, {{"Name", ftString, 10}, {"DeptId", ftInteger}}};
    TStringField* DeptName;
};

TEST_F(LookupTest, ALookupFieldReadsFromItsLookupDataSet) {
    Emps.Open();
    EXPECT_TRUE(Depts->Active());
    // The values fill Name and DeptId; DeptName comes third and is given none, since it is looked
    // up.
    Emps.AppendRecord({"Ann", 20});
    Emps.AppendRecord({"Bob", 10});
    Emps.AppendRecord({"Cid", 30});
    Emps.First();
    EXPECT_EQ(DeptName->AsString(), "Stock");
    Emps.Next();
    EXPECT_EQ(DeptName->AsString(), "Sales");
    Emps.Next();
    EXPECT_TRUE(DeptName->IsNull());  // no department 30
    // The lookup dataset logs the request itself, so the values above came through its Lookup with
    // these two fields.
    EXPECT_EQ(Depts->Log.back(), "Lookup Id -> Name");

    Emps.First();
    Emps.Edit();
    Emps.FieldByName("DeptId")->SetAsInteger(10);  // looked up again at once
    EXPECT_EQ(DeptName->AsString(), "Sales");
    // Cancel brings DeptId back to 20, and the looked-up name has to follow it.
    Emps.Cancel();
    EXPECT_EQ(DeptName->AsString(), "Stock");

    delete Depts;  // the field forgets a lookup dataset that goes away
    // The fixture's destructor deletes Depts too; null makes that second delete do nothing.
    Depts = nullptr;
    EXPECT_EQ(DeptName->LookupDataSet(), nullptr);
    // The next record is Bob with department 10, which gave "Sales" before. Without a lookup
    // dataset the field is null and raises no error.
    Emps.Next();
    EXPECT_TRUE(DeptName->IsNull());
}

TEST_F(LookupTest, IncompleteOrWrongLookupInformationKeepsTheDataSetClosed) {
    struct Case {
        // Breaks one part of the lookup information; the loop restores all four parts after each
        // case, so no case inherits the damage of the one before.
        std::function<void()> spoil;
        const char* expected;
    };
    // A missing part is reported by the field's name alone. A name that is not found is reported
    // with the dataset it was searched in: Emps for the key fields, Depts for the lookup key and
    // the result.
    const Case cases[] = {
        {[&] { DeptName->SetLookupResultField(""); },
         "Lookup information for field 'DeptName' is incomplete"},
        {[&] { DeptName->SetKeyFields(""); },
         "Lookup information for field 'DeptName' is incomplete"},
        {[&] { DeptName->SetLookupDataSet(nullptr); },
         "Lookup information for field 'DeptName' is incomplete"},
        {[&] { DeptName->SetKeyFields("DeptId;Boss"); }, "Emps: Field 'Boss' not found"},
        {[&] { DeptName->SetLookupKeyFields("Code"); }, "Depts: Field 'Code' not found"},
        {[&] { DeptName->SetLookupResultField("Head"); }, "Depts: Field 'Head' not found"},
    };
    for (const Case& c : cases) {
        c.spoil();
        EXPECT_EQ(MessageOf([&] { Emps.Open(); }), c.expected);
        EXPECT_FALSE(Emps.Active());
        DeptName->SetLookupDataSet(Depts);
        DeptName->SetKeyFields("DeptId");
        DeptName->SetLookupKeyFields("Id");
        DeptName->SetLookupResultField("Name");
    }
    // Emps is the field's own dataset, so the lookup would lead back to itself. This is refused
    // when it is set, not at the next open.
    EXPECT_EQ(MessageOf([&] { DeptName->SetLookupDataSet(&Emps); }),
              "Circular datalinks are not allowed");
    // The open succeeds, so the refused call left Depts in place. While the dataset is open, the
    // lookup settings may not change.
    Emps.Open();
    EXPECT_EQ(MessageOf([&] { DeptName->SetLookupResultField("Id"); }),
              "Emps: Cannot perform this operation on an open dataset");
}

// Records what a link is asked to focus.
class TFocusLink : public TDataLink {
public:
    // Stays null until the dataset asks for a field to be focused.
    TField* Focused = nullptr;

protected:
    void FocusControl(TField* field) override { Focused = field; }
};

TEST(RequiredFields, AreCheckedWhenTheBasePosts) {
    TMemoryDataSet d(nullptr, {{"Id", ftInteger}, {"Name", ftString, 10, true}});
    TDataSource source(nullptr);
    source.SetDataSet(&d);
    TFocusLink link;
    // The focus request travels from the dataset through the source to the link, so both
    // connections must stand before the post that fails.
    link.SetDataSource(&source);
    d.Open();
    // A default field, so the pointer holds as long as the dataset stays open.
    TField* name = d.FieldByName("Name");
    ASSERT_TRUE(name->Required());
    name->SetDisplayLabel("Customer name");
    d.Insert();
    d.FieldByName("Id")->SetAsInteger(1);
    // Id has a value but the required Name has none. The message uses the display label, and the
    // link is asked to focus the field so the user can fill it in.
    EXPECT_EQ(MessageOf([&] { d.Post(); }), "Field 'Customer name' must have a value");
    EXPECT_EQ(d.State(), dsInsert);  // nothing lost: still inserting
    EXPECT_TRUE(d.Rows.empty());
    EXPECT_EQ(link.Focused, name);
    name->SetAsString("Ann");
    // The same record goes through once the value is there, without a new Insert.
    d.Post();
    EXPECT_EQ(d.Rows.size(), 1u);

    // Read-only fields are not asked for; a descendant whose post skips the base's skips
    // the check.
    name->SetReadOnly(true);
    // No field is set, so this record is stored with a null Name although the field is still
    // required.
    d.Insert();
    d.Post();
    name->SetReadOnly(false);
    d.PostChecksRequired = false;
    d.Append();
    d.Post();
    // One post with the value filled in and two that did not ask for it make three rows.
    EXPECT_EQ(d.Rows.size(), 3u);
    EXPECT_TRUE(name->IsNull());
    // Detaches the link while the source and the dataset are both still alive.
    link.SetDataSource(nullptr);
}

TEST(FieldTexts, LabelsWidthsAndTextEvents) {
    TMemoryDataSet d(nullptr, {{"Code", ftString, 6}, {"Qty", ftInteger}, {"Ok", ftBoolean}});
    d.Open();
    TField* code = d.FieldByName("Code");
    TField* qty = d.FieldByName("Qty");
    // Until a label is set, the field name stands in for it.
    EXPECT_EQ(code->DisplayLabel(), "Code");
    code->SetDisplayLabel("Article");
    EXPECT_EQ(code->DisplayLabel(), "Article");
    EXPECT_EQ(code->DisplayName(), "Article");
    code->SetOrigin("ITEMS.CODE");
    EXPECT_EQ(code->Origin(), "ITEMS.CODE");
    // Without a width of its own a field takes one from its type: the string its size, 6, the
    // integer 10 and the boolean 5. A width that is set, as for Qty below, goes before it.
    EXPECT_EQ(code->DisplayWidth(), 6);
    EXPECT_EQ(qty->DisplayWidth(), 10);
    EXPECT_EQ(d.FieldByName("Ok")->DisplayWidth(), 5);
    qty->SetDisplayWidth(3);
    EXPECT_EQ(qty->DisplayWidth(), 3);

    d.AppendRecord({"ab", 5});
    EXPECT_EQ(qty->DisplayText(), "5");
    // The handler supplies both texts, and the flag tells DisplayText from Text. It reads
    // AsString, which gives the plain value and does not come back to the handler.
    qty->OnGetText = [](TField& f, std::string& text, bool displayText) {
        text = (displayText ? "shown " : "edited ") + f.AsString();
    };
    // The handler takes over the storing of an edited text. It stores the length, so "four" gives
    // 4, a result that converting the text could not produce.
    qty->OnSetText = [](TField& f, const std::string& text) {
        f.SetAsInteger(static_cast<int32_t>(text.size()));
    };
    EXPECT_EQ(qty->DisplayText(), "shown 5");
    EXPECT_EQ(qty->Text(), "edited 5");
    // The texts are stored by assigning to the fields, which needs a write state.
    d.Edit();
    qty->SetEditText("four");
    EXPECT_EQ(qty->AsInteger(), 4);
    code->SetEditText("xyz");  // without a handler: AsString
    EXPECT_EQ(code->Text(), "xyz");
    d.Post();
}

}  // namespace
}  // namespace platform
