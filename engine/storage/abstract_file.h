// Shared file objects: one per named file and process, behind every file handle of that
// name. TAbstractFile keeps the size, a position per handle, the byte ranges this process
// has locked and the flags of the open; it implements the in-memory semantics, which
// TMemoryFile completes with its heap buffer. The disk kind is TPhysicalFile
// (physical_file.h).
//
// Results are counts, ids or negative engine codes; nothing here raises except when the
// heap runs out (11016). Every operation holds the object's re-entrant lock; callers that
// seek and then transfer bracket the pair with Enter/Leave (the handle's BeginAccess and
// EndAccess). The registry (file_list.h) creates, owns and frees these objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/critical_section.h"
#include "engine/storage/os_files.h"

namespace quarne {

// A byte range locked in this process: Start to End inclusive.
struct TLockRange {
    int64_t Start;
    int64_t End;
    int64_t Length;
};

// One open handle: its id and its position.
struct THandleRecord {
    int32_t Id;
    int64_t Position;
};

class TAbstractFile {
public:
    explicit TAbstractFile(const std::string& fileName);
    virtual ~TAbstractFile() = default;
    TAbstractFile(const TAbstractFile&) = delete;
    TAbstractFile& operator=(const TAbstractFile&) = delete;

    // The kind the registry matches on.
    virtual bool IsInMemory() const = 0;

    // Index of the handle's record, or -1.
    virtual int32_t FindHandle(int32_t id);
    virtual int64_t GetSize();
    // A new handle on an emptied file (the file is created); returns its id or minus a code.
    virtual int32_t CreateHandle();
    // A new handle at position 0; returns its id or minus a code.
    virtual int32_t OpenHandle();
    // Unknown ids are ignored.
    virtual void CloseHandle(int32_t id);
    // 0 or minus a code.
    virtual int32_t Rename(const std::string& newName);
    virtual int32_t Delete();
    // The bytes read at the handle's position (fewer at the end of the file), which advances
    // by as much; -1 when the transfer fails. An unknown id or a position outside the file
    // gives 0.
    virtual int64_t Read(int32_t id, void* buffer, int64_t count);
    // Seek to offset from the start, then Read, in one step (one critical section); -1 for a
    // negative offset, the position left as it was.
    virtual int64_t ReadAt(int32_t id, int64_t offset, void* buffer, int64_t count);
    // Writes at the handle's position and returns count, or -1 on failure. A count of 0
    // sets the size to the position (cuts or extends the file with zeros).
    virtual int64_t Write(int32_t id, const void* buffer, int64_t count);
    // Writes the parts one after another at the handle's position, as one Write of their
    // bytes laid end to end (without cutting the file when they are empty); the bytes
    // written, or -1 on failure. This base writes part by part.
    virtual int64_t WriteParts(int32_t id, const TWritePart* parts, int32_t count);
    // Room for a write: makes the file at least length bytes long (zeros, their disk space
    // allocated), so that writes within it cannot fail for want of space or the size limit.
    // 0, or minus a code when the room cannot be had; the file then keeps its size. base is
    // the size before when the file was extended, else -1. A file that must grow grows to
    // room bytes when that is more (a disk file's room for later writes: zeros past what
    // its header counts).
    virtual int32_t Reserve(int64_t length, int64_t room, int64_t& base);
    // Whether anybody but this one handle has the file open: another handle of this
    // process, or (the disk kind) another program.
    virtual bool OpenElsewhere() const { return OpenCount > 1; }
    virtual bool Flush();
    // Starts writing the file's changed pages to disk without waiting (a hint: nothing for
    // the memory kind, failures ignored), so that the Flush of several files that follows
    // waits for their writes together rather than one after the other.
    virtual void StartFlush() {}
    // The file's first four bytes (every table file's change counter) read without a
    // system call, where the kind can: false when it cannot, and the caller reads them.
    virtual bool PeekHeadWord(uint32_t& value) {
        (void)value;
        return false;
    }
    // The count bytes at the handle's position where the kind can show them in place (the
    // disk kind's read mapping), without moving the position; nullptr when it cannot, and
    // the caller reads them. The bytes stay valid only while the caller holds the object
    // (Enter) and makes no other call on it.
    virtual const uint8_t* PeekAt(int32_t id, int64_t count) {
        (void)id;
        (void)count;
        return nullptr;
    }
    // Origin 0 from the start, 1 from the current position, 2 from the end (the memory kind
    // goes back offset bytes from its size, the disk kind forward; the engine only seeks to
    // the end with offset 0). Returns the new position, 0 for an unknown id.
    virtual int64_t Seek(int32_t id, int origin, int64_t offset);
    // Seek to offset from the start, then PeekAt, in one step.
    virtual const uint8_t* PeekAtOffset(int32_t id, int64_t offset, int64_t count);
    // Locks offset .. offset + length - 1 unless it overlaps any range this process holds on
    // the file, whoever holds it. exclusive chooses the kind of lock other programs see.
    virtual bool LockRange(int64_t offset, int64_t length, bool exclusive = true);
    // Gives back exactly a range locked before.
    virtual bool UnlockRange(int64_t offset, int64_t length);
    // Whether a lock covers a byte of offset .. offset + length - 1: one this process holds
    // on the file, or (the disk kind) one of another program. For a caller that holds
    // nothing there, so that every lock found is somebody else's.
    virtual bool RangeLockedAnywhere(int64_t offset, int64_t length);
    // Locks offset .. offset + length - 1 as one range over the ranges this process holds
    // inside it, when owned says each of them is the caller's own; those merge into the new
    // range. False when a range reaches outside it or is somebody else's, or when another
    // program holds a byte of it; nothing changes then.
    virtual bool LockRangeOver(int64_t offset, int64_t length,
                               const std::function<bool(const TLockRange&)>& owned);
    // Gives back a range taken with LockRangeOver except the single bytes in kept
    // (ascending, inside the range), which stay locked each on its own.
    virtual bool UnlockRangeExcept(int64_t offset, int64_t length,
                                   const std::vector<int64_t>& kept);

    void Enter() { Lock.Enter(); }
    void Leave() { Lock.Leave(); }

    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool Temporary = false;
    std::string FileName;
    int64_t Size = 0;
    // The ranges held, by their start; they never overlap, since a range is taken only
    // when it overlaps none.
    std::map<int64_t, TLockRange> Locks;
    int32_t OpenCount = 0;
    std::vector<THandleRecord> Handles;
    int32_t LastHandleId = 0;

protected:
    int32_t AddHandle();
    // The in-process part of the locks, shared by both kinds.
    bool RangeIsFree(int64_t start, int64_t end) const;
    // Whether exactly that range is held.
    bool HoldsRange(int64_t offset, int64_t length) const;
    // The in-process halves of LockRangeOver and UnlockRangeExcept.
    bool OwnsEveryRangeWithin(int64_t start, int64_t end,
                              const std::function<bool(const TLockRange&)>& owned) const;
    void MergeRangesWithin(int64_t start, int64_t end, int64_t length);
    void SplitRangeExcept(int64_t offset, const std::vector<int64_t>& kept);
    // A range of at least one byte whose end fits 64 bits.
    static bool ValidRange(int64_t offset, int64_t length);
    // Whether the kept bytes ascend strictly and lie within offset .. end.
    static bool KeptBytesWithin(int64_t offset, int64_t end, const std::vector<int64_t>& kept);

    TCriticalSection Lock;
};

class TMemoryFile : public TAbstractFile {
public:
    explicit TMemoryFile(const std::string& fileName) : TAbstractFile(fileName) {}
    ~TMemoryFile() override;

    bool IsInMemory() const override { return true; }
    int32_t CreateHandle() override;
    int64_t Read(int32_t id, void* buffer, int64_t count) override;
    int64_t Write(int32_t id, const void* buffer, int64_t count) override;
    // Grows to length only: memory has no room to win.
    int32_t Reserve(int64_t length, int64_t room, int64_t& base) override;

    // Grows in whole 4096-byte blocks and never shrinks until emptied.
    uint8_t* Data = nullptr;
    int64_t Capacity = 0;

private:
    void SetSize(int64_t newSize);
};

}  // namespace quarne
