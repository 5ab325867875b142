// The remote benchmark: workloads 11 and 12 (SQL, canned and live results) and 2, 3 and 5
// (lookups, scan and updates through table cursors) run locally, then through
// quarne-server on loopback (plain, and TLS when asked) by 1 or more client processes at
// once, each with its own remote session (the update, one transaction over the table, by
// one); it prints requests per second and the ratio to the local run of the same kind,
// each figure the median of --repeat runs.
#pragma once

#include <string>
#include <vector>

namespace quarne::bench {

// quarne_bench --remote-sql [--n N] [--clients 1,8,32] [--tls] [--repeat K] [--server PATH]
int RemoteSqlMain(const std::vector<std::string>& args);

}  // namespace quarne::bench
