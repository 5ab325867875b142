#include "engine/storage/records_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine/storage/critical_section.h"
#include "engine/storage/engine_errors.h"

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

// Set bits in words[0..n). The build targets the base x86-64 set, where std::popcount is a
// library call per word; counting a table's view runs over tens of thousands of words per
// filter, so the processor's own instruction is used when it has one.
int64_t CountWordsPortable(const uint64_t* words, size_t n) {
    int64_t count = 0;
    for (size_t w = 0; w < n; ++w) {
        uint64_t x = words[w];
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        count += static_cast<int64_t>((x * 0x0101010101010101u) >> 56);
    }
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) int64_t CountWordsHardware(const uint64_t* words, size_t n) {
    int64_t count = 0;
    for (size_t w = 0; w < n; ++w)
        count += __builtin_popcountll(words[w]);
    return count;
}

int64_t CountWords(const uint64_t* words, size_t n) {
    static const bool hardware = __builtin_cpu_supports("popcnt");
    return hardware ? CountWordsHardware(words, n) : CountWordsPortable(words, n);
}
#else
int64_t CountWords(const uint64_t* words, size_t n) {
    return CountWordsPortable(words, n);
}
#endif

int CountWord(uint64_t word) {
    return static_cast<int>(CountWords(&word, 1));
}

TRecordsBitmapStack* pool = nullptr;

// The words' buffer: the count of bitmaps using it, the members before each block of
// RankBlockWords words once a count before a record asked for them (dropped by the first
// write), then the words. The words' users are one owner's bitmaps, in one thread.
constexpr size_t RankBlockWords = 512;
struct TWordsHeader {
    std::atomic<int32_t> Users;
    int32_t RankBlocks;  // blocks with a count in Ranks
    int32_t* Ranks;
    // 1: the counts were known without counting, every bit of those blocks set.
    int32_t RanksAllMembers;
    int32_t Reserved;
};
static_assert(sizeof(TWordsHeader) % 8 == 0);

void DropRanks(TWordsHeader* header) {
    std::free(header->Ranks);
    header->Ranks = nullptr;
    header->RankBlocks = 0;
    header->RanksAllMembers = 0;
}

TWordsHeader* HeaderOf(uint64_t* words) {
    return reinterpret_cast<TWordsHeader*>(words) - 1;
}

// A buffer of bytes (a multiple of 8) with one user; the words are not initialised.
uint64_t* NewWords(int64_t bytes) {
    void* block = std::malloc(sizeof(TWordsHeader) + static_cast<size_t>(bytes));
    if (block == nullptr) throw std::bad_alloc();
    auto* header = new (block) TWordsHeader{};
    header->Users.store(1, std::memory_order_relaxed);
    header->RankBlocks = 0;
    header->Ranks = nullptr;
    header->RanksAllMembers = 0;
    return reinterpret_cast<uint64_t*>(header + 1);
}

int64_t RoundToBlocks(int64_t bytes) {
    return (bytes + BitmapBlockSize - 1) / BitmapBlockSize * BitmapBlockSize;
}

}  // namespace

TRecordsBitmap::~TRecordsBitmap() {
    DropBits();
}

void TRecordsBitmap::DropBits() {
    if (Bits != nullptr) {
        TWordsHeader* header = HeaderOf(Bits);
        if (header->Users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            DropRanks(header);
            header->~TWordsHeader();
            std::free(header);
        }
    }
    Bits = nullptr;
    Capacity = 0;
    SharedBits = false;
}

void TRecordsBitmap::OwnBits() {
    if (!SharedBits) return;
    SharedBits = false;
    if (HeaderOf(Bits)->Users.load(std::memory_order_acquire) == 1) {
        DropRanks(HeaderOf(Bits));
        return;
    }
    uint64_t* own = NewWords(Capacity);
    std::memcpy(own, Bits, Capacity);
    const uint32_t capacity = Capacity;
    DropBits();
    Bits = own;
    Capacity = capacity;
}

void TRecordsBitmap::GrowBits(int64_t bytes) {
    const int64_t wanted = RoundToBlocks(bytes);
    if (wanted <= Capacity) return;
    OwnBits();
    if (Bits != nullptr) {
        void* block = std::realloc(HeaderOf(Bits), sizeof(TWordsHeader) + static_cast<size_t>(wanted));
        if (block == nullptr) throw std::bad_alloc();
        Bits = reinterpret_cast<uint64_t*>(static_cast<TWordsHeader*>(block) + 1);
    } else {
        Bits = NewWords(wanted);
        Capacity = 0;
    }
    std::memset(reinterpret_cast<uint8_t*>(Bits) + Capacity, 0,
                static_cast<size_t>(wanted - Capacity));
    Capacity = static_cast<uint32_t>(wanted);
}

void TRecordsBitmap::SetRecordCount(int32_t n) {
    if (n < 0) n = 0;
    if (n == RecordCount) return;
    if (n > MaxRecordCount) RaiseErrorWithContext(QUARNE_INTERNALLIMIT);
    const int32_t bitCount = static_cast<int32_t>((int64_t{n} + 31) / 32 * 32);
    const int32_t wordCount = bitCount / 32;
    if (wordCount == 0) {
        DropBits();
        List.clear();
        ListSorted = true;
    } else {
        GrowBits(int64_t{wordCount} * 4);
    }
    RecordCount = n;
    BitCount = bitCount;
    WordCount = wordCount;
}

// The list form.

size_t TRecordsBitmap::ListLimit() const {
    return std::max<size_t>(64, static_cast<size_t>(RecordCount) / 512);
}

void TRecordsBitmap::SortList() const {
    if (ListSorted) return;
    std::sort(List.begin(), List.end());
    List.erase(std::unique(List.begin(), List.end()), List.end());
    ListSorted = true;
}

bool TRecordsBitmap::ListHas(int32_t r) const {
    SortList();
    return std::binary_search(List.begin(), List.end(), r);
}

size_t TRecordsBitmap::ListVisibleEnd() const {
    SortList();
    return static_cast<size_t>(std::upper_bound(List.begin(), List.end(), RecordCount) -
                               List.begin());
}

void TRecordsBitmap::IncludeSlowly(int32_t r) {
    if (!Listed) {
        const uint32_t bit = static_cast<uint32_t>(r) - 1u;
        const uint64_t mask = uint64_t{1} << (bit % 64);
        // A member already: the words stay shared and their counts hold.
        if ((Bits[bit / 64] & mask) != 0) return;
        OwnBits();
        Bits[bit / 64] |= mask;
        return;
    }
    if (List.empty() || r > List.back()) {
        List.push_back(r);
    } else if (r != List.back()) {
        List.push_back(r);
        ListSorted = false;
    }
    if (List.size() > ListLimit()) {
        SortList();
        if (List.size() > ListLimit()) ListToBits();
    }
}

void TRecordsBitmap::ExcludeSlowly(int32_t r) {
    if (!Listed) {
        const uint32_t bit = static_cast<uint32_t>(r) - 1u;
        const uint64_t mask = uint64_t{1} << (bit % 64);
        // No member: the words stay shared and their counts hold.
        if ((Bits[bit / 64] & mask) == 0) return;
        OwnBits();
        Bits[bit / 64] &= ~mask;
        return;
    }
    SortList();
    const auto at = std::lower_bound(List.begin(), List.end(), r);
    if (at != List.end() && *at == r) List.erase(at);
}

void TRecordsBitmap::ListToBits() {
    Listed = false;
    if (Capacity != 0) {
        OwnBits();
        std::memset(Bits, 0, Capacity);
        const uint64_t bits = uint64_t{Capacity} * 8;
        for (const int32_t r : List) {
            const uint64_t bit = static_cast<uint64_t>(r) - 1u;
            if (bit < bits) Bits[bit / 64] |= uint64_t{1} << (bit % 64);
        }
    }
    List.clear();
    ListSorted = true;
}

uint64_t TRecordsBitmap::LastWordMask() const {
    const unsigned used = static_cast<unsigned>(RecordCount % 64);
    return used == 0 ? AllOnes : (uint64_t{1} << used) - 1;
}

int32_t TRecordsBitmap::CountSet() const {
    if (RecordCount == 0) return 0;
    if (Listed) return static_cast<int32_t>(ListVisibleEnd());
    const size_t last = WordsInUse() - 1;
    const uint64_t tail = Bits[last] & LastWordMask();
    return static_cast<int32_t>(CountWords(Bits, last) + CountWord(tail));
}

bool TRecordsBitmap::AnySet() const {
    if (RecordCount == 0) return false;
    if (Listed) return ListVisibleEnd() != 0;
    const size_t last = WordsInUse() - 1;
    for (size_t w = 0; w < last; ++w)
        if (Bits[w] != 0) return true;
    return (Bits[last] & LastWordMask()) != 0;
}

bool TRecordsBitmap::HasAtLeast(int64_t n) const {
    if (n <= 0) return true;
    if (RecordCount == 0) return false;
    if (Listed) return static_cast<int64_t>(ListVisibleEnd()) >= n;
    const size_t last = WordsInUse() - 1;
    // Blocks doubling from 8 words to 4 KB: a few words suffice for a small n (a filter asks
    // for one or two members of a table-wide bitmap), the whole bitmap for a large one.
    constexpr size_t LargestBlock = 512;
    int64_t count = 0;
    size_t block = 8;
    for (size_t w = 0; w < last; w += block, block = std::min(2 * block, LargestBlock)) {
        count += CountWords(Bits + w, std::min(block, last - w));
        if (count >= n) return true;
    }
    return count + CountWord(Bits[last] & LastWordMask()) >= n;
}

void TRecordsBitmap::KeepRanks(bool allMembers) const {
    TWordsHeader* header = HeaderOf(Bits);
    const size_t blocks = Capacity / 8 / RankBlockWords;
    auto* ranks = static_cast<int32_t*>(std::malloc((blocks + 1) * sizeof(int32_t)));
    if (ranks == nullptr) return;
    constexpr int64_t BlockBits = int64_t{RankBlockWords} * 64;
    int64_t before = 0;
    for (size_t b = 0; b <= blocks; ++b) {
        ranks[b] = static_cast<int32_t>(before);
        if (b == blocks) break;
        before += allMembers ? BlockBits : CountWords(Bits + b * RankBlockWords, RankBlockWords);
    }
    DropRanks(header);
    header->Ranks = ranks;
    header->RankBlocks = static_cast<int32_t>(blocks);
    header->RanksAllMembers = allMembers ? 1 : 0;
    // A write must drop them: it takes the slow path.
    SharedBits = true;
}

int32_t TRecordsBitmap::CountSetBefore(int32_t r) const {
    const int64_t upTo = std::min<int64_t>(int64_t{r} - 1, RecordCount);
    if (upTo < 1) return 0;
    if (Listed) {
        SortList();
        return static_cast<int32_t>(
            std::upper_bound(List.begin(), List.end(), static_cast<int32_t>(upTo)) - List.begin());
    }
    const size_t full = static_cast<size_t>(upTo / 64);
    // Whole blocks from the counts kept with the words: an ordinal in a table-wide view
    // costs one block's count, not the table's.
    TWordsHeader* header = HeaderOf(Bits);
    const size_t block = full / RankBlockWords;
    // Words set full, not written since: every record before r is a member.
    if (header->Ranks != nullptr && header->RanksAllMembers != 0 &&
        block < static_cast<size_t>(header->RankBlocks))
        return static_cast<int32_t>(upTo);
    if (block > 0 && header->Ranks == nullptr) KeepRanks(false);
    const bool ranked = block > 0 && header->Ranks != nullptr &&
                        block <= static_cast<size_t>(header->RankBlocks);
    const size_t from = ranked ? block * RankBlockWords : 0;
    int64_t count = (ranked ? header->Ranks[block] : 0) + CountWords(Bits + from, full - from);
    const unsigned rest = static_cast<unsigned>(upTo % 64);
    if (rest != 0) count += CountWord(Bits[full] & ((uint64_t{1} << rest) - 1));
    return static_cast<int32_t>(count);
}

bool TRecordsBitmap::MoveForward(int32_t& position, int32_t count, int32_t& ordinal) const {
    int64_t start = int64_t{position} + 1;
    if (start > RecordCount) return false;
    if (count < 1) return true;
    start = std::max<int64_t>(start, 1);
    if (Listed) {
        const size_t end = ListVisibleEnd();
        const size_t first = static_cast<size_t>(
            std::lower_bound(List.begin(), List.begin() + static_cast<std::ptrdiff_t>(end),
                             static_cast<int32_t>(start)) -
            List.begin());
        const size_t members = end - first;
        if (members >= static_cast<size_t>(count)) {
            position = List[first + static_cast<size_t>(count) - 1];
            ordinal = static_cast<int32_t>(int64_t{ordinal} + count);
            return true;
        }
        if (members != 0) {
            position = List[end - 1];
            ordinal = static_cast<int32_t>(int64_t{ordinal} + static_cast<int64_t>(members));
        }
        return false;
    }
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
            // One step (every walk of the view) needs no count of the word.
            if (needed == 1) {
                position = static_cast<int32_t>(RecordOf(w, std::countr_zero(word)));
                ordinal = static_cast<int32_t>(int64_t{ordinal} + passed + 1);
                return true;
            }
            const int members = CountWord(word);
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
        // Empty words before the last in a tight loop: a sparse view is mostly such words.
        while (word == 0 && w < last)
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
    if (Listed) {
        SortList();
        // Members at or below start: the first members of the list.
        const size_t members = static_cast<size_t>(
            std::upper_bound(List.begin(), List.end(), static_cast<int32_t>(start)) - List.begin());
        if (members >= static_cast<size_t>(count)) {
            position = List[members - static_cast<size_t>(count)];
            ordinal = static_cast<int32_t>(int64_t{ordinal} - count);
            return true;
        }
        if (members != 0) {
            position = List[0];
            ordinal = static_cast<int32_t>(int64_t{ordinal} - static_cast<int64_t>(members));
        }
        return false;
    }
    size_t w = WordOf(start);
    // Starting at or below RecordCount, so no bit above it is ever looked at.
    uint64_t word = Bits[w] & MaskUpTo(BitOf(start));
    int64_t needed = count;
    int64_t passed = 0;
    int64_t lastMember = 0;
    for (;;) {
        if (word != 0) {
            if (needed == 1) {
                position = static_cast<int32_t>(RecordOf(w, 63 - std::countl_zero(word)));
                ordinal = static_cast<int32_t>(int64_t{ordinal} - passed - 1);
                return true;
            }
            const int members = CountWord(word);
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
        while (word == 0 && w > 0)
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
    if (Listed) {
        SortList();
        auto at = std::lower_bound(List.begin(), List.end(), static_cast<int32_t>(start));
        while (next <= end && at != List.end() && *at == next) {
            ++at;
            ++next;
        }
        return static_cast<int32_t>(next - start);
    }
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
    if (Listed) {
        SortList();
        auto at = std::upper_bound(List.begin(), List.end(), static_cast<int32_t>(start));
        while (next >= end && at != List.begin() && *(at - 1) == next) {
            --at;
            --next;
        }
        return static_cast<int32_t>(start - next);
    }
    while (next >= end) {
        const unsigned bit = BitOf(next);
        const int ones = std::countl_one(Bits[WordOf(next)] << (63 - bit));
        next -= ones;
        if (ones < static_cast<int>(bit + 1)) break;
    }
    return static_cast<int32_t>(start - std::max(next, end - 1));
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
    if (Listed) {
        // The members that are other's too; none above the count stays.
        SortList();
        if (&other == this) {
            List.resize(ListVisibleEnd());
            return;
        }
        size_t kept = 0;
        for (const int32_t r : List)
            if (r <= RecordCount && other.IsSet(r)) List[kept++] = r;
        List.resize(kept);
        return;
    }
    if (other.Listed) {
        // A list's members that are set here: a list too, whatever the words hold.
        other.SortList();
        std::vector<int32_t> members;
        for (const int32_t r : other.List) {
            if (r > RecordCount || r > other.RecordCount) break;
            if (IsSet(r)) members.push_back(r);
        }
        List.swap(members);
        Listed = true;
        ListSorted = true;
        return;
    }
    OwnBits();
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
    if (&other == this || RecordCount == 0) return;
    if (other.Listed) {
        other.SortList();
        const int32_t last = std::min(RecordCount, other.RecordCount);
        for (const int32_t r : other.List) {
            if (r > last) break;
            Include(r);
        }
        return;
    }
    if (Listed) ListToBits();
    OwnBits();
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
    if (Listed) ListToBits();
    OwnBits();
    const size_t words = WordsInUse();
    for (size_t w = 0; w < words; ++w)
        Bits[w] = ~Bits[w];
}

void TRecordsBitmap::ClearAll() {
    // An empty list: as if every bit were zero, without touching them.
    Listed = true;
    List.clear();
    ListSorted = true;
}

void TRecordsBitmap::SetAll() {
    const bool wasListed = Listed;
    Listed = false;
    List.clear();
    ListSorted = true;
    if (Capacity == 0) return;
    if (!wasListed && IsSetInFull()) return;
    OwnBits();
    std::memset(Bits, 0xFF, Capacity);
    KeepRanks(true);
}

bool TRecordsBitmap::IsSetInFull() const {
    // The counts known without counting are kept only by SetAll, and a write drops them
    // (or copies the words first).
    if (Listed || Bits == nullptr) return false;
    const TWordsHeader* header = HeaderOf(Bits);
    return header->Ranks != nullptr && header->RanksAllMembers != 0;
}

void TRecordsBitmap::SetAllRecords(int32_t n) {
    if (n > 0 && n <= MaxRecordCount) {
        // Every byte is set below: a buffer too small is replaced, not grown and zeroed.
        const int64_t bytes = RoundToBlocks((int64_t{n} + 31) / 32 * 4);
        if (bytes > Capacity) {
            DropBits();
            Bits = NewWords(bytes);
            Capacity = static_cast<uint32_t>(bytes);
        }
    }
    SetRecordCount(n);
    SetAll();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (&other == this) return;
    if (other.Listed) {
        other.SortList();
        GrowBits(other.Capacity);
        SetRecordCount(other.RecordCount);
        List = other.List;
        Listed = true;
        ListSorted = true;
        return;
    }
    Listed = false;
    List.clear();
    ListSorted = true;
    if (other.Bits != Bits) {
        DropBits();
        if (other.Bits != nullptr) {
            HeaderOf(other.Bits)->Users.fetch_add(1, std::memory_order_relaxed);
            Bits = other.Bits;
            Capacity = other.Capacity;
            SharedBits = true;
            other.SharedBits = true;
        }
    }
    RecordCount = other.RecordCount;
    BitCount = other.BitCount;
    WordCount = other.WordCount;
}

void TRecordsBitmap::Swap(TRecordsBitmap& other) noexcept {
    std::swap(Bits, other.Bits);
    std::swap(Capacity, other.Capacity);
    std::swap(RecordCount, other.RecordCount);
    std::swap(BitCount, other.BitCount);
    std::swap(WordCount, other.WordCount);
    std::swap(SharedBits, other.SharedBits);
    std::swap(Listed, other.Listed);
    std::swap(ListSorted, other.ListSorted);
    List.swap(other.List);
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
