// The message of the error an action raises, for tests that check the exact text.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace quarne::test {

// The what() of the exception action raises; "no error" when it raises none.
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace quarne::test
