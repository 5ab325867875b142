/*
 * Hands out sessions by number and tracks whether each has a connection. Create makes a session
 * attached, Detach starts its resume window, and Resume attaches it again within that window;
 * after it, Expired takes the session out. These methods hold Lock for their whole run, so a
 * session cannot be both resumed and expired. Sessions leave as shared pointers, which keep them
 * alive for the caller once their slot is gone.
 */
#include "server/session_table.h"

namespace quarne::server {

TSessionTable::TSessionTable(const TServerConfig& config, TEngineGate& gate)
    : Config(config), Gate(gate) {}

std::shared_ptr<TServerSession> TSessionTable::Create(const std::string& peerAddress,
                                                      bool uncompressed) {
    const std::lock_guard<std::mutex> guard(Lock);
    // 0 is never given out, and a number still in Slots is drawn again, even a detached session's.
    uint32_t id = 0;
    while (id == 0 || Slots.count(id) != 0) id = static_cast<uint32_t>(Random());
    auto session = std::make_shared<TServerSession>(id, peerAddress, uncompressed, Config, Gate);
    Slots[id].Session = session;
    return session;
}

std::shared_ptr<TServerSession> TSessionTable::Resume(uint32_t id, const std::string& peerAddress) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = Slots.find(id);
    if (found == Slots.end()) return nullptr;
    TSlot& slot = found->second;
    const auto window = std::chrono::seconds(Config.ResumeWindowSeconds);
    // DetachedAt means something only once Attached is false. With a window of 60 seconds, a
    // resume at 59 succeeds and one at exactly 60 fails, the same bound as in Expired.
    if (slot.Attached || slot.Session->PeerAddress != peerAddress ||
        TClock::now() - slot.DetachedAt >= window)
        return nullptr;
    slot.Attached = true;
    slot.Session->JustResumed = true;
    return slot.Session;
}

void TSessionTable::Detach(uint32_t id) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = Slots.find(id);
    // No slot is no error: Remove may have come first.
    if (found == Slots.end()) return;
    found->second.Attached = false;
    found->second.DetachedAt = TClock::now();
}

void TSessionTable::Remove(uint32_t id) {
    const std::lock_guard<std::mutex> guard(Lock);
    Slots.erase(id);
}

std::vector<std::shared_ptr<TServerSession>> TSessionTable::Expired() {
    const std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::shared_ptr<TServerSession>> expired;
    const auto window = std::chrono::seconds(Config.ResumeWindowSeconds);
    for (auto slot = Slots.begin(); slot != Slots.end();) {
        if (!slot->second.Attached && TClock::now() - slot->second.DetachedAt >= window) {
            expired.push_back(slot->second.Session);
            slot = Slots.erase(slot);
        } else {
            ++slot;
        }
    }
    return expired;
}

std::vector<std::shared_ptr<TServerSession>> TSessionTable::TakeAll() {
    const std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::shared_ptr<TServerSession>> all;
    for (auto& [id, slot] : Slots) all.push_back(slot.Session);
    Slots.clear();
    return all;
}

}  // namespace quarne::server
