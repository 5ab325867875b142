#include "engine/storage/date_rules.h"

#include <gtest/gtest.h>

namespace quarne {
namespace {

using platform::EncodeDate;

struct TWeekCase {
    int Year, Month, Day;
    int Week;
};

TEST(DateRules, WeekNumbersAroundYearEnds) {
    const TWeekCase cases[] = {
        {2018, 1, 1, 1},     // a Monday starts week 1
        {2017, 12, 31, 52},  // the Sunday before it
        {2019, 12, 30, 1},   // 364 days after the week start
        {2019, 12, 31, 53},  // the engine's own rule, not ISO's
        {2020, 1, 1, 1},    {2020, 12, 31, 53},
        {2021, 1, 3, 53},                      // counted from the week start of 2020
        {2021, 1, 4, 1},    {2016, 1, 1, 53},  // a Friday: still in the weeks of 2015
        {2015, 12, 28, 1},                     // 364 days after the week start of 2015
        {2015, 12, 29, 53}, {2026, 1, 1, 1},   // Thursday: 4 January is in the same week
        {2025, 12, 29, 1},  {2010, 1, 3, 53},
        {2024, 6, 15, 24},  {1, 1, 1, 1},  // 0001-01-01 was a Monday
        {1, 1, 7, 1},       {9999, 12, 31, 52},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoWeekOfYear(EncodeDate(c.Year, c.Month, c.Day)), c.Week)
            << c.Year << "-" << c.Month << "-" << c.Day;
    // The time of day does not move a date into another week.
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2017, 12, 31) + 0.75), 52);
    EXPECT_EQ(IsoWeekOfYear(1e12), 0);
}

TEST(DateRules, DayOfWeekAndDayOfYear) {
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(2024, 6, 16)), 7);   // Sunday
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(2024, 6, 17)), 1);   // Monday
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(1899, 12, 30)), 6);  // Saturday, TDateTime 0
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(1850, 3, 3) + 0.5), 7);
    EXPECT_EQ(DayOfYear(EncodeDate(2024, 1, 1)), 1);
    EXPECT_EQ(DayOfYear(EncodeDate(2024, 12, 31)), 366);
    EXPECT_EQ(DayOfYear(EncodeDate(2023, 12, 31) + 0.99), 365);
    EXPECT_EQ(DayOfYear(EncodeDate(1800, 3, 1) + 0.25), 60);
}

}  // namespace
}  // namespace quarne
