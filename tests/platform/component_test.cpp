// Ownership, destruction order, free notification, names and Assign of the platform's
// component classes.
#include "platform/classes/component.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/exception.h"

namespace platform {
namespace {

// Where a component was: freed components are compared by their addresses, as a pointer's
// value is not to be used once its object is gone.
std::uintptr_t Address(const TComponent* component) {
    return reinterpret_cast<std::uintptr_t>(component);
}
using TAddresses = std::vector<std::uintptr_t>;

// Records what happens to it in a log shared by the components of one test.
class TProbe : public TComponent {
public:
    TProbe(TComponent* owner, std::vector<std::string>& log, const std::string& name)
        : TComponent(owner), Log(log) {
        SetName(name);
    }
    // Children are marked by their owner before their destructors run; a component freed
    // directly marks itself, as descendants that look at csDestroying do.
    ~TProbe() override {
        bool marked = ComponentState().Contains(csDestroying);
        Destroying();
        Log.push_back("free " + Name() + (marked ? "" : " (not destroying)"));
    }
    std::string ClassName() const override { return "TProbe"; }

    TAddresses Removed;
    TAddresses Inserted;

protected:
    void Notification(TComponent* component, TOperation operation) override {
        (operation == opRemove ? Removed : Inserted).push_back(Address(component));
        TComponent::Notification(component, operation);
    }

private:
    std::vector<std::string>& Log;
};

TEST(ComponentTest, OwnerFreesItsComponentsLastInsertedFirst) {
    std::vector<std::string> log;
    auto* owner = new TProbe(nullptr, log, "Owner");
    auto* a = new TProbe(owner, log, "A");
    new TProbe(owner, log, "B");
    new TProbe(a, log, "A1");
    new TProbe(owner, log, "C");
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(a->ComponentIndex(), 0);
    EXPECT_EQ(owner->FindComponent("b"), owner->Components(1));
    EXPECT_THROW(owner->Components(3), std::out_of_range);

    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"free Owner (not destroying)", "free C", "free B", "free A", "free A1"}));
}

TEST(ComponentTest, DeletingAComponentTakesItOutOfItsOwner) {
    std::vector<std::string> log;
    TProbe owner(nullptr, log, "Owner");
    auto* a = new TProbe(&owner, log, "A");
    auto* b = new TProbe(&owner, log, "B");
    EXPECT_EQ(owner.Inserted, (TAddresses{Address(a), Address(b)}));
    const std::uintptr_t aWas = Address(a);
    delete a;
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    // The owner passes the removal on to its other components.
    EXPECT_EQ(owner.Removed, (TAddresses{aWas}));
    EXPECT_EQ(b->Removed, (TAddresses{aWas}));

    owner.RemoveComponent(b);
    EXPECT_EQ(b->Owner(), nullptr);
    EXPECT_EQ(owner.ComponentCount(), 0);
    delete b;  // no owner holds it any more
}

TEST(ComponentTest, FreeNotificationTellsTheAskerBothWays) {
    std::vector<std::string> log;
    TProbe formA(nullptr, log, "FormA");
    TProbe formB(nullptr, log, "FormB");
    auto* session = new TProbe(&formA, log, "Session");
    auto* database = new TProbe(&formB, log, "Database");
    auto* table = new TProbe(&formB, log, "Table");

    session->FreeNotification(database);  // the database wants to hear of the session's end
    session->FreeNotification(table);
    session->RemoveFreeNotification(table);
    const std::uintptr_t sessionWas = Address(session);
    delete session;
    EXPECT_EQ(database->Removed, (TAddresses{sessionWas}));
    EXPECT_TRUE(table->Removed.empty());
    EXPECT_EQ(formA.Removed, (TAddresses{sessionWas}));

    // The other way round: the asker freed first leaves no pointer behind.
    auto* other = new TProbe(&formA, log, "Other");
    other->FreeNotification(database);
    const std::uintptr_t databaseWas = Address(database);
    delete database;
    EXPECT_EQ(other->Removed, (TAddresses{databaseWas}));
    delete other;  // would touch the freed database if it still held it
}

TEST(ComponentTest, DestroyingMarksEverythingOwned) {
    std::vector<std::string> log;
    TProbe owner(nullptr, log, "Owner");
    auto* a = new TProbe(&owner, log, "A");
    auto* a1 = new TProbe(a, log, "A1");
    owner.Destroying();
    EXPECT_TRUE(a->ComponentState().Contains(csDestroying));
    EXPECT_TRUE(a1->ComponentState().Contains(csDestroying));

    owner.SetDesigning(true);
    auto* b = new TProbe(&owner, log, "B");
    EXPECT_TRUE(a1->ComponentState().Contains(csDesigning));
    EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
}

TEST(ComponentTest, NameRules) {
    std::vector<std::string> log;
    TProbe owner(nullptr, log, "Owner");
    auto* a = new TProbe(&owner, log, "Table1");
    auto* b = new TProbe(&owner, log, "");

    struct TCase {
        std::string Name;
        const char* Message;  // nullptr: accepted
    } cases[] = {
        {"_x9", nullptr},
        {"TABLE1", "A component named TABLE1 already exists"},
        {"9x", "\"9x\" is not a valid component name"},
        {"a b", "\"a b\" is not a valid component name"},
        {"Tab\xE9", "\"Tab\xE9\" is not a valid component name"},
        {"", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string before = b->Name();
        try {
            b->SetName(c.Name);
            EXPECT_EQ(c.Message, nullptr);
            EXPECT_EQ(b->Name(), c.Name);
        } catch (const EComponentError& e) {
            ASSERT_NE(c.Message, nullptr);
            EXPECT_STREQ(e.what(), c.Message);
            EXPECT_EQ(b->Name(), before);
        }
    }
    a->SetName("table1");  // its own name in another case
    EXPECT_EQ(a->Name(), "table1");

    // Taking over a component whose name the new owner has already is refused.
    TProbe other(nullptr, log, "Other");
    auto* clash = new TProbe(&other, log, "Table1");
    EXPECT_THROW(owner.InsertComponent(clash), EComponentError);
    EXPECT_EQ(clash->Owner(), &other);
}

TEST(ComponentTest, AssignWithoutAConversionRaises) {
    std::vector<std::string> log;
    TProbe a(nullptr, log, "A");
    TComponent b(nullptr);
    try {
        b.Assign(a);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TProbe to a TComponent.");
    }
}

}  // namespace
}  // namespace platform
