// The SQL workloads 11 to 16: statements prepared once and run many times with new
// parameters over Items (N records) and Orders (N/10, made untimed by workload 13), and the
// answers every correct engine gives. Each times only its statements' runs and reads.
//
// 11 point SELECT by ID (live), N/50 times; 12 an ID range of 100 ordered by ID (live, the
// primary index), N/1,000 times; 13 the orders of a customer joined to their items, 1,000
// customers; 14 GROUP BY Qty with COUNT, SUM and AVG over the whole table, 3 times; 15 ORDER
// BY Price (no index) with TOP 100 over a Qty condition, 5 times; 16 UPDATE of Qty over an
// ID range of 10, N/1,000 times in one transaction.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/workloads.h"

namespace quarne::bench {

bool IsSqlWorkload(TWorkload workload);
std::string SqlPhaseLabel(TWorkload workload, const TBenchParams& params);
TPhaseResult RunSqlWorkload(TWorkload workload, TBenchEngine& engine, const TBenchParams& params);
// Workloads 11 to 16 in order; rows are the generated records by ID (slot 0 unused).
std::vector<TPhaseAnswer> ExpectedSqlAnswers(const TBenchParams& params,
                                             const std::vector<TBenchRow>& rows);

}  // namespace quarne::bench
