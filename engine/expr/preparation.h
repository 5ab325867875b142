// Preparation: the step between binding and evaluation. PrepareExpression makes a separate
// copy of a bound tree for repeated evaluation: every operand that does not depend on a
// column is evaluated once into a constant, and equality tests on strings (and LIKE tests
// that only look at a prefix) become StringCompare nodes. The evaluator comes back here for
// the value of those nodes (EvaluateStringCompare).
//
// Ownership: the bound tree is never changed; the prepared tree is made of new pool nodes
// that the caller owns and frees with FreeTokenTree. Its Parent links point into itself.
//
// Folding keeps comparisons exact: a constant is converted to the type of what it is
// compared with only when the conversion loses nothing; otherwise it keeps its own type and
// the comparison runs in the wider domain (binary_ops.h), so IntField = 1.5 matches no
// record and a timestamp constant compared with a date keeps its time of day.
#pragma once

#include <cstdint>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"

namespace quarne {

// A prepared copy of the bound tree. noPartialCompare: a trailing "*" of a string constant
// compared with = or <> stays part of the text instead of asking for a prefix compare;
// caseInsensitive: string = and <> against a constant ignore case. owner and callback are
// what the folded constants are evaluated with (they reach no record). Raises what
// evaluation raises; nothing is left allocated then.
TExpToken* PrepareExpression(const TExpToken* tree, void* owner, TColumnValueCallback callback,
                             bool noPartialCompare, bool caseInsensitive, uint16_t language,
                             uint16_t sort);

// The value of expression, evaluated once without a record, as a new Constant node (the
// caller owns it): a NULL, a string, or a value of the model's type as it comes; another
// value converted to the model's type when that conversion loses nothing (and then with
// the model's type, subtype, size and scale), else kept as it is.
TExpToken* EvaluateAsConstant(const TExpToken& model, const TExpToken& expression, void* owner,
                              uint16_t language, uint16_t sort, TColumnValueCallback callback);

// Converts a numeric, date or timestamp value in place to target's type: integers by their
// low bits, floats and BCD truncated toward zero to integers (out-of-range floats give 0),
// BCD through its currency count, dates to timestamps at midnight and timestamps to their
// day. value then takes target's type, subtype, size and scale. False, with value
// untouched, for a pair this does not convert.
bool CoerceNumericValue(TExpToken& value, const TExpToken& target);

// The value of a StringCompare node into result (a 16-bit boolean, 0 or 1): for = two NULLs
// are equal and one NULL is not, <> the reverse; otherwise the locale comparison of the two
// texts, without case when caseInsensitive is set, over the first partialLength characters
// when that is not 0. A left value that is no string or memo is compared as by the binary
// operators.
void EvaluateStringCompare(uint8_t op, int32_t partialLength, bool caseInsensitive, uint16_t sort,
                           uint16_t language, TExpToken& result, const TExpToken& right,
                           const TExpToken& left);

}  // namespace quarne
