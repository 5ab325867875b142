/*
 * Sends a literal to the text check of its field type, and lets the date and time types also take
 * keywords for the current date or time.
 */
#include "engine/storage/literal_checks.h"

#include "engine/storage/field_types.h"
#include "engine/storage/text_utils.h"

namespace quarne {

bool IsValidLiteralForType(const std::string& text, uint8_t fieldType) {
    // An empty text passes before the type is looked at, so the checks below get at least one
    // character.
    if (text.empty()) return true;
    switch (fieldType) {
        case FieldType::Date:
            return SameText(text, "CURRENT_DATE") || IsValidDateText(text);
        case FieldType::Boolean:
            return IsValidBooleanText(text);
        case FieldType::SmallInt:
            return IsValidSmallIntText(text);
        case FieldType::Integer:
            return IsValidIntegerText(text);
        case FieldType::Float:
            return IsValidFloatText(text);
        case FieldType::Bcd:
            return IsValidBcdText(text);
        case FieldType::Time:
            return SameText(text, "CURRENT_TIME") || IsValidTimeText(text);
        case FieldType::TimeStamp:
            // A date or a time alone is enough here, as is any of the three keywords.
            return SameText(text, "CURRENT_TIMESTAMP") || SameText(text, "CURRENT_DATE") ||
                   SameText(text, "CURRENT_TIME") || IsValidDateText(text) ||
                   IsValidTimeStampText(text) || IsValidTimeText(text);
        case FieldType::Word:
            return IsValidWordText(text);
        case FieldType::LargeInt:
            return IsValidLargeIntText(text);
        // A type without a case above lands here too and is accepted unchecked.
        default:  // strings, bytes and the types without a literal form
            return true;
    }
}

}  // namespace quarne
