// The scalar functions (UPPER, SUBSTRING, TRIM, EXTRACT, IF, ROUND ...), CAST, the
// aggregates' per-record value and the predicates (LIKE, IN, BETWEEN and their NOT forms).
// Part of the evaluator (evaluator.h): both are called with the result node the evaluator
// has taken for the node, and evaluate the arguments they need through EvaluateNode, in
// the order the language promises (IF evaluates one branch, IN stops at the first match,
// BETWEEN reads the high bound only when the low one holds).
//
// Every length taken from a value is checked: a result never exceeds what its arguments
// can produce, whatever a length argument says.
#pragma once

#include "engine/expr/evaluator.h"

namespace quarne {

// result is a copy of node (its type, subtype, size and scale as the binder set them).
void EvaluateFunction(const TExpToken& node, const TEvaluationContext& context, TExpToken& result);
void EvaluatePredicate(const TExpToken& node, const TEvaluationContext& context, TExpToken& result);

}  // namespace quarne
