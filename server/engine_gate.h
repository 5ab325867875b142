// The one way into the engine for the server's threads. The engine keeps process-wide state
// (the current session, the error context, its pools and file registry) that is not made
// for two threads at once, so every connection's thread enters the engine through the gate,
// one at a time, with its own engine session made current. Tables shared by many sessions
// are kept apart by the engine's own locks, as between programs; a lock wait happens inside
// the gate, so a request that waits for a lock another session holds waits at most its
// session's LockRetryCount x LockWaitTime and then fails as it would in a program.
#pragma once

#include <mutex>

#include "engine/session/engine.h"

namespace quarne::server {

class TEngineGate {
public:
    // Holds the gate while it lives; session (may be nullptr) is the current engine session.
    class TInside {
    public:
        TInside(TEngineGate& gate, TDataSession* session) : Guard(gate.Lock) {
            if (session != nullptr) SetEngineSession(session);
        }

    private:
        std::lock_guard<std::mutex> Guard;
    };

private:
    std::mutex Lock;
};

}  // namespace quarne::server
