// The platform's base exception: every exception the platform layer or the engine raises
// derives from it and carries its message text.
#pragma once

#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// A text or value that does not convert: malformed numbers, dates, times, booleans.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace platform
