#include "engine/storage/lock_retry.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace quarne {

namespace {

// The first pause and the longest one. A post holds the write lock for tens of microseconds
// (a few hundred when it forces its files to disk), a read for a few: pauses that start
// short find the lock free soon after it is given back. Against long holds the pauses grow
// to the full wait: programs that all kept polling at short pauses left the lock to
// whichever had just given it back (it asks again at once), and at 8 programs forcing
// their posts to disk one of them waited 100 ms and more (pauses capped at 0.5 ms).
constexpr int64_t FirstPause = 10;
constexpr int64_t LongestPause = 3000;
// The first retries only yield the processor: a sleep, however short, costs the timer's
// slack (50 microseconds by default), longer than most holders keep the lock.
constexpr int32_t YieldingRetries = 16;

int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<TLockPauseHandler*> PauseHandler{nullptr};

// The pausing thread's turn in the engine goes to others while it lives.
class TPausing {
public:
    TPausing() : Handler(PauseHandler.load()) {
        if (Handler != nullptr) Handler->Leave();
    }
    ~TPausing() {
        if (Handler != nullptr) Handler->Enter();
    }
    TPausing(const TPausing&) = delete;
    TPausing& operator=(const TPausing&) = delete;

private:
    TLockPauseHandler* Handler;
};

std::minstd_rand& Generator() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return generator;
}

}  // namespace

void SetLockPauseHandler(TLockPauseHandler* handler) { PauseHandler = handler; }

void TLockRetry::Set(int32_t tries, int32_t waitMilliseconds) {
    TriesSetting = std::max(tries, 1);
    WaitSetting = std::max(waitMilliseconds, 0);
}

TLockBackOff::TLockBackOff(int32_t tries, int32_t waitMilliseconds) {
    const int64_t retries = std::max<int64_t>(tries, 1) - 1;
    const int64_t wait = std::max<int64_t>(waitMilliseconds, 0) * 1000;
    if (wait == 0) {
        RetriesLeft = static_cast<int32_t>(retries);
        return;
    }
    BudgetMicroseconds = retries * wait;
    CapMicroseconds = std::min(wait, LongestPause);
    NextMicroseconds = std::min(FirstPause, CapMicroseconds);
    if (BudgetMicroseconds > 0) StartMicroseconds = NowMicroseconds();
}

bool TLockBackOff::Pause() {
    if (BudgetMicroseconds == 0) {
        if (RetriesLeft <= 0) return false;
        --RetriesLeft;
        const TPausing pausing;
        sched_yield();
        return true;
    }
    const int64_t left = BudgetMicroseconds - (NowMicroseconds() - StartMicroseconds);
    if (left <= 0) return false;
    const TPausing pausing;
    if (Yields < YieldingRetries) {
        ++Yields;
        sched_yield();
        return true;
    }
    // Half to all of the pause, drawn, so that programs refused together do not all come
    // back at the same moment.
    const int64_t pause = NextMicroseconds / 2 +
                          static_cast<int64_t>(Generator()() % static_cast<uint64_t>(NextMicroseconds / 2 + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(pause, left)));
    NextMicroseconds = std::min(NextMicroseconds * 2, CapMicroseconds);
    return true;
}

int32_t DrawReaderSlot() {
    const int32_t s = static_cast<int32_t>(Generator()() % 65536);
    return s == 0 ? 1 : s;
}

}  // namespace quarne
