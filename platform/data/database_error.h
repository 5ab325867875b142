// EDatabaseError: the data-access framework's exception, and the framework's fixed English
// message texts in one place. Every misuse of a dataset, field, definition or parameter is
// raised through DatabaseError or DatabaseErrorFmt; when a component is given and has a name,
// the message is prefixed with it ("Table1: Field 'X' not found"), so the user sees which
// dataset refused. The texts are the platform's own and are used byte for byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/classes/exception.h"

namespace platform {

class TComponent;

// EDatabaseError itself is declared with the platform's base exceptions
// (platform/classes/exception.h).

// The framework's messages. "%s" takes a name or text, "%d" a number.
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SDuplicateName = "Duplicate name '%s' in %s";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldSizeMismatch =
    "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SNoParameterValue = "No value for parameter '%s'";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";

// The platform's value-conversion texts, used by variants (EVariantError, EConvertError).
inline constexpr const char* SVarTypeCouldNotConvert =
    "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SVarOverflow = "Variant overflow";
inline constexpr const char* SVarArrayBounds = "Variant or safe array index out of bounds";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";

// One argument of FormatMessage: a text, or a number written in decimal.
class TFormatArg {
public:
    TFormatArg(std::string_view text) : Text(text) {}
    TFormatArg(const char* text) : Text(text) {}
    TFormatArg(const std::string& text) : Text(text) {}
    TFormatArg(int64_t value) : Text(std::to_string(value)) {}
    TFormatArg(int32_t value) : Text(std::to_string(value)) {}

    std::string Text;
};

// Fills each "%s" and "%d" of format with the next argument, in order, and turns "%%" into
// "%". The arguments are taken as they stand (a "%" inside one is never read as a format);
// a place without an argument left is kept as written.
std::string FormatMessage(std::string_view format, std::initializer_list<TFormatArg> args);

// Raises EDatabaseError with message, prefixed with "<component name>: " when component is
// given and has a name.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args,
                                   const TComponent* component = nullptr);

}  // namespace platform
