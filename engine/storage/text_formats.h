// The engine's own text forms of values: dates ("2001-02-03"), times ("04:05:06.7", 24-hour
// or 12-hour with " AM"/" PM"), timestamps (date, blank, time), booleans ("True"/"False"),
// floats (the platform's general format, 15 significant digits) and currency amounts. They
// are used for SQL and filter literals, the minimum, maximum and default texts of field
// definitions, conversions to and from string fields and SQL result texts.
//
// These forms are fixed: "." is the decimal point and nothing depends on the C locale or
// the user's settings. Parsers raise platform::EConvertError with the engine's message;
// the Try forms report failure by their result instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classes/date_time.h"
#include "platform/classes/number_text.h"

namespace quarne {

// A currency amount: the value times 10,000 (four decimal places) in 64 bits.
using TCurrency = int64_t;
constexpr int64_t CurrencyScale = 10000;

// Modes of TimeToEngineText and TimeStampToEngineText.
constexpr int TimeMode12Hour = 0;
constexpr int TimeMode24Hour = 1;

// Year (at least four digits), month and day joined by "-".
std::string DateToEngineText(platform::TDateTime value);
// Mode 1 the 24-hour form, any other mode the 12-hour form. Seconds appear only when not 0,
// milliseconds only after seconds and without padding (5 ms is ".5").
std::string TimeToEngineText(int mode, platform::TDateTime value);
std::string TimeStampToEngineText(int mode, platform::TDateTime value);
std::string BooleanToEngineText(bool value);
// The platform's general float text to 15 significant digits.
std::string FloatToEngineText(double value);
// The currency text: the amount with its decimals, trailing zeros and a bare point dropped.
std::string CurrencyToEngineText(TCurrency value);

platform::TDateTime EngineTextToDate(const std::string& text);
platform::TDateTime EngineTextToTime(const std::string& text);
platform::TDateTime EngineTextToTimeStamp(const std::string& text);
bool EngineTextToBoolean(const std::string& text);
double EngineTextToFloat(const std::string& text);
TCurrency EngineTextToCurrency(const std::string& text);

bool TryEngineTextToDate(std::string_view text, platform::TDateTime& result);
bool TryEngineTextToTime(std::string_view text, platform::TDateTime& result);
bool TryEngineTextToTimeStamp(std::string_view text, platform::TDateTime& result);
bool TryEngineTextToBoolean(std::string_view text, bool& result);
bool TryEngineTextToFloat(std::string_view text, double& result);
bool TryEngineTextToCurrency(std::string_view text, TCurrency& result);

// Raises EConvertError with the first "%s" of format replaced by argument (taken as it
// stands, never read as a format itself).
[[noreturn]] void RaiseConvertError(const char* format, const std::string& argument);

// The platform's number texts, independent of the locale.
//
// Whole numbers: leading spaces, an optional sign, then decimal digits or "$", "0x" or "0X"
// and hexadecimal digits; nothing may follow. The value must fit the range.
bool TryTextToInt64(std::string_view text, int64_t& result);
bool TryTextToInt(std::string_view text, int64_t minimum, int64_t maximum, int64_t& result);
// Raise "'%s' is not a valid integer value".
int32_t TextToInt(const std::string& text);
int64_t TextToInt64(const std::string& text);

// Floats (platform/classes/number_text.h): blanks around, an optional sign, digits with an
// optional "." (at least one digit), an optional exponent "E" or "e" with optional sign and
// digits. Too large fails; too small gives 0. Currency amounts take the same syntax and are
// rounded half away from zero to four decimals; beyond the 64-bit range they fail.
using platform::TryTextToFloat;
bool TryTextToCurrency(std::string_view text, TCurrency& result);

// The platform's general float format (platform/classes/number_text.h).
using platform::FormatFloatGeneral;

// Rounds a float to whole currency units (1/10,000), half away from zero; false when the
// value is not finite or does not fit.
bool FloatToCurrency(double value, TCurrency& result);

}  // namespace quarne
