// A scripted peer for the remote client's tests: a small loopback server, started and
// stopped by the test, that accepts one connection and then plays its script step by step
// on a thread of its own: it expects frames from the client (byte for byte, or by a check
// of the test's), answers with the bytes the test gives (whole frames, broken ones, parts
// of one), drops the connection and takes the next, or waits for the client to close.
//
// The frame builders below make frames as the protocol lays them out (10-byte header,
// items of a 4-byte length and their bytes, zlib level 9 over the payload on request),
// independently of the engine's own code.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarne::test {

using TBytes = std::vector<uint8_t>;

template <class T>
TBytes Item(T value) {
    TBytes item(4 + sizeof value);
    const uint32_t length = sizeof value;
    std::copy_n(reinterpret_cast<const uint8_t*>(&length), 4, item.begin());
    std::copy_n(reinterpret_cast<const uint8_t*>(&value), sizeof value, item.begin() + 4);
    return item;
}
TBytes TextItem(const std::string& text);
TBytes BytesItem(const TBytes& bytes);
// A frame of code with the items one after another; compressed: the payload as one zlib
// stream of level 9.
TBytes Frame(uint16_t code, const std::vector<TBytes>& items = {}, bool compressed = false);
// The payload of a frame the peer received (inflated when compressed).
TBytes PayloadOf(const TBytes& frame, bool compressed);
// Hex bytes as "13 00 00 00"; the reverse.
std::string Hex(const TBytes& bytes);
TBytes FromHex(const std::string& text);

class TScriptedPeer {
public:
    TScriptedPeer();
    ~TScriptedPeer();
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    int Port() const { return ListenPort; }

    // The steps, in order; Start runs them.
    void Expect(const TBytes& frame);
    // A frame whose bytes check looks at (and records a failure with ADD_FAILURE).
    void ExpectFrame(std::function<void(const TBytes& frame)> check);
    void Send(const TBytes& bytes);
    // Closes the connection and accepts the next one.
    void Drop();
    // Closes the connection; the script goes on without one (its last step, usually).
    void Hangup();
    // Sends nothing for this long.
    void Pause(int milliseconds);
    // The client closes its end (its next read finds the end of the stream).
    void ExpectClosed();

    void Start();
    // Waits for the script to end; a step the client never met is a failure. A failed step
    // ends the script and closes the connection and the listener, so that the client fails
    // instead of waiting for a reply that never comes.
    void Finish();

    // Every frame the client sent, in order; the connections accepted.
    std::vector<TBytes> Received() const;
    int Connections() const;
    std::vector<std::string> Failures() const;

private:
    struct TStep {
        enum { Expect, Check, Send, Drop, Hangup, Pause, Closed } Kind;
        TBytes Bytes;
        std::function<void(const TBytes&)> Checker;
    };
    void Run();
    void RunSteps();
    bool Accept();
    bool ReadFrame(TBytes& frame);
    bool ReadBytes(uint8_t* to, size_t length);
    void Fail(const std::string& text);
    void CloseClient();

    int ListenPort = 0;
    int Listener = -1;
    int Client = -1;
    std::vector<TStep> Steps;
    std::thread Runner;
    mutable std::mutex Lock;
    std::vector<TBytes> Frames;
    std::vector<std::string> Problems;
    int Accepted = 0;
};

}  // namespace quarne::test
