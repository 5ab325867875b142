/*
 * Converts between date-time doubles, calendar fields and time stamps by rounding a value once to
 * whole milliseconds and doing the rest in 64-bit integers. Decoding runs through ToMSecs and then
 * FloorDiv, which keeps the time of day between 0 and 86399999 before the zero date too. Encoding
 * checks its parts, forms a day number or millisecond count and only then makes a double. The
 * calendar arithmetic counts from 1970, so constants shift its results to the numbering of the
 * time stamps. No state is kept between calls.
 */
#include "platform/classes/date_time.h"

#include <sys/time.h>
#include <cmath>
#include <ctime>

#include "platform/classes/exception.h"

namespace platform {

namespace {

// Day numbers from and to the civil calendar, counted from 1970-01-01 as day 0 internally
// (H. Hinnant's algorithms; exact over the whole proleptic Gregorian range).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is taken to begin in March, which puts the leap day last, so January and February
    // belong to the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 584388 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // March counts as month 0, and (153 * month + 2) / 5 is the number of days before it: 31 for
    // April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. Day 1460 is the leap day ending the fourth
    // year: (1460 - 1) / 365 gives 3, not 4.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Day number 1 (0001-01-01) is day -719162 from 1970-01-01.
constexpr int64_t UnixDayOfDateNumberZero = -719163;

// Beyond this many days the milliseconds of a value no longer fit 64 bits exactly.
constexpr double MaxDays = 1.0e11;

// On failure msecs is 0, which DecodeTime and DateTimeToDayNumber rely on because they ignore the
// result. At the limit the product is 8.64e18, still below the 64-bit maximum of about 9.22e18.
bool ToMSecs(TDateTime value, int64_t& msecs) {
    if (!std::isfinite(value) || std::fabs(value) > MaxDays) {
        msecs = 0;
        return false;
    }
    msecs = std::llround(value * MSecsPerDay);
    return true;
}

// Plain division rounds toward zero, which would put -0.75 days on day 0. Here -64800000 /
// 86400000 becomes -1, leaving 21600000 ms, or 06:00.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

TDateTime FromLocal(bool withDate, bool withTime) {
    // One reading of the clock supplies both parts, so Now cannot join the date before midnight
    // with a time after it.
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    TDateTime result = 0;
    if (withDate) TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, result);
    if (withTime) {
        TDateTime time = 0;
        // A leap second shows as second 60; it counts as the last millisecond of its minute.
        const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
        TryEncodeTime(local.tm_hour, local.tm_min, second, static_cast<int>(now.tv_usec / 1000),
                      time);
        result += time;
    }
    return result;
}

}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    result = 0;
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    // Subtracting the negative constant moves the count to 0001-01-01 as day 1. For 1970-01-01
    // this gives 0 + 719163, and less DateDelta the value 25569.
    const int64_t dayNumber = DaysFromCivil(year, month, day) - UnixDayOfDateNumberZero;
    result = static_cast<double>(dayNumber - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    result = 0;
    if (hour < 0 || hour >= HoursPerDay || minute < 0 || minute >= MinsPerHour || second < 0 ||
        second >= SecsPerMin || msec < 0 || msec >= MSecsPerSec)
        return false;
    // The largest sum is 86399999, which fits 32 bits.
    const int32_t ms = ((hour * MinsPerHour + minute) * SecsPerMin + second) * MSecsPerSec + msec;
    result = static_cast<double>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime result;
    if (!TryEncodeTime(hour, minute, second, msec, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

bool DecodeDate(TDateTime value, int& year, int& month, int& day) {
    year = month = day = 0;
    int64_t msecs;
    if (!ToMSecs(value, msecs)) return false;
    // Rounding comes before the split, so a value just below midnight moves to the next day:
    // 0.9999999999 rounds to 86400000 ms and decodes as 1899-12-31, in agreement with DecodeTime's
    // 0:00.
    const int64_t dayNumber = FloorDiv(msecs, MSecsPerDay) + DateDelta;
    if (dayNumber < 1 || dayNumber > MaxDateNumber) return false;
    CivilFromDays(dayNumber + UnixDayOfDateNumberZero, year, month, day);
    return true;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    int64_t msecs;
    ToMSecs(value, msecs);
    int64_t ms = msecs - FloorDiv(msecs, MSecsPerDay) * MSecsPerDay;
    msec = static_cast<int>(ms % MSecsPerSec);
    ms /= MSecsPerSec;
    second = static_cast<int>(ms % SecsPerMin);
    ms /= SecsPerMin;
    minute = static_cast<int>(ms % MinsPerHour);
    hour = static_cast<int>(ms / MinsPerHour);
}

bool DateTimeToTimeStamp(TDateTime value, TTimeStamp& result) {
    result = {};
    int64_t msecs;
    if (!ToMSecs(value, msecs)) return false;
    const int64_t day = FloorDiv(msecs, MSecsPerDay);
    const int64_t dayNumber = day + DateDelta;
    if (dayNumber < INT32_MIN || dayNumber > INT32_MAX) return false;
    result.Date = static_cast<int32_t>(dayNumber);
    result.Time = static_cast<int32_t>(msecs - day * MSecsPerDay);
    return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    TTimeStamp result;
    DateTimeToTimeStamp(value, result);
    return result;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
    // Date is widened first because subtracting DateDelta from a value near the 32-bit minimum
    // would overflow.
    return static_cast<double>(static_cast<int64_t>(stamp.Date) - DateDelta) +
           static_cast<double>(stamp.Time) / MSecsPerDay;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
    return static_cast<double>(static_cast<int64_t>(stamp.Date) * MSecsPerDay + stamp.Time);
}

bool MSecsToTimeStamp(double msecs, TTimeStamp& result) {
    result = {};
    if (!std::isfinite(msecs) || std::fabs(msecs) > MaxDays * MSecsPerDay) return false;
    const int64_t whole = std::llround(msecs);
    // No DateDelta is added here: the milliseconds already count from the time stamp's own day 0.
    const int64_t day = FloorDiv(whole, MSecsPerDay);
    if (day < INT32_MIN || day > INT32_MAX) return false;
    result.Date = static_cast<int32_t>(day);
    result.Time = static_cast<int32_t>(whole - day * MSecsPerDay);
    return true;
}

int64_t DateTimeToDayNumber(TDateTime value) {
    int64_t msecs;
    ToMSecs(value, msecs);
    // A value ToMSecs refuses counts as 0 and so yields DateDelta, the day number of 1899-12-30.
    return FloorDiv(msecs, MSecsPerDay) + DateDelta;
}

int DayOfWeek(TDateTime value) {
    // Day number 1 (0001-01-01) was a Monday.
    const int64_t dayNumber = DateTimeToDayNumber(value);
    // FloorDiv keeps the remainder within 0 to 6 for day numbers below 1 as well. For 1899-12-30,
    // 693593 leaves 5, a Saturday, which becomes 7.
    const int64_t mondayBased = dayNumber - 1 - FloorDiv(dayNumber - 1, 7) * 7;  // 0 Monday
    return static_cast<int>((mondayBased + 1) % 7) + 1;
}

TDateTime Now() {
    return FromLocal(true, true);
}
TDateTime Date() {
    return FromLocal(true, false);
}
TDateTime Time() {
    return FromLocal(false, true);
}

}  // namespace platform
