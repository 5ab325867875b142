// Real child processes for multi-program tests. A test binary starts itself again as a
// named child (registered with QUARNE_TEST_CHILD) and talks to it line by line through
// pipes on the child's standard input and output.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace quarne::test {

using TChildMain = int (*)(const std::vector<std::string>& args);

struct TChildRegistrar {
    TChildRegistrar(const char* name, TChildMain main);
};

// Runs the named child when argv asks for one; returns true and sets exitCode if so.
bool RunChildIfRequested(int argc, char** argv, int& exitCode);

// Defines a child entry point: QUARNE_TEST_CHILD(locker) { ...; return 0; }
// Inside, `args` holds the arguments given to TChildProcess.
#define QUARNE_TEST_CHILD(name)                                                            \
    static int name##_ChildMain(const std::vector<std::string>& args);                     \
    static ::quarne::test::TChildRegistrar name##_ChildRegistrar(#name, name##_ChildMain); \
    static int name##_ChildMain([[maybe_unused]] const std::vector<std::string>& args)

class TChildProcess {
public:
    // Starts this test binary as the named child with the given arguments.
    explicit TChildProcess(const std::string& name, const std::vector<std::string>& args = {});
    ~TChildProcess();  // kills and reaps a child that is still running
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Writes one line (a newline is added) to the child's standard input.
    void Send(const std::string& line);
    // Reads one line (without its newline) from the child's standard output. Returns false
    // at end of output or when timeoutMs passes.
    bool Receive(std::string& line, int timeoutMs = 60000);
    // Receive that fails the test on end of output or time-out; returns the line.
    std::string Expect(int timeoutMs = 60000);
    // Closes the child's standard input (it reads end of file).
    void CloseInput();
    // Waits for the child to end: its exit code, or 128 + the signal that ended it.
    int Wait();
    void Kill(int signal = SIGKILL);
    pid_t Pid() const { return ChildPid; }

private:
    pid_t ChildPid = -1;
    int ToChild = -1;
    int FromChild = -1;
    std::string Pending;
    bool Reaped = false;
    int ExitCode = -1;
};

// For use inside a child: one line from standard input (false at end of input), and one
// line to standard output, flushed at once.
bool ChildReceive(std::string& line);
void ChildSend(const std::string& line);

}  // namespace quarne::test
