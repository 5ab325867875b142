// The ten workloads, run by a child process on one engine, and the answers the parent
// expects from each of their timed phases, computed from the data generator alone.
//
// A workload times only its own operations (std::chrono::steady_clock): building the starting
// state, generating records and BLOB bytes, and the verification after a write are outside
// the clock. Every phase answers a count and a checksum of what it read or left behind, so an
// engine that skips work or returns wrong data shows as a mismatch, never as fast.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_engine.h"

namespace quarne::bench {

enum class TWorkload : int {
    Append = 1,
    Lookup = 2,
    Scan = 3,
    Range = 4,
    Update = 5,
    Delete = 6,
    Blobs = 7,
    Filter = 8,
    IndexBuild = 9,
    AddField = 10,
    // The SQL workloads (bench/sql_workloads.h).
    SqlPoint = 11,
    SqlRange = 12,
    SqlJoin = 13,
    SqlGroup = 14,
    SqlTop = 15,
    SqlUpdate = 16,
};
constexpr int WorkloadCount = 16;
// A run without --workloads: 1 to 10. The SQL workloads run when named, since QUARNE's SQL
// side still scans where SQLite seeks (docs/benchmarks.md, "SQL").
constexpr int DefaultWorkloadCount = 10;

// Workloads 2 to 6 and 8 to 16 start from the Items table that workload 1 builds.
bool NeedsPreparedItems(TWorkload workload);
// Every record in ID order through the engine's scan, checked for order: count and checksum.
TPhaseAnswer ScanAnswer(TBenchEngine& engine);

// The timed phases of a workload: one each, two for the BLOBs (write, then read back),
// three for the filters (an indexed equality, an indexed range, a scanned condition).
int PhaseCount(TWorkload workload);
// The table's label of a phase, with the sizes of this run.
std::string PhaseLabel(TWorkload workload, int phase, const TBenchParams& params);

struct TPhaseResult {
    int64_t Nanoseconds = 0;
    TPhaseAnswer Answer;
};

// Creates the Items table and appends the N records in one transaction (untimed): the
// starting state of workloads 2 to 6. The engine is open on an empty directory.
void PrepareItems(TBenchEngine& engine, const TBenchParams& params);

// Runs one workload on an open engine: an empty directory for workloads 1 and 7, a copy of
// the prepared state otherwise. Raises std::runtime_error when the engine answers out of
// order or with a record it was not asked for.
std::vector<TPhaseResult> RunWorkload(TWorkload workload, TBenchEngine& engine,
                                      const TBenchParams& params);

// The answers every correct engine gives, indexed [workload - 1][phase].
std::vector<std::vector<TPhaseAnswer>> ExpectedAnswers(const TBenchParams& params);

}  // namespace quarne::bench
