// Record bitmaps: sets of record numbers 1..n kept as bit arrays, and the process-wide pool
// that hands them out for short-lived use.
//
// The open table keeps its record locks in bitmaps; every cursor keeps its view (live
// records, range, each filter) in bitmaps, combines them with and/or/not and walks them in
// natural order. Everything here works a 64-bit word at a time, so counting, ranking and
// navigation over millions of records skip whole empty or full words.
//
// Invariant: records 1..RecordCount are members exactly when their bits are set. Bits of the
// last word above RecordCount, and buffer bytes beyond the words in use, may hold anything
// (SetAll and Invert set them); every operation that counts or walks stops at RecordCount.
// When the record count grows, the records that come into range show whatever their bits
// hold, so callers set or clear the bits of new records themselves.
//
// Two forms behind that contract, so that a set of a few records costs what its members
// cost, not what the table's size does. While the members are few (at most one for every 512
// records covered, and at least 64) a bitmap may hold them as a list of record numbers
// instead of bits: ClearAll starts one (a bitmap from the pool starts so), Include adds to it
// (unsorted until asked, then sorted once), and an AND of a list with anything is a list.
// Growing past the limit, SetAll, Invert and an OR with a bit array turn it into bits again.
// A list keeps members above the record count, as bits do, and shows them when the count
// grows back; an AND drops them. Assign of a bitmap in bits shares its words until either
// side writes (the buffer's users are counted atomically, so a pooled bitmap may hold a
// share), which makes copying a table-wide bitmap free until it changes.
//
// A bitmap belongs to one table or cursor and takes no lock. The pool has its own lock.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/critical_section.h"

namespace quarne {

class TRecordsBitmap {
public:
    // The highest record count a bitmap can cover.
    static constexpr int32_t MaxRecordCount = INT32_MAX - 31;

    TRecordsBitmap() = default;
    ~TRecordsBitmap();
    TRecordsBitmap(const TRecordsBitmap&) = delete;
    TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

    // Covers records 1..n. Grows the buffer in 256-byte blocks with zero-filled new bytes,
    // never shrinks it, frees it at 0; bits already there are kept. A negative n counts as 0;
    // n above MaxRecordCount raises QUARNE_INTERNALLIMIT with nothing changed.
    void SetRecordCount(int32_t n);

    int32_t GetRecordCount() const { return RecordCount; }
    int32_t GetBitCount() const { return BitCount; }
    int32_t GetWordCount() const { return WordCount; }
    uint32_t GetCapacity() const { return Capacity; }

    // Whether the members are held as a list of record numbers (see above).
    bool IsList() const { return Listed; }

    // The bit of record r; false outside 1..RecordCount.
    bool IsSet(int32_t r) const {
        const uint32_t bit = static_cast<uint32_t>(r) - 1u;
        if (bit >= static_cast<uint32_t>(RecordCount)) return false;
        if (Listed) return ListHas(r);
        return (Bits[bit / 64] >> (bit % 64)) & 1u;
    }
    // Set and clear the bit of record r; r outside 1..RecordCount is ignored.
    void Include(int32_t r) {
        const uint32_t bit = static_cast<uint32_t>(r) - 1u;
        if (bit >= static_cast<uint32_t>(RecordCount)) return;
        if (Listed || SharedBits)
            IncludeSlowly(r);
        else
            Bits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    void Exclude(int32_t r) {
        const uint32_t bit = static_cast<uint32_t>(r) - 1u;
        if (bit >= static_cast<uint32_t>(RecordCount)) return;
        if (Listed || SharedBits)
            ExcludeSlowly(r);
        else
            Bits[bit / 64] &= ~(uint64_t{1} << (bit % 64));
    }

    // Members among records 1..RecordCount.
    int32_t CountSet() const;
    // Whether there is any member; stops at the first.
    bool AnySet() const;
    // Whether there are at least n members; stops counting once there are.
    bool HasAtLeast(int64_t n) const;
    // Members among records 1..r-1 (0 for r below 2): for a member r this plus 1 is its
    // logical record number in natural order. r above RecordCount + 1 counts as that.
    int32_t CountSetBefore(int32_t r) const;

    // Steps over count members after position (forward) or before it (backward). Each
    // member passed becomes the position and moves ordinal by 1 (forward +1, backward -1).
    // True once count members are passed. False when the bitmap ends first: position is the
    // last member passed (unchanged when none) and ordinal has moved by the number passed.
    // False with nothing changed when there is no record to visit (position + 1 above
    // RecordCount, or position - 1 below 1). A count below 1 answers true without moving.
    // Backward from above RecordCount starts at RecordCount, forward from below 0 at 1.
    bool MoveForward(int32_t& position, int32_t count, int32_t& ordinal) const;
    bool MoveBackward(int32_t& position, int32_t count, int32_t& ordinal) const;

    // The number of consecutive members right after record r (forward) or right before it
    // (backward), at most limit: how far a read-ahead may run without a gap. Forward from
    // below 0 starts at record 1, backward from above RecordCount + 1 at RecordCount.
    int32_t CountRunForward(int32_t r, int32_t limit) const;
    int32_t CountRunBackward(int32_t r, int32_t limit) const;

    // Hands keep each member of records 1..RecordCount in ascending order and takes out
    // those it answers false for, in one pass over the words (a filter's scan over its
    // candidates). keep must not change this bitmap; when it throws, members it was handed
    // in the word (or list) being passed may stay in.
    template <class F>
    void KeepMembersWhere(F&& keep);

    // Word by word over this bitmap's words. The other bitmap should cover at least as many
    // records; when it covers fewer, the records above its count are taken as non-members.
    void AndWith(const TRecordsBitmap& other);
    void OrWith(const TRecordsBitmap& other);
    // Complements the words in use (bits above RecordCount too).
    void Invert();
    // Fill the whole buffer, not only the words in use. After SetAll the counts before each
    // block are known at once, so the first CountSetBefore costs no count of the words.
    void ClearAll();
    void SetAll();
    // Covers records 1..n, every one a member: SetRecordCount(n) and SetAll, without zeroing
    // words that SetAll overwrites anyway (a view of an all-live table, rebuilt often).
    void SetAllRecords(int32_t n);
    // Whether every byte of the buffer is set as SetAll left it, with no write since: SetAll,
    // and SetAllRecords within the buffer, then change nothing and keep the words shared.
    bool IsSetInFull() const;
    // Becomes a copy of other: its record count and all its buffer bytes (its words shared
    // until either side writes), or its list.
    void Assign(const TRecordsBitmap& other);
    // Trades buffers and counts with other (a result taken over without copying it).
    void Swap(TRecordsBitmap& other) noexcept;

private:
    // 64-bit words covering the 32-bit words in use; the buffer is a multiple of 256 bytes,
    // so these always lie inside it.
    size_t WordsInUse() const { return (static_cast<size_t>(WordCount) + 1) / 2; }
    // Bits of the last word in use that stand for records 1..RecordCount.
    uint64_t LastWordMask() const;

    // The most members a list holds before it turns into bits.
    size_t ListLimit() const;
    // The list sorted and without repeats (Include appends).
    void SortList() const;
    bool ListHas(int32_t r) const;
    // Members of the list at or below the record count (sorted first): the end of the
    // visible part.
    size_t ListVisibleEnd() const;
    void IncludeSlowly(int32_t r);
    void ExcludeSlowly(int32_t r);
    // A list becomes bits: the whole buffer zeroed (as ClearAll left it), then its members.
    void ListToBits();
    // Writes to the words only once they are this bitmap's alone.
    void OwnBits();
    // Gives up the words (the last user frees them).
    void DropBits();
    // Grows the words to at least bytes, in 256-byte blocks, new bytes zero-filled.
    void GrowBits(int64_t bytes);
    // Keeps the members before each block with the words, counted (or, allMembers, known
    // without counting); a write drops them. Nothing when the memory is not there.
    void KeepRanks(bool allMembers) const;

    // Bit k of word w stands for record 64 w + k + 1 (on this little-endian platform the
    // same bytes as 32-bit words with bit k of word w for record 32 w + k + 1).
    uint64_t* Bits = nullptr;
    uint32_t Capacity = 0;    // bytes allocated for Bits, a multiple of 256
    int32_t RecordCount = 0;  // n, the highest record covered
    int32_t BitCount = 0;     // n rounded up to a multiple of 32
    int32_t WordCount = 0;    // BitCount / 32
    // The words may have other users (Assign): checked and cleared before a write.
    mutable bool SharedBits = false;
    // The list form: the members in List (sorted while ListSorted), Bits unused but kept.
    bool Listed = false;
    mutable bool ListSorted = true;
    mutable std::vector<int32_t> List;
};

template <class F>
void TRecordsBitmap::KeepMembersWhere(F&& keep) {
    if (RecordCount == 0) return;
    if (Listed) {
        const size_t end = ListVisibleEnd();
        size_t kept = 0;
        for (size_t i = 0; i < end; ++i) {
            const int32_t r = List[i];
            if (keep(r)) List[kept++] = r;
        }
        List.erase(List.begin() + static_cast<std::ptrdiff_t>(kept),
                   List.begin() + static_cast<std::ptrdiff_t>(end));
        return;
    }
    OwnBits();
    const size_t last = WordsInUse() - 1;
    for (size_t w = 0; w <= last; ++w) {
        uint64_t members = Bits[w];
        if (w == last) members &= LastWordMask();
        uint64_t out = 0;
        for (uint64_t rest = members; rest != 0; rest &= rest - 1) {
            const int k = std::countr_zero(rest);
            if (!keep(static_cast<int32_t>(64 * static_cast<int64_t>(w) + k + 1)))
                out |= uint64_t{1} << k;
        }
        Bits[w] &= ~out;
    }
}

// The pool of free bitmaps: up to 64, guarded by its critical section.
class TRecordsBitmapStack {
public:
    static constexpr int MaxFree = 64;

    TRecordsBitmapStack() = default;
    // Frees the bitmaps it holds.
    ~TRecordsBitmapStack();
    TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
    TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

    // The bitmap pushed last, or nullptr when none is held.
    TRecordsBitmap* Pop();
    // Takes the bitmap when there is room and answers true; otherwise false and the caller
    // keeps it.
    bool Push(TRecordsBitmap* bitmap);
    int Count() const;

private:
    mutable TCriticalSection Lock;
    std::array<TRecordsBitmap*, MaxFree> Free{};
    int FreeCount = 0;
};

// The process-wide pool, created by engine start and freed by engine stop. REQUIRES: no
// other thread uses bitmaps of the pool while it is created or freed.
void CreateRecordsBitmapPool();
void FreeRecordsBitmapPool();
// The pool, or nullptr while the engine is stopped.
TRecordsBitmapStack* RecordsBitmapPool();

// A bitmap from the pool, cleared but keeping its record count and buffer; a new empty one
// when the pool is empty or absent. The caller owns it until ReleaseRecordsBitmap.
TRecordsBitmap* NewRecordsBitmap();
// Gives the bitmap back to the pool, or frees it when the pool is full or absent; bitmap
// becomes nullptr. nullptr does nothing.
void ReleaseRecordsBitmap(TRecordsBitmap*& bitmap);

// A pooled bitmap that goes back to the pool when it leaves scope.
struct TRecordsBitmapReleaser {
    void operator()(TRecordsBitmap* bitmap) const { ReleaseRecordsBitmap(bitmap); }
};
using TPooledRecordsBitmap = std::unique_ptr<TRecordsBitmap, TRecordsBitmapReleaser>;
inline TPooledRecordsBitmap NewPooledRecordsBitmap() {
    return TPooledRecordsBitmap(NewRecordsBitmap());
}

}  // namespace quarne
