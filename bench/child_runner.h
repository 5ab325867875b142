// The driver's processes: each workload runs in a child started by re-executing the driver,
// so that each engine's peak memory is its own. Also the scratch directory every run works in
// and the interrupt flag that lets the parent clean it up on Ctrl-C.
#pragma once

#include <string>
#include <vector>

namespace quarne::bench {

struct TChildRun {
    bool Exited = false;  // false: killed by a signal
    int ExitCode = -1;
    int Signal = 0;
    long MaxRssKb = 0;               // the kernel's figure; the child reports its own VmHWM as well
    std::vector<std::string> Lines;  // what the child wrote to its standard output
};

// The running executable, for re-executing it.
std::string SelfPath();

// Starts program with args (argv[0] is program), reads its standard output to the end and
// reaps it. Its standard error is the parent's. Raises std::runtime_error when it cannot
// start, and when an interrupt arrives (after killing the child).
TChildRun RunChild(const std::string& program, const std::vector<std::string>& args);

// Ctrl-C and SIGTERM set a flag instead of ending the parent, so that it can remove its files.
void InstallInterruptHandler();
bool Interrupted();

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::string& Path() const { return DirPath; }

private:
    std::string DirPath;
};

// Copies every regular file of from into the existing directory to.
void CopyFiles(const std::string& from, const std::string& to);

}  // namespace quarne::bench
