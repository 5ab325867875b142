/*
 * Ties one named file, on disk or in memory, to the engine's file registry and turns failures into
 * table errors that carry its name. Open and CreateFile obtain a file object and a handle id from
 * the registry; reads, writes and seeks then go through that object under that id, until Close
 * releases both. Without a file object, reads, writes and Reserve raise, while locks, Seek,
 * GetSize and Flush quietly give false, 0 or nothing. Exists, Delete and Rename go by name and
 * need no open file.
 */
#include "engine/storage/file_handler.h"

#include <cerrno>

#include "engine/storage/engine_errors.h"
#include "engine/storage/os_errors.h"

namespace quarne {

// The qualified call runs this class's Close, since any derived part is already destroyed here.
TFileHandler::~TFileHandler() {
    try {
        TFileHandler::Close();
    } catch (...) {
        // A destructor gives the handle back as best it can and never throws.
    }
}

void TFileHandler::Raise(uint16_t code) const {
    RaiseTableError(code, FileName);
}

// Registry results below zero are negated error codes: -5 raises code 5. Zero and positive values,
// handle ids among them, pass.
void TFileHandler::Check(int32_t result) const {
    if (result < 0) Raise(static_cast<uint16_t>(-result));
}

void TFileHandler::Open() {
    // A repeated Open keeps the handle already held.
    if (Opened) return;
    TFileList& files = GetFileList();
    if (!files.Exists(FileName, InMemory)) {
        // An existence test leaves no error number behind; this is the failure it reports.
        if (!InMemory) SetLastOSError(ENOENT);
        Raise(QUARNE_OSENOENT);
    }
    TAbstractFile* file = nullptr;
    bool readOnly = false, readOnlyAttribute = false;
    const int32_t id = files.OpenExisting(FileName, InMemory, Exclusive, Temporary, file, readOnly,
                                          readOnlyAttribute);
    // Checked before any member is set, so a failed open leaves the handler as it was.
    Check(id);
    File = file;
    HandleId = id;
    ReadOnly = readOnly;
    ReadOnlyAttribute = readOnlyAttribute;
    Opened = true;
}

void TFileHandler::Close() {
    // After engine stop the registry has freed the object already.
    if (HandleId > 0 && File != nullptr && FileList != nullptr)
        FileList->Release(File, InMemory, HandleId);
    // Cleared even when nothing was released, so a second Close has no effect.
    File = nullptr;
    HandleId = 0;
    Opened = false;
}

void TFileHandler::CreateFile() {
    TAbstractFile* file = nullptr;
    const int32_t id = GetFileList().CreateNew(FileName, InMemory, Temporary, file);
    Check(id);
    File = file;
    HandleId = id;
    // Both flags are reset because an earlier Open may have set them.
    ReadOnly = false;
    ReadOnlyAttribute = false;
    Opened = true;
}

void TFileHandler::Delete() {
    Check(GetFileList().Delete(FileName, InMemory));
}

void TFileHandler::Rename(const std::string& newName) {
    Check(GetFileList().Rename(FileName, InMemory, newName));
    // Changed only after the registry succeeds; a failed rename is reported under the old name,
    // which stays in use.
    FileName = newName;
}

void TFileHandler::CopyTo(const std::string& destName, bool compress, int16_t progressStep,
                          TCopyProgressEvent progress, void* context) {
    // A handler that is not open copies nothing and reports no error.
    if (!Opened) return;
    Check(
        GetFileList().CopyTo(File, HandleId, destName, compress, progressStep, progress, context));
}

void TFileHandler::CopyFrom(const std::string& sourceName, bool compress, int16_t progressStep,
                            TCopyProgressEvent progress, void* context) {
    if (!Opened) return;
    Check(GetFileList().CopyFrom(File, HandleId, sourceName, compress, progressStep, progress,
                                 context));
}

int64_t TFileHandler::Read(void* buffer, int64_t count, bool allowShort) {
    if (File == nullptr) Raise(QUARNE_READERR);
    const int64_t n = File->Read(HandleId, buffer, count);
    if (n < 0) Raise(QUARNE_READERR);
    // With 60 of 100 bytes read, allowShort returns 60; otherwise the read fails.
    if (n < count && !allowShort) {
        // A short read is no system failure, so an older error number must not be reported with
        // it.
        SetLastOSError(0);
        Raise(QUARNE_READERR);
    }
    return n;
}

int64_t TFileHandler::ReadAt(int64_t offset, void* buffer, int64_t count, bool allowShort) {
    if (File == nullptr) Raise(QUARNE_READERR);
    const int64_t n = File->ReadAt(HandleId, offset, buffer, count);
    if (n < 0) Raise(QUARNE_READERR);
    if (n < count && !allowShort) {
        SetLastOSError(0);
        Raise(QUARNE_READERR);
    }
    return n;
}

void TFileHandler::Write(const void* buffer, int64_t count) {
    if (File == nullptr) Raise(QUARNE_WRITEERR);
    // Runs before the file is touched; if it throws, nothing is written.
    BeforeChange();
    // A partial write counts as a failure too.
    if (File->Write(HandleId, buffer, count) != count) Raise(QUARNE_WRITEERR);
}

void TFileHandler::WriteParts(const TWritePart* parts, int32_t count) {
    if (File == nullptr) Raise(QUARNE_WRITEERR);
    BeforeChange();
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i)
        total += parts[i].Count;
    // Parts of 16 and 100 bytes must report 116 written.
    if (File->WriteParts(HandleId, parts, count) != total) Raise(QUARNE_WRITEERR);
}

int64_t TFileHandler::Reserve(int64_t length, int64_t room) {
    if (File == nullptr) Raise(QUARNE_WRITEERR);
    BeforeChange();
    int64_t base = -1;
    if (File->Reserve(length, room, base) != 0) Raise(QUARNE_WRITEERR);
    return base;
}

bool TFileHandler::CutBack(int64_t size) {
    if (File == nullptr || size < 0) return false;
    // The zero-length write acts at the position set by the seek, so the guard spans both. Failure
    // gives false, not an error.
    TFileAccessGuard guard(*this);
    File->Seek(HandleId, 0, size);
    return File->Write(HandleId, nullptr, 0) == 0;
}

void TFileHandler::Flush() {
    if (File == nullptr) return;
    if (!File->Flush()) Raise(QUARNE_WRITEERR);
}

// The exclusive flag matters only when locking. False can mean a refused request or no file.
bool TFileHandler::LockRange(bool lock, int64_t offset, int64_t length, bool exclusive) {
    if (File == nullptr) return false;
    return lock ? File->LockRange(offset, length, exclusive) : File->UnlockRange(offset, length);
}

bool TFileHandler::LockRangeOver(int64_t offset, int64_t length,
                                 const std::function<bool(const TLockRange&)>& owned) {
    return File != nullptr && File->LockRangeOver(offset, length, owned);
}

bool TFileHandler::UnlockRangeExcept(int64_t offset, int64_t length,
                                     const std::vector<int64_t>& kept) {
    return File != nullptr && File->UnlockRangeExcept(offset, length, kept);
}

int64_t TFileHandler::Seek(int origin, int64_t offset) {
    if (File == nullptr) return 0;
    return File->Seek(HandleId, origin, offset);
}

int64_t TFileHandler::GetSize() {
    if (File == nullptr) return 0;
    return File->GetSize();
}

bool TFileHandler::Exists() {
    return GetFileList().Exists(FileName, InMemory);
}

// Pair with EndAccess while File stays the same: a Close in between clears it, and the Leave would
// be skipped.
void TFileHandler::BeginAccess() {
    if (File != nullptr) File->Enter();
}

void TFileHandler::EndAccess() {
    if (File != nullptr) File->Leave();
}

}  // namespace quarne
