/*
 * Checks the type rules of expressions against tables of expected answers: which operands an
 * operator takes, what type, subtype, size and scale result, which casts are allowed, and what
 * unary operators compute. The table tests loop over rows, call one rule per row and name the
 * failing row in the message. Compatibility is compared as a string of accepted type names, so the
 * order of the shared type list is part of the expected values. The evaluation tests instead
 * prepare an operand and a result node, run the evaluator and read the raw value bytes back. Nodes
 * are plain locals and no pool fixture is involved, so the tests do not depend on each other or on
 * their order.
 */
#include "engine/expr/type_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne {
namespace {

namespace T = FieldType;
namespace Op = ExpOpCode;

// These aliases are typed as uint8_t so that they can stand in the brace-initialised table rows
// below without a narrowing conversion.
constexpr uint8_t Memo = FieldSubType::Memo;
constexpr uint8_t Graphic = FieldSubType::Graphic;
constexpr uint8_t Money = FieldSubType::Money;

// Every type the rules know, with the subtype that makes a BLOB a memo or a graphic.
struct TTyped {
    const char* name;
    // 0 stands for an untyped NULL operand.
    uint8_t type;
    // Memo and graphic share the type Blob, and float and money share Float, so type alone does
    // not tell these entries apart.
    uint8_t subType;
};
// The order matters: AcceptedRight lists names in this order, and the expected strings below are
// written to match. An entry that is moved or added here changes the strings of the operators that
// accept it.
const TTyped AllTypes[] = {
    {"null", 0, 0},
    {"string", T::String, 0},
    {"date", T::Date, 0},
    {"memo", T::Blob, Memo},
    {"graphic", T::Blob, Graphic},
    {"boolean", T::Boolean, 0},
    {"smallint", T::SmallInt, 0},
    {"integer", T::Integer, 0},
    {"float", T::Float, 0},
    {"money", T::Float, Money},
    {"bcd", T::Bcd, 0},
    {"bytes", T::Bytes, 0},
    {"time", T::Time, 0},
    {"timestamp", T::TimeStamp, 0},
    {"word", T::Word, 0},
    {"varbytes", T::VarBytes, 0},
    {"largeint", T::LargeInt, 0},
};

// The right operands an operator accepts for a left operand, as names of AllTypes.
std::string AcceptedRight(uint8_t op, const TTyped& left) {
    // Tries each entry as the right operand and collects the names that pass. For = with a date on
    // the left this gives "null date timestamp ", which also states that the other 14 of the 17
    // entries were refused.
    std::string names;
    for (const TTyped& right : AllTypes) {
        // The right operand's subtype comes before its type, mirroring the left pair. Both are
        // uint8_t, so swapping them would compile without complaint.
        if (OperandTypesCompatible(op, left.type, left.subType, right.subType, right.type))
            names += std::string(right.name) + " ";
    }
    // The blank after the last name stays, which is why the expected strings end in one too. An
    // operator that accepts nothing gives an empty string.
    return names;
}

// Puts "null " in front of a list. This matches AcceptedRight because null is the first entry of
// AllTypes.
std::string Null(const std::string& names) {
    return std::string("null ").append(names);
}

TEST(TypeRules, OperandCompatibilityByOperatorClass) {
    // Both lists keep the order of AllTypes and end in a blank, so they can be compared directly
    // or prefixed by Null.
    const std::string numbers = "smallint integer float money bcd word largeint ";
    const std::string integers = "smallint integer word largeint ";
    struct TCase {
        uint8_t op;
        const char* left;
        std::string right;
    };
    // The operators are not symmetric, so a row speaks for its left operand alone: integer + date
    // is accepted, while a float on the left of + takes numbers and null but no date.
    const TCase cases[] = {
        // = and <>
        {Op::Equal, "string", "null string memo "},
        {Op::NotEqual, "memo", "null string memo "},
        {Op::Equal, "graphic", "null "},
        {Op::Equal, "date", "null date timestamp "},
        {Op::Equal, "timestamp", "null date timestamp "},
        {Op::Equal, "boolean", "null boolean "},
        {Op::Equal, "integer", Null(numbers)},
        {Op::Equal, "money", Null(numbers)},
        {Op::Equal, "bytes", "null bytes "},
        {Op::Equal, "time", "null time "},
        {Op::Equal, "null", ""},
        {Op::Equal, "varbytes", ""},
        // > < >= <=: no booleans or bytes on the left
        {Op::Greater, "string", "null string memo "},
        {Op::Less, "date", "null date timestamp "},
        {Op::GreaterOrEqual, "word", Null(numbers)},
        {Op::LessOrEqual, "time", "null time "},
        {Op::Greater, "boolean", ""},
        {Op::Less, "bytes", ""},
        {Op::Greater, "graphic", "null "},
        // AND, OR
        {Op::And, "boolean", "null boolean "},
        {Op::Or, "integer", ""},
        // +
        {Op::Add, "string", "null string memo "},
        {Op::Add, "memo", "null string memo "},
        {Op::Add, "graphic", "null "},
        {Op::Add, "date", Null(integers)},
        {Op::Add, "time", Null(integers)},
        {Op::Add, "timestamp", Null(integers)},
        {Op::Add, "integer",
         "null date smallint integer float money bcd time timestamp word largeint "},
        {Op::Add, "float", Null(numbers)},
        {Op::Add, "bcd", Null(numbers)},
        {Op::Add, "boolean", ""},
        // -
        {Op::Subtract, "date", "null date smallint integer word largeint "},
        {Op::Subtract, "time", "null smallint integer time word largeint "},
        {Op::Subtract, "timestamp", "null date smallint integer time timestamp word largeint "},
        {Op::Subtract, "bcd", Null(numbers)},
        {Op::Subtract, "string", ""},
        // * /
        {Op::Multiply, "integer", Null(numbers)},
        {Op::Divide, "money", Null(numbers)},
        {Op::Divide, "date", ""},
        // not binary operators
        {Op::Not, "boolean", ""},
        {Op::Like, "string", ""},
    };
    for (const TCase& c : cases) {
        const TTyped* left = nullptr;
        for (const TTyped& t : AllTypes) {
            if (std::string(t.name) == c.left) left = &t;
        }
        // A misspelt name in a case stops the test here, before the null pointer is dereferenced
        // below.
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(AcceptedRight(c.op, *left), c.right) << "op " << int(c.op) << " " << c.left;
        // The high bit of the code is ignored.
        EXPECT_EQ(AcceptedRight(c.op | 0x80, *left), c.right) << "op " << int(c.op) << " high";
    }
}

TEST(TypeRules, NullBindsOnTheRightOnly) {
    for (const TTyped& t : AllTypes) {
        SCOPED_TRACE(t.name);
        // Untyped and varbytes operands on the left accept nothing under =, not even null, so they
        // are the two exceptions.
        const bool acceptsNull = t.type != 0 && t.type != T::VarBytes;
        EXPECT_EQ(OperandTypesCompatible(Op::Equal, t.type, t.subType, 0, 0), acceptsNull);
        // With null on the left each right operand is refused, including another null. An
        // expression such as NULL = 5 therefore fails where 5 = NULL passes.
        EXPECT_FALSE(OperandTypesCompatible(Op::Equal, 0, 0, t.subType, t.type));
    }
}

TEST(TypeRules, ResultTypes) {
    struct TCase {
        // A result of 0 means that the operator yields no type for this pair.
        uint8_t op, left, right, result;
    };
    // Rows worth knowing before a change: smallint + word widens to integer, integer / integer
    // gives float, and bcd / integer stays bcd while bcd / float becomes float. An untyped operand
    // makes arithmetic untyped, but AND with an untyped right side is still boolean. Timestamp -
    // timestamp is a float, whereas timestamp - date is an integer.
    const TCase cases[] = {
        {Op::Equal, T::String, T::String, T::Boolean},
        {Op::LessOrEqual, T::Integer, T::Float, T::Boolean},
        {Op::And, T::Boolean, 0, T::Boolean},
        {Op::Add, 0, T::Integer, 0},
        {Op::Multiply, T::Integer, 0, 0},
        {Op::Add, T::String, T::String, T::String},
        {Op::Add, T::String, T::Blob, T::Blob},
        {Op::Add, T::Blob, T::String, T::Blob},
        {Op::Add, T::Blob, T::Blob, T::Blob},
        {Op::Add, T::Integer, T::Float, T::Float},
        {Op::Subtract, T::Bcd, T::Integer, T::Bcd},
        {Op::Multiply, T::Float, T::Bcd, T::Float},
        {Op::Add, T::LargeInt, T::SmallInt, T::LargeInt},
        {Op::Add, T::SmallInt, T::Word, T::Integer},
        {Op::Multiply, T::SmallInt, T::SmallInt, T::Integer},
        {Op::Divide, T::Integer, T::Integer, T::Float},
        {Op::Divide, T::LargeInt, T::Integer, T::Float},
        {Op::Divide, T::Bcd, T::Integer, T::Bcd},
        {Op::Divide, T::Bcd, T::Float, T::Float},
        {Op::Add, T::Date, T::Integer, T::Date},
        {Op::Add, T::Integer, T::Date, T::Date},
        {Op::Add, T::Word, T::TimeStamp, T::TimeStamp},
        {Op::Add, T::Time, T::SmallInt, T::Time},
        {Op::Subtract, T::Date, T::Integer, T::Date},
        {Op::Subtract, T::Time, T::LargeInt, T::Time},
        {Op::Subtract, T::TimeStamp, T::Integer, T::TimeStamp},
        {Op::Subtract, T::Date, T::Date, T::Integer},
        {Op::Subtract, T::Time, T::Time, T::Integer},
        {Op::Subtract, T::TimeStamp, T::Date, T::Integer},
        {Op::Subtract, T::TimeStamp, T::Time, T::Integer},
        {Op::Subtract, T::TimeStamp, T::TimeStamp, T::Float},
        {Op::Add, T::Time, T::Float, 0},
        {Op::Subtract, T::Integer, T::Date, 0},
        {Op::Not, T::Boolean, T::Boolean, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ResultTypeOfOperator(c.op, c.left, c.right), c.result)
            << int(c.op) << " " << int(c.left) << " " << int(c.right);
    }
}

TEST(TypeRules, ResultSubtypes) {
    struct TCase {
        // The fields follow the parameter order of ResultSubtypeOfOperator, with the two subtypes
        // side by side between the two types.
        uint8_t op, left, leftSub, rightSub, right, result;
    };
    // For + and * money on either side carries over to a numeric result. For - and / the left
    // operand decides, so money / integer is money but integer / money has subtype 0. Comparisons
    // drop the subtype, and so does money + date, which has no numeric result.
    const TCase cases[] = {
        {Op::Add, T::String, 0, 0, T::String, 0},
        {Op::Add, T::String, 0, Memo, T::Blob, Memo},
        {Op::Add, T::Blob, Memo, 0, T::String, Memo},
        {Op::Add, T::Blob, Memo, Memo, T::Blob, Memo},
        {Op::Subtract, T::Float, Money, 0, T::Integer, Money},  // money - 1
        {Op::Subtract, T::Integer, 0, Money, T::Float, 0},      // 1 - money
        {Op::Divide, T::Float, Money, 0, T::Integer, Money},
        {Op::Divide, T::Integer, 0, Money, T::Float, 0},
        {Op::Multiply, T::Integer, 0, Money, T::Float, Money},
        {Op::Add, T::Integer, 0, Money, T::Float, Money},
        {Op::Add, T::Float, Money, Money, T::Float, Money},
        {Op::Add, T::Float, Money, 0, T::Date, 0},
        {Op::Equal, T::Float, Money, 0, T::Integer, 0},
        {Op::Greater, T::Integer, 0, Money, T::Float, 0},
        {Op::And, T::Boolean, 0, 0, T::Boolean, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ResultSubtypeOfOperator(c.op, c.left, c.leftSub, c.rightSub, c.right), c.result)
            << int(c.op) << " " << int(c.left) << "/" << int(c.leftSub) << " " << int(c.right)
            << "/" << int(c.rightSub);
    }
}

TEST(TypeRules, OperatorResultSizeAndScale) {
    struct TCase {
        const char* name;
        uint8_t op, leftType;
        int32_t leftSize;
        uint8_t leftScale, rightType;
        int32_t rightSize;
        uint8_t rightScale, type;
        int32_t size;
        uint8_t scale;
    };
    // String sizes count the terminator, and a concatenation needs just one: 11 + 21 - 1 = 31, and
    // with a memo 11 + 8 - 1 = 18. Bcd results take the larger scale of the two operands, so
    // scales 2 and 4 give 4.
    const TCase cases[] = {
        {"string || string", Op::Add, T::String, 11, 0, T::String, 21, 0, T::String, 31, 0},
        {"string || memo", Op::Add, T::String, 11, 0, T::Blob, 8, 0, T::Blob, 18, 0},
        {"bcd + bcd", Op::Add, T::Bcd, 34, 2, T::Bcd, 34, 4, T::Bcd, 34, 4},
        {"bcd * integer", Op::Multiply, T::Bcd, 34, 3, T::Integer, 4, 0, T::Bcd, 34, 3},
        {"integer + integer", Op::Add, T::Integer, 4, 0, T::Integer, 4, 0, T::Integer, 4, 0},
        {"largeint - integer", Op::Subtract, T::LargeInt, 8, 0, T::Integer, 4, 0, T::LargeInt, 8,
         0},
        {"integer / integer", Op::Divide, T::Integer, 4, 0, T::Integer, 4, 0, T::Float, 8, 0},
        {"date + integer", Op::Add, T::Date, 4, 0, T::Integer, 4, 0, T::Date, 4, 0},
        {"timestamp - timestamp", Op::Subtract, T::TimeStamp, 8, 0, T::TimeStamp, 8, 0, T::Float, 8,
         0},
        {"time - time", Op::Subtract, T::Time, 4, 0, T::Time, 4, 0, T::Integer, 4, 0},
        {"comparison", Op::Equal, T::Bcd, 34, 2, T::Bcd, 34, 2, T::Boolean, 2, 0},
        // Untyped results keep what the parser gave.
        {"integer + null", Op::Add, T::Integer, 4, 0, 0, 0, 0, 0, 77, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TExpToken node, left, right;
        node.Kind = ExpNodeKind::Binary;
        node.Code = c.op;
        // 77 and 5 are marker values that differ from the size and scale expected of each typed
        // result. A typed case thus fails if the rule forgets to write them, and the untyped case
        // fails if it does write them.
        node.Size = 77;
        node.Scale = 5;
        left.DataType = c.leftType;
        left.Size = c.leftSize;
        left.Scale = c.leftScale;
        right.DataType = c.rightType;
        right.Size = c.rightSize;
        right.Scale = c.rightScale;
        SetOperatorResultType(node, left, right);
        EXPECT_EQ(node.DataType, c.type);
        EXPECT_EQ(node.Size, c.size);
        EXPECT_EQ(node.Scale, c.scale);
        // The value is later written into the node's own buffer, so the room must cover the size
        // that was just set.
        EXPECT_GE(node.ValueCapacity, node.Size);
    }
    // A concatenation longer than one block gets a block that holds it.
    TExpToken node, left, right;
    // 251 + 251 - 1 = 501 bytes, for which a buffer of 512 is expected.
    node.Code = Op::Add;
    left.DataType = right.DataType = T::String;
    left.Size = right.Size = 251;
    SetOperatorResultType(node, left, right);
    EXPECT_EQ(node.Size, 501);
    EXPECT_EQ(node.ValueCapacity, 512);
}

// Rows the target type, one character per source type 0..18 ('Y' allowed).
TEST(TypeRules, CastConversions) {
    // Types 13, 14, 16 and 17 are left out, so a position in the strings is not the type number
    // throughout: position 13 stands for type 15 and position 14 for type 18. The Date row
    // therefore allows the sources 0, 1, 2, 9, 11 and 15.
    const uint8_t sources[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18};
    struct TRow {
        uint8_t target;
        const char* allowed;  // per entry of sources
    };
    const TRow rows[] = {
        {T::String, "YYYYYYYYYYYYYYY"},   {T::Blob, "YYYYYYYYYYYYYYY"},
        {T::Bytes, "YYYYYYYYYYYYYYY"},    {T::VarBytes, "YYYYYYYYYYYYYYY"},
        {T::Date, "YYY......Y.Y.Y."},     {T::Boolean, "YY..YYY.YY..YYY"},
        {T::SmallInt, "YY..YYYYYY..YYY"}, {T::Word, "YY..YYYYYY..YYY"},
        {T::Integer, "YY...YYYYY..YYY"},  {T::Float, "YY...YYYYY..YYY"},
        {T::Bcd, "YY...YYYYY..YYY"},      {T::LargeInt, "YY...YYYYY..YYY"},
        {T::Time, "YY.......YYY.Y."},     {T::TimeStamp, "YYY......YYY.Y."},
        {0, "..............."},           {T::Raw4, "..............."},
        {16, "..............."},
    };
    for (const TRow& row : rows) {
        std::string got;
        for (uint8_t source : sources)
            got += CastConversionAllowed(row.target, source) ? 'Y' : '.';
        EXPECT_EQ(got, row.allowed) << "target " << int(row.target);
        // Raw4 and an unknown type number are refused as sources even by targets such as String,
        // whose row accepts all the listed types.
        EXPECT_FALSE(CastConversionAllowed(row.target, T::Raw4));
        EXPECT_FALSE(CastConversionAllowed(row.target, 200));
    }
    // Spells out by name an uneven spot of the Boolean row: a float cannot be cast to boolean
    // although a bcd can.
    EXPECT_FALSE(CastConversionAllowed(T::Boolean, T::Float));
    EXPECT_TRUE(CastConversionAllowed(T::Boolean, T::Bcd));
}

TEST(TypeRules, UnaryOperandsAndResults) {
    struct TCase {
        uint8_t op;
        // Here the position is the type number itself, 19 characters without gaps, unlike the cast
        // table. Type 12, for example, accepts the unary plus but not the minus.
        const char* allowed;  // per type 0..18
    };
    // Types:               0123456789012345678
    const TCase cases[] = {
        {Op::IsNull, "....Y.............."},    {Op::IsNotNull, "....Y.............."},
        {Op::Not, "....Y.............."},       {Op::Negate, "Y.Y..YYYY.YY......Y"},
        {Op::UnaryPlus, "Y.Y..YYYY.YYY.....Y"}, {Op::Add, "..................."},
        {Op::Equal, "..................."},
    };
    for (const TCase& c : cases) {
        std::string got;
        for (uint8_t type = 0; type <= 18; ++type)
            got += UnaryOperandTypeValid(c.op, type) ? 'Y' : '.';
        EXPECT_EQ(got, c.allowed) << "op " << int(c.op);
    }
    EXPECT_EQ(UnaryResultType(Op::Not, T::Boolean), T::Boolean);
    EXPECT_EQ(UnaryResultType(Op::IsNull, T::Integer), T::Boolean);
    EXPECT_EQ(UnaryResultType(Op::Negate, T::Bcd), T::Bcd);
    EXPECT_EQ(UnaryResultType(Op::UnaryPlus | 0x80, T::Word), T::Word);
    // An operator that is not unary has no result type, so the answer is 0 and not the operand's
    // type.
    EXPECT_EQ(UnaryResultType(Op::Add, T::Integer), 0);
    // The sign operators pass the operand's subtype on, so minus money is still money. Other
    // operators give 0.
    EXPECT_EQ(UnaryResultSubtype(Op::Negate, Money), Money);
    EXPECT_EQ(UnaryResultSubtype(Op::UnaryPlus, Money), Money);
    EXPECT_EQ(UnaryResultSubtype(Op::Not, Money), 0);
    EXPECT_EQ(UnaryResultSubtype(Op::Or, Money), 0);
}

TEST(TypeRules, NormalizeBoolean) {
    EXPECT_EQ(NormalizeBoolean(0), 0);
    EXPECT_EQ(NormalizeBoolean(1), 1);
    EXPECT_EQ(NormalizeBoolean(2), 1);
    // Just the high byte is set, so a test of the low byte alone would wrongly give 0.
    EXPECT_EQ(NormalizeBoolean(0x8000), 1);
    EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
}

// Unary evaluation.

struct TUnary {
    // An operand and a result of the same type and size, as the sign operators need them.
    TExpToken operand, result;
    explicit TUnary(uint8_t type, int32_t size) {
        operand.DataType = result.DataType = type;
        operand.SetSize(size);
        result.SetSize(size);
        // Fills the whole capacity and not just the size, so a byte the evaluator leaves alone is
        // still 0xAA afterwards. It has to follow SetSize, which settles the buffer.
        std::memset(result.Value, 0xAA, result.ValueCapacity);  // what the binder leaves
    }
};

TEST(EvaluateUnaryOp, NegatesEachTypeInItsOwnWidth) {
    {
        TUnary u(T::Integer, 4);
        StoreI32LE(u.operand.Value, 5);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI32LE(u.result.Value), -5);
        EXPECT_EQ(u.result.IsNull, 0);
        // The positive counterpart does not fit in 32 bits, so the value is expected to come back
        // unchanged. The 16-bit and 64-bit minimums below behave the same way.
        StoreI32LE(u.operand.Value, INT32_MIN);  // wraps, no overflow
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI32LE(u.result.Value), INT32_MIN);
    }
    for (uint8_t type : {T::Date, T::Time}) {
        TUnary u(type, 4);
        StoreI32LE(u.operand.Value, 86399999);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI32LE(u.result.Value), -86399999);
    }
    {
        TUnary u(T::SmallInt, 2);
        StoreI16LE(u.operand.Value, -300);
        u.operand.Value[2] = 0x55;  // beyond the value: does not matter
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI16LE(u.result.Value), 300);
        StoreI16LE(u.operand.Value, INT16_MIN);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI16LE(u.result.Value), INT16_MIN);
    }
    {
        TUnary u(T::LargeInt, 8);
        // This value has 32 zero low bits, so a negation done in 32 bits would give 0 and be
        // noticed.
        StoreI64LE(u.operand.Value, int64_t{1} << 40);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI64LE(u.result.Value), -(int64_t{1} << 40));
        StoreI64LE(u.operand.Value, INT64_MIN);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadI64LE(u.result.Value), INT64_MIN);
    }
    // Timestamps hold a double just as floats do, so both are negated as floating point.
    for (uint8_t type : {T::Float, T::TimeStamp}) {
        TUnary u(type, 8);
        StoreDoubleLE(u.operand.Value, 2.5);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadDoubleLE(u.result.Value), -2.5);
    }
    {
        // Word is unsigned, so negation wraps modulo 65536: 0 - 1 becomes 65535.
        TUnary u(T::Word, 2);
        StoreU16LE(u.operand.Value, 1);
        EvaluateUnaryOp(Op::Negate, u.operand, u.result);
        EXPECT_EQ(LoadU16LE(u.result.Value), 0xFFFF);
    }
}

TEST(EvaluateUnaryOp, BcdIsNegatedExactlyWithTheOperandsScale) {
    TUnary u(T::Bcd, BcdSize);
    u.operand.Scale = u.result.Scale = 2;
    // Currency counts ten-thousandths, so 123456 is 12.3456. Rounded to two places it is 12.35,
    // which reads back as 123500 and after negation as -123500.
    ASSERT_TRUE(CurrencyToBcd(2, 123456, u.operand.Value));  // 12.3456 written as 12.35
    EvaluateUnaryOp(Op::Negate, u.operand, u.result);
    TCurrency value = 0;
    ASSERT_TRUE(TryBcdToCurrency(u.result.Value, value));
    EXPECT_EQ(value, -123500);
    // The second byte of a bcd carries the number of places in its low six bits and the sign in
    // its top bit, so both can be checked separately.
    EXPECT_EQ(u.result.Value[1] & 0x3F, 2);  // places
    EXPECT_NE(u.result.Value[1] & 0x80, 0);  // sign
    // The roles are swapped here: the negative result is the source and the old operand is
    // overwritten. Plus must keep the sign, so the value is still -123500 and not turned positive.
    EvaluateUnaryOp(Op::UnaryPlus, u.result, u.operand);
    ASSERT_TRUE(TryBcdToCurrency(u.operand.Value, value));
    EXPECT_EQ(value, -123500);
}

TEST(EvaluateUnaryOp, PlusCopiesTheValue) {
    TUnary u(T::LargeInt, 8);
    StoreI64LE(u.operand.Value, -77);
    EvaluateUnaryOp(Op::UnaryPlus, u.operand, u.result);
    EXPECT_EQ(LoadI64LE(u.result.Value), -77);
    TUnary w(T::Word, 2);
    StoreU16LE(w.operand.Value, 65535);
    // As with the type rules, the high bit of the operator code makes no difference to the
    // evaluation.
    EvaluateUnaryOp(Op::UnaryPlus | 0x80, w.operand, w.result);
    EXPECT_EQ(LoadU16LE(w.result.Value), 65535);
}

TEST(EvaluateUnaryOp, SignOfNullIsNullWithZeroValue) {
    for (uint8_t op : {Op::Negate, Op::UnaryPlus}) {
        TUnary u(T::Integer, 4);
        u.operand.IsNull = 1;
        // The operand holds 9 under its null flag, so the zero expected below has to be written by
        // the evaluator and cannot come from copying the operand.
        StoreI32LE(u.operand.Value, 9);
        EvaluateUnaryOp(op, u.operand, u.result);
        EXPECT_EQ(u.result.IsNull, 1);
        EXPECT_EQ(LoadI32LE(u.result.Value), 0);
        // The size is 4, so index 4 is the first byte past the value and must keep the fill.
        EXPECT_EQ(u.result.Value[4], 0xAA);  // only the result's size is zeroed
    }
}

TEST(EvaluateUnaryOp, BooleanOperatorsGiveNormalizedBooleans) {
    struct TCase {
        uint8_t op;
        uint8_t isNull;
        uint16_t value;
        uint16_t result;
    };
    // NOT looks at the value and not at the null flag, so it never yields NULL here. The value
    // 0x100 has a zero low byte: reading one byte would take it for FALSE and give 1 where 0 is
    // expected.
    const TCase cases[] = {
        {Op::IsNull, 1, 0, 1},    {Op::IsNull, 0, 0, 0},     {Op::IsNotNull, 1, 5, 0},
        {Op::IsNotNull, 0, 0, 1}, {Op::Not, 0, 0, 1},        {Op::Not, 0, 1, 0},
        {Op::Not, 0, 2, 0},       {Op::Not, 1, 0, 1},  // NULL with zero bytes: TRUE
        {Op::Not, 0, 0x100, 0},   {Op::Not | 0x80, 0, 0, 1},
    };
    for (const TCase& c : cases) {
        TExpToken operand, result;
        operand.DataType = T::Boolean;
        operand.IsNull = c.isNull;
        StoreU16LE(operand.Value, c.value);
        result.DataType = T::Boolean;
        // The result starts out null and with a stray value, so the checks pass only if the
        // evaluator both clears the flag and writes all 16 bits.
        result.IsNull = 1;
        StoreU16LE(result.Value, 0x1234);
        EvaluateUnaryOp(c.op, operand, result);
        EXPECT_EQ(LoadU16LE(result.Value), c.result)
            << int(c.op) << " null " << int(c.isNull) << " value " << c.value;
        EXPECT_EQ(result.IsNull, 0);
    }
}

}  // namespace
}  // namespace quarne
