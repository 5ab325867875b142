// The remote SQL benchmark (bench/remote_sql.h).
#include "bench/remote_sql.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/bench_options.h"
#include "bench/child_runner.h"
#include "bench/sql_workloads.h"
#include "bench/workloads.h"

// Measures workloads twice, on an engine in this process and through a spawned quarne-server, and
// prints both rates and their ratio. RemoteSqlMain prepares the data once; for each workload Local
// then yields a rate and the expected answer, TServer brings up a server, and Remote forks client
// processes that run the same workload and are checked against that answer. The local run has to
// come first, since its answer is the reference. Failures travel as exceptions, so a wrong answer
// ends the benchmark instead of printing a rate.
extern char** environ;

namespace quarne::bench {

namespace {

constexpr const char* User = "bench";
constexpr const char* Password = "bench-password";
constexpr const char* Database = "Bench";
// The copy of Bench that the update workload changes, made afresh before each run.
constexpr const char* WorkDatabase = "Work";

// A file that is missing or still empty reads as an empty string, which lets the startup loop poll
// the server's log.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Run(const std::string& command) {
    // The command goes through the shell, so callers put paths in single quotes; any nonzero
    // status, also that of a failed && chain, becomes an exception.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// quarne-server on a configuration of its own, stopped with SIGTERM on destruction.
class TServer {
public:
    // Returns only once the server has logged its port, so a constructed object can be connected
    // to at once. The configuration and the user must be in place before the spawn.
    TServer(const std::string& program, const std::string& folder, const std::string& data,
            const std::string& work, bool tls)
        : Log(folder + "/server.log") {
        const std::string config = folder + "/quarne-server.conf";
        // Port 0 lets the system pick a free port, which is read back from the log below. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // server program reads it.
        std::ofstream(config) << "port = 0\nmax-connections = 256\nusers = " << folder
                              << "/quarne-server.users\ndatabase " << Database << " = " << data
                              << "\nrights " << User << " " << Database << " = read\ndatabase "
                              << WorkDatabase << " = " << work << "\nrights " << User << " "
                              << WorkDatabase << " = read update\n"
                              << (tls ? "certificate = " + folder + "/server.pem\nkey = " + folder +
                                            "/server.key\n"
                                      : std::string());
        // The password is passed through standard input, not on the command line. pclose waits for
        // this run to end, so the user is added before the server proper starts.
        FILE* pipe = popen(("'" + program + "' --config '" + config + "' --add-user " + User).c_str(), "w");
        if (pipe == nullptr) throw std::runtime_error("cannot run " + program);
        std::fprintf(pipe, "%s\n", Password);
        if (pclose(pipe) != 0) throw std::runtime_error("quarne-server --add-user failed");
        chmod((folder + "/quarne-server.users").c_str(), 0600);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC matters because successive servers share the folder: an old "listening on" line
        // left in the log would give the port of a server already stopped.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--config"),
                                   const_cast<char*>(config.c_str()), nullptr};
        // posix_spawn returns the error number itself, zero meaning that Pid is set.
        const int failed = posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start " + program);
        // "listening on ADDRESS:PORT, serving ..."
        for (int i = 0; i < 1500 && Port == 0; ++i) {
            const std::string log = ReadText(Log);
            const size_t at = log.find("listening on ");
            const size_t end = at == std::string::npos ? at : log.find(", serving", at);
            if (end != std::string::npos) {
                Port = std::atoi(log.c_str() + log.rfind(':', end) + 1);
                break;
            }
            // With WNOHANG this gives 0 while the server runs and Pid once it has exited, so a
            // server that fails at startup is reported at once with its log.
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = -1;
                throw std::runtime_error("quarne-server ended: " + log);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Port == 0) throw std::runtime_error("quarne-server does not listen: " + ReadText(Log));
    }
    // Waits for the exit after the signal, so the next server, which uses the same folders and
    // log, does not overlap with this one.
    ~TServer() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
    }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    // Stays 0 until the port has been read from the log.
    int Port = 0;

private:
    std::string Log;
    pid_t Pid = -1;
};

struct TRate {
    int64_t Requests = 0;
    int64_t Nanoseconds = 0;  // the slowest client's
    // For example, 2000 requests in 500,000,000 ns give 4000 per second; a time of zero gives 0
    // instead of a division by zero.
    double PerSecond() const { return Nanoseconds > 0 ? Requests * 1e9 / Nanoseconds : 0; }
};

// The requests of a workload: one per statement run, record looked up or updated, or
// record scanned.
int64_t Requests(TWorkload workload, const TBenchParams& params) {
    switch (workload) {
    case TWorkload::SqlPoint:
        // With N = 100000 this is 2000 point statements, and 100 range statements below. The
        // counts must match what the workloads really run, as the rates are computed from them.
        return std::max(1, params.RecordCount / 50);
    case TWorkload::SqlRange:
        return std::max(1, params.RecordCount / 1000);
    case TWorkload::Scan:
        return params.RecordCount;
    default:
        return params.OperationCount();
    }
}

bool Changes(TWorkload workload) { return workload == TWorkload::Update; }

// The database a workload runs on: the work copy for one that changes it.
const char* DatabaseOf(TWorkload workload) { return Changes(workload) ? WorkDatabase : Database; }

// The workload's (first) timed phase on an open engine.
TPhaseResult RunOne(TWorkload workload, TBenchEngine& engine, const TBenchParams& params) {
    if (IsSqlWorkload(workload)) return RunSqlWorkload(workload, engine, params);
    return RunWorkload(workload, engine, params).front();
}

std::string Label(TWorkload workload, const TBenchParams& params) {
    // Phase 0 is the one whose result RunOne takes with front().
    return IsSqlWorkload(workload) ? SqlPhaseLabel(workload, params) : PhaseLabel(workload, 0, params);
}

// The work copy as the prepared data, for a workload that changes it.
void RenewWork(TWorkload workload, const std::string& data, const std::string& work) {
    // The old copy has to go first: cp -r into an existing folder would put the data in a
    // subfolder of it.
    if (Changes(workload)) Run("rm -rf '" + work + "' && cp -r '" + data + "' '" + work + "'");
}

// The median of runs (by time), each made by run.
template <class TRun>
TRate Median(int repeat, TRun&& run) {
    std::vector<TRate> rates;
    for (int i = 0; i < repeat; ++i) rates.push_back(run());
    std::sort(rates.begin(), rates.end(), [](const TRate& a, const TRate& b) { return a.Nanoseconds < b.Nanoseconds; });
    return rates[rates.size() / 2];
}

// The local run: its rate, and in answer what every remote client must answer.
TRate Local(TWorkload workload, const std::string& folder, const TBenchParams& params, bool canned,
            TPhaseAnswer& answer) {
    std::unique_ptr<TBenchEngine> engine = MakeQuarneEngine();
    TOpenOptions options;
    options.CannedSql = canned;
    engine->Open(folder, options);
    const TPhaseResult result = RunOne(workload, *engine, params);
    engine->Close();
    answer = result.Answer;
    return {Requests(workload, params), result.Nanoseconds};
}

// clients processes, each with its own session, start the workload together once all are
// connected; each checks its answer against the local one.
TRate Remote(TWorkload workload, const TRemoteTarget& target, int clients, const TBenchParams& params,
             const TPhaseAnswer& expected) {
    int ready[2], go[2], results[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) throw std::runtime_error("pipe");
    std::vector<pid_t> children;
    for (int i = 0; i < clients; ++i) {
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            close(ready[0]);
            // A read on go ends only when every write end is closed, so a client that kept its
            // inherited copy would hold up itself and the others.
            close(go[1]);
            close(results[0]);
            // Time, count and checksum; a negative time marks failure. The 24 bytes are below
            // PIPE_BUF, so each line is written whole and those of several clients do not mix.
            int64_t line[3] = {-1, 0, 0};
            try {
                std::unique_ptr<TBenchEngine> engine = MakeQuarneEngine();
                engine->OpenRemote(DatabaseOf(workload), target);
                char byte = 1;
                // Zero bytes read means end of file, the start signal. Connecting comes before the
                // ready byte, so no client starts while another is still opening its session.
                if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 0) _exit(3);
                const TPhaseResult result = RunOne(workload, *engine, params);
                engine->Close();
                line[0] = result.Nanoseconds;
                line[1] = result.Answer.Count;
                line[2] = static_cast<int64_t>(result.Answer.Checksum);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "quarne_bench (client): %s\n", error.what());
                // A client that fails to connect still reports in, or the parent would wait for
                // its byte while the others wait for the start. After the start nobody counts this
                // byte.
                char byte = 0;
                (void)!write(ready[1], &byte, 1);
            }
            (void)!write(results[1], line, sizeof line);
            // _exit skips the destructors and stdio flush of the state inherited from the parent;
            // a normal exit could print its buffered output a second time.
            _exit(0);
        }
        children.push_back(pid);
    }
    // The parent drops its own write ends so that its reads see end of file, instead of blocking,
    // if clients die without writing.
    close(ready[1]);
    close(go[0]);
    close(results[1]);
    for (int i = 0; i < clients; ++i) {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) break;
    }
    close(go[1]);  // every client starts
    // All clients' requests are set against the slowest one's time: 8 clients of 2000 requests
    // count as 16000.
    TRate rate{Requests(workload, params) * clients, 0};
    bool wrong = false;
    // Goes on after a bad line, so that all clients are read and reaped before the exception is
    // thrown. Lines may arrive in any order, as each is compared with the same answer.
    for (int i = 0; i < clients; ++i) {
        int64_t line[3] = {};
        if (read(results[0], line, sizeof line) != sizeof line || line[0] < 0 ||
            line[1] != expected.Count || static_cast<uint64_t>(line[2]) != expected.Checksum)
            wrong = true;
        rate.Nanoseconds = std::max(rate.Nanoseconds, line[0]);
    }
    close(ready[0]);
    close(results[0]);
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    if (wrong) throw std::runtime_error("a remote client failed or answered otherwise than the local run");
    return rate;
}

}  // namespace

// Wrong arguments throw EUsage before any data is made. The return of 0 is reached only if every
// remote run matched its local one.
int RemoteSqlMain(const std::vector<std::string>& args) {
    TBenchParams params;
    params.RecordCount = 100000;
    std::vector<int> clients{1, 8, 32};
    bool tls = false;
    int repeat = 1;
#ifdef QUARNE_SERVER_PROGRAM
    std::string server = QUARNE_SERVER_PROGRAM;
#else
    std::string server;
#endif
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& key = args[i];
        // Moves i on to the value, so the loop's own step then passes it. key refers to the
        // element, not to i, and still names the option.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw EUsage(key + " needs a value");
            return args[++i];
        };
        if (key == "--n") {
            params.RecordCount = ParseNumber<int32_t>(value(), "--n", 1000, 1 << 30);
        } else if (key == "--clients") {
            // A given list replaces the default one. Its limit of 200 clients stays below the
            // server's max-connections of 256.
            clients.clear();
            for (const std::string& item : SplitList(value()))
                clients.push_back(ParseNumber<int>(item, "--clients", 1, 200));
        } else if (key == "--tls") {
            tls = true;
        } else if (key == "--live") {
            // Canned and live results both run now; taken for the command lines that asked.
        } else if (key == "--repeat") {
            repeat = ParseNumber<int>(value(), "--repeat", 1, 99);
        } else if (key == "--server") {
            server = value();
        } else {
            throw EUsage("unknown option of --remote-sql: " + key);
        }
    }
    if (server.empty()) throw EUsage("--remote-sql needs --server PATH of quarne-server");

    TScratchDir scratch;
    const std::string data = scratch.Path() + "/data";
    const std::string work = scratch.Path() + "/work";
    // Every server configuration names work too, yet it stays empty until RenewWork first copies
    // data into it.
    Run("mkdir -p '" + data + "' '" + work + "'");
    {
        // The engine is closed before the folder is copied or opened by anything else.
        std::unique_ptr<TBenchEngine> engine = MakeQuarneEngine();
        engine->Open(data, {});
        PrepareItems(*engine, params);
        engine->Close();
    }
    std::vector<bool> modes{false};
    if (tls) {
        // A self-signed certificate for the loopback names, made once for all TLS servers. The
        // clients are handed the same server.pem, and -nodes leaves the key without a passphrase.
        Run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
            "subjectAltName=IP:127.0.0.1,DNS:localhost -days 1 -keyout '" +
            scratch.Path() + "/server.key' -out '" + scratch.Path() + "/server.pem' 2>/dev/null");
        modes.push_back(true);
    }
    std::printf("Remote workloads through quarne-server on loopback, N = %d, median of %d; requests "
                "per second (all clients together), remote/local\n",
                params.RecordCount, repeat);
    for (const TWorkload workload : {TWorkload::SqlPoint, TWorkload::SqlRange, TWorkload::Lookup,
                                     TWorkload::Scan, TWorkload::Update}) {
        const bool sql = IsSqlWorkload(workload);
        const std::string folder = Changes(workload) ? work : data;
        std::printf("%s\n", Label(workload, params).c_str());
        // The SQL workloads ask for canned and for live results; the others use table cursors.
        for (const bool canned : sql ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
            // Filled by Local through the reference and then read by each Remote run of the same
            // kind, so canned and live results are each checked against their own local run.
            TPhaseAnswer answer;
            const TRate local = Median(repeat, [&] {
                RenewWork(workload, data, work);
                return Local(workload, folder, params, canned, answer);
            });
            const char* kind = !sql ? "cursor" : canned ? "canned" : "live  ";
            std::printf("  local %s, 1 client: %.0f/s\n", kind, local.PerSecond());
            for (const bool secure : modes) {
                // One server serves all client counts of a mode; it is stopped at the end of the
                // iteration, before the next rewrites its configuration and log.
                TServer process(server, scratch.Path(), data, work, secure);
                TRemoteTarget target{process.Port, User, Password, secure ? scratch.Path() + "/server.pem" : "",
                                     canned};
                // One transaction over the table at a time: the update runs with one client.
                for (const int count : Changes(workload) ? std::vector<int>{1} : clients) {
                    TRate rate;
                    try {
                        rate = Median(repeat, [&] {
                            RenewWork(workload, data, work);
                            return Remote(workload, target, count, params, answer);
                        });
                    } catch (const std::exception&) {
                        // The log is shown here because the exception says only that some client
                        // failed; the rethrow keeps the original error.
                        std::fprintf(stderr, "server log:\n%s", ReadText(scratch.Path() + "/server.log").c_str());
                        throw;
                    }
                    // The ratio sets all clients together against one local client, so with
                    // several clients it can exceed 1.
                    std::printf("  %s %s, %2d client%s: %.0f/s, remote/local %.3f\n", secure ? "TLS  " : "plain",
                                kind, count, count == 1 ? " " : "s", rate.PerSecond(),
                                rate.PerSecond() / local.PerSecond());
                    // Shows each figure as soon as it is known, even when the output goes to a
                    // pipe or file.
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}

}  // namespace quarne::bench
