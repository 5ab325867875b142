// The value arithmetic of the SQL aggregates.
#include "engine/sql/execution/aggregate_values.h"

#include <cstring>

#include "engine/sql/parser/parse_tree.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne::SqlAggregate {

namespace {

// The smaller (wantMax false) or larger of two values of an ordered type.
template <typename T>
bool Replaces(T source, T target, bool wantMax) {
    // Both comparisons are strict, so an equal value leaves the target alone, and a floating-point
    // NaN source does not replace anything. The type T the caller loads with decides whether the
    // comparison is signed.
    return wantMax ? source > target : source < target;
}

void StoreCurrency(uint8_t* target, int64_t value, uint8_t scale) {
    // When the conversion fails the whole value is zeroed, so target does not keep bytes of an
    // earlier or partial result.
    if (!CurrencyToBcd(scale, value, target)) std::memset(target, 0, BcdSize);
}

void Add(uint8_t type, uint8_t* target, const uint8_t* source, uint8_t scale) {
    switch (type) {
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::Integer:
        case FieldType::SmallInt:
        case FieldType::Word:
            // SMALLINT and WORD sums are INTEGERs by now; a stray one still adds into 32 bits.
            StoreU32LE(target, LoadU32LE(target) + LoadU32LE(source));
            break;
        // Unsigned addition gives the same bits as signed addition but has defined wrapping: 5
        // plus the bits of -3 gives 2.
        case FieldType::LargeInt: StoreU64LE(target, LoadU64LE(target) + LoadU64LE(source)); break;
        case FieldType::Float:
        case FieldType::TimeStamp: StoreDoubleLE(target, LoadDoubleLE(target) + LoadDoubleLE(source)); break;
        case FieldType::Bcd:
            // BCD values are added as scaled 64-bit integers and written back with the column's
            // scale. The casts to unsigned keep an overflow from being undefined behaviour.
            StoreCurrency(target,
                          static_cast<int64_t>(static_cast<uint64_t>(BcdToCurrency(target)) +
                                               static_cast<uint64_t>(BcdToCurrency(source))),
                          scale);
            break;
        default: break;
    }
}

// Keeps the smaller or larger value in target. With targetIsNull the source is taken without
// comparing, and since that flag stands first in the || the target's bytes are not even read.
void Extreme(uint8_t type, bool targetIsNull, uint8_t* target, const uint8_t* source,
             bool wantMax) {
    bool take = targetIsNull;
    size_t size = 0;
    switch (type) {
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::Integer:
            size = 4;
            take = take || Replaces(LoadI32LE(source), LoadI32LE(target), wantMax);
            break;
        case FieldType::SmallInt:
            size = 2;
            // The cast matters for negative values: the bytes 0xFFFF are -1 as SMALLINT but 65535
            // in the WORD case below.
            take = take || Replaces(static_cast<int16_t>(LoadU16LE(source)),
                                    static_cast<int16_t>(LoadU16LE(target)), wantMax);
            break;
        case FieldType::Word:
            size = 2;
            take = take || Replaces(LoadU16LE(source), LoadU16LE(target), wantMax);
            break;
        case FieldType::LargeInt:
            size = 8;
            take = take || Replaces(LoadI64LE(source), LoadI64LE(target), wantMax);
            break;
        case FieldType::Float:
        case FieldType::TimeStamp:
            size = 8;
            take = take || Replaces(LoadDoubleLE(source), LoadDoubleLE(target), wantMax);
            break;
        case FieldType::Bcd:
            size = BcdSize;
            take = take || Replaces(BcdToCurrency(source), BcdToCurrency(target), wantMax);
            break;
        // For other types target is left unchanged, even when it is NULL.
        default: return;
    }
    if (take) std::memmove(target, source, size);
}

}  // namespace

// Prepares one value for accumulation by widening it in place, so the buffer must have room for
// the wider type: up to 8 bytes, even for a 2-byte SMALLINT. AccumulateAggregate must then be
// given the widened type as its resultType.
void ConvertForAggregate(uint8_t kind, uint8_t type, uint8_t* value) {
    const bool sum = kind == AggregateKind::Sum || kind == AggregateKind::RunSum;
    // COUNT turns a value into 1 whatever its type. All eight bytes are cleared first, so nothing
    // of the old value remains behind the 32-bit number.
    if (kind == AggregateKind::Count) {
        std::memset(value, 0, 8);
        StoreI32LE(value, 1);
        return;
    }
    if (sum && type == FieldType::SmallInt) {
        // Sign extension keeps -2 (0xFFFE) as -2 in 32 bits; the WORD branch below zero-extends
        // the same bytes to 65534.
        StoreI32LE(value, static_cast<int16_t>(LoadU16LE(value)));
    } else if (sum && type == FieldType::Word) {
        StoreU32LE(value, LoadU16LE(value));
    } else if (sum && type == FieldType::Integer) {
        // INTEGER sums move to 64 bits, so two values of 2000000000 give 4000000000 instead of
        // wrapping. The old value is loaded before the wider store overwrites it.
        StoreI64LE(value, LoadI32LE(value));
    } else if (kind == AggregateKind::Avg) {
        // Averages of the integer types are summed as doubles. The remaining types keep their
        // form, which FinishAverage tells apart by resultType.
        switch (type) {
            case FieldType::SmallInt: StoreDoubleLE(value, static_cast<int16_t>(LoadU16LE(value))); break;
            case FieldType::Word: StoreDoubleLE(value, LoadU16LE(value)); break;
            case FieldType::Integer: StoreDoubleLE(value, LoadI32LE(value)); break;
            case FieldType::LargeInt: StoreDoubleLE(value, static_cast<double>(LoadI64LE(value))); break;
            default: break;
        }
    }
}

// Folds one source value into the running target. It does not test the source for NULL and has no
// way to report the target as filled, so the caller skips NULL sources and keeps the NULL flag.
void AccumulateAggregate(uint8_t kind, uint8_t resultType, bool targetIsNull, uint8_t* target,
                         const uint8_t* source, uint8_t scale) {
    switch (kind) {
        case AggregateKind::Sum:
        case AggregateKind::RunSum:
        case AggregateKind::Avg:
            if (targetIsNull) {
                // A group whose values were NULL so far starts its sum with this one.
                Extreme(resultType, true, target, source, false);
                return;
            }
            Add(resultType, target, source, scale);
            return;
        case AggregateKind::Min: Extreme(resultType, targetIsNull, target, source, false); return;
        case AggregateKind::Max: Extreme(resultType, targetIsNull, target, source, true); return;
        case AggregateKind::Count:
            // COUNT does not look at source: a call adds one, and a NULL target starts from zero,
            // so the first call stores 1. Only the low four bytes are written.
            StoreU32LE(target, (targetIsNull ? 0u : LoadU32LE(target)) + 1u);
            return;
        default: return;
    }
}

// Date and time totals soon outgrow their 32-bit result: three values of 800000000 make
// 2400000000. FinishAverage therefore takes them from a separate 64-bit sum.
bool SumsApart(uint8_t resultType) {
    return resultType == FieldType::Date || resultType == FieldType::Time;
}

// Rounds to the nearest whole unit and a tie to the even one: 5/2 gives 2, 7/2 gives 4, -7/2 gives
// -4 and 8/3 gives 3. The divisor must be positive.
int64_t DivideCurrencyHalfEven(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    const int64_t remainder = value % divisor;
    // Twice the remainder against the divisor, without overflowing either.
    const uint64_t twice = static_cast<uint64_t>(remainder < 0 ? -remainder : remainder) * 2u;
    const auto whole = static_cast<uint64_t>(divisor);
    // The direction comes from value because the quotient may be zero and carry no sign: -3/4
    // truncates to 0 with remainder -3, and since 6 > 4 it becomes -1.
    const int64_t away = value < 0 ? -1 : 1;
    if (twice > whole || (twice == whole && quotient % 2 != 0)) quotient += away;
    return quotient;
}

// Turns a group's total into its average. A count of zero gives 0 in all three branches, which
// also keeps the divisions from dividing by zero.
void FinishAverage(uint8_t resultType, uint8_t scale, const uint8_t* sum, int64_t dateTimeSum,
                   int32_t count, uint8_t* result) {
    if (SumsApart(resultType)) {
        // Integer division drops the fraction, so a sum of 7 over 2 values gives 3, unlike the
        // half-even rounding of BCD averages.
        StoreI32LE(result, count > 0 ? static_cast<int32_t>(dateTimeSum / count) : 0);
        return;
    }
    if (resultType == FieldType::Bcd) {
        StoreCurrency(result, count > 0 ? DivideCurrencyHalfEven(BcdToCurrency(sum), count) : 0,
                      scale);
        return;
    }
    // What remains is read as a double, which is the form ConvertForAggregate gives integer inputs
    // of an average.
    StoreDoubleLE(result, count > 0 ? LoadDoubleLE(sum) / count : 0.0);
}

}  // namespace quarne::SqlAggregate
