// quarne_bench: runs each workload on QUARNE and on SQLite with the same data and prints one
// table of times, ratios and peak memory.
//
// The parent computes the answer every workload must give, then starts one child per
// workload, engine and durability setting (the driver itself again, with --child). Each
// engine's starting table is made once per run; a child of workloads 2 to 6 copies it into a
// fresh directory, times its workload and writes its figures to standard output:
//   phase <index> <nanoseconds> <count> <checksum>
//   peak-kb <VmHWM of the child>
// Exit status: 0 done, 1 failed (message on standard error), 3 engine not available yet.
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_engine.h"
#include "bench/bench_options.h"
#include "bench/child_runner.h"
#include "bench/concurrency.h"
#include "bench/remote_sql.h"
#include "bench/report_format.h"
#include "bench/workloads.h"

namespace quarne::bench {

namespace {

// Exit status of a child whose engine reports itself unavailable. RunSide singles this status out
// and turns it into "n/a", so it must stay different from 0, 1 and ExitUsage.
constexpr int ExitNotAvailable = 3;
// Returned by main for a bad command line. When a child ends with it, RunSide counts the run as
// failed like any other nonzero status except ExitNotAvailable.
constexpr int ExitUsage = 2;

// Printed to standard output by --help and to standard error after a usage error outside child
// mode. The --concurrency and --remote-sql modes are picked in main before ParseOptions runs, so
// they work only as the first argument. Defaults and limits are written out here by hand and must
// be kept in step with ParseOptions.
const char* const Usage =
    "usage: quarne_bench [options]\n"
    "  --quick               a run of a few seconds: N = 20,000 and 1,000 BLOBs\n"
    "  --n N                 records in the table (default 1,000,000)\n"
    "  --blobs K             BLOBs of workload 7 (default 10,000)\n"
    "  --seed S              seed of the generated data (default 20240611)\n"
    "  --workloads LIST      workloads to run, e.g. 1,2,7 or 11-16 (default 1-10; the SQL\n"
    "                        workloads 11-16 run when named)\n"
    "  --durability WHICH    off, on or both (default both)\n"
    "  --engine WHICH        quarne, sqlite or both (default both)\n"
    "  --read-transactions   run the reads of workloads 2-4 inside one transaction\n"
    "  --cache-mb M          each engine's cache in MB (default: each engine's own default)\n"
    "  --repeat K            run every child K times, the engines taking turns, and report the\n"
    "                        median time of each phase (default 1)\n"
    "  --concurrency ...     instead: several programs on one table (--concurrency --help)\n"
    "  --remote-sql ...      instead: workloads 11, 12 (canned and live), 2, 3 and 5 through\n"
    "                        quarne-server on loopback, [--n N] [--clients 1,8,32] [--tls]\n"
    "                        [--repeat K] [--server PATH]\n"
    "Workloads: 1 append N records in one transaction; 2 N/10 random lookups by ID; 3 full\n"
    "scan in ID order; 4 a name range covering about a tenth; 5 N/10 random updates of Qty\n"
    "in one transaction; 6 N/10 random deletes in one transaction; 7 K BLOBs of 16 KB\n"
    "written in one transaction, then read back; 8 filters: 200 name equalities and an ID\n"
    "range (both from indexes), and Qty below 100 (a scan); 9 a secondary index on Qty built\n"
    "over the N records; 10 a field added to the N-record table (SQLite: a new table, copied,\n"
    "renamed); 11-16 SQL through statements prepared once and run with new parameters: 11\n"
    "N/50 SELECTs by ID, 12 N/1,000 ID ranges of 100 ordered by ID, 13 the orders of 1,000\n"
    "customers joined to their items (Orders: N/10 records), 14 GROUP BY Qty with COUNT, SUM\n"
    "and AVG, 3 times, 15 ORDER BY Price with TOP 100, 5 times, 16 N/1,000 UPDATEs of 10 IDs\n"
    "in one transaction.\n";

// Gives the word that ParseDurability reads back, since RunSide passes the setting to the child as
// this text. The report and the progress messages use it too.
const char* DurabilityName(TDurability d) {
    return d == TDurability::On ? "on" : "off";
}

// Accepts one setting only; ParseOptions handles "both" before it calls this, and a child always
// runs with a single setting.
TDurability ParseDurability(const std::string& text) {
    if (text == "off") return TDurability::Off;
    if (text == "on") return TDurability::On;
    throw EUsage("durability must be off or on: " + text);
}

// Key for command lines and directory names, read back by ParseEngine in the child. The display
// name comes from EngineName instead, so changing that one does not affect the child's options.
const char* EngineKey(TEngineKind kind) {
    return kind == TEngineKind::Quarne ? "quarne" : "sqlite";
}

// Inverse of EngineKey. "both" is refused here because ParseOptions expands it first and a child
// drives exactly one engine.
TEngineKind ParseEngine(const std::string& text) {
    if (text == "quarne") return TEngineKind::Quarne;
    if (text == "sqlite") return TEngineKind::Sqlite;
    throw EUsage("engine must be quarne or sqlite: " + text);
}

// Peak resident set of this process in kB, from /proc (0 when unreadable). Read by the child
// itself: the kernel's ru_maxrss of a child also counts the parent's pages it had before exec.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that does not search the rest of the line.
        if (line.rfind("VmHWM:", 0) == 0) {
            long kb = 0;
            // Skips the six characters of "VmHWM:"; the extraction then passes over the padding
            // and stops before the unit, so "VmHWM:    51200 kB" gives 51200.
            std::istringstream(line.substr(6)) >> kb;
            return kb;
        }
    }
    return 0;
}

// ---- child ----

struct TChildOptions {
    std::string Mode;  // "prepare" or a workload number
    TEngineKind Engine = TEngineKind::Sqlite;
    TDurability Durability = TDurability::Off;
    TBenchParams Params;
    // Working directory of this run; ParentMain creates it before the child starts.
    std::string Directory;
    // Prepared file set to copy into Directory before opening; empty when the workload starts
    // without one.
    std::string From;
};

// Runs one workload, or builds the starting table, in a process of its own, so that the peak
// memory it reports belongs to one engine and one workload. Errors leave as exceptions and main
// turns them into an exit status, which is how the parent learns of them.
int ChildMain(const std::vector<std::string>& args) {
    TChildOptions options;
    // Each option here takes a value, --child included, so the arguments are read in pairs. That
    // is why the read-transactions switch, which has no value on the parent's command line, is
    // passed down as 1 or 0.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--child") {
            options.Mode = value;
        } else if (key == "--engine") {
            options.Engine = ParseEngine(value);
        } else if (key == "--durability") {
            options.Durability = ParseDurability(value);
        } else if (key == "--n") {
            // The limits for N, the seed and the BLOB count equal those in ParseOptions, so a
            // value the parent accepted is not refused by its child. Change both places together.
            options.Params.RecordCount = ParseNumber<int32_t>(value, "--n", 1, 1 << 30);
        } else if (key == "--seed") {
            options.Params.Seed = ParseNumber<uint64_t>(value, "--seed", 0, UINT64_MAX);
        } else if (key == "--blobs") {
            options.Params.BlobCount = ParseNumber<int32_t>(value, "--blobs", 1, 1 << 24);
        } else if (key == "--read-transactions") {
            options.Params.ReadTransactions = value == "1";
        } else if (key == "--cache-kb") {
            // In kB, where the parent's option is in MB. The upper limit matches the parent's:
            // 2^20 MB times 1024 is 2^30 kB. Zero is allowed because it stands for the engine's
            // own default.
            options.Params.CacheKb = ParseNumber<int64_t>(value, "--cache-kb", 0, int64_t{1} << 30);
        } else if (key == "--dir") {
            options.Directory = value;
        } else if (key == "--from") {
            options.From = value;
        } else {
            throw EUsage("unknown child option " + key);
        }
    }

    std::unique_ptr<TBenchEngine> engine = MakeEngine(options.Engine);
    // Checked before any file is copied or opened, so an unavailable engine ends with its own
    // status and leaves the directory untouched.
    if (!engine->IsAvailable()) return ExitNotAvailable;
    // The copy must come before Open, which then finds the prepared table. Working on a copy keeps
    // the prepared set unchanged for later children, even when the workload updates or deletes
    // records.
    if (!options.From.empty()) CopyFiles(options.From, options.Directory);
    engine->Open(options.Directory, {options.Durability, options.Params.CacheKb});

    std::vector<TPhaseResult> results;
    if (options.Mode == "prepare") {
        // Leaves results empty, so a preparing child prints its peak memory and no phase lines;
        // the parent looks only at its exit status.
        PrepareItems(*engine, options.Params);
    } else {
        // Mode is checked against 1 to WorkloadCount before the cast, so text that is not a
        // workload number ends as a usage error and not as an unexpected enum value.
        const int workload = ParseNumber<int>(options.Mode, "--child", 1, WorkloadCount);
        results = RunWorkload(static_cast<TWorkload>(workload), *engine, options.Params);
    }
    // Closes before anything is printed: if closing throws, no figures are written and the run
    // counts as failed. The peak read below then also covers the memory used while closing.
    engine->Close();

    for (size_t i = 0; i < results.size(); ++i) {
        // ParsePhaseLine reads these fields back in the same order, so the two must change
        // together. The casts make the argument types match the format whatever integer types the
        // result fields have.
        std::printf("phase %zu %lld %lld %llu\n", i, static_cast<long long>(results[i].Nanoseconds),
                    static_cast<long long>(results[i].Answer.Count),
                    static_cast<unsigned long long>(results[i].Answer.Checksum));
    }
    std::printf("peak-kb %ld\n", PeakResidentKb());
    // Standard output may be buffered, so a write error can show up only at this flush. Reporting
    // it as status 1 keeps the parent from taking cut-off figures for a finished run.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// ---- parent ----

struct TOptions {
    TBenchParams Params;
    int Repeat = 1;
    std::vector<TWorkload> Workloads;
    std::vector<TDurability> Durabilities{TDurability::Off, TDurability::On};
    std::vector<TEngineKind> Engines{TEngineKind::Quarne, TEngineKind::Sqlite};
};

// Reads the ordinary benchmark's command line. --help prints the usage and exits from in here,
// before ParentMain has created any scratch files.
TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions options;
    // N and the BLOB count are held back until all arguments are read, so that an explicit value
    // beats --quick in either order: both "--quick --n 5000" and "--n 5000 --quick" give 5,000
    // records and 1,000 BLOBs.
    std::optional<int32_t> n;
    std::optional<int32_t> blobs;
    bool quick = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& key = args[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. It must be called once per option that takes a value, and it throws when the
        // command line ends first.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw EUsage(key + " needs a value");
            return args[++i];
        };
        if (key == "--quick") {
            quick = true;
        } else if (key == "--n") {
            n = ParseNumber<int32_t>(value(), "--n", 1, 1 << 30);
        } else if (key == "--blobs") {
            blobs = ParseNumber<int32_t>(value(), "--blobs", 1, 1 << 24);
        } else if (key == "--seed") {
            options.Params.Seed = ParseNumber<uint64_t>(value(), "--seed", 0, UINT64_MAX);
        } else if (key == "--read-transactions") {
            options.Params.ReadTransactions = true;
        } else if (key == "--cache-mb") {
            // Turned into the kB that the child option and the report use: --cache-mb 64 becomes
            // 65536.
            options.Params.CacheKb =
                1024 * ParseNumber<int64_t>(value(), "--cache-mb", 1, int64_t{1} << 20);
        } else if (key == "--repeat") {
            options.Repeat = ParseNumber<int>(value(), "--repeat", 1, 99);
        } else if (key == "--workloads") {
            // The list is added to what is already there and duplicates are kept: "1-3,2" runs 1,
            // 2, 3 and then 2 again, with table rows for each.
            std::string list = value();
            std::istringstream items(list);
            for (std::string item; std::getline(items, item, ',');) {
                // A number, or a range "a-b".
                const size_t dash = item.find('-');
                // Without a dash, find gives npos and substr(0, npos) is the whole item, so a
                // single number and the start of a range take the same path.
                const int first = ParseNumber<int>(item.substr(0, dash), "--workloads", 1, WorkloadCount);
                // The start of the range is the lower limit for its end, so "11-16" gives six
                // workloads, while "5-3" lies outside the permitted range.
                const int last = dash == std::string::npos
                                     ? first
                                     : ParseNumber<int>(item.substr(dash + 1), "--workloads", first,
                                                        WorkloadCount);
                for (int w = first; w <= last; ++w) options.Workloads.push_back(static_cast<TWorkload>(w));
            }
        } else if (key == "--durability") {
            const std::string& which = value();
            // This replaces the default list, so with several --durability options the last one
            // counts. --engine below works the same way, unlike --workloads, which adds up.
            options.Durabilities = which == "both" ? std::vector{TDurability::Off, TDurability::On}
                                                   : std::vector{ParseDurability(which)};
        } else if (key == "--engine") {
            const std::string& which = value();
            options.Engines = which == "both"
                                  ? std::vector{TEngineKind::Quarne, TEngineKind::Sqlite}
                                  : std::vector{ParseEngine(which)};
        } else if (key == "--help" || key == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else {
            throw EUsage("unknown option " + key);
        }
    }
    // Applied after the loop and before the explicit values below; that order is what lets --n and
    // --blobs override it.
    if (quick) {
        options.Params.RecordCount = 20000;
        options.Params.BlobCount = 1000;
    }
    if (n) options.Params.RecordCount = *n;
    if (blobs) options.Params.BlobCount = *blobs;
    // The defaults are filled in only now, because a default list present from the start would be
    // extended by --workloads and not replaced.
    if (options.Workloads.empty()) {
        for (int w = 1; w <= DefaultWorkloadCount; ++w)
            options.Workloads.push_back(static_cast<TWorkload>(w));
    }
    return options;
}

// NotRun marks an engine that was not selected and NotAvailable one that cannot run here; both
// print as "n/a" and leave the exit status alone. Failed covers a child that broke and a table
// that could not be prepared, and makes the whole benchmark return 1.
enum class TSideState { NotRun, NotAvailable, Failed, Done };

// Outcome of one engine for one workload and durability setting, first for a single child and,
// after CombineRuns, for all its repeats. Phases is indexed by phase number and can be filled even
// when State is Failed, if the child printed figures before it ended badly.
struct TSideResult {
    TSideState State = TSideState::NotRun;
    std::vector<TPhaseResult> Phases;
    long PeakKb = 0;
};

// Reads one line as printed by ChildMain: "phase 0 1500000 1000 42" gives index 0, 1.5 ms, count
// 1000 and checksum 42. On any other line it returns false and leaves result alone, but index may
// already have been overwritten, so callers must test the return value first.
bool ParsePhaseLine(const std::string& line, TPhaseResult& result, size_t& index) {
    std::istringstream in(line);
    std::string word;
    long long ns = 0;
    long long count = 0;
    unsigned long long checksum = 0;
    if (!(in >> word >> index >> ns >> count >> checksum) || word != "phase") return false;
    result.Nanoseconds = ns;
    result.Answer = {count, checksum};
    return true;
}

// Runs one child; a child that fails leaves its message on standard error.
TSideResult RunSide(const std::string& self, const std::string& mode, TEngineKind engine,
                    TDurability durability, const TBenchParams& params,
                    const std::string& directory, const std::string& from) {
    // The first element is the program name the child sees as argv[0]; main drops it, so --child
    // becomes the child's first argument, which main needs to recognise the mode.
    std::vector<std::string> args = {self,
                                     "--child",
                                     mode,
                                     "--engine",
                                     EngineKey(engine),
                                     "--durability",
                                     DurabilityName(durability),
                                     "--n",
                                     std::to_string(params.RecordCount),
                                     "--seed",
                                     std::to_string(params.Seed),
                                     "--blobs",
                                     std::to_string(params.BlobCount),
                                     "--cache-kb",
                                     std::to_string(params.CacheKb),
                                     "--read-transactions",
                                     params.ReadTransactions ? "1" : "0",
                                     "--dir",
                                     directory};
    // Left out altogether when there is nothing to copy, since the child takes an empty From to
    // mean a fresh start.
    if (!from.empty()) {
        args.push_back("--from");
        args.push_back(from);
    }
    const TChildRun run = RunChild(self, args);
    TSideResult result;
    // Exited is tested with the code because a child ended by a signal has no exit status of its
    // own to compare.
    if (run.Exited && run.ExitCode == ExitNotAvailable) {
        result.State = TSideState::NotAvailable;
        return result;
    }
    result.State = run.Exited && run.ExitCode == 0 ? TSideState::Done : TSideState::Failed;
    // Lines are read for failed children too, so the report can still show the peak memory of a
    // run that broke. Lines of neither form are skipped.
    for (const std::string& line : run.Lines) {
        TPhaseResult phase;
        size_t index = 0;
        // The limit of 16 keeps a garbled index from growing the vector without bound. Phases may
        // arrive in any order: a first line with index 2 makes three entries, the first two with
        // default values until their own lines come.
        if (ParsePhaseLine(line, phase, index) && index < 16) {
            if (result.Phases.size() <= index) result.Phases.resize(index + 1);
            result.Phases[index] = phase;
        } else if (line.rfind("peak-kb ", 0) == 0) {
            // Skips the eight characters of "peak-kb ".
            result.PeakKb = std::atol(line.c_str() + 8);
        }
    }
    // Falls back to the figure from RunChild when the child printed no peak or could not read it.
    // That figure can be too high, for the reason given at PeakResidentKb, so it is used only as a
    // last resort.
    if (result.PeakKb == 0) result.PeakKb = run.MaxRssKb;
    // A child killed by a signal may not have written a message, so the parent reports it here.
    if (!run.Exited) {
        std::fprintf(stderr, "quarne_bench: the %s child (%s) ended by signal %d\n",
                     EngineName(engine), mode.c_str(), run.Signal);
    }
    return result;
}

// Names the file system that holds the path, because the cost of flushing, and with it the
// durability comparison, depends on it. Types not in the list are shown as their number in hex.
std::string FileSystemName(const std::string& path) {
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return "unknown file system";
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xEF53:
            return "ext2/3/4";
        case 0x01021994:
            // tmpfs lives in memory, so the note warns readers that the rows with durability on do
            // not show the cost of a real disk there.
            return "tmpfs (flushes to disk cost nothing here)";
        case 0x58465342:
            return "xfs";
        case 0x9123683E:
            return "btrfs";
        case 0x794C7630:
            return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "file system 0x%lx",
                          static_cast<unsigned long>(info.f_type));
            return hex;
        }
    }
}

// Takes the first "model name" line, as /proc/cpuinfo repeats it for each logical processor. Where
// the file has no such line, the fallback text is used.
std::string CpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            // Skips the colon and the space after it.
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown processor";
}

// Table cell for one phase's time: 2,500,000 ns is passed on as 2.5 ms. The state is tested before
// Phases is indexed, because a side that did not run has no phases.
std::string Milliseconds(const TSideResult& side, size_t phase) {
    if (side.State == TSideState::NotAvailable || side.State == TSideState::NotRun) return "n/a";
    if (side.State == TSideState::Failed || phase >= side.Phases.size()) return "failed";
    // A phase the engine has no part in (the scan's floor of an engine without one).
    if (side.Phases[phase].Nanoseconds < 0) return "n/a";
    return FormatSignificant(static_cast<double>(side.Phases[phase].Nanoseconds) / 1e6);
}

// Unlike the times, the peak of a failed side is still shown when it is known, as it can help to
// explain the failure. 51200 kB is passed on as 50 MB.
std::string Megabytes(const TSideResult& side) {
    if (side.State != TSideState::Done && side.State != TSideState::Failed) return "n/a";
    if (side.PeakKb <= 0) return "?";
    return FormatSignificant(static_cast<double>(side.PeakKb) / 1024.0);
}

// QUARNE's time divided by SQLite's, so 3 ms against 2 ms gives 1.5 and a value below 1 means
// QUARNE was faster. Both sides must be Done with the phase present. A wrong answer does not
// suppress the ratio; the Check column reports that.
std::string Ratio(const TSideResult& quarne, const TSideResult& sqlite, size_t phase) {
    if (quarne.State != TSideState::Done || sqlite.State != TSideState::Done) return "n/a";
    if (phase >= quarne.Phases.size() || phase >= sqlite.Phases.size()) return "n/a";
    if (quarne.Phases[phase].Nanoseconds < 0 || sqlite.Phases[phase].Nanoseconds < 0) return "n/a";
    // Negative times were handled above, so this catches a time of zero, which would otherwise be
    // a division by zero.
    if (sqlite.Phases[phase].Nanoseconds <= 0) return "?";
    return FormatSignificant(static_cast<double>(quarne.Phases[phase].Nanoseconds) /
                             static_cast<double>(sqlite.Phases[phase].Nanoseconds));
}

// The runs of one side as one result: the first run that failed or answered wrongly when
// there is one (so that the report shows it), else each phase's median time and the largest
// peak memory.
TSideResult CombineRuns(const std::vector<TSideResult>& runs,
                        const std::vector<TPhaseAnswer>& expected) {
    // An engine that was not selected has no runs; the default result has state NotRun.
    if (runs.empty()) return {};
    for (const TSideResult& run : runs) {
        // The whole run is returned, not just its state, so the report shows the figures of the
        // very run that went wrong. Unavailable runs leave here too, before their phases are
        // looked at.
        if (run.State != TSideState::Done) return run;
        for (size_t p = 0; p < run.Phases.size(); ++p)
            if (p >= expected.size() || !(run.Phases[p].Answer == expected[p])) return run;
    }
    // From here on all runs are Done and their answers match, so the first one can supply the
    // answers and only times and peak need replacing.
    TSideResult combined = runs.front();
    for (size_t p = 0; p < combined.Phases.size(); ++p) {
        std::vector<int64_t> times;
        for (const TSideResult& run : runs)
            if (p < run.Phases.size()) times.push_back(run.Phases[p].Nanoseconds);
        std::sort(times.begin(), times.end());
        // times holds at least the first run's value, so the index is valid. Runs of 5, 9 and 7 ms
        // give 7; with an even number the upper of the two middle values is taken, so 5 and 9 give
        // 9.
        combined.Phases[p].Nanoseconds = times[times.size() / 2];
    }
    for (const TSideResult& run : runs)
        combined.PeakKb = std::max(combined.PeakKb, run.PeakKb);
    return combined;
}

// Runs the children one after another, collects the results and prints the report only at the end.
// Progress goes to standard error, so standard output holds just the report and can be redirected
// by itself.
int ParentMain(const std::vector<std::string>& args) {
    const TOptions options = ParseOptions(args);
    const TBenchParams& params = options.Params;
    InstallInterruptHandler();
    const std::string self = SelfPath();
    // Computed once from the same parameters the children get. The outer index is the workload
    // number minus 1 and the inner index is the phase.
    const auto expected = ExpectedAnswers(params);
    TScratchDir scratch;

    auto selected = [&](TEngineKind kind) {
        for (TEngineKind e : options.Engines) {
            if (e == kind) return true;
        }
        return false;
    };
    // This order fixes the meaning of index e everywhere below: 0 is QUARNE and 1 is SQLite, in
    // available, prepared, runs, results and the table columns.
    const TEngineKind kinds[2] = {TEngineKind::Quarne, TEngineKind::Sqlite};
    bool available[2];
    // An engine that was not selected is also marked unavailable, without being created. The note
    // after the table therefore has to test selected as well.
    for (int e = 0; e < 2; ++e)
        available[e] = selected(kinds[e]) && MakeEngine(kinds[e])->IsAvailable();

    // Workloads 2 to 6 start from the table workload 1 builds, which does not depend on the
    // durability setting. An engine's first append run that answers correctly is kept as its
    // prepared file set (when workload 1 is not run, a child makes one), and every later child
    // works on a copy of it.
    enum class TPrepared { Missing, Ready, Failed };
    std::string prepared[2];
    TPrepared preparedState[2] = {TPrepared::Missing, TPrepared::Missing};
    // Only the names are set here. The directories must not exist yet, since either ensurePrepared
    // creates one or a kept append run is renamed to it.
    for (int e = 0; e < 2; ++e)
        prepared[e] = scratch.Path() + "/prepared-" + EngineKey(kinds[e]);
    // Builds the engine's starting table on first need and remembers the outcome. A failure is
    // remembered too, so the slow preparation is not tried again and every later run that needs
    // the table is marked failed at once.
    auto ensurePrepared = [&](int e) {
        if (preparedState[e] == TPrepared::Missing) {
            std::filesystem::create_directory(prepared[e]);
            std::fprintf(stderr, "quarne_bench: preparing %s's table of %s records\n",
                         EngineName(kinds[e]), GroupThousands(params.RecordCount).c_str());
            const bool ok =
                RunSide(self, "prepare", kinds[e], TDurability::Off, params, prepared[e], "")
                    .State == TSideState::Done;
            preparedState[e] = ok ? TPrepared::Ready : TPrepared::Failed;
        }
        return preparedState[e] == TPrepared::Ready;
    };

    // results[workload index][durability index][engine]
    std::vector<std::vector<std::array<TSideResult, 2>>> results(options.Workloads.size());
    int runNumber = 0;
    for (size_t w = 0; w < options.Workloads.size(); ++w) {
        const TWorkload workload = options.Workloads[w];
        const bool fromPrepared = NeedsPreparedItems(workload);
        results[w].resize(options.Durabilities.size());
        for (size_t d = 0; d < options.Durabilities.size(); ++d) {
            std::array<std::vector<TSideResult>, 2> runs;
            // Repeats lie outside the engine loop, so the runs go QUARNE, SQLite, QUARNE, SQLite;
            // a slow drift of the machine's speed then affects both sides alike and not just one.
            for (int r = 0; r < options.Repeat; ++r) {
                for (int e = 0; e < 2; ++e) {
                    if (!selected(kinds[e])) continue;
                    TSideResult side;
                    if (!available[e]) {
                        side.State = TSideState::NotAvailable;
                        runs[e].push_back(side);
                        continue;
                    }
                    // Checked between children, so no new one starts after an interrupt. Throwing,
                    // rather than exiting here, unwinds the stack and runs the destructors of
                    // local objects such as scratch.
                    if (Interrupted()) throw std::runtime_error("interrupted");
                    if (fromPrepared && !ensurePrepared(e)) {
                        side.State = TSideState::Failed;
                        runs[e].push_back(side);
                        continue;
                    }
                    std::fprintf(stderr, "quarne_bench: workload %d, durability %s, %s%s\n",
                                 static_cast<int>(workload),
                                 DurabilityName(options.Durabilities[d]), EngineName(kinds[e]),
                                 options.Repeat > 1
                                     ? (", run " + std::to_string(r + 1) + " of " +
                                        std::to_string(options.Repeat))
                                           .c_str()
                                     : "");
                    // The counter never repeats within a run of the driver, so every child gets an
                    // empty directory even when the same workload is listed twice.
                    const std::string directory =
                        scratch.Path() + "/run-" + std::to_string(++runNumber);
                    std::filesystem::create_directory(directory);
                    side = RunSide(self, std::to_string(static_cast<int>(workload)), kinds[e],
                                   options.Durabilities[d], params, directory,
                                   fromPrepared ? prepared[e] : "");
                    // Decides whether this append run's files become the starting table. The
                    // Missing test ensures that the rename target has not been created, and the
                    // answer test keeps a wrongly built table from spoiling later workloads. With
                    // the order "2,1" the table is already prepared, so the append run is simply
                    // deleted.
                    const bool keep = workload == TWorkload::Append &&
                                      preparedState[e] == TPrepared::Missing &&
                                      side.State == TSideState::Done &&
                                      side.Phases.size() == 1 &&
                                      side.Phases[0].Answer == expected[0][0];
                    if (keep) {
                        std::filesystem::rename(directory, prepared[e]);
                        preparedState[e] = TPrepared::Ready;
                    } else {
                        // Deleted right after each child, so the tables of many runs do not pile
                        // up on the disk.
                        std::filesystem::remove_all(directory);
                    }
                    runs[e].push_back(std::move(side));
                }
            }
            // Workload numbers start at 1 and expected at 0.
            const int wi = static_cast<int>(workload) - 1;
            for (int e = 0; e < 2; ++e)
                results[w][d][e] = CombineRuns(runs[e], expected[wi]);
        }
    }

    // The report.
    std::printf(
        "quarne_bench: N = %s records, %s operations for 2, 5 and 6, %s BLOBs of %zu KB, seed "
        "%llu\n",
        GroupThousands(params.RecordCount).c_str(), GroupThousands(params.OperationCount()).c_str(),
        GroupThousands(params.BlobCount).c_str(), params.BlobSize / 1024,
        static_cast<unsigned long long>(params.Seed));
    // The file system is looked up for the scratch directory itself, where the children work,
    // while the path shown is its parent.
    std::printf("Machine: %u cores, %s; files in %s (%s)\n", std::thread::hardware_concurrency(),
                CpuModel().c_str(), std::filesystem::path(scratch.Path()).parent_path().c_str(),
                FileSystemName(scratch.Path()).c_str());
    std::printf(
        "SQLite %s, journal_mode=DELETE. Durability off: ForceBufferFlush off / synchronous=OFF;"
        " on: ForceBufferFlush on / synchronous=FULL.\n",
        SqliteVersion());
    std::printf("Reads (workloads 2-4): %s.\n",
                params.ReadTransactions ? "inside one transaction"
                                        : "one statement or operation at a time, no transaction");
    // Zero means that no --cache-mb was given. Otherwise the division by 1024 is exact, because
    // ParseOptions multiplied by the same factor.
    if (params.CacheKb > 0) {
        std::printf("Caches: %s MB on each side.\n", GroupThousands(params.CacheKb / 1024).c_str());
    } else {
        std::printf("Caches: each engine's default (SQLite: cache_size=%s).\n",
                    SqliteDefaultCacheSize().c_str());
    }
    if (options.Repeat > 1)
        std::printf("Each child run %d times, the engines taking turns: median times.\n",
                    options.Repeat);
    std::printf(
        "Times in ms of the timed operations only; memory: peak resident set (VmHWM) of"
        " each side's process, in MB.\n\n");

    TTextTable table;
    table.AddRow({"Workload", "Durability", "QUARNE ms", "SQLite ms", "QUARNE/SQLite", "QUARNE MB",
                  "SQLite MB", "Check"});
    // Wrong answers are gathered here and listed after the table, where the counts and checksums
    // do not widen its columns.
    std::vector<std::string> problems;
    bool failed = false;
    for (size_t w = 0; w < options.Workloads.size(); ++w) {
        const TWorkload workload = options.Workloads[w];
        const int wi = static_cast<int>(workload) - 1;
        for (int phase = 0; phase < PhaseCount(workload); ++phase) {
            for (size_t d = 0; d < options.Durabilities.size(); ++d) {
                const auto& sides = results[w][d];
                std::string check;
                bool anyChecked = false;
                // Checks both engines for this row and joins their faults, so one cell can name
                // two failing sides. A side that was not run or is not available adds nothing.
                for (int e = 0; e < 2; ++e) {
                    const TSideResult& side = sides[e];
                    const char* name = EngineName(kinds[e]);
                    std::string fault;
                    if (side.State == TSideState::Failed) {
                        fault = "FAILED";
                        failed = true;
                    } else if (side.State == TSideState::Done) {
                        const size_t p = static_cast<size_t>(phase);
                        // A child can end with status 0 and still have reported fewer phases than
                        // the workload has; the missing ones count as failures.
                        if (p >= side.Phases.size()) {
                            fault = "FAILED";
                            failed = true;
                        } else if (!(side.Phases[p].Answer == expected[wi][p])) {
                            fault = "MISMATCH";
                            problems.push_back(
                                std::string(name) + ", " + PhaseLabel(workload, phase, params) +
                                ", durability " + DurabilityName(options.Durabilities[d]) +
                                ": count " + std::to_string(side.Phases[p].Answer.Count) +
                                ", checksum " + std::to_string(side.Phases[p].Answer.Checksum) +
                                "; expected " + std::to_string(expected[wi][p].Count) + ", " +
                                std::to_string(expected[wi][p].Checksum));
                        } else {
                            anyChecked = true;
                        }
                    }
                    if (!fault.empty()) {
                        if (!check.empty()) check += ", ";
                        check += fault + " " + name;
                    }
                }
                // "ok" needs one correct side and no faulty one, so it also appears when the other
                // engine was not run. "n/a" means that neither side gave an answer to check.
                if (check.empty()) check = anyChecked ? "ok" : "n/a";
                // The workload's label is printed only on the first durability row of each phase,
                // so the rows below it read as a group.
                table.AddRow({d == 0 ? PhaseLabel(workload, phase, params) : "",
                              DurabilityName(options.Durabilities[d]),
                              Milliseconds(sides[0], static_cast<size_t>(phase)),
                              Milliseconds(sides[1], static_cast<size_t>(phase)),
                              Ratio(sides[0], sides[1], static_cast<size_t>(phase)),
                              Megabytes(sides[0]), Megabytes(sides[1]), check});
            }
        }
    }
    std::fputs(table.Render().c_str(), stdout);
    if (!available[0] && selected(TEngineKind::Quarne)) {
        std::printf(
            "\nQUARNE: n/a, the cursor is not wired into the benchmark yet"
            " (bench/quarne_engine.cpp).\n");
    }
    for (const std::string& problem : problems)
        std::printf("MISMATCH: %s\n", problem.c_str());
    if (failed) std::printf("FAILED: a child process failed; its message is above the table.\n");
    std::fflush(stdout);
    // An unavailable engine does not count against the result, so a run with only SQLite working
    // still returns 0. A mismatch or a failure gives 1, which lets scripts rely on the status.
    return problems.empty() && !failed ? 0 : 1;
}

}  // namespace

}  // namespace quarne::bench

// Chooses the mode by the first argument alone and turns exceptions into messages and exit
// statuses. Child processes start through this same entry point, so the mode tests must come
// before the ordinary options are read.
int main(int argc, char** argv) {
    using namespace quarne::bench;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool child = !args.empty() && args[0] == "--child";
    // The many-programs benchmark is a mode of its own, with its own options and workers.
    const bool concurrency = !args.empty() && args[0] == "--concurrency";
    const bool worker = !args.empty() && args[0] == "--concurrency-worker";
    try {
        if (concurrency)
            return ConcurrencyMain(std::vector<std::string>(args.begin() + 1, args.end()));
        // The worker gets its arguments with the mode word still in front, as ChildMain does,
        // while the two modes a user starts by hand get them without it.
        if (worker) return ConcurrencyWorkerMain(args);
        if (!args.empty() && args[0] == "--remote-sql")
            return RemoteSqlMain(std::vector<std::string>(args.begin() + 1, args.end()));
        return child ? ChildMain(args) : ParentMain(args);
    } catch (const EUsage& error) {
        // A child leaves out the usage text, because its options come from the parent and the text
        // describes only the parent's.
        std::fprintf(stderr, "quarne_bench: %s\n%s", error.what(), child ? "" : Usage);
        return ExitUsage;
    } catch (const std::exception& error) {
        // The "(child)" mark tells the reader which process failed, since a child's message can
        // appear among the parent's progress lines on standard error.
        std::fprintf(stderr, "quarne_bench%s: %s\n", child || worker ? " (child)" : "", error.what());
        return 1;
    }
}
