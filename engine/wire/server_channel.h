// The server's end of one remote-protocol connection: it reads the request frames a client
// sends and writes the reply frames (the frames of wire_channel.h, docs/protocol.md), over a
// byte stream it owns.
//
// Contract:
// - ReadRequest takes one whole frame. Every length is checked before it is used, with the
//   client's own bounds: a total below 10 or above MaxFrameSize, a payload length other
//   than total - 10, a compressed payload that is no whole zlib stream or inflates beyond
//   MaxFrameSize is malformed; the connection is then closed. A connection that ends or
//   fails (another thread may end it with ShutdownConnection) reads as closed.
// - The request's items are read in order; an item that is missing, longer than the bytes
//   left, of another width than a number's, or longer than its place raises
//   EMalformedRequest, which the caller answers (11299) before it runs anything.
// - No call raises an engine error or touches the process-wide error context, so a
//   connection's thread reads and writes without the engine's lock.
// - Compression follows SetCompressed (the client's announcement), for requests and
//   replies alike; the connect and reconnect exchanges come before it is set.
//
// One thread uses a channel at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/wire/wire_channel.h"
#include "platform/net/net_stream.h"

namespace quarne {

class EMalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TServerChannel {
public:
    enum class TRead { Frame, Closed, Malformed };

    void Attach(std::unique_ptr<platform::TNetStream> stream) { Stream = std::move(stream); }
    bool Connected() const { return Stream && Stream->Connected(); }
    void Close() { Stream.reset(); }
    void SetCompressed(bool value) { Compressed = value; }
    bool CompressedPayloads() const { return Compressed; }

    // Waits for one request frame of at most maxTotal bytes (a longer one is malformed).
    // With idleLimitMs of 0 or more, a frame that has not come whole within that time
    // reads as closed (and the connection is closed); otherwise the wait has no end, since
    // a client may stay idle.
    TRead ReadRequest(uint32_t maxTotal = MaxFrameSize, int idleLimitMs = -1);
    uint16_t RequestCode() const { return Header.Code; }
    // The frame as it arrived, header and payload, before any inflating.
    const std::vector<uint8_t>& ReceivedFrame() const { return Received; }

    bool AtEnd() const { return Position >= Payload.size(); }
    // The length of the next item, which must be there.
    uint32_t NextItemLength() const;
    // The next item, exactly length bytes long.
    void ReadExact(void* destination, uint32_t length);
    template <class T>
    T ReadValue() {
        T value{};
        ReadExact(&value, sizeof value);  // little-endian hosts only, as the engine
        return value;
    }
    // The next item as a text of at most limit bytes.
    std::string ReadText(uint32_t limit = MaxTextItem);
    // The next item's bytes, of whatever length the frame holds.
    std::string ReadBytes() { return ReadText(MaxFrameSize); }

    // Reply building: the result code, the items, then SendReply.
    void BeginReply(uint16_t code);
    void WriteItem(const void* bytes, uint32_t length);
    template <class T>
    void WriteValue(T value) {
        WriteItem(&value, sizeof value);
    }
    void WriteText(const std::string& text);
    // Finishes the frame (compressing its payload when compression is on) and sends it;
    // false when the connection is gone.
    bool SendReply();
    // The whole frame SendReply sent last.
    const std::vector<uint8_t>& SentFrame() const { return Sent; }
    // Sends a finished frame as it stands (a reply kept for a repeated request).
    bool SendFrame(const std::vector<uint8_t>& frame);

    // The request being read and the reply being built, set aside while a callback frame
    // goes out and its answer comes in (both use the channel), then put back as they were,
    // so that a callback may come at any point of a request's work.
    struct TExchange {
        TFrameHeader Header;
        std::vector<uint8_t> Received;
        std::vector<uint8_t> Payload;
        size_t Position = 0;
        uint16_t ReplyCode = 0;
        std::vector<uint8_t> ReplyPayload;
    };
    TExchange SetExchangeAside();
    void PutExchangeBack(TExchange exchange);

private:
    bool ReadFully(uint8_t* to, size_t length, int64_t deadlineMs);
    TRead Malformed();

    std::unique_ptr<platform::TNetStream> Stream;
    bool Compressed = false;

    TFrameHeader Header;
    std::vector<uint8_t> Received;
    std::vector<uint8_t> Payload;
    size_t Position = 0;

    uint16_t ReplyCode = 0;
    std::vector<uint8_t> ReplyPayload;
    std::vector<uint8_t> Sent;
};

}  // namespace quarne
