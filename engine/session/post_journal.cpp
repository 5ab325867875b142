// The notes and images of a cursor's post (post_journal.h).
#include "engine/session/post_journal.h"

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"

namespace quarne {

bool TPostJournal::AnyKeyChanged() const {
    return std::any_of(KeyChanges.begin(), KeyChanges.end(),
                       [](const TKeyChange& change) { return change.Kind != TKeyKind::Unchanged; });
}

void TPostJournal::UndoBlobs(TOpenBlobs& blobs) noexcept {
    for (auto it = BlobUndo.rbegin(); it != BlobUndo.rend(); ++it) {
        // A BLOB freed since is gone with its changes.
        if (!blobs.Contains(it->Blob)) continue;
        it->Blob->FirstBlock = it->FirstBlock;
        it->Blob->Modified = it->Modified;
    }
    BlobUndo.clear();
    // The BLOBs this post opened on its own copy of the record.
    blobs.RemoveFrom(OpenBlobsBefore);
}

uint8_t* TPostJournal::SetPostImage(const uint8_t* buffer, size_t size, int32_t recordNo) {
    PostImage.assign(buffer, buffer + size);
    PostImage[RecordImage::Status] = RecordActive;
    StoreI32LE(PostImage.data() + RecordImage::Link, recordNo);
    return PostImage.data();
}

}  // namespace quarne
