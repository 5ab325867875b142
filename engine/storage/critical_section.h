// The engine's lock: a re-entrant critical section, and its scope guard. Every lock of the
// engine (file objects, the registry, the pools) is one of these.
#pragma once

#include <mutex>

namespace quarne {

// A re-entrant lock; every lock of the engine is one of these.
class TCriticalSection {
public:
    void Enter() { Mutex.lock(); }
    void Leave() { Mutex.unlock(); }
    // For std::lock_guard and friends.
    void lock() { Mutex.lock(); }
    void unlock() { Mutex.unlock(); }
    bool try_lock() { return Mutex.try_lock(); }

private:
    std::recursive_mutex Mutex;
};

using TCriticalSectionGuard = std::lock_guard<TCriticalSection>;

}  // namespace quarne
