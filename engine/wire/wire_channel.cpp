/*
 * Builds request frames in a buffer, sends them in chunks, and reads each reply into another
 * buffer that the caller then walks item by item. A request goes through ResetRequest, the Write
 * calls, FinishRequest and WriteRequest; ReadReply then fills the state that the reply readers
 * advance through ReplyPosition. Failures leave through Lost (connection gone) or OutOfStep (frame
 * not to be relied on), and both close the stream before they raise, so a caller that catches the
 * error finds the channel unconnected.
 */
#include "engine/wire/wire_channel.h"

#include <zlib.h>

#include <chrono>
#include <cstring>

#include "engine/storage/compression.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/memory_blocks.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

using TClock = std::chrono::steady_clock;

int64_t MillisecondsSince(TClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

}  // namespace

// Inflates through a fixed stack chunk, so memory use follows the real output and not a size
// claimed by the peer. A stream that yields 40000 bytes arrives as 16384, 16384 and 7232.
bool InflateBounded(const uint8_t* source, size_t length, size_t bound, std::vector<uint8_t>& out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    out.clear();
    uint8_t chunk[16384];
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(length);
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - stream.avail_out;
        // Tested before the append, so out holds at most bound bytes even when a small input
        // inflates to a huge output.
        if (out.size() + produced > bound) {
            result = Z_BUF_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // the input ended early
    }
    // Z_STREAM_END alone would accept extra bytes after the stream; input left over makes the
    // result false.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

// Field by field because the struct is padded after its 2-byte Code: copying it whole would put
// PayloadLength at offset 8 instead of 6.
void PackFrameHeader(const TFrameHeader& header, uint8_t* to) {
    std::memcpy(to, &header.Total, 4);
    std::memcpy(to + 4, &header.Code, 2);
    std::memcpy(to + 6, &header.PayloadLength, 4);
}

TFrameHeader UnpackFrameHeader(const uint8_t* from) {
    TFrameHeader header;
    std::memcpy(&header.Total, from, 4);
    std::memcpy(&header.Code, from + 4, 2);
    std::memcpy(&header.PayloadLength, from + 6, 4);
    return header;
}

TFrameBuffer::~TFrameBuffer() { ResizeBlockBuffer(0, FrameBufferStep, Bytes, Size); }

// Grows but does not shrink, so later frames reuse the block. Growing may move it: take Data()
// again after a call, and keep no older pointer.
void TFrameBuffer::Reserve(int64_t size) {
    if (size > Size) ResizeBlockBuffer(size, FrameBufferStep, Bytes, Size);
}

void TWireChannel::Attach(std::unique_ptr<platform::TNetStream> stream) {
    Stream = std::move(stream);
}

// The stream goes first, so the handler already sees Connected() as false. The handler also runs
// when there was no stream to close.
void TWireChannel::Close() {
    Stream.reset();
    if (OnClosed) OnClosed();
}

void TWireChannel::OutOfStep(uint16_t code) {
    Close();
    RaiseErrorWithContext(code, ServerName);
}

void TWireChannel::Lost() {
    Close();
    RaiseErrorWithContext(QUARNE_REMOTECOMMLOST, ServerName);
}

void TWireChannel::TraceLine(const std::string& line) const {
    if (!Trace) return;
    try {
        Trace(line);
    } catch (...) {
        // Nothing a trace handler does may break an exchange.
    }
}

// Leaves the request code and the buffer's bytes alone; the next items overwrite the old ones from
// offset 10.
void TWireChannel::ResetRequest() {
    RequestPosition = FrameHeaderSize;
    RequestHeader.PayloadLength = 0;
    RequestHeader.Total = FrameHeaderSize;
}

// Appends one item at RequestPosition. A 4-byte value written first puts its length at offsets 10
// to 13 and its bytes at 14 to 17, and moves the position to 18.
void TWireChannel::WriteRequestData(const void* bytes, uint32_t length) {
    // Summed in 64 bits: a length near the 32-bit limit would otherwise wrap to a small end and
    // pass the size check.
    const uint64_t end = uint64_t(RequestPosition) + 4 + length;
    if (end > MaxFrameSize) RaiseErrorWithContext(QUARNE_COMPRESS, ServerName);
    Request.Reserve(static_cast<int64_t>(end));
    std::memcpy(Request.Data() + RequestPosition, &length, 4);
    if (length > 0) std::memcpy(Request.Data() + RequestPosition + 4, bytes, length);
    RequestPosition = static_cast<uint32_t>(end);
}

void TWireChannel::WriteRequestText(const std::string& text) {
    WriteRequestData(text.data(), static_cast<uint32_t>(text.size()));
}

void TWireChannel::FinishRequest() { Finish(Request, RequestHeader, RequestPosition); }

// Run once per built frame: with compression on, the items are replaced by their packed form, and
// a second run would pack that again.
void TWireChannel::Finish(TFrameBuffer& buffer, TFrameHeader& header, uint32_t& position) {
    // A request without items has reserved nothing yet, and the header still needs its 10 bytes.
    buffer.Reserve(FrameHeaderSize);
    uint32_t payload = position - FrameHeaderSize;
    if (CompressionApplies()) {
        std::vector<uint8_t> packed;
        try {
            packed = CompressBlock(buffer.Data() + FrameHeaderSize, payload);
        } catch (const EEngineError&) {
            OutOfStep(QUARNE_COMPRESS);
        }
        // Data that does not compress can come out larger than it went in, so a payload that
        // fitted before is measured again.
        if (packed.size() > MaxFrameSize - FrameHeaderSize) OutOfStep(QUARNE_COMPRESS);
        payload = static_cast<uint32_t>(packed.size());
        buffer.Reserve(FrameHeaderSize + payload);
        std::memcpy(buffer.Data() + FrameHeaderSize, packed.data(), payload);
        // The position follows the packed payload, so SaveRequest on a finished request copies
        // exactly the bytes that WriteRequest sends.
        position = FrameHeaderSize + payload;
    }
    header.PayloadLength = payload;
    header.Total = FrameHeaderSize + payload;
    PackFrameHeader(header, buffer.Data());
}

// Copies the bytes up to the write position, so it serves a half-built request as well as a
// finished one. A request whose buffer was never reserved gives empty Bytes.
TSavedRequest TWireChannel::SaveRequest() const {
    TSavedRequest saved;
    saved.Header = RequestHeader;
    saved.WritePosition = RequestPosition;
    if (Request.Data() != nullptr)
        saved.Bytes.assign(Request.Data(), Request.Data() + RequestPosition);
    return saved;
}

void TWireChannel::RestoreRequest(const TSavedRequest& saved) {
    RequestHeader = saved.Header;
    RequestPosition = saved.WritePosition;
    Request.Reserve(static_cast<int64_t>(saved.Bytes.size()));
    if (!saved.Bytes.empty()) std::memcpy(Request.Data(), saved.Bytes.data(), saved.Bytes.size());
}

void TWireChannel::WriteRequest() { WriteFrame(Request, RequestHeader); }

void TWireChannel::WriteCallbackResponse(std::initializer_list<uint8_t> flags) {
    TFrameHeader header;
    header.Code = REQUEST_CALLBACKRESPONSE;
    uint32_t position = FrameHeaderSize;
    // Room for the whole answer is made up front, 5 bytes a flag, so the loop can write without
    // growing the buffer. Two flags take 10 + 10 = 20 bytes before any compression.
    Answer.Reserve(FrameHeaderSize + 5 * flags.size());
    for (const uint8_t flag : flags) {
        const uint32_t length = 1;
        std::memcpy(Answer.Data() + position, &length, 4);
        Answer.Data()[position + 4] = flag;
        position += 5;
    }
    Finish(Answer, header, position);
    WriteFrame(Answer, header);
}

// Sends header.Total bytes, so Finish must have run on the same buffer and header. A total of
// 150000 goes out as 65536, 65536 and 18928. The trace line is written once the last chunk is out.
void TWireChannel::WriteFrame(const TFrameBuffer& buffer, const TFrameHeader& header) {
    const auto start = TClock::now();
    const uint32_t total = header.Total;
    try {
        size_t sent = 0;
        while (sent < total) {
            if (!Connected()) Lost();
            const size_t chunk = std::min<size_t>(FrameChunkSize, total - sent);
            Stream->Write(buffer.Data() + sent, chunk);
            sent += chunk;
        }
    } catch (const platform::ESocketError&) {
        Lost();
    }
    TraceLine("Send request - Code: " + RequestCodeName(header.Code) +
              " Size: " + std::to_string(total) +
              " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
}

void TWireChannel::WaitForData() {
    // A time-out means a peer still at work; only a lost connection ends the wait.
    while (!Stream->WaitForData(TimeoutSeconds * 1000))
        if (!Connected()) Lost();
}

// A read may bring fewer bytes than asked for, so the loop goes on until length bytes are in. Zero
// bytes after a successful wait means the peer has closed.
void TWireChannel::ReadFully(uint8_t* to, size_t length) {
    size_t got = 0;
    while (got < length) {
        if (!Connected()) Lost();
        WaitForData();
        const size_t read = Stream->Read(to + got, std::min(FrameChunkSize, length - got));
        if (read == 0) Lost();
        got += read;
    }
}

// Reads the 4-byte total first, since it tells how much more to wait for, then the rest of the
// frame in one go.
void TWireChannel::ReadReply() {
    const auto start = TClock::now();
    uint8_t headerBytes[FrameHeaderSize];
    try {
        if (!Connected()) Lost();
        ReadFully(headerBytes, 4);
        uint32_t total;
        std::memcpy(&total, headerBytes, 4);
        // Must come before Reserve and before total - 4: a total under 4 would wrap to almost 4
        // GB.
        if (total < FrameHeaderSize || total > MaxFrameSize) OutOfStep(QUARNE_UNCOMPRESS);
        Reply.Reserve(total);
        std::memcpy(Reply.Data(), headerBytes, 4);
        ReadFully(Reply.Data() + 4, total - 4);
    } catch (const platform::ESocketError&) {
        Lost();
    }
    ReplyHeader = UnpackFrameHeader(Reply.Data());
    // The subtraction cannot wrap, as the total is known to be at least 10 by now.
    if (ReplyHeader.PayloadLength != ReplyHeader.Total - FrameHeaderSize)
        OutOfStep(QUARNE_UNCOMPRESS);
    ReplyPosition = FrameHeaderSize;
    // An empty payload is taken as it is, without asking for a zlib stream.
    if (CompressionApplies() && ReplyHeader.PayloadLength > 0) {
        std::vector<uint8_t> payload;
        // Inflates into a separate vector because the source lies in Reply itself, which is
        // overwritten below. The bound leaves out the header, so the rebuilt frame stays within
        // MaxFrameSize.
        if (!InflateBounded(Reply.Data() + FrameHeaderSize, ReplyHeader.PayloadLength,
                           MaxFrameSize - FrameHeaderSize, payload))
            OutOfStep(QUARNE_UNCOMPRESS);
        // From here the header describes the inflated frame; ReplyBytesLeft and the item readers
        // count with these lengths, and the trace line shows this size rather than the one
        // received.
        ReplyHeader.PayloadLength = static_cast<uint32_t>(payload.size());
        ReplyHeader.Total = FrameHeaderSize + ReplyHeader.PayloadLength;
        Reply.Reserve(ReplyHeader.Total);
        if (!payload.empty())
            std::memcpy(Reply.Data() + FrameHeaderSize, payload.data(), payload.size());
        PackFrameHeader(ReplyHeader, Reply.Data());
    }
    const std::string name = ReplyHeader.Code == 0 ? "QUARNE_NONE" : ErrorCodeName(ReplyHeader.Code);
    TraceLine("Receive reply - Code: " + name + " Size: " + std::to_string(ReplyHeader.Total) +
              " Total Time: " + std::to_string(MillisecondsSince(start)) + " msecs");
}

// Before the first reply Total is 0 and the position 10; the test gives 0 there instead of a
// wrapped difference.
uint32_t TWireChannel::ReplyBytesLeft() const {
    return ReplyHeader.Total > ReplyPosition ? ReplyHeader.Total - ReplyPosition : 0;
}

uint32_t TWireChannel::ReadReplyData(void* destination, uint32_t capacity) {
    if (ReplyBytesLeft() < 4) OutOfStep(QUARNE_UNCOMPRESS);
    uint32_t length;
    std::memcpy(&length, Reply.Data() + ReplyPosition, 4);
    // Compared by subtraction, which the check above makes possible: adding 4 to a huge length
    // could wrap. With 12 bytes left, a length of 8 passes and 9 does not.
    if (length > ReplyBytesLeft() - 4 || length > capacity) OutOfStep(QUARNE_UNCOMPRESS);
    if (length > 0) std::memcpy(destination, Reply.Data() + ReplyPosition + 4, length);
    ReplyPosition += 4 + length;
    return length;
}

// A longer item already fails on the capacity in ReadReplyData; the comparison here catches a
// shorter one.
void TWireChannel::ReadReplyExact(void* destination, uint32_t length) {
    if (ReadReplyData(destination, length) != length) OutOfStep(QUARNE_UNCOMPRESS);
}

std::string TWireChannel::ReadReplyText() {
    char text[MaxTextItem];
    const uint32_t length = ReadReplyData(text, MaxTextItem);
    return std::string(text, length);
}

// An empty item returns true with length 0, so it is not mistaken for the end of the payload. One
// to three leftover bytes cannot hold a length and count as out of step.
bool TWireChannel::NextReplyItem(const uint8_t*& data, uint32_t& length) {
    if (ReplyBytesLeft() == 0) return false;
    if (ReplyBytesLeft() < 4) OutOfStep(QUARNE_UNCOMPRESS);
    std::memcpy(&length, Reply.Data() + ReplyPosition, 4);
    if (length > ReplyBytesLeft() - 4) OutOfStep(QUARNE_UNCOMPRESS);
    data = Reply.Data() + ReplyPosition + 4;
    ReplyPosition += 4 + length;
    return true;
}

}  // namespace quarne
