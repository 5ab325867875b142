// A filter text becomes the tree its filter evaluates: parsed by the cursor's own parser,
// bound against the cursor's field list, refused unless boolean, its comparisons put with
// the column on the left (so that an index can answer them), and prepared.
#include <algorithm>
#include <string>

#include "engine/expr/binder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

// Turns the text of a filter into a prepared expression tree owned by the caller.
// CompileFilterText parses the text with ParseFilter and hands the result to CompileFilterTree,
// which also accepts a tree built elsewhere. There the order matters: the type test follows
// binding, and the operand swap precedes preparation so that the prepared tree carries it. Every
// refusal raised here uses QUARNE_INVALIDFILTER.
bool IsBlankText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    });
}

// Mirrors for swapped operands, which is not negation: 5 >= X becomes X <= 5, not X < 5.
uint8_t MirroredOperator(uint8_t code) {
    switch (code) {
        case ExpOpCode::Greater:
            return ExpOpCode::Less;
        case ExpOpCode::Less:
            return ExpOpCode::Greater;
        case ExpOpCode::GreaterOrEqual:
            return ExpOpCode::LessOrEqual;
        case ExpOpCode::LessOrEqual:
            return ExpOpCode::GreaterOrEqual;
        default:
            return code;  // = and <> read the same both ways
    }
}

// Any code outside the five listed yields <=, so pass comparison operators only.
const char* OperatorText(uint8_t code) {
    switch (code) {
        case ExpOpCode::Equal:
            return "=";
        case ExpOpCode::NotEqual:
            return "<>";
        case ExpOpCode::Greater:
            return ">";
        case ExpOpCode::Less:
            return "<";
        case ExpOpCode::GreaterOrEqual:
            return ">=";
        default:
            return "<=";
    }
}

}  // namespace

TExpToken* TDataCursor::ParseFilter(const std::string& text) {
    // An empty string counts as blank too, since all_of holds for an empty range.
    if (IsBlankText(text))
        RaiseError(QUARNE_INVALIDFILTER, {}, {}, "filter expression is empty");
    // The parser is a member of the cursor, so its error code and names are set anew before each
    // parse.
    Parser.ErrorCode = QUARNE_INVALIDFILTER;
    Parser.DatabaseName = GetDatabaseName();
    Parser.TableName = TableName;
    Parser.ContextName = FilterContextName;
    Parser.Statement = nullptr;
    TExpToken* tree = Parser.ParseText(text, ExpParseFlag::ExtendedPredicates);
    Parser.Clear();
    if (tree == nullptr) RaiseError(QUARNE_INVALIDFILTER, {}, {}, "filter expression is empty");
    return tree;
}

void TDataCursor::NormalizeFilterComparisons(TExpToken* tree) {
    // In NOT (5 < X) the walk stops at the comparison, while 5 < A AND 6 > B stays as written.
    TExpToken* node = tree;
    // Through NOT and the signs, never into AND or OR.
    while (node != nullptr && node->Kind == ExpNodeKind::Unary &&
           (node->Code == ExpOpCode::Not || node->Code == ExpOpCode::Negate ||
            node->Code == ExpOpCode::UnaryPlus))
        node = node->Left;
    if (!IsComparisonNode(node) || node->Right == nullptr || node->Left == nullptr) return;
    // Swaps only when the column is solely on the right: A < B and 1 < 2 are left alone.
    if (FirstColumnToken(node->Left) != nullptr || FirstColumnToken(node->Right) == nullptr) return;
    std::swap(node->Left, node->Right);
    // Operator and text change along with the operands: 5 < X becomes X > 5, with the same truth
    // value.
    node->Code = MirroredOperator(node->Code);
    node->Text = OperatorText(node->Code);
}

TExpToken* TDataCursor::CompileFilterText(const std::string& text, bool caseInsensitive,
                                          bool noPartialCompare) {
    // The parsed tree is freed on return or on an error, so the caller receives only the prepared
    // one.
    TTokenTreePtr parsed(ParseFilter(text));
    return CompileFilterTree(parsed.get(), caseInsensitive, noPartialCompare);
}

TExpToken* TDataCursor::CompileFilterTree(TExpToken* tree, bool caseInsensitive,
                                          bool noPartialCompare) {
    TExpToken* parsed = tree;
    BindExpression(QUARNE_INVALIDFILTER, GetDatabaseName(), TableName, true, true,
                   &TDataCursor::ResolveFilterColumn, this, nullptr, parsed, FilterContextName);
    if (parsed->DataType != FieldType::Boolean)
        RaiseError(QUARNE_INVALIDFILTER, {}, {}, "filter expression must be a boolean expression");
    // Rewrites the given tree in place, so a caller that keeps its tree sees the swapped operands.
    NormalizeFilterComparisons(parsed);
    return PrepareExpression(parsed, this, &TDataCursor::GetFilterColumnValue,
                             noPartialCompare, caseInsensitive, Fields.LanguageId, Fields.SortId);
}

}  // namespace quarne
