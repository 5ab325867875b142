/*
 * The tests check a single TExpToken, covering its value block, argument list, assignment and
 * comparison, and then the pool that recycles nodes. Dirty and ExpectFresh work as a pair: one
 * fills a node with unusual values, the other proves that a reset or a trip through the pool has
 * removed them. Tests on TPoolFixture run with a pool, while the last two start without one and
 * rely on no earlier test leaving one behind. Many nodes live on the stack, so their links are
 * plain pointers and nothing is freed through them.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/expr/tree_builders.h"

namespace quarne {
namespace {

using test::Binary;
using test::Column;
using test::IntConstant;
using test::StringConstant;

bool AllZero(const uint8_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Sets every field to something other than its fresh value.
void Dirty(TExpToken& n, TExpToken* child) {
    n.Text = "x";
    n.Kind = n.Code = n.OptimizationLevel = n.Demoted = n.LevelBeforeDemotion = 7;
    n.CountEstimate = n.CostEstimate = 5;
    n.JoinMark = n.Placed = 1;
    n.ColumnName = n.CorrelationName = "c";
    n.FieldNo = 3;
    // The node's own address serves here only as a pointer that is not null.
    n.Source = &n;
    n.SubQuery = reinterpret_cast<TDataQuery*>(&n);
    n.Value[0] = 0xAB;
    n.IsNull = n.IsParameter = n.CaseInsensitive = 1;
    n.PartialLength = 4;
    n.DataType = n.SubType = n.Scale = 2;
    n.Size = 9;
    n.FromStringConstant = n.SavedDataType = n.SavedSubType = n.SavedScale = 1;
    n.SavedSize = 12;
    // One child hangs in four links and in the argument list. Such a node must be given up singly
    // with ReleaseToken, as FreeTokenTree would reach the child more than once.
    n.Parent = n.Left = n.Right = n.Third = child;
    // Index 2 on an empty list gives three entries, the first two null.
    n.SetArgument(2, child);
    n.LeftOffset = n.RightOffset = n.ThirdOffset = n.FirstArgumentOffset = 8;
    n.WritePosition = n.ReadPosition = 6;
}

// A fresh node has a Size of 0 but still owns one block of 256 zero bytes, and its two estimates
// start at -1, not 0. The ASSERT stops the function before a null Value is read. Fields joined
// with | are zero only if each of them is.
void ExpectFresh(const TExpToken& n) {
    EXPECT_EQ(n.ValueCapacity, 256);
    ASSERT_NE(n.Value, nullptr);
    EXPECT_TRUE(AllZero(n.Value, 256));
    EXPECT_TRUE(n.Text.empty());
    EXPECT_EQ(n.Kind | n.Code | n.OptimizationLevel | n.Demoted | n.LevelBeforeDemotion, 0);
    EXPECT_EQ(n.CountEstimate, -1);
    EXPECT_EQ(n.CostEstimate, -1);
    EXPECT_EQ(n.JoinMark | n.Placed, 0);
    EXPECT_TRUE(n.ColumnName.empty());
    EXPECT_TRUE(n.CorrelationName.empty());
    EXPECT_EQ(n.FieldNo, 0);
    EXPECT_EQ(n.Source, nullptr);
    EXPECT_EQ(n.SubQuery, nullptr);
    EXPECT_EQ(n.IsNull | n.IsParameter | n.CaseInsensitive | n.DataType | n.SubType | n.Scale, 0);
    EXPECT_EQ(n.PartialLength, 0);
    EXPECT_EQ(n.Size, 0);
    EXPECT_EQ(n.FromStringConstant | n.SavedDataType | n.SavedSubType | n.SavedScale, 0);
    EXPECT_EQ(n.SavedSize, 0u);
    EXPECT_EQ(n.Parent, nullptr);
    EXPECT_EQ(n.Left, nullptr);
    EXPECT_EQ(n.Right, nullptr);
    EXPECT_EQ(n.Third, nullptr);
    EXPECT_EQ(n.ArgumentCount(), 0);
    EXPECT_EQ(n.LeftOffset | n.RightOffset | n.ThirdOffset | n.FirstArgumentOffset, 0);
    EXPECT_EQ(n.WritePosition | n.ReadPosition, 0);
}

TEST(ExpToken, FreshNodeHasOneZeroBlock) {
    TExpToken n;
    ExpectFresh(n);
}

TEST(ExpToken, ResetKeepsOneBlockAndReallocatesLargerOrFreedOnes) {
    TExpToken child;
    // Size 0 frees the block, 10 to 256 stay within the first one, and 1000 needs four blocks, or
    // 1024 bytes. Reset must end with one block in each case.
    for (int32_t size : {0, 10, 251, 256, 1000}) {
        SCOPED_TRACE(size);
        TExpToken n;
        uint8_t* const firstBlock = n.Value;
        Dirty(n, &child);
        n.SetSize(size);
        // The whole capacity is filled, not just Size bytes, so a Reset that cleared only the used
        // part would fail. Size 0 leaves no block to fill.
        if (n.Value != nullptr) std::memset(n.Value, 0xCD, n.ValueCapacity);
        n.Reset();
        ExpectFresh(n);
        // A one-block value keeps its block across the reset.
        if (size > 0 && size <= 256) {
            // Addresses are compared only where the block can be reused. For 0 and 1000 a new one
            // is allocated, and it may lie anywhere.
            EXPECT_EQ(n.Value, firstBlock);
        }
    }
}

// Capacity is rounded up to a multiple of 256, so 300 gives 512 and 513 gives 768. A smaller size
// changes Size alone, so the larger block stays until size 0 frees it.
TEST(ExpToken, SetSizeGrowsInBlocksNeverShrinksAndFreesAtZero) {
    TExpToken n;
    std::memset(n.Value, 0x11, 256);
    n.SetSize(300);
    EXPECT_EQ(n.ValueCapacity, 512);
    EXPECT_EQ(n.Size, 300);
    EXPECT_EQ(n.Value[255], 0x11);  // kept
    EXPECT_TRUE(AllZero(n.Value + 256, 256));
    n.SetSize(10);
    EXPECT_EQ(n.ValueCapacity, 512);
    EXPECT_EQ(n.Size, 10);
    n.SetSize(512);
    EXPECT_EQ(n.ValueCapacity, 512);
    n.SetSize(513);
    EXPECT_EQ(n.ValueCapacity, 768);
    n.SetSize(0);
    EXPECT_EQ(n.ValueCapacity, 0);
    EXPECT_EQ(n.Value, nullptr);
    EXPECT_EQ(n.Size, 0);
    // A negative size counts as 0.
    n.SetSize(-5);
    EXPECT_EQ(n.Size, 0);
    // After the block was freed, growing again starts with a new zero-filled one.
    n.SetSize(4);
    EXPECT_EQ(n.ValueCapacity, 256);
    EXPECT_TRUE(AllZero(n.Value, 256));
}

TEST(ExpToken, SetSizeOfTheCurrentSizeKeepsTheBlock) {
    TExpToken n;  // Size 0 with one block: a zero-length value must not lose the block
    n.SetSize(0);
    EXPECT_EQ(n.ValueCapacity, 256);
    n.Size = 600;  // set by hand
    // Size already says 600 while only 256 bytes exist. SetSize must therefore check the capacity
    // as well, even when the size asked for is the current one.
    n.SetSize(600);
    EXPECT_GE(n.ValueCapacity, 600);
}

// Setting an entry past the end fills the gap with nulls, so index 3 on an empty list makes four
// entries. Reading outside the list gives nullptr, and setting a negative index does nothing.
TEST(ExpToken, ArgumentsGrowWithNullEntries) {
    TExpToken n, a;
    n.SetArgument(3, &a);
    ASSERT_EQ(n.ArgumentCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(n.GetArgument(i), nullptr);
    EXPECT_EQ(n.GetArgument(3), &a);
    EXPECT_EQ(n.GetArgument(4), nullptr);
    EXPECT_EQ(n.GetArgument(-1), nullptr);
    n.SetArgument(1, &a);
    EXPECT_EQ(n.ArgumentCount(), 4);
    EXPECT_EQ(n.GetArgument(1), &a);
    n.SetArgument(-1, &a);
    EXPECT_EQ(n.ArgumentCount(), 4);
}

// Assign makes a shallow copy: the value bytes go into the node's own block, while Left, Right,
// Parent and the arguments point to the same nodes as before.
TEST(ExpToken, AssignCopiesFieldsAndSharesChildren) {
    TExpToken child, other, n;
    Dirty(other, &child);
    other.SetSize(700);
    // The pattern runs through all 768 bytes, beyond the Size of 700, so the comparison below
    // proves that the whole capacity is copied.
    for (int i = 0; i < other.ValueCapacity; ++i)
        other.Value[i] = static_cast<uint8_t>(i);
    // This makes the list's capacity differ from its three entries, so that copying the entries
    // alone would not pass the capacity check.
    other.Arguments.reserve(40);
    n.Third = nullptr;
    // A mark that is neither the fresh value 0 nor the 8 that Dirty gives the other node, so
    // either a reset or a copy would show.
    n.LeftOffset = 1;
    n.Assign(other);
    EXPECT_EQ(n.ValueCapacity, other.ValueCapacity);
    EXPECT_EQ(std::memcmp(n.Value, other.Value, other.ValueCapacity), 0);
    EXPECT_NE(n.Value, other.Value);
    EXPECT_EQ(n.Text, "x");
    EXPECT_EQ(n.Kind, 7);
    EXPECT_EQ(n.CountEstimate, 5);
    EXPECT_EQ(n.ColumnName, "c");
    EXPECT_EQ(n.CorrelationName, "c");
    EXPECT_EQ(n.FieldNo, 3);
    // Dirty set Source to the other node's own address, and the pointer is copied as it stands.
    EXPECT_EQ(n.Source, &other);
    EXPECT_EQ(n.Size, 700);
    EXPECT_EQ(n.SavedSize, 12u);
    EXPECT_EQ(n.Parent, &child);
    EXPECT_EQ(n.Left, &child);
    EXPECT_EQ(n.Right, &child);
    // Not copied: Third, the offsets and the positions.
    EXPECT_EQ(n.Third, nullptr);
    EXPECT_EQ(n.LeftOffset, 1);
    EXPECT_EQ(n.RightOffset, 0);
    EXPECT_EQ(n.WritePosition, 0);
    // The list is an exact copy: count, entries and capacity.
    ASSERT_EQ(n.ArgumentCount(), 3);
    EXPECT_EQ(n.GetArgument(2), &child);
    EXPECT_EQ(n.Arguments.capacity(), other.Arguments.capacity());
}

// 1000 bytes took four blocks. Taking over a node with one block copies its bytes but does not
// shrink the 1024.
TEST(ExpToken, AssignIntoALargerBlockKeepsIt) {
    TExpToken n, other;
    n.SetSize(1000);
    other.Value[0] = 42;
    n.Assign(other);
    EXPECT_EQ(n.ValueCapacity, 1024);
    EXPECT_EQ(n.Value[0], 42);
}

// Each case starts from two equal column nodes and changes one field of the second, so that field
// alone decides the result. Text, field number, source and children do not count, and neither do
// the value and null flag of a column.
TEST(SameTokenNode, ComparesTheNodesOwnFieldsOnly) {
    struct TCase {
        const char* name;
        void (*change)(TExpToken& b);
        bool same;
    };
    const TCase cases[] = {
        {"identical", [](TExpToken&) {}, true},
        // Windows-1252: e acute and E acute.
        {"column name case", [](TExpToken& b) { b.ColumnName = "NAME\xC9"; }, true},
        {"correlation name case", [](TExpToken& b) { b.CorrelationName = "ORDERS"; }, true},
        {"other column", [](TExpToken& b) { b.ColumnName = "Names"; }, false},
        {"other correlation", [](TExpToken& b) { b.CorrelationName = ""; }, false},
        {"text", [](TExpToken& b) { b.Text = "other"; }, true},
        {"field number", [](TExpToken& b) { b.FieldNo = 9; }, true},
        {"source", [](TExpToken& b) { b.Source = &b; }, true},
        {"children", [](TExpToken& b) { b.Left = &b; }, true},
        {"kind", [](TExpToken& b) { b.Kind = ExpNodeKind::Binary; }, false},
        {"code", [](TExpToken& b) { b.Code = 4; }, false},
        {"parameter", [](TExpToken& b) { b.IsParameter = 1; }, false},
        {"partial length", [](TExpToken& b) { b.PartialLength = 2; }, false},
        {"case flag", [](TExpToken& b) { b.CaseInsensitive = 1; }, false},
        {"type", [](TExpToken& b) { b.DataType = 6; }, false},
        {"subtype", [](TExpToken& b) { b.SubType = 22; }, false},
        {"size", [](TExpToken& b) { b.Size = 5; }, false},
        {"scale", [](TExpToken& b) { b.Scale = 2; }, false},
        {"null flag of a column", [](TExpToken& b) { b.IsNull = 1; }, true},
        {"value of a column", [](TExpToken& b) { b.Value[0] = 'x'; }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TExpToken a, b;
        for (TExpToken* n : {&a, &b}) {
            n->Kind = ExpNodeKind::Column;
            n->Code = 3;
            // This byte and the one in the "column name case" row are the two cases of one
            // accented letter. Folding only A to Z would find the names different.
            n->ColumnName = "Name\xE9";
            n->CorrelationName = "orders";
            n->Text = "orders.name";
            n->DataType = FieldType::String;
            n->SetSize(11);
        }
        c.change(b);
        EXPECT_EQ(SameTokenNode(a, b), c.same);
        // The result must not depend on which node comes first.
        EXPECT_EQ(SameTokenNode(b, a), c.same);
    }
}

// For constants the null flag and the first Size bytes count. With size 4 these are bytes 0 to 3,
// so a change in byte 4 goes unnoticed and one in byte 3 does not.
TEST(SameTokenNode, ConstantsCompareNullFlagAndValueBytesUpToSize) {
    TExpToken a, b;
    for (TExpToken* n : {&a, &b}) {
        n->Kind = ExpNodeKind::Constant;
        n->DataType = FieldType::Integer;
        n->SetSize(4);
        StoreI32LE(n->Value, 77);
    }
    EXPECT_TRUE(SameTokenNode(a, b));
    b.Value[4] = 1;  // beyond Size
    EXPECT_TRUE(SameTokenNode(a, b));
    b.IsNull = 1;
    EXPECT_FALSE(SameTokenNode(a, b));
    // Taking the flag back leaves the changed byte as the only difference.
    b.IsNull = 0;
    b.Value[3] = 1;
    EXPECT_FALSE(SameTokenNode(a, b));
    // A Size set by hand beyond a freed block is not read.
    a.SetSize(0);
    b.SetSize(0);
    // Both blocks are gone, so a comparison that trusted Size would read 300 bytes from a null
    // pointer.
    a.Size = b.Size = 300;
    EXPECT_TRUE(SameTokenNode(a, b));
}

TEST(SameTokenNode, BinaryOperatorsDiffer) {
    TExpToken plus, minus;
    plus.Kind = minus.Kind = ExpNodeKind::Binary;
    plus.Code = ExpOpCode::Add;
    minus.Code = ExpOpCode::Subtract;
    EXPECT_FALSE(SameTokenNode(plus, minus));
}

// The pool.

class PooledExpToken : public test::TPoolFixture {};

// Taking nodes from an empty pool creates them and leaves the count at 0. Of the 257 given back,
// the pool keeps MaxFree, which is 256.
TEST_F(PooledExpToken, PopFromEmptyCreatesAndPushKeepsUpTo256) {
    TExpTokenStack* pool = ExpTokenPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->Count(), 0);
    std::vector<TExpToken*> nodes;
    for (int i = 0; i < 257; ++i)
        nodes.push_back(NewToken());
    EXPECT_EQ(pool->Count(), 0);
    // The loop variable is a reference because ReleaseToken sets the pointer it is given to null,
    // here the entry in the vector.
    for (TExpToken*& n : nodes) {
        ReleaseToken(n);
        EXPECT_EQ(n, nullptr);
    }
    // The 257th was destroyed (LeakSanitizer would see it otherwise).
    EXPECT_EQ(pool->Count(), TExpTokenStack::MaxFree);
    TExpToken* none = nullptr;
    ReleaseToken(none);
    pool->Push(none);
    EXPECT_EQ(pool->Count(), TExpTokenStack::MaxFree);
}

// The pool hands out the node given back last. The address is kept separately, since releasing the
// node clears n.
TEST_F(PooledExpToken, PopReturnsTheLastPushedNodeReset) {
    TExpToken* child = NewToken();
    TExpToken* n = NewToken();
    TExpToken* const address = n;
    n->SetSize(1000);
    std::memset(n->Value, 0xEE, n->ValueCapacity);
    Dirty(*n, child);
    ReleaseToken(n);
    TExpToken* again = NewToken();
    EXPECT_EQ(again, address);
    ExpectFresh(*again);  // one zero-filled block again
    ReleaseToken(again);
    // Releasing n did not release the child it pointed to, so the child goes back by itself and
    // the count ends at 2.
    ReleaseToken(child);
    EXPECT_EQ(ExpTokenPool()->Count(), 2);
}

TEST_F(PooledExpToken, FreeTokenTreeGivesEveryNodeBack) {
    TExpToken* tree =
        Binary(ExpOpCode::And, Binary(ExpOpCode::Equal, Column("a"), IntConstant(1), "="),
               test::Function(ExpFunctionCode::Coalesce, "COALESCE",
                              {Column("b"), nullptr, StringConstant("x")}),
               "AND");
    // Third is followed as well. The eight nodes are AND, "=", a, 1, COALESCE, b, "x" and this 3;
    // the null argument is skipped.
    tree->Third = IntConstant(3);
    FreeTokenTree(tree);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(ExpTokenPool()->Count(), 8);
    FreeTokenTree(tree);  // nullptr is ignored
}

// The chain leans left for 20000 levels and has 40001 nodes. A walk that called itself for each
// level would run out of the small stack.
TEST_F(PooledExpToken, FreeTokenTreeHandlesVeryDeepTrees) {
    TExpToken* tree = Column("x");
    for (int i = 0; i < 20000; ++i)
        tree = Binary(ExpOpCode::Add, tree, IntConstant(i), "+");
    test::RunOnSmallStack([&] { FreeTokenTree(tree); });
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(ExpTokenPool()->Count(), TExpTokenStack::MaxFree);
}

TEST_F(PooledExpToken, ConcurrentTakersAndGiversShareThePool) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            std::vector<TExpToken*> held;
            for (int round = 0; round < 2000; ++round) {
                held.push_back(NewToken());
                held.back()->Text = "t";
                // Nodes go back in groups of three. Of 2000 rounds the last two leave a node each,
                // which the loop at the end returns.
                if (round % 3 == 2) {
                    for (TExpToken*& n : held)
                        ReleaseToken(n);
                    held.clear();
                }
            }
            for (TExpToken*& n : held)
                ReleaseToken(n);
        });
    }
    for (std::thread& t : threads)
        t.join();
    // How many nodes remain depends on how the threads interleave, so only the upper limit can be
    // checked.
    EXPECT_LE(ExpTokenPool()->Count(), TExpTokenStack::MaxFree);
}

TEST(ExpTokenWithoutPool, NodesAreCreatedAndDestroyed) {
    // The result means something only if no pool is present; then NewToken creates the node and
    // ReleaseToken destroys it.
    ASSERT_EQ(ExpTokenPool(), nullptr);
    TExpToken* n = NewToken();
    ExpectFresh(*n);
    ReleaseToken(n);
    EXPECT_EQ(n, nullptr);
    TExpToken* tree = Binary(ExpOpCode::Or, Column("a"), Column("b"), "OR");
    FreeTokenTree(tree);
    EXPECT_EQ(tree, nullptr);
}

// A second create keeps the existing pool, and a second free does nothing. One node lies in the
// pool when it is freed, so freeing also covers a pool that is not empty.
TEST(ExpTokenWithoutPool, PoolIsCreatedOnceAndFreedAgain) {
    CreateExpTokenPool();
    TExpTokenStack* first = ExpTokenPool();
    CreateExpTokenPool();
    EXPECT_EQ(ExpTokenPool(), first);
    TExpToken* n = NewToken();
    ReleaseToken(n);
    FreeExpTokenPool();
    EXPECT_EQ(ExpTokenPool(), nullptr);
    FreeExpTokenPool();
}

}  // namespace
}  // namespace quarne
