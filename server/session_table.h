// The server's sessions by number. A session belongs to at most one connection at a time:
// the connection that made it, or the one that resumed it. Its number is random, so that
// no client can guess another's.
//
// Contract: Resume hands a session to a new connection only when its connection is gone
// (Detach was called), the new connection comes from the same address, and the session
// has been without a connection for less than the resume window. A session left without a
// connection longer than that is taken out by Expired, whose caller closes it. Every call
// is safe from every thread; closing a session (engine work) is the caller's, outside the
// table's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "server/server_session.h"

namespace quarne::server {

class TSessionTable {
public:
    using TClock = std::chrono::steady_clock;

    TSessionTable(const TServerConfig& config, TEngineGate& gate);

    std::shared_ptr<TServerSession> Create(const std::string& peerAddress, bool uncompressed);
    // nullptr when the session cannot be resumed from this address now.
    std::shared_ptr<TServerSession> Resume(uint32_t id, const std::string& peerAddress);
    // The session's connection is gone; it waits for a resume.
    void Detach(uint32_t id);
    // Takes the session out (its caller closes it).
    void Remove(uint32_t id);
    // Takes out the sessions whose window has passed.
    std::vector<std::shared_ptr<TServerSession>> Expired();
    std::vector<std::shared_ptr<TServerSession>> TakeAll();

private:
    struct TSlot {
        std::shared_ptr<TServerSession> Session;
        bool Attached = true;
        TClock::time_point DetachedAt;
    };

    const TServerConfig& Config;
    TEngineGate& Gate;
    std::mutex Lock;
    std::map<uint32_t, TSlot> Slots;
    std::random_device Random;
};

}  // namespace quarne::server
