// The remote SQL benchmark: workloads 11 and 12 run locally, then through quarne-server on
// loopback (plain, and TLS when asked) by 1 or more client processes at once, each with its
// own remote session; it prints requests per second and the ratio to the local run of the
// same kind. The remote SELECTs ask for canned results (--live: live ones, which the server
// does not serve yet for a SELECT with parameters).
#pragma once

#include <string>
#include <vector>

namespace quarne::bench {

// quarne_bench --remote-sql [--n N] [--clients 1,8,32] [--tls] [--live] [--server PATH]
int RemoteSqlMain(const std::vector<std::string>& args);

}  // namespace quarne::bench
