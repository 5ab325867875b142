/*
 * Formats each log entry as one line with a UTC time stamp and writes it to standard error under a
 * lock, so lines from several threads do not mix.
 */
#include "server/server_log.h"

#include <cstdio>
#include <ctime>

namespace quarne::server {

std::string TServerLog::Quoted(const std::string& text) {
    std::string shown = text.substr(0, 64);
    // The cast keeps bytes above 127 from comparing as negative.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return "'" + shown + "'";
}

void TServerLog::Write(const char* level, const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    const std::lock_guard<std::mutex> guard(Lock);
    std::fprintf(stderr, "%s UTC [%s] %s\n", stamp, level, text.c_str());
    std::fflush(stderr);
}

}  // namespace quarne::server
