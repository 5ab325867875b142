/*
 * Turns engine errors into EQUARNEEngineError by way of a hook, and holds two string helpers for
 * names and paths.
 */
#include "components/engine_error.h"

#include <algorithm>

namespace quarne {

// Each text is initialised from its Context slot, so the context must be filled before the throw.
EQUARNEEngineError::EQUARNEEngineError(uint16_t code)
    : EEngineError(code),
      ContextServer(Context[ecServer]),
      ContextUser(Context[ecUser]),
      ContextDatabase(Context[ecDatabase]),
      ContextTable(Context[ecTable]),
      ContextField(Context[ecField]),
      ContextIndex(Context[ecIndex]),
      ContextDetail(Context[ecDetail]) {}

void RaiseEngineError(uint16_t code) {
    throw EQUARNEEngineError(code);
}

void InstallEngineErrorHook() {
    SetRaiseEngineErrorHook(&RaiseEngineError);
}

// "C:data" counts as a path, and so does an empty name.
bool IsPathName(const std::string& name) {
    return name.empty() || name.find_first_of(":/\\") != std::string::npos;
}

std::string NormalizeDelimiters(const std::string& text) {
    std::string result = text;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

}  // namespace quarne
