/*
 * Passes each exception to one atomic function pointer that is never null: it starts as the
 * standard error writer, and installing nullptr puts that writer back.
 */
#include "platform/classes/show_exception.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

void WriteToStandardError(const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
}

std::atomic<TShowExceptionHook> showHook{WriteToStandardError};

}  // namespace

void ShowException(const std::exception& error) {
    showHook.load()(error);
}

TShowExceptionHook SetShowExceptionHook(TShowExceptionHook hook) {
    return showHook.exchange(hook != nullptr ? hook : WriteToStandardError);
}

}  // namespace platform
