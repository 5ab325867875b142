/*
 * Checks the conversions between values and the engine's text forms, in both directions: dates,
 * times, booleans, floating point numbers, currency amounts and whole numbers. Most tests walk a
 * table of cases; the parsing tables pair a text with a validity flag, and the parsed value is
 * compared only when the text should be accepted. A date-time is a count of days whose fraction is
 * the time of day, and a currency amount is a whole number of ten-thousandths. Refused texts are
 * also checked through the message of the exception they raise.
 */
#include "engine/storage/text_formats.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "platform/classes/exception.h"

namespace quarne {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;
using platform::TDateTime;

// Both parts are in days, so they simply add: noon is the date plus 0.5. This holds for dates
// before day zero too, where the sum is still negative.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// The message of the conversion error a call raises; empty when it raises none.
template <class F>
std::string ConvertMessage(F call) {
    // Only EConvertError is turned into text. An exception of another type passes through and
    // fails the test.
    try {
        call();
    } catch (const platform::EConvertError& e) {
        return e.Message;
    }
    return {};
}

TEST(EngineTextFormat, DatesAndTimes) {
    struct TCase {
        TDateTime Value;
        // A plain int, so that a row can pass a mode that has no named constant.
        int Mode;
        const char* Time;
    };
    // Milliseconds are written as an unpadded count, not as a decimal fraction: 7 ms gives ".7"
    // and 250 ms gives ".250". When the seconds are zero, seconds and milliseconds are both left
    // out, even if there are 500 ms.
    const TCase times[] = {
        {At(2001, 2, 3, 4, 5, 6, 7), TimeMode24Hour, "04:05:06.7"},
        {At(2001, 2, 3, 10, 15, 1, 250), TimeMode24Hour, "10:15:01.250"},
        {At(2001, 2, 3, 23, 0, 0, 0), TimeMode24Hour, "23:00"},
        {At(2001, 2, 3, 10, 15, 0, 500), TimeMode24Hour, "10:15"},  // no seconds, no ms
        {At(2001, 2, 3, 0, 0, 0, 0), TimeMode24Hour, "00:00"},
        {At(2001, 2, 3, 0, 30, 0, 0), TimeMode12Hour, "12:30 AM"},
        {At(2001, 2, 3, 12, 0, 0, 0), TimeMode12Hour, "12:00 PM"},
        {At(2001, 2, 3, 13, 2, 3, 4), TimeMode12Hour, "01:02:03.4 PM"},
        {At(2001, 2, 3, 11, 59, 59, 999), 7, "11:59:59.999 AM"},  // any mode but 1 is 12-hour
    };
    for (const auto& c : times)
        EXPECT_EQ(TimeToEngineText(c.Mode, c.Value), c.Time);

    EXPECT_EQ(DateToEngineText(EncodeDate(2001, 2, 3)), "2001-02-03");
    EXPECT_EQ(DateToEngineText(EncodeDate(33, 1, 5)), "0033-01-05");
    // Noon on the last day: the time of day is dropped, not rounded up to the next date.
    EXPECT_EQ(DateToEngineText(EncodeDate(9999, 12, 31) + 0.5), "9999-12-31");
    EXPECT_EQ(TimeStampToEngineText(TimeMode24Hour, At(2001, 2, 3, 4, 5, 6, 7)),
              "2001-02-03 04:05:06.7");
    EXPECT_EQ(TimeStampToEngineText(TimeMode12Hour, At(1850, 6, 15, 18, 0)), "1850-06-15 06:00 PM");
    // The nearest millisecond decides, carrying into the next day.
    EXPECT_EQ(TimeStampToEngineText(TimeMode24Hour, EncodeDate(2001, 2, 3) + 0.9999999999),
              "2001-02-04 00:00");
    // A day has 86400000 ms, so this is 0.4 ms past the second. It rounds down to 0 ms and the
    // fraction disappears.
    EXPECT_EQ(TimeToEngineText(TimeMode24Hour, EncodeTime(8, 0, 1, 0) + 0.4 / 86400000),
              "08:00:01");
    EXPECT_EQ(BooleanToEngineText(true), "True");
    EXPECT_EQ(BooleanToEngineText(false), "False");
}

// The time fields default to zero, so a row for a refused text can end after the flag.
struct TTimeCase {
    const char* Text;
    bool Valid;
    int Hour = 0, Minute = 0, Second = 0, Msec = 0;
};

TEST(EngineTextParse, Times) {
    // The number after the point is a count of milliseconds, as in the written form: ".4" is 4 ms
    // and ".1000" is refused. Blanks at the ends are accepted and the AM or PM mark may come
    // first, but hours and minutes are both required.
    const TTimeCase cases[] = {
        {"12:00 AM", true, 0, 0, 0, 0},
        {"12:30 PM", true, 12, 30, 0, 0},
        {"1:02:03.4 pm", true, 13, 2, 3, 4},
        {"04:05:06.7", true, 4, 5, 6, 7},
        {"04:05:06.250", true, 4, 5, 6, 250},
        {"10:15", true, 10, 15, 0, 0},
        {" 7:05 ", true, 7, 5, 0, 0},
        {"am 9:00", true, 9, 0, 0, 0},
        {"23:59:59.999", true, 23, 59, 59, 999},
        {"11:00 am", true, 11, 0, 0, 0},
        {"24:00", false},
        {"13:00 PM", false},
        {"10", false},
        {"10:60", false},
        {"10:15:60", false},
        {"1:2:3.1000", false},
        {"10:15:30.", false},
        {"ab:cd", false},
        {"", false},
    };
    for (const auto& c : cases) {
        TDateTime value;
        // ASSERT stops the test at the first wrong verdict, so a value that was not parsed is
        // never decoded below.
        ASSERT_EQ(TryEngineTextToTime(c.Text, value), c.Valid) << c.Text;
        if (!c.Valid) continue;
        int h, m, s, ms;
        platform::DecodeTime(value, h, m, s, ms);
        // Packs the four fields into one number for a single comparison: 13:02:03.004 becomes
        // 130203004. The factors leave each field enough room not to run into the next.
        EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms,
                  c.Hour * 10000000 + c.Minute * 100000 + c.Second * 1000 + c.Msec)
            << c.Text;
        // DecodeTime looks at the time of day, so a stray whole day would go unnoticed without
        // this check.
        EXPECT_LT(value, 1.0);
    }
}

TEST(EngineTextParse, DatesAndTimeStamps) {
    EXPECT_EQ(EngineTextToDate("2001-02-03"), EncodeDate(2001, 2, 3));
    // Fields need no leading zeros, and a short year is taken literally: this is the year 33, not
    // 1933 or 2033.
    EXPECT_EQ(EngineTextToDate("33-1-5"), EncodeDate(33, 1, 5));
    EXPECT_EQ(EngineTextToDate("2024-02-29"), EncodeDate(2024, 2, 29));
    // Either half of a timestamp may be missing: a date alone means midnight, and a time alone
    // falls on day zero.
    EXPECT_EQ(EngineTextToTimeStamp("2001-02-03"), EncodeDate(2001, 2, 3));
    EXPECT_DOUBLE_EQ(EngineTextToTimeStamp("10:15"), EncodeTime(10, 15, 0, 0));  // 1899-12-30
    EXPECT_DOUBLE_EQ(EngineTextToTimeStamp("2001-02-03 1:02 PM"), At(2001, 2, 3, 13, 2));

    // Written and read back: the same millisecond.
    const TDateTime stamp = At(2001, 2, 3, 4, 5, 6, 7);
    const TDateTime back = EngineTextToTimeStamp(TimeStampToEngineText(TimeMode24Hour, stamp));
    // The tolerance is in days: 1e-10 is about 0.009 ms, far less than the millisecond the text
    // can hold.
    EXPECT_NEAR(back, stamp, 1e-10);
    int h, m, s, ms;
    platform::DecodeTime(back, h, m, s, ms);
    EXPECT_EQ(ms, 7);

    // Before 1899-12-30 the time of day still adds forward.
    const TDateTime early = EngineTextToTimeStamp("1850-06-15 06:00");
    // The date is a negative number here, and 06:00 adds 0.25 to it. Subtracting the fraction
    // instead would land on the day before.
    EXPECT_DOUBLE_EQ(early, EncodeDate(1850, 6, 15) + 0.25);
    int y, mo, d;
    platform::DecodeDate(early, y, mo, d);
    platform::DecodeTime(early, h, m, s, ms);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 18500615);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(TimeStampToEngineText(TimeMode24Hour, early), "1850-06-15 06:00");
}

TEST(EngineTextParse, FailuresCarryTheEngineMessage) {
    struct TCase {
        // Filled while the table is being built, so all the conversions have run before the first
        // comparison.
        std::string Message;
        const char* Expected;
    };
    // The message quotes the text untrimmed and names the kind of value the called function
    // wanted: a bad date inside a timestamp is reported as a bad date and time. Currency shares
    // the floating point message. Unlike a time, a date alone does not accept a trailing blank.
    const TCase cases[] = {
        {ConvertMessage([] { EngineTextToDate("2001-02"); }), "'2001-02' is not a valid date"},
        {ConvertMessage([] { EngineTextToDate("2001-02-30"); }),
         "'2001-02-30' is not a valid date"},
        {ConvertMessage([] { EngineTextToDate("0-01-01"); }), "'0-01-01' is not a valid date"},
        {ConvertMessage([] { EngineTextToDate("2001-02-03 "); }),
         "'2001-02-03 ' is not a valid date"},
        {ConvertMessage([] { EngineTextToTime("10"); }), "'10' is not a valid time"},
        {ConvertMessage([] { EngineTextToTime(" 25:00 pm"); }), "' 25:00 pm' is not a valid time"},
        {ConvertMessage([] { EngineTextToTimeStamp("2001-02-03 25:00"); }),
         "'2001-02-03 25:00' is not a valid date and time"},
        {ConvertMessage([] { EngineTextToTimeStamp("2001-02-31"); }),
         "'2001-02-31' is not a valid date and time"},
        {ConvertMessage([] { EngineTextToBoolean("yes"); }), "'yes' is not a valid boolean"},
        {ConvertMessage([] { EngineTextToFloat("1,5"); }),
         "'1,5' is not a valid floating point value"},
        {ConvertMessage([] { EngineTextToCurrency("1e30"); }),
         "'1e30' is not a valid floating point value"},
        {ConvertMessage([] { TextToInt("12x"); }), "'12x' is not a valid integer value"},
        // The text fills the place as it stands, format characters included.
        {ConvertMessage([] { EngineTextToBoolean("%s%d"); }), "'%s%d' is not a valid boolean"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Message, c.Expected);
}

TEST(EngineTextParse, Booleans) {
    for (const char* text : {"true", "True", "TRUE", "tRuE"})
        EXPECT_TRUE(EngineTextToBoolean(text));
    for (const char* text : {"false", "FALSE"})
        EXPECT_FALSE(EngineTextToBoolean(text));
    bool value;
    // Blanks are not trimmed and numbers do not count as booleans.
    for (const char* text : {"yes", "1", " true", ""})
        EXPECT_FALSE(TryEngineTextToBoolean(text, value));
}

TEST(FloatGeneralFormat, FifteenDigitsAndThePlatformLayout) {
    struct TCase {
        double Value;
        const char* Text;
    };
    // Values are rounded to 15 significant digits, which turns 0.1 + 0.2 into "0.3". Plain
    // notation covers 0.0001 up to just below 1e15; beyond either end comes an exponent without
    // plus sign or padding. Negative zero loses its sign.
    const TCase cases[] = {
        {1.5, "1.5"},
        {-1.5, "-1.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {100, "100"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {1234567.125, "1234567.125"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1234567890123456789.0, "1.23456789012346E18"},
        {9.9999999999999999e22, "1E23"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1E-5"},
        {-0.000015, "-1.5E-5"},
        {1e-300, "1E-300"},
        {4.9406564584124654e-324, "4.94065645841247E-324"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToEngineText(c.Value), c.Text) << c.Value;
    // The second argument is the number of significant digits. With four of them, 12345 no longer
    // fits in plain notation and moves to an exponent.
    EXPECT_EQ(FormatFloatGeneral(2.0 / 3, 4), "0.6667");
    EXPECT_EQ(FormatFloatGeneral(12345, 4), "1.235E4");  // a tie goes up
    // An exact tie at the 15th digit. Rounding half to even would keep the final 0; here it goes
    // away from zero, for negative values as well.
    EXPECT_EQ(FloatToEngineText(100000000000000.5), "100000000000001");
    EXPECT_EQ(FloatToEngineText(-100000000000000.5), "-100000000000001");
    // Rounding carries into a 16th digit, so the notation has to be chosen after rounding, not
    // before.
    EXPECT_EQ(FloatToEngineText(999999999999999.5), "1E15");
}

TEST(FloatGeneralFormat, IgnoresTheCLocale) {
    // A null locale only queries the setting. The result is copied at once because a later
    // setlocale call may overwrite the string it points to.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    bool switched = false;
    // Which locales exist depends on the machine. A refused name leaves the current locale
    // unchanged, so the next one can be tried.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    EXPECT_EQ(FloatToEngineText(1.5), "1.5");
    EXPECT_EQ(EngineTextToFloat("1.5"), 1.5);
    EXPECT_EQ(EngineTextToCurrency("1.5"), 15000);
    double value;
    EXPECT_FALSE(TryEngineTextToFloat("1,5", value));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    // GTEST_SKIP returns from the test and therefore has to come after this.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
}

TEST(NumberTexts, Floats) {
    struct TCase {
        const char* Text;
        bool Valid;
        double Value;
    };
    // A digit on one side of the point is enough, but a point alone is refused. An exponent mark
    // needs digits both before and after it.
    const TCase cases[] = {
        {"1.5", true, 1.5},  {" 1.5 ", true, 1.5}, {"-2.5e3", true, -2500},
        {"+.5", true, 0.5},  {"5.", true, 5},      {"1E-2", true, 0.01},
        {"1e+2", true, 100}, {"0.1", true, 0.1},   {"1e-400", true, 0},  // too small: zero
        {"1e400", false, 0},                                             // too large: refused
        {"1,5", false, 0},   {"", false, 0},       {".", false, 0},
        {"1e", false, 0},    {"e5", false, 0},     {"1.5x", false, 0},
        {"inf", false, 0},   {"nan", false, 0},    {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // No accepted row expects -1, so a call that reports success without storing a result is
        // caught, even where zero is expected.
        double value = -1;
        ASSERT_EQ(TryTextToFloat(c.Text, value), c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
    // The float text reads back to the same value where 15 digits hold it.
    for (double v : {1.5, -0.001, 123456.789, 1e-5, 6.02214076e23})
        EXPECT_DOUBLE_EQ(EngineTextToFloat(FloatToEngineText(v)), v);
}

TEST(NumberTexts, Currency) {
    struct TCase {
        const char* Text;
        bool Valid;
        TCurrency Value;
    };
    // Rounding happens at the fifth decimal: "1.23455" is 12345.5 units and becomes 12346, while
    // "-0.00004" is -0.4 units and becomes 0. The range is checked after rounding, and a zero
    // amount stays valid however large its exponent.
    const TCase cases[] = {
        {"1.2345", true, 12345},
        {"1.23455", true, 12346},  // half away from zero
        {"1.23454999", true, 12345},
        {"-0.00005", true, -1},
        {"-0.00004", true, 0},
        {"12", true, 120000},
        {"1.5e2", true, 1500000},
        {"15e-3", true, 150},
        {"000.10", true, 1000},
        {"922337203685477.5807", true, INT64_MAX},
        {"-922337203685477.5808", true, INT64_MIN},
        {"922337203685477.5808", false, 0},
        {"922337203685477.58075", false, 0},  // rounds beyond the range
        {"1e15", false, 0},
        {"0e999999999999", true, 0},
        {"1e-99999999999", true, 0},
        {"1,5", false, 0},
        {"abc", false, 0},
    };
    for (const auto& c : cases) {
        TCurrency value = -1;
        ASSERT_EQ(TryTextToCurrency(c.Text, value), c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
    struct TTextCase {
        TCurrency Value;
        const char* Text;
    };
    // Trailing zeros are dropped, so 10 units give "0.001". INT64_MIN has no positive counterpart
    // in 64 bits, so its sign cannot be removed by plain negation.
    const TTextCase texts[] = {
        {0, "0"},
        {15000, "1.5"},
        {-5000, "-0.5"},
        {12345, "1.2345"},
        {10, "0.001"},
        {-120000, "-12"},
        {INT64_MAX, "922337203685477.5807"},
        {INT64_MIN, "-922337203685477.5808"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(CurrencyToEngineText(c.Value), c.Text);

    TCurrency units;
    // 2.71828 is 27182.8 units, rounded to 27183.
    EXPECT_TRUE(FloatToCurrency(2.71828, units));
    EXPECT_EQ(units, 27183);
    EXPECT_TRUE(FloatToCurrency(-1.25, units));
    EXPECT_EQ(units, -12500);
    // 1e15 would need 1e19 units, more than the 64-bit limit of about 9.2e18.
    EXPECT_FALSE(FloatToCurrency(1e15, units));
    EXPECT_FALSE(FloatToCurrency(std::nan(""), units));
}

TEST(NumberTexts, WholeNumbers) {
    struct TCase {
        const char* Text;
        // Both bounds are inclusive: 2147483647 passes a maximum of INT32_MAX and 2147483648 does
        // not.
        int64_t Minimum, Maximum;
        bool Valid;
        int64_t Value;
    };
    // A "$" or "0x" prefix means hexadecimal, and a sign goes before it. Leading blanks are
    // accepted but trailing ones are not, and a sign or prefix without digits is refused. The
    // digits of INT64_MIN exceed INT64_MAX by one, so they are valid only with the minus sign.
    const TCase cases[] = {
        {"12", INT32_MIN, INT32_MAX, true, 12},
        {"  12", INT32_MIN, INT32_MAX, true, 12},
        {"+5", INT32_MIN, INT32_MAX, true, 5},
        {"-0", 0, 65535, true, 0},
        {"$FF", INT32_MIN, INT32_MAX, true, 255},
        {"-0x10", INT32_MIN, INT32_MAX, true, -16},
        {"2147483647", INT32_MIN, INT32_MAX, true, INT32_MAX},
        {"-2147483648", INT32_MIN, INT32_MAX, true, INT32_MIN},
        {"2147483648", INT32_MIN, INT32_MAX, false, 0},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN},
        {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0},
        {"99999999999999999999999", INT64_MIN, INT64_MAX, false, 0},
        {"65536", 0, 65535, false, 0},
        {"-1", 0, 65535, false, 0},
        {"12 ", INT32_MIN, INT32_MAX, false, 0},
        {"1.0", INT32_MIN, INT32_MAX, false, 0},
        {"", INT32_MIN, INT32_MAX, false, 0},
        {"-", INT32_MIN, INT32_MAX, false, 0},
        {"$", INT32_MIN, INT32_MAX, false, 0},
        {"0x", INT32_MIN, INT32_MAX, false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = -1;
        ASSERT_EQ(TryTextToInt(c.Text, c.Minimum, c.Maximum, value), c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
    EXPECT_EQ(TextToInt64("-42"), -42);
}

}  // namespace
}  // namespace quarne
