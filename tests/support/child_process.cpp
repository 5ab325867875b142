/*
 * Runs a named function in a second process by starting the test binary again with a flag, and
 * talks to it in lines over two pipes. Registrars fill a map from names to functions; in the new
 * process RunChildIfRequested looks the name up there and hands back the exit code. The parent
 * sends and receives lines through TChildProcess, which kills and reaps a child that is still
 * running when it is destroyed.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace quarne::test {

namespace {

std::map<std::string, TChildMain>& Registry() {
    // Created on first use, so registrars that are static objects can run in any order across
    // source files.
    static std::map<std::string, TChildMain> registry;
    return registry;
}

constexpr const char* ChildFlag = "--quarne-child";

std::string SelfPath() {
    char buf[4096];
    // One byte is kept back because readlink does not write a closing zero.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) throw std::runtime_error("cannot find the test binary");
    buf[n] = '\0';
    return buf;
}

}  // namespace

TChildRegistrar::TChildRegistrar(const char* name, TChildMain main) {
    Registry()[name] = main;
}

bool RunChildIfRequested(int argc, char** argv, int& exitCode) {
    // False means an ordinary test run and leaves exitCode untouched.
    if (argc < 3 || std::strcmp(argv[1], ChildFlag) != 0) return false;
    auto it = Registry().find(argv[2]);
    if (it == Registry().end()) {
        std::cerr << "unknown test child " << argv[2] << "\n";
        exitCode = 127;
        return true;
    }
    std::vector<std::string> args(argv + 3, argv + argc);
    try {
        exitCode = it->second(args);
    } catch (const std::exception& e) {
        std::cerr << "test child " << argv[2] << " failed: " << e.what() << "\n";
        exitCode = 125;
    }
    std::fflush(stdout);
    return true;
}

TChildProcess::TChildProcess(const std::string& name, const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end
    // of its own input, it would never see end of file. The copies made by dup2 lose the flag and
    // stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string self = SelfPath();
    std::vector<std::string> all = {self, ChildFlag, name};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of "all", which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The error number is returned, not left in errno.
    int rc = posix_spawn(&ChildPid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends; while it held out[1], reading would not report that
    // the child is gone.
    close(in[0]);
    close(out[1]);
    ToChild = in[1];
    FromChild = out[0];
    // A throwing constructor gets no destructor call, so the remaining ends are closed here.
    if (rc != 0) {
        close(ToChild);
        close(FromChild);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
}

TChildProcess::~TChildProcess() {
    if (!Reaped && ChildPid > 0) {
        // Killed first, since Wait would otherwise block until the child ended by itself.
        kill(ChildPid, SIGKILL);
        Wait();
    }
    if (ToChild >= 0) close(ToChild);
    if (FromChild >= 0) close(FromChild);
}

void TChildProcess::Send(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    size_t left = data.size();
    // A write may take only part of the data, so the rest is sent in further rounds.
    while (left > 0) {
        ssize_t n = write(ToChild, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write to test child");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool TChildProcess::Receive(std::string& line, int timeoutMs) {
    // A fixed deadline: interrupted calls and partial lines do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One read can bring several lines. From "a\nb\n" this call returns "a" and the next one
        // finds "b" here without polling.
        auto nl = Pending.find('\n');
        if (nl != std::string::npos) {
            line = Pending.substr(0, nl);
            Pending.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd pfd{FromChild, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        ssize_t n = read(FromChild, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // End of file looks like a timeout to the caller: both return false.
        if (n <= 0) return false;
        Pending.append(buf, static_cast<size_t>(n));
    }
}

std::string TChildProcess::Expect(int timeoutMs) {
    std::string line;
    if (!Receive(line, timeoutMs)) {
        ADD_FAILURE() << "test child sent nothing";
        return {};
    }
    return line;
}

void TChildProcess::CloseInput() {
    if (ToChild >= 0) close(ToChild);
    // Marks the end as closed, so the destructor does not close a number that may since have been
    // reused.
    ToChild = -1;
}

int TChildProcess::Wait() {
    // A child can be reaped only once, so later calls return the stored code.
    if (Reaped) return ExitCode;
    int status = 0;
    while (waitpid(ChildPid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    Reaped = true;
    // Death by a signal is reported as 128 plus its number: SIGKILL (9) gives 137.
    if (WIFEXITED(status))
        ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        ExitCode = 128 + WTERMSIG(status);
    return ExitCode;
}

void TChildProcess::Kill(int signal) {
    // After reaping, the system may give the same process id to another process.
    if (!Reaped && ChildPid > 0) kill(ChildPid, signal);
}

bool ChildReceive(std::string& line) {
    line.clear();
    // An int, so that EOF stays distinct from every byte value.
    int c;
    while ((c = std::getchar()) != EOF) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    // A last line without a line break still counts; false means the input has ended.
    return !line.empty();
}

void ChildSend(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered, so without the flush the parent could wait in Receive until
    // its timeout.
    std::fflush(stdout);
}

}  // namespace quarne::test
