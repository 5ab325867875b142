/*
 * Keeps a private copy of a whole reply frame, so its items can still be read once the channel has
 * gone on to another reply. It also tells which request codes leave the cursor's position alone; a
 * code not listed counts as moving it.
 */
#include "engine/session/remote_read_ahead.h"

#include <cstring>

#include "engine/wire/request_codes.h"

namespace quarne {

bool TRemoteReadAhead::MovesCursor(uint16_t code) {
    auto within = [code](uint16_t first, uint16_t last) { return code >= first && code <= last; };
    switch (code) {
    case REQUEST_CLONECURSOR:
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_TABLEISLOCKED:
    case REQUEST_RECORDISLOCKED:
    case REQUEST_CALLBACKRESPONSE:
    case REQUEST_TEXTINDEXPARAMS:
        return false;
    default:
        // Unlocks and semaphores, the data header; auto-increment, BLOBs and filters; the
        // buffered loads and saves.
        return !within(REQUEST_WRITEUNLOCKTABLE, REQUEST_GETDATAHEADER) &&
               !within(REQUEST_SUPPRESSAUTOINC, REQUEST_ADDCALLBACKFILTER) &&
               !within(REQUEST_BEGINBUFFERLOAD, REQUEST_BEGINBUFFERSAVE);
    }
}

void TRemoteReadAhead::Fill() {
    const TFrameHeader& reply = Channel.ReplyFrameHeader();
    Buffer.Reserve(reply.Total);
    std::memcpy(Buffer.Data(), Channel.ReplyFrame(), reply.Total);
    Held = reply;
    // The copy includes the frame header, so reading starts just behind it.
    Position = FrameHeaderSize;
}

bool TRemoteReadAhead::NextItem(const uint8_t*& data, uint32_t& length) {
    if (Remaining() == 0) return false;
    if (Remaining() < 4) Broken();
    std::memcpy(&length, Buffer.Data() + Position, 4);
    // Comparing with what remains after the prefix avoids an overflow in 4 + length. A 5-byte item
    // advances Position by 9.
    if (length > Remaining() - 4) Broken();
    // Points into Buffer, so the item is valid only until the next Fill.
    data = Buffer.Data() + Position + 4;
    Position += 4 + length;
    return true;
}

}  // namespace quarne
