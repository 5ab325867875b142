/*
 * Implements an in-process file as a size, a table of handles with their own positions and a map
 * of locked byte ranges, all shared by the handles and guarded by one lock. The base class only
 * does the bookkeeping of a transfer; TMemoryFile repeats it around real copies to and from a heap
 * buffer. A transfer finds the handle's record by id, checks its position, moves the bytes and
 * then advances the position. Locking validates a range before computing its end, tests it against
 * the map and only then changes the map. Methods call each other while holding the lock, so it has
 * to be re-entrant.
 */
#include "engine/storage/abstract_file.h"

#include "engine/storage/critical_section.h"
#include "engine/storage/memory_blocks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quarne {

namespace {
constexpr int64_t MemoryBlockSize = 4096;
}  // namespace

TAbstractFile::TAbstractFile(const std::string& fileName) : FileName(fileName) {}

// The index holds only while the caller keeps the lock, because closing another handle shifts the
// records behind it.
int32_t TAbstractFile::FindHandle(int32_t id) {
    TCriticalSectionGuard guard(Lock);
    if (OpenCount == 0) return -1;
    for (size_t i = 0; i < Handles.size(); ++i)
        if (Handles[i].Id == id) return static_cast<int32_t>(i);
    return -1;
}

int64_t TAbstractFile::GetSize() {
    TCriticalSectionGuard guard(Lock);
    return Size;
}

// Takes no lock itself, so the caller must hold it. The first id is 1, and closing a handle does
// not make its id available again.
int32_t TAbstractFile::AddHandle() {
    const int32_t id = ++LastHandleId;
    Handles.push_back({id, 0});
    ++OpenCount;
    return id;
}

// Handles already open keep their positions; one that now lies past the emptied file reads 0
// bytes.
int32_t TAbstractFile::CreateHandle() {
    TCriticalSectionGuard guard(Lock);
    const int32_t id = AddHandle();
    Size = 0;
    return id;
}

int32_t TAbstractFile::OpenHandle() {
    TCriticalSectionGuard guard(Lock);
    return AddHandle();
}

void TAbstractFile::CloseHandle(int32_t id) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0) return;
    Handles.erase(Handles.begin() + index);
    --OpenCount;
}

int32_t TAbstractFile::Rename(const std::string& newName) {
    TCriticalSectionGuard guard(Lock);
    FileName = newName;
    return 0;
}

int32_t TAbstractFile::Delete() {
    return 0;
}

// Leaves the buffer untouched and only counts: with Size 10, position 8 and count 5 it delivers 2
// and moves the position to 10.
int64_t TAbstractFile::Read(int32_t id, void* /*buffer*/, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0 || count < 0) return 0;
    int64_t& position = Handles[index].Position;
    if (position < 0 || position > Size) return 0;
    const int64_t delivered = std::min(count, Size - position);
    position += delivered;
    return delivered;
}

// Holding the lock over both calls keeps another thread from moving the handle between them. Both
// are virtual, so a derived kind's Read does the transfer.
int64_t TAbstractFile::ReadAt(int32_t id, int64_t offset, void* buffer, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    if (offset < 0) return -1;
    Seek(id, 0, offset);
    return Read(id, buffer, count);
}

const uint8_t* TAbstractFile::PeekAtOffset(int32_t id, int64_t offset, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    if (offset < 0) return nullptr;
    Seek(id, 0, offset);
    return PeekAt(id, count);
}

// With Size 100 and length 150, base becomes 100 and Size 150; with length 80, base stays -1 and
// nothing changes.
int32_t TAbstractFile::Reserve(int64_t length, int64_t, int64_t& base) {
    TCriticalSectionGuard guard(Lock);
    base = -1;
    if (length > Size) {
        base = Size;
        Size = length;
    }
    return 0;
}

int64_t TAbstractFile::WriteParts(int32_t id, const TWritePart* parts, int32_t count) {
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        // An empty part must not reach Write, where a count of 0 would set the file's size to the
        // position.
        if (parts[i].Count == 0) continue;
        if (Write(id, parts[i].Data, parts[i].Count) != parts[i].Count) return -1;
        total += parts[i].Count;
    }
    return total;
}

int64_t TAbstractFile::Write(int32_t id, const void* /*buffer*/, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0 || count < 0) return -1;
    int64_t& position = Handles[index].Position;
    // Compares by subtraction because position + count could itself overflow; count is known to be
    // non-negative here.
    if (position < 0 || position > INT64_MAX - count) return -1;
    if (count == 0) {
        Size = position;
        return 0;
    }
    position += count;
    Size = std::max(Size, position);
    return count;
}

bool TAbstractFile::Flush() {
    return true;
}

// A negative target is stored as it is; Read then returns 0 and Write -1 until the handle is moved
// again. An unknown origin leaves the position alone.
int64_t TAbstractFile::Seek(int32_t id, int origin, int64_t offset) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0) return 0;
    int64_t& position = Handles[index].Position;
    int64_t moved = position;
    bool overflow = false;
    switch (origin) {
        case 0:
            moved = offset;
            break;
        case 1:
            // On overflow the builtin still stores a wrapped value in moved, so the flag decides
            // whether it is used.
            overflow = __builtin_add_overflow(position, offset, &moved);
            break;
        case 2:
            // Counts back from the end: Size 100 and offset 10 give position 90.
            overflow = __builtin_sub_overflow(Size, offset, &moved);
            break;
        default:
            break;
    }
    if (!overflow) position = moved;
    return position;
}

bool TAbstractFile::RangeIsFree(int64_t start, int64_t end) const {
    // The ranges are disjoint: only the last one starting at or before end can reach start.
    auto it = Locks.upper_bound(end);
    // No range starts at or before end, so nothing can overlap. Otherwise, with 10..19 and 30..39
    // held, a query for 20..29 steps back to 10..19, whose end 19 lies below 20: free.
    if (it == Locks.begin()) return true;
    --it;
    return it->second.End < start;
}

// Both start and length must match, so part of a held range does not count as held.
bool TAbstractFile::HoldsRange(int64_t offset, int64_t length) const {
    auto it = Locks.find(offset);
    return it != Locks.end() && it->second.Length == length;
}

// The check and the insertion share one hold of the lock, so two threads cannot both find the
// range free.
bool TAbstractFile::LockRange(int64_t offset, int64_t length, bool /*exclusive*/) {
    TCriticalSectionGuard guard(Lock);
    if (!ValidRange(offset, length)) return false;
    const int64_t end = offset + length - 1;
    if (!RangeIsFree(offset, end)) return false;
    Locks.emplace(offset, TLockRange{offset, end, length});
    return true;
}

bool TAbstractFile::RangeLockedAnywhere(int64_t offset, int64_t length) {
    TCriticalSectionGuard guard(Lock);
    if (!ValidRange(offset, length)) return false;
    return !RangeIsFree(offset, offset + length - 1);
}

bool TAbstractFile::UnlockRange(int64_t offset, int64_t length) {
    TCriticalSectionGuard guard(Lock);
    if (!HoldsRange(offset, length)) return false;
    Locks.erase(offset);
    return true;
}

bool TAbstractFile::OwnsEveryRangeWithin(
    int64_t start, int64_t end, const std::function<bool(const TLockRange&)>& owned) const {
    // A range starting before start and reaching into it is not within.
    auto it = Locks.upper_bound(start);
    if (it != Locks.begin() && std::prev(it)->second.End >= start) return false;
    // Starts ascend, so the walk ends at the first range past end. A range running beyond end
    // fails before owned is asked about it.
    for (it = Locks.lower_bound(start); it != Locks.end() && it->first <= end; ++it)
        if (it->second.End > end || !owned(it->second)) return false;
    return true;
}

// The caller must have checked the ranges first, since this erases by start alone and would drop
// one reaching past end. Erasing first also frees the key start, as emplace does not replace an
// existing entry.
void TAbstractFile::MergeRangesWithin(int64_t start, int64_t end, int64_t length) {
    Locks.erase(Locks.lower_bound(start), Locks.upper_bound(end));
    Locks.emplace(start, TLockRange{start, end, length});
}

// The whole range goes first because a kept byte may equal offset, where emplace would otherwise
// change nothing. Splitting 100..109 with 100 and 105 kept leaves 100..100 and 105..105.
void TAbstractFile::SplitRangeExcept(int64_t offset, const std::vector<int64_t>& kept) {
    Locks.erase(offset);
    for (int64_t byte : kept)
        Locks.emplace(byte, TLockRange{byte, byte, 1});
}

bool TAbstractFile::ValidRange(int64_t offset, int64_t length) {
    // Testing length first keeps length - 1 from underflowing. At offset INT64_MAX a length of 1
    // passes and 2 fails, so offset + length - 1 cannot overflow afterwards.
    return offset >= 0 && length >= 1 && offset <= INT64_MAX - (length - 1);
}

// An empty list passes, which makes UnlockRangeExcept give back the whole range.
bool TAbstractFile::KeptBytesWithin(int64_t offset, int64_t end, const std::vector<int64_t>& kept) {
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] < offset || kept[i] > end || (i > 0 && kept[i] <= kept[i - 1])) return false;
    return true;
}

bool TAbstractFile::LockRangeOver(int64_t offset, int64_t length,
                                  const std::function<bool(const TLockRange&)>& owned) {
    TCriticalSectionGuard guard(Lock);
    if (!ValidRange(offset, length)) return false;
    const int64_t end = offset + length - 1;
    // The check changes nothing, so a refusal leaves the map as it was.
    if (!OwnsEveryRangeWithin(offset, end, owned)) return false;
    MergeRangesWithin(offset, end, length);
    return true;
}

bool TAbstractFile::UnlockRangeExcept(int64_t offset, int64_t length,
                                      const std::vector<int64_t>& kept) {
    TCriticalSectionGuard guard(Lock);
    // HoldsRange comes first: a held range passed ValidRange when it was taken, so its end can be
    // computed without overflow.
    if (!HoldsRange(offset, length) || !KeptBytesWithin(offset, offset + length - 1, kept))
        return false;
    SplitRangeExcept(offset, kept);
    return true;
}

TMemoryFile::~TMemoryFile() {
    std::free(Data);
}

// Size must keep the old value until the end, because it marks where the zeros start. Cutting
// leaves the old bytes in the buffer, so growing again has to clear them.
void TMemoryFile::SetSize(int64_t newSize) {
    if (newSize < 1) {
        ResizeBlockBuffer(0, MemoryBlockSize, Data, Capacity);
    } else {
        ResizeBlockBuffer(newSize, MemoryBlockSize, Data, Capacity);
        if (newSize > Size) std::memset(Data + Size, 0, static_cast<size_t>(newSize - Size));
    }
    Size = newSize;
}

int32_t TMemoryFile::CreateHandle() {
    // Held across both steps so that no reader sees the old Size with an emptied buffer.
    TCriticalSectionGuard guard(Lock);
    ResizeBlockBuffer(0, MemoryBlockSize, Data, Capacity);
    return TAbstractFile::CreateHandle();
}

int64_t TMemoryFile::Read(int32_t id, void* buffer, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0 || count < 0) return 0;
    int64_t& position = Handles[index].Position;
    if (position < 0 || position > Size) return 0;
    const int64_t delivered = std::min(count, Size - position);
    // Skipped for 0 bytes, since an empty file may have no buffer to point into.
    if (delivered > 0) std::memcpy(buffer, Data + position, static_cast<size_t>(delivered));
    position += delivered;
    return delivered;
}

int32_t TMemoryFile::Reserve(int64_t length, int64_t, int64_t& base) {
    TCriticalSectionGuard guard(Lock);
    base = -1;
    if (length <= Size) return 0;
    const int64_t size = Size;
    SetSize(length);
    // Set only after SetSize succeeds; if the heap runs out, base is still -1 and Size unchanged.
    base = size;
    return 0;
}

int64_t TMemoryFile::Write(int32_t id, const void* buffer, int64_t count) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = FindHandle(id);
    if (index < 0 || count < 0) return -1;
    int64_t& position = Handles[index].Position;
    if (position < 0 || position > INT64_MAX - count) return -1;
    if (count == 0) {
        SetSize(position);
        return 0;
    }
    const int64_t end = position + count;
    if (end > Size) {
        // Grows the buffer before Size or the position changes, so running out of heap leaves both
        // as they were. With Size 10, position 20 and count 5, end is 25 and bytes 10 to 19 are
        // then cleared.
        ResizeBlockBuffer(end, MemoryBlockSize, Data, Capacity);
        // Bytes past the old size may hold what a cut left behind: a gap reads as zeros.
        if (position > Size) std::memset(Data + Size, 0, static_cast<size_t>(position - Size));
        Size = end;
    }
    std::memcpy(Data + position, buffer, static_cast<size_t>(count));
    position = end;
    return count;
}

}  // namespace quarne
