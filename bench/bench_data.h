// The benchmark's data: a seeded random source, the record generator both engines are fed
// from, the random ID streams of the lookup, update and delete workloads, the BLOB contents,
// and the checksums that prove an engine really read what it was asked for.
//
// Everything here is a pure function of the parameters, so the parent process can compute
// every workload's expected answer without an engine and compare both engines against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bench/bench_engine.h"

namespace quarne::bench {

struct TBenchParams {
    int32_t RecordCount = 1000000;
    uint64_t Seed = 20240611;
    int32_t BlobCount = 10000;
    size_t BlobSize = 16384;
    // Workloads 2 to 4 read inside one transaction instead of one statement or operation at
    // a time (SQLite then keeps its shared lock and skips its per-statement checks).
    bool ReadTransactions = false;
    // Each engine's cache in kB; 0 leaves each engine's own default.
    int64_t CacheKb = 0;

    // N/10 operations for lookups, updates and deletes (at least one).
    int32_t OperationCount() const { return RecordCount / 10 > 0 ? RecordCount / 10 : 1; }
};

// The prefix of the name range: names are built from ten families of equal weight, each with
// its own first letter, so this prefix covers about a tenth of the records. It is given in
// lower case while the stored names are mixed case, which only a case-insensitive index finds.
constexpr std::string_view RangePrefix = "bre";

// splitmix64: small, fast, and the same sequence on every platform.
class TBenchRandom {
public:
    explicit TBenchRandom(uint64_t seed) : State(seed) {}
    uint64_t Next() {
        uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in 0 .. bound-1 for bound far below 2^32.
    uint32_t Below(uint32_t bound) {
        return static_cast<uint32_t>(((Next() >> 32) * static_cast<uint64_t>(bound)) >> 32);
    }

private:
    uint64_t State;
};

// Seeds of the separate streams, so that one workload's draws never depend on another's.
enum class TStream : uint64_t {
    Rows = 1,
    Lookups = 2,
    Updates = 3,
    Deletes = 4,
    Blobs = 5,
    Orders = 6,
    Sql = 7,  // the parameters of the SQL workloads, one stream each from here on
};
uint64_t StreamSeed(uint64_t seed, TStream stream);

// Records 1..N in ID order.
class TRowGenerator {
public:
    explicit TRowGenerator(uint64_t seed) : Random(StreamSeed(seed, TStream::Rows)) {}
    void Next(TBenchRow& row);

private:
    TBenchRandom Random;
    int32_t LastId = 0;
};

// The Orders table of the SQL workloads: N/10 orders (at least one), each for a random item
// and one of OrderCustomers customers (about 50 orders each).
int32_t OrderCount(const TBenchParams& params);
int32_t OrderCustomers(const TBenchParams& params);
class TOrderGenerator {
public:
    explicit TOrderGenerator(const TBenchParams& params)
        : Random(StreamSeed(params.Seed, TStream::Orders)),
          Items(params.RecordCount),
          Customers(OrderCustomers(params)) {}
    void Next(TOrderRow& row) {
        row.Id = ++LastId;
        row.ItemId = static_cast<int32_t>(Random.Below(static_cast<uint32_t>(Items))) + 1;
        row.Customer = static_cast<int32_t>(Random.Below(static_cast<uint32_t>(Customers))) + 1;
        row.Amount = static_cast<int32_t>(Random.Below(100)) + 1;
    }

private:
    TBenchRandom Random;
    int32_t Items;
    int32_t Customers;
    int32_t LastId = 0;
};

// A random permutation of 0..n-1 computed on demand (a Feistel network with cycle walking), so
// the delete workload draws distinct IDs without holding a shuffled array.
class TRandomPermutation {
public:
    TRandomPermutation(uint32_t n, uint64_t seed);
    uint32_t operator()(uint32_t index) const;

private:
    uint32_t Count;
    uint32_t HalfBits;
    uint32_t HalfMask;
    uint64_t Keys[4];
};

// The i-th update: a random ID (with repeats) and its new quantity.
struct TUpdateOp {
    int32_t Id;
    int32_t Qty;
};
class TUpdateStream {
public:
    explicit TUpdateStream(const TBenchParams& params)
        : Random(StreamSeed(params.Seed, TStream::Updates)), Count(params.RecordCount) {}
    TUpdateOp Next() {
        TUpdateOp op;
        op.Id = static_cast<int32_t>(Random.Below(static_cast<uint32_t>(Count))) + 1;
        op.Qty = static_cast<int32_t>(Random.Below(1000000));
        return op;
    }

private:
    TBenchRandom Random;
    int32_t Count;
};

// Random lookup IDs, with repeats.
class TLookupStream {
public:
    explicit TLookupStream(const TBenchParams& params)
        : Random(StreamSeed(params.Seed, TStream::Lookups)), Count(params.RecordCount) {}
    int32_t Next() { return static_cast<int32_t>(Random.Below(static_cast<uint32_t>(Count))) + 1; }

private:
    TBenchRandom Random;
    int32_t Count;
};

// Distinct random delete IDs.
class TDeleteStream {
public:
    explicit TDeleteStream(const TBenchParams& params)
        : Permutation(static_cast<uint32_t>(params.RecordCount),
                      StreamSeed(params.Seed, TStream::Deletes)) {}
    int32_t At(int32_t index) const {
        return static_cast<int32_t>(Permutation(static_cast<uint32_t>(index))) + 1;
    }

private:
    TRandomPermutation Permutation;
};

// The bytes of BLOB id (deterministic from the seed), written into data[0..size).
void FillBlob(uint64_t seed, int32_t id, uint8_t* data, size_t size);

// Checksums. Per record (every field, the name as stored, case included) and per BLOB; a
// workload adds them up modulo 2^64, so the sum does not depend on the order of delivery
// (orders are checked separately where they matter).
uint64_t RowHash(const TBenchRow& row);
uint64_t BlobHash(const uint8_t* data, size_t size);

// ASCII case-insensitive comparison, the order of a case-insensitive name index for names of
// letters only.
int CompareNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// What a timed phase answers: how many records or BLOBs it handled and their checksum.
struct TPhaseAnswer {
    int64_t Count = 0;
    uint64_t Checksum = 0;
    bool operator==(const TPhaseAnswer&) const = default;
};

}  // namespace quarne::bench
