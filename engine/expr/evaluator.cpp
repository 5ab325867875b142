/*
 * Computes the value of an expression tree by recursion, without changing the tree. EvaluateNode
 * makes a link-free pool copy of a node, evaluates the operands into values of their own and has
 * the operator or column callback write the answer into that copy; functions and predicates
 * receive the node and context and do this themselves. The context carries record, source,
 * callback, language and sort down unchanged. Separate helpers convert a value into a target's
 * type and copy, compare or search trees. The sub-select hook is the one piece of state shared
 * between calls, hence atomic.
 */
#include "engine/expr/evaluator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/expr/binary_ops.h"
#include "engine/expr/expr_functions.h"
#include "engine/expr/preparation.h"
#include "engine/expr/type_rules.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

std::atomic<TSubSelectMatchHook> SubSelectHook{nullptr};

// The node's links dropped: they belong to the tree the node was copied from.
void Detach(TExpToken& node) {
    // Clearing the list drops the pointers without freeing the arguments, which the original tree
    // still owns.
    node.Left = nullptr;
    node.Right = nullptr;
    node.Third = nullptr;
    node.Parent = nullptr;
    node.Arguments.clear();
}

// A pool node holding node's fields without its links. Assign copies the links too, so
// they are dropped before anything can free the copy as a tree.
TExpToken* NewDetachedCopy(const TExpToken& node) {
    TExpToken* copy = NewToken();
    try {
        copy->Assign(node);
    } catch (...) {
        Detach(*copy);
        ReleaseToken(copy);
        throw;
    }
    Detach(*copy);
    return copy;
}

// Reads a boolean as its two stored bytes; a value with a smaller buffer or none counts as FALSE.
// The null flag is not looked at here.
uint16_t BooleanValue(const TExpToken& value) {
    if (value.Value == nullptr || value.ValueCapacity < 2) return 0;
    return LoadU16LE(value.Value);
}

// target takes source's value bytes (as many as its size says) and null flag.
void CopyValueAndNull(TExpToken& target, const TExpToken& source) {
    // The count is held to the bytes the buffer really has and to at least 0: a Size of 20 with a
    // capacity of 8 copies 8. The target is reserved for its own Size as well, so a caller can
    // read its full width afterwards.
    const int32_t n = std::max(0, std::min(source.Size, source.ValueCapacity));
    target.ReserveValue(std::max(n, target.Size));
    if (n > 0) std::memcpy(target.Value, source.Value, static_cast<size_t>(n));
    target.IsNull = source.IsNull;
}

[[noreturn]] void RaiseInternalError(const std::string& what) {
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {}, what);
}

void EvaluateAndOr(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    // The right operand decides first: callers place their cheap tests on the right.
    TValuePtr right = EvaluateNode(*node.Right, context);
    const bool isAnd = (node.Code & 0x7F) == ExpOpCode::And;
    // FALSE settles an AND and any nonzero value settles an OR. The left operand is then never
    // evaluated, so its callbacks do not run and its errors are not raised.
    const bool decided = isAnd ? BooleanValue(*right) == 0 : BooleanValue(*right) != 0;
    if (decided) {
        CopyValueAndNull(result, *right);
        // The right operand may hold any nonzero value for TRUE. Normalizing it gives the result
        // the same form whichever operand decided.
        if (result.DataType == FieldType::Boolean)
            StoreU16LE(result.Value, NormalizeBoolean(LoadU16LE(result.Value)));
        return;
    }
    TValuePtr left = EvaluateNode(*node.Left, context);
    EvaluateBinaryOp(node.Code, *left, *right, context.Language, context.Sort, result);
}

void EvaluateBinary(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    if (node.Left == nullptr || node.Right == nullptr)
        RaiseInternalError("Internal error: Operator '" + node.Text + "' without an operand");
    const uint8_t code = node.Code & 0x7F;
    // AND and OR branch off before any operand is evaluated; evaluating both first would defeat
    // the short cut in EvaluateAndOr.
    if (code == ExpOpCode::And || code == ExpOpCode::Or) {
        EvaluateAndOr(node, context, result);
        return;
    }
    TValuePtr left = EvaluateNode(*node.Left, context);
    TValuePtr right = EvaluateNode(*node.Right, context);
    // Sized by the actual values, so a concatenation holds both texts whole.
    SetOperatorResultType(result, *left, *right);
    EvaluateBinaryOp(node.Code, *left, *right, context.Language, context.Sort, result);
}

void EvaluateColumn(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    if (context.Callback != nullptr) {
        // The callback writes the column's stored value: at least its size, and a whole
        // value buffer for the texts a cursor reads.
        result.ReserveValue(std::max<int32_t>(result.Size, TExpToken::DefaultValueSize));
        context.Callback(context.Source, context.Record, result);
        return;
    }
    // Without a callback only a column that began as a string constant has a value, the text
    // already copied into result. Any other column has nothing to read from and raises the error
    // below.
    if (node.FromStringConstant != 0) return;  // keeps the constant's value
    RaiseInternalError("Internal error: Column '" + node.ColumnName + "' specified illegally");
}

void EvaluateStringCompareNode(const TExpToken& node, const TEvaluationContext& context,
                               TExpToken& result) {
    // Both operands are needed even when the pattern is a constant. Note the order of the call
    // below: the right value is passed before the left.
    if (node.Left == nullptr || node.Right == nullptr)
        RaiseInternalError("Internal error: Operator '" + node.Text + "' without an operand");
    TValuePtr left = EvaluateNode(*node.Left, context);
    TValuePtr right = EvaluateNode(*node.Right, context);
    // EvaluateStringCompare itself compares a left value that is no text as the binary
    // operators do.
    EvaluateStringCompare(node.Code, node.PartialLength, node.CaseInsensitive != 0, context.Sort,
                          context.Language, result, *right, *left);
}

}  // namespace

// Returns the hook that was set before, so a caller can put it back later. nullptr removes the
// hook.
TSubSelectMatchHook SetSubSelectMatchHook(TSubSelectMatchHook hook) {
    return SubSelectHook.exchange(hook);
}

TSubSelectMatchHook SubSelectMatchHook() {
    return SubSelectHook.load();
}

// The result starts as a copy of the node, so it already has the type, size, scale and value given
// at binding. A Constant therefore needs no further work. The TValuePtr frees the copy if an
// operand raises an error.
TValuePtr EvaluateNode(const TExpToken& node, const TEvaluationContext& context) {
    TValuePtr result(NewDetachedCopy(node));
    switch (node.Kind) {
        case ExpNodeKind::Unary: {
            if (node.Left == nullptr)
                RaiseInternalError("Internal error: Operator '" + node.Text +
                                   "' without an operand");
            TValuePtr operand = EvaluateNode(*node.Left, context);
            EvaluateUnaryOp(node.Code, *operand, *result);
            break;
        }
        case ExpNodeKind::Binary:
            EvaluateBinary(node, context, *result);
            break;
        case ExpNodeKind::StringCompare:
            EvaluateStringCompareNode(node, context, *result);
            break;
        case ExpNodeKind::Column:
            EvaluateColumn(node, context, *result);
            break;
        case ExpNodeKind::Constant:
            break;
        case ExpNodeKind::SubSelect:
            if (node.SubQuery == nullptr)
                RaiseInternalError("Internal error: Sub-select specified illegally");
            // Reads as a column bound to the sub-select's single result column.
            result->Kind = ExpNodeKind::Column;
            // Returns early so that the Kind stays Column; the line after the switch would turn it
            // into a Constant.
            return result;
        case ExpNodeKind::Function:
            EvaluateFunction(node, context, *result);
            break;
        case ExpNodeKind::Predicate:
            EvaluatePredicate(node, context, *result);
            break;
        default:
            break;
    }
    // Whatever the node was, its result is now a plain value, which is how the operators above
    // receive their operands.
    result->Kind = ExpNodeKind::Constant;
    return result;
}

// The caller owns the returned pool node and must release it. callback may be nullptr when the
// tree reads no columns from a record.
TExpToken* EvaluateExpression(const TExpToken* tree, const uint8_t* record, void* source,
                              uint16_t language, uint16_t sort, TColumnValueCallback callback) {
    if (tree == nullptr) RaiseInternalError("Internal error: No expression to evaluate");
    TEvaluationContext context;
    context.Record = record;
    context.Source = source;
    context.Language = language;
    context.Sort = sort;
    context.Callback = callback;
    return EvaluateNode(*tree, context).release();
}

void AssignTokenValue(TExpToken& target, const TExpToken& source) {
    if (source.IsNull != 0) {
        // Only the flag is set; the target's value bytes and size stay as they were.
        target.IsNull = 1;
        return;
    }
    const int32_t held = std::max(0, std::min(source.Size, source.ValueCapacity));
    const bool targetString = target.DataType == FieldType::String;
    // BLOBs are copied byte for byte, without conversion and without the limit of the work area
    // below.
    if (target.DataType == FieldType::Blob || source.DataType == FieldType::Blob) {
        if (!targetString) {
            // A target that is not text takes the source's length, so its Size changes here; a
            // string target keeps its declared size.
            target.SetSize(held);
            if (held > 0) std::memcpy(target.Value, source.Value, static_cast<size_t>(held));
        } else if (target.Size > 0) {
            target.ReserveValue(target.Size);
            std::memset(target.Value, 0, static_cast<size_t>(target.Size));
            const int32_t n = std::min(held, target.Size);
            if (n > 0) std::memcpy(target.Value, source.Value, static_cast<size_t>(n));
            // The last byte is kept for the terminator: a BLOB holding abcdefgh put into a string
            // of Size 6 copies six bytes and ends as abcde.
            target.Value[target.Size - 1] = 0;
        }
        target.IsNull = 0;
        return;
    }
    // ConvertFieldValue works in place, so the value is converted in a zeroed local buffer. The
    // source stays unchanged, and bytes it did not supply read as zero.
    uint8_t work[FieldValueBufferSize] = {};
    const int32_t taken = std::min<int32_t>(held, FieldValueBufferSize);
    if (taken > 0) std::memcpy(work, source.Value, static_cast<size_t>(taken));
    // A text cut to the work area keeps a terminator.
    if (source.DataType == FieldType::String) work[FieldValueBufferSize - 1] = 0;
    ConvertFieldValue(source.DataType, std::min<int32_t>(source.Size, FieldValueBufferSize),
                      source.Scale, work, target.Scale, target.Size, target.DataType);
    if (target.Size > 0) {
        target.ReserveValue(target.Size);
        // Clearing the whole target first leaves no bytes of an earlier value behind a shorter
        // one, or beyond the work area when the target is larger than that.
        std::memset(target.Value, 0, static_cast<size_t>(target.Size));
        const int32_t n = std::min<int32_t>(target.Size, FieldValueBufferSize);
        std::memcpy(target.Value, work, static_cast<size_t>(n));
        if (targetString) target.Value[target.Size - 1] = 0;
    }
    target.IsNull = 0;
}

namespace {

// The copy's Parent links point into the copy, never into the tree it was made from.
TExpToken* CopySubtree(const TExpToken* tree, TExpToken* parent) {
    if (tree == nullptr) return nullptr;
    // Owning the copy as a tree means that an exception in a deeper call frees this node with the
    // children linked so far. release() hands it over only once it is complete.
    TTokenTreePtr copy(NewDetachedCopy(*tree));
    copy->Parent = parent;
    // Each child is linked as soon as it exists, so a failure frees what was copied.
    copy->Left = CopySubtree(tree->Left, copy.get());
    copy->Right = CopySubtree(tree->Right, copy.get());
    // The list gets its full length in null pointers first, so a failure halfway leaves only
    // finished copies and nulls to free.
    copy->Arguments.assign(tree->Arguments.size(), nullptr);
    for (size_t i = 0; i < tree->Arguments.size(); ++i)
        copy->Arguments[i] = CopySubtree(tree->Arguments[i], copy.get());
    return copy.release();
}

}  // namespace

// The copy is a root of its own: its Parent is null even when tree is a branch of a larger one.
// The caller owns it; nullptr gives nullptr.
TExpToken* CopyTokenTree(const TExpToken* tree) {
    return CopySubtree(tree, nullptr);
}

// Compares shape and order as well as the nodes: A = 1 and 1 = A are different trees. Two null
// pointers are equal, a null and a node are not.
bool SameTokenTree(const TExpToken* a, const TExpToken* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (!SameTokenNode(*a, *b) || !SameTokenTree(a->Left, b->Left) ||
        !SameTokenTree(a->Right, b->Right) || a->ArgumentCount() != b->ArgumentCount())
        return false;
    for (int32_t i = 0; i < a->ArgumentCount(); ++i)
        if (!SameTokenTree(a->GetArgument(i), b->GetArgument(i))) return false;
    return true;
}

// Searches depth first from the left and returns the node itself, not a copy: for 5 + B * C it is
// B. Sub-selects and StringCompare nodes are not searched and give nullptr, as does a tree without
// columns.
TExpToken* FirstColumnToken(TExpToken* tree) {
    if (tree == nullptr) return nullptr;
    switch (tree->Kind) {
        case ExpNodeKind::Column:
            return tree;
        case ExpNodeKind::Unary:
            return FirstColumnToken(tree->Left);
        case ExpNodeKind::Binary:
            if (TExpToken* found = FirstColumnToken(tree->Left)) return found;
            return FirstColumnToken(tree->Right);
        case ExpNodeKind::Function:
        case ExpNodeKind::Predicate:
            for (TExpToken* argument : tree->Arguments)
                if (TExpToken* found = FirstColumnToken(argument)) return found;
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace quarne
