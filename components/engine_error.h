// EQUARNEEngineError: the exception in which every engine failure reaches a program that uses
// the components, and the small name helpers that sessions, databases and datasets share.
//
// The engine raises all its errors through one central raise (engine_errors.h), which stores
// the error context and then calls a hook. InstallEngineErrorHook puts RaiseEngineError in
// that place, so the engine's own EEngineError arrives as this class: code, operating-system
// and socket error numbers, the seven context texts and the full message. The session list
// installs the hook when it is made; a program that uses the engine without the components
// keeps getting EEngineError, of which this class is a kind.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/engine_errors.h"

namespace quarne {

class EQUARNEEngineError : public EEngineError {
public:
    // Takes the code and the context the central raise has just stored.
    explicit EQUARNEEngineError(uint16_t code);

    std::string ContextServer;
    std::string ContextUser;
    std::string ContextDatabase;
    std::string ContextTable;
    std::string ContextField;
    std::string ContextIndex;
    std::string ContextDetail;
};

[[noreturn]] void RaiseEngineError(uint16_t code);
// Makes RaiseEngineError the engine's raise hook; idempotent.
void InstallEngineErrorHook();

// The longest name or path a session, database or dataset passes to the engine.
inline constexpr size_t MaxNameLength = 255;

// True when name is empty or holds a path delimiter ("/" or "\") or a drive colon: it names a
// directory, not a database component.
bool IsPathName(const std::string& name);
// A name or path as the components keep it: every "\" turned into "/" (the delimiter of this
// platform; names written on the original one arrive with backslashes).
std::string NormalizeDelimiters(const std::string& text);

}  // namespace quarne
