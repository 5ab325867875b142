// The byte forms of expression trees: the record layout, round trips, the older form's
// argument links, and damaged or truncated buffers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "tests/expr/tree_builders.h"

namespace quarne {
namespace {

using namespace test;

// One record as a reader of the wire sees it: the items' lengths and bytes.
struct TItem {
    // Position of the item's 4-byte length, not of its contents. Tests that damage a buffer write
    // a length at Offset and contents at Offset + 4.
    uint32_t Offset;
    // A copy, so the items stay usable after the buffer is changed or resized.
    std::vector<uint8_t> Bytes;
    // Meant for the items that are four bytes long, such as the size, the child offsets and the
    // argument count.
    uint32_t U32() const { return LoadU32LE(Bytes.data()); }
};

// Splits one record into its items by stepping over each length and the bytes after it. The caller
// must pass the start of a complete record and the number of items of its form: 18 with argument
// lists, 17 in the older form.
std::vector<TItem> ItemsAt(const std::vector<uint8_t>& buffer, uint32_t at, int count) {
    std::vector<TItem> items;
    for (int i = 0; i < count; ++i) {
        const uint32_t length = LoadU32LE(buffer.data() + at);
        items.push_back(
            {at, std::vector<uint8_t>(buffer.begin() + at + 4, buffer.begin() + at + 4 + length)});
        // The next item starts right after this one; there is no padding.
        at += 4 + length;
    }
    return items;
}

// Gives a missing node the text "-", so tables can expect an absent child without a null check. A
// minus node with that text would look the same, so such tables should not use one as a child.
std::string Texts(const TExpToken* n) {
    return n == nullptr ? "-" : n->Text;
}

// Position just past the record's last item, which is where the next record starts. Needs at least
// one item.
uint32_t RecordEnd(const std::vector<TItem>& items) {
    return items.back().Offset + 4 + static_cast<uint32_t>(items.back().Bytes.size());
}

TEST(TokenTreeBytes, NullRootWritesNothingAndEmptyBufferReadsNothing) {
    // The three leftover bytes show that the writer empties the buffer even when there is nothing
    // to write.
    std::vector<uint8_t> buffer{1, 2, 3};
    EXPECT_EQ(WriteTokenTreeWithLists(nullptr, buffer), 0);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(WriteTokenTree(nullptr, buffer), 0);
    // The root pointer starts out non-null, so the checks below prove that the reader sets it to
    // null itself. Both ways of having no data are tried: a null buffer with a length, and a
    // length of 0.
    TExpToken sentinel;
    TExpToken* root = &sentinel;
    EXPECT_EQ(ReadTokenTree(nullptr, 100, root), 0);
    EXPECT_EQ(root, nullptr);
    root = &sentinel;
    EXPECT_EQ(ReadTokenTree(buffer.data(), 0, root), 0);
    EXPECT_EQ(root, nullptr);
}

TEST(TokenTreeBytes, SingleConstantRecordLayout) {
    TTokenTreePtr node(NewToken());
    node->Kind = ExpNodeKind::Constant;
    std::vector<uint8_t> buffer;
    const int32_t written = WriteTokenTreeWithLists(node.get(), buffer);
    ASSERT_EQ(written, static_cast<int32_t>(buffer.size()));
    const auto items = ItemsAt(buffer, 0, 18);
    EXPECT_EQ(RecordEnd(items), buffer.size());
    // The contents add up to 34 bytes and the 18 lengths to 72, so an empty node takes 106 bytes.
    // The zeros are the text, the column name and the value; each still has its length written,
    // which keeps the item numbers fixed.
    const uint32_t lengths[18] = {0, 1, 1, 1, 0, 2, 4, 0, 1, 4, 1, 1, 1, 1, 4, 4, 4, 4};
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(items[i].Bytes.size(), lengths[i]) << "item " << i;
    EXPECT_EQ(items[1].Bytes[0], ExpNodeKind::Constant);
    // An offset of 0 can mean "no child" because the root's own record starts there, so no child
    // ever can.
    EXPECT_EQ(items[14].U32(), 0u);  // left
    EXPECT_EQ(items[15].U32(), 0u);  // right
    EXPECT_EQ(items[16].U32(), 0u);  // argument count
    EXPECT_EQ(items[17].U32(), 0u);  // first argument

    TExpToken* back = nullptr;
    // The reader returns the number of bytes it used, here the whole buffer.
    EXPECT_EQ(ReadTokenTree(buffer.data(), written, back), written);
    // Takes ownership at once, so the tree is freed whatever the checks below do.
    TTokenTreePtr guard(back);
    EXPECT_TRUE(SameTokenNode(*node, *back));
    EXPECT_TRUE(back->Text.empty());
    EXPECT_EQ(back->ValueCapacity, 256);  // an empty value keeps the node's block
}

TEST(TokenTreeBytes, RecordItemsCarryTheirFieldsLittleEndian) {
    // The fields get values that differ from their defaults and, where wider than a byte, have a
    // different value in each byte, so a swapped item or a wrong byte order shows.
    TTokenTreePtr n(StringConstant("abc"));
    n->Text = "'abc'";
    n->Code = 0x21;
    n->OptimizationLevel = 2;
    n->ColumnName = "Col";
    n->FieldNo = 0x0102;
    n->PartialLength = 0x01020304;
    n->CaseInsensitive = 1;
    n->SubType = 31;
    n->Scale = 3;
    std::vector<uint8_t> buffer;
    WriteTokenTreeWithLists(n.get(), buffer);
    const auto items = ItemsAt(buffer, 0, 18);
    EXPECT_EQ(std::string(items[0].Bytes.begin(), items[0].Bytes.end()), "'abc'");
    EXPECT_EQ(items[2].Bytes[0], 0x21);
    EXPECT_EQ(items[3].Bytes[0], 2);
    EXPECT_EQ(std::string(items[4].Bytes.begin(), items[4].Bytes.end()), "Col");
    // 0x0102 goes out with its low byte first.
    EXPECT_EQ(items[5].Bytes, (std::vector<uint8_t>{0x02, 0x01}));
    // The size of "abc" is 4 because it counts the terminating zero, which is also sent with the
    // value.
    EXPECT_EQ(items[6].U32(), 4u);
    EXPECT_EQ(items[7].Bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(items[8].Bytes[0], 0);
    EXPECT_EQ(items[9].Bytes, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(items[10].Bytes[0], 1);
    EXPECT_EQ(items[11].Bytes[0], FieldType::String);
    EXPECT_EQ(items[12].Bytes[0], 31);
    EXPECT_EQ(items[13].Bytes[0], 3);
}

// (a = 1 AND UPPER(Name) LIKE 'X%') OR Qty BETWEEN -1 AND 10 OR Code IN (1, 2, 3) OR
// SUBSTRING(Memo FROM 2 FOR 3) = <a 1,000-byte BLOB constant> OR x = NULL
TExpToken* SampleTree() {
    // Builds one tree with the node kinds the byte forms have to carry: operators, functions,
    // predicates with lists, a string comparison, a large value and a NULL. The caller owns the
    // root, and with it all nodes below.
    TExpToken* upper = Function(ExpFunctionCode::Upper, "UPPER", {Column("Name")});
    upper->DataType = FieldType::String;
    upper->SetSize(21);
    TExpToken* like = Predicate(ExpOpCode::Like, "LIKE", {upper, StringConstant("X%")});
    TExpToken* eq = Binary(ExpOpCode::Equal, Column("a"), IntConstant(1), "=");
    // Set on nodes below the root, so that fields of inner records are tested as well.
    eq->Left->FieldNo = 4;
    eq->OptimizationLevel = 2;
    TExpToken* between =
        Predicate(ExpOpCode::Between, "BETWEEN",
                  {Column("Qty"), Unary(ExpOpCode::Negate, IntConstant(1), "-"), IntConstant(10)});
    TExpToken* in = Predicate(ExpOpCode::InList, "IN",
                              {Column("Code"), IntConstant(1), IntConstant(2), IntConstant(3)});
    TExpToken* blob = NewToken();
    blob->Kind = ExpNodeKind::Constant;
    blob->DataType = FieldType::Blob;
    blob->SubType = FieldSubType::Memo;
    blob->SetSize(1000);
    // Multiplying by 7 walks through all 256 byte values before it repeats, for example 37 * 7 =
    // 259 is stored as 3. Shifted or lost bytes therefore show up.
    for (int i = 0; i < 1000; ++i)
        blob->Value[i] = static_cast<uint8_t>(i * 7);
    TExpToken* substring = Function(ExpFunctionCode::Substring, "SUBSTRING",
                                    {Column("Memo"), IntConstant(2), IntConstant(3)});
    TExpToken* cmp = Binary(ExpOpCode::Equal, substring, blob, "=");
    // Built as a binary node and then turned into a string comparison, which keeps its operands in
    // Left and Right in the same way.
    cmp->Kind = ExpNodeKind::StringCompare;
    cmp->PartialLength = 3;
    cmp->CaseInsensitive = 1;
    TExpToken* isNull = Binary(ExpOpCode::Equal, Column("x"), NullConstant(), "IS NULL");
    TExpToken* tree = Binary(ExpOpCode::And, eq, like, "AND");
    // Each condition becomes the right side of a new OR, so the tree leans left and the AND ends
    // up deepest.
    for (TExpToken* next : {between, in, cmp, isNull})
        tree = Binary(ExpOpCode::Or, tree, next, "OR");
    return tree;
}

TEST(TokenTreeBytes, ArgumentListFormRoundTrips) {
    TTokenTreePtr tree(SampleTree());
    // Three steps left of the root is the innermost OR. The name is set there to show that it is
    // missing after the round trip.
    tree->Left->Left->Left->CorrelationName = "orders";  // does not travel
    std::vector<uint8_t> buffer;
    const int32_t written = WriteTokenTreeWithLists(tree.get(), buffer);
    ASSERT_EQ(written, static_cast<int32_t>(buffer.size()));
    TExpToken* back = nullptr;
    ASSERT_EQ(ReadTokenTree(buffer.data(), written, back), written);
    TTokenTreePtr guard(back);
    ExpectSameTravellingTree(tree.get(), back);
    EXPECT_TRUE(back->Left->Left->Left->CorrelationName.empty());
    // Rewriting what was read gives the same bytes.
    std::vector<uint8_t> again;
    // Equal bytes also cover fields that the node comparison might not look at.
    WriteTokenTreeWithLists(back, again);
    EXPECT_EQ(again, buffer);
}

TEST(TokenTreeBytes, ChildOffsetsFollowThePreOrderLayout) {
    TTokenTreePtr tree(
        Binary(ExpOpCode::Or, Binary(ExpOpCode::Equal, Column("a"), Column("b"), "="),
               Function(ExpFunctionCode::Pos, "POS", {Column("c"), Column("d")}), "OR"));
    std::vector<uint8_t> buffer;
    WriteTokenTreeWithLists(tree.get(), buffer);
    // Records in pre-order: OR, =, a, b, POS, c, d.
    std::vector<std::vector<TItem>> records;
    // The loop has no step of its own: each record's end is the start of the next, and the last
    // one has to end exactly at the buffer's end.
    for (uint32_t at = 0; at < buffer.size();) {
        records.push_back(ItemsAt(buffer, at, 18));
        at = RecordEnd(records.back());
    }
    ASSERT_EQ(records.size(), 7u);
    const char* texts[] = {"OR", "=", "a", "b", "POS", "c", "d"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(std::string(records[i][0].Bytes.begin(), records[i][0].Bytes.end()), texts[i]);
    const auto start = [&](size_t i) { return records[i][0].Offset; };
    // Offsets count from the start of the buffer. The right child of the OR is record 4, not 2,
    // because the whole left subtree (=, a, b) is written before it.
    EXPECT_EQ(records[0][14].U32(), start(1));
    EXPECT_EQ(records[0][15].U32(), start(4));
    EXPECT_EQ(records[1][14].U32(), start(2));
    EXPECT_EQ(records[1][15].U32(), start(3));
    EXPECT_EQ(records[4][16].U32(), 2u);
    // Only the first argument's offset is stored, along with the count. The second one, d, follows
    // where c ends.
    EXPECT_EQ(records[4][17].U32(), start(5));
}

TEST(TokenTreeBytes, ArgumentsAreWrittenUpToTheFirstMissingOne) {
    struct TCase {
        // One entry per argument slot; false leaves the slot empty.
        std::initializer_list<bool> present;
        // Length of the run of filled slots at the start, which is all that comes back.
        int32_t readCount;
    };
    for (const TCase& c :
         {TCase{{true, true, false}, 2}, TCase{{true, false, true}, 1}, TCase{{false, true}, 0}}) {
        TTokenTreePtr f(NewToken());
        f->Kind = ExpNodeKind::Function;
        f->Code = ExpFunctionCode::Coalesce;
        int32_t i = 0;
        for (bool p : c.present) {
            // The text carries the slot number, so the check below can tell that the right
            // arguments survived. With slots 0 and 2 filled and 1 empty, just a0 is written.
            f->SetArgument(i, p ? Column("a" + std::to_string(i)) : nullptr);
            ++i;
        }
        std::vector<uint8_t> buffer;
        const int32_t written = WriteTokenTreeWithLists(f.get(), buffer);
        TExpToken* back = nullptr;
        ASSERT_EQ(ReadTokenTree(buffer.data(), written, back), written);
        TTokenTreePtr guard(back);
        // An assertion, as the loop after it reads that many arguments.
        ASSERT_EQ(back->ArgumentCount(), c.readCount);
        for (int32_t k = 0; k < c.readCount; ++k)
            EXPECT_EQ(back->GetArgument(k)->Text, "a" + std::to_string(k));
    }
}

TEST(TokenTreeBytes, ReaderKeepsEmptyEntriesOfACountWithoutFirstArgument) {
    // Another writer may announce entries without a first argument: they stay empty.
    TTokenTreePtr f(NewToken());
    f->Kind = ExpNodeKind::Function;
    std::vector<uint8_t> buffer;
    WriteTokenTreeWithLists(f.get(), buffer);
    const auto items = ItemsAt(buffer, 0, 18);
    // Overwrites the count in place and leaves the first argument's offset, item 17, at 0. That
    // combination is what marks the entries as empty.
    StoreU32LE(buffer.data() + items[16].Offset + 4, 3);
    TExpToken* back = nullptr;
    ReadTokenTree(buffer.data(), static_cast<int32_t>(buffer.size()), back);
    TTokenTreePtr guard(back);
    ASSERT_EQ(back->ArgumentCount(), 3);
    EXPECT_EQ(back->GetArgument(0), nullptr);
}

// A left-deep chain, as a long run of OR or + builds it, with an IN list at the bottom: the
// whole tree is depth + 1 deep.
TExpToken* DeepChain(int depth) {
    // The column and the constant sit one level below the IN node, so this part is two levels deep
    // before any + is added.
    TExpToken* tree = Predicate(ExpOpCode::InList, "IN", {Column("x"), IntConstant(1)});
    for (int i = 0; i < depth; ++i)
        tree = Binary(ExpOpCode::Add, tree, IntConstant(i), "+");
    return tree;
}

TEST(TokenTreeBytes, VeryDeepTreesAreWrittenWithoutRecursionButNotReadBack) {
    // At this depth one stack frame per level would not fit on a small stack, so the writers and
    // LinkArgumentChains have to get by without recursion.
    TTokenTreePtr tree(DeepChain(20000));
    std::vector<uint8_t> buffer, older;
    int32_t written = 0;
    bool refused = false;
    // The results are captured by reference and checked after the call, so the work itself is all
    // that runs on the small stack.
    RunOnSmallStack([&] {
        written = WriteTokenTreeWithLists(tree.get(), buffer);
        TExpToken* back = nullptr;
        try {
            ReadTokenTree(buffer.data(), written, back);
        } catch (const EEngineError& e) {
            // The reader must answer with its normal error for bad data, not by running out of
            // stack.
            refused = e.ErrorCode == QUARNE_REMOTEUNKNOWN;
        }
        // Runs after the list form was written, because it moves the arguments out of their lists.
        LinkArgumentChains(tree.get());
        WriteTokenTree(tree.get(), older);
    });
    EXPECT_GT(written, 0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(Texts(tree->Left->Left), "+");
    EXPECT_FALSE(older.empty());
}

TEST(TokenTreeBytes, ReaderTakesTreesUpToTheDepthLimit) {
    // Both the last depth below the limit and the limit itself must be read.
    for (const int depth : {MaxTokenTreeDepth - 1, MaxTokenTreeDepth}) {
        TTokenTreePtr tree(DeepChain(depth - 2));  // the IN list adds two levels
        ASSERT_EQ(TokenTreeDepth(tree.get()), depth);
        std::vector<uint8_t> buffer;
        const int32_t written = WriteTokenTreeWithLists(tree.get(), buffer);
        TExpToken* back = nullptr;
        EXPECT_EQ(ReadTokenTree(buffer.data(), written, back), written);
        TTokenTreePtr guard(back);
        EXPECT_EQ(TokenTreeDepth(back), depth);
        ExpectSameTravellingTree(tree.get(), back);
    }
    // MaxTokenTreeDepth - 1 plus nodes and the two levels of the IN list make a tree exactly one
    // level too deep.
    TTokenTreePtr tooDeep(DeepChain(MaxTokenTreeDepth - 1));
    std::vector<uint8_t> buffer;
    const int32_t written = WriteTokenTreeWithLists(tooDeep.get(), buffer);
    TExpToken* back = nullptr;
    EXPECT_THROW(ReadTokenTree(buffer.data(), written, back), EEngineError);
    // After a refusal the caller gets no partial tree and has nothing to free.
    EXPECT_EQ(back, nullptr);
}

// The older form.

TEST(TokenTreeBytes, OlderFormWritesSeventeenItemsWithThirdLinks) {
    TTokenTreePtr f(
        Function(ExpFunctionCode::If, "IF", {Column("c"), IntConstant(1), IntConstant(2)}));
    LinkArgumentChains(f.get());
    // Linking moves the arguments out of the list into Left, Right and Third, so no node is owned
    // twice.
    EXPECT_EQ(f->ArgumentCount(), 0);
    std::vector<uint8_t> buffer;
    // This form has no argument count. Its 17th item is the offset of Third, where the list form
    // has the count.
    const int32_t written = WriteTokenTree(f.get(), buffer);
    ASSERT_EQ(written, static_cast<int32_t>(buffer.size()));
    std::vector<std::vector<TItem>> records;
    for (uint32_t at = 0; at < buffer.size();) {
        records.push_back(ItemsAt(buffer, at, 17));
        at = RecordEnd(records.back());
    }
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0][14].U32(), records[1][0].Offset);  // Left = condition
    EXPECT_EQ(records[0][15].U32(), records[2][0].Offset);  // Right = value if true
    EXPECT_EQ(records[0][16].U32(), records[3][0].Offset);  // Third = value if false
    EXPECT_EQ(std::string(records[3][0].Bytes.begin(), records[3][0].Bytes.end()), "2");
}

TEST(LinkArgumentChains, EachFunctionAndPredicateGetsItsLinks) {
    struct TCase {
        const char* name;
        TExpToken* (*make)();
        const char* left;
        const char* right;
        // Text of the right child's own right child, where a third operand usually hangs.
        const char* rightRight;
        const char* third;
    };
    // Left holds the operand that is worked on, whatever its place in the argument list: REPLACE,
    // POS and TRIM name it last, so their arguments change places. A third operand hangs below
    // Right, except for IF, which puts its false value in Third.
    const TCase cases[] = {
        {"SUBSTRING",
         [] {
             return Function(ExpFunctionCode::Substring, "SUBSTRING",
                             {Column("s"), IntConstant(2), IntConstant(3)});
         },
         "s", "2", "3", "-"},
        {"SUBSTRING without length",
         [] {
             return Function(ExpFunctionCode::Substring, "SUBSTRING",
                             {Column("s"), IntConstant(2)});
         },
         "s", "2", "-", "-"},
        {"REPLACE",
         [] {
             return Function(ExpFunctionCode::Replace, "REPLACE",
                             {Column("search"), Column("with"), Column("in")});
         },
         "in", "search", "with", "-"},
        {"POS",
         [] {
             return Function(ExpFunctionCode::Pos, "POS", {Column("search"), Column("in")});
         },
         "in", "search", "-", "-"},
        {"TRIM BOTH",
         [] {
             return Function(ExpFunctionCode::TrimBoth, "TRIM", {Column("c"), Column("s")});
         },
         "s", "c", "-", "-"},
        {"CAST",
         [] {
             return Function(ExpFunctionCode::Cast, "CAST",
                             {Column("v"), IntConstant(10), IntConstant(2)});
         },
         "v", "10", "2", "-"},
        {"CAST without arguments",
         [] { return Function(ExpFunctionCode::Cast, "CAST", {Column("v")}); }, "v", "-", "-", "-"},
        {"IF",
         [] {
             return Function(ExpFunctionCode::If, "IF", {Column("c"), Column("t"), Column("f")});
         },
         "c", "t", "-", "f"},
        {"ROUND",
         [] {
             return Function(ExpFunctionCode::Round, "ROUND", {Column("n"), IntConstant(2)});
         },
         "n", "2", "-", "-"},
        {"SUM", [] { return Function(ExpFunctionCode::Sum, "SUM", {Column("n")}); }, "n", "-", "-",
         "-"},
        {"EXTRACT DAY",
         [] { return Function(ExpFunctionCode::ExtractDay, "EXTRACT", {Column("d")}); }, "d", "-",
         "-", "-"},
        {"LIKE",
         [] {
             return Predicate(ExpOpCode::NotLike, "NOT LIKE", {Column("s"), Column("p")});
         },
         "s", "p", "-", "-"},
        {"BETWEEN",
         [] {
             return Predicate(ExpOpCode::Between, "BETWEEN",
                              {Column("x"), IntConstant(1), IntConstant(9)});
         },
         "x", "1", "9", "-"},
        {"IN list",
         [] {
             return Predicate(ExpOpCode::InList, "IN",
                              {Column("x"), IntConstant(1), IntConstant(2), IntConstant(3)});
         },
         "x", "1", "2", "-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTokenTreePtr tree(c.make());
        LinkArgumentChains(tree.get());
        // The old list must be empty, or the moved nodes would be freed twice.
        EXPECT_EQ(tree->ArgumentCount(), 0);
        EXPECT_EQ(Texts(tree->Left), c.left);
        EXPECT_EQ(Texts(tree->Right), c.right);
        // Right may be missing, as with SUM, so its child is only read when it exists.
        EXPECT_EQ(Texts(tree->Right == nullptr ? nullptr : tree->Right->Right), c.rightRight);
        EXPECT_EQ(Texts(tree->Third), c.third);
    }
}

TEST(LinkArgumentChains, InListChainsEveryValueThroughRight) {
    TTokenTreePtr in(Predicate(ExpOpCode::NotInList, "NOT IN",
                               {Column("x"), IntConstant(1), IntConstant(2), IntConstant(3)}));
    LinkArgumentChains(in.get());
    std::string chain;
    // The values form a chain in which each one is the Right of the value before, so a list of any
    // length fits into one child link.
    for (const TExpToken* v = in->Right; v != nullptr; v = v->Right)
        chain += v->Text;
    EXPECT_EQ(chain, "123");
    std::vector<uint8_t> buffer;
    WriteTokenTree(in.get(), buffer);
    // Pre-order: NOT IN, x, 1, 2, 3 (each value the right child of the one before).
    uint32_t at = 0;
    std::string order;
    while (at < buffer.size()) {
        // The older form has 17 items per record; reading 18 would run into the next record.
        const auto items = ItemsAt(buffer, at, 17);
        order += std::string(items[0].Bytes.begin(), items[0].Bytes.end()) + ",";
        at = RecordEnd(items);
    }
    EXPECT_EQ(order, "NOT IN,x,1,2,3,");
}

TEST(LinkArgumentChains, NestedArgumentsAndOperandsAreLinkedToo) {
    // UPPER(Name) = 'X' as a string comparison, and a function inside a function.
    TExpToken* upper = Function(ExpFunctionCode::Upper, "UPPER", {Column("Name")});
    // The raw pointers to inner nodes stay good after linking, because nodes are moved between
    // links and not replaced.
    TExpToken* cmp = Binary(ExpOpCode::Equal, upper, StringConstant("X"), "=");
    cmp->Kind = ExpNodeKind::StringCompare;
    TExpToken* length = Function(ExpFunctionCode::Length, "LENGTH",
                                 {Function(ExpFunctionCode::Lower, "LOWER", {Column("s")})});
    TTokenTreePtr tree(Binary(ExpOpCode::And, Unary(ExpOpCode::Not, cmp, "NOT"),
                              Binary(ExpOpCode::Greater, length, IntConstant(3), ">"), "AND"));
    // One call on the root must reach functions below NOT, below a string comparison and inside
    // another function's argument.
    LinkArgumentChains(tree.get());
    EXPECT_EQ(Texts(upper->Left), "Name");
    EXPECT_EQ(Texts(length->Left), "LOWER");
    EXPECT_EQ(Texts(length->Left->Left), "s");
    // Functions the older form cannot carry keep their lists.
    TTokenTreePtr coalesce(Function(ExpFunctionCode::Coalesce, "COALESCE", {Column("a")}));
    // An unsupported function is left as it is and raises no error here.
    LinkArgumentChains(coalesce.get());
    EXPECT_EQ(coalesce->ArgumentCount(), 1);
    EXPECT_EQ(coalesce->Left, nullptr);
}

TEST(LinkArgumentChains, ATreeTheOlderFormCannotCarryIsRefusedUnchanged) {
    // BETWEEN a + 1 AND 5: the high value would replace the low value's own right operand.
    TExpToken* low = Binary(ExpOpCode::Add, Column("a"), IntConstant(1), "+");
    TTokenTreePtr between(
        Predicate(ExpOpCode::Between, "BETWEEN", {Column("x"), low, IntConstant(5)}));
    // Written as try and catch because the error code matters too, which EXPECT_THROW does not
    // check.
    try {
        LinkArgumentChains(between.get());
        FAIL() << "no error";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARNE_INVALIDFILTER);
    }
    // The check has to come before the move: the list still has all three entries and a + 1 still
    // has its own 1 where the 5 would have gone.
    EXPECT_EQ(between->ArgumentCount(), 3);
    EXPECT_EQ(Texts(low->Right), "1");

    // An IN list whose first value has a right operand of its own.
    TTokenTreePtr in(Predicate(
        ExpOpCode::InList, "IN",
        {Column("x"), Binary(ExpOpCode::Add, Column("a"), IntConstant(1), "+"), IntConstant(2)}));
    // The second value would have to hang at the first one's Right, which already holds the 1 of a
    // + 1.
    EXPECT_THROW(LinkArgumentChains(in.get()), EEngineError);

    // A nested conflict raises after its parent was linked; the tree can still be freed.
    TExpToken* round = Function(ExpFunctionCode::Round, "ROUND", {Column("n"), IntConstant(2)});
    TTokenTreePtr nested(
        Predicate(ExpOpCode::Between, "BETWEEN", {Column("x"), round, IntConstant(5)}));
    // BETWEEN needs ROUND's Right for the 5, and ROUND needs the same link for its 2. The conflict
    // shows only once ROUND itself is linked, so ROUND keeps its two arguments.
    EXPECT_THROW(LinkArgumentChains(nested.get()), EEngineError);
    EXPECT_EQ(round->ArgumentCount(), 2);
}

TEST(LinkArgumentChains, MissingArgumentBeforeAPresentOneIsRefused) {
    // Without a start position there is no Right node for the length to hang from.
    TTokenTreePtr f(
        Function(ExpFunctionCode::Substring, "SUBSTRING", {Column("s"), nullptr, IntConstant(3)}));
    EXPECT_THROW(LinkArgumentChains(f.get()), EEngineError);
    EXPECT_EQ(f->ArgumentCount(), 3);
}

// Damaged buffers.

uint16_t ReadError(const std::vector<uint8_t>& buffer, int32_t length,
                   uint16_t code = QUARNE_REMOTEUNKNOWN) {
    // Reads the buffer and returns the error code, or 0 when a tree could be read. A caller that
    // passes its own code expects to get that one back.
    TExpToken* root = nullptr;
    try {
        ReadTokenTree(buffer.data(), length, root, code, "server1");
    } catch (const EEngineError& e) {
        // Checked on every refusal, so each damage test also proves that no half-built tree is
        // handed out.
        EXPECT_EQ(root, nullptr);
        return e.ErrorCode;
    }
    // Damaged bytes can still form a readable tree, which has to be freed here.
    FreeTokenTree(root);
    return 0;
}

TEST(TokenTreeBytes, EveryTruncationIsRefused) {
    TTokenTreePtr tree(SampleTree());
    std::vector<uint8_t> buffer;
    const int32_t written = WriteTokenTreeWithLists(tree.get(), buffer);
    // Starts at 1 because a length of 0 is not an error but an empty tree, and stops before the
    // full length, which reads well.
    for (int32_t length = 1; length < written; ++length) {
        // A copy of exactly that many bytes, so that AddressSanitizer sees any overrun.
        const std::vector<uint8_t> cut(buffer.begin(), buffer.begin() + length);
        // An assertion, so the first bad length ends the test instead of repeating the failure for
        // all that follow.
        ASSERT_EQ(ReadError(cut, length), QUARNE_REMOTEUNKNOWN) << "length " << length;
    }
}

TEST(TokenTreeBytes, DamageMessageNamesTheServerAndTheOffset) {
    TTokenTreePtr tree(Column("x"));
    std::vector<uint8_t> buffer;
    WriteTokenTreeWithLists(tree.get(), buffer);
    // Ten bytes hold exactly two items: the text "x" and the kind, each 4 bytes of length and 1 of
    // content. The third item's length is missing, so the error is reported at offset 10.
    buffer.resize(10);
    TExpToken* root = nullptr;
    try {
        ReadTokenTree(buffer.data(), 10, root, QUARNE_REMOTEUNKNOWN, "dbhost");
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorMessage,
                  "An unknown error ('damaged expression tree data at offset 10') occurred with "
                  "the connection to the database server at 'dbhost', please check the server "
                  "log");
    }
}

TEST(TokenTreeBytes, ItemsThatDoNotFitTheirFieldsAreRefused) {
    // The value takes 3 bytes with its terminating zero, so the sizes of 5 used below are too
    // large. The column name makes that item non-empty.
    TTokenTreePtr node(StringConstant("ab"));
    node->ColumnName = "c";
    std::vector<uint8_t> good;
    WriteTokenTreeWithLists(node.get(), good);
    const auto items = ItemsAt(good, 0, 18);

    struct TCase {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(std::vector<uint8_t>& b, const std::vector<TItem>& items);
    };
    // The damage is done to one spot at a time: at Offset it changes an item's length, at Offset +
    // 4 its contents.
    const TCase cases[] = {
        {"text longer than the buffer",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[0].Offset, 1u << 30); }},
        {"text length with the top bit set",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[0].Offset, 0xFFFFFFF0u); }},
        {"kind of two bytes", [](auto& b, auto& it) { StoreU32LE(b.data() + it[1].Offset, 2); }},
        {"field number of four bytes",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[5].Offset, 4); }},
        {"negative size",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[6].Offset + 4, 0xFFFFFFFFu); }},
        {"size larger than the value",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[6].Offset + 4, 5); }},
        {"value longer than its size",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[7].Offset, 5); }},
        {"negative argument count",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[16].Offset + 4, 0x80000000u); }},
        {"huge argument count",
         [](auto& b, auto& it) {
             // The count alone is not enough: with a first offset of 0 the entries would be taken
             // as empty, so a nonzero offset is stored too.
             StoreU32LE(b.data() + it[16].Offset + 4, 0x7FFFFFFFu);
             StoreU32LE(b.data() + it[17].Offset + 4, 200);
         }},
        {"left child announced but missing",
         [](auto& b, auto& it) { StoreU32LE(b.data() + it[14].Offset + 4, 200); }},
        {"arguments announced but missing",
         [](auto& b, auto& it) {
             StoreU32LE(b.data() + it[16].Offset + 4, 1);
             StoreU32LE(b.data() + it[17].Offset + 4, 200);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the good bytes, so the damage does not add up. The offsets in
        // items fit the copy as well.
        std::vector<uint8_t> bad = good;
        c.damage(bad, items);
        // The code passed in differs from the default, which shows that the reader raises the
        // caller's code.
        EXPECT_EQ(ReadError(bad, static_cast<int32_t>(bad.size()), QUARNE_REMOTEINVREQUEST),
                  QUARNE_REMOTEINVREQUEST);
    }

    // A column name of 255 characters is read; one of 256 is refused.
    for (size_t length : {255u, 256u}) {
        // The name is set on the node and written normally, so it is the reader alone that
        // enforces the limit.
        node->ColumnName.assign(length, 'n');
        std::vector<uint8_t> b;
        WriteTokenTreeWithLists(node.get(), b);
        EXPECT_EQ(ReadError(b, static_cast<int32_t>(b.size())),
                  length == 255 ? 0 : QUARNE_REMOTEUNKNOWN);
    }
}

TEST(TokenTreeBytes, TrailingBytesAreNotRead) {
    TTokenTreePtr tree(Binary(ExpOpCode::Equal, Column("a"), IntConstant(1), "="));
    std::vector<uint8_t> buffer;
    const int32_t written = WriteTokenTreeWithLists(tree.get(), buffer);
    // Read as a record, these bytes would start with a length of 0xFFFFFFFF and be refused.
    buffer.resize(buffer.size() + 50, 0xFF);
    TExpToken* back = nullptr;
    // The return value is the end of the tree, not the buffer's size, so a caller can go on
    // reading from there.
    EXPECT_EQ(ReadTokenTree(buffer.data(), static_cast<int32_t>(buffer.size()), back), written);
    FreeTokenTree(back);
}

TEST(TokenTreeBytes, RandomDamageNeverReadsOutOfBounds) {
    // Created before the first node, and freed again at the end after the tree is gone.
    CreateExpTokenPool();
    TTokenTreePtr tree(SampleTree());
    std::vector<uint8_t> buffer;
    WriteTokenTreeWithLists(tree.get(), buffer);
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = buffer;
        // Between one and four bytes are changed per round.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < changes; ++k) {
            const size_t at = random() % bad.size();
            // Lengths are the interesting bytes: mostly small changes, sometimes wild ones.
            bad[at] =
                static_cast<uint8_t>(round % 2 == 0 ? bad[at] ^ (1u << (random() % 8)) : random());
        }
        // About one round in four is also cut short. The cut may leave 0 bytes, which reads as an
        // empty tree without an error.
        if (random() % 4 == 0) bad.resize(random() % bad.size());
        const uint16_t code = ReadError(bad, static_cast<int32_t>(bad.size()));
        // Both outcomes are right: a change inside a text or a value still gives a readable tree.
        // Other codes or exceptions are not.
        ASSERT_TRUE(code == 0 || code == QUARNE_REMOTEUNKNOWN) << code;
        refused += code != 0;
    }
    // Makes sure that the damage reached the parts the reader checks; otherwise the loop would
    // prove little.
    EXPECT_GT(refused, 0);
    // Must come before the pool is freed. Left to the end of the scope, the tree would give its
    // nodes back to a pool that no longer exists.
    tree.reset();
    FreeExpTokenPool();
}

}  // namespace
}  // namespace quarne
