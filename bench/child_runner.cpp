// Child processes, the scratch directory and the interrupt flag of the benchmark driver.
#include "bench/child_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

// Starts a child with its standard output on a pipe, collects that output as lines and returns it
// with the exit state and peak memory. The signal handler only sets one process-wide flag, which
// RunChild checks and Interrupted exposes, so an interrupt becomes an exception whose unwinding
// lets the scratch directory be removed. InstallInterruptHandler therefore has to run before the
// work it protects.
extern char** environ;

namespace quarne::bench {

namespace {

volatile sig_atomic_t InterruptFlag = 0;

void OnInterrupt(int) {
    InterruptFlag = 1;
}

[[noreturn]] void FailErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor on every way out.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return Fd; }
    // Marks the descriptor as gone after closing it, so the destructor that follows an early Reset
    // does not close a number that may already belong to another file.
    void Reset() {
        if (Fd != -1) close(Fd);
        Fd = -1;
    }

private:
    int Fd;
};

}  // namespace

std::string SelfPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::system_error(error, "reading /proc/self/exe");
    return path.string();
}

TChildRun RunChild(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) FailErrno("pipe2");
    TFd readEnd(fds[0]);
    TFd writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so only standard output reaches the child.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, which is where FailErrno
    // looks.
    if (rc != 0) {
        errno = rc;
        FailErrno("starting " + program);
    }
    // The parent's copy of the write end must go before reading: while it is open, read would not
    // report end of file and the loop below would hang.
    writeEnd.Reset();

    TChildRun run;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(readEnd.Get(), buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) break;
        if (errno != EINTR) break;
        if (InterruptFlag) {
            kill(pid, SIGTERM);
            break;
        }
    }
    // Closed before the wait so that a child still writing gets a broken pipe instead of blocking
    // on a full one while the parent waits for it.
    readEnd.Reset();

    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) FailErrno("waiting for the child");
    }
    // Raised only once the child is reaped, so no zombie is left.
    if (InterruptFlag) throw std::runtime_error("interrupted");
    run.Exited = WIFEXITED(status);
    run.ExitCode = run.Exited ? WEXITSTATUS(status) : -1;
    run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.MaxRssKb = usage.ru_maxrss;

    size_t start = 0;
    // Text after the last newline counts as a line and a final newline adds none: "a\nb" and
    // "a\nb\n" both give a and b.
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        run.Lines.push_back(pending.substr(start, end - start));
    }
    if (start < pending.size()) run.Lines.push_back(pending.substr(start));
    return run;
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the flag is seen
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return InterruptFlag != 0;
}

TScratchDir::TScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        (base && *base ? std::string(base) : std::string("/tmp")) + "/quarne-bench-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) FailErrno("creating a directory like " + pattern);
    DirPath = name.data();
}

TScratchDir::~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(DirPath, ignored);
}

void CopyFiles(const std::string& from, const std::string& to) {
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        std::filesystem::copy_file(entry.path(),
                                   std::filesystem::path(to) / entry.path().filename());
    }
}

}  // namespace quarne::bench
