// One end of a remote-protocol connection: the request it builds and sends, the reply it
// reads, over a byte stream it owns (platform/net/net_stream.h). Both ends speak the same
// frames (docs/protocol.md):
//
//   offset 0, 4 bytes  total length of the frame, these 10 header bytes included
//   offset 4, 2 bytes  request code (requests) or result code (replies)
//   offset 6, 4 bytes  payload length
//   offset 10          payload: items, each a 4-byte length and that many bytes
//
// all little-endian, packed field by field. With compression on (the session is not
// Uncompressed) the whole payload travels as one zlib stream of level 9, except while
// InsideConnect is set (the connect and reconnect exchanges).
//
// Contract: every length the peer sends is checked before it is used. A frame whose total
// is below 10 or above MaxFrameSize, whose payload length is not total - 10, whose payload
// does not inflate or inflates beyond MaxFrameSize, or an item longer than the bytes left
// or than the place it is copied to, raises 15002 (15001 when compressing a request fails)
// and closes the connection, which is out of step. A connection that fails or that the
// peer closes raises 11276 (the caller may reconnect and resend). Errors name the server
// set with SetServerName. Trace lines hold codes, sizes and times only, never a payload.
//
// One thread uses a channel at a time (the session's caller holds the components' lock).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/net_stream.h"

namespace quarne {

constexpr uint32_t FrameHeaderSize = 10;
// The largest frame either end accepts, header included, compressed or inflated.
constexpr uint32_t MaxFrameSize = 64u * 1024 * 1024;
// Buffers grow, zero-filled, in steps of this many bytes.
constexpr int64_t FrameBufferStep = 32768;
// Frames are written and read in chunks of at most this many bytes.
constexpr size_t FrameChunkSize = 65536;
// The longest text item (a name, an error context string).
constexpr uint32_t MaxTextItem = 255;

struct TFrameHeader {
    uint32_t Total = 0;
    uint16_t Code = 0;
    uint32_t PayloadLength = 0;
};

void PackFrameHeader(const TFrameHeader& header, uint8_t* to);
TFrameHeader UnpackFrameHeader(const uint8_t* from);

// Inflates one whole zlib stream into at most bound bytes; false when the stream is damaged,
// incomplete, followed by other bytes, or inflates to more than bound.
bool InflateBounded(const uint8_t* source, size_t length, size_t bound, std::vector<uint8_t>& out);

// A malloc block that grows in FrameBufferStep steps and is kept until the owner goes.
class TFrameBuffer {
public:
    TFrameBuffer() = default;
    ~TFrameBuffer();
    TFrameBuffer(const TFrameBuffer&) = delete;
    TFrameBuffer& operator=(const TFrameBuffer&) = delete;
    void Reserve(int64_t size);
    uint8_t* Data() const { return Bytes; }
    int64_t Capacity() const { return Size; }

private:
    uint8_t* Bytes = nullptr;
    int64_t Size = 0;
};

// A request kept aside while another exchange (the reconnect) uses the channel.
struct TSavedRequest {
    TFrameHeader Header;
    uint32_t WritePosition = 0;
    std::vector<uint8_t> Bytes;
};

class TWireChannel {
public:
    using TTraceSink = std::function<void(const std::string& line)>;

    void SetServerName(const std::string& name) { ServerName = name; }
    // Lines go to sink; nullptr traces nothing.
    void SetTrace(TTraceSink sink) { Trace = std::move(sink); }
    // Compression of later requests and replies (except inside a connect).
    void SetCompressed(bool value) { Compressed = value; }
    bool InsideConnect = false;
    // Each wait for data lasts this long; a wait that times out waits again, so a live
    // peer working on a long request is waited for (a dead one fails by keep-alive).
    int32_t TimeoutSeconds = 300;

    // Called whenever the channel closes its connection, on a failure or when asked.
    void SetClosedHandler(std::function<void()> handler) { OnClosed = std::move(handler); }

    void Attach(std::unique_ptr<platform::TNetStream> stream);
    bool Connected() const { return Stream && Stream->Connected(); }
    void Close();

    // Request building: the code, then ResetRequest, the items, FinishRequest.
    void SetRequestCode(uint16_t code) { RequestHeader.Code = code; }
    uint16_t RequestCode() const { return RequestHeader.Code; }
    void ResetRequest();
    void WriteRequestData(const void* bytes, uint32_t length);
    template <class T>
    void WriteRequestValue(T value) {
        WriteRequestData(&value, sizeof value);  // little-endian hosts only, as the engine
    }
    void WriteRequestText(const std::string& text);
    // Fills the header and compresses the payload when compression applies.
    void FinishRequest();
    const TFrameHeader& RequestFrameHeader() const { return RequestHeader; }
    const uint8_t* RequestBytes() const { return Request.Data(); }

    TSavedRequest SaveRequest() const;
    void RestoreRequest(const TSavedRequest& saved);

    // The finished request goes out in chunks of at most FrameChunkSize bytes.
    void WriteRequest();
    // The answer to a server callback: REQUEST_CALLBACKRESPONSE with one 1-byte item per
    // flag, built in a buffer of its own, so that the request being served stays whole
    // (a reconnection sends it again, never the answer).
    void WriteCallbackResponse(std::initializer_list<uint8_t> flags);
    // Waits for and reads one reply frame, checks its lengths and inflates its payload.
    void ReadReply();

    uint16_t GetReplyCode() const { return ReplyHeader.Code; }
    const TFrameHeader& ReplyFrameHeader() const { return ReplyHeader; }
    // Bytes of the reply's payload not read yet.
    uint32_t ReplyBytesLeft() const;
    // Copies the next item into destination, which has room for capacity bytes, and
    // returns its length.
    uint32_t ReadReplyData(void* destination, uint32_t capacity);
    // The next item, which must be exactly length bytes long (a number, a record).
    void ReadReplyExact(void* destination, uint32_t length);
    template <class T>
    T ReadReplyValue() {
        T value{};
        ReadReplyExact(&value, sizeof value);
        return value;
    }
    // The next item as a text of at most MaxTextItem bytes.
    std::string ReadReplyText();
    // The next item in place (valid until the next reply is read); false when the payload
    // is spent. An item longer than the bytes left is out of step (15002).
    bool NextReplyItem(const uint8_t*& data, uint32_t& length);
    // The whole reply as read (header and inflated payload), ReplyFrameHeader().Total bytes.
    const uint8_t* ReplyFrame() const { return Reply.Data(); }

    // Raises code (15001 or 15002) after closing the connection.
    [[noreturn]] void OutOfStep(uint16_t code);

private:
    [[noreturn]] void Lost();
    // Fills header and payload of a frame in buffer (position: the end of its items) and
    // compresses the payload when compression applies.
    void Finish(TFrameBuffer& buffer, TFrameHeader& header, uint32_t& position);
    void WriteFrame(const TFrameBuffer& buffer, const TFrameHeader& header);
    void WaitForData();
    void ReadFully(uint8_t* to, size_t length);
    void TraceLine(const std::string& line) const;
    bool CompressionApplies() const { return Compressed && !InsideConnect; }

    std::unique_ptr<platform::TNetStream> Stream;
    std::string ServerName;
    TTraceSink Trace;
    std::function<void()> OnClosed;
    bool Compressed = false;

    TFrameHeader RequestHeader;
    uint32_t RequestPosition = FrameHeaderSize;
    TFrameBuffer Request;
    TFrameBuffer Answer;

    TFrameHeader ReplyHeader;
    uint32_t ReplyPosition = FrameHeaderSize;
    TFrameBuffer Reply;
};

}  // namespace quarne
