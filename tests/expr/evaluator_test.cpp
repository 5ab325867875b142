/*
 * The tests build expression trees by hand, evaluate them and check the value, the result node,
 * the order of column reads or the error raised. Where columns need values, TValueRecord hands out
 * a column node for each stored value and logs its reads in Reads; other trees go straight to
 * EvaluateExpression with null arguments. A TTokenTreePtr owns a whole tree, so a node may hang in
 * only one owned tree at a time. The later tests cover assignment between types and the copying,
 * comparing and searching of trees.
 */
#include "engine/expr/evaluator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/expr/type_rules.h"
#include "engine/storage/engine_errors.h"
#include "tests/expr/tree_builders.h"
#include "tests/expr/value_builders.h"

namespace quarne {
namespace {

using namespace test;
namespace Op = ExpOpCode;
namespace T = FieldType;

class EvaluatorTest : public TPoolFixture {};

TExpToken* BoolNode(uint8_t code, TExpToken* l, TExpToken* r) {
    return Binary(code, l, r, "op");
}

// The right operand is evaluated first, and a false there settles AND just as a true settles OR.
// Reads holds the field numbers in the order they were read, so {2} shows that field 1 was never
// touched.
TEST_F(EvaluatorTest, AndOrDecideOnTheRightOperandFirst) {
    TValueRecord rec;
    TExpToken* x = rec.Add(BoolV(true));    // field 1
    TExpToken* no = rec.Add(BoolV(false));  // field 2
    TTokenTreePtr andFalse(BoolNode(Op::And, x, no));
    EXPECT_EQ(LoadU16LE(rec.Evaluate(andFalse.get())->Value), 0);
    EXPECT_EQ(rec.Reads, std::vector<uint16_t>({2}));

    // Clearing the log leaves only the next tree's reads in it. The record keeps its earlier
    // values, so field numbers go on from 3.
    rec.Reads.clear();
    TExpToken* y = rec.Add(BoolV(true));    // field 3
    TExpToken* yes = rec.Add(BoolV(true));  // field 4
    TTokenTreePtr orTrue(BoolNode(Op::Or, y, yes));
    EXPECT_EQ(LoadU16LE(rec.Evaluate(orTrue.get())->Value), 1);
    EXPECT_EQ(rec.Reads, std::vector<uint16_t>({4}));

    // Undecided: right, then left, then combined.
    rec.Reads.clear();
    TExpToken* left = rec.Add(BoolV(false));  // field 5
    TExpToken* right = rec.Add(BoolV(true));  // field 6
    TTokenTreePtr andTrue(BoolNode(Op::And, left, right));
    EXPECT_EQ(LoadU16LE(rec.Evaluate(andTrue.get())->Value), 0);
    EXPECT_EQ(rec.Reads, std::vector<uint16_t>({6, 5}));
}

// Comparing a NULL with 5 gives a plain false, not an unknown result as in standard SQL. NOT
// therefore turns it into 1, and the null flag stays 0.
TEST_F(EvaluatorTest, NotOfANullCausedFalseIsTrue) {
    TValueRecord rec;
    TExpToken* cmp = BoolNode(Op::Equal, rec.Add(NullV(T::Integer)), IntV(5));
    TExpToken* notNode = Unary(Op::Not, cmp, "NOT");
    // The type and size are set by hand here: a boolean takes two bytes, which is why results are
    // read with LoadU16LE.
    notNode->DataType = T::Boolean;
    notNode->SetSize(2);
    TTokenTreePtr tree(notNode);
    TTokenTreePtr value = rec.Evaluate(tree.get());
    EXPECT_EQ(value->IsNull, 0);
    EXPECT_EQ(LoadU16LE(value->Value), 1);
}

TEST_F(EvaluatorTest, ResultIsADetachedCopyOfTheRoot) {
    TValueRecord rec;
    TExpToken* sum = Binary(Op::Add, rec.Add(IntV(40)), IntV(2), "+");
    // The operator node gets its result type from its operands, so they must be typed before this
    // call and the call must come before evaluation.
    SetOperatorResultType(*sum, *sum->Left, *sum->Right);
    TTokenTreePtr tree(sum);
    TTokenTreePtr value = rec.Evaluate(tree.get());
    EXPECT_EQ(value->Kind, ExpNodeKind::Constant);
    EXPECT_EQ(value->DataType, T::Integer);
    EXPECT_EQ(value->Size, 4);
    EXPECT_EQ(value->Left, nullptr);
    EXPECT_EQ(value->Right, nullptr);
    EXPECT_EQ(value->ArgumentCount(), 0);
    EXPECT_EQ(LoadI32LE(value->Value), 42);

    // Repeated evaluation takes its nodes from the pool and gives them back.
    value.reset();
    // The count is taken after the reset, when the first result is back in the pool. Each call in
    // the loop drops its result at once, so a node lost on the way would leave the count lower.
    const int pooled = ExpTokenPool()->Count();
    for (int i = 0; i < 5; ++i)
        rec.Evaluate(tree.get());
    EXPECT_EQ(ExpTokenPool()->Count(), pooled);
}

TEST_F(EvaluatorTest, TheDeepestAcceptedTreeEvaluates) {
    // A chain of NOTs as deep as the parser and the reader let a tree be.
    TExpToken* tree = BoolV(true);
    // The constant is already level 1, so counting from 1 adds MaxTokenTreeDepth - 1 operators and
    // the tree ends exactly at the limit.
    for (int32_t depth = 1; depth < MaxTokenTreeDepth; ++depth) {
        tree = Unary(Op::Not, tree, "NOT");
        tree->DataType = T::Boolean;
        tree->SetSize(2);
    }
    TTokenTreePtr owned(tree);
    ASSERT_EQ(TokenTreeDepth(tree), MaxTokenTreeDepth);
    TTokenTreePtr value(EvaluateExpression(tree, nullptr, nullptr, 0, 0, nullptr));
    // Each NOT flips the starting true, so an even number of them gives 1. With a limit of 4 there
    // would be three NOTs and the result would be 0.
    EXPECT_EQ(LoadU16LE(value->Value), (MaxTokenTreeDepth - 1) % 2 == 0 ? 1 : 0);
    // Copying and comparing must cope with the same depth as evaluation.
    TTokenTreePtr copy(CopyTokenTree(tree));
    EXPECT_TRUE(SameTokenTree(tree, copy.get()));
}

TEST_F(EvaluatorTest, ConcatenationIsSizedByTheValues) {
    TValueRecord rec;
    TExpToken* l = rec.Add(StrV("ab"));
    TExpToken* r = rec.Add(StrV("cde"));
    // The operator's type is derived from these declared sizes, but the result is sized by the
    // text found: 2 + 3 characters and the terminating zero make 6.
    l->SetSize(51);  // the columns' declared sizes
    r->SetSize(51);
    TExpToken* cat = Binary(Op::Add, l, r, "||");
    SetOperatorResultType(*cat, *l, *r);
    TTokenTreePtr tree(cat);
    TTokenTreePtr value = rec.Evaluate(tree.get());
    EXPECT_EQ(TextOf(*value), "abcde");
    EXPECT_EQ(value->Size, 6);
}

// A PartialLength of 2 compares only the first two characters, so "ABcd" equals "ab" when case is
// ignored and differs when it counts. A length of 0 compares the whole text, so "abcd" is not
// "ab". A NULL text counts as different, and the result itself is not NULL.
TEST_F(EvaluatorTest, StringCompareNodesUseTheirPrefixAndCaseFlags) {
    TValueRecord rec;
    const struct {
        const char* name;
        // A function rather than a node, because each tree takes over its operand and frees it at
        // the end of the round.
        std::function<TExpToken*()> left;
        const char* constant;
        uint8_t op;
        int32_t partial;
        bool caseInsensitive;
        bool expected;
    } cases[] = {
        {"prefix without case", [] { return StrV("ABcd"); }, "ab", Op::Equal, 2, true, true},
        {"prefix with case", [] { return StrV("ABcd"); }, "ab", Op::Equal, 2, false, false},
        {"whole text", [] { return StrV("abcd"); }, "ab", Op::Equal, 0, false, false},
        {"<> of a NULL text", [] { return StrV("", true); }, "ab", Op::NotEqual, 0, false, true},
        {"a number compares as a number", [] { return IntV(5); }, nullptr, Op::Equal, 0, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null constant marks the numeric case, which compares 5 with 5 although the node is a
        // StringCompare.
        TExpToken* right = c.constant != nullptr ? StrV(c.constant) : IntV(5);
        TTokenTreePtr node(Binary(c.op, rec.Add(c.left()), right, "="));
        node->Kind = ExpNodeKind::StringCompare;
        node->PartialLength = c.partial;
        node->CaseInsensitive = c.caseInsensitive ? 1 : 0;
        node->SetSize(2);
        TTokenTreePtr value = rec.Evaluate(node.get());
        EXPECT_EQ(value->IsNull, 0);
        EXPECT_EQ(LoadU16LE(value->Value), c.expected ? 1 : 0);
    }
}

// Returns the message of the engine error raised by evaluating the tree, after checking its code.
// A tree that evaluates gives "no error", which then fails the caller's comparison.
std::string ErrorOf(const TExpToken* tree) {
    try {
        TTokenTreePtr value(EvaluateExpression(tree, nullptr, nullptr, 0, 0, nullptr));
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARNE_SQLPARSE);
        return e.ErrorMessage;
    }
    return "no error";
}

TEST_F(EvaluatorTest, TreesThatCannotBeEvaluatedRaise) {
    TTokenTreePtr column(Column("Name"));
    column->DataType = T::String;
    column->SetSize(11);
    TTokenTreePtr lonelyNot(Unary(Op::Not, nullptr, "NOT"));
    TTokenTreePtr halfSum(Binary(Op::Add, IntConstant(1), nullptr, "+"));
    // REPLACE gets one argument only. The message counts arguments from 1, so the first one absent
    // is number 2.
    TTokenTreePtr shortReplace(
        Function(ExpFunctionCode::Replace, "REPLACE", {StringConstant("a")}));
    TTokenTreePtr subSelect(NewToken());
    subSelect->Kind = ExpNodeKind::SubSelect;
    // The table holds plain pointers; the owners above keep the trees alive until the loop is
    // done.
    const struct {
        const TExpToken* tree;
        const char* message;
    } cases[] = {
        {column.get(), "SQL error - Internal error: Column 'Name' specified illegally"},
        {lonelyNot.get(), "SQL error - Internal error: Operator 'NOT' without an operand"},
        {halfSum.get(), "SQL error - Internal error: Operator '+' without an operand"},
        {shortReplace.get(), "SQL error - Internal error: Function 'REPLACE' without argument 2"},
        {subSelect.get(), "SQL error - Internal error: Sub-select specified illegally"},
        {nullptr, "SQL error - Internal error: No expression to evaluate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ErrorOf(c.tree), c.message);
    }
    // A column made from a string constant keeps the constant's value.
    std::memcpy(column->Value, "Smith", 6);
    // The same column raised an error above. With this flag set it evaluates from its own Value,
    // without a record to read from. The six bytes copied are the five letters and the terminating
    // zero.
    column->FromStringConstant = 1;
    TTokenTreePtr value(EvaluateExpression(column.get(), nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(TextOf(*value), "Smith");
}

bool HookSawOperand = false;
// Answers the match question for IN without running a query. It expects the condition "operand =
// column", and the shape test comes first so that Left is not read when it is null.
bool MatchFive(TDataQuery*, TExpToken& condition) {
    HookSawOperand = condition.Kind == ExpNodeKind::Binary && condition.Code == Op::Equal &&
                     condition.Left != nullptr && condition.Right != nullptr &&
                     condition.Right->Kind == ExpNodeKind::Column;
    return HookSawOperand && LoadI32LE(condition.Left->Value) == 5;
}

TEST_F(EvaluatorTest, SubSelectsNeedAStatement) {
    TExpToken* sub = NewToken();
    sub->Kind = ExpNodeKind::SubSelect;
    sub->DataType = T::Integer;
    sub->SetSize(4);
    TTokenTreePtr lone(sub);
    EXPECT_THROW(EvaluateExpression(lone.get(), nullptr, nullptr, 0, 0, nullptr), EEngineError);

    // With a query the node reads as a column of the sub-select.
    alignas(8) static char query[8];
    // MatchFive ignores its query argument, so an aligned block of bytes is enough to give it a
    // pointer that is not null.
    sub->SubQuery = reinterpret_cast<TDataQuery*>(query);
    TTokenTreePtr column(EvaluateExpression(lone.get(), nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(column->Kind, ExpNodeKind::Column);
    // The predicate below takes the node as its second argument and owns it from then on. Without
    // the release both owners would free it.
    lone.release();

    TTokenTreePtr in(Predicate(Op::InSubSelect, "IN", {IntV(5), sub}));
    in->DataType = T::Boolean;
    in->SetSize(2);
    EXPECT_THROW(EvaluateExpression(in.get(), nullptr, nullptr, 0, 0, nullptr), EEngineError);
    // The hook is shared state outside the test, so the former one is kept and put back at the
    // end. Before it is set, the same predicate raises an error.
    const TSubSelectMatchHook previous = SetSubSelectMatchHook(&MatchFive);
    TTokenTreePtr found(EvaluateExpression(in.get(), nullptr, nullptr, 0, 0, nullptr));
    EXPECT_TRUE(HookSawOperand);
    EXPECT_EQ(LoadU16LE(found->Value), 1);
    EXPECT_EQ(found->Left, nullptr);  // the condition was the result node only for the call
    // The hook still reports a match for 5, so NOT IN turns the answer into 0.
    in->Code = Op::NotInSubSelect;
    TTokenTreePtr notFound(EvaluateExpression(in.get(), nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(LoadU16LE(notFound->Value), 0);
    SetSubSelectMatchHook(previous);
}

struct TAssignCase {
    const char* name;
    std::function<TExpToken*()> source;
    uint8_t targetType;
    int32_t targetSize;
    std::string expectedText;  // string targets
    int64_t expectedNumber;    // others
};

// A string target's size includes the terminating zero, so size 6 keeps five of the thirty
// characters. In the 301 case the target has room for 300, but the conversion stops at 250.
TEST_F(EvaluatorTest, AssignConvertsToTheTargetType) {
    const TAssignCase cases[] = {
        {"text to integer", [] { return StrV("12"); }, T::Integer, 4, "", 12},
        {"float to integer truncates", [] { return FloatV(2.5); }, T::Integer, 4, "", 2},
        {"integer to text", [] { return IntV(-17); }, T::String, 11, "-17", 0},
        {"long text is cut", [] { return StrV(std::string(30, 'x')); }, T::String, 6, "xxxxx", 0},
        {"memo to string keeps what fits", [] { return MemoV("memo text"); }, T::String, 5, "memo",
         0},
        {"text longer than the work area", [] { return StrV(std::string(400, 'w')); }, T::String,
         301, std::string(250, 'w'), 0},
        {"small to large", [] { return SmallV(-3); }, T::LargeInt, 8, "", -3},
    };
    for (const TAssignCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTokenTreePtr source(c.source());
        TTokenTreePtr target(TypedConstant(c.targetType, c.targetSize));
        // Starting from NULL shows that a source with a value clears the flag.
        target->IsNull = 1;
        AssignTokenValue(*target, *source);
        EXPECT_EQ(target->IsNull, 0);
        if (c.targetType == T::String)
            EXPECT_EQ(TextOf(*target), c.expectedText);
        else if (c.targetType == T::LargeInt)
            EXPECT_EQ(static_cast<int64_t>(LoadU64LE(target->Value)), c.expectedNumber);
        else
            EXPECT_EQ(LoadI32LE(target->Value), c.expectedNumber);
    }
    // A NULL source sets the flag and leaves the value.
    TTokenTreePtr target(IntV(7)), null(NullV(T::Integer));
    AssignTokenValue(*target, *null);
    EXPECT_EQ(target->IsNull, 1);
    EXPECT_EQ(LoadI32LE(target->Value), 7);
    // A BLOB target takes all of the source's bytes.
    TTokenTreePtr blob(TypedConstant(T::Blob, 8, FieldSubType::Memo));
    TTokenTreePtr text(StrV(std::string(700, 't')));
    AssignTokenValue(*blob, *text);
    // The target grows from 8 to 700 characters plus the terminating zero, without the cut at 250
    // seen for strings.
    EXPECT_EQ(blob->Size, 701);
    EXPECT_EQ(TextOf(*blob), std::string(700, 't'));
}

TEST_F(EvaluatorTest, TreeCopyComparisonAndFirstColumn) {
    auto sumOf = [](const std::string& name) {
        TExpToken* f = Function(ExpFunctionCode::Sum, "SUM", {Column(name)});
        return TTokenTreePtr(f);
    };
    // Column names compare without regard to case, so the first two sums are the same tree and the
    // third is not.
    TTokenTreePtr a = sumOf("Price"), b = sumOf("PRICE"), c = sumOf("Cost");
    EXPECT_TRUE(SameTokenTree(a.get(), b.get()));
    EXPECT_FALSE(SameTokenTree(a.get(), c.get()));
    EXPECT_TRUE(SameTokenTree(nullptr, nullptr));
    EXPECT_FALSE(SameTokenTree(a.get(), nullptr));

    // NOT (2 = Inner) AND UPPER(First) puts columns below a unary node and in an argument list, so
    // both kinds of link are followed.
    TTokenTreePtr tree(Binary(
        Op::And, Unary(Op::Not, Binary(Op::Equal, IntConstant(2), Column("Inner"), "="), "NOT"),
        Function(ExpFunctionCode::Upper, "UPPER", {Column("First")}), "AND"));
    TTokenTreePtr copy(CopyTokenTree(tree.get()));
    EXPECT_TRUE(SameTokenTree(tree.get(), copy.get()));
    ExpectSameTravellingTree(tree.get(), copy.get());
    // The copy must consist of its own nodes, with Parent links that stay inside it. A shared node
    // would be freed once by each tree.
    EXPECT_NE(copy->Left, tree->Left);
    EXPECT_EQ(copy->Left->Parent, copy.get());
    EXPECT_EQ(copy->Right->GetArgument(0)->Parent, copy->Right);
    EXPECT_EQ(copy->Parent, nullptr);
    EXPECT_NE(copy->Right->GetArgument(0), tree->Right->GetArgument(0));
    EXPECT_EQ(CopyTokenTree(nullptr), nullptr);

    // Left to right: the column inside NOT (...) comes before the one in UPPER.
    EXPECT_EQ(FirstColumnToken(copy.get())->ColumnName, "Inner");
    TTokenTreePtr constant(IntConstant(1));
    EXPECT_EQ(FirstColumnToken(constant.get()), nullptr);
}

}  // namespace
}  // namespace quarne
