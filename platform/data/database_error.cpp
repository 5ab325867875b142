/*
 * Fills message templates and raises EDatabaseError with the result. DatabaseErrorFmt formats
 * first and then goes through DatabaseError, so both put a component's name in front in the same
 * way.
 */
#include "platform/data/database_error.h"

#include "platform/classes/component.h"

namespace platform {

std::string FormatMessage(std::string_view format, std::initializer_list<TFormatArg> args) {
    std::string out;
    out.reserve(format.size() + 32);
    const TFormatArg* next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A '%' at the very end has no conversion and is copied as it stands.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if ((conversion == 's' || conversion == 'd') && next != args.end()) {
            out += next->Text;
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

void DatabaseError(const std::string& message, const TComponent* component) {
    if (component != nullptr && !component->Name().empty())
        throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<TFormatArg> args,
                      const TComponent* component) {
    DatabaseError(FormatMessage(format, args), component);
}

}  // namespace platform
