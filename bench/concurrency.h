// The driver's second mode, `quarne_bench --concurrency`: several real programs (the driver
// re-executed, one process each) working on one shared table at the same time, QUARNE
// against SQLite in its journal modes. The parent prepares each cell's table, starts the
// workers, releases them together through a pipe, collects their latencies and checks the
// table afterwards; the workers only open, wait for the start and run their operations.
// Independent of the single-program workloads (workloads.h), it shares only the child and
// scratch-directory helpers (child_runner.h) and the table printer (report_format.h).
#pragma once

#include <string>
#include <vector>

namespace quarne::bench {

// The parent: args are the options after --concurrency. Returns the exit status (0 every
// cell checked out, 1 a wrong table or a failed worker, 2 bad arguments).
int ConcurrencyMain(const std::vector<std::string>& args);

// One worker: args begin with --concurrency-worker 1, then option and value pairs. The start signal is the end of file on
// descriptor 3.
int ConcurrencyWorkerMain(const std::vector<std::string>& args);

}  // namespace quarne::bench
