// Interim: the cursor's side of BLOB block access and the freeing of its open BLOBs, as
// plain forwards to the table, so that the cursor implements the open BLOB's interface
// before BLOB access through the cursor exists. Replaced by the BLOB file of the cursor and
// then removed from here.
#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"

namespace quarne {

bool TDataCursor::GetBlobBlock(int32_t b, bool readAhead, TBlock*& block, int32_t count) {
    block = nullptr;
    if (Table == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE);
    return Table->GetBlock(this, b, count, readAhead, block);
}

void TDataCursor::ReleaseBlobBlock(TBlock* block) {
    if (Table != nullptr && block != nullptr) Table->ReleaseBlock(block);
}

TBlock* TDataCursor::AllocateBlobBlock() {
    if (Table == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE);
    return Table->NewBlock(this);
}

bool TDataCursor::FreeBlobBlocks(int32_t& firstBlock, int32_t blobId, bool force,
                                 int32_t /*recordNo*/) {
    if (Table == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE);
    return Table->FreeBlobBlocks(this, firstBlock, force, blobId);
}

bool TDataCursor::FreeBlobChainFrom(TBlock* block, int32_t count, bool force, int32_t /*recordNo*/,
                                    int32_t blobId) {
    if (Table == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE);
    return Table->FreeBlobBlocksAfter(this, block, force, blobId, count);
}

// Interim: the buffers go without saving anything (nothing opens one yet).
void TDataCursor::FreeAllBlobs(bool /*localOnly*/) {
    OpenBlobs.clear();
}

}  // namespace quarne
