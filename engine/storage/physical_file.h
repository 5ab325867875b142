// The disk kind of shared file object: one descriptor per file and process, shared by all of
// the file's handles, each of which keeps its own position (reads and writes are
// positional). Byte-range locks are taken twice: in the in-process list, so that two
// handles or sessions of this process exclude each other and an unlock must name exactly a
// locked range, and as open-file-description locks, which other programs see.
//
// Opening follows the read-only attribute (a file without any write bit opens for reading
// only) and falls back to reading only when writing is refused; the caller learns it from
// ReadOnly. A file opened as temporary is deleted when its descriptor closes, i.e. when
// its last handle goes.
#pragma once

#include <string>

#include "engine/storage/abstract_file.h"
#include "engine/storage/os_files.h"

namespace quarne {

class TPhysicalFile : public TAbstractFile {
public:
    explicit TPhysicalFile(const std::string& fileName) : TAbstractFile(fileName) {}
    ~TPhysicalFile() override;

    bool IsInMemory() const override { return false; }
    int64_t GetSize() override;
    int32_t CreateHandle() override;
    int32_t OpenHandle() override;
    void CloseHandle(int32_t id) override;
    int32_t Rename(const std::string& newName) override;
    int32_t Delete() override;
    int64_t Read(int32_t id, void* buffer, int64_t count) override;
    int64_t ReadAt(int32_t id, int64_t offset, void* buffer, int64_t count) override;
    const uint8_t* PeekAtOffset(int32_t id, int64_t offset, int64_t count) override;
    int64_t Write(int32_t id, const void* buffer, int64_t count) override;
    int64_t WriteParts(int32_t id, const TWritePart* parts, int32_t count) override;
    // Allocates the extension with posix_fallocate; one that fails is cut off again.
    int32_t Reserve(int64_t length, int64_t room, int64_t& base) override;
    // Other programs are told by their share-mode lock on the open byte.
    bool OpenElsewhere() const override;
    bool Flush() override;
    void StartFlush() override;
    // Through the read mapping (below).
    bool PeekHeadWord(uint32_t& value) override;
    // Through the read mapping; nullptr while a fault hook is set, so that injected faults
    // still reach every read.
    const uint8_t* PeekAt(int32_t id, int64_t count) override;
    // A position that would be negative leaves the handle where it is and gives -1.
    int64_t Seek(int32_t id, int origin, int64_t offset) override;
    // Exclusive ranges need a writable descriptor: on a read-only file only shared locks
    // succeed. Ranges on the share-mode bytes (os_files.h) are refused.
    bool LockRange(int64_t offset, int64_t length, bool exclusive = true) override;
    bool UnlockRange(int64_t offset, int64_t length) override;
    bool RangeLockedAnywhere(int64_t offset, int64_t length) override;
    bool LockRangeOver(int64_t offset, int64_t length,
                       const std::function<bool(const TLockRange&)>& owned) override;
    bool UnlockRangeExcept(int64_t offset, int64_t length,
                           const std::vector<int64_t>& kept) override;

    TOSHandle OSHandle = OSInvalidHandle;
    // A size the file has at least (-1: not known), so that a reservation inside it costs no
    // system call. Other programs only ever lengthen a shared file while this one has it
    // open (one that holds it exclusively shortens it, and so does one that finds itself
    // alone with it, cutting room past what the header counts, before any other program's
    // first write sets this), so the file is never shorter than this.
    int64_t KnownSize = -1;
    // KnownSize when the file was last flushed to disk (-1: not yet): a flush at the same
    // size needs no metadata but what reading the data back takes (fdatasync).
    int64_t FlushedSize = -1;

    // Reads are copies from a shared read-only mapping of the file, on local file systems
    // only (a network file system need not keep a mapping in step with other machines'
    // writes; its reads after a lock are): a read costs no system call, and the change test
    // reads the counter without one. The mapping may reach past the end of the file; only
    // the first MapValid bytes, which the file was seen to hold, are read through it, and a
    // read beyond them looks at the file's size again (a shared file only grows while this
    // program has it open, apart from a failed post's cut of the room it made past what its
    // header counts and the cut of the room by a program that finds itself alone with the
    // file, which no read reaches). A cut in this process lowers MapValid.
    const uint8_t* Map = nullptr;
    int64_t MapLength = 0;
    int64_t MapValid = 0;
    int8_t MapState = 0;  // 0 not tried yet, 1 in use, -1 not on this file system

    // For tests only: when set, asked before every read and write of any disk file; a true
    // answer makes that transfer fail with EIO.
    using TFaultHook = bool (*)(const TPhysicalFile& file, bool write);
    static inline TFaultHook FaultHook = nullptr;
    // For tests only: asked before a reservation lengthens a disk file (write true); a true
    // answer makes it fail as a full disk does (ENOSPC).
    static inline TFaultHook ReserveHook = nullptr;

private:
    // Read's transfer and PeekAt's view at the position of the handle at index (the
    // critical section held).
    int64_t ReadHere(int32_t index, void* buffer, int64_t count);
    const uint8_t* PeekHere(int32_t index, int64_t count);
    // Whether the bytes 0 .. end - 1 can be read through the mapping (made or widened here).
    bool MapCovers(int64_t end);
    void DropMap();
    void LimitMap(int64_t size) { MapValid = std::min(MapValid, size); }
    // The handle's position for a write, or null when there is no such handle or no
    // descriptor (EBADF). Under Lock.
    int64_t* WritePosition(int32_t id);
};

}  // namespace quarne
