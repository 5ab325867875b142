// The result cursor of a SELECT as the server serves it: the statement's result TDataCursor
// on the server, its items as the client takes them from the prepare and execute replies,
// and the cursor requests the client sends on it.
//
// Contract:
// - WriteParams, WriteOpen and WriteDescriptors write the result's items into the reply
//   being built: the cursor parameters (handle, table name, exclusive, in-memory,
//   temporary, result cursor, SQL source), the open reply (the table information, always:
//   the client's result lives on a directory of its own, where its table is opened once;
//   the cursor state; the index slot) and the field descriptors (each computed field
//   followed by the length and the bytes of its expression).
// - Serve runs one cursor request on the cursor (the caller has read and checked the
//   handle). A navigating request first puts the cursor where the client stands (its
//   position key, BOF and EOF), then moves it. Every count and length is checked before it
//   is used: a position key or record of another length than the cursor's, a negative count
//   or a block that would not fit in a frame raises EMalformedRequest; a read-ahead count is
//   cut to what a frame holds.
// - The cursor belongs to its statement; this class keeps no state of its own.
#pragma once

#include <cstdint>

#include "engine/wire/server_channel.h"

namespace quarne {
class TDataCursor;
}

namespace quarne::server {

class TResultCursor {
public:
    // True for the requests Serve takes.
    static bool Serves(uint16_t code);
    // The most entries one read-ahead reply holds for records of recordSize bytes.
    static int32_t MaxReadAhead(uint32_t recordSize);

    static void WriteParams(TServerChannel& channel, uint32_t handle, const TDataCursor& cursor);
    static void WriteOpen(TServerChannel& channel, TDataCursor& cursor);
    static void WriteState(TServerChannel& channel, TDataCursor& cursor);
    static void WriteDescriptors(TServerChannel& channel, const TDataCursor& cursor);

    // The request in channel, its handle read; the reply's items go to channel.
    static void Serve(uint16_t code, TServerChannel& channel, TDataCursor& cursor);

private:
    // Reads the position key, BOF and EOF and puts the cursor there.
    static void TakePosition(TServerChannel& channel, TDataCursor& cursor);
    static void ReadAhead(uint16_t code, TServerChannel& channel, TDataCursor& cursor);
    static void ReadBlock(TServerChannel& channel, TDataCursor& cursor);
    static void CurrentRecord(TServerChannel& channel, TDataCursor& cursor);
};

}  // namespace quarne::server
