/*
 * Reads a client's filter bytes into a token tree and hands it out only when each node has passed.
 * Read decodes the bytes, takes ownership of the root, then walks the tree with its own stack,
 * giving one node at a time to CheckNode. CheckNode picks the rule by the node's kind: fixed
 * operands for operators, an argument range from the arity tables for functions and predicates, a
 * lookup on the cursor for columns. A failed check ends in Refuse, which throws, so the caller
 * gets a whole tree or an exception.
 */
#include "server/filter_tree.h"

#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/wire/server_channel.h"

namespace quarne::server {

namespace {

struct TArity {
    int32_t Least;
    int32_t Most;  // -1: no bound
};

// The negative Least is what CheckArguments tests to tell an unknown code from a wrong count; Most
// is not looked at then.
constexpr TArity NoNode{-1, -1};

// The arguments a filter's function or predicate of code takes; NoNode for a code a filter
// cannot hold (the aggregates, the sub-selects) or that names nothing.
TArity FunctionArity(uint8_t code) {
    switch (code) {
    case ExpFunctionCode::Upper:
    case ExpFunctionCode::Lower:
    case ExpFunctionCode::Length:
    case ExpFunctionCode::Abs:
    case ExpFunctionCode::LastAutoInc:
    case ExpFunctionCode::IdentCurrent:
        return {1, 1};
    case ExpFunctionCode::Substring:
        return {2, 3};
    case ExpFunctionCode::Replace:
    case ExpFunctionCode::If:
    case ExpFunctionCode::IfNull:
        return {3, 3};
    case ExpFunctionCode::Pos:
    case ExpFunctionCode::Occurs:
    case ExpFunctionCode::TrimLeading:
    case ExpFunctionCode::TrimTrailing:
    case ExpFunctionCode::TrimBoth:
    case ExpFunctionCode::TextSearch:
    case ExpFunctionCode::TextOccurs:
        return {2, 2};
    case ExpFunctionCode::Cast:
        return {1, 3};
    case ExpFunctionCode::Round:
        return {1, 2};
    case ExpFunctionCode::Coalesce:
        return {1, -1};
    default:
        // The extract codes are taken as one run from ExtractYear to ExtractSecond, so any code
        // whose number lies between them is accepted here with one argument.
        if (code >= ExpFunctionCode::ExtractYear && code <= ExpFunctionCode::ExtractSecond) return {1, 1};
        return NoNode;
    }
}

TArity PredicateArity(uint8_t code) {
    switch (code) {
    case ExpOpCode::Like:
    case ExpOpCode::NotLike:
        return {2, 2};
    case ExpOpCode::Between:
    case ExpOpCode::NotBetween:
        return {3, 3};
    case ExpOpCode::InList:
    case ExpOpCode::NotInList:
        return {2, -1};
    default:
        return NoNode;
    }
}

bool IsUnaryCode(uint8_t code) {
    return code == ExpOpCode::IsNull || code == ExpOpCode::IsNotNull || code == ExpOpCode::Not ||
           code == ExpOpCode::Negate || code == ExpOpCode::UnaryPlus;
}

bool IsBinaryCode(uint8_t code) {
    return IsComparisonOperator(code) || code == ExpOpCode::And || code == ExpOpCode::Or ||
           (code >= ExpOpCode::Add && code <= ExpOpCode::Divide);
}

[[noreturn]] void Refuse(const char* what) {
    throw EMalformedRequest(std::string("a filter expression with ") + what);
}

// Presence must match both ways: a unary node with a Right operand is refused just as one lacking
// its Left.
void CheckOperands(const TExpToken& node, bool left, bool right) {
    if ((node.Left != nullptr) != left || (node.Right != nullptr) != right || node.ArgumentCount() != 0)
        Refuse("operands its operator does not take");
}

// With InList at {2, -1}, one argument is refused because 1 < 2, while 50 pass because a negative
// Most skips the upper test. With Substring at {2, 3}, four arguments fail on 4 > 3.
void CheckArguments(const TExpToken& node, TArity arity) {
    if (arity.Least < 0) Refuse("an unknown function or predicate");
    const int32_t count = node.ArgumentCount();
    if (node.Left != nullptr || node.Right != nullptr || count < arity.Least ||
        (arity.Most >= 0 && count > arity.Most))
        Refuse("arguments its function or predicate does not take");
    // Read dereferences each argument after this, without a null test of its own.
    for (const TExpToken* argument : node.Arguments)
        if (argument == nullptr) Refuse("an argument missing");
}

}  // namespace

void TFilterTree::CheckNode(TExpToken& node, TDataCursor& cursor) {
    switch (node.Kind) {
    case ExpNodeKind::Unary:
        if (!IsUnaryCode(node.Code)) Refuse("an unknown operator");
        return CheckOperands(node, true, false);
    case ExpNodeKind::Binary:
        if (!IsBinaryCode(node.Code)) Refuse("an unknown operator");
        return CheckOperands(node, true, true);
    case ExpNodeKind::StringCompare:
        if (node.Code != ExpOpCode::Equal && node.Code != ExpOpCode::NotEqual) Refuse("an unknown operator");
        return CheckOperands(node, true, true);
    case ExpNodeKind::Column: {
        CheckOperands(node, false, false);
        // The column by its name on this cursor (no source travels), and its number must
        // agree with it.
        const uint16_t sent = node.FieldNo;
        // The lookup may rewrite FieldNo, so the comparison uses the number saved before it.
        if (!TDataCursor::ResolveFilterColumn(&cursor, node) || node.FieldNo != sent)
            Refuse("a column the table does not have");
        return;
    }
    case ExpNodeKind::Constant:
        CheckOperands(node, false, false);
        if (node.DataType != 0 && !IsKnownFieldType(node.DataType)) Refuse("a constant of an unknown type");
        return;
    case ExpNodeKind::Function:
        return CheckArguments(node, FunctionArity(node.Code));
    case ExpNodeKind::Predicate:
        return CheckArguments(node, PredicateArity(node.Code));
    default:
        Refuse("an unknown kind of node");
    }
}

TTokenTreePtr TFilterTree::Read(const uint8_t* data, uint32_t length, TDataCursor& cursor) {
    // The upper bound keeps the casts to int32_t below from turning negative.
    if (length == 0 || length > static_cast<uint32_t>(INT32_MAX)) Refuse("no tree");
    TExpToken* root = nullptr;
    int32_t read = 0;
    try {
        read = ReadTokenTree(data, static_cast<int32_t>(length), root);
    } catch (const EEngineError&) {
        Refuse("damaged bytes");
    }
    TTokenTreePtr tree(root);
    if (read != static_cast<int32_t>(length)) Refuse("bytes after its tree");
    // A node is checked before its children are pushed, and the explicit list keeps the walk's
    // call depth constant however deep the tree is.
    std::vector<TExpToken*> pending{tree.get()};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        CheckNode(*node, cursor);
        if (node->Left != nullptr) pending.push_back(node->Left);
        if (node->Right != nullptr) pending.push_back(node->Right);
        for (TExpToken* argument : node->Arguments) pending.push_back(argument);
    }
    // Tested after the walk, since a root that is a lone column gets its type from the cursor
    // during CheckNode.
    if (tree->DataType != FieldType::Boolean) Refuse("a result that is not boolean");
    return tree;
}

}  // namespace quarne::server
