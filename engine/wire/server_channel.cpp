/*
 * Reads length-prefixed request frames from a stream, hands out their items in order, and builds
 * and sends the reply frame. ReadRequest fills Payload and sets Position to 0; the item readers
 * then move Position forward. BeginReply must come before the WriteItem calls of a reply, and
 * SendReply packs what they gathered. A bad frame closes the connection, while a bad item throws
 * EMalformedRequest and leaves closing to the caller.
 */
#include "engine/wire/server_channel.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quarne {

namespace {

// A steady clock, so setting the system time does not move a deadline.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// deadlineMs is a point on the NowMs clock, not a span, so bytes that trickle in do not extend it;
// a negative value means no deadline. On false, part of the buffer may already be filled.
bool TServerChannel::ReadFully(uint8_t* to, size_t length, int64_t deadlineMs) {
    size_t got = 0;
    try {
        while (got < length) {
            if (!Connected()) return false;
            int waitMs = 60000;
            if (deadlineMs >= 0) {
                const int64_t left = deadlineMs - NowMs();
                if (left <= 0) {
                    Close();
                    return false;
                }
                // Waits last at most a minute, so Connected is asked again even without a
                // deadline.
                waitMs = static_cast<int>(std::min<int64_t>(left, waitMs));
            }
            // A time-out without a deadline only means an idle client; the connection's end
            // ends the wait.
            if (!Stream->WaitForData(waitMs)) continue;
            const size_t read = Stream->Read(to + got, std::min(FrameChunkSize, length - got));
            if (read == 0) return false;
            got += read;
        }
    } catch (const platform::ESocketError&) {
        return false;
    }
    return true;
}

// Once a length cannot be believed, the start of the next frame is unknown, so the connection
// cannot go on.
TServerChannel::TRead TServerChannel::Malformed() {
    Close();
    return TRead::Malformed;
}

TServerChannel::TRead TServerChannel::ReadRequest(uint32_t maxTotal, int idleLimitMs) {
    Payload.clear();
    Position = 0;
    // One deadline covers both the length and the rest of the frame.
    const int64_t deadline = idleLimitMs >= 0 ? NowMs() + idleLimitMs : -1;
    uint8_t head[4];
    if (!ReadFully(head, 4, deadline)) return TRead::Closed;
    uint32_t total;
    std::memcpy(&total, head, 4);
    // Checked before the buffer is sized by it. It also proves that the limit is at least
    // FrameHeaderSize, so the subtractions below cannot wrap.
    if (total < FrameHeaderSize || total > std::min(maxTotal, MaxFrameSize)) return Malformed();
    Received.resize(total);
    std::memcpy(Received.data(), head, 4);
    if (!ReadFully(Received.data() + 4, total - 4, deadline)) return TRead::Closed;
    Header = UnpackFrameHeader(Received.data());
    if (Header.PayloadLength != total - FrameHeaderSize) return Malformed();
    const uint8_t* payload = Received.data() + FrameHeaderSize;
    if (Compressed && Header.PayloadLength > 0) {
        // The inflated payload gets the same bound as a plain one, however small its packed form.
        if (!InflateBounded(payload, Header.PayloadLength,
                            std::min(maxTotal, MaxFrameSize) - FrameHeaderSize, Payload))
            return Malformed();
    } else {
        Payload.assign(payload, payload + Header.PayloadLength);
    }
    return TRead::Frame;
}

// Looks without moving Position. Position never passes the end of Payload, as it moves only by
// lengths checked here, so the subtractions cannot wrap. With 10 bytes left, a length of 6 passes
// and 7 throws.
uint32_t TServerChannel::NextItemLength() const {
    if (Payload.size() - Position < 4) throw EMalformedRequest("an item is missing");
    uint32_t length;
    std::memcpy(&length, Payload.data() + Position, 4);
    if (length > Payload.size() - Position - 4)
        throw EMalformedRequest("an item is longer than its frame");
    return length;
}

void TServerChannel::ReadExact(void* destination, uint32_t length) {
    // Throws before anything is copied or Position moves.
    if (NextItemLength() != length) throw EMalformedRequest("an item has the wrong width");
    if (length > 0) std::memcpy(destination, Payload.data() + Position + 4, length);
    Position += 4 + length;
}

std::string TServerChannel::ReadText(uint32_t limit) {
    const uint32_t length = NextItemLength();
    if (length > limit) throw EMalformedRequest("a text item is too long");
    std::string text(reinterpret_cast<const char*>(Payload.data() + Position + 4), length);
    Position += 4 + length;
    return text;
}

// Moves the buffers out, with the Position that belongs to them, and leaves the channel empty for
// another exchange until PutExchangeBack.
TServerChannel::TExchange TServerChannel::SetExchangeAside() {
    TExchange exchange{Header, std::move(Received), std::move(Payload), Position, ReplyCode,
                       std::move(ReplyPayload)};
    // A moved-from vector has no promised content, so each is cleared.
    Received.clear();
    Payload.clear();
    Position = 0;
    ReplyPayload.clear();
    return exchange;
}

void TServerChannel::PutExchangeBack(TExchange exchange) {
    Header = exchange.Header;
    Received = std::move(exchange.Received);
    Payload = std::move(exchange.Payload);
    Position = exchange.Position;
    ReplyCode = exchange.ReplyCode;
    ReplyPayload = std::move(exchange.ReplyPayload);
}

void TServerChannel::BeginReply(uint16_t code) {
    ReplyCode = code;
    // Drops the items of a reply begun but not sent.
    ReplyPayload.clear();
}

void TServerChannel::WriteItem(const void* bytes, uint32_t length) {
    // An offset and not a pointer, since resize may move the buffer; for the same reason bytes
    // must not point into ReplyPayload. A 3-byte item takes 7 bytes.
    const size_t at = ReplyPayload.size();
    ReplyPayload.resize(at + 4 + length);
    std::memcpy(ReplyPayload.data() + at, &length, 4);
    if (length > 0) std::memcpy(ReplyPayload.data() + at + 4, bytes, length);
}

void TServerChannel::WriteText(const std::string& text) {
    // A longer text is cut at MaxTextItem without an error.
    WriteItem(text.data(), static_cast<uint32_t>(std::min<size_t>(text.size(), MaxTextItem)));
}

bool TServerChannel::SendReply() {
    const uint8_t* payload = ReplyPayload.data();
    size_t length = ReplyPayload.size();
    std::vector<uint8_t> packed;
    // An empty payload goes out unpacked, as ReadRequest expects of an empty one.
    if (Compressed && length > 0) {
        // compressBound gives the worst case, so compress2 has room; packedLength then becomes the
        // size really used.
        uLongf packedLength = compressBound(static_cast<uLong>(length));
        packed.resize(packedLength);
        if (compress2(packed.data(), &packedLength, payload, static_cast<uLong>(length), 9) != Z_OK)
            return false;
        payload = packed.data();
        length = packedLength;
    }
    // Tests the length as sent, after packing, and before it is narrowed to 32 bits. Nothing has
    // been written yet.
    if (length > MaxFrameSize - FrameHeaderSize) return false;
    TFrameHeader header;
    header.Code = ReplyCode;
    header.PayloadLength = static_cast<uint32_t>(length);
    header.Total = FrameHeaderSize + header.PayloadLength;
    Sent.resize(header.Total);
    PackFrameHeader(header, Sent.data());
    if (length > 0) std::memcpy(Sent.data() + FrameHeaderSize, payload, length);
    return SendFrame(Sent);
}

// After false, part of the frame may already be sent, so no further frame can follow on this
// connection.
bool TServerChannel::SendFrame(const std::vector<uint8_t>& frame) {
    try {
        size_t sent = 0;
        while (sent < frame.size()) {
            if (!Connected()) return false;
            const size_t chunk = std::min(FrameChunkSize, frame.size() - sent);
            Stream->Write(frame.data() + sent, chunk);
            sent += chunk;
        }
    } catch (const platform::ESocketError&) {
        return false;
    }
    return true;
}

}  // namespace quarne
