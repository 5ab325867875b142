/*
 * Finds the running program's path and makes its folder the current directory. InitAppPaths sets
 * both Util strings before it changes directory, so they are already filled if that step raises.
 */
#include "app/util.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orbelin {

namespace Util {
std::string ExeName;
std::string AppDir;
}  // namespace Util

std::string RemoveTrailingBackslash(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ReadProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) {
            // errno is copied first, since building the message may change it.
            const int error = errno;
            throw EInOutError(std::string("Cannot read the program's path: ") + std::strerror(error), error);
        }
        // readlink cuts a long path silently and adds no terminator, so a result that fills the
        // buffer counts as cut: 256 bytes in 256 leads to another read with 512.
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

void InitAppPaths() {
    Util::ExeName = ReadProgramPath();
    Util::AppDir = RemoveTrailingBackslash(ExtractFilePath(Util::ExeName));
    if (::chdir(Util::AppDir.c_str()) != 0) {
        const int error = errno;
        throw EInOutError("I/O error " + std::to_string(error) + ": " + std::strerror(error), error);
    }
    std::srand(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
}

}  // namespace orbelin
