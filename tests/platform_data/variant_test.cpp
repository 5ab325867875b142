// Variants: conversions between the kinds, their text forms and comparisons.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/data/variant.h"

namespace platform {
namespace {

using R = TVariantRelationship;

TEST(Variant, ConvertsToTextIndependentOfTheLocale) {
    struct Case {
        TVariant Value;
        const char* Text;
    };
    // Doubles show how digits and exponents are chosen: 0.1 + 0.2 is 0.30000000000000004 in memory
    // but prints as 0.3. The fifteen digits of 123456789012345 print plainly while 1e15 switches
    // to an exponent, and so does 0.00001 but not 0.0001. Date-times omit a midnight time, a zero
    // day and zero milliseconds, and pad the year to four digits.
    const Case cases[] = {
        {TVariant(), ""},
        {TVariant(int32_t{-42}), "-42"},
        {TVariant(int64_t{INT64_MIN}), "-9223372036854775808"},
        {TVariant::Word(65535), "65535"},
        {TVariant(true), "True"},
        {TVariant(false), "False"},
        {TVariant(1.5), "1.5"},
        {TVariant(0.1 + 0.2), "0.3"},
        {TVariant(1e15), "1E15"},
        {TVariant(123456789012345.0), "123456789012345"},
        {TVariant(0.0001), "0.0001"},
        {TVariant(0.00001), "1E-5"},
        {TVariant(-2.5e-10), "-2.5E-10"},
        {TVariant::CurrencyUnits(-12345), "-1.2345"},
        {TVariant::Currency(2.5), "2.5"},
        {TVariant::DateTime(EncodeDate(2001, 2, 3)), "2001-02-03"},
        {TVariant::DateTime(EncodeDate(33, 1, 1)), "0033-01-01"},
        {TVariant::DateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7)),
         "2001-02-03 04:05:06.007"},
        {TVariant::DateTime(EncodeTime(23, 0, 0, 0)), "23:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Value.AsString(), c.Text) << VarTypeName(c.Value.VarType());
    // The explicit length of 3 keeps the zero byte and the "b" behind it in the expected string.
    EXPECT_EQ(TVariant::Bytes({'a', 0, 'b'}).AsString(), std::string("a\0b", 3));
}

TEST(Variant, ReadsNumbersBooleansAndDateTimesFromText) {
    // Blanks around a number are ignored.
    EXPECT_EQ(TVariant(" 17 ").AsInteger(), 17);
    EXPECT_EQ(TVariant("2.5").AsInteger(), 2);  // half to even
    EXPECT_EQ(TVariant("3.5").AsInteger(), 4);
    EXPECT_EQ(TVariant("true").AsInteger(), 1);
    // Needs an exact integer path: a double cannot hold INT64_MAX and would round it up to 2 to
    // the power of 63.
    EXPECT_EQ(TVariant("9223372036854775807").AsInt64(), INT64_MAX);
    EXPECT_DOUBLE_EQ(TVariant("-1.25e2").AsFloat(), -125);
    // Too small for a double, which reads as 0 and is not an error.
    EXPECT_DOUBLE_EQ(TVariant("1e-400").AsFloat(), 0);
    // In ten-thousandths this is 123456789012345.6, which rounds up to the value expected.
    EXPECT_EQ(TVariant("12345678901.23456").AsCurrencyUnits(), 123456789012346);
    EXPECT_TRUE(TVariant("TRUE").AsBoolean());
    EXPECT_FALSE(TVariant("False").AsBoolean());
    // Text that holds a number is true when the number is not zero.
    EXPECT_TRUE(TVariant("-1").AsBoolean());
    // The digits after the point are a count of milliseconds and not a decimal fraction, so ".7"
    // means 7 ms and not 700.
    EXPECT_DOUBLE_EQ(TVariant("2001-02-03 04:05:06.7").AsDateTime(),
                     EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7));
    // 12 PM stays at hour 12, while 12 am below is hour 0.
    EXPECT_DOUBLE_EQ(TVariant("12:30 PM").AsDateTime(), EncodeTime(12, 30, 0, 0));
    EXPECT_DOUBLE_EQ(TVariant("12:00 am").AsDateTime(), 0);
    // Before 1899-12-30 the time of day still adds to the day.
    EXPECT_DOUBLE_EQ(TVariant("1899-12-29 06:00").AsDateTime(), -0.75);

    // Round trips through the text forms.
    for (const TVariant& v : {TVariant(1.0 / 3), TVariant(-1e300), TVariant::CurrencyUnits(INT64_MIN),
                              TVariant::DateTime(EncodeDate(1850, 7, 1) + EncodeTime(1, 2, 3, 4))})
        EXPECT_EQ(TVariant(v.AsString()).AsType(v.VarType()).AsString(), v.AsString());
}

TEST(Variant, RefusesWhatDoesNotConvertWithThePlatformsTexts) {
    // Returns the error's text. If nothing is thrown it returns "no error", so a missing error
    // shows up as a plain mismatch.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { TVariant("12x").AsInteger(); }), "'12x' is not a valid integer value");
    EXPECT_EQ(message([] { TVariant("").AsFloat(); }), "'' is not a valid floating point value");
    EXPECT_EQ(message([] { TVariant("inf").AsFloat(); }), "'inf' is not a valid floating point value");
    // The variant is stricter than the string field, which reads "yes" as true.
    EXPECT_EQ(message([] { TVariant("yes").AsBoolean(); }), "'yes' is not a valid boolean value");
    EXPECT_EQ(message([] { TVariant("2001-02-30").AsDateTime(); }),
              "'2001-02-30' is not a valid date and time");
    EXPECT_EQ(message([] { TVariant::Null().AsString(); }),
              "Could not convert variant of type (Null) into type (String)");
    // The message names Int64 as the target although AsInteger was called.
    EXPECT_EQ(message([] { TVariant::Array({1, 2}).AsInteger(); }),
              "Could not convert variant of type (Array Variant) into type (Int64)");
    // 2 to the power of 40 fits an int64_t but not the 32 bits of AsInteger.
    EXPECT_EQ(message([] { TVariant(int64_t{1} << 40).AsInteger(); }), "Variant overflow");
    EXPECT_EQ(message([] { TVariant(1e300).AsInt64(); }), "Variant overflow");
    // A NaN has no value in currency units and is reported like a number out of range.
    EXPECT_EQ(message([] { TVariant(std::nan("")).AsCurrencyUnits(); }), "Variant overflow");
    EXPECT_EQ(message([] { TVariant(70000).AsType(TVarType::varSmallint); }), "Variant overflow");
    // An array of one element has only index 0.
    EXPECT_EQ(message([] { TVariant::Array({1}).Element(1); }),
              "Variant or safe array index out of bounds");
    // The class of the error tells the cases apart: text that cannot be read throws EConvertError,
    // and a kind that cannot be converted throws EVariantError.
    EXPECT_THROW(TVariant("x").AsInteger(), EConvertError);
    EXPECT_THROW(TVariant::Null().AsFloat(), EVariantError);
    // Unassigned reads as nothing at all.
    EXPECT_EQ(TVariant().AsInteger(), 0);
    EXPECT_FALSE(TVariant().AsBoolean());
}

TEST(Variant, ComparesAcrossKinds) {
    struct Case {
        TVariant A, B;
        R Want;
    };
    // Values without an order between them give vrNotEqual, as with a null against 0, a NaN, or
    // "ten" against 10. Whole numbers and currency compare exactly: 2 is less than 20001 units,
    // which is 2.0001. INT64_MAX times 10000 would overflow, so that pair shows the comparison
    // does not simply scale the whole number. Arrays compare element by element, and if one runs
    // out first it is the lesser.
    const Case cases[] = {
        {TVariant::Null(), TVariant::Null(), R::vrEqual},
        {TVariant(), TVariant(), R::vrEqual},
        {TVariant(), TVariant::Null(), R::vrNotEqual},
        {TVariant::Null(), TVariant(0), R::vrNotEqual},
        {TVariant(""), TVariant::Null(), R::vrNotEqual},
        {TVariant(2), TVariant(int64_t{3}), R::vrLessThan},
        {TVariant::Smallint(-1), TVariant::Word(1), R::vrLessThan},
        {TVariant(3), TVariant(2.5), R::vrGreaterThan},
        {TVariant(2), TVariant::CurrencyUnits(20000), R::vrEqual},
        {TVariant(2), TVariant::CurrencyUnits(20001), R::vrLessThan},
        {TVariant(-2), TVariant::CurrencyUnits(-20001), R::vrGreaterThan},
        // Beyond the range a whole number could be scaled into.
        {TVariant(INT64_MAX), TVariant::CurrencyUnits(INT64_MAX), R::vrGreaterThan},
        {TVariant::CurrencyUnits(5000), TVariant(0.5), R::vrEqual},
        {TVariant(true), TVariant(1), R::vrEqual},
        {TVariant(std::nan("")), TVariant(1.0), R::vrNotEqual},
        {TVariant("abc"), TVariant("abd"), R::vrLessThan},
        {TVariant("abc"), TVariant("ab"), R::vrGreaterThan},
        {TVariant("\xE9"), TVariant("e"), R::vrGreaterThan},  // bytes compare unsigned
        {TVariant("Abc"), TVariant("abc"), R::vrLessThan},
        {TVariant("10"), TVariant(9), R::vrGreaterThan},     // by value, not by text
        {TVariant(9), TVariant("10"), R::vrLessThan},
        {TVariant("ten"), TVariant(10), R::vrNotEqual},
        {TVariant("2001-02-03"), TVariant::DateTime(EncodeDate(2001, 2, 3)), R::vrEqual},
        {TVariant("True"), TVariant(true), R::vrEqual},
        {TVariant::Bytes({1, 2}), TVariant::Bytes({1, 0x80}), R::vrLessThan},
        {TVariant::Array({1, "a"}), TVariant::Array({1, "a"}), R::vrEqual},
        {TVariant::Array({1, "a"}), TVariant::Array({1, "b"}), R::vrLessThan},
        {TVariant::Array({1}), TVariant::Array({1, 2}), R::vrLessThan},
        {TVariant::Array({TVariant::Null()}), TVariant::Array({TVariant::Null()}), R::vrEqual},
        {TVariant::Array({1}), TVariant(1), R::vrNotEqual},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(TVariant::Compare(cases[i].A, cases[i].B), cases[i].Want) << "case " << i;
    // The third argument makes text compare without regard to case. The next check shows that it
    // also applies to the elements of arrays.
    EXPECT_EQ(TVariant::Compare(TVariant("Abc"), TVariant("aBC"), true), R::vrEqual);
    EXPECT_EQ(TVariant::Compare(TVariant::Array({"Abc"}), TVariant::Array({"abc"}), true), R::vrEqual);
    // The equality operator also goes by value across kinds, here an integer and a double.
    EXPECT_TRUE(TVariant(1) == TVariant(1.0));
}

TEST(Variant, ArraysShareTheirElementsAndKeepThem) {
    TVariant a = TVariant::Array({TVariant("x"), TVariant(2), TVariant::Null()});
    const TVariant copy = a;
    // Replaces only what a holds. The copy must keep the elements alive on its own.
    a = TVariant(5);
    // ASSERT ends the test on a wrong count, since reading elements that are not there would
    // throw.
    ASSERT_EQ(copy.ElementCount(), 3);
    EXPECT_EQ(copy.Element(0).AsString(), "x");
    EXPECT_EQ(copy.Element(1).AsInteger(), 2);
    EXPECT_TRUE(copy.Element(2).IsNull());
    // A variant that is not an array has no elements and gives 0, without an error.
    EXPECT_EQ(a.ElementCount(), 0);
}

}  // namespace
}  // namespace platform
