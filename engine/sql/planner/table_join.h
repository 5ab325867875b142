// TTableJoin: one link of a query's join tree, from a parent source table to a child. A
// link with a condition (INNER or LEFT OUTER) filters the child's cursor for every row of
// the parent: the condition's parent operands are evaluated against the parent's current
// row into constants, so the child's filter names only the child's columns and its indexes
// answer it where they can. A pairing link (kind 0) has no condition and no filter: every
// row of the child for every row of the parent.
//
// The condition's comparisons have the parent's operand on the left and the child's on the
// right (the analysis orients them so, and ReverseCondition turns them when the optimiser
// re-roots the tree).
//
// Ownership: the parent's Joins list owns the link; the link owns its condition and drops
// the filter it installed on the child's cursor when it goes. One thread at a time.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace quarne {

class TFilter;
class TSourceTable;

class TTableJoin {
public:
    TTableJoin(TSourceTable* parent, TSourceTable* child, TExpToken* condition, uint8_t kind);
    ~TTableJoin();
    TTableJoin(const TTableJoin&) = delete;
    TTableJoin& operator=(const TTableJoin&) = delete;

    // AND-s tree onto the condition (a pairing link takes kind and tree as they are). The
    // AND node takes the text and operator of tree's Parent when it has one.
    void AddCondition(uint8_t kind, TExpToken* tree);
    // Installs the child-cursor filter (or key range) for the parent's current row, or
    // replaces its tree. True when a key range also read the child's first row for it
    // (the child's row buffer and AtEnd hold that read).
    bool ApplyFilter();
    // A new pool tree: comparisons turned child-first, the parent side a constant of the
    // parent's current row.
    TExpToken* BuildFilterCondition(const TExpToken* node) const;
    // Takes off the child-cursor filter and key range of the link.
    void DropFilter();
    // Swaps the operands of every comparison of the condition and mirrors its operator.
    void ReverseCondition();
    // The child subtree on its first joined row for the parent's current row; a LEFT OUTER
    // link answers true without one (the child's row reads NULL).
    bool FirstRow();

    TSourceTable* Parent;
    uint8_t JoinKind;
    TSourceTable* Child;
    TTokenTreePtr Condition;
    TFilter* Filter = nullptr;

private:
    void DropOwnFilter();
    // The condition is one equality of a child column (right) with parent operands (left).
    bool KeyProbeShape() const;
    // For that shape: the key range of the parent's current row set and the child's first
    // row read through KeyProbe; false, with nothing read, when no key range takes it.
    bool ReadThroughKeyProbe();

    // The filter condition of KeyProbeShape built once per run (BuildFilterCondition), its
    // constant replaced for every parent row; dropped with the filter and whenever the
    // condition changes.
    TTokenTreePtr KeyProbe;
};

// The operator that compares the same with the operands swapped (> and <, >= and <=).
uint8_t MirroredOperator(uint8_t code);

// Exchanges the operands of a comparison and mirrors its operator (> and <, >= and <=).
void SwapComparison(TExpToken& node);

}  // namespace quarne
