#include "engine/storage/lock_retry.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace quarne {

void TLockRetry::Pause() const {
    const int32_t wait = WaitSetting.load();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

void TLockRetry::Set(int32_t tries, int32_t waitMilliseconds) {
    TriesSetting = std::max(tries, 1);
    WaitSetting = std::max(waitMilliseconds, 0);
}

int32_t DrawReaderSlot() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    const int32_t s = static_cast<int32_t>(generator() % 65536);
    return s == 0 ? 1 : s;
}

}  // namespace quarne
