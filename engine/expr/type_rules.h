// The static type rules of the expression language: which operand types each operator
// accepts, the type, subtype, size and scale of its result, which conversions CAST allows,
// and the evaluation of the unary operators. The binder applies them to every node; the
// evaluator relies on their having been applied. The literal check of field defaults,
// minimums and maximums (IsValidLiteralForType) lives with the table-definition checks in
// engine/storage/literal_checks.h and is re-exported here.
//
// Types are the engine's field types (engine/storage/field_types.h), 0 for the untyped NULL
// constant. "Number" is one of 5, 6, 7, 8, 12, 18; "integer" one of 5, 6, 12, 18; "memo" is
// a BLOB of subtype 22. Every rule first reduces the operator code to its low seven bits.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/storage/field_types.h"
#include "engine/storage/literal_checks.h"

namespace quarne {

// 0 stays 0, every other value becomes 1: the boolean values of the language.
inline uint16_t NormalizeBoolean(uint16_t v) {
    return v == 0 ? 0 : 1;
}

// IsNumberType and IsIntegerType are the field types' own (field_types.h).

// Unary operators: IS NULL, IS NOT NULL and NOT take a boolean and give a boolean (subtype
// 0); unary - takes 0, 2, 5, 6, 7, 8, 10, 11, 18 and unary + those and 12, both giving the
// operand's type and subtype. Other codes accept nothing and give 0.
bool UnaryOperandTypeValid(uint8_t op, uint8_t type);
uint8_t UnaryResultType(uint8_t op, uint8_t type);
uint8_t UnaryResultSubtype(uint8_t op, uint8_t subType);

// Whether a binary operator accepts the two operand types. The untyped NULL constant (0) is
// accepted on the right only; type 15 never.
bool OperandTypesCompatible(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                            uint8_t rightType);

// Whether CAST converts a value of the source type to the target type.
bool CastConversionAllowed(uint8_t targetType, uint8_t sourceType);

// The result type and subtype of a binary operator (0 for pairs it does not accept).
uint8_t ResultTypeOfOperator(uint8_t op, uint8_t leftType, uint8_t rightType);
uint8_t ResultSubtypeOfOperator(uint8_t op, uint8_t leftType, uint8_t leftSubType,
                                uint8_t rightSubType, uint8_t rightType);
// Sets the binary node's DataType, SubType, Size and Scale from its operands; the value
// block is grown to hold Size.
void SetOperatorResultType(TExpToken& node, const TExpToken& left, const TExpToken& right);

// Computes a unary node's value from its operand into result, whose type and size the
// binder has set (the value block holds at least the operand's value width). The result's
// null flag is set for a NULL operand of unary - and +, and cleared otherwise.
void EvaluateUnaryOp(uint8_t op, const TExpToken& operand, TExpToken& result);

}  // namespace quarne
