// Field and index definitions: names, sizes, the owner's updates and change reports, and the
// choice of an index for a field list.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/classes/component.h"
#include "platform/data/database_error.h"
#include "platform/data/field_defs.h"
#include "platform/data/index_defs.h"

namespace platform {
namespace {

// Drives TFieldDefs and TIndexDefs through a fake owner and checks the stored definitions as well
// as what the owner is told. A list asks its owner to fill it through UpdateDefs and reports later
// edits through DefChanged; the fake counts both, so a test can tell a fill from a change.
// Refusals are compared by message text, which ErrorOf turns into a string, with "no error"
// standing for a call that succeeded. The owner's component name supplies the prefix of those
// texts.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

// A dataset stand-in: names errors, fills on Update, counts the changes reported.
class TFakeOwner : public TDefsOwner {
public:
    // The name is what puts "Table1: " in front of the messages expected below.
    TFakeOwner() : Component(nullptr) { Component.SetName("Table1"); }
    const TComponent* DefsComponent() const override { return &Component; }
    void UpdateDefs(TDefCollection& defs) override {
        ++Updates;
        // An empty std::function throws when called, so a test that sets no Fill still gets a
        // countable, successful update.
        if (Fill) Fill(defs);
    }
    void DefChanged(TDefCollection&) override { ++Changes; }

    TComponent Component;
    std::function<void(TDefCollection&)> Fill;
    int Updates = 0;
    int Changes = 0;
};

TEST(FieldDefs, AddNumbersFindsAndRefusesWithThePlatformsTexts) {
    TFakeOwner owner;
    TFieldDefs defs(&owner);
    // This reference is read again after two more Adds, so the test also relies on definitions
    // staying in place while the list grows.
    TFieldDef& name = defs.Add("Name", ftString, 30, true);
    defs.Add("Amount", ftBCD, 4);
    defs.Add("Picture", ftGraphic, 0);
    EXPECT_EQ(name.FieldNo(), 1);
    // Field numbers are positions counted from 1, so index 2 holds number 3.
    EXPECT_EQ(defs.Items(2).FieldNo(), 3);
    EXPECT_EQ(defs.Find("AMOUNT").Size(), 4);
    EXPECT_TRUE(defs.Find("name").Required());
    EXPECT_EQ(defs.IndexOf("picture"), 2);
    EXPECT_EQ(defs.IndexOf("Other"), -1);
    EXPECT_EQ(defs.FindOrNull("Other"), nullptr);

    struct Case {
        std::function<void()> Call;
        const char* Message;
    };
    const Case cases[] = {
        {[&] { defs.Find("Other"); }, "Table1: Field 'Other' not found"},
        {[&] { defs.Add("NAME", ftInteger); }, "Table1: Duplicate name 'NAME' in TFieldDefs"},
        {[&] { defs.Add("", ftInteger); }, "Table1: Field name missing"},
        {[&] { defs.Add("I", ftInteger, 4); }, "Table1: Invalid field size"},
        {[&] { defs.Add("S", ftString, -1); }, "Table1: Invalid field size"},
        {[&] { defs.Add("S", ftString, MaxStringSize + 1); }, "Table1: Invalid field size"},
        {[&] { defs.Add("B", ftBCD, 33); }, "Table1: Invalid field size"},
        {[&] { defs.Items(1).SetName("Picture"); }, "Table1: Duplicate name 'Picture' in TFieldDefs"},
    };
    // The calls run in order on one list, so a refused entry that stayed behind would show in the
    // count below.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.Call), c.Message);
    // A refused definition is not added; renaming to its own name in other letters is fine.
    EXPECT_EQ(defs.Count(), 3);
    defs.Items(0).SetName("NAME");
    EXPECT_EQ(defs.Items(0).Name(), "NAME");
    // With three definitions the valid indexes are 0 to 2; an index outside them is a
    // std::out_of_range, not a database error with a text.
    EXPECT_THROW(defs.Items(3), std::out_of_range);
    EXPECT_THROW(defs.Delete(-1), std::out_of_range);
}

TEST(FieldDefs, SizesFollowTheType) {
    struct Case {
        TFieldType Type;
        int32_t Size;
        bool Valid;
    };
    // The rows probe the edges: 8192 passes for a string while 8193 fails for bytes, and a BCD
    // takes 32 but not -1. An integer accepts just 0, so even its natural width of 4 is refused.
    const Case cases[] = {
        {ftString, 0, true},       {ftString, 8192, true},  {ftFixedChar, 250, true},
        {ftBytes, 8193, false},    {ftVarBytes, 16, true},  {ftBCD, 32, true},
        {ftBCD, -1, false},        {ftMemo, 1000000, true}, {ftTypedBinary, -1, false},
        {ftInteger, 0, true},      {ftInteger, 4, false},   {ftDateTime, 8, false},
        {ftArray, 3, true},        {ftBoolean, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFieldSize(c.Type, c.Size), c.Valid) << FieldTypeName(c.Type) << " " << c.Size;
    // A new type clears the size the old type gave its meaning.
    TFieldDefs defs;
    TFieldDef& def = defs.Add("F", ftString, 20);
    // The size 20 would be invalid for an integer, so changing the type has to reset it to 0.
    def.SetDataType(ftInteger);
    EXPECT_EQ(def.Size(), 0);
    EXPECT_THROW(def.SetSize(4), EDatabaseError);
    EXPECT_STREQ(FieldTypeName(ftLargeint), "LargeInt");
    EXPECT_TRUE(IsBlobType(ftFmtMemo));
    EXPECT_FALSE(IsBlobType(ftCursor));
}

TEST(FieldDefs, OwnerFillsOnUpdateAndHearsOfOtherChangesOnce) {
    TFakeOwner owner;
    TFieldDefs defs(&owner);
    // The fill clears first because a second run over the same list would otherwise be refused for
    // the duplicate names A and B.
    owner.Fill = [](TDefCollection& d) {
        auto& fields = static_cast<TFieldDefs&>(d);
        fields.Clear();
        fields.Add("A", ftInteger);
        fields.Add("B", ftString, 10);
    };
    defs.Update();
    defs.Update();
    // The first Update marked the list as updated, so the second did not reach the owner.
    EXPECT_EQ(owner.Updates, 1);
    EXPECT_EQ(owner.Changes, 0);  // filling is no change
    EXPECT_EQ(defs.Count(), 2);

    defs.Add("C", ftFloat);        // one change per Add, not one per property
    EXPECT_EQ(owner.Changes, 1);
    defs.Items(0).SetRequired(true);
    EXPECT_EQ(owner.Changes, 2);

    // A failing fill leaves the list not updated, so the next Update tries again.
    defs.SetUpdated(false);
    owner.Fill = [](TDefCollection&) { throw EDatabaseError("cursor failed"); };
    EXPECT_THROW(defs.Update(), EDatabaseError);
    EXPECT_FALSE(defs.Updated());
    // Without a Fill the owner leaves the list as it was, so A, B and C survive this update and
    // are what gets copied below.
    owner.Fill = nullptr;
    defs.Update();
    EXPECT_TRUE(defs.Updated());
    EXPECT_EQ(owner.Changes, 2);

    // A copy is a change of the copy only, reported once.
    TFakeOwner other;
    TFieldDefs copy(&other);
    copy.Assign(defs);
    EXPECT_EQ(other.Changes, 1);
    // ASSERT stops the test here on a wrong count, before the indexes below could run past the
    // end.
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Items(1).Name(), "B");
    EXPECT_EQ(copy.Items(1).Size(), 10);
    EXPECT_EQ(copy.Items(2).FieldNo(), 3);
    EXPECT_TRUE(copy.Items(0).Required());
}

// The order matters, since the choice takes the first index that fits: ByNameDesc stands before
// ByName to show that it is passed over. Nothing is cleared here, so the list must not hold these
// names yet.
TIndexDefs& SampleIndexes(TIndexDefs& defs) {
    defs.Add("", "Id", {ixPrimary, ixUnique});
    defs.Add("ByNameDesc", "Last;First", {ixDescending});
    defs.Add("ByName", "Last;First", {});
    defs.Add("ByNameCI", "Last;First;Id", {ixCaseInsensitive});
    defs.Add("ByExpr", "Upper(Last)", {ixExpression});
    return defs;
}

TEST(IndexDefs, ChoosesTheFirstIndexLedByTheFields) {
    TFakeOwner owner;
    TIndexDefs defs(&owner);
    SampleIndexes(defs);
    struct Case {
        const char* Fields;
        bool CaseInsensitive;
        const char* Index;  // nullptr: none
    };
    // "Last;First;Id" is longer than ByName's two fields, so the search goes on to ByNameCI
    // although case-insensitivity was not asked for. The reverse does not hold: "Last" with the
    // flag set skips ByName, and an empty list with it finds nothing because the primary index is
    // case-sensitive.
    const Case cases[] = {
        {"Last;First", false, "ByName"},  // the descending one is skipped
        {"last ; first", false, "ByName"},
        {"Last", false, "ByName"},
        {"Last;First;Id", false, "ByNameCI"},
        {"Last", true, "ByNameCI"},
        {"Id", false, ""},
        {"", false, ""},                  // the primary index
        {"", true, nullptr},
        {"First", false, nullptr},
        {"Las", false, nullptr},          // a name is matched whole
        {"Last;First;Id;X", false, nullptr},
        {"Upper(Last)", false, nullptr},  // expression indexes are never chosen
    };
    for (const Case& c : cases) {
        const TIndexDef* def = defs.GetIndexForFields(c.Fields, c.CaseInsensitive);
        // A null Index has to be handled apart, as comparing a std::string with a null pointer is
        // undefined.
        if (c.Index == nullptr)
            EXPECT_EQ(def, nullptr) << c.Fields;
        else
            EXPECT_TRUE(def != nullptr && def->Name() == c.Index) << c.Fields;
    }
    // Comparing addresses proves that both lookups return the same definition in the list, not an
    // equal one.
    EXPECT_EQ(&defs.FindIndexForFields("LAST"), &defs.Find("byname"));
    EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("First;Last"); }),
              "Table1: No index for fields 'First;Last'");
    EXPECT_EQ(ErrorOf([&] { defs.Find("Other"); }), "Table1: Index 'Other' not found");
    EXPECT_EQ(ErrorOf([&] { defs.Add("byname", "X", {}); }),
              "Table1: Duplicate name 'byname' in TIndexDefs");
    // An expression index keeps its text out of Fields; for a plain index FieldExpression gives
    // the field list instead.
    EXPECT_EQ(defs.Find("ByExpr").FieldExpression(), "Upper(Last)");
    EXPECT_EQ(defs.Find("ByExpr").Fields(), "");
    EXPECT_EQ(defs.Find("ByName").FieldExpression(), "Last;First");
}

TEST(IndexDefs, ChoosingUpdatesFromTheOwnerFirst) {
    TFakeOwner owner;
    TIndexDefs defs(&owner);
    owner.Fill = [](TDefCollection& d) { SampleIndexes(static_cast<TIndexDefs&>(d)); };
    // The list is still empty here, so a result other than null shows that the lookup ran the
    // owner's fill itself.
    EXPECT_EQ(defs.GetIndexForFields("Last", false)->Name(), "ByName");
    EXPECT_EQ(owner.Updates, 1);
    defs.FindIndexForFields("Id");
    EXPECT_EQ(owner.Updates, 1);

    // This copy has no owner, which is why its error text below carries no component name.
    TIndexDefs copy;
    copy.Assign(defs);
    ASSERT_EQ(copy.Count(), defs.Count());
    EXPECT_TRUE(copy.Items(0).Options() == (TIndexOptions{ixPrimary, ixUnique}));
    EXPECT_EQ(copy.Items(3).Fields(), "Last;First;Id");
    EXPECT_EQ(ErrorOf([&] { copy.FindIndexForFields("Nope"); }), "No index for fields 'Nope'");
}

}  // namespace
}  // namespace platform
