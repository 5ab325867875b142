// The retries of the lock calls between programs: the table-level locks of the three table
// files (the table byte, the writer ranges, the reader slots) and the record locks, and the
// random draw of a reader slot: the parts of the lock protocol (docs/formats.md, "Lock
// protocol") that the files share.
//
// A retry setting is a number of tries and a wait between them; its meaning is the time a
// lock is waited for before the call gives up, (tries - 1) x wait. TLockBackOff spends that
// time in pauses that grow (a few yields of the processor, then sleeps doubling from 10
// microseconds up to the wait, at most 3 ms): a lock is usually given back microseconds
// after a refusal, and a program that slept the full wait after each one waited for
// nothing most of the time.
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
    int32_t Wait() const { return WaitSetting.load(); }
    // At least one try and no negative wait.
    void Set(int32_t tries, int32_t waitMilliseconds);
    void Reset() { Set(DefaultTries, DefaultWait); }

    // Calls attempt until it returns true (true) or the retry time is spent (false).
    template <class Attempt>
    bool Run(Attempt&& attempt) const;

private:
    std::atomic<int32_t> TriesSetting{DefaultTries};
    std::atomic<int32_t> WaitSetting{DefaultWait};
};

// The pauses after refused tries of one lock call. With a wait of 0 it allows tries - 1
// retries, without sleeping; otherwise retries until (tries - 1) x wait has passed since
// it was made (taken just before the first try).
class TLockBackOff {
public:
    TLockBackOff(int32_t tries, int32_t waitMilliseconds);
    // After a refused try: false when the retries are spent; otherwise pauses and returns
    // true (the caller tries again).
    bool Pause();

private:
    int64_t BudgetMicroseconds = 0;
    int64_t CapMicroseconds = 0;
    int64_t NextMicroseconds = 0;
    int64_t StartMicroseconds = 0;
    int32_t RetriesLeft = 0;  // with a wait of 0
    int32_t Yields = 0;
};

template <class Attempt>
bool TLockRetry::Run(Attempt&& attempt) const {
    TLockBackOff backOff(Tries(), Wait());
    do {
        if (attempt()) return true;
    } while (backOff.Pause());
    return false;
}

// A program whose threads enter the engine one at a time (the database server lets one
// request in at a time) gives its turn away while a lock call pauses: the lock may be held
// by a session that another of its threads serves, which can give it back only from inside
// the engine. Leave is called on the pausing thread before each pause and Enter after it;
// no engine lock (TCriticalSection) is held across a pause.
class TLockPauseHandler {
public:
    virtual void Leave() = 0;
    virtual void Enter() = 0;

protected:
    ~TLockPauseHandler() = default;
};
// Installs handler for the lock calls of every thread of the process (nullptr, the
// default: none).
void SetLockPauseHandler(TLockPauseHandler* handler);

// A reader slot of the 65,535 (1 to 65,535), drawn uniformly per thread.
int32_t DrawReaderSlot();

}  // namespace quarne
