// TDateTime: the platform's date-time value, a double counting days since 1899-12-30 with the
// time of day as the fraction. The value is linear throughout: the day is the floor of the
// value and the time of day what lies above it, also before 1899-12-30 (-0.75 is 1899-12-29
// 06:00), so sums and differences of date-time values mean what they say.
//
// Also here: the encodings of dates and times into and out of year, month, day and hour,
// minute, second, millisecond (proleptic Gregorian calendar, years 1 to 9999), and the
// time stamp form (day number with 0001-01-01 as day 1, milliseconds since midnight) from
// which the engine's stored date, time and timestamp forms are made.
#pragma once

#include <cstdint>

namespace platform {

using TDateTime = double;

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerHour = 60;
constexpr int32_t SecsPerMin = 60;
constexpr int32_t MSecsPerSec = 1000;
constexpr int32_t MSecsPerDay = 86400000;
// Day number (0001-01-01 is 1) of 1899-12-30, the zero of TDateTime.
constexpr int32_t DateDelta = 693594;
// Day number of 9999-12-31, the last day a date may be encoded for.
constexpr int32_t MaxDateNumber = 3652059;

// A date-time split into its day number (0001-01-01 is 1) and milliseconds since midnight.
struct TTimeStamp {
    int32_t Time = 0;
    int32_t Date = 0;
};

bool IsLeapYear(int year);
// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// Midnight of the day; false (and result 0) for a date outside years 1 to 9999 or
// an impossible month or day.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// TryEncodeDate, raising EConvertError on failure.
TDateTime EncodeDate(int year, int month, int day);
// The fraction of the time of day; false for hour 24 and above, minute or second 60 and
// above, millisecond 1000 and above, or any negative part.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// The value rounded to the nearest millisecond decides the day and time. A value whose day
// lies outside 0001-01-01 to 9999-12-31 (or that is not finite) decodes to year, month and
// day 0 and returns false.
bool DecodeDate(TDateTime value, int& year, int& month, int& day);
// Time of day of the value rounded to the nearest millisecond; 0:00 for a value that is not
// finite or too large to hold milliseconds.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Linear conversion to and from the time stamp form; false when the value is not finite or
// its day number does not fit 32 bits (the result is then zero).
bool DateTimeToTimeStamp(TDateTime value, TTimeStamp& result);
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Day number times 86,400,000 plus the milliseconds: the engine's stored timestamp form.
double TimeStampToMSecs(const TTimeStamp& stamp);
// The inverse; false when the value is not finite or its day does not fit 32 bits.
bool MSecsToTimeStamp(double msecs, TTimeStamp& result);

// Whole day number (0001-01-01 is 1) of the value rounded to the nearest millisecond.
int64_t DateTimeToDayNumber(TDateTime value);

// 1 for Sunday to 7 for Saturday (the platform's own numbering).
int DayOfWeek(TDateTime value);

// The current local date and time, its date alone, its time alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

}  // namespace platform
