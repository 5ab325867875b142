// TOpenBlobs: the BLOBs one cursor holds open, each a TBlobBuffer with its whole value in
// memory, and the handles that name them in the cursor's record buffers.
//
// A BLOB field of a record buffer holds a block number (positive), 0, or a handle (negative).
// The list gives each BLOB it takes a handle of its own, so a handle found in a buffer leads
// to exactly one open BLOB and is never taken for a block number. The cursor decides what is
// opened, read, changed and saved (data_cursor_blobs.cpp); a post's undo puts back the BLOBs
// it turned into copies and frees the ones it opened (post_journal.h).
//
// Invariants:
//   - at most MaxCount BLOBs are open;
//   - each entry is a handle and the one TBlobBuffer it names, owned here; handles are
//     negative and distinct;
//   - a handle is minus a number the list gives once: the numbers run on from 1 and come
//     round only after 2,147,483,646 handles, skipping the ones still in use, so a freed
//     handle left in a stale buffer does not name a later BLOB;
//   - the entries keep the order they were added in; removing one keeps the others' order
//     (a post's undo frees what was added after a given count).
//
// Thread safety: none; a cursor is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/blob_buffer.h"

namespace quarne {

class TOpenBlobs {
public:
    static constexpr int MaxCount = 128;

    TOpenBlobs() = default;
    TOpenBlobs(const TOpenBlobs&) = delete;
    TOpenBlobs& operator=(const TOpenBlobs&) = delete;

    int Count() const { return static_cast<int>(Entries.size()); }
    bool Full() const { return Entries.size() >= static_cast<size_t>(MaxCount); }

    // The BLOB the handle names; nullptr for a handle of no open BLOB (every value >= 0).
    TBlobBuffer* Find(int32_t handle) const {
        if (handle >= 0) return nullptr;
        for (const TEntry& entry : Entries)
            if (entry.Handle == handle) return entry.Blob.get();
        return nullptr;
    }
    bool Contains(const TBlobBuffer* blob) const { return IndexOf(blob) >= 0; }
    // The BLOB added last. REQUIRES: Count() > 0.
    TBlobBuffer& Last() const {
        assert(!Entries.empty());
        return *Entries.back().Blob;
    }

    // Takes the BLOB over and gives it a new handle. REQUIRES: !Full() (the cursor answers
    // 9494 before it gets here; a full list raises it).
    int32_t Add(std::unique_ptr<TBlobBuffer> blob);
    // Frees the BLOB; nothing when it is not in the list.
    void Remove(const TBlobBuffer* blob);
    // Frees every BLOB for which pred(blob) holds.
    template <class P>
    void RemoveIf(P&& pred) {
        // Every post asks; most cursors hold no BLOB open.
        if (Entries.empty()) return;
        std::erase_if(Entries, [&](const TEntry& entry) { return pred(*entry.Blob); });
    }
    // Frees every BLOB added after the first count.
    void RemoveFrom(int count);
    void Clear() { Entries.clear(); }

    // A chain was given back: the BLOBs that still name it save into a new one if they are
    // ever posted.
    void ForgetChain(int32_t firstBlock);

private:
    struct TEntry {
        int32_t Handle = 0;
        std::unique_ptr<TBlobBuffer> Blob;
    };

    int IndexOf(const TBlobBuffer* blob) const;
    int32_t NewHandle();

    std::vector<TEntry> Entries;
    int32_t LastNumber = 0;
};

}  // namespace quarne
