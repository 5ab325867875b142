// The base of the utility components in this folder: TStComponent, a TComponent that shows
// the pack's version, and EStException, the pack's exception with a numeric error code. The
// pack's English message texts are looked up by number with StString.
//
// These are the small common part the launcher (st_spawn_application.h) stands on; nothing
// here knows about processes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/component.h"
#include "platform/classes/exception.h"

namespace platform {

inline constexpr const char* StVersion = "1.00";

// Message numbers of the pack's string table.
inline constexpr int32_t StscFileNameRequired = 250;

// The English text of a message number; empty for a number the table does not hold.
std::string StString(int32_t number);

class EStException : public Exception {
public:
    EStException(std::string message, int32_t errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}

    int32_t ErrorCode;
};

class TStComponent : public TComponent {
public:
    explicit TStComponent(TComponent* owner) : TComponent(owner) {}
    std::string ClassName() const override { return "TStComponent"; }

    std::string Version() const { return StVersion; }

    // Version is never written; a description that holds it anyway is read without effect,
    // as the version belongs to the code, not to the form.
    void DefineProperties(TPropertyFiler& filer) override;
};

}  // namespace platform
