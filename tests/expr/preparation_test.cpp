// Preparation: folded constants that keep comparisons exact, the StringCompare forms of =,
// <> and LIKE with their prefix, case and NULL rules, the prepared tree's independence of
// the bound one, and the numeric conversions folding uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/expr/preparation.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "platform/classes/date_time.h"
#include "tests/expr/bind_support.h"
#include "tests/expr/value_builders.h"

namespace quarne {
namespace {

using namespace test;

// Holds one record that the conditions are evaluated against. gtest builds a new fixture object
// for each test, so a test may change a field of Record without disturbing the others.
class PreparationTest : public TBindFixture {
protected:
    // The base class is set up first, before anything here touches Record.
    void SetUp() override {
        TBindFixture::SetUp();
        // A failed assertion here keeps the test body from running, so no test works with a Day
        // that was never filled.
        ASSERT_TRUE(DateTimeToStoredDate(platform::EncodeDate(2001, 2, 3), Day));
        Record.SetInt("IntField", 1);
        Record.SetInt("SmallField", 4464);  // 70000 cut to 16 bits
        Record.SetInt("BigField", 1);
        Record.SetCurrency("BcdField", 12300);  // 1.23
        Record.SetInt("DateField", Day);
        // Timestamps count milliseconds, so this is midnight of Day. The factor is a double on
        // purpose: the product is far beyond the range of a 32-bit integer.
        Record.SetDouble("StampField", Day * 86400000.0);
        Record.SetString("Name", "Smith");
        // 65535 has the same 16 bits as the SMALLINT -1, which is what the word cases below turn
        // on.
        Record.SetInt("WordField", 65535);
    }
    // Stored day number of 2001-02-03, set by SetUp and used again as the expected value of the
    // date conversions.
    int32_t Day = 0;
};

struct TMatchCase {
    const char* Text;
    // Expected verdict for the record as SetUp fills it.
    bool Matches;
};

// A constant is never cut to the type it is compared with.
TEST_F(PreparationTest, FoldedConstantsCompareExactly) {
    // The fields are chosen so that a cut constant would give the wrong answer. 70000 - 65536 is
    // 4464, the value of SmallField, and 4294967297 is 2^32 + 1, whose low 32 bits are 1, the
    // value of IntField. Cutting either constant to the field's type would make the equality true.
    const TMatchCase cases[] = {
        {"IntField = 1.5", false},
        {"IntField < 1.5", true},
        {"IntField > 0.5", true},
        {"IntField = 1.0", true},
        {"IntField <> 1.5", true},
        {"SmallField = 70000", false},
        {"SmallField < 70000", true},
        {"SmallField = 4464", true},
        {"IntField = 4294967297", false},
        {"BigField = 4294967297", false},
        {"IntField IN (1.5, 2)", false},
        {"IntField IN (2, 1.0)", true},
        {"SmallField IN (70000)", false},
        {"IntField BETWEEN 0.5 AND 1.5", true},
        {"IntField BETWEEN 1.25 AND 1.5", false},
        {"BcdField = 1.23", true},
        {"BcdField = 1.2345", false},
        {"BcdField < 1.2345", true},
        {"DateField = CAST('2001-02-03 10:00' AS TIMESTAMP)", false},
        {"DateField < CAST('2001-02-03 10:00' AS TIMESTAMP)", true},
        {"DateField = CAST('2001-02-03' AS TIMESTAMP)", true},
        {"DateField BETWEEN CAST('2001-02-03 10:00' AS TIMESTAMP) AND '2001-02-04'", false},
        {"StampField = CAST('2001-02-03' AS DATE)", true},
        {"IntField = 1 + 0.5", false},
        {"IntField = 3 - 2", true},
        // A word and a 16-bit integer share their bits, not their values, beyond 32767.
        {"WordField = CAST(-1 AS SMALLINT)", false},
        {"WordField <> CAST(-1 AS SMALLINT)", true},
        {"WordField > CAST(-1 AS SMALLINT)", true},
        {"WordField = 65535", true},
        {"WordField IN (CAST(-1 AS SMALLINT))", false},
        {"WordField BETWEEN CAST(-1 AS SMALLINT) AND CAST(-2 AS SMALLINT)", false},
        {"CAST(65535 AS WORD) = CAST(-1 AS SMALLINT)", false},
        {"CAST(-1 AS SMALLINT) = CAST(65535 AS WORD)", false},
        {"CAST(-1 AS SMALLINT) < CAST(65535 AS WORD)", true},
        {"CAST(32767 AS WORD) = CAST(32767 AS SMALLINT)", true},
        {"CAST(40000 AS WORD) = CAST(40000 AS SMALLINT)", false},
        {"SmallField = CAST(65535 AS WORD)", false},
        {"SmallField < CAST(65535 AS WORD)", true},
    };
    for (const TMatchCase& c : cases) {
        // Names the condition in any failure below, since all rows share the same two lines.
        SCOPED_TRACE(c.Text);
        TTokenTreePtr prepared = Prepare(c.Text);
        EXPECT_EQ(Matches(prepared.get()), c.Matches);
    }
}

struct TFoldCase {
    const char* Text;
    // The row with 0 expects a NULL constant to stay without a type instead of taking the one of
    // IntField.
    uint8_t RightType;  // of the folded right side
};

TEST_F(PreparationTest, AConstantTakesTheOtherSidesTypeOnlyWhenNothingIsLost) {
    // Each pair shows where the limit lies. 1.0 becomes an Integer but 1.5 stays Float; 7 fits
    // SmallInt but 70000 stays Integer; 7 as SMALLINT becomes a Word but -1 has no Word value and
    // keeps its type; 1.5 becomes Bcd but 1.005 would not survive that and stays Float.
    const TFoldCase cases[] = {
        {"IntField = 1.0", FieldType::Integer},
        {"IntField = 1.5", FieldType::Float},
        {"SmallField = 70000", FieldType::Integer},
        {"SmallField = 7", FieldType::SmallInt},
        {"WordField = CAST(-1 AS SMALLINT)", FieldType::SmallInt},
        {"WordField = CAST(7 AS SMALLINT)", FieldType::Word},
        {"SmallField = CAST(65535 AS WORD)", FieldType::Word},
        {"FloatField = 2", FieldType::Float},
        {"BcdField = 1.5", FieldType::Bcd},
        {"BcdField = 1.005", FieldType::Float},
        {"DateField = CAST('2001-02-03 10:00' AS TIMESTAMP)", FieldType::TimeStamp},
        {"IntField = NULL", 0},
    };
    for (const TFoldCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TTokenTreePtr prepared = Prepare(c.Text);
        // The type says something about folding only if the right side really is a constant, so
        // the row ends here when it is not.
        ASSERT_EQ(prepared->Right->Kind, ExpNodeKind::Constant);
        EXPECT_EQ(prepared->Right->DataType, c.RightType);
        // Folding may put a new node on the right, and that node must point back to the prepared
        // root.
        EXPECT_EQ(prepared->Right->Parent, prepared.get());
    }
}

TEST_F(PreparationTest, TrailingStarAsksForAPrefixUnlessPartialComparesAreOff) {
    TTokenTreePtr prefix = Prepare("Name = 'Sm*'");
    ASSERT_EQ(prefix->Kind, ExpNodeKind::StringCompare);
    // The star is dropped from 'Sm*', which leaves a prefix of 2 characters. The constant's Size
    // is 3 because it counts the terminating zero.
    EXPECT_EQ(prefix->PartialLength, 2);
    EXPECT_EQ(prefix->CaseInsensitive, 0);
    EXPECT_EQ(prefix->Right->Size, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(prefix->Right->Value), "Sm");
    EXPECT_TRUE(Matches(prefix.get()));
    // The second argument turns partial compares off. The star is then an ordinary character,
    // PartialLength is 0 and the whole of "Smith" is compared with "Sm*", which fails.
    TTokenTreePtr whole = Prepare("Name = 'Sm*'", true);
    ASSERT_EQ(whole->Kind, ExpNodeKind::StringCompare);
    EXPECT_EQ(whole->PartialLength, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(whole->Right->Value), "Sm*");
    EXPECT_FALSE(Matches(whole.get()));
    // With <> the prefix test is negated: "Smith" does not begin with "Sx", so the condition
    // holds.
    TTokenTreePtr other = Prepare("Name <> 'Sx*'");
    EXPECT_EQ(other->Kind, ExpNodeKind::StringCompare);
    EXPECT_TRUE(Matches(other.get()));
    // Without a star and without the case flag it stays a comparison.
    EXPECT_EQ(Prepare("Name = 'Smith'")->Kind, ExpNodeKind::Binary);
    // The prepared tree reads the record at each evaluation, so the tree that failed above matches
    // once Name really contains the star.
    Record.SetString("Name", "Sm*");
    EXPECT_TRUE(Matches(whole.get()));
}

TEST_F(PreparationTest, CaseInsensitiveComparisonsIgnoreCase) {
    // The third argument asks for a comparison without case. 1033 is given to both Prepare and
    // Matches, so preparation and evaluation work with the same setting.
    TTokenTreePtr prepared = Prepare("Name = 'SMITH'", false, true, 1033);
    ASSERT_EQ(prepared->Kind, ExpNodeKind::StringCompare);
    EXPECT_EQ(prepared->CaseInsensitive, 1);
    EXPECT_EQ(prepared->PartialLength, 0);
    EXPECT_TRUE(Matches(prepared.get(), 1033));
    // The control: with the flag off and the same 1033, "Smith" and 'SMITH' differ, so it was the
    // flag that made the first tree match.
    TTokenTreePtr sensitive = Prepare("Name = 'SMITH'", false, false, 1033);
    EXPECT_FALSE(Matches(sensitive.get(), 1033));
}

struct TLikeCase {
    const char* Text;
    bool Prefix;  // became a StringCompare
    // Expected prefix length, read only for rows where Prefix is true.
    int32_t Partial;
    bool Matches;  // against "Smith", language 0
};

TEST_F(PreparationTest, LikeWithOnlyATrailingPercentBecomesAPrefixCompare) {
    // 'Sm%' loses its percent sign and leaves 2 characters to compare. '%' alone has no prefix to
    // compare and stays a LIKE. 'S_m%' fails on "Smith" because the underscore takes the m, and
    // the next character is i.
    const TLikeCase cases[] = {
        {"Name LIKE 'Sm%'", true, 2, true},
        {"Name NOT LIKE 'Sm%'", true, 2, false},
        {"Name LIKE 'Sx%'", true, 2, false},
        {"Name LIKE '%m%'", false, 0, true},
        {"Name LIKE 'S_m%'", false, 0, false},
        {"Name LIKE 'Smith'", false, 0, true},
        {"Name LIKE '%'", false, 0, true},
        // The prefix form compares with case, the LIKE matcher without (language 0).
        {"Name LIKE 'sm%'", true, 2, false},
        {"Name LIKE 's_ith'", false, 0, true},
    };
    for (const TLikeCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TTokenTreePtr prepared = Prepare(c.Text);
        EXPECT_EQ(prepared->Kind == ExpNodeKind::StringCompare, c.Prefix);
        // PartialLength and the two operands are checked only for the rewritten form; the other
        // rows are judged by their result alone.
        if (c.Prefix) {
            EXPECT_EQ(prepared->PartialLength, c.Partial);
            // The LIKE keeps its operands in an argument list, while a StringCompare has them in
            // Left and Right. The list must be empty after the move, or the same nodes would hang
            // in two places.
            EXPECT_EQ(prepared->ArgumentCount(), 0);
            EXPECT_EQ(prepared->Left->Parent, prepared.get());
            EXPECT_EQ(prepared->Right->Size, c.Partial + 1);
        }
        EXPECT_EQ(Matches(prepared.get()), c.Matches);
    }
}

TEST_F(PreparationTest, ThePreparedTreeOutlivesTheBoundOne) {
    // The condition mixes a prefix compare, a function inside LIKE and an IN list, so operands,
    // function arguments and predicate arguments must all be copied.
    TTokenTreePtr bound = Bind("(Name = 'Sm*' OR UPPER(Name) LIKE 'SM%') AND IntField IN (1, 2)");
    // PrepareExpression is called directly so that the test holds both trees and decides when the
    // bound one goes.
    TTokenTreePtr prepared(
        PrepareExpression(bound.get(), &Record, &TestValueCallback, false, false, 0, 0));
    // From here on a node shared by both trees would be a dangling pointer in the prepared one.
    bound.reset();
    EXPECT_TRUE(Matches(prepared.get()));
    EXPECT_EQ(prepared->Parent, nullptr);
    // Left is the OR, Left->Left the compare with 'Sm*', and Right the IN list, whose entries must
    // also name their new parent.
    EXPECT_EQ(prepared->Left->Parent, prepared.get());
    EXPECT_EQ(prepared->Left->Left->Parent, prepared->Left);
    EXPECT_EQ(prepared->Right->GetArgument(1)->Parent, prepared->Right);
}

TEST_F(PreparationTest, FunctionArgumentsWithoutColumnsAreComputedOnce) {
    // The arguments fold to 2 and 4, and four characters of "Smith" from position 2 are "mith".
    TTokenTreePtr prepared = Prepare("SUBSTRING(Name FROM 1 + 1 FOR 2 * 2) = 'mith'");
    const TExpToken* substring = prepared->Left;
    ASSERT_EQ(substring->Kind, ExpNodeKind::Function);
    // The first argument depends on the record and has to stay a column.
    EXPECT_EQ(substring->GetArgument(0)->Kind, ExpNodeKind::Column);
    EXPECT_EQ(substring->GetArgument(1)->Kind, ExpNodeKind::Constant);
    // Sums and products of integer constants stay integers, so the folded value is read as 4
    // bytes.
    EXPECT_EQ(LoadI32LE(substring->GetArgument(1)->Value), 2);
    EXPECT_EQ(LoadI32LE(substring->GetArgument(2)->Value), 4);
    EXPECT_TRUE(Matches(prepared.get()));
}

TEST_F(PreparationTest, TreesAsDeepAsTheParserAllowsBindAndPrepare) {
    std::string text = "IntField = 1";
    // Gives 901 comparisons joined by 900 ANDs, so every step that walks the tree has to cope with
    // a long chain.
    for (int i = 0; i < 900; ++i)
        text += " AND IntField = 1";
    TTokenTreePtr prepared = Prepare(text);
    EXPECT_TRUE(Matches(prepared.get()));
    // The same prepared tree is evaluated again. It must follow the record, so one changed field
    // turns the result to false.
    Record.SetInt("IntField", 2);
    EXPECT_FALSE(Matches(prepared.get()));
}

struct TStringCompareCase {
    uint8_t Op;
    const char* Left;   // nullptr: NULL
    const char* Right;  // nullptr: NULL
    // Number of leading characters to compare; 0 compares the whole strings.
    int32_t Partial;
    // True ignores case: with it "smith" equals "SMITH".
    bool Case;
    bool Result;
};

TEST_F(PreparationTest, StringCompareNullAndPrefixRules) {
    // Two NULLs are equal and a NULL differs from any string, so <> is the exact opposite of =. A
    // left side shorter than the prefix, "S" against "Sm", is not equal.
    const TStringCompareCase cases[] = {
        {ExpOpCode::Equal, nullptr, nullptr, 0, false, true},
        {ExpOpCode::Equal, "a", nullptr, 0, false, false},
        {ExpOpCode::Equal, nullptr, "a", 0, false, false},
        {ExpOpCode::NotEqual, nullptr, nullptr, 0, false, false},
        {ExpOpCode::NotEqual, "a", nullptr, 0, false, true},
        {ExpOpCode::Equal, "Smith", "Sm", 2, false, true},
        {ExpOpCode::Equal, "S", "Sm", 2, false, false},
        {ExpOpCode::Equal, "Smith", "Sm", 0, false, false},
        {ExpOpCode::Equal, "smith", "SMITH", 0, true, true},
        {ExpOpCode::NotEqual, "smith", "SMITH", 0, false, true},
    };
    for (const TStringCompareCase& c : cases) {
        // A null pointer cannot be turned into a std::string, so NULL rows are named by a word.
        SCOPED_TRACE(std::string(c.Left ? c.Left : "NULL") + " vs " + (c.Right ? c.Right : "NULL"));
        TTokenTreePtr left(StringConstant(c.Left ? c.Left : ""));
        TTokenTreePtr right(StringConstant(c.Right ? c.Right : ""));
        // The truth value is stored as a 16-bit number, so the result node gets 2 bytes.
        TTokenTreePtr result(TypedConstant(FieldType::Boolean, 2));
        // The right operand is passed before the left one. Swapping them would break the prefix
        // rows, where just the right side is the prefix.
        EvaluateStringCompare(c.Op, c.Partial, c.Case, 0, 1033, *result, *right, *left);
        EXPECT_EQ(LoadU16LE(result->Value), c.Result ? 1 : 0);
        // A NULL operand does not make the result NULL; it is a plain true or false in every row.
        EXPECT_EQ(result->IsNull, 0);
    }
    // A left side that is no string compares as the binary operators do.
    TTokenTreePtr one(IntV(1));
    // 1 and 2 are integers, so <> has to compare numbers and gives 1.
    TTokenTreePtr two(IntV(2));
    TTokenTreePtr result(TypedConstant(FieldType::Boolean, 2));
    EvaluateStringCompare(ExpOpCode::NotEqual, 0, false, 0, 0, *result, *two, *one);
    EXPECT_EQ(LoadU16LE(result->Value), 1);
}

struct TCoerceCase {
    const char* Name;
    // A function instead of a node, because the conversion changes its value in place and each row
    // needs a fresh one to own.
    TExpToken* (*Make)();
    uint8_t Target;
    // Copied to the target for every row, but only the BCD rows give it a value other than 0.
    uint8_t Scale;
    double Expected;  // the converted value as a number (BCD: its amount)
};

// Reads a node's value by its DataType, so one column of doubles can hold the expected results for
// all target types. Types without a case are read as an 8-byte double, which suits Float and
// TimeStamp but not strings.
double NumberOf(const TExpToken& v) {
    switch (v.DataType) {
        case FieldType::SmallInt:
            // The cast brings the sign back: -5 is stored as 65531 when read as an unsigned 16-bit
            // number.
            return static_cast<int16_t>(LoadU16LE(v.Value));
        case FieldType::Word:
            return LoadU16LE(v.Value);
        case FieldType::Integer:
        case FieldType::Date:
            return LoadI32LE(v.Value);
        case FieldType::LargeInt:
            return static_cast<double>(LoadI64LE(v.Value));
        case FieldType::Bcd:
            // The amount comes in ten-thousandths, so 12500 stands for 1.25.
            return static_cast<double>(BcdToCurrency(v.Value)) / 10000.0;
        default:
            return LoadDoubleLE(v.Value);
    }
}

TEST_F(PreparationTest, CoerceNumericValueConvertsByTheTable) {
    // Narrowing drops high bits: 70000 leaves 4464, -1 as a word is 65535, and 2^32 + 1 leaves 1.
    // Floats are cut toward zero, so -2.7 gives -2, and 1e30, which no 64-bit integer can hold,
    // gives 0.
    const TCoerceCase cases[] = {
        {"int to small keeps low bits", [] { return IntV(70000); }, FieldType::SmallInt, 0, 4464},
        {"int to word keeps low bits", [] { return IntV(-1); }, FieldType::Word, 0, 65535},
        {"large to int keeps low bits", [] { return LargeV(4294967297LL); }, FieldType::Integer, 0,
         1},
        {"small to large sign-extends", [] { return SmallV(-5); }, FieldType::LargeInt, 0, -5},
        {"word to int zero-extends", [] { return WordV(65535); }, FieldType::Integer, 0, 65535},
        {"float to int truncates", [] { return FloatV(-2.7); }, FieldType::Integer, 0, -2},
        {"huge float to large is 0", [] { return FloatV(1e30); }, FieldType::LargeInt, 0, 0},
        {"int to float", [] { return IntV(7); }, FieldType::Float, 0, 7},
        {"int to bcd", [] { return IntV(5); }, FieldType::Bcd, 2, 5},
        {"float to bcd", [] { return FloatV(1.25); }, FieldType::Bcd, 2, 1.25},
    };
    for (const TCoerceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTokenTreePtr value(c.Make());
        // The target supplies the type and scale to convert to; the result is written into value.
        // A BCD takes 34 bytes, and 8 are enough for the other types here.
        TTokenTreePtr target(TypedConstant(c.Target, c.Target == FieldType::Bcd ? 34 : 8));
        target->Scale = c.Scale;
        ASSERT_TRUE(CoerceNumericValue(*value, *target));
        EXPECT_EQ(value->DataType, c.Target);
        // Comparing doubles exactly works because whole numbers of this size and 1.25 have an
        // exact binary form.
        EXPECT_EQ(NumberOf(*value), c.Expected);
    }
    // BCD enters as its amount; dates and timestamps convert both ways.
    TTokenTreePtr bcd(TypedConstant(FieldType::Bcd, 34));
    // 125000 ten-thousandths are 12.5, and the conversion to an integer below drops the half.
    ASSERT_TRUE(CurrencyToBcd(4, 125000, bcd->Value));
    TTokenTreePtr integer(IntV(0));
    ASSERT_TRUE(CoerceNumericValue(*bcd, *integer));
    EXPECT_EQ(LoadI32LE(bcd->Value), 12);
    TTokenTreePtr stamp(TypedConstant(FieldType::TimeStamp, 8));
    // Five seconds past midnight, so the conversion to a date has something to drop.
    StoreDoubleLE(stamp->Value, Day * 86400000.0 + 5000);
    TTokenTreePtr date(TypedConstant(FieldType::Date, 4));
    ASSERT_TRUE(CoerceNumericValue(*stamp, *date));
    EXPECT_EQ(LoadI32LE(stamp->Value), Day);
    // The node that was the target now becomes the source and needs a value of its own.
    StoreI32LE(date->Value, Day);
    TTokenTreePtr stampTarget(TypedConstant(FieldType::TimeStamp, 8));
    ASSERT_TRUE(CoerceNumericValue(*date, *stampTarget));
    // A date has no time of day, so the way back gives midnight.
    EXPECT_EQ(LoadDoubleLE(date->Value), Day * 86400000.0);
    // No conversion for a pair outside the table.
    TTokenTreePtr text(StringConstant("12"));
    EXPECT_FALSE(CoerceNumericValue(*text, *integer));
    // A refused conversion must leave the value's type as it was.
    EXPECT_EQ(text->DataType, FieldType::String);
}

}  // namespace
}  // namespace quarne
