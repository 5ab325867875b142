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

// The data-access framework's exception (platform/data/database_error.h has its texts and
// raising functions). It lives here, with the other base exceptions, so that the engine's
// own exception can derive from it without the engine linking the whole framework.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text or value that does not convert: malformed numbers, dates, times, booleans.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A misused component: an invalid or duplicate name.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// A stream that cannot be read or written as asked; EReadError and EWriteError say which
// way, and also report a form description that cannot be read or written.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

class EWriteError : public EFilerError {
public:
    using EFilerError::EFilerError;
};

// A file a stream cannot open or create; the message names the file and the system's reason.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

}  // namespace platform
