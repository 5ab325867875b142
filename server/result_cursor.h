// The items of a cursor as the client takes them: the parameters, open reply, state and
// field descriptors of a SELECT's result cursor (from the prepare and execute replies) and
// of the table cursors a client opens (their open and clone replies, the state that ends
// every moving reply). The requests on cursors are served by cursor_requests.h.
//
// Contract:
// - WriteParams, WriteOpen and WriteDescriptors write the result's items into the reply
//   being built: the cursor parameters (handle, table name, exclusive, in-memory,
//   temporary, result cursor, SQL source), the open reply (the table information when
//   withInformation, which a result always has: the client's result lives on a directory
//   of its own, where its table is opened once; the cursor state; the index slot) and the
//   field descriptors (each computed field followed by the length and the bytes of its
//   expression). WriteState writes the cursor state.
// - MaxReadAhead and MaxBlockBytes bound what one reply of records holds, so that it fits
//   in a frame.
// - This class keeps no state of its own.
#pragma once

#include <cstdint>

#include "engine/wire/server_channel.h"

namespace quarne {
class TDataCursor;
}

namespace quarne::server {

class TResultCursor {
public:
    // The most entries one read-ahead reply holds for records of recordSize bytes.
    static int32_t MaxReadAhead(uint32_t recordSize);
    // The most record bytes one record block's reply holds.
    static uint32_t MaxBlockBytes();

    static void WriteParams(TServerChannel& channel, uint32_t handle, const TDataCursor& cursor);
    static void WriteOpen(TServerChannel& channel, TDataCursor& cursor, bool withInformation = true);
    static void WriteState(TServerChannel& channel, TDataCursor& cursor);
    static void WriteDescriptors(TServerChannel& channel, const TDataCursor& cursor);
};

}  // namespace quarne::server
