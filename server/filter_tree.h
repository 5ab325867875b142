// TFilterTree: the expression tree of a filter as a client sends it, in the argument-list
// byte form, read and checked before any cursor sees it. The client has parsed, bound and
// prepared the tree; the server trusts none of that and takes only a tree it can evaluate
// on the cursor as it stands:
// - the bytes: every item length inside the bytes and of its field's width, no node
//   announcing more subtrees than the bytes hold, no bytes left over, at most
//   MaxTokenTreeDepth levels (ReadTokenTree's checks);
// - every node of a kind and code the filter evaluator knows, with the children its kind
//   has: an operand for a unary operator, two for a binary one and a string comparison,
//   none for a column or a constant, the predicates' own argument counts, no argument
//   missing; no sub-select and no aggregate, which a filter cannot hold;
// - every column one of the cursor's fields, by its name and its number both, after
//   which it takes the field's type, size and scale from the cursor (not from the client);
// - a constant of a known type (or the untyped NULL), and a boolean root.
// Anything else throws EMalformedRequest (answered 11299): nothing has changed by then.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace quarne {
class TDataCursor;
}

namespace quarne::server {

class TFilterTree {
public:
    // The tree of the length bytes at data, fit to be a filter of cursor (owned by the
    // caller).
    static TTokenTreePtr Read(const uint8_t* data, uint32_t length, TDataCursor& cursor);

private:
    // One node's kind, code and children, and its column or constant.
    static void CheckNode(TExpToken& node, TDataCursor& cursor);
};

}  // namespace quarne::server
