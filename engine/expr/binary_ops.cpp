/*
 * Evaluates comparisons, AND, OR and arithmetic on two expression tokens and writes the outcome
 * into a result token. EvaluateBinaryOp dispatches on the operator; CompareValues settles NULLs
 * before CompareInDomain finds a common domain, and Arithmetic tries concatenation, then NULL,
 * then dates and times, then numbers. The caller sets result.DataType beforehand, because
 * StoreInteger picks the stored width by it. For non-NULL operands whose types have no rule, a
 * comparison is false and arithmetic leaves the result as it was.
 */
#include "engine/expr/binary_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/expr/type_rules.h"
#include "engine/expr/value_access.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

using namespace value_access;

// Times count milliseconds and dates count days; a timestamp is day * MsecsPerDay plus the time of
// day.
constexpr long double MsecsPerDay = 86400000.0L;
constexpr long double CountsPerUnit = 10000.0L;  // the currency form's ten-thousandths

bool IsStringOrBlob(const TExpToken& v) {
    return v.DataType == FieldType::String || v.DataType == FieldType::Blob;
}

bool IsDateTime(uint8_t type) {
    return type == FieldType::Date || type == FieldType::Time || type == FieldType::TimeStamp;
}

// A number as currency counts: BCD as its count, any other number times 10,000.
long double CountOf(const TExpToken& v) {
    if (v.DataType == FieldType::Bcd) return static_cast<long double>(CurrencyCount(v));
    return NumberOf(v) * CountsPerUnit;
}

// Bytes compare for = and <> only: the left operand's first Size bytes.
bool EqualBytes(const TExpToken& l, const TExpToken& r) {
    for (int32_t i = 0; i < l.Size; ++i) {
        // A position past a value block reads as 0. Bytes of the right operand beyond the left's
        // Size are not looked at, so 01 02 on the left equals 01 02 03 on the right.
        const uint8_t a = i < l.ValueCapacity ? l.Value[i] : 0;
        const uint8_t b = i < r.ValueCapacity ? r.Value[i] : 0;
        if (a != b) return false;
    }
    return true;
}

// The comparison of two values in the domain their types share; false for a pair of types
// that shares none.
bool CompareInDomain(uint8_t op, const TExpToken& l, const TExpToken& r, uint16_t language,
                     uint16_t sort) {
    const uint8_t lt = l.DataType;
    const uint8_t rt = r.DataType;
    if (IsText(l) && IsText(r)) {
        const TTextOf a(l), b(r);
        // The locale's ordering comes back as a number whose relation to 0 answers the operator.
        const int c = LocaleCompareStr(language, sort, a.c_str(), false, 0, b.c_str());
        return CompareByOperator(op, c, 0);
    }
    if (lt == FieldType::Date && rt == FieldType::Date) return CompareByOperator(op, I32(l), I32(r));
    if ((lt == FieldType::Date || lt == FieldType::TimeStamp) &&
        (rt == FieldType::Date || rt == FieldType::TimeStamp)) {
        // A date is the timestamp of its midnight.
        const auto stamp = [](const TExpToken& v) {
            // Day 2 becomes 172,800,000, equal to a timestamp of that midnight and less than one a
            // millisecond later.
            return v.DataType == FieldType::Date ? static_cast<double>(I32(v)) * 86400000.0
                                                 : F64(v);
        };
        return CompareByOperator(op, stamp(l), stamp(r));
    }
    if (lt == FieldType::Time && rt == FieldType::Time) return CompareByOperator(op, I32(l), I32(r));
    if (lt == FieldType::Boolean && rt == FieldType::Boolean) {
        // Booleans have no order. Any non-zero word counts as true, so 1 and 65535 are equal.
        if (op != ExpOpCode::Equal && op != ExpOpCode::NotEqual) return false;
        return CompareByOperator(op, U16(l) != 0, U16(r) != 0);
    }
    if (lt == FieldType::Bytes && rt == FieldType::Bytes) {
        if (op != ExpOpCode::Equal && op != ExpOpCode::NotEqual) return false;
        // Comparing the two truth values turns the answer round for NotEqual.
        return EqualBytes(l, r) == (op == ExpOpCode::Equal);
    }
    // From here on both sides must be numbers; a text against a number ends here as false, even
    // for NotEqual.
    if (!IsNumberType(lt) || !IsNumberType(rt)) return false;
    // Each pair compares by value in a domain that holds both exactly, so a constant of a
    // wider type than its column is never cut to the column's type.
    if (IsIntegerType(lt) && IsIntegerType(rt)) return CompareByOperator(op, IntegerOf(l), IntegerOf(r));
    if (lt == FieldType::Bcd && rt == FieldType::Bcd)
        return CompareByOperator(op, CurrencyCount(l), CurrencyCount(r));
    // With one BCD side both become counts: BCD 1.5 is 15,000 and integer 2 is 20,000.
    if (lt == FieldType::Bcd || rt == FieldType::Bcd) return CompareByOperator(op, CountOf(l), CountOf(r));
    return CompareByOperator(op, NumberOf(l), NumberOf(r));
}

void StoreBooleanResult(TExpToken& result, bool value) {
    result.ReserveValue(2);
    StoreU16LE(result.Value, value ? 1 : 0);
    result.IsNull = 0;
}

void SetNullResult(TExpToken& result) {
    result.IsNull = 1;
    // A result without a size gets no value block; otherwise the old value is cleared along with
    // setting the flag.
    if (result.Size > 0) {
        result.ReserveValue(result.Size);
        std::memset(result.Value, 0, static_cast<size_t>(result.Size));
    }
}

// Stores an integer result in the result's type, keeping the low bits (the wrapping rule).
void StoreInteger(TExpToken& result, uint64_t bits) {
    // Eight bytes hold the widest form stored below.
    result.ReserveValue(8);
    switch (result.DataType) {
        case FieldType::SmallInt:
        case FieldType::Word:
        case FieldType::Boolean:
            // 70,000 is kept as 4,464, its low 16 bits.
            StoreU16LE(result.Value, static_cast<uint16_t>(bits));
            break;
        case FieldType::LargeInt:
            StoreU64LE(result.Value, bits);
            break;
        case FieldType::Float:
            // The bits are read as signed again, so all ones become -1.0.
            StoreDoubleLE(result.Value, static_cast<double>(static_cast<int64_t>(bits)));
            break;
        default:  // 32-bit integer, date, time
            StoreU32LE(result.Value, static_cast<uint32_t>(bits));
            break;
    }
    result.IsNull = 0;
}

void StoreFloat(TExpToken& result, long double x) {
    result.ReserveValue(8);
    StoreDoubleLE(result.Value, static_cast<double>(x));
    result.IsNull = 0;
}

void Concatenate(const TExpToken& l, const TExpToken& r, TExpToken& result) {
    const TTextOf a(l), b(r);
    const size_t length = a.size() + b.size();
    // Sized by the texts themselves: a size the caller set too small never lets the
    // concatenation write past the value block.
    const int32_t needed =
        static_cast<int32_t>(std::min<size_t>(length + 1, static_cast<size_t>(INT32_MAX)));
    // A larger size set by the caller is kept. "ab" and "cde" need 6 bytes, the last for the
    // terminating zero.
    if (result.Size < needed) result.SetSize(needed);
    result.ReserveValue(result.Size);
    std::memset(result.Value, 0, static_cast<size_t>(result.Size));
    // Copying stops at needed - 1, so the zero fill always leaves a terminator.
    std::memcpy(result.Value, a.c_str(), std::min<size_t>(a.size(), needed - 1));
    if (a.size() < static_cast<size_t>(needed - 1))
        std::memcpy(result.Value + a.size(), b.c_str(), needed - 1 - a.size());
    result.IsNull = 0;
}

// 32-bit arithmetic (wrapping) unless either side is 64-bit; / gives the exact quotient.
void IntegerArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
    const int64_t a = IntegerOf(l);
    const int64_t b = IntegerOf(r);
    if (op == ExpOpCode::Divide) {
        // Division by zero gives NULL and writes no value.
        if (b == 0) {
            result.IsNull = 1;
            return;
        }
        // 7 / 2 gives 3.5. StoreFloat writes a double whatever result.DataType says, so a division
        // needs a result of type Float.
        StoreFloat(result, static_cast<long double>(a) / static_cast<long double>(b));
        return;
    }
    const bool wide = l.DataType == FieldType::LargeInt || r.DataType == FieldType::LargeInt;
    // Unsigned operands make overflow wrap; the same overflow on signed ones would be undefined.
    const uint64_t ua = static_cast<uint64_t>(a);
    const uint64_t ub = static_cast<uint64_t>(b);
    uint64_t x = op == ExpOpCode::Add ? ua + ub : op == ExpOpCode::Subtract ? ua - ub : ua * ub;
    // Cuts to 32 bits and extends the sign: 2147483647 + 1 becomes -2147483648, also when the
    // result type is LargeInt or Float.
    if (!wide) x = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(x)));
    StoreInteger(result, x);
}

void FloatArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
    const long double a = NumberOf(l);
    const long double b = NumberOf(r);
    switch (op) {
        case ExpOpCode::Add:
            StoreFloat(result, a + b);
            break;
        case ExpOpCode::Subtract:
            StoreFloat(result, a - b);
            break;
        case ExpOpCode::Multiply:
            StoreFloat(result, a * b);
            break;
        default:
            if (b == 0) {
                result.IsNull = 1;
                return;
            }
            StoreFloat(result, a / b);
            break;
    }
}

// On currency counts, rounded to a whole count. A result outside the currency range is
// NULL: it has no BCD form, and keeping some of its bits would be a wrong number.
void BcdArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
    const bool lb = l.DataType == FieldType::Bcd;
    const bool rb = r.DataType == FieldType::Bcd;
    long double x;
    switch (op) {
        case ExpOpCode::Add:
            x = CountOf(l) + CountOf(r);
            break;
        case ExpOpCode::Subtract:
            x = CountOf(l) - CountOf(r);
            break;
        case ExpOpCode::Multiply:
            // Two counts carry the factor 10,000 twice, so one is divided out: 1.5 * 2 is 15,000 *
            // 20,000 / 10,000 = 30,000. With one BCD side the factor occurs once: 15,000 * 2 =
            // 30,000.
            x = lb && rb ? CountOf(l) * CountOf(r) / CountsPerUnit
                         : (lb ? CountOf(l) * NumberOf(r) : NumberOf(l) * CountOf(r));
            break;
        default: {
            const long double divisor = rb ? CountOf(r) : NumberOf(r);
            if (divisor == 0) {
                result.IsNull = 1;
                return;
            }
            // Each branch restores a result scaled by 10,000. For 3 / 1.5 with two BCD values:
            // 30,000 / 15,000 * 10,000 = 20,000. With only the divisor in BCD: 3 / 15,000 * 10,000
            // * 10,000 = 20,000. With only the dividend in BCD its own factor remains.
            if (lb && rb)
                x = CountOf(l) / divisor * CountsPerUnit;
            else if (lb)
                x = CountOf(l) / divisor;
            else
                x = NumberOf(l) / divisor * CountsPerUnit * CountsPerUnit;
            break;
        }
    }
    // Halves round away from zero; BCD 1 / 3 gives 3,333.33 and so 0.3333.
    x = std::round(x);
    // At least one side is BCD here; the left one's scale wins when both are.
    const uint8_t scale = lb ? l.Scale : r.Scale;
    result.ReserveValue(BcdSize);
    // The range test must come before the cast, since converting a floating value that int64
    // cannot hold is undefined.
    if (!FitsInt64(x) || !CurrencyToBcd(scale, static_cast<TCurrency>(x), result.Value)) {
        // Size is raised to a whole BCD first, so that SetNullResult clears all of it.
        result.SetSize(std::max(result.Size, BcdSize));
        SetNullResult(result);
        return;
    }
    result.IsNull = 0;
}

int64_t DayOfStamp(double stamp) {
    // floor, not truncation: one millisecond before day 0 belongs to day -1. A day outside 64 bits
    // counts as 0.
    const long double day = std::floor(static_cast<long double>(stamp) / MsecsPerDay);
    return FitsInt64(day) ? static_cast<int64_t>(day) : 0;
}

void DateTimeArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
    const uint8_t lt = l.DataType;
    const uint8_t rt = r.DataType;
    const bool subtract = op == ExpOpCode::Subtract;
    if (op != ExpOpCode::Add && !subtract) return;
    // A date or time and a count: 32-bit arithmetic on the day number or the milliseconds
    // (a 64-bit count contributes its low 32 bits).
    if ((lt == FieldType::Date || lt == FieldType::Time) && IsIntegerType(rt)) {
        const uint32_t a = static_cast<uint32_t>(I32(l));
        const uint32_t n = static_cast<uint32_t>(IntegerOf(r));
        // Day 10 minus 3 is day 7; the unsigned operands wrap on overflow.
        StoreInteger(result, subtract ? a - n : a + n);
        return;
    }
    // A count minus a date or time matches no branch and leaves the result as it was.
    if (IsIntegerType(lt) && (rt == FieldType::Date || rt == FieldType::Time) && !subtract) {
        StoreInteger(result, static_cast<uint32_t>(IntegerOf(l)) + static_cast<uint32_t>(I32(r)));
        return;
    }
    if ((lt == FieldType::Date && rt == FieldType::Date) ||
        (lt == FieldType::Time && rt == FieldType::Time)) {
        StoreInteger(result, static_cast<uint32_t>(I32(l)) - static_cast<uint32_t>(I32(r)));
        return;
    }
    const bool stampLeft = lt == FieldType::TimeStamp;
    if ((stampLeft && IsIntegerType(rt)) || (IsIntegerType(lt) && rt == FieldType::TimeStamp)) {
        // Split into day and time of day, move the day, join again: n days later or earlier.
        const double stamp = stampLeft ? F64(l) : F64(r);
        const int64_t n = stampLeft ? IntegerOf(r) : IntegerOf(l);
        // For 90,000,000 plus 2 days: day 1 and 3,600,000 ms, moved to day 3, gives 262,800,000.
        // With floor the time of day stays non-negative for stamps before day 0.
        const long double day = std::floor(static_cast<long double>(stamp) / MsecsPerDay);
        const long double msecs = stamp - day * MsecsPerDay;
        const long double moved = subtract && stampLeft ? day - n : day + n;
        StoreFloat(result, moved * MsecsPerDay + msecs);
        return;
    }
    if (stampLeft && subtract) {
        const double stamp = F64(l);
        uint64_t x = 0;
        if (rt == FieldType::Date) {
            // A timestamp minus a date is a number of whole days: 90,000,000 minus day 0 gives 1.
            x = static_cast<uint64_t>(DayOfStamp(stamp)) - static_cast<uint64_t>(I32(r));
        } else if (rt == FieldType::Time) {
            // A timestamp minus a time compares the time of day only: 90,000,000 is 3,600,000 ms
            // into its day, and minus 600,000 gives 3,000,000.
            const long double msecs = stamp - DayOfStamp(stamp) * MsecsPerDay;
            x = static_cast<uint64_t>(FitsInt64(msecs) ? static_cast<int64_t>(msecs) : 0) -
                static_cast<uint64_t>(I32(r));
        } else if (rt == FieldType::TimeStamp) {
            // Two timestamps give their distance in milliseconds as a double, not in days.
            StoreFloat(result, static_cast<long double>(stamp) - F64(r));
            return;
        } else {
            return;
        }
        StoreInteger(result, static_cast<uint32_t>(x));
    }
}

void Arithmetic(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
    // Tested before NULL, so a NULL operand does not make a concatenation NULL.
    if (op == ExpOpCode::Add && (IsStringOrBlob(l) || IsStringOrBlob(r))) {
        Concatenate(l, r, result);
        return;
    }
    if (l.IsNull != 0 || r.IsNull != 0) {
        SetNullResult(result);
        return;
    }
    if (IsDateTime(l.DataType) || IsDateTime(r.DataType)) {
        DateTimeArithmetic(op, l, r, result);
        return;
    }
    if (!IsNumberType(l.DataType) || !IsNumberType(r.DataType)) return;
    // Float takes precedence over BCD, and BCD over integers. A BCD value added to a Float is
    // therefore computed and stored as a double.
    if (l.DataType == FieldType::Float || r.DataType == FieldType::Float)
        FloatArithmetic(op, l, r, result);
    else if (l.DataType == FieldType::Bcd || r.DataType == FieldType::Bcd)
        BcdArithmetic(op, l, r, result);
    else
        IntegerArithmetic(op, l, r, result);
}

}  // namespace

bool CompareValues(uint8_t op, const TExpToken& left, const TExpToken& right, uint16_t language,
                   uint16_t sort) {
    // The top bit is dropped before the operator is looked at. It is masked here as well as in
    // EvaluateBinaryOp because this function can be called directly.
    op &= 0x7F;
    // The range test relies on the six comparison codes being contiguous, from Equal to
    // LessOrEqual.
    if (op < ExpOpCode::Equal || op > ExpOpCode::LessOrEqual) return false;
    const bool ln = left.IsNull != 0;
    const bool rn = right.IsNull != 0;
    // Two NULLs are equal and NULL = 5 is false; the next line gives the opposite answers. A
    // comparison therefore never yields NULL.
    if (op == ExpOpCode::Equal && (ln || rn)) return ln && rn;
    if (op == ExpOpCode::NotEqual && (ln || rn)) return ln != rn;
    // Ordered: a text compares a NULL as the empty text; other types by their values when
    // both are NULL, and never with exactly one NULL.
    if (op >= ExpOpCode::Greater && !IsText(left) && ln != rn) return false;
    return CompareInDomain(op, left, right, language, sort);
}

void EvaluateBinaryOp(uint8_t op, const TExpToken& left, const TExpToken& right, uint16_t language,
                      uint16_t sort, TExpToken& result) {
    op &= 0x7F;
    if (op >= ExpOpCode::Equal && op <= ExpOpCode::LessOrEqual) {
        StoreBooleanResult(result, CompareValues(op, left, right, language, sort));
    } else if (op == ExpOpCode::And) {
        // And and Or read the stored 16-bit words without testing IsNull, and their result is
        // never NULL.
        StoreBooleanResult(result, U16(left) != 0 && U16(right) != 0);
    } else if (op == ExpOpCode::Or) {
        StoreBooleanResult(result, U16(left) != 0 || U16(right) != 0);
    } else if (op >= ExpOpCode::Add && op <= ExpOpCode::Divide) {
        Arithmetic(op, left, right, result);
        // Runs after the arithmetic, which may have left other bits than a plain truth value in
        // the word. The pointer test covers a result that was left without a value block.
        if (result.DataType == FieldType::Boolean && result.Value != nullptr)
            StoreU16LE(result.Value, NormalizeBoolean(LoadU16LE(result.Value)));
    }
}

}  // namespace quarne
