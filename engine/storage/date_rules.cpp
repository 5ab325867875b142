/*
 * Turns dates into whole day numbers, where 0001-01-01 is day 1 and a Monday, so weekdays and week
 * starts follow from arithmetic modulo 7; a date that cannot be decoded gives 0 from the year-day
 * and week functions.
 */
#include "engine/storage/date_rules.h"

#include <cstdint>

namespace quarne {

namespace {

int64_t FloorMod7(int64_t a) {
    const int64_t r = a % 7;
    return r < 0 ? r + 7 : r;
}

// Day number (0001-01-01 is 1) of 1 January of a year of 1 to 9999.
int64_t FirstOfYear(int year) {
    platform::TDateTime jan1;
    platform::TryEncodeDate(year, 1, 1, jan1);
    return static_cast<int64_t>(jan1) + platform::DateDelta;
}

int DayOfWeekOfNumber(int64_t dayNumber) {
    return static_cast<int>(FloorMod7(dayNumber - 1)) + 1;
}

// The Monday that starts week 1 of the year whose 1 January is the given day number.
int64_t WeekStart(int64_t jan1) {
    // A Tuesday 1 January puts the first Monday on 7 January, so week 1 starts on 31 December.
    const int64_t firstMonday = jan1 + (8 - DayOfWeekOfNumber(jan1)) % 7;
    return jan1 + 3 < firstMonday ? firstMonday - 7 : firstMonday;
}

}  // namespace

int IsoDayOfWeek(platform::TDateTime date) {
    return DayOfWeekOfNumber(platform::DateTimeToDayNumber(date));
}

int DayOfYear(platform::TDateTime date) {
    int year, month, day;
    if (!platform::DecodeDate(date, year, month, day)) return 0;
    return static_cast<int>(platform::DateTimeToDayNumber(date) - FirstOfYear(year)) + 1;
}

int IsoWeekOfYear(platform::TDateTime date) {
    int year, month, day;
    if (!platform::DecodeDate(date, year, month, day)) return 0;
    const int64_t dayNumber = platform::DateTimeToDayNumber(date);
    const int64_t jan1 = FirstOfYear(year);
    int64_t start = WeekStart(jan1);
    // Year 1 never takes this step: its 1 January is a Monday, so its first week starts there.
    if (dayNumber < start) start = WeekStart(jan1 - (platform::IsLeapYear(year - 1) ? 366 : 365));
    const int64_t d = dayNumber - start;
    if (d == 364) return 1;
    // Days 0 to 6 after the start give 1, day 7 gives 2.
    return static_cast<int>((d + 1 + 6) / 7);
}

}  // namespace quarne
