/*
 * Plays a list of steps against one client at a time over a loopback socket, and builds and takes
 * apart the frames used in it. The step methods only append to Steps; Start launches a thread that
 * accepts a client and works through them, so the list must be complete before Start. From then on
 * the thread owns Client and Listener until it is joined, while Frames, Problems and Accepted are
 * shared with the test under Lock. The first failed step is recorded as text and ends the script.
 */
#include "tests/support/scripted_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/loopback.h"

namespace quarne::test {

namespace {

// How long the peer waits for the client at any step before it gives the step up.
constexpr int StepTimeoutMs = 20000;

// False on a time-out and on a poll error alike. A hang-up also counts as readable, so the read
// that follows sees the end of the stream.
bool WaitReadable(int handle) {
    pollfd entry{handle, POLLIN, 0};
    return poll(&entry, 1, StepTimeoutMs) > 0;
}

void Append(TBytes& to, const TBytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

template <class T>
void AppendValue(TBytes& to, T value) {
    // Copies the value in the host's own byte order, so frames come out little-endian on a
    // little-endian machine.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    to.insert(to.end(), bytes, bytes + sizeof value);
}

}  // namespace

TBytes TextItem(const std::string& text) {
    TBytes item;
    AppendValue<uint32_t>(item, static_cast<uint32_t>(text.size()));
    item.insert(item.end(), text.begin(), text.end());
    return item;
}

TBytes BytesItem(const TBytes& bytes) {
    TBytes item;
    AppendValue<uint32_t>(item, static_cast<uint32_t>(bytes.size()));
    Append(item, bytes);
    return item;
}

TBytes Frame(uint16_t code, const std::vector<TBytes>& items, bool compressed) {
    TBytes payload;
    for (const TBytes& item : items) Append(payload, item);
    if (compressed) {
        // compressBound gives the worst case; compress2 then lowers size to the bytes really
        // written, and packed is cut to that.
        uLongf size = compressBound(payload.size());
        TBytes packed(size);
        if (compress2(packed.data(), &size, payload.data(), payload.size(), 9) != Z_OK)
            throw std::runtime_error("compress2 failed");
        packed.resize(size);
        payload = packed;
    }
    TBytes frame;
    // The total counts the 10 header bytes (4 + 2 + 4) as well as the payload: one item of 4 bytes
    // makes a payload of 8, so the two lengths are 18 and 8. When compressed, both count the
    // packed bytes.
    AppendValue<uint32_t>(frame, static_cast<uint32_t>(10 + payload.size()));
    AppendValue<uint16_t>(frame, code);
    AppendValue<uint32_t>(frame, static_cast<uint32_t>(payload.size()));
    Append(frame, payload);
    return frame;
}

TBytes PayloadOf(const TBytes& frame, bool compressed) {
    TBytes payload(frame.begin() + std::min<size_t>(10, frame.size()), frame.end());
    if (!compressed) return payload;
    // Inflated data must fit in 1 MiB; a larger payload or a damaged stream makes uncompress fail
    // and gives an empty result.
    TBytes out(1 << 20);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, payload.data(), payload.size()) != Z_OK) return {};
    out.resize(size);
    return out;
}

std::string Hex(const TBytes& bytes) {
    std::string text;
    char digits[4];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

TBytes FromHex(const std::string& text) {
    TBytes bytes;
    // Each byte takes three characters, so "13 00" is read at offsets 0 and 3; stoi throws where
    // no hex digit is found.
    for (size_t i = 0; i + 1 < text.size() + 1; i += 3)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TScriptedPeer::TScriptedPeer() : Listener(ListenOnLoopback(ListenPort)) {}

TScriptedPeer::~TScriptedPeer() {
    if (Runner.joinable()) Runner.join();
    CloseClient();
    if (Listener >= 0) close(Listener);
}

void TScriptedPeer::Expect(const TBytes& frame) { Steps.push_back({TStep::Expect, frame, {}}); }
void TScriptedPeer::ExpectFrame(std::function<void(const TBytes&)> check) {
    Steps.push_back({TStep::Check, {}, std::move(check)});
}
void TScriptedPeer::Send(const TBytes& bytes) { Steps.push_back({TStep::Send, bytes, {}}); }
void TScriptedPeer::Drop() { Steps.push_back({TStep::Drop, {}, {}}); }
void TScriptedPeer::Hangup() { Steps.push_back({TStep::Hangup, {}, {}}); }
void TScriptedPeer::Pause(int milliseconds) {
    // The duration travels as raw bytes in the step's Bytes, and RunSteps copies it back out the
    // same way.
    Steps.push_back({TStep::Pause, TBytes(sizeof milliseconds), {}});
    std::memcpy(Steps.back().Bytes.data(), &milliseconds, sizeof milliseconds);
}
void TScriptedPeer::ExpectClosed() { Steps.push_back({TStep::Closed, {}, {}}); }

void TScriptedPeer::Start() { Runner = std::thread([this] { Run(); }); }

void TScriptedPeer::Finish() {
    if (Runner.joinable()) Runner.join();
}

std::vector<TBytes> TScriptedPeer::Received() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Frames;
}

int TScriptedPeer::Connections() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Accepted;
}

std::vector<std::string> TScriptedPeer::Failures() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Problems;
}

void TScriptedPeer::Fail(const std::string& text) {
    std::lock_guard<std::mutex> hold(Lock);
    Problems.push_back(text);
}

void TScriptedPeer::CloseClient() {
    if (Client >= 0) close(Client);
    Client = -1;
}

bool TScriptedPeer::Accept() {
    if (!WaitReadable(Listener)) return false;
    Client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Client < 0) return false;
    std::lock_guard<std::mutex> hold(Lock);
    ++Accepted;
    return true;
}

bool TScriptedPeer::ReadBytes(uint8_t* to, size_t length) {
    size_t got = 0;
    while (got < length) {
        if (!WaitReadable(Client)) return false;
        const ssize_t read = recv(Client, to + got, length - got, 0);
        if (read <= 0) return false;
        got += static_cast<size_t>(read);
    }
    return true;
}

bool TScriptedPeer::ReadFrame(TBytes& frame) {
    frame.assign(4, 0);
    if (!ReadBytes(frame.data(), 4)) return false;
    uint32_t total;
    std::memcpy(&total, frame.data(), 4);
    // The length counts the whole header, itself included, so under 10 is no frame; the cap of 64
    // MiB keeps a garbled length from causing a huge allocation.
    if (total < 10 || total > (64u << 20)) return false;
    frame.resize(total);
    if (!ReadBytes(frame.data() + 4, total - 4)) return false;
    // Recorded before the caller compares it, so Received also shows a frame that failed its step;
    // a frame cut short is not recorded.
    std::lock_guard<std::mutex> hold(Lock);
    Frames.push_back(frame);
    return true;
}

void TScriptedPeer::Run() {
    RunSteps();
    if (Failures().empty()) return;
    // A client out of step with the script would wait for a reply forever: it finds the
    // connection gone instead, and no server to resume with.
    CloseClient();
    if (Listener >= 0) close(Listener);
    // Keeps the destructor from closing the same descriptor number a second time.
    Listener = -1;
}

void TScriptedPeer::RunSteps() {
    if (!Accept()) return Fail("no client connected");
    for (size_t i = 0; i < Steps.size(); ++i) {
        const TStep& step = Steps[i];
        const std::string where = "step " + std::to_string(i) + ": ";
        TBytes frame;
        switch (step.Kind) {
        case TStep::Expect:
            if (!ReadFrame(frame)) return Fail(where + "no frame came");
            if (frame != step.Bytes)
                return Fail(where + "expected " + Hex(step.Bytes) + "\n got " + Hex(frame));
            break;
        case TStep::Check:
            if (!ReadFrame(frame)) return Fail(where + "no frame came");
            step.Checker(frame);
            break;
        case TStep::Send:
            if (send(Client, step.Bytes.data(), step.Bytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(step.Bytes.size()))
                return Fail(where + "cannot send");
            break;
        case TStep::Drop:
            CloseClient();
            if (!Accept()) return Fail(where + "no client reconnected");
            break;
        case TStep::Hangup:
            CloseClient();
            break;
        case TStep::Pause: {
            int milliseconds;
            std::memcpy(&milliseconds, step.Bytes.data(), sizeof milliseconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            break;
        }
        case TStep::Closed: {
            uint8_t byte;
            if (!WaitReadable(Client)) return Fail(where + "the client kept the connection");
            // Zero is an orderly close, and a negative result, such as a reset, passes too; only a
            // further byte fails the step.
            const ssize_t read = recv(Client, &byte, 1, 0);
            if (read > 0) return Fail(where + "the client sent more instead of closing");
            break;
        }
        }
    }
}

}  // namespace quarne::test
