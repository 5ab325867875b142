// The binary operators: comparisons, AND, OR and the arithmetic + - * / (with the
// concatenation and the date and time arithmetic), evaluated from the values of the two
// operands for every type pair the type rules accept. Part of the evaluator (evaluator.h);
// the binder reaches the comparisons when it folds constants.
//
// The logic is two-valued: a comparison is never NULL (= of two NULLs is TRUE, one NULL
// makes = FALSE and <> TRUE, and an ordered comparison FALSE unless the left side is a
// text, which compares a NULL as the empty text). Mixed numeric types compare by value in
// the wider domain, so a constant keeps its own type against a column of another one.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace quarne {

// Computes the Binary node's value from left and right into result, whose DataType, Size and
// Scale the binder (or the evaluator, through SetOperatorResultType) has set; the result's
// value block is grown when it is too small. The code is reduced to its low seven bits;
// codes that are no binary operator leave result untouched. Boolean results are stored as
// exactly 0 or 1. language and sort go to the locale string comparison (0: bytes).
void EvaluateBinaryOp(uint8_t op, const TExpToken& left, const TExpToken& right, uint16_t language,
                      uint16_t sort, TExpToken& result);

// The comparison op (= <> > < >= <=) of two values, with the NULL rules above: what
// EvaluateBinaryOp stores for it. Any other code gives false.
bool CompareValues(uint8_t op, const TExpToken& left, const TExpToken& right, uint16_t language,
                   uint16_t sort);

}  // namespace quarne
