// The open BLOBs of a cursor: handles and ownership (open_blobs.h).
#include "engine/session/open_blobs.h"

#include <climits>

#include "engine/storage/engine_errors.h"

namespace quarne {

int32_t TOpenBlobs::Add(std::unique_ptr<TBlobBuffer> blob) {
    if (Full()) RaiseErrorWithContext(QUARNE_OPENBLOBLIMIT);
    // Room for the most a cursor holds, taken once, when the first BLOB opens.
    if (Entries.capacity() < static_cast<size_t>(MaxCount)) Entries.reserve(MaxCount);
    const int32_t handle = NewHandle();
    Entries.push_back({handle, std::move(blob)});
    return handle;
}

void TOpenBlobs::Remove(const TBlobBuffer* blob) {
    const int index = IndexOf(blob);
    if (index >= 0) Entries.erase(Entries.begin() + index);
}

void TOpenBlobs::RemoveFrom(int count) {
    if (count < 0) count = 0;
    if (static_cast<size_t>(count) < Entries.size())
        Entries.erase(Entries.begin() + count, Entries.end());
}

void TOpenBlobs::ForgetChain(int32_t firstBlock) {
    for (TEntry& entry : Entries) {
        TBlobBuffer& blob = *entry.Blob;
        if (blob.FirstBlock != firstBlock) continue;
        blob.FirstBlock = 0;
        blob.Modified = true;
    }
}

int TOpenBlobs::IndexOf(const TBlobBuffer* blob) const {
    if (blob == nullptr) return -1;
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].Blob.get() == blob) return static_cast<int>(i);
    return -1;
}

int32_t TOpenBlobs::NewHandle() {
    // At most MaxCount are in use, so a free number is found within MaxCount + 1 steps.
    for (;;) {
        LastNumber = LastNumber >= INT32_MAX - 1 ? 1 : LastNumber + 1;
        const int32_t handle = -LastNumber;
        if (Find(handle) == nullptr) return handle;
    }
}

}  // namespace quarne
