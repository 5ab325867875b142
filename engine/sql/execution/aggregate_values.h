// The value arithmetic of the SQL aggregates, on values in their stored encodings (field_types.h):
// a row's contribution turned into the aggregate's result type, one contribution folded into a
// running value, and an average's final value from its sum and count.
//
// Integer sums wrap in the width of their result type (two's complement, computed unsigned);
// currency arithmetic counts ten-thousandths and rounds halves to even. Nothing here raises.
#pragma once

#include <cstdint>

namespace quarne::SqlAggregate {

// REQUIRES: value holds at least 8 bytes (a BCD 34). In place: SUM and RUNSUM of SMALLINT and
// WORD become INTEGER, of INTEGER LARGEINT; AVG of the integer types becomes a float; COUNT of
// anything the INTEGER 1. Other pairs are left as they are.
void ConvertForAggregate(uint8_t kind, uint8_t type, uint8_t* value);

// Folds source into target, both values of resultType (a COUNT's target an INTEGER), for kind:
// SUM, RUNSUM and AVG add (DATE and TIME in 32 bits), MIN and MAX keep the smaller or larger
// (a NULL target takes the source), COUNT adds 1. Strings, booleans, bytes and BLOBs are left
// alone. scale is a BCD result's scale.
void AccumulateAggregate(uint8_t kind, uint8_t resultType, bool targetIsNull, uint8_t* target,
                         const uint8_t* source, uint8_t scale);

// An average of count values whose sum is given into result (resultType's encoding): DATE and
// TIME the truncated quotient of their 64-bit sum, BCD the currency quotient rounded halves to
// even, a float the quotient; 0 of the type when count is 0.
void FinishAverage(uint8_t resultType, uint8_t scale, const uint8_t* sum, int64_t dateTimeSum,
                   int32_t count, uint8_t* result);

// Whether an AVG of resultType sums into its 64-bit hidden column (DATE and TIME) rather than
// into the column itself.
bool SumsApart(uint8_t resultType);

// The currency quotient value / divisor rounded to a whole ten-thousandth, halves to even.
// REQUIRES: divisor > 0.
int64_t DivideCurrencyHalfEven(int64_t value, int64_t divisor);

}  // namespace quarne::SqlAggregate
