// The evaluator: computes the value of a bound and prepared tree for one record, and the
// operations on whole trees (copy, structural comparison, first column). Filters evaluate
// their trees with it for every record they test, the cursor its computed fields, the
// binder the constant parts it folds, and the SQL engine its select lists and conditions.
//
// The evaluator spans three files: evaluator.cpp (the walk over the node kinds, value
// assignment, the tree operations), binary_ops.cpp (the binary operators) and
// expr_functions.cpp (the scalar functions, the predicates and CAST).
//
// Ownership: every value the evaluator gives out is one node from the pool, with no
// children and no arguments, owned by the caller. Intermediate values are pool nodes taken
// and given back within the evaluation of their parent, so evaluating the same tree again
// reuses the same few nodes. Freeing a whole tree is FreeTokenTree (exp_token.h).
//
// Threading: a tree is evaluated by one thread at a time; only the pool is shared.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/expr/exp_token.h"

namespace quarne {

// Fills value's Value and IsNull for the Column node value is a copy of (its FieldNo and
// Source tell which column). A string's Size may be set to its length plus 1. source and
// record are the ones given to EvaluateExpression.
using TColumnValueCallback = void (*)(void* source, const uint8_t* record, TExpToken& value);

// IN and NOT IN with a sub-select. The SQL engine, a higher layer, installs the hook: it
// makes condition (a Binary = whose Left holds the operand's value and whose Right is the
// sub-select's result column) the filter of the query's result cursor and tells whether
// any record passes. condition and its operands live only for the call: the hook copies
// (CopyTokenTree) what it keeps. Without a hook, or for a SubSelect node without a query, the
// evaluation raises QUARNE_SQLPARSE: a sub-select is meaningful only inside a statement.
using TSubSelectMatchHook = bool (*)(TDataQuery* query, TExpToken& condition);
// Installs the hook (nullptr removes it) and returns the previous one. REQUIRES: no
// evaluation runs while it changes (the SQL engine installs it once, at engine start).
TSubSelectMatchHook SetSubSelectMatchHook(TSubSelectMatchHook hook);
TSubSelectMatchHook SubSelectMatchHook();

// What LASTAUTOINC and IDENT_CURRENT read: the binder stores the table's owner in the
// function node's Source as a TAutoIncSource* (nullptr: the result is 0). The owner
// outlives the tree.
class TAutoIncSource {
public:
    virtual int32_t LastAutoInc() = 0;

    static TAutoIncSource* FromNode(void* source) { return static_cast<TAutoIncSource*>(source); }
    static void* ToNode(TAutoIncSource* source) { return static_cast<void*>(source); }

protected:
    ~TAutoIncSource() = default;
};

// What one evaluation reads besides the tree: the record, its owner and the owner's value
// callback (nullptr: no columns can be read), and the language and sort identifiers of the
// table or query, which reach every string comparison, LIKE, UPPER and LOWER.
struct TEvaluationContext {
    const uint8_t* Record = nullptr;
    void* Source = nullptr;
    uint16_t Language = 0;
    uint16_t Sort = 0;
    TColumnValueCallback Callback = nullptr;
};

// A value node that goes back to the pool when it leaves scope. Values have no children, so
// the node alone goes back (a filter releases several per record it tests); one that has
// some after all is freed as a tree.
struct TValueReleaser {
    void operator()(TExpToken* value) const {
        if (value->Left != nullptr || value->Right != nullptr || value->Third != nullptr ||
            !value->Arguments.empty())
            FreeTokenTree(value);
        else
            ReleaseToken(value);
    }
};
using TValuePtr = std::unique_ptr<TExpToken, TValueReleaser>;

// The value of tree for the record: a new pool node, a copy of the root's type, subtype,
// size and scale carrying the computed Value and IsNull, of kind Constant (Column when the
// root is a SubSelect), without children or arguments. The caller releases it with
// ReleaseToken. REQUIRES: tree is bound (the binder has set every type and size) and not
// nullptr. Errors (a column without a callback, a sub-select outside a statement) raise.
TExpToken* EvaluateExpression(const TExpToken* tree, const uint8_t* record, void* source,
                              uint16_t language, uint16_t sort, TColumnValueCallback callback);
// The same with the context in one piece; the evaluator's own recursion uses it.
TValuePtr EvaluateNode(const TExpToken& node, const TEvaluationContext& context);

// Puts source's value into target converted to target's type, size and scale: a NULL
// source only sets target's null flag; a BLOB on either side copies bytes (a string target
// as many as its size holds, terminated at its last byte); any other pair is converted by
// ConvertFieldValue and a string target is cut to its size. A value that does not convert
// gives the conversion's zero value. Never reads past either value block.
void AssignTokenValue(TExpToken& target, const TExpToken& source);

// A deep copy from the pool (TExpToken::Assign for each node) whose Parent links point into
// the copy (the root's is nullptr); nullptr gives nullptr.
TExpToken* CopyTokenTree(const TExpToken* tree);
// Structural equality: SameTokenNode for every pair of nodes, the same shape, the same
// argument counts (two nullptr arguments count as the same).
bool SameTokenTree(const TExpToken* a, const TExpToken* b);
// The first Column node in left-to-right order (Unary: its operand; Binary: left, then
// right; Function and Predicate: their arguments), nullptr when there is none. Only these
// kinds are looked into.
TExpToken* FirstColumnToken(TExpToken* tree);
// AggregateCodeOfName (the aggregate code of a function name) is the parser's
// (expression_parser.h).

}  // namespace quarne
