// The direct test of column comparisons (direct_test.h).
#include "engine/expr/direct_test.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/binary_ops.h"
#include "engine/expr/type_rules.h"
#include "engine/expr/value_access.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

// Accepts a bare column node of a fixed-width type. Text, BLOB and any other type fall to the
// default and are refused, because TestThroughReader carries over a small fixed number of value
// bytes. A FieldNo of 0 or less, or any operand or argument under the node, also refuses it.
bool FixedWidthColumn(const TExpToken& node) {
    if (node.Kind != ExpNodeKind::Column || node.Left != nullptr || node.Right != nullptr ||
        !node.Arguments.empty() || node.FieldNo <= 0)
        return false;
    switch (node.DataType) {
        case FieldType::Date:
        case FieldType::Boolean:
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Float:
        case FieldType::Time:
        case FieldType::TimeStamp:
        case FieldType::Word:
        case FieldType::LargeInt:
            return true;
        default:
            return false;
    }
}

// A constant without a value buffer is refused, since the comparisons read its bytes. A NULL
// constant that has a buffer passes; Build then leaves Integers false, so CompareValues handles
// it.
bool PlainConstant(const TExpToken& node) {
    return node.Kind == ExpNodeKind::Constant && node.Left == nullptr && node.Right == nullptr &&
           node.Arguments.empty() && node.Value != nullptr;
}

// The stored bytes of an integer field as value_access::IntegerOf reads them.
int64_t StoredInteger(uint8_t type, const uint8_t* bytes) {
    switch (type) {
        case FieldType::SmallInt:
            return static_cast<int16_t>(LoadU16LE(bytes));
        case FieldType::Word:
            return LoadU16LE(bytes);
        case FieldType::Integer:
            return LoadI32LE(bytes);
        case FieldType::LargeInt:
            return static_cast<int64_t>(LoadU64LE(bytes));
        default:
            return 0;
    }
}

}  // namespace

// The steps keep pointers into node's tree rather than copies of it. Build runs in the body, once
// the members it fills exist; if it gives -1, Usable() is false and Test must not be called.
TDirectConditionTest::TDirectConditionTest(const TExpToken& node, void* source,
                                           TColumnValueCallback callback, uint16_t language,
                                           uint16_t sort)
    : Source(source), Callback(callback), Language(language), Sort(sort) {
    Root = Build(node, 0);
}

TDirectConditionTest::~TDirectConditionTest() {
    for (TExpToken*& scratch : Scratch)
        ReleaseToken(scratch);
}

// Depth is bounded by the tree's own (MaxTokenTreeDepth), which the evaluator recurses over
// as well.
int32_t TDirectConditionTest::Build(const TExpToken& node, int32_t depth) {
    // Anything but a Binary node with both operands gives -1. Each caller passes that -1 upwards,
    // so one unsupported leaf makes the whole tree unusable, not just its branch.
    if (depth > MaxTokenTreeDepth || node.Kind != ExpNodeKind::Binary || node.Left == nullptr ||
        node.Right == nullptr)
        return -1;
    const uint8_t code = node.Code & 0x7F;
    TStep step;
    step.Code = code;
    if (code == ExpOpCode::And || code == ExpOpCode::Or) {
        // Both operands must be comparisons or joins of them, whose values are booleans.
        step.First = Build(*node.Left, depth + 1);
        if (step.First < 0) return -1;
        step.Second = Build(*node.Right, depth + 1);
        if (step.Second < 0) return -1;
    } else if (IsComparisonOperator(code)) {
        if (FixedWidthColumn(*node.Left) && PlainConstant(*node.Right)) {
            // Either operand order is accepted, but two columns or two constants are not. The step
            // remembers which side the column stood on, because the order matters to < and >: for
            // 5 < Qty with Qty 7, 5 must stay the left operand.
            step.Column = node.Left;
            step.Constant = node.Right;
        } else if (PlainConstant(*node.Left) && FixedWidthColumn(*node.Right)) {
            step.Column = node.Right;
            step.Constant = node.Left;
            step.ColumnOnLeft = false;
        } else {
            return -1;
        }
        step.Integers = IsIntegerType(step.Column->DataType) &&
                        IsIntegerType(step.Constant->DataType) && step.Constant->IsNull == 0;
        // The constant is decoded once here, so testing a record decodes only the column.
        if (step.Integers) step.ConstantInteger = value_access::IntegerOf(*step.Constant);
        // held owns the node until the list has taken it, so a push_back that throws does not lose
        // it.
        TValuePtr held(NewToken());
        Scratch.push_back(held.get());
        TExpToken* scratch = held.release();
        scratch->Assign(*step.Column);
        // Assign copied the column node's links, which belong to the caller's tree. They are
        // dropped so that the scratch value refers to no part of it.
        scratch->Left = scratch->Right = scratch->Third = scratch->Parent = nullptr;
        scratch->Arguments.clear();
        scratch->Kind = ExpNodeKind::Constant;
        step.First = static_cast<int32_t>(Scratch.size() - 1);
    } else {
        return -1;
    }
    // Operands are added before the step that joins them, so the root is last. A = 1 AND B > 2
    // gives comparisons 0 and 1, then the AND as step 2 with First 0 and Second 1. Steps are
    // linked by index because the vector may move as it grows.
    Steps.push_back(step);
    return static_cast<int32_t>(Steps.size() - 1);
}

bool TDirectConditionTest::TestStep(const TStep& step, const uint8_t* record) {
    // The right operand first, as the evaluator takes it.
    if (step.Code == ExpOpCode::And)
        return TestStep(Steps[static_cast<size_t>(step.Second)], record) &&
               TestStep(Steps[static_cast<size_t>(step.First)], record);
    if (step.Code == ExpOpCode::Or)
        return TestStep(Steps[static_cast<size_t>(step.Second)], record) ||
               TestStep(Steps[static_cast<size_t>(step.First)], record);
    // A set StoredOffset bypasses the callback. With offset 10, a SmallInt has its flag at byte 10
    // and its value at 11 and 12, while an identity's value starts at byte 10 itself. A zero flag
    // means NULL, which falls through to the reader below.
    if (step.StoredOffset >= 0) {
        const uint8_t* at =
            (step.StoredRecord != nullptr ? step.StoredRecord : record) + step.StoredOffset;
        if (step.StoredNeverNull || at[0] != 0) {
            // The identity is stored without a flag byte.
            const int64_t v =
                StoredInteger(step.Column->DataType, step.StoredNeverNull ? at : at + 1);
            return step.ColumnOnLeft ? CompareByOperator<int64_t>(step.Code, v, step.ConstantInteger)
                                     : CompareByOperator<int64_t>(step.Code, step.ConstantInteger, v);
        }
    }
    return TestThroughReader(step, record);
}

bool TDirectConditionTest::TestThroughReader(const TStep& step, const uint8_t* record) {
    TExpToken& value = *Scratch[static_cast<size_t>(step.First)];
    const TExpToken& column = *step.Column;
    // The scratch value is reused for each record, so size and null flag are reset to the column
    // node's before the callback runs; otherwise the previous record's would linger.
    value.Size = column.Size;
    value.IsNull = column.IsNull;
    value.ReserveValue(std::max<int32_t>(value.Size, TExpToken::DefaultValueSize));
    // The comparison reads at most 8 bytes of these types (a NULL's too): those bytes start
    // as the column node's, as in a fresh copy.
    const int32_t kept = std::min({column.ValueCapacity, value.ValueCapacity, FixedValueBytes});
    if (kept > 0) std::memcpy(value.Value, column.Value, static_cast<size_t>(kept));
    Callback(Source, record, value);
    // The 64-bit shortcut holds only for a value that is not NULL. A NULL read from the record
    // goes on to CompareValues, which decides what it compares as.
    if (step.Integers && value.IsNull == 0) {
        const int64_t v = value_access::IntegerOf(value);
        return step.ColumnOnLeft ? CompareByOperator<int64_t>(step.Code, v, step.ConstantInteger)
                                 : CompareByOperator<int64_t>(step.Code, step.ConstantInteger, v);
    }
    return step.ColumnOnLeft ? CompareValues(step.Code, value, *step.Constant, Language, Sort)
                             : CompareValues(step.Code, *step.Constant, value, Language, Sort);
}

}  // namespace quarne
