// The one way into the engine for the server's threads. The engine keeps process-wide state
// (the current session, the error context, its pools and file registry) that is not made
// for two threads at once, so every connection's thread enters the engine through the gate,
// one at a time, with its own engine session made current. Tables shared by many sessions
// are kept apart by the engine's own locks, as between programs. A request that waits for
// a lock gives the gate away while it pauses between its tries (the gate is the engine's
// lock pause handler): the lock's holder may be a session of this server, which needs the
// gate to commit, roll back or be closed; the waiter takes the gate back, with its session
// current again, before it tries once more. So a lock wait stalls no other client, and it
// ends as in a program: the lock given back, or the session's LockRetryCount x
// LockWaitTime spent.
//
// Contract: one gate per process (it installs itself as the lock pause handler while it
// lives); a thread holds it through one TInside at a time.
#pragma once

#include <mutex>

#include "engine/session/engine.h"
#include "engine/storage/lock_retry.h"

namespace quarne::server {

class TEngineGate final : public TLockPauseHandler {
public:
    TEngineGate() { SetLockPauseHandler(this); }
    ~TEngineGate() { SetLockPauseHandler(nullptr); }
    TEngineGate(const TEngineGate&) = delete;
    TEngineGate& operator=(const TEngineGate&) = delete;

    // Holds the gate while it lives; session (may be nullptr) is the current engine session.
    class TInside {
    public:
        TInside(TEngineGate& gate, TDataSession* session);
        ~TInside();
        TInside(const TInside&) = delete;
        TInside& operator=(const TInside&) = delete;

    private:
        std::lock_guard<std::mutex> Guard;
    };

    // A lock call of a thread inside pauses: the gate is free meanwhile.
    void Leave() override;
    void Enter() override;

private:
    std::mutex Lock;
};

}  // namespace quarne::server
