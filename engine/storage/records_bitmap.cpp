#include "engine/storage/records_bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/storage/critical_section.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/memory_blocks.h"

namespace quarne {

namespace {

constexpr int64_t BitmapBlockSize = 256;
constexpr uint64_t AllOnes = ~uint64_t{0};

// Word and bit of record r (1-based).
constexpr size_t WordOf(int64_t r) {
    return static_cast<size_t>((r - 1) / 64);
}
constexpr unsigned BitOf(int64_t r) {
    return static_cast<unsigned>((r - 1) % 64);
}
// Record of bit k in word w.
constexpr int64_t RecordOf(size_t w, int k) {
    return static_cast<int64_t>(w) * 64 + k + 1;
}

// The bits of word w above or at bit k, and at or below bit k.
constexpr uint64_t MaskFrom(unsigned k) {
    return AllOnes << k;
}
constexpr uint64_t MaskUpTo(unsigned k) {
    return AllOnes >> (63 - k);
}

// The position of the count-th set bit of word, from the low end (count >= 1, at most
// popcount(word)).
int SelectLow(uint64_t word, int64_t count) {
    while (--count > 0)
        word &= word - 1;
    return std::countr_zero(word);
}

// The same from the high end.
int SelectHigh(uint64_t word, int64_t count) {
    while (--count > 0)
        word ^= uint64_t{1} << (63 - std::countl_zero(word));
    return 63 - std::countl_zero(word);
}

TRecordsBitmapStack* pool = nullptr;

}  // namespace

TRecordsBitmap::~TRecordsBitmap() {
    std::free(Bits);
}

void TRecordsBitmap::SetRecordCount(int32_t n) {
    if (n < 0) n = 0;
    if (n == RecordCount) return;
    if (n > MaxRecordCount) RaiseErrorWithContext(QUARNE_INTERNALLIMIT);
    const int32_t bitCount = static_cast<int32_t>((int64_t{n} + 31) / 32 * 32);
    const int32_t wordCount = bitCount / 32;
    auto* buffer = reinterpret_cast<uint8_t*>(Bits);
    int64_t capacity = Capacity;
    ResizeBlockBuffer(int64_t{wordCount} * 4, BitmapBlockSize, buffer, capacity);
    Bits = reinterpret_cast<uint64_t*>(buffer);
    Capacity = static_cast<uint32_t>(capacity);
    RecordCount = n;
    BitCount = bitCount;
    WordCount = wordCount;
}

uint64_t TRecordsBitmap::LastWordMask() const {
    const unsigned used = static_cast<unsigned>(RecordCount % 64);
    return used == 0 ? AllOnes : (uint64_t{1} << used) - 1;
}

int32_t TRecordsBitmap::CountSet() const {
    if (RecordCount == 0) return 0;
    const size_t last = WordsInUse() - 1;
    // Whole-table counts run over millions of records: the plain loop vectorises.
    int64_t count = 0;
    for (size_t w = 0; w < last; ++w)
        count += std::popcount(Bits[w]);
    count += std::popcount(Bits[last] & LastWordMask());
    return static_cast<int32_t>(count);
}

int32_t TRecordsBitmap::CountSetBefore(int32_t r) const {
    const int64_t upTo = std::min<int64_t>(int64_t{r} - 1, RecordCount);
    if (upTo < 1) return 0;
    const size_t full = static_cast<size_t>(upTo / 64);
    int64_t count = 0;
    for (size_t w = 0; w < full; ++w)
        count += std::popcount(Bits[w]);
    const unsigned rest = static_cast<unsigned>(upTo % 64);
    if (rest != 0) count += std::popcount(Bits[full] & ((uint64_t{1} << rest) - 1));
    return static_cast<int32_t>(count);
}

bool TRecordsBitmap::MoveForward(int32_t& position, int32_t count, int32_t& ordinal) const {
    int64_t start = int64_t{position} + 1;
    if (start > RecordCount) return false;
    if (count < 1) return true;
    start = std::max<int64_t>(start, 1);
    const size_t last = WordsInUse() - 1;
    const uint64_t lastMask = LastWordMask();
    size_t w = WordOf(start);
    uint64_t word = Bits[w] & MaskFrom(BitOf(start));
    int64_t needed = count;
    int64_t passed = 0;
    int64_t lastMember = 0;
    for (;;) {
        if (w == last) word &= lastMask;
        if (word != 0) {
            const int members = std::popcount(word);
            if (members >= needed) {
                position = static_cast<int32_t>(RecordOf(w, SelectLow(word, needed)));
                ordinal = static_cast<int32_t>(int64_t{ordinal} + passed + needed);
                return true;
            }
            needed -= members;
            passed += members;
            lastMember = RecordOf(w, 63 - std::countl_zero(word));
        }
        if (w == last) break;
        word = Bits[++w];
    }
    if (passed != 0) {
        position = static_cast<int32_t>(lastMember);
        ordinal = static_cast<int32_t>(int64_t{ordinal} + passed);
    }
    return false;
}

bool TRecordsBitmap::MoveBackward(int32_t& position, int32_t count, int32_t& ordinal) const {
    int64_t start = int64_t{position} - 1;
    if (start < 1) return false;
    start = std::min<int64_t>(start, RecordCount);
    if (start < 1) return false;
    if (count < 1) return true;
    size_t w = WordOf(start);
    // Starting at or below RecordCount, so no bit above it is ever looked at.
    uint64_t word = Bits[w] & MaskUpTo(BitOf(start));
    int64_t needed = count;
    int64_t passed = 0;
    int64_t lastMember = 0;
    for (;;) {
        if (word != 0) {
            const int members = std::popcount(word);
            if (members >= needed) {
                position = static_cast<int32_t>(RecordOf(w, SelectHigh(word, needed)));
                ordinal = static_cast<int32_t>(int64_t{ordinal} - passed - needed);
                return true;
            }
            needed -= members;
            passed += members;
            lastMember = RecordOf(w, std::countr_zero(word));
        }
        if (w == 0) break;
        word = Bits[--w];
    }
    if (passed != 0) {
        position = static_cast<int32_t>(lastMember);
        ordinal = static_cast<int32_t>(int64_t{ordinal} - passed);
    }
    return false;
}

int32_t TRecordsBitmap::CountRunForward(int32_t r, int32_t limit) const {
    const int64_t start = std::max<int64_t>(int64_t{r} + 1, 1);
    const int64_t end = std::min<int64_t>(RecordCount, start + limit - 1);
    if (limit < 1 || start > end) return 0;
    int64_t next = start;
    while (next <= end) {
        const unsigned bit = BitOf(next);
        // Zeros shift in from the top, so the run never reaches past this word.
        const int ones = std::countr_one(Bits[WordOf(next)] >> bit);
        next += ones;
        if (ones < static_cast<int>(64 - bit)) break;
    }
    return static_cast<int32_t>(std::min(next, end + 1) - start);
}

int32_t TRecordsBitmap::CountRunBackward(int32_t r, int32_t limit) const {
    const int64_t start = std::min<int64_t>(int64_t{r} - 1, RecordCount);
    const int64_t end = std::max<int64_t>(1, start - limit + 1);
    if (limit < 1 || start < end) return 0;
    int64_t next = start;
    while (next >= end) {
        const unsigned bit = BitOf(next);
        const int ones = std::countl_one(Bits[WordOf(next)] << (63 - bit));
        next -= ones;
        if (ones < static_cast<int>(bit + 1)) break;
    }
    return static_cast<int32_t>(start - std::max(next, end - 1));
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    const size_t words = WordsInUse();
    if (other.RecordCount >= RecordCount) {
        for (size_t w = 0; w < words; ++w)
            Bits[w] &= other.Bits[w];
        return;
    }
    // The other bitmap ends early: what lies beyond it is not in it.
    const size_t full = static_cast<size_t>(other.RecordCount / 64);
    for (size_t w = 0; w < full; ++w)
        Bits[w] &= other.Bits[w];
    const unsigned rest = static_cast<unsigned>(other.RecordCount % 64);
    size_t w = full;
    if (rest != 0) {
        Bits[w] &= other.Bits[w] & ((uint64_t{1} << rest) - 1);
        ++w;
    }
    for (; w < words; ++w)
        Bits[w] = 0;
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
    if (other.RecordCount >= RecordCount) {
        const size_t words = WordsInUse();
        for (size_t w = 0; w < words; ++w)
            Bits[w] |= other.Bits[w];
        return;
    }
    const size_t full = static_cast<size_t>(other.RecordCount / 64);
    for (size_t w = 0; w < full; ++w)
        Bits[w] |= other.Bits[w];
    const unsigned rest = static_cast<unsigned>(other.RecordCount % 64);
    if (rest != 0) Bits[full] |= other.Bits[full] & ((uint64_t{1} << rest) - 1);
}

void TRecordsBitmap::Invert() {
    const size_t words = WordsInUse();
    for (size_t w = 0; w < words; ++w)
        Bits[w] = ~Bits[w];
}

void TRecordsBitmap::ClearAll() {
    if (Capacity != 0) std::memset(Bits, 0, Capacity);
}

void TRecordsBitmap::SetAll() {
    if (Capacity != 0) std::memset(Bits, 0xFF, Capacity);
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (&other == this) return;
    if (other.Capacity != 0) {
        auto* buffer = reinterpret_cast<uint8_t*>(Bits);
        int64_t capacity = Capacity;
        ResizeBlockBuffer(other.Capacity, BitmapBlockSize, buffer, capacity);
        Bits = reinterpret_cast<uint64_t*>(buffer);
        Capacity = static_cast<uint32_t>(capacity);
    }
    SetRecordCount(other.RecordCount);
    if (other.Capacity != 0) std::memcpy(Bits, other.Bits, other.Capacity);
}

TRecordsBitmapStack::~TRecordsBitmapStack() {
    for (int i = 0; i < FreeCount; ++i)
        delete Free[i];
}

TRecordsBitmap* TRecordsBitmapStack::Pop() {
    TCriticalSectionGuard guard(Lock);
    if (FreeCount == 0) return nullptr;
    return Free[--FreeCount];
}

bool TRecordsBitmapStack::Push(TRecordsBitmap* bitmap) {
    TCriticalSectionGuard guard(Lock);
    if (FreeCount == MaxFree) return false;
    Free[FreeCount++] = bitmap;
    return true;
}

int TRecordsBitmapStack::Count() const {
    TCriticalSectionGuard guard(Lock);
    return FreeCount;
}

void CreateRecordsBitmapPool() {
    if (pool == nullptr) pool = new TRecordsBitmapStack;
}

void FreeRecordsBitmapPool() {
    delete pool;
    pool = nullptr;
}

TRecordsBitmapStack* RecordsBitmapPool() {
    return pool;
}

TRecordsBitmap* NewRecordsBitmap() {
    TRecordsBitmap* bitmap = pool != nullptr ? pool->Pop() : nullptr;
    if (bitmap == nullptr) return new TRecordsBitmap;
    // Cleared outside the pool's lock: a large buffer would hold up every other taker.
    bitmap->ClearAll();
    return bitmap;
}

void ReleaseRecordsBitmap(TRecordsBitmap*& bitmap) {
    if (bitmap == nullptr) return;
    if (pool == nullptr || !pool->Push(bitmap)) delete bitmap;
    bitmap = nullptr;
}

}  // namespace quarne
