/*
 * Carries out file operations for many handles over one system descriptor, which the first handle
 * opens and the last one closes. A transfer takes Lock, finds the handle's entry in Handles, and
 * works at the position kept there. Reads are copied from the shared mapping when MapCovers finds
 * the bytes in it, and go through OSRead otherwise; writes go through the descriptor. Whatever
 * shortens the file must lower MapValid first. KnownSize links the writing side: Reserve learns
 * it, writes raise it, and Flush compares it with FlushedSize. Range locks are checked against the
 * in-process list before the system is asked.
 */
#include "engine/storage/physical_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/critical_section.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/os_errors.h"

namespace quarne {

namespace {

// Negated so that callers can tell an error from the 0 of success. Call it straight after the
// failing call, before another one can replace the system's last error.
int32_t MinusOSCode() {
    return -static_cast<int32_t>(MapOSError());
}

bool InjectedFault(const TPhysicalFile& file, bool write) {
    const TPhysicalFile::TFaultHook hook = TPhysicalFile::FaultHook;
    if (hook == nullptr || !hook(file, write)) return false;
    SetLastOSError(EIO);
    return true;
}

// A read-write open that fails for these reasons is tried again for reading only.
bool RefusedForRights(int32_t error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The read mapping's least length and granule, and the largest file read through one.
constexpr int64_t MinMapLength = 1 << 20;
constexpr int64_t MapGranule = 1 << 16;
// The limit applies to the rounded length with its growth room, not to the file's size.
constexpr int64_t MaxMapLength = int64_t{1} << 40;

}  // namespace

TPhysicalFile::~TPhysicalFile() {
    DropMap();
    if (OSHandle != OSInvalidHandle) OSCloseFile(OSHandle);
}

// Also puts MapState back to 0, so that the next descriptor's file system is examined afresh.
// Pointers handed out by PeekAt or PeekAtOffset end here.
void TPhysicalFile::DropMap() {
    OSUnmap(Map, MapLength);
    Map = nullptr;
    MapLength = MapValid = 0;
    MapState = 0;
}

// False is no error: ReadHere then turns to OSRead and PeekHere gives nullptr. Needs Lock, since
// it may replace the mapping.
bool TPhysicalFile::MapCovers(int64_t end) {
    if (end <= MapValid) return true;
    if (MapState < 0 || OSHandle == OSInvalidHandle) return false;
    if (MapState == 0) {
        // Asked once per descriptor; the answer stands until DropMap.
        MapState = OSMappingFollowsWrites(OSHandle) ? 1 : -1;
        if (MapState < 0) return false;
    }
    const int64_t size = OSFileSize(OSHandle);
    // A failed size query gives a negative size and ends here too.
    if (size < end) return false;
    // While the file still fits the mapping, only MapValid has to move up.
    if (size > MapLength) {
        // Room to grow into, so that a file lengthened by posts is not mapped anew each time.
        const int64_t length =
            (std::max({size, 2 * MapLength, MinMapLength}) + MapGranule - 1) / MapGranule * MapGranule;
        // A file of 3,000,000 bytes is first mapped with 46 granules, 3,014,656 bytes. One that
        // outgrows a mapping of 1 MB by a byte gets 2 MB. Past the limit the old mapping stays in
        // use for the bytes it covers.
        if (length > MaxMapLength) return false;
        // The new mapping may lie at another address, so pointers given out earlier end here.
        OSUnmap(Map, MapLength);
        Map = OSMapShared(OSHandle, length);
        MapLength = Map != nullptr ? length : 0;
        MapValid = 0;
        if (Map == nullptr) {
            // A mapping that failed is not tried again until DropMap resets the state.
            MapState = -1;
            return false;
        }
    }
    // The file's size, not the mapping's length: touching a mapped page that lies wholly past the
    // end of the file raises SIGBUS.
    MapValid = size;
    return true;
}

bool TPhysicalFile::PeekHeadWord(uint32_t& value) {
    TCriticalSectionGuard guard(Lock);
    if (!MapCovers(4)) return false;
    // Read after the lock call that made the file stable; the acquire keeps it there.
    const uint32_t word = __atomic_load_n(reinterpret_cast<const uint32_t*>(Map), __ATOMIC_ACQUIRE);
    // The word is loaded in one piece, then decoded from its bytes as little-endian, so the value
    // does not depend on the processor's byte order.
    uint8_t bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    value = LoadU32LE(bytes);
    return true;
}

// Leaves the handle's position where it is, unlike a read. The bytes belong to the mapping, so the
// pointer lasts only until that is replaced or dropped.
const uint8_t* TPhysicalFile::PeekAt(int32_t id, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0) return nullptr;
    return PeekHere(index, count);
}

const uint8_t* TPhysicalFile::PeekHere(int32_t index, int64_t count) {
    if (FaultHook != nullptr || OSHandle == OSInvalidHandle) return nullptr;
    const int64_t position = Handles[index].Position;
    // Comparing with INT64_MAX - count keeps the sum from overflowing: with count 10, a position
    // of INT64_MAX - 5 is turned away before anything is added.
    if (count <= 0 || position < 0 || position > INT64_MAX - count || !MapCovers(position + count))
        return nullptr;
    return Map + position;
}

int64_t TPhysicalFile::GetSize() {
    TCriticalSectionGuard guard(Lock);
    // Callers get 0 for a closed file and for a failed query as well as for an empty file.
    if (OSHandle == OSInvalidHandle) return 0;
    const int64_t size = OSFileSize(OSHandle);
    return size < 0 ? 0 : size;
}

int32_t TPhysicalFile::CreateHandle() {
    TCriticalSectionGuard guard(Lock);
    // The descriptor is about to be replaced, which must not happen under handles that share it.
    if (OpenCount > 0) return -static_cast<int32_t>(QUARNE_OSEACCES);
    const TOSHandle handle = OSCreateFile(FileName, Temporary);
    if (handle == OSInvalidHandle) return MinusOSCode();
    // The mapping, the size and the lock list all describe the previous descriptor.
    DropMap();
    OSHandle = handle;
    KnownSize = -1;
    ReadOnly = false;
    ReadOnlyAttribute = false;
    Locks.clear();
    return TAbstractFile::CreateHandle();
}

int32_t TPhysicalFile::OpenHandle() {
    TCriticalSectionGuard guard(Lock);
    // Only the first handle opens the file; later ones share its descriptor and its ReadOnly
    // state.
    if (OpenCount == 0) {
        ReadOnly = false;
        ReadOnlyAttribute = false;
        const int32_t attributes = OSFileAttributes(FileName);
        if (attributes < 0) return MinusOSCode();
        if ((attributes & OSAttrReadOnly) != 0) {
            ReadOnly = true;
            // Set for the attribute alone. The fallback below sets only ReadOnly, so the two
            // causes can be told apart.
            ReadOnlyAttribute = true;
        }
        const uint8_t share = Exclusive ? OSShareExclusive : OSShareDenyNone;
        TOSHandle handle =
            OSOpenFile(FileName, (ReadOnly ? OSOpenRead : OSOpenReadWrite) | share, Temporary);
        if (handle == OSInvalidHandle) {
            // A file already opened for reading only has nothing weaker to fall back to.
            if (ReadOnly || !RefusedForRights(LastOSError())) return MinusOSCode();
            handle = OSOpenFile(FileName, OSOpenRead | share, Temporary);
            if (handle == OSInvalidHandle) return MinusOSCode();
            ReadOnly = true;
        }
        DropMap();
        OSHandle = handle;
        KnownSize = -1;
        Locks.clear();
    }
    return AddHandle();
}

void TPhysicalFile::CloseHandle(int32_t id) {
    TCriticalSectionGuard guard(Lock);
    // Comes first because the test below needs the OpenCount that is left without this handle.
    TAbstractFile::CloseHandle(id);
    if (OpenCount == 0 && OSHandle != OSInvalidHandle) {
        DropMap();
        OSCloseFile(OSHandle);
        OSHandle = OSInvalidHandle;
        // Closing the descriptor gave back every lock it held.
        Locks.clear();
    }
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
    TCriticalSectionGuard guard(Lock);
    // The disk goes first: when the move fails, the base class is not told of the new name.
    if (!OSMoveFile(FileName, newName)) return MinusOSCode();
    return TAbstractFile::Rename(newName);
}

int32_t TPhysicalFile::Delete() {
    TCriticalSectionGuard guard(Lock);
    if (!OSDeleteFile(FileName)) return MinusOSCode();
    return 0;
}

// An unknown id gives 0, as the end of the file does; -1 stands for a failed transfer.
int64_t TPhysicalFile::Read(int32_t id, void* buffer, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0) return 0;
    return ReadHere(index, buffer, count);
}

int64_t TPhysicalFile::ReadAt(int32_t id, int64_t offset, void* buffer, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0) return 0;
    if (offset < 0) return -1;
    // The handle stays at offset even when the transfer then fails.
    Handles[index].Position = offset;
    return ReadHere(index, buffer, count);
}

// The position moves to offset even when nullptr comes back, so the caller can go on with Read for
// the same bytes.
const uint8_t* TPhysicalFile::PeekAtOffset(int32_t id, int64_t offset, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0 || offset < 0) return nullptr;
    Handles[index].Position = offset;
    return PeekHere(index, count);
}

int64_t TPhysicalFile::ReadHere(int32_t index, void* buffer, int64_t count) {
    if (OSHandle == OSInvalidHandle) {
        SetLastOSError(EBADF);
        return -1;
    }
    // Asked before the choice between mapping and descriptor, so that a fault reaches both.
    if (InjectedFault(*this, false)) return -1;
    int64_t& position = Handles[index].Position;
    // The mapping serves whole requests only. With 100 bytes in the file, a read of 20 at position
    // 90 needs 110, so it goes to OSRead, and the position advances by what that returns.
    if (count > 0 && position >= 0 && position <= INT64_MAX - count &&
        MapCovers(position + count)) {
        std::memcpy(buffer, Map + position, static_cast<size_t>(count));
        position += count;
        return count;
    }
    const int64_t n = OSRead(OSHandle, position, buffer, count);
    if (n < 0) return -1;
    position += n;
    return n;
}

// The pointer leads into Handles, so use it only while Lock is still held.
int64_t* TPhysicalFile::WritePosition(int32_t id) {
    const int32_t index = FindHandle(id);
    if (index < 0) return nullptr;
    if (OSHandle == OSInvalidHandle) {
        SetLastOSError(EBADF);
        return nullptr;
    }
    return &Handles[index].Position;
}

int64_t TPhysicalFile::Write(int32_t id, const void* buffer, int64_t count) {
    // A write of no bytes is not idle: it sets the end of the file at the handle's position. Other
    // writes go to WriteParts, which takes Lock itself.
    if (count != 0) {
        const TWritePart part{buffer, count};
        return WriteParts(id, &part, 1);
    }
    TCriticalSectionGuard guard(Lock);
    int64_t* position = WritePosition(id);
    if (position == nullptr) return -1;
    // Forgotten before the cut, so that a failed one leaves the size unknown instead of wrong.
    KnownSize = -1;
    // The mapping must not be read past the new end.
    LimitMap(*position);
    if (!OSTruncate(OSHandle, *position)) return -1;
    KnownSize = *position;
    return 0;
}

int64_t TPhysicalFile::WriteParts(int32_t id, const TWritePart* parts, int32_t count) {
    TCriticalSectionGuard guard(Lock);
    int64_t* handlePosition = WritePosition(id);
    if (handlePosition == nullptr) return -1;
    int64_t& position = *handlePosition;
    if (InjectedFault(*this, true)) return -1;
    const int64_t written = OSWriteParts(OSHandle, position, parts, count);
    if (written < 0) {
        // A write that failed part way may have lengthened the file.
        KnownSize = -1;
        return -1;
    }
    position += written;
    // With 100 known, 20 bytes written at 90 raise it to 110. An unknown size stays unknown. The
    // mapping needs no change, being used only where it follows writes.
    if (KnownSize >= 0 && position > KnownSize) KnownSize = position;
    return written;
}

// On return base is the old size when the file was lengthened, the place where the new room
// starts, and -1 in every other case.
int32_t TPhysicalFile::Reserve(int64_t length, int64_t room, int64_t& base) {
    TCriticalSectionGuard guard(Lock);
    base = -1;
    if (OSHandle == OSInvalidHandle) {
        SetLastOSError(EBADF);
        return MinusOSCode();
    }
    // KnownSize is a lower bound, so this answer needs no system call; an unknown size of -1 falls
    // through for any length from 0 up.
    if (length <= KnownSize) return 0;
    const int64_t size = OSFileSize(OSHandle);
    if (size < 0) return MinusOSCode();
    KnownSize = size;
    if (length <= size) return 0;
    // With size 1000, length 1200 and room 4096 the file grows to 4096 and base becomes 1000. Room
    // alone never causes growth, as the test above used the bare length.
    length = std::max(length, room);
    const TPhysicalFile::TFaultHook hook = ReserveHook;
    if (hook != nullptr && hook(*this, true)) {
        SetLastOSError(ENOSPC);
        return MinusOSCode();
    }
    if (!OSAllocate(OSHandle, size, length - size)) {
        const int32_t code = MinusOSCode();
        // Whatever part of the extension was made goes again; the error stays the
        // allocation's.
        const int32_t error = LastOSError();
        // MapValid comes down before the cut, as in Write.
        LimitMap(size);
        OSTruncate(OSHandle, size);
        SetLastOSError(error);
        return code;
    }
    base = size;
    KnownSize = length;
    return 0;
}

bool TPhysicalFile::OpenElsewhere() const {
    // The base class is asked first, which spares the system query when it already says yes.
    return TAbstractFile::OpenElsewhere() ||
           (OSHandle != OSInvalidHandle && OSOthersHaveOpen(OSHandle));
}

// Reports nothing and leaves FlushedSize alone; only Flush tells whether the data arrived.
void TPhysicalFile::StartFlush() {
    TCriticalSectionGuard guard(Lock);
    if (OSHandle != OSInvalidHandle) OSStartFlush(OSHandle);
}

bool TPhysicalFile::Flush() {
    TCriticalSectionGuard guard(Lock);
    if (OSHandle == OSInvalidHandle) {
        SetLastOSError(EBADF);
        return false;
    }
    // A post that rewrote records in place leaves the size as the last flush left it: its
    // data alone must reach the disk. A size not known for sure takes the full flush.
    const bool sameSize = KnownSize >= 0 && KnownSize == FlushedSize;
    if (!(sameSize ? OSFlushData(OSHandle) : OSFlush(OSHandle))) return false;
    // Recorded after success only. An unknown size is stored as -1, which never counts as the same
    // size.
    FlushedSize = KnownSize;
    return true;
}

int64_t TPhysicalFile::Seek(int32_t id, int origin, int64_t offset) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0) return 0;
    int64_t& position = Handles[index].Position;
    // The handle's own position is passed in, because the descriptor is shared by all handles.
    const int64_t moved = OSSeek(OSHandle, position, origin, offset);
    if (moved < 0) return -1;
    position = moved;
    return position;
}

bool TPhysicalFile::LockRange(int64_t offset, int64_t length, bool exclusive) {
    TCriticalSectionGuard guard(Lock);
    if (OSHandle == OSInvalidHandle) return false;
    if (!ValidRange(offset, length)) return false;
    // The last byte is included: offset 100 and length 10 end at 109.
    const int64_t end = offset + length - 1;
    // The list has to refuse overlaps within the process, because locks on one open file
    // description do not conflict with each other.
    if (!RangeIsFree(offset, end)) return false;
    if (!OSLockRegion(OSHandle, offset, length, exclusive)) return false;
    // Entered only after the system has granted the lock, and keyed by offset, which UnlockRange
    // erases by.
    Locks.emplace(offset, TLockRange{offset, end, length});
    return true;
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
    TCriticalSectionGuard guard(Lock);
    if (!HoldsRange(offset, length) || OSHandle == OSInvalidHandle) return false;
    // If the system refuses, the entry stays, so that the list goes on showing the range as held.
    if (!OSUnlockRegion(OSHandle, offset, length)) return false;
    Locks.erase(offset);
    return true;
}

bool TPhysicalFile::RangeLockedAnywhere(int64_t offset, int64_t length) {
    TCriticalSectionGuard guard(Lock);
    if (OSHandle == OSInvalidHandle || !ValidRange(offset, length)) return false;
    // A range held by this process counts as locked; the system query then covers the holders
    // elsewhere.
    if (!RangeIsFree(offset, offset + length - 1)) return true;
    return OSRegionLockedElsewhere(OSHandle, offset, length);
}

bool TPhysicalFile::LockRangeOver(int64_t offset, int64_t length,
                                  const std::function<bool(const TLockRange&)>& owned) {
    TCriticalSectionGuard guard(Lock);
    if (OSHandle == OSInvalidHandle) return false;
    if (!ValidRange(offset, length)) return false;
    const int64_t end = offset + length - 1;
    // The callback owned decides which ranges already inside the new one may be taken over; a
    // refusal changes neither the list nor the system's locks.
    if (!OwnsEveryRangeWithin(offset, end, owned)) return false;
    // The system merges the bytes this descriptor holds already into the new lock; only
    // another program's lock inside the range refuses it.
    if (!OSLockRegion(OSHandle, offset, length, true)) return false;
    // The list changes only once the system has granted the whole range.
    MergeRangesWithin(offset, end, length);
    return true;
}

bool TPhysicalFile::UnlockRangeExcept(int64_t offset, int64_t length,
                                      const std::vector<int64_t>& kept) {
    TCriticalSectionGuard guard(Lock);
    if (OSHandle == OSInvalidHandle || !HoldsRange(offset, length)) return false;
    const int64_t end = offset + length - 1;
    // The loop below relies on kept bytes that lie inside the range and ascend.
    if (!KeptBytesWithin(offset, end, kept)) return false;
    // Only the gaps between the kept bytes are given back.
    bool ok = true;
    // For offset 100, length 10 and kept bytes 103 and 106, the calls unlock 100 to 102, 104 to
    // 105 and 107 to 109. A kept byte right at from leaves no gap and makes no call.
    int64_t from = offset;
    for (int64_t byte : kept) {
        if (byte > from && !OSUnlockRegion(OSHandle, from, byte - from)) ok = false;
        from = byte + 1;
    }
    // The tail after the last kept byte; there is none when that byte is the range's end.
    if (from <= end && !OSUnlockRegion(OSHandle, from, end - from + 1)) ok = false;
    // A gap that fails does not stop the others; the list is split either way, and the result
    // tells of the failure.
    SplitRangeExcept(offset, kept);
    return ok;
}

}  // namespace quarne
