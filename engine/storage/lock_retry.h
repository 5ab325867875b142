// The retries of the table-level lock calls of the three table files (the table byte, the
// writer ranges, the reader slots) and the random draw of a reader slot: the parts of the
// lock protocol (docs/formats.md, "Lock protocol") that the files share.
//
// Each file kind keeps one process-wide TLockRetry: 32,767 tries 3 ms apart, which tests
// shorten (SetTableLockRetryForTests) so that a lock time-out does not take 98 seconds.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarne {

class TLockRetry {
public:
    static constexpr int32_t DefaultTries = 32767;
    static constexpr int32_t DefaultWait = 3;  // milliseconds

    int32_t Tries() const { return TriesSetting.load(); }
    // The wait between two tries.
    void Pause() const;
    // At least one try and no negative wait.
    void Set(int32_t tries, int32_t waitMilliseconds);
    void Reset() { Set(DefaultTries, DefaultWait); }

private:
    std::atomic<int32_t> TriesSetting{DefaultTries};
    std::atomic<int32_t> WaitSetting{DefaultWait};
};

// A reader slot of the 65,535 (1 to 65,535), drawn uniformly per thread.
int32_t DrawReaderSlot();

}  // namespace quarne
