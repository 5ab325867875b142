/*
 * Turns message numbers into texts, an unknown one into an empty string, and defines Version after
 * the inherited properties with a setter that drops whatever is read.
 */
#include "platform/shell/st_component.h"

#include "platform/classes/property_filer.h"

namespace platform {

std::string StString(int32_t number) {
    switch (number) {
    case StscFileNameRequired:
        return "FileName cannot be empty when RunParameters is specified";
    default:
        return {};
    }
}

void TStComponent::DefineProperties(TPropertyFiler& filer) {
    TComponent::DefineProperties(filer);
    filer.DefineString("Version", [this] { return Version(); }, [](const std::string&) {},
                       false);
}

}  // namespace platform
