// The calendar rules of EXTRACT and the date functions: day of the week, day of the year and
// the engine's own week number, on the platform's date-time values.
#pragma once

#include "platform/classes/date_time.h"

namespace quarne {

// Date rules of EXTRACT and the date functions; the time of day is ignored.
// Monday 1 to Sunday 7.
int IsoDayOfWeek(platform::TDateTime date);
// 1 January is 1.
int DayOfYear(platform::TDateTime date);
// The engine's week number: weeks start on Monday, week 1 holds 4 January (or starts on the
// year's first Monday when that comes later than 4 January), and the day 364 days after a
// week start is week 1 again. It is not ISO 8601: 2019-12-31 is week 53. 0 for a value
// outside years 1 to 9999.
int IsoWeekOfYear(platform::TDateTime date);

}  // namespace quarne
