/*
 * Checks which literal texts IsValidLiteralForType accepts for a field type, using one table of
 * text, type and expected verdict. A single loop calls the function once per row and compares its
 * answer, so a new rule is covered by adding rows. The rows come in groups: types that take any
 * text, then dates and times, booleans, integers, and last floats and BCD. No state passes from
 * one row to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/type_rules.h"
#include "engine/storage/field_types.h"

namespace quarne {
namespace {

namespace T = FieldType;

TEST(TypeRules, LiteralTextsForFieldTypes) {
    struct TCase {
        const char* text;
        uint8_t type;
        bool valid;
    };
    // Integer rows sit on both sides of each limit. 65536 is also tried on SmallInt because its
    // low 16 bits are 0, so a check made after cutting the number would accept it.
    const TCase cases[] = {
        // Types without a rule, and the empty text, take anything.
        {"anything", T::String, true},
        {"anything", T::Bytes, true},
        {"anything", T::VarBytes, true},
        {"anything", T::Blob, true},
        {"", T::Integer, true},
        {"", T::Date, true},
        {"", T::Boolean, true},
        // Dates, times and timestamps.
        {"CURRENT_DATE", T::Date, true},
        {"current_date", T::Date, true},
        {"CURRENT_TIME", T::Date, false},
        {"2001-02-03", T::Date, true},
        {"2001-02-30", T::Date, false},
        {"CURRENT_TIME", T::Time, true},
        {"12:30", T::Time, true},
        {"25:00", T::Time, false},
        {"CURRENT_DATE", T::Time, false},
        {"CURRENT_TIMESTAMP", T::TimeStamp, true},
        {"Current_Date", T::TimeStamp, true},
        {"CURRENT_TIME", T::TimeStamp, true},
        {"2001-02-03", T::TimeStamp, true},
        {"2001-02-03 04:05", T::TimeStamp, true},
        {"04:05:06", T::TimeStamp, true},
        {"CURRENT_TIMESTAMP", T::Date, false},
        // Booleans.
        {"TRUE", T::Boolean, true},
        {"false", T::Boolean, true},
        {"yes", T::Boolean, false},
        // Integers must fit their type.
        {"-32768", T::SmallInt, true},
        {"32767", T::SmallInt, true},
        {"32768", T::SmallInt, false},
        {"65536", T::SmallInt, false},
        {"0", T::Word, true},
        {"65535", T::Word, true},
        {"65536", T::Word, false},
        {"-1", T::Word, false},
        {"2147483647", T::Integer, true},
        {"2147483648", T::Integer, false},
        {"12.5", T::Integer, false},
        {"9223372036854775807", T::LargeInt, true},
        {"9223372036854775808", T::LargeInt, false},
        {"1.5", T::LargeInt, false},
        // Floats and BCD in the engine's text form.
        {"1.5e3", T::Float, true},
        {"-0.25", T::Float, true},
        {"1,5", T::Float, false},
        {"abc", T::Float, false},
        {"12.34", T::Bcd, true},
        {"12.3.4", T::Bcd, false},
    };
    for (const TCase& c : cases) {
        // The type is cast to int because a uint8_t would be streamed as a character.
        EXPECT_EQ(IsValidLiteralForType(c.text, c.type), c.valid)
            << "'" << c.text << "' for type " << int(c.type);
    }
}

}  // namespace
}  // namespace quarne
