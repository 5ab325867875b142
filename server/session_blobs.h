// The BLOBs a client's session holds open on the server, and the checks every BLOB item of a
// request goes through.
//
// A table cursor of the session keeps the BLOBs the client opened on it, each named by its
// handle (negative) in the fields of the record buffers the client sends; the engine cursor
// holds the values (open_blobs.h). TSessionBlobs remembers which handles the session's own
// requests were given, per cursor, so that a record the client posts may name only those
// (besides 0 and the record's stored reference): a handle the engine opened for its own
// work, or one of another cursor, is none of the client's.
//
// Contract:
// - Opened/Forget keep the registry; IsOpen answers only for a handle the registry holds AND
//   the engine cursor still holds open (a post frees the auto-free ones, a close all).
// - A session's BLOBs go with its cursors: closing the cursor (the client's close, the
//   session's Close when the client logs out or its resume window ends) frees them in the
//   engine, and the registry goes with the session.
// - Used by the session's connection thread inside the engine gate.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/wire/wire_channel.h"

namespace quarne {
class TDataCursor;
}

namespace quarne::server {

struct TCursorRequest;

// The most bytes of a BLOB value one reply carries (a frame, less room for the record, the
// other items and the compression's growth), and the most a request may grow a BLOB by.
constexpr uint32_t MaxBlobItemBytes = MaxFrameSize - MaxFrameSize / 32;

class TSessionBlobs {
public:
    // The handles the cursor no longer holds (a post freed them) are dropped first, so that
    // a cursor's entries stay within its open BLOBs.
    void Opened(uint32_t cursorHandle, const TDataCursor& cursor, int32_t blobHandle);
    // Drops the handles the cursor no longer holds open (after a free or a post).
    void Forget(uint32_t cursorHandle, const TDataCursor& cursor);
    bool IsOpen(uint32_t cursorHandle, const TDataCursor& cursor, int32_t reference) const;

private:
    std::map<uint32_t, std::set<int32_t>> Handles;
};

// For the editing requests: whether a BLOB field's negative value in a record the request
// posts names a BLOB this session opened on the request's cursor and still holds.
bool IsOpenBlobReference(const TCursorRequest& request, int32_t reference);

// The changed BLOBs that follow a post's flags from server version 31100: their count (4),
// then each one's handle (4, positive: minus the handle in the record's field), size (4)
// and, when the size is not 0, its bytes. The editing request reads the list before it
// changes anything and applies it just before the post.
class TPostedBlobs {
public:
    // Reads and checks the whole list against image (the record as the request sends it,
    // table numbering): every handle names a BLOB this session holds open on the cursor
    // that one of image's BLOB fields holds, at most once; every value's bytes are exactly
    // its size. EMalformedRequest otherwise; nothing is changed.
    void Read(TCursorRequest& request, const uint8_t* image);
    // Writes each value into its open BLOB (which the post then saves). Raises the engine's
    // errors.
    void Apply(TCursorRequest& request, uint8_t* image) const;

private:
    struct TValue {
        uint16_t FieldNo;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TValue> Values;
};

}  // namespace quarne::server
