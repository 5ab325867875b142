// The benchmark's data generator, ID streams and checksums.
#include "bench/bench_data.h"

#include <bit>
#include <cstring>

#include "platform/classes/text_case.h"

namespace quarne::bench {

namespace {

// Each step can be undone, so different inputs give different results; StreamSeed relies on this
// to keep the streams of one seed apart.
uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Ten name families of equal weight with distinct first letters: a family's prefix selects a
// tenth of the records.
constexpr const char* Families[10] = {"Alb", "Bre", "Cor", "Dun", "Eli",
                                      "Fal", "Gar", "Hol", "Ive", "Jor"};

}  // namespace

uint64_t StreamSeed(uint64_t seed, TStream stream) {
    return Mix(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(stream));
}

int32_t OrderCount(const TBenchParams& params) {
    return params.RecordCount / 10 > 0 ? params.RecordCount / 10 : 1;
}

// A million records give 100000 orders and 2000 customers; 400 records give 40 orders, where the
// division yields 0 and one customer is used.
int32_t OrderCustomers(const TBenchParams& params) {
    return OrderCount(params) / 50 > 0 ? OrderCount(params) / 50 : 1;
}

// The order and number of draws are part of the data: adding or moving one changes the records
// that follow for the same seed.
void TRowGenerator::Next(TBenchRow& row) {
    char name[NameWidth];
    const char* family = Families[Random.Below(10)];
    // Below(11) gives 0 to 10, so lengths run from 20 to 30 and fit the buffer.
    const size_t length = 20 + Random.Below(static_cast<uint32_t>(NameWidth - 20 + 1));
    // One draw per character: the low bits pick the letter, bit 40 its case.
    for (size_t i = 0; i < length; ++i) {
        // The draw is made even for the three family letters, which use only its case bit.
        const uint64_t draw = Random.Next();
        char c = i < 3 ? family[i] : static_cast<char>('a' + (draw >> 8) % 26);
        if ((draw >> 40) & 1) {
            c = static_cast<char>(platform::AsciiUpper(static_cast<uint8_t>(c)));
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        name[i] = c;
    }
    row.Id = ++LastId;
    row.SetName(name, length);
    row.Qty = static_cast<int32_t>(Random.Below(1000));
    row.Price = static_cast<double>(Random.Below(10000000)) / 100.0;
}

TRandomPermutation::TRandomPermutation(uint32_t n, uint64_t seed) : Count(n) {
    uint32_t bits = 2;
    while (bits < 32 && (uint64_t{1} << bits) < n)
        ++bits;
    // An even bit count splits into two equal halves. For n = 300 the loop stops at 9 bits, this
    // makes it 10, and each half gets 5 bits with mask 31.
    if (bits % 2) ++bits;
    HalfBits = bits / 2;
    HalfMask = (uint32_t{1} << HalfBits) - 1;
    TBenchRandom random(seed);
    for (uint64_t& key : Keys)
        key = random.Next();
}

// Needs index below Count. Repeated encryption then comes back to index at the latest, so the loop
// ends, and two indexes never share a result.
uint32_t TRandomPermutation::operator()(uint32_t index) const {
    // Cycle walking: encrypt until the value falls inside 0..n-1 again; the domain is less than
    // four times n, so this takes few rounds on average.
    uint32_t x = index;
    do {
        uint32_t left = x >> HalfBits;
        uint32_t right = x & HalfMask;
        for (uint64_t key : Keys) {
            const uint32_t f = static_cast<uint32_t>(Mix(key ^ right)) & HalfMask;
            // A round only XORs one half with a value computed from the other, so it can be undone
            // whatever Mix returns; that makes the whole a permutation.
            const uint32_t next = left ^ f;
            left = right;
            right = next;
        }
        x = (left << HalfBits) | right;
    } while (x >= Count);
    return x;
}

void FillBlob(uint64_t seed, int32_t id, uint8_t* data, size_t size) {
    // The id, shifted by 20 bits, still fits in 64, so each id starts from its own state and a
    // BLOB can be rebuilt without those before it.
    TBenchRandom random(StreamSeed(seed, TStream::Blobs) ^
                        (static_cast<uint64_t>(static_cast<uint32_t>(id)) << 20));
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t word = random.Next();
        std::memcpy(data + i, &word, 8);
    }
    if (i < size) {
        const uint64_t word = random.Next();
        std::memcpy(data + i, &word, size - i);
    }
}

uint64_t RowHash(const TBenchRow& row) {
    // The casts through uint32_t keep a negative Id from spreading its sign bits over Qty in the
    // upper half.
    uint64_t h = Mix(static_cast<uint64_t>(static_cast<uint32_t>(row.Id)) |
                     (static_cast<uint64_t>(static_cast<uint32_t>(row.Qty)) << 32));
    h = Mix(h ^ std::bit_cast<uint64_t>(row.Price));
    h = Mix(h ^ row.NameLength);
    // Reads all 32 bytes of the buffer, not just NameLength, so equal names hash alike only if the
    // rest is zeroed, as SetName does.
    for (size_t i = 0; i < sizeof row.Name; i += 8) {
        uint64_t word;
        std::memcpy(&word, row.Name + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    return Mix(h);
}

uint64_t BlobHash(const uint8_t* data, size_t size) {
    // Starting from the size separates contents that differ only in length, such as runs of zero
    // bytes.
    uint64_t h = Mix(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    // Bytes after the last whole word go in singly: 20 bytes make two words and four single steps.
    for (; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return Mix(h);
}

int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = platform::AsciiUpper(static_cast<uint8_t>(a[i]));
        const uint8_t y = platform::AsciiUpper(static_cast<uint8_t>(b[i]));
        // Bytes compare unsigned, so those above 127 sort after ASCII. If no byte differs, the
        // shorter text comes first.
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Cutting text to the prefix's length lets the comparison return 0: "BRENda" with "bre" compares
// "BRE" to "bre". An empty prefix matches every text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace quarne::bench
