// BLOB access through the cursor: the BLOBs a cursor holds open (each a TBlobBuffer with the
// whole value in memory), their handles in record buffers, the reads, writes, truncations and
// sizes served from memory, the BLOB steps of a post, and the block access the open BLOBs
// reach their table's BLOB file through.
//
// A BLOB field of a record buffer is a flag byte (1: the value is not empty) and 8 data
// bytes: the reference (positive: the first block of the stored value, 0: none, negative: the
// handle of a BLOB open in this cursor) and the BLOB id. The cursor's TOpenBlobs owns the open
// BLOBs and gives their handles (open_blobs.h), so a handle leads to one open BLOB and is never
// mistaken for a block number.
//
// Only the BLOBs whose handles a posted record holds take part in the post: changed BLOBs of
// other buffers stay open and unsaved until their own record is posted. A record never shares a
// block chain with another: a value that came from another record's chain is saved into a
// chain of its own. A changed value is saved into a new chain, never over the stored one, and
// the chain a record stops referring to is freed only by the table's write that stores the
// record without it: so the value the record in the file refers to is whole at every moment
// of a write-back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

namespace {

// Offsets in a BLOB field, from its flag byte.
constexpr int BlobReferenceOffset = 1;
constexpr int BlobIdOffset = 5;

int32_t BlobReference(const uint8_t* buffer, const TFieldDescriptor& field) {
    return LoadI32LE(buffer + field.Offset + BlobReferenceOffset);
}

int32_t BlobIdOf(const uint8_t* buffer, const TFieldDescriptor& field) {
    return LoadI32LE(buffer + field.Offset + BlobIdOffset);
}

void SetBlobField(uint8_t* buffer, const TFieldDescriptor& field, int32_t reference, bool filled) {
    buffer[field.Offset] = filled ? 1 : 0;
    StoreI32LE(buffer + field.Offset + BlobReferenceOffset, reference);
}

}  // namespace

// ---- The open BLOBs of record buffers ----

uint16_t TDataCursor::FindBufferBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                                     TBlobBuffer*& blob, uint16_t& offset) {
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = EditingField(fieldNo, tableFields, scratch);
    blob = nullptr;
    offset = field.Offset;
    if (!field.IsBlob()) return QUARNE_NOTABLOB;
    blob = OpenBlobs.Find(BlobReference(buffer, field));
    return blob == nullptr ? QUARNE_INVALIDBLOBHANDLE : QUARNE_NONE;
}

// ---- Opening and freeing ----

uint16_t TDataCursor::OpenBlob(uint16_t fieldNo, uint8_t* buffer, bool clientOnly, uint32_t& size,
                               bool autoFree, bool tableFields, uint8_t mode) {
    size = 0;
    static_cast<void>(clientOnly);  // a remote cursor's open that takes the last read's reply
    CheckOpen();
    // A BLOB opens for reading (1) or writing (2); any other mode is no open the cursor knows.
    if (mode != 1 && mode != 2) return QUARNE_INVALIDBLOBHANDLE;
    if (Remote) return Remote->OpenBlob(fieldNo, buffer, clientOnly, size, autoFree, tableFields, mode);
    return WithChangeCheck(
        [&]() { return OpenLocalBlob(fieldNo, buffer, size, autoFree, tableFields, mode); });
}

uint16_t TDataCursor::OpenLocalBlob(uint16_t fieldNo, uint8_t* buffer, uint32_t& size,
                                    bool autoFree, bool tableFields, uint8_t mode) {
    return OpenCursorBlob(fieldNo, buffer, size, autoFree, tableFields, mode, nullptr);
}

uint16_t TDataCursor::OpenCursorBlob(uint16_t fieldNo, uint8_t* buffer, uint32_t& size,
                                     bool autoFree, bool tableFields, uint8_t mode,
                                     const TBlobFetch& fetch) {
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = EditingField(fieldNo, tableFields, scratch);
    if (!field.IsBlob()) return QUARNE_NOTABLOB;
    const int32_t reference = BlobReference(buffer, field);
    if (reference < 0) {
        TBlobBuffer* blob = OpenBlobs.Find(reference);
        if (blob == nullptr) return QUARNE_INVALIDBLOBOFFSET;
        if (mode == 2) blob->AutoFree = autoFree;
        blob->AddOpenRef();
        size = static_cast<uint32_t>(blob->GetSize());
        return QUARNE_NONE;
    }
    if (OpenBlobs.Full()) return QUARNE_OPENBLOBLIMIT;
    auto blob = std::make_unique<TBlobBuffer>(*this);
    blob->FieldNo = fieldNo;
    blob->FirstBlock = reference;
    blob->OpenMode = mode;
    blob->AutoFree = autoFree;
    blob->BlobId = BlobIdOf(buffer, field);
    blob->RecordNo = GetRecordNumber(buffer);
    if (fetch)
        if (const uint16_t result = fetch(*blob)) return result;
    if (reference != 0) blob->Load();
    blob->AddOpenRef();
    // The full-text index removes the words of the value as it was loaded.
    if (IsTextIndexField(fieldNo)) blob->SaveOriginal();
    size = static_cast<uint32_t>(blob->GetSize());
    const int32_t handle = OpenBlobs.Add(std::move(blob));
    SetBlobField(buffer, field, handle, size != 0);
    return QUARNE_NONE;
}

uint16_t TDataCursor::FreeBlob(uint16_t fieldNo, uint8_t* buffer, bool internal, bool tableFields) {
    // Closing freed every open BLOB already.
    if (!Opened) return QUARNE_NONE;
    if (Remote) return Remote->FreeBlob(fieldNo, buffer, internal, tableFields);
    TBlobBuffer* blob = nullptr;
    uint16_t offset = 0;
    if (const uint16_t result = FindBufferBlob(fieldNo, buffer, tableFields, blob, offset))
        return result;
    blob->ReleaseOpenRef();
    if (blob->OpenCount > 0) return QUARNE_NONE;
    const int32_t stored = blob->FirstBlock;
    buffer[offset] = stored != 0 ? 1 : 0;
    StoreI32LE(buffer + offset + BlobReferenceOffset, stored);
    OpenBlobs.Remove(blob);
    return QUARNE_NONE;
}

void TDataCursor::FreeRecordBlobs(uint8_t* buffer) {
    if (Table == nullptr) return;
    for (uint16_t position = 1; position <= Fields.Count; ++position) {
        std::optional<TFieldDescriptor> scratch;
        const TFieldDescriptor& field = EditingField(position, false, scratch);
        if (!field.IsBlob() || buffer[field.Offset] != 1) continue;
        // Freed whole, however often it was opened: the buffer goes.
        while (OpenBlobs.Find(BlobReference(buffer, field)) != nullptr) {
            if (const uint16_t result = FreeBlob(position, buffer, true, false))
                RaiseError(result, field.Name.Str());
        }
    }
}

void TDataCursor::FreeAllBlobs(bool localOnly) {
    if (Remote) Remote->FreeAllBlobs(localOnly);
    OpenBlobs.Clear();
}

void TDataCursor::FreeAutoFreeBlobs() {
    OpenBlobs.RemoveIf([](const TBlobBuffer& blob) { return blob.AutoFree; });
}

// ---- Record buffers that hold open BLOBs ----

namespace {

// A BLOB open in a buffer belongs to the stored record when it was opened from the value
// the record holds: the same first block and the same BLOB id.
bool OpenedFrom(const TBlobBuffer& blob, const uint8_t* image, const TFieldDescriptor& field) {
    return blob.FirstBlock == BlobReference(image, field) && blob.BlobId == BlobIdOf(image, field);
}

}  // namespace

bool TDataCursor::HoldsRecordImage(const uint8_t* image, const uint8_t* buffer, size_t size) {
    if (std::memcmp(image, buffer, size) == 0) return true;
    if (OpenBlobs.Count() == 0) return false;
    // The buffer as it was before its BLOBs were opened; an open BLOB's flag byte tells of
    // its value in memory, so the stored one is taken.
    std::vector<uint8_t> held(buffer, buffer + size);
    ForEachRecordBlob(held.data(), false, [&](TBlobBuffer& blob, const TFieldDescriptor& field) {
        if (!OpenedFrom(blob, image, field)) return;
        SetBlobField(held.data(), field, blob.FirstBlock, image[field.Offset] != 0);
    });
    return std::memcmp(image, held.data(), size) == 0;
}

void TDataCursor::CopyCurrentRecordKeepingBlobs(uint8_t* buffer) {
    struct TKept {
        uint16_t Offset;
        uint8_t Flag;
        int32_t Handle;
    };
    std::vector<TKept> kept;
    const uint8_t* image = CurrentRecord->GetImage();
    ForEachRecordBlob(buffer, false, [&](TBlobBuffer& blob, const TFieldDescriptor& field) {
        if (OpenedFrom(blob, image, field))
            kept.push_back({field.Offset, buffer[field.Offset], BlobReference(buffer, field)});
    });
    CopyCurrentRecord(buffer);
    for (const TKept& k : kept) {
        buffer[k.Offset] = k.Flag;
        StoreI32LE(buffer + k.Offset + BlobReferenceOffset, k.Handle);
    }
}

// ---- Reading and changing an open BLOB ----

uint16_t TDataCursor::GetBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                              uint32_t& bytesRead, uint32_t count, void* target, uint32_t offset) {
    bytesRead = 0;
    CheckOpen();
    if (Remote) return Remote->GetBlob(fieldNo, buffer, tableFields, bytesRead, count, target, offset);
    return GetHeldBlob(fieldNo, buffer, tableFields, bytesRead, count, target, offset);
}

uint16_t TDataCursor::GetHeldBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                                  uint32_t& bytesRead, uint32_t count, void* target,
                                  uint32_t offset) {
    TBlobBuffer* blob = nullptr;
    uint16_t fieldOffset = 0;
    if (const uint16_t result = FindBufferBlob(fieldNo, buffer, tableFields, blob, fieldOffset))
        return result;
    // No BLOB reaches past 2^31 - 1 bytes (PutBlob refuses to grow one further): a read that
    // would is a count that wrapped, not a read to the end.
    if (static_cast<uint64_t>(offset) + count > static_cast<uint64_t>(INT32_MAX))
        RaiseError(QUARNE_INVALIDBLOBLEN);
    return blob->Read(offset, count, target, bytesRead);
}

uint16_t TDataCursor::PutBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields, uint32_t count,
                              const void* source, uint32_t offset) {
    CheckOpen();
    if (Remote) return Remote->PutBlob(fieldNo, buffer, tableFields, count, source, offset);
    return PutHeldBlob(fieldNo, buffer, tableFields, count, source, offset);
}

uint16_t TDataCursor::PutHeldBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                                  uint32_t count, const void* source, uint32_t offset) {
    TBlobBuffer* blob = nullptr;
    uint16_t fieldOffset = 0;
    if (const uint16_t result = FindBufferBlob(fieldNo, buffer, tableFields, blob, fieldOffset))
        return result;
    blob->Write(offset, count, source);
    buffer[fieldOffset] = blob->GetSize() != 0 ? 1 : 0;
    return QUARNE_NONE;
}

uint16_t TDataCursor::TruncateBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                                   uint32_t newSize) {
    CheckOpen();
    if (Remote) return Remote->TruncateBlob(fieldNo, buffer, tableFields, newSize);
    return TruncateHeldBlob(fieldNo, buffer, tableFields, newSize);
}

uint16_t TDataCursor::TruncateHeldBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                                       uint32_t newSize) {
    TBlobBuffer* blob = nullptr;
    uint16_t fieldOffset = 0;
    if (const uint16_t result = FindBufferBlob(fieldNo, buffer, tableFields, blob, fieldOffset))
        return result;
    if (newSize > static_cast<uint32_t>(INT32_MAX)) RaiseError(QUARNE_INVALIDBLOBLEN);
    blob->SetSize(static_cast<int32_t>(newSize));
    buffer[fieldOffset] = blob->GetSize() != 0 ? 1 : 0;
    return QUARNE_NONE;
}

uint16_t TDataCursor::GetBlobSize(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                                  uint32_t& size) {
    size = 0;
    CheckOpen();
    if (Remote) return Remote->GetBlobSize(fieldNo, buffer, tableFields, size);
    return GetHeldBlobSize(fieldNo, buffer, tableFields, size);
}

uint16_t TDataCursor::GetHeldBlobSize(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                                      uint32_t& size) {
    TBlobBuffer* blob = nullptr;
    uint16_t fieldOffset = 0;
    if (const uint16_t result = FindBufferBlob(fieldNo, buffer, tableFields, blob, fieldOffset))
        return result;
    size = static_cast<uint32_t>(blob->GetSize());
    return QUARNE_NONE;
}

// ---- The BLOB steps of a post ----

void TDataCursor::CheckStoredBlobReferences(const uint8_t* image) const {
    // Runs on every record read: it stops at the last BLOB field.
    if (Table == nullptr) return;
    int blobFields = Table->GetBlobFieldCount();
    if (blobFields == 0) return;
    const uint16_t count = Table->GetFieldCount();
    for (uint16_t position = 1; position <= count && blobFields > 0; ++position) {
        const TFieldDescriptor* field = Table->GetFieldDescriptor(position);
        if (field == nullptr || !field->IsBlob()) continue;
        --blobFields;
        if (BlobReference(image, *field) < 0) RaiseError(QUARNE_FILECORRUPT, field->Name.Str());
    }
}

template <class F>
void TDataCursor::ForEachRecordBlob(uint8_t* buffer, bool tableFields, F&& f) {
    const uint16_t count = tableFields ? Table->GetFieldCount() : Fields.Count;
    for (uint16_t position = 1; position <= count; ++position) {
        std::optional<TFieldDescriptor> scratch;
        const TFieldDescriptor& field = EditingField(position, tableFields, scratch);
        if (!field.IsBlob()) continue;
        if (TBlobBuffer* blob = OpenBlobs.Find(BlobReference(buffer, field))) f(*blob, field);
    }
}

std::vector<TBlobBuffer*> TDataCursor::RecordBlobs(const uint8_t* buffer, bool tableFields) {
    std::vector<TBlobBuffer*> blobs;
    ForEachRecordBlob(const_cast<uint8_t*>(buffer), tableFields,
                      [&](TBlobBuffer& blob, const TFieldDescriptor&) { blobs.push_back(&blob); });
    return blobs;
}

void TDataCursor::EmptyRecordBlobs(uint8_t* buffer) {
    const uint16_t count = Table->GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        std::optional<TFieldDescriptor> scratch;
        const TFieldDescriptor& field = EditingField(position, true, scratch);
        if (!field.IsBlob()) continue;
        uint32_t size = 0;
        uint16_t result = OpenLocalBlob(position, buffer, size, true, true, 2);
        if (result == QUARNE_NONE) result = TruncateBlob(position, buffer, true, 0);
        if (result != QUARNE_NONE) RaiseError(result, field.Name.Str());
    }
}

void TDataCursor::AssignNewBlobIds(uint8_t* buffer, bool tableFields) {
    ForEachRecordBlob(buffer, tableFields, [&](TBlobBuffer& blob, const TFieldDescriptor& field) {
        if (!blob.Modified) return;
        blob.BlobId = Table->NextBlobId();
        StoreI32LE(buffer + field.Offset + BlobIdOffset, blob.BlobId);
    });
}

bool TDataCursor::FlushRecordBlobs(const uint8_t* buffer, bool tableFields) {
    bool saved = false;
    int32_t recordNo = 0;
    ForEachRecordBlob(const_cast<uint8_t*>(buffer), tableFields,
                      [&](TBlobBuffer& blob, const TFieldDescriptor&) {
                          if (!blob.Modified) return;
                          // A post saves the BLOBs of one record.
                          if (recordNo != 0 && blob.RecordNo != recordNo)
                              RaiseError(QUARNE_MEMOCORRUPT);
                          recordNo = blob.RecordNo;
                          const int32_t previous = blob.FirstBlock;
                          blob.Save();
                          // An emptied value gave its chain back: no other open BLOB may
                          // still save into it.
                          if (previous != 0 && blob.FirstBlock == 0)
                              OpenBlobs.ForgetChain(previous);
                          saved = true;
                      });
    return saved;
}

void TDataCursor::StoreBlobReferences(uint8_t* buffer, bool tableFields) {
    ForEachRecordBlob(buffer, tableFields, [&](TBlobBuffer& blob, const TFieldDescriptor& field) {
        SetBlobField(buffer, field, blob.FirstBlock, blob.FirstBlock != 0);
    });
}

void TDataCursor::PrepareRecordBlobs(uint8_t* image, const uint8_t* stored) {
    const int32_t recordNo = GetRecordNumber(image);
    const uint16_t count = Table->GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* descriptor = Table->GetFieldDescriptor(position);
        if (descriptor == nullptr || !descriptor->IsBlob()) continue;
        const TFieldDescriptor& field = *descriptor;
        const int32_t own = stored != nullptr ? BlobReference(stored, field) : 0;
        const int32_t reference = BlobReference(image, field);
        if (reference < 0) {
            TBlobBuffer* open = OpenBlobs.Find(reference);
            // A handle of a BLOB that was freed, or one opened for another field.
            if (open == nullptr || open->FieldNo != position)
                RaiseError(QUARNE_INVALIDBLOBHANDLE, field.Name.Str());
            TBlobBuffer& blob = *open;
            if (blob.FirstBlock != own) {
                // Opened on another record's chain: the value is copied into a new one.
                Journal.NoteBlob(blob);
                blob.FirstBlock = 0;
                blob.Modified = true;
            } else if (own != 0 && blob.Modified) {
                // Changed: into a new chain, the stored one freed after the record is written.
                Journal.NoteBlob(blob);
                blob.FirstBlock = 0;
            }
            blob.RecordNo = recordNo;
        } else if (reference > 0 && reference != own) {
            // Another record's stored value: loaded and saved as this record's own copy.
            uint32_t size = 0;
            const uint16_t result = OpenLocalBlob(position, image, size, true, true, 2);
            if (result != QUARNE_NONE) RaiseError(result, field.Name.Str());
            TBlobBuffer& blob = OpenBlobs.Last();
            blob.FirstBlock = 0;
            blob.Modified = true;
            blob.RecordNo = recordNo;
        }
    }
}

void TDataCursor::CollectReplacedBlobChains(const uint8_t* image, const uint8_t* stored) {
    const uint16_t count = Table->GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = Table->GetFieldDescriptor(position);
        if (field == nullptr || !field->IsBlob()) continue;
        const int32_t old = BlobReference(stored, *field);
        if (old <= 0) continue;
        // Kept as it stands, or taken over by the open BLOB of the field, whose save reuses
        // the chain or (emptied) frees it; otherwise the record lets go of it.
        const int32_t reference = BlobReference(image, *field);
        if (reference == old) continue;
        const TBlobBuffer* blob = OpenBlobs.Find(reference);
        if (blob != nullptr && blob->FirstBlock == old) continue;
        Journal.NoteReplacedChain(old, BlobIdOf(stored, *field));
    }
}

void TDataCursor::ReleaseRecordBlobChains(uint8_t* image) {
    ForEachRecordBlob(image, true, [&](TBlobBuffer& blob, const TFieldDescriptor&) {
        if (blob.FirstBlock == 0) return;
        Journal.NoteBlob(blob);
        Journal.NoteReplacedChain(blob.FirstBlock, blob.BlobId);
        blob.FirstBlock = 0;
    });
}

bool TDataCursor::HandOverReplacedBlobChains() {
    bool any = false;
    for (const TPostJournal::TBlobChain& chain : Journal.GetReplacedChains()) {
        // Other buffers' BLOBs that still name the chain save into a new one if posted.
        OpenBlobs.ForgetChain(chain.FirstBlock);
        Table->FreeBlobChainAfterWrite(chain.FirstBlock, chain.BlobId);
        any = true;
    }
    Journal.ClearReplacedChains();
    return any;
}

void TDataCursor::CopyRecordBlobs(const uint8_t* source, uint8_t* target) {
    const uint16_t count = Table->GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* descriptor = Table->GetFieldDescriptor(position);
        if (descriptor == nullptr || !descriptor->IsBlob()) continue;
        const TFieldDescriptor& field = *descriptor;
        std::memset(target + field.Offset, 0, 9);
        const int32_t reference = BlobReference(source, field);
        if (source[field.Offset] != 1 || reference == 0) continue;
        // The value: from the BLOB the source holds open, or loaded from its chain.
        TBlobBuffer loaded(*this);
        const TBlobBuffer* value = nullptr;
        if (reference < 0) {
            value = OpenBlobs.Find(reference);
            if (value == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE, field.Name.Str());
        } else {
            loaded.FirstBlock = reference;
            loaded.BlobId = BlobIdOf(source, field);
            loaded.Load();
            value = &loaded;
        }
        uint32_t size = 0;
        if (const uint16_t result = OpenLocalBlob(position, target, size, true, true, 2))
            RaiseError(result, field.Name.Str());
        TBlobBuffer& copy = OpenBlobs.Last();
        if (value->GetSize() > 0)
            copy.Write(0, static_cast<uint32_t>(value->GetSize()), value->GetData());
        target[field.Offset] = copy.GetSize() != 0 ? 1 : 0;
    }
}

// ---- Block access of the open BLOBs ----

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
                                 int32_t recordNo) {
    static_cast<void>(recordNo);
    if (Table == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE);
    return Table->FreeBlobBlocks(this, firstBlock, force, blobId);
}

bool TDataCursor::FreeBlobChainFrom(TBlock* block, int32_t count, bool force, int32_t recordNo,
                                    int32_t blobId) {
    static_cast<void>(recordNo);
    if (Table == nullptr) RaiseError(QUARNE_INVALIDBLOBHANDLE);
    return Table->FreeBlobBlocksAfter(this, block, force, blobId, count);
}

}  // namespace quarne
