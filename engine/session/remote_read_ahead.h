// TRemoteReadAhead: a remote cursor's read-ahead. A next or prior request asks the server
// for up to the cursor's read-ahead count of records; the whole reply is copied here and
// later reads in the same direction take its entries (result, cursor state, record) one by
// one without a request of their own.
//
// Whether the entries still stand for what the server would answer is told by the saved
// request header: the 10-byte header of the last request of the cursor that can move it.
// Requests that cannot (flushing, cloning, filters, BLOBs, full-text and callback answers:
// MovesCursor false) leave it as it was, so read-ahead data survives them; any other
// request, a read in the other direction included, replaces it and so makes the buffered
// entries unusable (Needed is true).
//
// The buffer is a TFrameBuffer: it grows zero-filled in 32,768-byte steps to the reply's
// length and is kept until the cursor goes. Reading past what it holds raises 15002 and
// closes the connection (TRemoteItems).
//
// Owned by one remote cursor and used by its thread only.
#pragma once

#include <cstdint>

#include "engine/session/remote_items.h"
#include "engine/wire/wire_channel.h"

namespace quarne {

class TRemoteReadAhead final : public TRemoteItems {
public:
    using TRemoteItems::TRemoteItems;

    // False for the requests that do not move a cursor.
    static bool MovesCursor(uint16_t code);

    // A request the cursor writes: its header is kept when it can move the cursor.
    void NoteRequest(const TFrameHeader& header) {
        if (MovesCursor(header.Code)) SavedHeader = header;
    }
    uint16_t LastRequestCode() const { return SavedHeader.Code; }
    const TFrameHeader& SavedRequestHeader() const { return SavedHeader; }

    // True when a read with request code must ask the server: nothing left, or the entries
    // came from another request.
    bool Needed(uint16_t code) const { return Remaining() == 0 || LastRequestCode() != code; }
    // Copies the channel's current reply, header included; reading starts after the header.
    void Fill();
    // The entries are of no more use (the cursor closes).
    void Drop() { Position = Held.Total; }
    uint32_t Remaining() const { return Held.Total > Position ? Held.Total - Position : 0; }
    // The header of the reply held.
    const TFrameHeader& HeldReply() const { return Held; }
    int64_t Capacity() const { return Buffer.Capacity(); }

    bool NextItem(const uint8_t*& data, uint32_t& length) override;

private:
    TFrameBuffer Buffer;
    TFrameHeader Held;
    uint32_t Position = 0;
    TFrameHeader SavedHeader;
};

}  // namespace quarne
