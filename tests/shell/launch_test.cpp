// The launcher's pure helpers: how a parameter text becomes arguments, how a time-out in
// seconds becomes poll time without overflowing, and how a failed launch is explained.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/launch.h"
#include "platform/shell/st_wait_thread.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Blanks, tabs and newlines part arguments only outside double quotes, and a run of them counts
// once. Quotes group without ending an argument, so pre"mid dle"post stays one, and a pair
// standing alone still gives an empty argument. Inside quotes a doubled quote stands for one: in
// """" the first opens, the next two give ", the last closes. An unclosed quote runs to the end;
// backslashes and single quotes are ordinary characters.
TEST(RunParameters, SplitLikeAUserReadsThem) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Args;
    };
    const TCase cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"a b\tc\nd", {"a", "b", "c", "d"}},
        {"  lead   trail  ", {"lead", "trail"}},
        {R"("two words" x)", {"two words", "x"}},
        {R"(pre"mid dle"post)", {"premid dlepost"}},
        {R"("" x "")", {"", "x", ""}},
        {R"(a""b)", {"ab"}},
        {R"("say ""hi""")", {R"(say "hi")"}},
        {R"("""")", {R"(")"}},
        {R"(x "open to the end)", {"x", "open to the end"}},
        {R"(C:\games\x.exe 'single' it's)", {R"(C:\games\x.exe)", "'single'", "it's"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(SplitRunParameters(c.Text), c.Args);
    }
}

// Zero and negative seconds both mean no limit. The product has to be formed in 64 bits, since
// widening after a 32-bit multiplication would keep the wrapped value.
TEST(WaitTimeOut, SecondsBecomeMillisecondsInSixtyFourBits) {
    struct TCase {
        int32_t Seconds;
        int64_t Ms;
    };
    const TCase cases[] = {
        {0, StWaitInfinite},
        {-1, StWaitInfinite},
        {INT32_MIN, StWaitInfinite},
        {5, 5000},
        {2147483, 2147483000},
        {2147484, 2147484000},  // the first that no longer fits 32 bits
        {4294968, 4294968000},  // would wrap to 704 ms in 32 bits
        {INT32_MAX, 2147483647000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Seconds);
        EXPECT_EQ(StWaitTimeOutMs(c.Seconds), c.Ms);
    }
}

// The remaining time is clamped to 0..INT_MAX. An overdue wait such as -5 must give 0, because
// poll() takes a negative time-out as endless. The longest wait, 2147483647000 ms, takes exactly
// 1000 full slices.
TEST(WaitTimeOut, ALongWaitIsPolledInSlicesThatFitAnInt) {
    const std::pair<int64_t, int> cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {INT_MAX, INT_MAX},
        {int64_t{INT_MAX} + 1, INT_MAX}, {2147483647000, INT_MAX},
    };
    for (const auto& [remaining, slice] : cases) {
        SCOPED_TRACE(remaining);
        EXPECT_EQ(StWaitPollSlice(remaining), slice);
    }
}

TEST(LaunchError, TheReasonSaysWhatIsWrongWithTheFile) {
    quarne::test::TTempDir dir;
    const auto write = [&dir](const std::string& name, const std::string& text, mode_t mode) {
        {
            // The inner block closes the stream, so the text is on disk before the path is handed
            // out.
            std::ofstream out(dir.File(name));
            out << text;
        }
        EXPECT_EQ(::chmod(dir.File(name).c_str(), mode), 0);
        return dir.File(name);
    };
    const std::string document = write("notes.txt", "hello\n", 0644);
    // The reason expected below names /no/such/shell without the -e, so the interpreter's argument
    // must be cut off.
    const std::string orphan = write("orphan.sh", "#!/no/such/shell -e\nexit 0\n", 0755);
    const std::string script = write("fine.sh", "#!/bin/sh\nexit 0\n", 0755);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    const std::string binary = write("garbage", "\x7f" "ELF garbage", 0755);
    struct TCase {
        std::string File;
        int Error;
        std::string Reason;
    };
    // Nothing is launched here: the error number is passed in, and the file's state on disk
    // decides its meaning. ENOENT alone gives five different reasons.
    const TCase cases[] = {
        {script, 0, ""},
        {"", ENOENT, "no file is named"},
        {dir.File("gone.sh"), ENOENT, "the file " + dir.File("gone.sh") + " is missing"},
        {dir.File("notes.txt/x"), ENOTDIR, "the file " + dir.File("notes.txt/x") + " is missing"},
        {document, ENOENT, "the file " + document + " is not executable, and xdg-open, which opens documents, is missing"},
        {document, EIO, "the file " + document + " is not executable (the system reports: Input/output error (error 5))"},
        {orphan, ENOENT, "the program /no/such/shell that runs " + orphan + " is missing"},
        {dir.Path() + "/", ENOENT, dir.Path() + "/ is a folder, and xdg-open, which opens folders, is missing"},
        {dir.Path(), EACCES, dir.Path() + " is a folder (the system reports: Permission denied (error 13))"},
        {binary, ENOEXEC, "the system reports: Exec format error (error 8)"},
        {script, ENOMEM, "the system reports: Cannot allocate memory (error 12)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File + " " + std::to_string(c.Error));
        EXPECT_EQ(LaunchErrorReason(c.File, c.Error), c.Reason);
    }
}

// Here the error comes from a real launch. A missing file and a missing interpreter must both lead
// to a "missing" reason, with Pid 0 for no process.
TEST(LaunchError, AFailedLaunchGivesTheErrorItsReasonExplains) {
    quarne::test::TTempDir dir;
    const std::string orphan = dir.File("orphan.sh");
    {
        // The stream must be closed before the launch, as Linux refuses to execute a file still
        // open for writing.
        std::ofstream out(orphan);
        out << "#!/no/such/shell\n";
    }
    ASSERT_EQ(::chmod(orphan.c_str(), 0755), 0);
    for (const std::string& file : {dir.File("gone.sh"), orphan}) {
        const TLaunchResult result = LaunchFile(TLaunchVerb::Open, file, "", "");
        EXPECT_EQ(result.Pid, 0) << file;
        EXPECT_NE(LaunchErrorReason(file, result.Error).find("is missing"), std::string::npos) << file;
    }
}

}  // namespace
}  // namespace platform
