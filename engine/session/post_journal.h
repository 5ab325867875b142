// TPostJournal: what one post (append, modify or delete) of a cursor notes so that it can be
// taken back, and the record images the post works on.
//
// A post checks everything it can before it changes anything; then it changes the keys of
// every index, saves the record's BLOBs and writes the record image last. When a step after
// the first change fails, the journal takes the post's key changes back in reverse and puts
// back the open BLOBs the post turned into copies of their own, so a failed post leaves no
// index entry for a record that was not written (the skeleton that runs the posts is in
// data_cursor_editing.cpp).
//
// The notes:
//   - key changes: one per index the post touches, with the old and the new key; only the
//     ones applied are undone, last first;
//   - BLOB undo: an open BLOB's chain and changed flag before the post pointed it at a chain
//     of its own; the BLOBs opened during the post (after Begin's count) are freed on undo;
//   - replaced chains: the chains a modified or deleted record stops referring to, handed to
//     the table once the record is in its cache; the table frees them with the write-back
//     that writes the record, after it.
// The images (the record as it will be written, as stored, and as a post without the
// edit's lock found it) are kept between posts only to spare their allocations.
//
// Ownership: the cursor owns its journal, which holds no BLOB: the undo notes point at
// BLOBs of the cursor's TOpenBlobs and are followed only while the list still holds them.
// One post at a time; no thread safety.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/session/open_blobs.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace quarne {

class TPostJournal {
public:
    enum class TKeyKind : uint8_t { Unchanged, Added, Deleted, Replaced };
    // One index's key change in a post.
    struct TKeyChange {
        uint8_t Slot = 0;
        TKeyKind Kind = TKeyKind::Unchanged;
        bool Applied = false;
        int32_t RecordNo = 0;
        std::array<uint8_t, MaxIndexKeySize> OldKey{};
        std::array<uint8_t, MaxIndexKeySize> NewKey{};
    };
    // A chain a modified record no longer refers to.
    struct TBlobChain {
        int32_t FirstBlock = 0;
        int32_t BlobId = 0;
    };

    // A new post: no notes; the first openBlobCount open BLOBs are the ones from before it.
    // Inline, like NoteKeyChange: every post runs them.
    void Begin(int openBlobCount) {
        // Room for a change in every slot, so the references NoteKeyChange gives stay valid.
        KeyChanges.reserve(IndexSlotCount);
        KeyChanges.clear();
        BlobUndo.clear();
        ReplacedChains.clear();
        OpenBlobsBefore = openBlobCount;
    }
    // The post's BLOB changes stand (the write-back went through): nothing to put back.
    void Finish() { BlobUndo.clear(); }

    // ---- Key changes ----

    // A change still to be applied. REQUIRES: fewer than IndexSlotCount notes in this post;
    // the reference stays valid until the next Begin.
    TKeyChange& NoteKeyChange(uint8_t slot, TKeyKind kind, int32_t recordNo) {
        TKeyChange& change = KeyChanges.emplace_back();
        change.Slot = slot;
        change.Kind = kind;
        change.RecordNo = recordNo;
        return change;
    }
    bool AnyKeyChanged() const;
    // TIndex works on one slot at a time: GetIndexSlot(), SelectIndexSlot(slot),
    // AddKey(key, recordNo), DeleteExistingKey(key), ReplaceKey(old, new, recordNo) (the
    // cursor's own key upkeep). Apply stops at the first change that fails.
    template <class TIndex>
    void ApplyKeyChanges(TIndex& index);
    // The applied changes taken back, last first; one that fails does not stop the others
    // (the post's own error is the one reported).
    template <class TIndex>
    void UndoKeyChanges(TIndex& index) noexcept;

    // ---- BLOBs ----

    // Before the post points an open BLOB at a chain of its own.
    void NoteBlob(TBlobBuffer& blob) {
        BlobUndo.push_back({&blob, blob.FirstBlock, blob.Modified});
    }
    // The noted BLOBs (those still open) as they were, last first; the BLOBs opened since
    // Begin freed.
    void UndoBlobs(TOpenBlobs& blobs) noexcept;
    void NoteReplacedChain(int32_t firstBlock, int32_t blobId) {
        ReplacedChains.push_back({firstBlock, blobId});
    }
    const std::vector<TBlobChain>& GetReplacedChains() const { return ReplacedChains; }
    void ClearReplacedChains() { ReplacedChains.clear(); }

    // ---- Images ----

    // The buffer's first size bytes as the image of active record recordNo.
    uint8_t* SetPostImage(const uint8_t* buffer, size_t size, int32_t recordNo);
    uint8_t* GetPostImage() { return PostImage.data(); }
    // A copy of size bytes of a record image, zero-filled to at least minSize.
    uint8_t* SetStoredImage(const uint8_t* image, size_t size, size_t minSize) {
        return CopyImage(StoredImage, image, size, minSize);
    }
    void SetReadImage(const uint8_t* image, size_t size, size_t minSize) {
        CopyImage(ReadImage, image, size, minSize);
    }
    const uint8_t* GetReadImage() const { return ReadImage.data(); }

private:
    struct TBlobUndo {
        TBlobBuffer* Blob = nullptr;
        int32_t FirstBlock = 0;
        bool Modified = false;
    };

    static uint8_t* CopyImage(std::vector<uint8_t>& target, const uint8_t* image, size_t size,
                              size_t minSize) {
        target.assign(image, image + size);
        target.resize(std::max(size, minSize), 0);
        return target.data();
    }

    std::vector<TKeyChange> KeyChanges;
    std::vector<TBlobUndo> BlobUndo;
    std::vector<TBlobChain> ReplacedChains;
    int OpenBlobsBefore = 0;
    std::vector<uint8_t> PostImage;
    std::vector<uint8_t> StoredImage;
    std::vector<uint8_t> ReadImage;
};

template <class TIndex>
void TPostJournal::ApplyKeyChanges(TIndex& index) {
    for (TKeyChange& change : KeyChanges) {
        if (change.Kind == TKeyKind::Unchanged) continue;
        if (index.GetIndexSlot() != change.Slot) index.SelectIndexSlot(change.Slot);
        switch (change.Kind) {
            case TKeyKind::Added:
                index.AddKey(change.NewKey.data(), change.RecordNo);
                break;
            case TKeyKind::Deleted:
                index.DeleteExistingKey(change.OldKey.data());
                break;
            case TKeyKind::Replaced:
                index.ReplaceKey(change.OldKey.data(), change.NewKey.data(), change.RecordNo);
                break;
            case TKeyKind::Unchanged:
                break;
        }
        change.Applied = true;
    }
}

template <class TIndex>
void TPostJournal::UndoKeyChanges(TIndex& index) noexcept {
    for (auto it = KeyChanges.rbegin(); it != KeyChanges.rend(); ++it) {
        TKeyChange& change = *it;
        if (!change.Applied) continue;
        try {
            if (index.GetIndexSlot() != change.Slot) index.SelectIndexSlot(change.Slot);
            switch (change.Kind) {
                case TKeyKind::Added:
                    index.DeleteExistingKey(change.NewKey.data());
                    break;
                case TKeyKind::Deleted:
                    index.AddKey(change.OldKey.data(), change.RecordNo);
                    break;
                case TKeyKind::Replaced:
                    index.ReplaceKey(change.NewKey.data(), change.OldKey.data(), change.RecordNo);
                    break;
                case TKeyKind::Unchanged:
                    break;
            }
            change.Applied = false;
        } catch (...) {
            // The rest is undone regardless.
        }
    }
}

}  // namespace quarne
