// The items the cursor requests share, read and checked on the server's side: the position
// items that open every navigating request (the client's position key, BOF and EOF after
// the handle the dispatcher has read), keys, bookmarks and record images.
//
// Contract:
// - Every reader checks the item's length before it copies a byte: a key of another length
//   than the index's key size, a bookmark or position key of another length than the
//   cursor's bookmark size, a record of another length than the cursor's record size raise
//   EMalformedRequest (answered 11299), and nothing has moved.
// - TakePosition puts the server's cursor where the client stands: the client may have
//   read ahead of the server's last answer, or moved through what it had read ahead. A
//   cursor that already stands there is not moved (its read-ahead cache stays warm).
// - RequireOpen raises 10032 with the cursor's context for a cursor that is not open: a
//   handle stays valid while its cursor is closed, and nothing may then touch its table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/index_descriptor.h"
#include "engine/wire/server_channel.h"

namespace quarne {
class TDataCursor;
}

namespace quarne::server {

class TCursorItems {
public:
    using TKey = std::array<uint8_t, MaxIndexKeySize>;

    static void RequireOpen(const TDataCursor& cursor);
    // Reads the position key, BOF and EOF and puts the cursor there (RequireOpen first).
    static void TakePosition(TServerChannel& channel, TDataCursor& cursor);
    // A bookmark of the cursor's bookmark size; the rest of the buffer is zeros.
    static TKey ReadBookmark(TServerChannel& channel, const TDataCursor& cursor);
    // A key of the current index's key size; the rest of the buffer is zeros.
    static TKey ReadKey(TServerChannel& channel, const TDataCursor& cursor);
    // A record image of the cursor's record size.
    static std::vector<uint8_t> ReadRecord(TServerChannel& channel, const TDataCursor& cursor);
    // One byte, as a flag.
    static bool ReadFlag(TServerChannel& channel) { return channel.ReadValue<uint8_t>() != 0; }

private:
    static TKey ReadSized(TServerChannel& channel, uint32_t size, const char* what);
};

}  // namespace quarne::server
