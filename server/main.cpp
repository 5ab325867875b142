// quarne-server: the database server program.
//
//   quarne-server [--config FILE] [--allow-plaintext]
//   quarne-server [--config FILE] --add-user NAME     (the password comes on standard input)
//
// Without --config it reads quarne-server.conf in the current folder when there is one.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "server/database_server.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/user_store.h"

namespace {

using namespace quarne::server;

int Usage() {
    std::cerr << "usage: quarne-server [--config FILE] [--allow-plaintext]\n"
                 "       quarne-server [--config FILE] --add-user NAME  (password on standard input)\n";
    return 2;
}

// One line of standard input, not echoed when it comes from a terminal.
std::string ReadPassword() {
    termios before{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        std::cerr << "Password: " << std::flush;
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &before);
        std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath;
    std::string newUser;
    bool allowPlaintext = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--config" && i + 1 < argc)
            configPath = argv[++i];
        else if (argument == "--add-user" && i + 1 < argc)
            newUser = argv[++i];
        else if (argument == "--allow-plaintext")
            allowPlaintext = true;
        else
            return Usage();
    }
    TServerLog log;
    TServerConfig config;
    try {
        if (configPath.empty() && access(TServerConfig::DefaultFileName, F_OK) == 0)
            configPath = TServerConfig::DefaultFileName;
        if (!configPath.empty()) config = LoadServerConfig(configPath);
    } catch (const std::exception& error) {
        log.Error(error.what());
        return 2;
    }
    if (!newUser.empty()) {
        const std::string path =
            config.FromFile ? config.UsersFile : TServerConfig::DefaultUsersFileName;
        try {
            TUserStore::WriteUser(path, newUser, ReadPassword());
        } catch (const std::exception& error) {
            log.Error(error.what());
            return 2;
        }
        log.Info("user " + TServerLog::Quoted(newUser) + " written to " + path);
        return 0;
    }
    if (allowPlaintext) config.AllowPlaintext = true;
    // The server takes its stop signals itself, between its waits; no thread it starts may
    // be interrupted by them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    TDatabaseServer server(std::move(config), log);
    return server.Run();
}
