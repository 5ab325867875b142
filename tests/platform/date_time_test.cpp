/*
 * Checks the conversions between calendar fields, a TDateTime and a time stamp. A TDateTime is a
 * double counting days from 1899-12-30, and the time of day is the part above its floor, also for
 * negative values. Dates and times are encoded and decoded separately, while time stamps split the
 * same value into a day number and milliseconds. Bad input is tried along with good: the Encode
 * functions throw, the others return false or give zeros.
 */
#include "platform/classes/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/classes/exception.h"

namespace platform {
namespace {

TEST(DateTime, EncodeAndDecodeAcrossTheCalendar) {
    struct TCase {
        int Year, Month, Day;
        double Value;
    };
    const TCase cases[] = {
        {1899, 12, 30, 0},  {1899, 12, 29, -1},      {1900, 1, 1, 2},
        {1900, 3, 1, 61},   {2000, 2, 29, 36585},    {2001, 2, 3, 36925},
        {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1600, 2, 29, -109512},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.Value) << c.Year << "-" << c.Month;
        int y, m, d;
        ASSERT_TRUE(DecodeDate(c.Value + 0.999, y, m, d));  // the time of day stays in its day
        // Packs the three fields into one number, so 2000-02-29 compares as 20000229 and a single
        // check covers them all.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.Year * 10000 + c.Month * 100 + c.Day);
    }
    TDateTime value;
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, value));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, value));
    EXPECT_FALSE(TryEncodeDate(2001, 13, 1, value));
    EXPECT_THROW(EncodeDate(2001, 4, 31), EConvertError);
    int y, m, d;
    EXPECT_FALSE(DecodeDate(-693594, y, m, d));  // the day before 0001-01-01
    EXPECT_EQ(y, 0);
    EXPECT_FALSE(DecodeDate(std::numeric_limits<double>::quiet_NaN(), y, m, d));
    // No integer type holds a day this large, so the range must be checked before the double is
    // converted.
    EXPECT_FALSE(DecodeDate(1e300, y, m, d));
}

TEST(DateTime, TimesRoundToTheNearestMillisecond) {
    EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    TDateTime value;
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
    EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, value));

    int h, m, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, m, s, ms);
    EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999);
    // 0.6 ms past ten o'clock rounds up to 1 ms; cutting off the fraction would give 0.
    DecodeTime(EncodeTime(10, 0, 0, 0) + 0.6 / MSecsPerDay, h, m, s, ms);
    EXPECT_EQ(ms, 1);
    // Half a millisecond before midnight is the next day's 0:00.
    DecodeTime(5 + (MSecsPerDay - 0.4) / MSecsPerDay, h, m, s, ms);
    EXPECT_EQ(h + m + s + ms, 0);
    int y, mo, d;
    // DecodeDate rounds just as DecodeTime does, so both halves of one value agree on the new day
    // at 0:00.
    DecodeDate(5 + (MSecsPerDay - 0.4) / MSecsPerDay, y, mo, d);
    EXPECT_EQ(d, 5);  // day 5 is 1900-01-04, the next day the 5th
    // Before 1899-12-30 the time of day is what lies above the day.
    DecodeTime(-0.75, h, m, s, ms);
    // The floor of -0.75 is -1, which leaves 0.25 of a day, or six hours.
    EXPECT_EQ(h, 6);
    DecodeTime(std::numeric_limits<double>::infinity(), h, m, s, ms);
    EXPECT_EQ(h + m + s + ms, 0);
}

TEST(DateTime, TimeStampsAreLinear) {
    TTimeStamp stamp;
    ASSERT_TRUE(DateTimeToTimeStamp(-0.75, stamp));
    EXPECT_EQ(stamp.Date, DateDelta - 1);
    EXPECT_EQ(stamp.Time, MSecsPerDay / 4);
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(stamp), -0.75);
    EXPECT_EQ(TimeStampToMSecs(stamp), (DateDelta - 1) * 86400000.0 + 21600000);
    TTimeStamp back;
    ASSERT_TRUE(MSecsToTimeStamp(TimeStampToMSecs(stamp), back));
    EXPECT_EQ(back.Date, stamp.Date);
    EXPECT_EQ(back.Time, stamp.Time);
    // Day -693593 becomes 1, so DateDelta is 693594.
    EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
    EXPECT_FALSE(DateTimeToTimeStamp(std::nan(""), stamp));
    EXPECT_FALSE(DateTimeToTimeStamp(3e9, stamp));  // the day no longer fits 32 bits
    EXPECT_FALSE(MSecsToTimeStamp(std::numeric_limits<double>::infinity(), stamp));
    // The milliseconds are finite, but the day they amount to is beyond 32 bits.
    EXPECT_FALSE(MSecsToTimeStamp(3e9 * 86400000.0, stamp));
}

TEST(DateTime, DayOfWeekAndNow) {
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 16)), 1);  // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 22)), 7);  // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
    EXPECT_EQ(DayOfWeek(-0.5), 6);                     // 1899-12-29, a Friday
    const TDateTime now = Now();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_EQ(Date(), std::floor(Date()));
    EXPECT_LT(Time(), 1.0);
}

}  // namespace
}  // namespace platform
