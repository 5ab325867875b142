// The server's log: one line per event on standard error, with the time and a level.
// Connections, logins (user and address, accepted or refused), errors and stops go here;
// never a password, a payload or a hash. Texts that came from a client are written with
// their control characters replaced, so that no client can forge a line. Safe to use from
// every thread.
#pragma once

#include <mutex>
#include <string>

namespace quarne::server {

class TServerLog {
public:
    void Info(const std::string& text) { Write("info", text); }
    void Warning(const std::string& text) { Write("warning", text); }
    void Error(const std::string& text) { Write("error", text); }

    // A client's text as it may stand in a line: control characters become '?', and it is
    // cut to 64 characters.
    static std::string Quoted(const std::string& text);

private:
    void Write(const char* level, const std::string& text);
    std::mutex Lock;
};

}  // namespace quarne::server
