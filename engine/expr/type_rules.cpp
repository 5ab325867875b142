/*
 * Decides, by type codes alone, which operands an operator may take and what type, subtype, size
 * and scale come out, and computes the unary operators on real values. The compatibility checks
 * are stricter than the result rules, which tell fewer cases apart, so a pair has to pass
 * OperandTypesCompatible before its result type means anything. SetOperatorResultType turns the
 * result rules into a node's layout, and EvaluateUnaryOp later fills a result laid out that way.
 * Nothing is shared between calls: the functions work on their arguments and write to the node or
 * result they are given.
 */
#include "engine/expr/type_rules.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

// The top bit plays no part in choosing an operator, so 0x85 and 0x05 are treated alike.
constexpr uint8_t LowSevenBits(uint8_t op) {
    return op & 0x7F;
}

// Expects a code already reduced to seven bits, and depends on the arithmetic codes being numbered
// without a gap from Add to Divide.
bool IsArithmetic(uint8_t op) {
    return op >= ExpOpCode::Add && op <= ExpOpCode::Divide;
}

// String or memo: the types that compare and concatenate as text.
bool IsTextType(uint8_t type, uint8_t subType) {
    return type == FieldType::String || (type == FieldType::Blob && subType == FieldSubType::Memo);
}

// Wider than IsTextType, since the subtype is not looked at: a BLOB that is not a memo passes here
// too.
bool IsStringOrBlob(uint8_t type) {
    return type == FieldType::String || type == FieldType::Blob;
}

bool IsDateTimeType(uint8_t type) {
    return type == FieldType::Date || type == FieldType::Time || type == FieldType::TimeStamp;
}

// Time is left out because a date and a timestamp compare with each other, while a time compares
// with another time.
bool IsDateOrTimeStamp(uint8_t type) {
    return type == FieldType::Date || type == FieldType::TimeStamp;
}

// The operand's first width bytes, zero where its block has none.
void LoadValue(const TExpToken& node, int32_t width, uint8_t* out) {
    // Zeroing comes first so that a short block reads as a zero-extended little-endian number: a
    // 4-byte read of a block holding just 05 00 gives 5. The caller's buffer must have room for
    // width bytes.
    std::memset(out, 0, static_cast<size_t>(width));
    const int32_t held = node.Value == nullptr ? 0 : std::min(width, node.ValueCapacity);
    if (held > 0) std::memcpy(out, node.Value, static_cast<size_t>(held));
}

// Clears the null flag as well, so IS NULL applied to a NULL gives an ordinary true value and not
// another NULL.
void StoreBoolean(TExpToken& result, bool value) {
    result.ReserveValue(2);
    StoreU16LE(result.Value, NormalizeBoolean(value ? 1 : 0));
    result.IsNull = 0;
}

// Unary - (negate) or + (copy) of a value that is not NULL, in the operand's stored form.
void SignValue(bool negate, const TExpToken& operand, TExpToken& result) {
    // One buffer serves every case below, so BcdSize must not be less than the 8 bytes of the
    // widest other form.
    uint8_t v[BcdSize];
    switch (operand.DataType) {
        case FieldType::SmallInt:
        case FieldType::Word: {
            LoadValue(operand, 2, v);
            uint16_t x = LoadU16LE(v);
            // Unsigned arithmetic makes the negation wrap instead of overflowing: 5 becomes 65531,
            // the 16-bit pattern of -5, and -32768 stays -32768.
            if (negate) x = static_cast<uint16_t>(0u - x);
            result.ReserveValue(2);
            StoreU16LE(result.Value, x);
            break;
        }
        case FieldType::Date:
        case FieldType::Integer:
        case FieldType::Time: {
            LoadValue(operand, 4, v);
            uint32_t x = LoadU32LE(v);
            // Negating the lowest signed 32-bit value as a signed number would be undefined
            // behaviour; here it wraps back to itself.
            if (negate) x = 0u - x;
            result.ReserveValue(4);
            StoreU32LE(result.Value, x);
            break;
        }
        case FieldType::LargeInt: {
            LoadValue(operand, 8, v);
            uint64_t x = LoadU64LE(v);
            if (negate) x = uint64_t{0} - x;
            result.ReserveValue(8);
            StoreU64LE(result.Value, x);
            break;
        }
        case FieldType::Float:
        case FieldType::TimeStamp: {
            LoadValue(operand, 8, v);
            double x = LoadDoubleLE(v);
            if (negate) x = -x;
            result.ReserveValue(8);
            StoreDoubleLE(result.Value, x);
            break;
        }
        case FieldType::Bcd: {
            // Exact in the currency form (four decimals), then back with the operand's scale.
            LoadValue(operand, BcdSize, v);
            // The currency form counts ten-thousandths, so 12.5 is 125000 and its negation
            // -125000. The cast to unsigned gives the lowest count the same wrapping as the
            // integer cases.
            uint64_t x = static_cast<uint64_t>(BcdToCurrency(v));
            if (negate) x = uint64_t{0} - x;
            result.ReserveValue(BcdSize);
            CurrencyToBcd(operand.Scale, static_cast<TCurrency>(x), result.Value);
            break;
        }
        // Returns before the null flag is cleared, leaving the result as it was for a type that
        // has no sign.
        default:
            return;
    }
    result.IsNull = 0;
}

}  // namespace

bool UnaryOperandTypeValid(uint8_t op, uint8_t type) {
    switch (LowSevenBits(op)) {
        case ExpOpCode::IsNull:
        case ExpOpCode::IsNotNull:
        case ExpOpCode::Not:
            return type == FieldType::Boolean;
        case ExpOpCode::UnaryPlus:
            // Word is accepted for + but not for -, because it is unsigned: SignValue would turn 1
            // into 65535. The other types are shared with Negate through the fallthrough.
            if (type == FieldType::Word) return true;
            [[fallthrough]];
        case ExpOpCode::Negate:
            switch (type) {
                // The untyped NULL passes, and UnaryResultType then hands 0 back as the type of
                // the result.
                case 0:
                case FieldType::Date:
                case FieldType::SmallInt:
                case FieldType::Integer:
                case FieldType::Float:
                case FieldType::Bcd:
                case FieldType::Time:
                case FieldType::TimeStamp:
                case FieldType::LargeInt:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

uint8_t UnaryResultType(uint8_t op, uint8_t type) {
    switch (LowSevenBits(op)) {
        case ExpOpCode::IsNull:
        case ExpOpCode::IsNotNull:
        case ExpOpCode::Not:
            return FieldType::Boolean;
        case ExpOpCode::Negate:
        case ExpOpCode::UnaryPlus:
            // The type is not widened, which matches SignValue writing the result in the operand's
            // own width.
            return type;
        default:
            return 0;
    }
}

// Keeping the subtype means a negated money value is still money.
uint8_t UnaryResultSubtype(uint8_t op, uint8_t subType) {
    const uint8_t code = LowSevenBits(op);
    return code == ExpOpCode::Negate || code == ExpOpCode::UnaryPlus ? subType : 0;
}

// The right subtype comes before the right type. Both are uint8_t, so swapped arguments compile
// without complaint; ResultSubtypeOfOperator has the same order.
bool OperandTypesCompatible(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                            uint8_t rightType) {
    // A NULL constant is refused on the left, so the order of operands matters: x = NULL can pass
    // where NULL = x does not.
    if (leftType == 0 || leftType == FieldType::VarBytes || rightType == FieldType::VarBytes)
        return false;
    const bool rightNull = rightType == 0;
    const uint8_t code = LowSevenBits(op);
    if (IsComparisonOperator(code)) {
        // Relies on the equality-style comparisons being numbered below Greater. Booleans and
        // bytes accept those but have no ordering.
        const bool ordered = code >= ExpOpCode::Greater;
        if (IsTextType(leftType, leftSubType))
            return rightNull || IsTextType(rightType, rightSubType);
        // Memos were handled by the text test above, so a BLOB reaching this point is not text and
        // can be compared with the NULL constant alone.
        if (leftType == FieldType::Blob) return rightNull;
        if (IsDateOrTimeStamp(leftType)) return rightNull || IsDateOrTimeStamp(rightType);
        if (leftType == FieldType::Boolean)
            return !ordered && (rightNull || rightType == FieldType::Boolean);
        if (IsNumberType(leftType)) return rightNull || IsNumberType(rightType);
        if (leftType == FieldType::Bytes)
            return !ordered && (rightNull || rightType == FieldType::Bytes);
        if (leftType == FieldType::Time) return rightNull || rightType == FieldType::Time;
        return false;
    }
    switch (code) {
        case ExpOpCode::And:
        case ExpOpCode::Or:
            return leftType == FieldType::Boolean && (rightNull || rightType == FieldType::Boolean);
        case ExpOpCode::Add:
            if (IsTextType(leftType, leftSubType))
                return rightNull || IsTextType(rightType, rightSubType);
            if (leftType == FieldType::Blob) return rightNull;
            if (IsDateTimeType(leftType)) return rightNull || IsIntegerType(rightType);
            // Addition works from either side, so 3 + date is accepted like date + 3. A Float or
            // BCD cannot be added to a date in either order.
            if (IsIntegerType(leftType))
                return rightNull || IsNumberType(rightType) || IsDateTimeType(rightType);
            if (leftType == FieldType::Float || leftType == FieldType::Bcd)
                return rightNull || IsNumberType(rightType);
            return false;
        case ExpOpCode::Subtract:
            if (leftType == FieldType::Date)
                return rightNull || rightType == FieldType::Date || IsIntegerType(rightType);
            if (leftType == FieldType::Time)
                return rightNull || rightType == FieldType::Time || IsIntegerType(rightType);
            if (leftType == FieldType::TimeStamp)
                return rightNull || IsDateTimeType(rightType) || IsIntegerType(rightType);
            // Unlike addition, an integer minus a date is refused, because the right side must be
            // a number here.
            if (IsNumberType(leftType)) return rightNull || IsNumberType(rightType);
            return false;
        case ExpOpCode::Multiply:
        case ExpOpCode::Divide:
            return IsNumberType(leftType) && (rightNull || IsNumberType(rightType));
        default:
            return false;
    }
}

bool CastConversionAllowed(uint8_t targetType, uint8_t sourceType) {
    // One bit per source type 0..18.
    constexpr auto bits = [](std::initializer_list<int> types) {
        uint32_t mask = 0;
        for (int t : types)
            mask |= uint32_t{1} << t;
        return mask;
    };
    uint32_t allowed = 0;
    switch (targetType) {
        case FieldType::String:
        case FieldType::Blob:
        case FieldType::Bytes:
        case FieldType::VarBytes:
            allowed = bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18});
            break;
        // Date does not take a time (10) and Time does not take a date (2), as neither holds the
        // other's part; a timestamp (11) converts to both.
        case FieldType::Date:
            allowed = bits({0, 1, 2, 9, 11, 15});
            break;
        case FieldType::Boolean:
            allowed = bits({0, 1, 4, 5, 6, 8, 9, 12, 15, 18});
            break;
        case FieldType::SmallInt:
        case FieldType::Word:
            allowed = bits({0, 1, 4, 5, 6, 7, 8, 9, 12, 15, 18});
            break;
        // Differs from the SmallInt and Word row in leaving out Boolean (4).
        case FieldType::Integer:
        case FieldType::Float:
        case FieldType::Bcd:
        case FieldType::LargeInt:
            allowed = bits({0, 1, 5, 6, 7, 8, 9, 12, 15, 18});
            break;
        case FieldType::Time:
            allowed = bits({0, 1, 9, 10, 11, 15});
            break;
        case FieldType::TimeStamp:
            allowed = bits({0, 1, 2, 9, 10, 11, 15});
            break;
        default:
            return false;
    }
    // The range test must come first, since shifting a 32-bit mask by 32 or more is undefined. For
    // a Date target, source 11 finds its bit set and source 10 does not.
    return sourceType <= 18 && ((allowed >> sourceType) & 1u) != 0;
}

uint8_t ResultTypeOfOperator(uint8_t op, uint8_t leftType, uint8_t rightType) {
    const uint8_t code = LowSevenBits(op);
    if (IsComparisonOperator(code) || code == ExpOpCode::And || code == ExpOpCode::Or)
        return FieldType::Boolean;
    if (!IsArithmetic(code) || leftType == 0 || rightType == 0) return 0;
    if (code == ExpOpCode::Add) {
        if (leftType == FieldType::String && rightType == FieldType::String)
            return FieldType::String;
        if (IsStringOrBlob(leftType) && IsStringOrBlob(rightType)) return FieldType::Blob;
    }
    if (IsNumberType(leftType) && IsNumberType(rightType)) {
        // The order of these tests is the promotion order: Float wins over BCD, BCD over LargeInt,
        // and LargeInt over the smaller integers.
        if (leftType == FieldType::Float || rightType == FieldType::Float) return FieldType::Float;
        if (leftType == FieldType::Bcd || rightType == FieldType::Bcd) return FieldType::Bcd;
        // Placed after the BCD test and before the integer ones, so 7 / 2 on integers is a Float
        // while BCD divided by an integer stays BCD.
        if (code == ExpOpCode::Divide) return FieldType::Float;
        if (leftType == FieldType::LargeInt || rightType == FieldType::LargeInt)
            return FieldType::LargeInt;
        // Two SmallInts or Words also land here, so their result is wider than either operand.
        return FieldType::Integer;
    }
    if (code == ExpOpCode::Add) {
        if (IsDateTimeType(leftType) && IsIntegerType(rightType)) return leftType;
        if (IsIntegerType(leftType) && IsDateTimeType(rightType)) return rightType;
        return 0;
    }
    if (code == ExpOpCode::Subtract) {
        if (IsDateTimeType(leftType) && IsIntegerType(rightType)) return leftType;
        // A difference of two dates or two times is an Integer, as is a timestamp less a date or a
        // time; two timestamps give a Float. A date less a timestamp falls through to 0, in line
        // with OperandTypesCompatible.
        if ((leftType == FieldType::Date && rightType == FieldType::Date) ||
            (leftType == FieldType::Time && rightType == FieldType::Time) ||
            (leftType == FieldType::TimeStamp &&
             (rightType == FieldType::Date || rightType == FieldType::Time)))
            return FieldType::Integer;
        if (leftType == FieldType::TimeStamp && rightType == FieldType::TimeStamp)
            return FieldType::Float;
    }
    return 0;
}

uint8_t ResultSubtypeOfOperator(uint8_t op, uint8_t leftType, uint8_t leftSubType,
                                uint8_t rightSubType, uint8_t rightType) {
    const uint8_t code = LowSevenBits(op);
    if (!IsArithmetic(code)) return 0;
    if (code == ExpOpCode::Add) {
        // Agrees with ResultTypeOfOperator: a string joined to a BLOB becomes a BLOB and is marked
        // memo, while two strings stay a plain String.
        if (leftType == FieldType::String)
            return rightType == FieldType::Blob ? FieldSubType::Memo : 0;
        if (leftType == FieldType::Blob) return FieldSubType::Memo;
    }
    // Money on the left survives all four operations with a number. Money on the right carries
    // over for + and * alone, so 2 * money is money but 2 / money is a plain number.
    if (leftSubType == FieldSubType::Money && IsNumberType(rightType)) return FieldSubType::Money;
    if ((code == ExpOpCode::Add || code == ExpOpCode::Multiply) && leftSubType == 0 &&
        rightSubType == FieldSubType::Money)
        return FieldSubType::Money;
    return 0;
}

void SetOperatorResultType(TExpToken& node, const TExpToken& left, const TExpToken& right) {
    // The type has to be set before the switch below, which picks the size from it.
    node.DataType = ResultTypeOfOperator(node.Code, left.DataType, right.DataType);
    node.SubType = ResultSubtypeOfOperator(node.Code, left.DataType, left.SubType, right.SubType,
                                           right.DataType);
    if (LowSevenBits(node.Code) == ExpOpCode::Add && IsStringOrBlob(left.DataType) &&
        IsStringOrBlob(right.DataType)) {
        // Both terminators but one survive the concatenation.
        const int64_t size = int64_t{left.Size} + int64_t{right.Size} - 1;
        // Sizes 3 and 4, for texts of two and three characters, give 6. The sum is made in 64 bits
        // so that two large sizes cannot overflow before the clamp, which also lifts the -1 of two
        // empty sizes to 0.
        node.SetSize(static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)));
        node.Scale = 0;
        return;
    }
    int32_t size;
    switch (node.DataType) {
        case FieldType::String:
            size = std::max(left.Size, right.Size);
            break;
        case FieldType::Date:
        case FieldType::Integer:
        case FieldType::Time:
            size = 4;
            break;
        case FieldType::Blob:
        case FieldType::Float:
        case FieldType::TimeStamp:
        case FieldType::LargeInt:
            size = 8;
            break;
        case FieldType::Boolean:
        case FieldType::SmallInt:
        case FieldType::Word:
            size = 2;
            break;
        case FieldType::Bcd:
            node.SetSize(BcdSize);
            // Keeps the finer of the two scales, so 2 and 4 give 4, and returns before the common
            // ending would reset it to 0.
            node.Scale = std::max(left.Scale, right.Scale);
            return;
        default:
            return;  // untyped and bytes results keep what the parser gave them
    }
    node.SetSize(size);
    node.Scale = 0;
}

void EvaluateUnaryOp(uint8_t op, const TExpToken& operand, TExpToken& result) {
    switch (LowSevenBits(op)) {
        case ExpOpCode::IsNull:
            StoreBoolean(result, operand.IsNull != 0);
            break;
        case ExpOpCode::IsNotNull:
            StoreBoolean(result, operand.IsNull == 0);
            break;
        case ExpOpCode::Not: {
            // The null flag is not consulted: the logic is two-valued, and a comparison with
            // NULL has given false, whose NOT is true.
            uint8_t v[2];
            LoadValue(operand, 2, v);
            StoreBoolean(result, LoadU16LE(v) == 0);
            break;
        }
        case ExpOpCode::Negate:
        case ExpOpCode::UnaryPlus:
            // NULL passes through a sign. The value is zeroed so no earlier result stays behind
            // the flag, and the clearing is bounded by both the size and the block actually held.
            if (operand.IsNull != 0) {
                result.IsNull = 1;
                const int32_t n = std::min(result.Size, result.ValueCapacity);
                if (n > 0) std::memset(result.Value, 0, static_cast<size_t>(n));
                return;
            }
            SignValue(LowSevenBits(op) == ExpOpCode::Negate, operand, result);
            break;
        // An unknown code leaves the result untouched, null flag included.
        default:
            return;
    }
    // Leaves a value from StoreBoolean unchanged, as 0 and 1 map to themselves. The NULL and
    // unknown-code paths have returned before this point.
    if (result.DataType == FieldType::Boolean && result.Value != nullptr)
        StoreU16LE(result.Value, NormalizeBoolean(LoadU16LE(result.Value)));
}

}  // namespace quarne
