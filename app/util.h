// The program's paths: where Orbelin itself lies, set once at start-up before any form
// exists. InitAppPaths fills Util::ExeName from /proc/self/exe and Util::AppDir from it, and
// makes AppDir the process's current directory, so the games the menu starts (and the
// tables it opens) are found beside the program. The menu form reads Util::ExeName for the
// folder of its tables; nothing else reads these values.
#pragma once

#include <string>

#include "platform/classes/exception.h"

namespace orbelin {

// An input or output operation of the operating system failed; ErrorCode is its errno.
class EInOutError : public platform::Exception {
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

namespace Util {
// The program's own path, symbolic links resolved.
extern std::string ExeName;
// Its directory, without the trailing delimiter (the root keeps it).
extern std::string AppDir;
}  // namespace Util

// path without its final "/" when that is its last character and path is more than the
// root "/"; an empty path stays empty.
std::string RemoveTrailingBackslash(const std::string& path);
// The directory part of path with its final "/" (empty without a "/").
std::string ExtractFilePath(const std::string& path);
// The path the running program was started from, read from /proc/self/exe. Raises
// EInOutError when the link cannot be read.
std::string ReadProgramPath();

// Fills Util::ExeName (from ReadProgramPath) and Util::AppDir, makes Util::AppDir the current
// directory and seeds the C library's random generator. Raises EInOutError when the
// directory cannot be made current.
void InitAppPaths();

}  // namespace orbelin
