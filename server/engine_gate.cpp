#include "server/engine_gate.h"

namespace quarne::server {

namespace {

// The gate this thread holds, and the session it made current inside it.
thread_local TEngineGate* HeldGate = nullptr;
thread_local TDataSession* HeldSession = nullptr;

}  // namespace

TEngineGate::TInside::TInside(TEngineGate& gate, TDataSession* session) : Guard(gate.Lock) {
    HeldGate = &gate;
    HeldSession = session;
    if (session != nullptr) SetEngineSession(session);
}

TEngineGate::TInside::~TInside() {
    HeldGate = nullptr;
    HeldSession = nullptr;
}

void TEngineGate::Leave() {
    // A thread outside the gate (none in this program) has no turn to give away.
    if (HeldGate == this) Lock.unlock();
}

void TEngineGate::Enter() {
    if (HeldGate != this) return;
    Lock.lock();
    // Another session was current meanwhile.
    if (HeldSession != nullptr) SetEngineSession(HeldSession);
}

}  // namespace quarne::server
