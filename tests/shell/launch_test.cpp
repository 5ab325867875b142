// The launcher's pure helpers: how a parameter text becomes arguments, and how a time-out in
// seconds becomes poll time without overflowing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell/launch.h"
#include "platform/shell/st_wait_thread.h"

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
