/*
 * Evaluates single binary operators on hand-built value tokens, with no parsing or binding in
 * between. The case tables hold small factories instead of tokens; a run calls them, lets the type
 * rules shape an empty result token, then has the evaluator write into it, and the test reads the
 * stored bytes back. The order of those steps matters, because the evaluator receives a result
 * that already carries its type. Comparisons go through two entry points, the evaluated boolean
 * and the direct comparison, which must agree. The last tests build their result by hand where
 * they need one that the type rules would not have produced.
 */
#include "engine/expr/binary_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "engine/expr/type_rules.h"
#include "tests/expr/tree_builders.h"
#include "tests/expr/value_builders.h"

namespace quarne {
namespace {

using namespace test;
namespace Op = ExpOpCode;
namespace T = FieldType;

using TMake = std::function<TExpToken*()>;

// Evaluates op on the two values into a result typed as the evaluator types it.
struct TBinaryRun {
    // Three separate trees: the operands are passed to the evaluator by reference and never linked
    // as children of result, so each of the three is released on its own.
    TTokenTreePtr left, right, result;
    // Evaluation happens during construction, so a test only reads result afterwards. The
    // factories are called once here, which gives each run fresh operands that no earlier row has
    // touched.
    TBinaryRun(uint8_t op, const TMake& l, const TMake& r)
        : left(l()), right(r()), result(NewToken()) {
        // Kind and Code must be in place before the type rules run: SetOperatorResultType gets
        // only the three tokens, so the operator can reach it through result alone. The evaluator,
        // by contrast, is handed the code as an argument.
        result->Kind = ExpNodeKind::Binary;
        result->Code = op;
        SetOperatorResultType(*result, *left, *right);
        EvaluateBinaryOp(op, *left, *right, 0, 0, *result);
    }
};

// One row of the comparison table. The operands are factories so that a row owns no tokens; they
// come into being inside the run that uses them, under that row's trace.
struct TCompareCase {
    const char* name;
    uint8_t op;
    TMake left;
    TMake right;
    // Checked in two forms: as the stored 16-bit 1 or 0 of the result, and as the bool
    // CompareValues returns.
    bool expected;
};

class BinaryOpsTest : public TPoolFixture {};

// A NULL number against a number is false for =, < and > alike and true for <>, while two NULLs
// are equal and also satisfy >=. Texts differ: a NULL text still takes part in the ordering, so
// NULL text < 'a' is true where NULL < 5 is false. A date meets a timestamp as its own midnight,
// so it lies below its noon, which is 12 * 3600000 = 43200000 ms later.
TEST_F(BinaryOpsTest, ComparisonsAcrossTypePairsAndNulls) {
    // Several rows pick values that would collide if the wider side were narrowed. The word 65535
    // and the small -1 share the same 16 bits; 70000 - 65536 = 4464, so a 16-bit cut of 70000
    // equals the small; 4294967297 is 2^32 + 1, whose low 32 bits are 1. The value 2^62 + 1 does
    // not fit a double's 53-bit mantissa, so converting it to double would make it equal to 2^62.
    // BcdV takes a count of ten-thousandths and a scale: 5.00 is 50000 with scale 2.
    const TCompareCase cases[] = {
        // The NULL rules: never NULL, two-valued.
        {"NULL = NULL", Op::Equal, [] { return NullV(T::Integer); },
         [] { return NullV(T::Integer); }, true},
        {"NULL <> NULL", Op::NotEqual, [] { return NullV(T::Integer); },
         [] { return NullV(T::Integer); }, false},
        {"5 = NULL", Op::Equal, [] { return IntV(5); }, [] { return NullConstant(); }, false},
        {"5 <> NULL", Op::NotEqual, [] { return IntV(5); }, [] { return NullConstant(); }, true},
        {"5 > NULL", Op::Greater, [] { return IntV(5); }, [] { return NullV(T::Integer); }, false},
        {"5 < NULL", Op::Less, [] { return IntV(5); }, [] { return NullV(T::Integer); }, false},
        {"NULL < 5", Op::Less, [] { return NullV(T::Integer); }, [] { return IntV(5); }, false},
        {"NULL >= NULL by value", Op::GreaterOrEqual, [] { return NullV(T::Integer); },
         [] { return NullV(T::Integer); }, true},
        {"NULL text < 'a'", Op::Less, [] { return StrV("", true); }, [] { return StrV("a"); },
         true},
        {"NULL text > 'a'", Op::Greater, [] { return StrV("", true); }, [] { return StrV("a"); },
         false},
        {"NULL text = 'a'", Op::Equal, [] { return StrV("", true); }, [] { return StrV("a"); },
         false},
        // Numbers by value in the wider domain.
        {"5 = 5.0", Op::Equal, [] { return IntV(5); }, [] { return FloatV(5.0); }, true},
        {"5 = BCD 5.00", Op::Equal, [] { return IntV(5); }, [] { return BcdV(50000, 2); }, true},
        {"BCD 5.00 = 5", Op::Equal, [] { return BcdV(50000, 2); }, [] { return SmallV(5); }, true},
        {"word 65535 = small -1", Op::Equal, [] { return WordV(65535); }, [] { return SmallV(-1); },
         false},
        {"small -1 < word 65535", Op::Less, [] { return SmallV(-1); }, [] { return WordV(65535); },
         true},
        {"int 1 = 1.5", Op::Equal, [] { return IntV(1); }, [] { return FloatV(1.5); }, false},
        {"int 1 < 1.5", Op::Less, [] { return IntV(1); }, [] { return FloatV(1.5); }, true},
        {"int 2 > 1.5", Op::Greater, [] { return IntV(2); }, [] { return FloatV(1.5); }, true},
        {"small 4464 = int 70000", Op::Equal, [] { return SmallV(4464); },
         [] { return IntV(70000); }, false},
        {"int 1 = large 4294967297", Op::Equal, [] { return IntV(1); },
         [] { return LargeV(4294967297LL); }, false},
        {"large 2^62+1 <> 2^62 as float", Op::NotEqual, [] { return LargeV((1LL << 62) + 1); },
         [] { return FloatV(std::ldexp(1.0, 62)); }, true},
        {"large max > int", Op::Greater, [] { return LargeV(INT64_MAX); },
         [] { return IntV(INT32_MAX); }, true},
        {"BCD 1.50 = BCD 1.5", Op::Equal, [] { return BcdV(15000, 2); },
         [] { return BcdV(15000, 1); }, true},
        {"BCD 1.25 < 1.3", Op::Less, [] { return BcdV(12500, 2); }, [] { return FloatV(1.3); },
         true},
        {"float 2.5 >= BCD 2.5", Op::GreaterOrEqual, [] { return FloatV(2.5); },
         [] { return BcdV(25000, 1); }, true},
        // Dates, times, timestamps.
        {"date = its midnight", Op::Equal, [] { return DateV(738000); },
         [] { return StampV(738000 * MsecsPerDay); }, true},
        {"date < its noon", Op::Less, [] { return DateV(738000); },
         [] { return StampV(738000 * MsecsPerDay + 43200000); }, true},
        {"noon > its date", Op::Greater, [] { return StampV(738000 * MsecsPerDay + 43200000); },
         [] { return DateV(738000); }, true},
        {"noon = its date", Op::Equal, [] { return StampV(738000 * MsecsPerDay + 43200000); },
         [] { return DateV(738000); }, false},
        {"date < next date", Op::Less, [] { return DateV(5); }, [] { return DateV(6); }, true},
        {"time <= time", Op::LessOrEqual, [] { return TimeV(1000); }, [] { return TimeV(1000); },
         true},
        {"stamp > stamp", Op::Greater, [] { return StampV(2.0); }, [] { return StampV(1.0); },
         true},
        // Booleans and bytes: = and <> only.
        {"true(2) = true(1)", Op::Equal,
         [] {
             TExpToken* b = BoolV(true);
             // Replaces the stored word by 2, so the two sides differ in bytes but not in truth. A
             // plain comparison of the bytes would call them unequal.
             StoreU16LE(b->Value, 2);
             return b;
         },
         [] { return BoolV(true); }, true},
        {"true <> false", Op::NotEqual, [] { return BoolV(true); }, [] { return BoolV(false); },
         true},
        {"bytes equal", Op::Equal, [] { return BytesV("ab\0c"); }, [] { return BytesV("ab\0c"); },
         true},
        {"bytes differ", Op::NotEqual, [] { return BytesV("abcd"); }, [] { return BytesV("abce"); },
         true},
        // Texts, by the locale comparison (bytes without a language).
        {"'abc' < 'abd'", Op::Less, [] { return StrV("abc"); }, [] { return StrV("abd"); }, true},
        {"'abc' = 'abc'", Op::Equal, [] { return StrV("abc"); }, [] { return StrV("abc"); }, true},
        {"'abc' >= 'ab'", Op::GreaterOrEqual, [] { return StrV("abc"); }, [] { return StrV("ab"); },
         true},
        {"memo = string", Op::Equal, [] { return MemoV("long text"); },
         [] { return StrV("long text"); }, true},
        {"string <> memo", Op::NotEqual, [] { return StrV("a"); }, [] { return MemoV("b"); }, true},
    };
    for (const TCompareCase& c : cases) {
        // The operands print nothing useful in a failure, so the trace names the row.
        SCOPED_TRACE(c.name);
        TBinaryRun run(c.op, c.left, c.right);
        // Holds for the NULL rows too: a comparison yields true or false even when both operands
        // are NULL.
        EXPECT_EQ(run.result->IsNull, 0);
        EXPECT_EQ(LoadU16LE(run.result->Value), c.expected ? 1 : 0);
        // The same operands once more through the direct entry point, which needs no result token.
        // A change to one path that misses the other shows up here.
        EXPECT_EQ(CompareValues(c.op, *run.left, *run.right, 0, 0), c.expected);
    }
}

// In SQL's three-valued logic TRUE AND NULL is unknown; here it is a plain FALSE with the null
// flag clear. TRUE OR NULL is TRUE either way.
TEST_F(BinaryOpsTest, AndOrReadOnlyTheValues) {
    // A NULL boolean whose bytes are zero is FALSE; the flags are not consulted.
    TBinaryRun andNull(
        Op::And, [] { return BoolV(true); }, [] { return NullV(T::Boolean, 2); });
    EXPECT_EQ(LoadU16LE(andNull.result->Value), 0);
    EXPECT_EQ(andNull.result->IsNull, 0);
    TBinaryRun orNull(
        Op::Or, [] { return BoolV(true); }, [] { return NullV(T::Boolean, 2); });
    EXPECT_EQ(LoadU16LE(orNull.result->Value), 1);
    TBinaryRun andRaw(
        Op::And,
        [] {
            TExpToken* b = BoolV(true);
            // Any nonzero word counts as true, but the result must hold exactly 1 and not the
            // operand's 7.
            StoreU16LE(b->Value, 7);
            return b;
        },
        [] { return BoolV(true); });
    EXPECT_EQ(LoadU16LE(andRaw.result->Value), 1);  // normalised
}

// One row of the arithmetic table. A single expected field serves all result types, so its meaning
// depends on type, as noted beside it.
struct TArithmeticCase {
    const char* name;
    uint8_t op;
    TMake left;
    TMake right;
    // Used twice: it is the type the rules must give the result, and it selects how the result's
    // bytes are read back.
    uint8_t type;
    // Integers, dates and times: the stored value; floats and timestamps: the value; BCD:
    // the currency count.
    long double expected;
    // Read only for BCD results; rows of other types leave it at 0.
    uint8_t scale = 0;
};

// The unit of a plain number depends on the other operand: 1 added to a time is one millisecond
// (1000 gives 1001), but 1 added to a timestamp is a whole day, MsecsPerDay. Two timestamps differ
// by a float in milliseconds, while a timestamp less a date counts days and drops the time: day
// 101 plus 5000 ms, less day 99, gives 2. A timestamp less a time looks only at the time of day:
// 5000 - 1000 = 4000.
TEST_F(BinaryOpsTest, ArithmeticByTypePair) {
    // Integers wrap in the result's width: 65536 * 65536 is 2^32, whose low 32 bits are 0.
    // Division of two integers gives a float, which also lets INT32_MIN / -1 come out as
    // 2147483648. BCD works on counts of ten-thousandths, so a product is divided back by 10000:
    // 15000 * 20000 / 10000 = 30000, which is 3.0. A large added to a date counts with its low 32
    // bits only, so 2^32 + 1 moves day 100 to 101.
    const TArithmeticCase cases[] = {
        {"int max + 1 wraps", Op::Add, [] { return IntV(INT32_MAX); }, [] { return IntV(1); },
         T::Integer, INT32_MIN},
        {"int min - 1 wraps", Op::Subtract, [] { return IntV(INT32_MIN); },
         [] { return SmallV(1); }, T::Integer, INT32_MAX},
        {"int * int wraps", Op::Multiply, [] { return IntV(65536); }, [] { return IntV(65536); },
         T::Integer, 0},
        {"small + small widens", Op::Add, [] { return SmallV(32767); }, [] { return SmallV(1); },
         T::Integer, 32768},
        {"word + 1 unsigned", Op::Add, [] { return WordV(65535); }, [] { return IntV(1); },
         T::Integer, 65536},
        {"large max + 1 wraps", Op::Add, [] { return LargeV(INT64_MAX); }, [] { return IntV(1); },
         T::LargeInt, static_cast<long double>(INT64_MIN)},
        {"large * int", Op::Multiply, [] { return LargeV(3000000000LL); }, [] { return IntV(3); },
         T::LargeInt, 9000000000.0L},
        {"7 / 2 is a float", Op::Divide, [] { return IntV(7); }, [] { return IntV(2); }, T::Float,
         3.5L},
        {"int min / -1", Op::Divide, [] { return IntV(INT32_MIN); }, [] { return IntV(-1); },
         T::Float, 2147483648.0L},
        {"float + int", Op::Add, [] { return FloatV(1.5); }, [] { return IntV(2); }, T::Float,
         3.5L},
        {"int - float", Op::Subtract, [] { return IntV(1); }, [] { return FloatV(0.25); }, T::Float,
         0.75L},
        {"BCD + float gives float", Op::Add, [] { return BcdV(12500, 2); },
         [] { return FloatV(1.0); }, T::Float, 2.25L},
        {"BCD 1.25 + 2", Op::Add, [] { return BcdV(12500, 2); }, [] { return IntV(2); }, T::Bcd,
         32500, 2},
        {"2 - BCD 0.5", Op::Subtract, [] { return IntV(2); }, [] { return BcdV(5000, 1); }, T::Bcd,
         15000, 1},
        {"BCD 1.5 * BCD 2", Op::Multiply, [] { return BcdV(15000, 1); },
         [] { return BcdV(20000, 0); }, T::Bcd, 30000, 1},
        {"BCD 1.5 * 3", Op::Multiply, [] { return BcdV(15000, 2); }, [] { return IntV(3); }, T::Bcd,
         45000, 2},
        {"BCD 10.00 / 4 keeps scale 2", Op::Divide, [] { return BcdV(100000, 2); },
         [] { return IntV(4); }, T::Bcd, 25000, 2},
        {"3 / BCD 2 has scale 4", Op::Divide, [] { return IntV(3); }, [] { return BcdV(20000, 4); },
         T::Bcd, 15000, 4},
        {"BCD 1 / BCD 3 rounds", Op::Divide, [] { return BcdV(10000, 4); },
         [] { return BcdV(30000, 4); }, T::Bcd, 3333, 4},
        // Dates and times.
        {"date + 5", Op::Add, [] { return DateV(100); }, [] { return IntV(5); }, T::Date, 105},
        {"5 + date", Op::Add, [] { return SmallV(5); }, [] { return DateV(100); }, T::Date, 105},
        {"date - 5", Op::Subtract, [] { return DateV(100); }, [] { return IntV(5); }, T::Date, 95},
        {"date + large low bits", Op::Add, [] { return DateV(100); },
         [] { return LargeV((1LL << 32) + 1); }, T::Date, 101},
        {"date - date", Op::Subtract, [] { return DateV(100); }, [] { return DateV(130); },
         T::Integer, -30},
        {"time + 1 is a millisecond", Op::Add, [] { return TimeV(1000); }, [] { return IntV(1); },
         T::Time, 1001},
        {"time - time", Op::Subtract, [] { return TimeV(1000); }, [] { return TimeV(4000); },
         T::Integer, -3000},
        {"stamp + 1 is a day", Op::Add, [] { return StampV(100 * MsecsPerDay + 5000); },
         [] { return IntV(1); }, T::TimeStamp, 101 * MsecsPerDay + 5000},
        {"1 + stamp", Op::Add, [] { return IntV(1); },
         [] { return StampV(100 * MsecsPerDay + 5000); }, T::TimeStamp, 101 * MsecsPerDay + 5000},
        {"stamp - 2", Op::Subtract, [] { return StampV(100 * MsecsPerDay + 5000); },
         [] { return IntV(2); }, T::TimeStamp, 98 * MsecsPerDay + 5000},
        {"stamp - stamp", Op::Subtract, [] { return StampV(101 * MsecsPerDay); },
         [] { return StampV(100 * MsecsPerDay); }, T::Float, MsecsPerDay},
        {"stamp - date ignores time", Op::Subtract, [] { return StampV(101 * MsecsPerDay + 5000); },
         [] { return DateV(99); }, T::Integer, 2},
        {"stamp - time", Op::Subtract, [] { return StampV(101 * MsecsPerDay + 5000); },
         [] { return TimeV(1000); }, T::Integer, 4000},
    };
    for (const TArithmeticCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBinaryRun run(c.op, c.left, c.right);
        const TExpToken& r = *run.result;
        // An ASSERT, since the type decides how many bytes are read below and in what form. On a
        // mismatch the test stops here and the later rows do not run.
        ASSERT_EQ(r.DataType, c.type);
        EXPECT_EQ(r.IsNull, 0);
        switch (c.type) {
            case T::Float:
            case T::TimeStamp:
                // Compares within 4 units in the last place, so a rounding difference between the
                // long double and the double does not fail the row.
                EXPECT_DOUBLE_EQ(LoadDoubleLE(r.Value), static_cast<double>(c.expected));
                break;
            case T::Bcd:
                EXPECT_EQ(BcdCount(r), static_cast<int64_t>(c.expected));
                // The scale is kept twice, in the low six bits of the value's second byte and on
                // the token. The mask drops the two high bits, which are not part of the scale.
                EXPECT_EQ(r.Value[1] & 0x3F, c.scale);
                // The larger scale of the operands wins, for division too: 10.00 / 4 keeps scale 2
                // and gives a count of 25000.
                EXPECT_EQ(r.Scale, std::max(run.left->Scale, run.right->Scale));
                break;
            case T::LargeInt:
                EXPECT_EQ(static_cast<int64_t>(LoadU64LE(r.Value)),
                          static_cast<int64_t>(c.expected));
                break;
            default:
                // Integer, Date and Time results all land here, because each is stored as a signed
                // 32-bit number.
                EXPECT_EQ(LoadI32LE(r.Value), static_cast<int32_t>(c.expected));
                break;
        }
    }
}

// Where integer arithmetic wraps, BCD gives NULL: half of INT64_MAX times 4 no longer fits the
// 64-bit count. A zero divisor gives NULL for floats as well, not the infinity that IEEE division
// would produce.
TEST_F(BinaryOpsTest, NullOperandsAndZeroDivisorsGiveNull) {
    const struct {
        const char* name;
        uint8_t op;
        TMake left, right;
    } cases[] = {
        {"NULL + 1", Op::Add, [] { return NullV(T::Integer); }, [] { return IntV(1); }},
        {"1 * NULL float", Op::Multiply, [] { return IntV(1); }, [] { return NullV(T::Float, 8); }},
        {"date - NULL", Op::Subtract, [] { return DateV(3); }, [] { return NullV(T::Integer); }},
        {"7 / 0", Op::Divide, [] { return IntV(7); }, [] { return IntV(0); }},
        {"7.0 / 0.0", Op::Divide, [] { return FloatV(7.0); }, [] { return FloatV(0.0); }},
        {"BCD / 0", Op::Divide, [] { return BcdV(10000, 2); }, [] { return SmallV(0); }},
        {"1 / BCD 0", Op::Divide, [] { return IntV(1); }, [] { return BcdV(0, 2); }},
        {"BCD overflow", Op::Multiply, [] { return BcdV(INT64_MAX / 2, 0); },
         [] { return IntV(4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBinaryRun run(c.op, c.left, c.right);
        EXPECT_EQ(run.result->IsNull, 1);
    }
    // A NULL operand zeroes the result's bytes.
    TTokenTreePtr result(IntV(99));
    TTokenTreePtr one(IntV(1)), null(NullV(T::Integer));
    // The result starts as 99 so that stale bytes would show. Clearing the value as well as
    // setting the flag matters because some operators, AND and OR among them, read only the bytes.
    EvaluateBinaryOp(Op::Add, *null, *one, 0, 0, *result);
    EXPECT_EQ(result->IsNull, 1);
    EXPECT_EQ(LoadI32LE(result->Value), 0);
}

// Unlike arithmetic, a NULL text does not make the result NULL; the other side comes through
// alone. Size counts the terminator once: 3 + 3 + 1 = 7. A memo on either side would need more
// room than a string column, and here it makes the result a blob.
TEST_F(BinaryOpsTest, ConcatenationJoinsTheTexts) {
    TBinaryRun both(
        Op::Add, [] { return StrV("abc"); }, [] { return StrV("def"); });
    EXPECT_EQ(TextOf(*both.result), "abcdef");
    EXPECT_EQ(both.result->Size, 7);
    EXPECT_EQ(both.result->IsNull, 0);
    TBinaryRun nullLeft(
        Op::Add, [] { return StrV("", true); }, [] { return StrV("x"); });
    EXPECT_EQ(TextOf(*nullLeft.result), "x");
    EXPECT_EQ(nullLeft.result->IsNull, 0);
    TBinaryRun memo(
        Op::Add, [] { return StrV("a"); }, [] { return MemoV(std::string(600, 'm')); });
    EXPECT_EQ(memo.result->DataType, T::Blob);
    EXPECT_EQ(TextOf(*memo.result), "a" + std::string(600, 'm'));

    // Sizes that understate the texts never let the result overflow its block.
    TTokenTreePtr l(StrV(std::string(300, 'l'))), r(StrV(std::string(300, 'r')));
    // With sizes of 2 each side claims one character, and the 3 bytes given to the result below
    // match that claim. The texts really hold 300 characters each, so the evaluator has to measure
    // them, enlarge the block and set Size to 300 + 300 + 1 = 601.
    l->Size = 2;
    r->Size = 2;
    TTokenTreePtr result(NewToken());
    result->DataType = T::String;
    result->SetSize(3);
    EvaluateBinaryOp(Op::Add, *l, *r, 0, 0, *result);
    EXPECT_EQ(TextOf(*result), std::string(300, 'l') + std::string(300, 'r'));
    EXPECT_EQ(result->Size, 601);
}

// LIKE is not evaluated by this function, so the result keeps its 42. In the second call 1 < 2
// must overwrite the low word with 1, which shows that the code was recognised despite the extra
// bit.
TEST_F(BinaryOpsTest, OtherCodesLeaveTheResultAlone) {
    TTokenTreePtr l(IntV(1)), r(IntV(2)), result(IntV(42));
    EvaluateBinaryOp(Op::Like, *l, *r, 0, 0, *result);
    EXPECT_EQ(LoadI32LE(result->Value), 42);
    // The high bit of the code is ignored.
    EvaluateBinaryOp(Op::Less | 0x80, *l, *r, 0, 0, *result);
    EXPECT_EQ(LoadU16LE(result->Value), 1);
}

}  // namespace
}  // namespace quarne
