// TStSpawnApplication with real child processes: small shell scripts made in a temporary
// directory. The queued-call hook stands in for the GUI's event loop, so the launcher's
// events run here on the test's thread when the test pumps the queued calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/form_description.h"
#include "platform/shell/st_spawn_application.h"
#include "platform/shell/st_wait_thread.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// These three globals pass work from whichever thread calls the hook to the test's thread.
// QueueForTest appends under queueLock, and PumpUntil takes the calls out and runs them. Nothing
// queued has any effect until a test pumps.
std::mutex queueLock;
std::condition_variable queueSignal;
std::vector<std::function<void()>> queued;

void QueueForTest(std::function<void()> call) {
    std::lock_guard<std::mutex> guard(queueLock);
    queued.push_back(std::move(call));
    queueSignal.notify_all();
}

// A file that does not exist reads as an empty string, so a script that did not run shows up in
// the tests as missing lines rather than as a read error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With WNOHANG, waitpid returns 0 only while the child exists and has not ended, so true also
// proves that nobody has reaped it. When the child has just ended, this call reaps it itself and
// returns false.
bool Running(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Reaps a child no one else has reaped; its exit code.
int ReapOurselves(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A death by signal is reported the way a shell does it: exit code 3 gives 3, while SIGKILL,
    // signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// PATH for the span of a test, so the openers found are the test's own.
class TPathOverride {
public:
    explicit TPathOverride(const std::string& path) {
        const char* old = std::getenv("PATH");
        HadPath = old != nullptr;
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        // HadPath keeps an unset PATH apart from an empty one, so the destructor can restore
        // either.
        if (HadPath) OldPath = old;
        setenv("PATH", path.c_str(), 1);
    }
    ~TPathOverride() {
        if (HadPath)
            setenv("PATH", OldPath.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool HadPath = false;
    std::string OldPath;
};

class SpawnTest : public testing::Test {
protected:
    void SetUp() override {
        // The hook goes in before any launch can queue a call. The previous one is kept so that
        // TearDown can put it back once its pumping is over.
        OldHook = SetQueueCallHook(&QueueForTest);
        Launcher = std::make_unique<TStSpawnApplication>(nullptr);
        Watch(*Launcher);
    }

    // Ends what a test left running: the processes, then their waits, whose threads are
    // freed only through the queued calls; the threads reap what they waited for.
    void TearDown() override {
        for (pid_t pid : Children) kill(pid, SIGKILL);
        // Some tests have already freed the launcher, and then there is no wait count to ask for.
        if (Launcher) PumpUntil([this] { return Launcher->PendingWaits() == 0; });
        Launcher.reset();
        // This reaps children whose wait ended before they did, as after a time-out. For a child
        // that a wait thread has already reaped, waitpid just fails and changes nothing.
        for (pid_t pid : Children) waitpid(pid, nullptr, 0);
        SetQueueCallHook(OldHook);
    }

    void Watch(TStSpawnApplication& launcher) {
        // Each handler holds its own copy of this lambda, so it outlives Watch. The launcher is
        // captured by reference and must live as long as its handlers can be called. Several
        // watched launchers share the one Events list.
        auto record = [this, &launcher](TComponent& sender, const std::string& what) {
            EXPECT_EQ(&sender, &launcher);
            EXPECT_EQ(std::this_thread::get_id(), TestThread) << "events run on the main thread";
            Events.push_back(what);
        };
        launcher.OnCompleted = [record](TComponent& sender) { record(sender, "completed"); };
        launcher.OnTimeOut = [record](TComponent& sender) { record(sender, "timeout"); };
        launcher.OnSpawnError = [record](TComponent& sender, uint16_t error) {
            record(sender, "error " + std::to_string(error));
        };
    }

    // Runs queued calls on this thread until done() holds. The limit is a safety net for a
    // broken launcher, never part of what is tested.
    void PumpUntil(const std::function<bool()>& done) {
        // The limit is a single deadline for the whole pump, not renewed for each batch of calls.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            std::vector<std::function<void()>> calls;
            {
                // The batch is swapped out under the lock and run after it is released, because a
                // call that queues another one would otherwise block on queueLock, which is not
                // recursive. done() is checked between batches only, so the rest of a batch still
                // runs after the condition has become true.
                std::unique_lock<std::mutex> guard(queueLock);
                queueSignal.wait_until(guard, limit, [] { return !queued.empty(); });
                calls.swap(queued);
            }
            // An empty batch means the deadline passed. The assertion leaves PumpUntil only; the
            // calling test goes on to its own checks.
            ASSERT_FALSE(calls.empty()) << "nothing arrived within a minute";
            for (auto& call : calls) {
                call();
                ++CallsRun;
            }
        }
    }
    void PumpUntilEvent() {
        // An event recorded earlier satisfies this at once, so a test that launches repeatedly has
        // to clear Events before each launch.
        PumpUntil([this] { return !Events.empty(); });
    }

    static size_t QueuedNow() {
        std::lock_guard<std::mutex> guard(queueLock);
        return queued.size();
    }

    // An executable script in the temporary directory.
    std::string Program(const std::string& name, const std::string& body) {
        const std::string path = Dir.File(name);
        // The temporary stream is closed at the end of this statement, so the script is complete
        // and no longer open for writing when it is started.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // A program that runs until killed; its process is killed at the end of the test.
    std::string Sleeper() { return Program("sleeper", "exec sleep 600\n"); }
    pid_t Keep(pid_t pid) {
        Children.push_back(pid);
        return pid;
    }

    // Where a recording program leaves its arguments (one "[arg]" per line) and directory.
    std::string Recorder(const std::string& name) {
        // The quoted "$@" keeps empty arguments and embedded spaces, so an empty argument is
        // recorded as "[]". Without arguments the loop still creates an empty file. pwd -P prints
        // the directory with symbolic links resolved, which is why the tests compare it with a
        // canonical path.
        return Program(name, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                 Dir.File(name + ".args") + "'\npwd -P > '" +
                                 Dir.File(name + ".cwd") + "'\n");
    }
    std::vector<std::string> RecordedArgs(const std::string& name) {
        return Lines(ReadFile(Dir.File(name + ".args")));
    }
    std::string RecordedDir(const std::string& name) {
        const std::vector<std::string> lines = Lines(ReadFile(Dir.File(name + ".cwd")));
        return lines.empty() ? std::string() : lines[0];
    }

    quarne::test::TTempDir Dir;
    std::unique_ptr<TStSpawnApplication> Launcher;
    std::vector<std::string> Events;
    // Counts the queued calls that were run, which lets a test see that something arrived even
    // when no launcher is left to ask.
    int CallsRun = 0;
    std::vector<pid_t> Children;
    const std::thread::id TestThread = std::this_thread::get_id();
    TQueueCallHook OldHook = nullptr;
};

TEST_F(SpawnTest, AProgramGetsItsArgumentsAndDirectoryAndItsEndIsReported) {
    fs::create_directory(Dir.File("work dir"));
    struct TCase {
        const char* RunParameters;
        const char* DefaultDir;  // in the temporary directory; empty for none
        int32_t TimeOut;
        std::vector<std::string> Args;
    };
    // The second case fixes the splitting rules: double quotes group words and are dropped, ""
    // yields an empty argument, and single quotes and backslashes are ordinary characters.
    const TCase cases[] = {
        {"", "", 0, {}},
        {R"(plain "two words" "" 'single' back\slash)", "work dir", 0,
         {"[plain]", "[two words]", "[]", "['single']", "[back\\slash]"}},
        {"x", "", INT32_MAX, {"[x]"}},  // the longest time-out still waits for the end
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.RunParameters);
        // Each case gets its own script and output files, recorder0 to recorder2, so a recording
        // from an earlier case cannot pass for the current one.
        const std::string name = "recorder" + std::to_string(n++);
        Launcher->SetFileName(Recorder(name));
        Launcher->SetRunParameters(c.RunParameters);
        const std::string dir = *c.DefaultDir != '\0' ? Dir.File(c.DefaultDir) : "";
        Launcher->SetDefaultDir(dir);
        Launcher->SetTimeOut(c.TimeOut);
        Events.clear();

        const pid_t pid = Launcher->Execute();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(Launcher->ProcessId(), pid);
        // This holds even if the child has already ended, because the end of a wait is handled on
        // this thread and nothing has been pumped yet.
        EXPECT_EQ(Launcher->PendingWaits(), 1);
        PumpUntilEvent();
        EXPECT_EQ(Events, std::vector<std::string>{"completed"});
        EXPECT_EQ(Launcher->WaitResult(), StWaitProcessEnded);
        EXPECT_EQ(Launcher->PendingWaits(), 0);
        EXPECT_EQ(RecordedArgs(name), c.Args);
        // Without a default directory the child is expected to run in the test's own current
        // directory.
        const std::string expectedDir = dir.empty() ? fs::current_path().string() : dir;
        EXPECT_EQ(RecordedDir(name), fs::canonical(expectedDir).string());
        // A result of 0 would mean the child still runs, and its pid that it was left as a zombie.
        // Only -1 with ECHILD shows that it has been reaped.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the wait thread reaps the child";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(SpawnTest, AFailedLaunchReportsItsErrnoOnceFromExecute) {
    const std::string program = Program("fine", "exit 0\n");
    const std::string noInterpreter = Dir.File("no-interpreter");
    // The file is executable but has no #! line and no known binary format, so starting it fails
    // with ENOEXEC although it exists and may be run.
    std::ofstream(noInterpreter) << "this is no program\n";
    chmod(noInterpreter.c_str(), 0755);
    struct TCase {
        const char* What;
        std::string FileName;
        std::string DefaultDir;
        int Error;
    };
    // In the working directory case the program itself is valid, so its ENOENT can only come from
    // the directory.
    const TCase cases[] = {
        {"missing program", Dir.File("missing"), "", ENOENT},
        {"bare name found nowhere", "quarne-no-such-program", "", ENOENT},
        {"no file name", "", "", ENOENT},
        {"missing working directory", program, Dir.File("missing"), ENOENT},
        {"not a program after all", noInterpreter, "", ENOEXEC},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Events.clear();
        Launcher->SetFileName(c.FileName);
        Launcher->SetDefaultDir(c.DefaultDir);
        EXPECT_EQ(Launcher->Execute(), 0);
        // Nothing is pumped before this check: the error event has to be delivered by the time
        // Execute returns.
        EXPECT_EQ(Events, std::vector<std::string>{"error " + std::to_string(c.Error)});
        EXPECT_EQ(Launcher->ProcessId(), 0);
        EXPECT_EQ(Launcher->PendingWaits(), 0) << "no wait after a failed launch";
        EXPECT_EQ(QueuedNow(), 0u);
    }
}

TEST_F(SpawnTest, ParametersWithoutAFileNameAreRefusedBeforeAnythingRuns) {
    Launcher->SetRunParameters("-x");
    try {
        Launcher->Execute();
        // FAIL records a failure and returns from the test without throwing, so the handler below
        // sees only what Execute threw.
        FAIL() << "no exception";
    } catch (const EStSpawnError& error) {
        EXPECT_EQ(error.ErrorCode, 250);
        EXPECT_STREQ(error.what(), "FileName cannot be empty when RunParameters is specified");
    }
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(Launcher->PendingWaits(), 0);
}

TEST_F(SpawnTest, WithoutNotifyWhenDoneThereIsNoWaitAndTheChildIsTheCallers) {
    Launcher->SetFileName(Program("three", "exit 3\n"));
    Launcher->SetNotifyWhenDone(false);
    const pid_t pid = Launcher->Execute();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Launcher->PendingWaits(), 0);
    // This blocks until the child ends. Getting the real exit code 3 back proves that the child
    // was still there for the caller to collect.
    EXPECT_EQ(ReapOurselves(pid), 3) << "no thread reaped it";
    EXPECT_EQ(QueuedNow(), 0u);
    EXPECT_TRUE(Events.empty());
}

TEST_F(SpawnTest, ATimeOutIsReportedAndTheProcessRunsOn) {
    Launcher->SetFileName(Sleeper());
    Launcher->SetTimeOut(1);
    // The process outlives its wait here, so it is registered for TearDown to kill and reap.
    const pid_t pid = Keep(Launcher->Execute());
    ASSERT_GT(pid, 0);
    PumpUntilEvent();
    EXPECT_EQ(Events, std::vector<std::string>{"timeout"});
    EXPECT_EQ(Launcher->WaitResult(), StWaitTimedOut);
    EXPECT_EQ(Launcher->PendingWaits(), 0);
    EXPECT_TRUE(Running(pid));
}

TEST_F(SpawnTest, NotifyWhenDoneClearedDuringTheWaitSilencesTheEnd) {
    Launcher->SetFileName(Sleeper());
    const pid_t pid = Launcher->Execute();
    ASSERT_GT(pid, 0);
    // The wait is already under way at this point, so the test shows that the flag counts when the
    // wait ends and not just at launch. A sleeping child makes sure it has not ended before the
    // flag is cleared.
    Launcher->SetNotifyWhenDone(false);
    kill(pid, SIGKILL);
    // No event is expected, so the wait count is the thing to pump for. The result of the wait is
    // still recorded although no handler is called.
    PumpUntil([this] { return Launcher->PendingWaits() == 0; });
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(Launcher->WaitResult(), StWaitProcessEnded);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped by the wait thread";
}

TEST_F(SpawnTest, WaitsOfSeveralLaunchesEndEachOnItsOwn) {
    Launcher->SetFileName(Sleeper());
    const pid_t slow = Launcher->Execute();
    ASSERT_GT(slow, 0);
    Launcher->SetFileName(Program("quick", "exit 0\n"));
    ASSERT_GT(Launcher->Execute(), 0);
    EXPECT_EQ(Launcher->PendingWaits(), 2);
    PumpUntilEvent();
    // The sleeper cannot end before it is killed below, so this one event belongs to the quick
    // program.
    EXPECT_EQ(Events, std::vector<std::string>{"completed"});
    EXPECT_EQ(Launcher->PendingWaits(), 1);
    EXPECT_TRUE(Running(slow));
    kill(slow, SIGKILL);
    // Events still holds the first completion, so the sleeper's end makes it two.
    PumpUntil([this] { return Events.size() == 2; });
    EXPECT_EQ(Events[1], "completed");
    EXPECT_EQ(Launcher->PendingWaits(), 0);
}

TEST_F(SpawnTest, DestroyingTheLauncherLeavesTheProcessRunningAndDeliversNothing) {
    Launcher->SetFileName(Sleeper());
    const pid_t pid = Keep(Launcher->Execute());
    ASSERT_GT(pid, 0);
    // The launcher goes away while its wait is still in progress.
    Launcher.reset();
    PumpUntil([this] { return CallsRun > 0; });  // the stopped thread's end, then it is freed
    EXPECT_TRUE(Events.empty());
    ASSERT_TRUE(Running(pid)) << "neither killed nor reaped";
    kill(pid, SIGKILL);
    // Reaping works here only because the stopped wait left the child alone; the expected value is
    // 128 + 9 = 137.
    EXPECT_EQ(ReapOurselves(pid), 128 + SIGKILL);
    // The pid is already reaped and the system may give it to another process, so TearDown must
    // not signal it.
    Children.clear();
}

TEST_F(SpawnTest, AHandlerMayFreeTheLauncher) {
    Launcher->SetFileName(Program("quick", "exit 0\n"));
    // This replaces the handler that Watch installed. It goes on to use its captured this after
    // the launcher is gone, so the function being called has to outlive the launcher.
    Launcher->OnCompleted = [this](TComponent&) {
        Launcher.reset();
        Events.push_back("freed");
    };
    ASSERT_GT(Launcher->Execute(), 0);
    PumpUntilEvent();
    EXPECT_EQ(Events, std::vector<std::string>{"freed"});
}

TEST_F(SpawnTest, AStartedProgramInheritsNoDescriptorOfOurs) {
    // A wait in progress holds a pidfd and an eventfd while the second launch starts.
    Launcher->SetFileName(Sleeper());
    const pid_t sleeper = Keep(Launcher->Execute());
    ASSERT_GT(sleeper, 0);
    const int table = open(Dir.File("TABLE.DAT").c_str(), O_RDWR | O_CREAT, 0600);  // inheritable
    ASSERT_GE(table, 0);
    // A second launcher leaves the first one's wait untouched, and both record into Events. As the
    // sleeper does not end, the event pumped for below is the lister's.
    TStSpawnApplication lister(nullptr);
    Watch(lister);
    // $$ is the script's own shell, so the listing shows the descriptors the started program was
    // given rather than those of ls.
    lister.SetFileName(Program("lister", "ls -l /proc/$$/fd > '" + Dir.File("fds") + "'\n"));
    ASSERT_GT(lister.Execute(), 0);
    PumpUntilEvent();
    close(table);
    EXPECT_EQ(Events, std::vector<std::string>{"completed"});
    const std::string fds = ReadFile(Dir.File("fds"));
    // Finding descriptor 0 proves that the listing was made. Without it the three checks below
    // would also pass on an empty file.
    EXPECT_NE(fds.find("0 ->"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("TABLE.DAT"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("eventfd"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("pidfd"), std::string::npos) << fds;
}

TEST_F(SpawnTest, OtherFilesGoToTheDesktopsOpenerOrToLp) {
    const std::string bin = Dir.File("bin");
    fs::create_directory(bin);
    for (const char* opener : {"xdg-open", "lp"})
        Program(std::string("bin/") + opener,
                std::string("printf '%s\\n' \"$@\" > '") + Dir.File(opener) + "'\npwd -P > '" +
                    Dir.File(std::string(opener) + ".cwd") + "'\n");
    // The space in the name would split the path in two if it were handled like run parameters.
    const std::string document = Dir.File("my notes.txt");
    std::ofstream(document) << "notes\n";
    const std::string program = Program("game", "exit 0\n");
    fs::create_directory(Dir.File("emptybin"));
    struct TCase {
        const char* What;
        TStSpawnCommand Command;
        std::string FileName;
        std::string Path;    // PATH while launching
        const char* Opener;  // which opener should have run; empty for a failure
    };
    // The printed program shows that scPrint goes to lp even for an executable file, which scOpen
    // would start directly.
    const TCase cases[] = {
        {"document", scOpen, document, bin, "xdg-open"},
        {"directory", scOpen, Dir.Path(), bin, "xdg-open"},
        {"printed program", scPrint, program, bin, "lp"},
        {"no opener installed", scOpen, document, Dir.File("emptybin"), ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Events.clear();
        Launcher->SetSpawnCommand(c.Command);
        Launcher->SetFileName(c.FileName);
        // Run parameters are set in each case to show that they are not passed on: the recorded
        // arguments must be the path alone.
        Launcher->SetRunParameters("--not-for-the-opener");
        // The directory exists, so the ENOENT of the last case comes from the missing opener and
        // not from here.
        Launcher->SetDefaultDir(Dir.File("bin"));
        pid_t pid = 0;
        {
            // PATH is changed only while Execute looks for the opener and starts it. The opener
            // scripts need nothing but printf and pwd, which common shells have built in.
            TPathOverride path(c.Path);
            pid = Launcher->Execute();
        }
        if (*c.Opener == '\0') {
            EXPECT_EQ(pid, 0);
            EXPECT_EQ(Events, std::vector<std::string>{"error " + std::to_string(ENOENT)});
            continue;
        }
        ASSERT_GT(pid, 0);
        PumpUntilEvent();
        EXPECT_EQ(Events, std::vector<std::string>{"completed"});
        EXPECT_EQ(Lines(ReadFile(Dir.File(c.Opener))), std::vector<std::string>{c.FileName})
            << "the path as its one argument";
        EXPECT_EQ(Lines(ReadFile(Dir.File(std::string(c.Opener) + ".cwd"))),
                  std::vector<std::string>{fs::canonical(bin).string()});
        // Two cases use xdg-open, so the recording is removed to keep the next one from passing on
        // old output.
        fs::remove(Dir.File(c.Opener));
    }
}

TEST_F(SpawnTest, ADocumentOpensThroughTheRealXdgOpen) {
    const char* path = std::getenv("PATH");
    bool found = false;
    // An unset PATH is searched as an empty one, since a string cannot be built from a null
    // pointer.
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        found = found || (!dir.empty() && access((dir + "/xdg-open").c_str(), X_OK) == 0);
    if (!found) GTEST_SKIP() << "xdg-open is not installed";
    const std::string document = Dir.File("readme.txt");
    std::ofstream(document) << "hello\n";
    Launcher->SetFileName(document);
    ASSERT_GT(Launcher->Execute(), 0);
    PumpUntilEvent();
    // Whatever xdg-open makes of it, its process ended: that is a completed launch.
    EXPECT_EQ(Events, std::vector<std::string>{"completed"});
}

// The plain TEST has no queue hook and needs none, because nothing is launched.
TEST(SpawnProperties, DefaultsSettersAndFormDescription) {
    TStSpawnApplication launcher(nullptr);
    EXPECT_EQ(launcher.DefaultDir(), "");
    EXPECT_EQ(launcher.FileName(), "");
    EXPECT_TRUE(launcher.NotifyWhenDone());
    EXPECT_EQ(launcher.RunParameters(), "");
    EXPECT_EQ(launcher.ShowState(), ssNormal);
    EXPECT_EQ(launcher.SpawnCommand(), scOpen);
    EXPECT_EQ(launcher.TimeOut(), 0);
    EXPECT_FALSE(launcher.Version().empty());

    launcher.SetTimeOut(7);
    // The 7 set just before differs from the default 0, so the check tells an ignored value from
    // one that resets the property.
    launcher.SetTimeOut(-1);
    EXPECT_EQ(launcher.TimeOut(), 7) << "a negative time-out is ignored";
    launcher.SetTimeOut(INT32_MAX);
    EXPECT_EQ(launcher.TimeOut(), INT32_MAX);

    // Defaults are written too; Version never is.
    TStSpawnApplication fresh(nullptr);
    fresh.SetName("StSpawnApplication1");
    const std::string defaults = WriteFormDescription(fresh);
    for (const char* name : {"DefaultDir", "FileName", "NotifyWhenDone", "RunParameters",
                             "ShowState", "SpawnCommand", "TimeOut"})
        EXPECT_NE(defaults.find(name), std::string::npos) << name << " in\n" << defaults;
    EXPECT_EQ(defaults.find("Version"), std::string::npos) << defaults;

    launcher.SetName("StSpawnApplication1");
    // Together with the INT32_MAX time-out set above, each of the seven written properties now
    // differs from its default, so one lost in writing or reading would show up in fresh.
    launcher.SetDefaultDir("/games");
    launcher.SetFileName("/games/run me");
    launcher.SetNotifyWhenDone(false);
    // The embedded quotes check that the form description carries them through writing and reading
    // unchanged.
    launcher.SetRunParameters("-a \"b c\"");
    launcher.SetShowState(ssMinNotActive);
    launcher.SetSpawnCommand(scPrint);
    ReadFormDescription(WriteFormDescription(launcher), fresh);
    EXPECT_EQ(fresh.DefaultDir(), "/games");
    EXPECT_EQ(fresh.FileName(), "/games/run me");
    EXPECT_FALSE(fresh.NotifyWhenDone());
    EXPECT_EQ(fresh.RunParameters(), "-a \"b c\"");
    EXPECT_EQ(fresh.ShowState(), ssMinNotActive);
    EXPECT_EQ(fresh.SpawnCommand(), scPrint);
    EXPECT_EQ(fresh.TimeOut(), INT32_MAX);
}

}  // namespace
}  // namespace platform
