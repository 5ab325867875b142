// Showing an exception to the person at the screen. Components that must not let an error
// escape (a failure while a form is being designed, an error inside a filter callback) hand
// it here; the GUI layer installs a hook that shows the message in a message box, and until
// it does the message goes to standard error.
#pragma once

#include <exception>

namespace platform {

using TShowExceptionHook = void (*)(const std::exception& error);

void ShowException(const std::exception& error);
// Installs the hook (nullptr restores the default) and returns the previous one.
TShowExceptionHook SetShowExceptionHook(TShowExceptionHook hook);

}  // namespace platform
