// A file handle: one user's open instance of a named file, the base of the data, index and
// BLOB file objects. It reaches its shared file object (abstract_file.h) through the
// registry FileList (file_list.h) and raises every failure as an engine error with its
// file name as the table in the error context.
//
// A disk file's handles each keep their own position, but callers still bracket a seek
// and the transfer after it with BeginAccess/EndAccess (or TFileAccessGuard), so that the
// pair is one step for every other thread using the file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/abstract_file.h"
#include "engine/storage/file_list.h"

namespace quarne {

// The longest write of consecutive cached records, pages or blocks: a write-back of a
// large transaction goes out in writes of this size instead of one buffer as large as the
// change.
constexpr int64_t MaxWriteRun = 1 << 20;

// The length a write-back that must lengthen a file of stored counted bytes makes it: room
// for the items (of unit bytes each) of many more posts past them, a sixteenth of the file,
// 64 KB to 1 MB in whole items, never past limit; so that the posts after it find their
// room made and the file keeps its size (a flush at the same size needs no metadata on
// disk). The room is zeros past what the header counts; readers tell it from items a
// cut-short write-back left there, which are never zeros.
inline int64_t LengthWithRoom(int64_t stored, int64_t unit, int64_t limit) {
    constexpr int64_t MinRoom = 64 * 1024, MaxRoom = 1024 * 1024;
    const int64_t wanted = stored / 16 < MinRoom ? MinRoom : stored / 16 > MaxRoom ? MaxRoom : stored / 16;
    const int64_t items = unit > 0 ? (limit - stored) / unit : 0;
    const int64_t room = (wanted / unit < items ? wanted / unit : items) * unit;
    return room > 0 ? stored + room : stored;
}

class TFileHandler {
public:
    TFileHandler() = default;
    // Closes an open handle. Derived classes that write on close close in their own
    // destructor, since this one only reaches the base Close.
    virtual ~TFileHandler();
    TFileHandler(const TFileHandler&) = delete;
    TFileHandler& operator=(const TFileHandler&) = delete;

    // Opens the existing file (11010 when there is none); nothing when already open.
    virtual void Open();
    virtual void Close();
    // Creates or empties the file, held exclusively, and opens it.
    virtual void CreateFile();
    virtual void Delete();
    virtual void Rename(const std::string& newName);
    // Copies this open file to a new file of the same kind, or a named file into this one.
    // Nothing happens unless the handle is open.
    virtual void CopyTo(const std::string& destName, bool compress, int16_t progressStep,
                        TCopyProgressEvent progress, void* context);
    virtual void CopyFrom(const std::string& sourceName, bool compress, int16_t progressStep,
                          TCopyProgressEvent progress, void* context);
    // Reads at the handle's position and returns the bytes read. Raises 9217 without a file,
    // on a failed read, and on a short read unless allowShort (which lets a read stop at
    // the end of the file, and nothing else).
    virtual int64_t Read(void* buffer, int64_t count, bool allowShort = false);
    // Read at offset from the start, the position moved there first, in one step.
    virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count, bool allowShort = false);
    // Raises 9218 unless all count bytes are written; a count of 0 cuts the file at the
    // handle's position.
    virtual void Write(const void* buffer, int64_t count);
    // Writes the parts one after another at the handle's position (a gathered write: the
    // caller's pieces need no copy into one buffer); raises 9218 unless all are written.
    void WriteParts(const TWritePart* parts, int32_t count);
    // Makes the file at least length bytes long, its space allocated, before anything is
    // written there; raises 9218 (the file keeps its size) when the room is not there.
    // Returns the size before when the file was extended, else -1. A file that must grow
    // grows to room bytes when that is more.
    int64_t Reserve(int64_t length, int64_t room = 0);
    // Cuts the file back to size (a size from Reserve); false when the cut fails.
    bool CutBack(int64_t size);
    // Whether another handle, of this program or another, has the file open.
    bool OpenElsewhere() const { return File != nullptr && File->OpenElsewhere(); }
    // Raises 9218 when the file cannot be flushed to disk; nothing without a file.
    virtual void Flush();
    // Starts writing the file's changes to disk, for a Flush that follows; never fails.
    void StartFlush() {
        if (File != nullptr) File->StartFlush();
    }

    // One attempt at locking (lock true) or unlocking a byte range; false without a file.
    // exclusive selects the kind of lock other programs see (readers' slots take shared
    // locks, which also work on read-only files).
    bool LockRange(bool lock, int64_t offset, int64_t length, bool exclusive = true);
    // The file's RangeLockedAnywhere; false without a file.
    bool RangeLockedAnywhere(int64_t offset, int64_t length) {
        return File != nullptr && File->RangeLockedAnywhere(offset, length);
    }
    // The file's LockRangeOver and UnlockRangeExcept; false without a file.
    bool LockRangeOver(int64_t offset, int64_t length,
                       const std::function<bool(const TLockRange&)>& owned);
    bool UnlockRangeExcept(int64_t offset, int64_t length, const std::vector<int64_t>& kept);
    // Origin 0 from the start, 1 from the current position, 2 from the end; the new
    // position, 0 without a file.
    int64_t Seek(int origin, int64_t offset);
    // The file's first four bytes without a system call where the file's kind allows it
    // (the change counter of every table file's header); false when the caller must read.
    bool PeekHeadWord(uint32_t& value) const { return File != nullptr && File->PeekHeadWord(value); }
    // count bytes at the handle's position shown in place (a disk file's read mapping),
    // nullptr when the caller must read them; valid only under a TFileAccessGuard and until
    // the next call on the file.
    // PeekAt at offset from the start, the position moved there first.
    const uint8_t* PeekAtOffset(int64_t offset, int64_t count) const {
        return File != nullptr ? File->PeekAtOffset(HandleId, offset, count) : nullptr;
    }
    const uint8_t* PeekAt(int64_t count) const {
        return File != nullptr ? File->PeekAt(HandleId, count) : nullptr;
    }
    // The file's size; the handle's position is kept. 0 without a file.
    int64_t GetSize();
    bool Exists();
    void BeginAccess();
    void EndAccess();

    bool InMemory = false;
    TAbstractFile* File = nullptr;  // not owned
    std::string FileName;
    int32_t HandleId = 0;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool Opened = false;
    bool Temporary = false;

protected:
    // Called before every write and every lengthening of the file, so that an owner that
    // put off a lock the change needs can take it first.
    virtual void BeforeChange() {}
    [[noreturn]] void Raise(uint16_t code) const;
    // Raises minus a negative result; does nothing for others.
    void Check(int32_t result) const;
};

// Holds a handle's file for a seek and the transfer that follows it (nothing when the
// handle has no file).
class TFileAccessGuard {
public:
    explicit TFileAccessGuard(const TFileHandler& handler) : File(handler.File) {
        if (File != nullptr) File->Enter();
    }
    ~TFileAccessGuard() {
        if (File != nullptr) File->Leave();
    }
    TFileAccessGuard(const TFileAccessGuard&) = delete;
    TFileAccessGuard& operator=(const TFileAccessGuard&) = delete;

private:
    TAbstractFile* File;
};

}  // namespace quarne
