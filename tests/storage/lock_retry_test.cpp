// The retries of the lock calls between programs: how many tries a setting allows and that
// a lock given back during the retries is taken.
#include <gtest/gtest.h>

#include "engine/storage/lock_retry.h"

namespace quarne {
namespace {

TEST(LockRetry, WithoutAWaitEverySettingAllowsExactlyItsTries) {
    struct TCase {
        int32_t Tries;
        int32_t Expected;
    };
    for (const TCase c : {TCase{1, 1}, TCase{3, 3}, TCase{0, 1}, TCase{-5, 1}, TCase{100, 100}}) {
        SCOPED_TRACE(c.Tries);
        TLockRetry retry;
        retry.Set(c.Tries, 0);
        int attempts = 0;
        EXPECT_FALSE(retry.Run([&] {
            ++attempts;
            return false;
        }));
        EXPECT_EQ(attempts, c.Expected);
    }
}

TEST(LockRetry, ALockFreedDuringTheRetriesIsTaken) {
    // With a wait the retries come faster than the wait: the lock freed after a few
    // refusals is had well within the first wait's worth of time.
    TLockRetry retry;
    retry.Set(2, 1000);
    int attempts = 0;
    EXPECT_TRUE(retry.Run([&] { return ++attempts == 5; }));
    EXPECT_EQ(attempts, 5);
}

TEST(LockRetry, OneTryNeverPauses) {
    TLockBackOff backOff(1, 3);
    EXPECT_FALSE(backOff.Pause());
    TLockBackOff none(5, 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(none.Pause());
    EXPECT_FALSE(none.Pause());
}

}  // namespace
}  // namespace quarne
