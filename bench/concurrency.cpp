// Many programs on one table: P worker processes append to, update, or look up in and update
// one shared table, QUARNE (shared cursors, pessimistic record locks) against SQLite
// (one connection per process, each statement in autocommit). See concurrency.h.
//
// A worker writes "ready" once its table is open, waits for end of file on descriptor 3,
// runs its operations and reports
//   done <finish steady-clock ns> <succeeded> <refused> <conflicts> <updates>
//   lat <ns> <ns> ...          (one figure per operation, refused ones included)
// The parent takes the wall time from the release to the last worker's finish.
#include "bench/concurrency.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/bench_options.h"
#include "bench/child_runner.h"
#include "bench/report_format.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "tests/support/field_builders.h"

// Measures how several processes share one table, a cell being one workload, durability, process
// count and engine. ConcurrencyMain pre-fills tables when needed, loops over the cells and prints
// a row for each; RunCell prepares a directory, starts the workers, releases them together,
// gathers their reports and compares the table's totals with what they claim. A worker enters
// through ConcurrencyWorkerMain and drives the table through TTableSide, so the timed loop is the
// same for both engines. A cell is good only if its workers all finished and the totals agree.
extern char** environ;

namespace quarne::bench {

namespace {

constexpr const char* TableName = "Counters";
constexpr const char* SqliteFile = "bench.db";
// Create defines the QUARNE columns with these numbers and the record accessors use them again, so
// the two have to change together. The SQLite side names its columns in SQL instead.
constexpr int IdField = 1, CounterField = 2, NoteField = 3;
// The longest generated note, "prefilled 268435456" at the --records limit, takes 19 characters.
// The SQLite CREATE statement spells out the same 20 itself.
constexpr int NoteWidth = 20;
// A post that met another program's change between the read and the lock is read again and
// tried this many times before it counts as refused.
constexpr int ConflictTries = 4;

const char* const Usage =
    "usage: quarne_bench --concurrency [options]\n"
    "  --quick              10,000 pre-filled records, 300 operations per process\n"
    "  --records R          records of the pre-filled table (default 100,000)\n"
    "  --ops N              operations per process (default 2,000)\n"
    "  --procs LIST         process counts, e.g. 1,4 (default 1,2,4,8)\n"
    "  --workloads LIST     append, update, mix (default all three)\n"
    "  --durability WHICH   off, on or both (default both)\n"
    "  --engines LIST       quarne, wal, delete, memory (default all four)\n"
    "  --seed S             seed of the random IDs (default 20240611)\n"
    "Workloads: append N records each; update N random records each (Counter + 1); mix of\n"
    "90 % lookups by ID and 10 % updates. Engines: QUARNE; SQLite with journal_mode WAL,\n"
    "DELETE (its default rollback journal) and MEMORY.\n";

enum class TWork { Append, Update, Mix };
enum class TKind { Quarne, Wal, Delete, Memory };

// RunCell passes these keys on a worker's command line and ParseWork there turns them back into
// the enum, so the two functions have to keep the same spellings.
const char* WorkKey(TWork w) {
    switch (w) {
        case TWork::Append: return "append";
        case TWork::Update: return "update";
        case TWork::Mix: return "mix";
    }
    return "";
}

// Paired with ParseKind in the same way: a new kind needs its word in both, or the worker rejects
// the command line the parent built.
const char* KindKey(TKind k) {
    switch (k) {
        case TKind::Quarne: return "quarne";
        case TKind::Wal: return "wal";
        case TKind::Delete: return "delete";
        case TKind::Memory: return "memory";
    }
    return "";
}

const char* KindLabel(TKind k) {
    switch (k) {
        case TKind::Quarne: return "QUARNE";
        case TKind::Wal: return "SQLite WAL";
        case TKind::Delete: return "SQLite DELETE";
        case TKind::Memory: return "SQLite MEMORY";
    }
    return "";
}

TWork ParseWork(const std::string& s) {
    if (s == "append") return TWork::Append;
    if (s == "update") return TWork::Update;
    if (s == "mix") return TWork::Mix;
    throw EUsage("workload must be append, update or mix: " + s);
}

TKind ParseKind(const std::string& s) {
    if (s == "quarne") return TKind::Quarne;
    if (s == "wal") return TKind::Wal;
    if (s == "delete") return TKind::Delete;
    if (s == "memory") return TKind::Memory;
    throw EUsage("engine must be quarne, wal, delete or memory: " + s);
}

// On Linux the steady clock has one origin for the whole machine, so a finish time taken in a
// worker can be compared with the release time taken in the parent.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What one side of a cell does with its table. Failures other than refusals are exceptions.
enum class TOutcome { Done, Refused, Conflict };

// The operations both engines offer, so that the worker loop and the final check need not know
// which one they drive. An outcome other than Done counts as refused in the worker, while an
// exception ends its run.
class TTableSide {
public:
    virtual ~TTableSide() = default;
    virtual TOutcome Append(int32_t id, const char* note) = 0;
    // Counter + 1 of the record with that ID (which exists).
    virtual TOutcome Increment(int32_t id, int& conflicts) = 0;
    // Reads the record; raises when it is missing or carries another ID.
    virtual TOutcome Lookup(int32_t id) = 0;
    // The record count and the sum of Counter, for the check.
    virtual void Totals(int64_t& count, int64_t& counterSum) = 0;
};

// ---- QUARNE ----

bool IsRefusal(const EEngineError& e) {
    // These two codes count as losing to another process, and the run goes on. Append and Lookup
    // rethrow other engine errors, which then leave the worker loop.
    return e.ErrorCode == QUARNE_RECLOCKFAILED || e.ErrorCode == QUARNE_LOCKTIMEOUT;
}

// One shared cursor and two record buffers serve all calls, so an object handles one operation at
// a time. Seek leaves the found record in Record, and Increment and Lookup carry on from there.
class TQuarneSide final : public TTableSide {
public:
    // create: makes the table (empty) first.
    TQuarneSide(const std::string& path, bool durable, bool create) {
        StartEngine();
        Session = GetEngineSession();
        Session->SetForceBufferFlush(durable);
        Session->SetLockProtocol(lpPessimistic);
        Directory = Session->OpenDataDirectory("Conc", path);
        // The table has to exist before the cursor opens it, so creation comes between opening the
        // directory and opening the cursor.
        if (create) Create();
        Cursor = std::make_unique<TDataCursor>(Directory);
        Cursor->SetTableName(TableName);
        Cursor->Open();  // shared, as an ordinary program opens it
        // Both buffers take the record size reported by the cursor, so they are sized after Open.
        Search.assign(Cursor->GetCursorRecordSize(), 0);
        Record.assign(Cursor->GetCursorRecordSize(), 0);
    }
    ~TQuarneSide() override {
        // Taken down in reverse order of construction: cursor, directory, engine. An engine error
        // from Close is swallowed because a destructor must not let an exception out, and the
        // remaining steps still have to run.
        if (Cursor) {
            try {
                Cursor->Close(false);
            } catch (const EEngineError&) {
            }
            Cursor.reset();
        }
        if (Directory) Session->CloseDataDirectory(Directory);
        StopEngine();
    }
    TQuarneSide(const TQuarneSide&) = delete;
    TQuarneSide& operator=(const TQuarneSide&) = delete;

    // Prefill groups its appends with this and Commit; the workers reach the table through
    // TTableSide, which offers neither.
    void BeginTransaction() { Directory->StartTransaction(); }
    void Commit() { Directory->Commit(true, true); }

    TOutcome Append(int32_t id, const char* note) override {
        TDataCursor& c = *Cursor;
        uint8_t* r = Record.data();
        try {
            // The buffer is reused from call to call, so it is cleared before the three fields are
            // set. Counter starts at 0, which the sum check in RunCell relies on.
            c.ClearRecordBuffer(r);
            uint8_t value[4];
            StoreI32LE(value, id);
            c.SetFieldData(IdField, r, false, false, value);
            StoreI32LE(value, 0);
            c.SetFieldData(CounterField, r, false, false, value);
            c.SetFieldData(NoteField, r, false, false, note);
            c.AppendRecord(r, false);
            return TOutcome::Done;
        } catch (const EEngineError& e) {
            if (!IsRefusal(e)) throw;
            return TOutcome::Refused;
        }
    }

    // Seek reads the record, then the loop locks, changes and writes it. A try ends in one of four
    // ways: written, refused over a lock, another error thrown on, or changed by another program,
    // which costs one conflict and a fresh read. If all 4 tries end that last way, the result is
    // Conflict and conflicts has grown by 4.
    TOutcome Increment(int32_t id, int& conflicts) override {
        TDataCursor& c = *Cursor;
        uint8_t* r = Record.data();
        if (!Seek(id)) throw std::runtime_error("quarne: record " + std::to_string(id) + " missing");
        for (int attempt = 0; attempt < ConflictTries; ++attempt) {
            try {
                // Locks the record and compares it with what Find read.
                c.CheckResult(c.GetCurrentRecord(r, true));
                bool isNull = false;
                uint8_t value[4];
                c.GetFieldData(CounterField, r, isNull, value);
                // By now the record is locked and known to match the copy in r, so adding one here
                // does not overwrite an increment from another process.
                StoreI32LE(value, LoadI32LE(value) + 1);
                c.SetFieldData(CounterField, r, false, false, value);
                c.ModifyRecord(r, true, false);
                return TOutcome::Done;
            } catch (const EEngineError& e) {
                // The cancel comes ahead of sorting the error, so that it happens whether the try
                // ends in a refusal, an exception or another round.
                c.CancelRecord();
                if (IsRefusal(e)) return TOutcome::Refused;
                if (e.ErrorCode != QUARNE_KEYORRECDELETED) throw;
                // Another program changed it after the read: read it again.
                ++conflicts;
                // Without this fresh read the next try would compare with the same outdated copy
                // and conflict again.
                c.CheckResult(c.GetCurrentRecord(r, false));
            }
        }
        return TOutcome::Conflict;
    }

    TOutcome Lookup(int32_t id) override {
        try {
            // A missing record raises std::runtime_error, which the handler below does not catch,
            // so it is not mistaken for a refusal.
            if (!Seek(id))
                throw std::runtime_error("quarne: record " + std::to_string(id) + " missing");
        } catch (const EEngineError& e) {
            if (!IsRefusal(e)) throw;
            return TOutcome::Refused;
        }
        bool isNull = false;
        uint8_t value[4];
        Cursor->GetFieldData(IdField, Record.data(), isNull, value);
        if (LoadI32LE(value) != id) throw std::runtime_error("quarne: lookup found another ID");
        // Note and Counter are fetched and dropped so that a lookup extracts the same three
        // columns as the SQLite SELECT.
        char note[NoteWidth + 2];
        Cursor->GetFieldData(NoteField, Record.data(), isNull, note);
        Cursor->GetFieldData(CounterField, Record.data(), isNull, value);
        return TOutcome::Done;
    }

    // Walks the whole table by the primary index, which checks more than the two totals: IDs must
    // rise strictly, so a duplicate or misplaced entry raises, and the number of records walked
    // must equal the table's own count.
    void Totals(int64_t& count, int64_t& counterSum) override {
        TDataCursor& c = *Cursor;
        uint8_t* r = Record.data();
        count = 0;
        counterSum = 0;
        c.SelectIndexSlot(PrimaryIndexSlot);
        c.SetToBegin();
        int16_t result;
        // The lowest possible start value lets the first ID pass, since the IDs written here begin
        // at 1.
        int32_t last = INT32_MIN;
        while ((result = c.GetNextRecord(r)) == 0) {
            bool isNull = false;
            uint8_t value[4];
            c.GetFieldData(IdField, r, isNull, value);
            const int32_t id = LoadI32LE(value);
            if (id <= last) throw std::runtime_error("quarne: IDs out of order in the scan");
            last = id;
            c.GetFieldData(CounterField, r, isNull, value);
            counterSum += LoadI32LE(value);
            ++count;
        }
        // The loop stops on any nonzero code. Only end of file is the normal end; another code
        // goes to CheckResult so that a failed scan does not pass for a short table.
        if (result != QUARNE_EOF) c.CheckResult(result);
        if (count != c.GetTableRecordCount())
            throw std::runtime_error("quarne: the scan and the header disagree on the count");
    }

private:
    // Defines three required fields with ID as the primary index, then closes the table at once,
    // because the constructor opens it again through its own shared cursor.
    void Create() {
        std::vector<TFieldDescriptor> fields = {
            test::Required(test::Field(IdField, "ID", FieldType::Integer)),
            test::Required(test::Field(CounterField, "Counter", FieldType::Integer)),
            test::Required(test::Field(NoteField, "Note", FieldType::String,
                                       static_cast<uint8_t>(NoteWidth)))};
        std::array<TIndexDescriptor, IndexSlotCount> indexes{};
        indexes[PrimaryIndexSlot].FieldNumbers[0] = IdField;
        TTableInfo info;
        // The validation gets the same field and index arrays and table settings as CreateTable
        // below, so a change to one call belongs in the other too.
        TDataCursor checker(Directory);
        checker.SetTableName(TableName);
        checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false,
                                        indexes.data(), 0, fields.data(),
                                        static_cast<int>(fields.size()), 0, info.BlobBlockSize,
                                        info.Password, info.Encrypted);
        TDataTable* table = nullptr;
        if (Directory->CreateTable(TableName, fields.data(), static_cast<int>(fields.size()),
                                   indexes.data(), 0, {}, info, false, false, table) != 0)
            throw std::runtime_error("quarne: cannot create the table");
        Directory->CloseTable(table, false, false, false);
    }

    // Builds the key in Search and has Find put the hit in Record, so preparing a key does not
    // disturb the record last read. Callers treat false as a missing record.
    bool Seek(int32_t id) {
        uint8_t value[4];
        StoreI32LE(value, id);
        Cursor->ClearRecordBuffer(Search.data());
        Cursor->SetFieldData(IdField, Search.data(), false, false, value);
        return Cursor->Find(false, Search.data(), 1, false, 0, Record.data());
    }

    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    std::vector<uint8_t> Search;
    std::vector<uint8_t> Record;
};

// ---- SQLite ----

class TSqliteSide final : public TTableSide {
public:
    // journalMode empty: leave the file's own. create: makes the table first.
    TSqliteSide(const std::string& directory, const std::string& journalMode, bool durable,
                bool create) {
        const std::string path = directory + "/" + SqliteFile;
        // NOMUTEX drops SQLite's own locking between threads, so a connection must not be used by
        // two threads at once. A failed open can still hand back a handle, so the message is
        // copied before that handle is closed.
        if (sqlite3_open_v2(path.c_str(), &Db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = Db ? sqlite3_errmsg(Db) : "out of memory";
            sqlite3_close(Db);
            throw std::runtime_error("sqlite open " + path + ": " + message);
        }
        // SQLite waits up to this long for a lock before giving SQLITE_BUSY, which Finish turns
        // into a refusal. A refused operation can therefore show a latency of about 5 s.
        sqlite3_busy_timeout(Db, 5000);
        if (!journalMode.empty()) Execute(("PRAGMA journal_mode=" + journalMode).c_str());
        // The synchronous level is not stored in the file, so it is set on each connection. In WAL
        // mode NORMAL does not sync at every commit, while FULL does.
        Execute(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        if (create)
            Execute("CREATE TABLE Counters(ID INTEGER PRIMARY KEY, Counter INTEGER NOT NULL, "
                    "Note VARCHAR(20) NOT NULL)");
        // Prepared after the optional CREATE, since compiling these statements needs the table to
        // exist. Doing it here also keeps SQL parsing out of the timed operations.
        Insert = Prepare("INSERT INTO Counters(ID, Counter, Note) VALUES(?1, 0, ?2)");
        Update = Prepare("UPDATE Counters SET Counter = Counter + 1 WHERE ID = ?1");
        Select = Prepare("SELECT ID, Counter, Note FROM Counters WHERE ID = ?1");
    }
    ~TSqliteSide() override {
        // The statements go first, because sqlite3_close refuses to close a connection that still
        // has some. Finalizing a null pointer does nothing.
        for (sqlite3_stmt* s : {Insert, Update, Select})
            sqlite3_finalize(s);
        sqlite3_close(Db);
    }
    TSqliteSide(const TSqliteSide&) = delete;
    TSqliteSide& operator=(const TSqliteSide&) = delete;

    void Execute(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(Db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message belongs to SQLite's allocator, so it is copied before being released
            // with sqlite3_free, which accepts null.
            const std::string text = message ? message : sqlite3_errmsg(Db);
            sqlite3_free(message);
            throw std::runtime_error(std::string("sqlite ") + sql + ": " + text);
        }
    }

    TOutcome Append(int32_t id, const char* note) override {
        sqlite3_bind_int(Insert, 1, id);
        // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so note must stay
        // unchanged until the step is over. Callers rewrite their buffer only for the next
        // operation.
        sqlite3_bind_text(Insert, 2, note, -1, SQLITE_STATIC);
        return Finish(Insert, sqlite3_step(Insert), SQLITE_DONE);
    }

    TOutcome Increment(int32_t id, int&) override {
        sqlite3_bind_int(Update, 1, id);
        const TOutcome outcome = Finish(Update, sqlite3_step(Update), SQLITE_DONE);
        // An UPDATE that matches no row still ends in SQLITE_DONE, so the change count is what
        // reveals a missing record. It is consulted only after Done, since a refused update
        // changes nothing either.
        if (outcome == TOutcome::Done && sqlite3_changes(Db) != 1)
            throw std::runtime_error("sqlite: record " + std::to_string(id) + " missing");
        return outcome;
    }

    TOutcome Lookup(int32_t id) override {
        sqlite3_bind_int(Select, 1, id);
        const int rc = sqlite3_step(Select);
        // Column values last only until the statement is reset, so they are read before Finish.
        // One step is enough because ID is the primary key and matches at most one row.
        if (rc == SQLITE_ROW) {
            if (sqlite3_column_int(Select, 0) != id)
                throw std::runtime_error("sqlite: lookup found another ID");
            (void)sqlite3_column_int(Select, 1);
            (void)sqlite3_column_text(Select, 2);
        } else if (rc == SQLITE_DONE) {
            sqlite3_reset(Select);
            throw std::runtime_error("sqlite: record " + std::to_string(id) + " missing");
        }
        return Finish(Select, rc, SQLITE_ROW);
    }

    void Totals(int64_t& count, int64_t& counterSum) override {
        // TOTAL gives 0.0 on an empty table where SUM would give NULL. Its result is floating
        // point, exact for whole sums up to 2^53.
        sqlite3_stmt* s = Prepare("SELECT COUNT(*), TOTAL(Counter) FROM Counters");
        if (sqlite3_step(s) != SQLITE_ROW) {
            sqlite3_finalize(s);
            throw std::runtime_error(std::string("sqlite totals: ") + sqlite3_errmsg(Db));
        }
        count = sqlite3_column_int64(s, 0);
        counterSum = static_cast<int64_t>(sqlite3_column_double(s, 1));
        sqlite3_finalize(s);
    }

private:
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // PERSISTENT tells SQLite that the statement will be kept and reused. The caller owns the
        // result and has to finalize it.
        if (sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(Db));
        return s;
    }

    // BUSY after the timeout (or a snapshot another connection overtook) is a refusal.
    TOutcome Finish(sqlite3_stmt* s, int rc, int expected) {
        if (rc == expected) {
            sqlite3_reset(s);
            return TOutcome::Done;
        }
        // The reset is needed after a failure too: a statement left in mid-step would reject the
        // next bind. The error text can still be read afterwards, as the reset reports the same
        // failure again.
        sqlite3_reset(s);
        // The low byte is the primary code, so extended codes are matched as well:
        // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return TOutcome::Refused;
        throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(Db));
    }

    sqlite3* Db = nullptr;
    sqlite3_stmt* Insert = nullptr;
    sqlite3_stmt* Update = nullptr;
    sqlite3_stmt* Select = nullptr;
};

// The journal mode a worker sets on its own connection: WAL is a property of the file, set
// once by the parent; DELETE is the file's default; MEMORY lasts only for the connection.
std::string WorkerJournalMode(TKind kind) {
    return kind == TKind::Memory ? "MEMORY" : "";
}

// The returned object owns the open table and closes it when destroyed. RunCell relies on this
// when it drops the result at once after creating an empty table.
std::unique_ptr<TTableSide> OpenSide(TKind kind, const std::string& dir, bool durable,
                                     bool create) {
    if (kind == TKind::Quarne) return std::make_unique<TQuarneSide>(dir, durable, create);
    return std::make_unique<TSqliteSide>(dir, WorkerJournalMode(kind), durable, create);
}

// ---- the worker ----

struct TWorkerOptions {
    TKind Kind = TKind::Quarne;
    TWork Work = TWork::Append;
    bool Durable = false;
    std::string Dir;
    int Index = 0;
    int Ops = 0;
    int32_t Records = 0;
    uint64_t Seed = 0;
};

}  // namespace

int ConcurrencyWorkerMain(const std::vector<std::string>& args) {
    TWorkerOptions o;
    // RunCell sends --concurrency-worker and 1 ahead of the option pairs, so index 2 is the first
    // key when args begins after the program name. A last key without a value is passed over.
    for (size_t i = 2; i + 1 < args.size(); i += 2) {
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--engine") o.Kind = ParseKind(value);
        else if (key == "--work") o.Work = ParseWork(value);
        else if (key == "--durable") o.Durable = value == "1";
        else if (key == "--dir") o.Dir = value;
        else if (key == "--index") o.Index = ParseNumber<int>(value, "--index", 0, 1 << 16);
        else if (key == "--ops") o.Ops = ParseNumber<int>(value, "--ops", 1, 1 << 24);
        else if (key == "--records") o.Records = ParseNumber<int32_t>(value, "--records", 1, 1 << 28);
        else if (key == "--seed") o.Seed = ParseNumber<uint64_t>(value, "--seed", 0, UINT64_MAX);
        else throw EUsage("unknown worker option " + key);
    }
    // Opened before the ready line, so start-up and opening stay out of the timed stretch. The
    // parent has already made the table, hence no creation here.
    std::unique_ptr<TTableSide> side = OpenSide(o.Kind, o.Dir, o.Durable, false);
    // Gives each worker a repeatable stream of its own: with seed 2, workers 0 and 1 start from
    // 2000006 and 2000007.
    std::mt19937_64 random(o.Seed * 1000003u + static_cast<uint64_t>(o.Index));
    std::uniform_int_distribution<int32_t> pickId(1, o.Records);
    std::uniform_int_distribution<int> pickPercent(0, 99);
    // The operations are drawn before the start so that the timed stretch holds only them.
    std::vector<int32_t> ids(static_cast<size_t>(o.Ops));
    std::vector<uint8_t> isUpdate(static_cast<size_t>(o.Ops));
    for (int i = 0; i < o.Ops; ++i) {
        // Appends use disjoint ranges, so no two workers insert the same ID: with 300 operations
        // worker 0 writes 1..300 and worker 1 writes 301..600. The other workloads pick from
        // 1..Records, the IDs that Prefill wrote.
        ids[static_cast<size_t>(i)] =
            o.Work == TWork::Append ? o.Index * o.Ops + i + 1 : pickId(random);
        // A percentage is drawn for the mix only; 0 to 9 out of 0 to 99 makes one operation in ten
        // an update on average.
        isUpdate[static_cast<size_t>(i)] =
            o.Work == TWork::Update || (o.Work == TWork::Mix && pickPercent(random) < 10);
    }
    // Sized up front so that storing a figure needs no allocation between operations.
    std::vector<int64_t> latencies(static_cast<size_t>(o.Ops));

    std::printf("ready\n");
    // Output to a pipe is buffered in blocks, so without the flush the parent would wait for this
    // line while the worker waits for the parent.
    std::fflush(stdout);
    char byte;
    // The parent writes nothing to this pipe; read returns 0 once the write end is closed. Only an
    // interrupting signal is a reason to try again.
    while (read(3, &byte, 1) < 0 && errno == EINTR) {
    }

    int64_t succeeded = 0, refused = 0, updates = 0;
    int conflicts = 0;
    char note[NoteWidth + 1];
    for (int i = 0; i < o.Ops; ++i) {
        const size_t k = static_cast<size_t>(i);
        const int64_t start = NowNs();
        TOutcome outcome;
        if (o.Work == TWork::Append) {
            std::snprintf(note, sizeof note, "p%d op%d", o.Index, i);
            outcome = side->Append(ids[k], note);
        } else if (isUpdate[k]) {
            outcome = side->Increment(ids[k], conflicts);
            if (outcome == TOutcome::Done) ++updates;
        } else {
            outcome = side->Lookup(ids[k]);
        }
        // The figure covers the whole call, so lock waits and the conflict retries of a QUARNE
        // update are part of an operation's latency.
        latencies[k] = NowNs() - start;
        // A Conflict outcome lands in refused as well, so the two counts add up to the number of
        // operations. The separate conflicts figure counts single lost tries, including those of
        // updates that succeeded later.
        if (outcome == TOutcome::Done) ++succeeded;
        else ++refused;
    }
    // Taken before closing and printing, so neither adds to the measured time. The table is then
    // closed before the report goes out.
    const int64_t finish = NowNs();
    side.reset();

    std::printf("done %lld %lld %lld %d %lld\nlat", static_cast<long long>(finish),
                static_cast<long long>(succeeded), static_cast<long long>(refused), conflicts,
                static_cast<long long>(updates));
    for (int64_t ns : latencies)
        std::printf(" %lld", static_cast<long long>(ns));
    std::printf("\n");
    // A report that could not be written gives exit code 1, which makes the parent fail the cell.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

namespace {

// ---- the parent ----

struct TOptions {
    int32_t Records = 100000;
    int Ops = 2000;
    uint64_t Seed = 20240611;
    std::vector<int> Procs{1, 2, 4, 8};
    std::vector<TWork> Works{TWork::Append, TWork::Update, TWork::Mix};
    std::vector<bool> Durabilities{false, true};
    std::vector<TKind> Kinds{TKind::Quarne, TKind::Wal, TKind::Delete, TKind::Memory};
};

TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    bool quick = false;
    // Zero stands for "not given", which works because both options start at 1. The values are
    // held back so that an explicit figure beats --quick in either order: --quick --records 500
    // runs 500 records with 300 operations.
    int32_t records = 0;
    int ops = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& key = args[i];
        // Moves i on to the value, so that the loop does not take it for the next option. It may
        // be called only once per option.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw EUsage(key + " needs a value");
            return args[++i];
        };
        if (key == "--quick") {
            quick = true;
        } else if (key == "--records") {
            records = ParseNumber<int32_t>(value(), "--records", 1, 1 << 28);
        } else if (key == "--ops") {
            ops = ParseNumber<int>(value(), "--ops", 1, 1 << 24);
        } else if (key == "--seed") {
            o.Seed = ParseNumber<uint64_t>(value(), "--seed", 0, UINT64_MAX);
        } else if (key == "--procs") {
            // The list replaces the defaults. Empty items are skipped, so a value such as ","
            // leaves the list empty and is rejected at the end.
            o.Procs.clear();
            for (const std::string& item : SplitList(value()))
                o.Procs.push_back(ParseNumber<int>(item, "--procs", 1, 256));
        } else if (key == "--workloads") {
            o.Works.clear();
            for (const std::string& item : SplitList(value()))
                o.Works.push_back(ParseWork(item));
        } else if (key == "--engines") {
            o.Kinds.clear();
            for (const std::string& item : SplitList(value()))
                o.Kinds.push_back(ParseKind(item));
        } else if (key == "--durability") {
            const std::string& which = value();
            if (which == "both") o.Durabilities = {false, true};
            else if (which == "off") o.Durabilities = {false};
            else if (which == "on") o.Durabilities = {true};
            else throw EUsage("durability must be off, on or both: " + which);
        } else if (key == "--help" || key == "-h") {
            // Leaving through exit skips the destructors of local objects, which does no harm here
            // because the scratch directory is created only after parsing.
            std::fputs(Usage, stdout);
            std::exit(0);
        } else {
            throw EUsage("unknown option " + key);
        }
    }
    if (quick) {
        o.Records = 10000;
        o.Ops = 300;
    }
    if (records) o.Records = records;
    if (ops) o.Ops = ops;
    if (o.Procs.empty() || o.Works.empty() || o.Kinds.empty())
        throw EUsage("an empty list of process counts, workloads or engines");
    return o;
}

[[noreturn]] void FailErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Holds plain values without cleanup of its own: RunCell closes Out and reaps Pid. Pending keeps
// bytes that were read but not yet returned as a line.
struct TWorker {
    pid_t Pid = -1;
    int Out = -1;  // read end of its standard output
    std::string Pending;
};

// Reads from the worker until a full line is there (or end of file: empty result).
bool ReadLine(TWorker& w, std::string& line) {
    for (;;) {
        const size_t end = w.Pending.find('\n');
        if (end != std::string::npos) {
            line = w.Pending.substr(0, end);
            // What follows the newline stays for the next call, as one read can bring the done
            // line and part of the lat line together.
            w.Pending.erase(0, end + 1);
            return true;
        }
        char buffer[65536];
        const ssize_t got = read(w.Out, buffer, sizeof buffer);
        if (got > 0) {
            w.Pending.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            // Text without a closing newline is not returned, so a report cut short does not count
            // as a line.
            return false;
        } else if (errno != EINTR || Interrupted()) {
            return false;
        }
    }
}

// Ok says that the workers finished, Check whether the table's contents agree as well, so Ok can
// be true beside a WRONG check. The speed figures are filled in only when Ok is set.
struct TCellResult {
    bool Ok = false;         // every worker ran to the end
    std::string Check;       // "ok" or what was wrong
    double OpsPerSecond = 0;
    double WallSeconds = 0;
    double P50Us = 0, P99Us = 0;
    int64_t Refused = 0, Conflicts = 0;
};

// Takes the nearest rank from ascending nanoseconds and returns microseconds. With 4 figures, q =
// 0.50 gives rank 2 and sorted[1], while q = 0.99 gives 3.96, rounded up to rank 4 and sorted[3].
// The clamp keeps the rank within the list.
double Percentile(std::vector<int64_t>& sorted, double q) {
    if (sorted.empty()) return 0;
    size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

// Makes the pre-filled table in dir (Counter 0 everywhere), in one transaction.
void Prefill(TKind kind, const std::string& dir, int32_t records) {
    char note[NoteWidth + 1];
    if (kind == TKind::Quarne) {
        TQuarneSide side(dir, false, true);
        // One transaction spares a commit per record. The side is closed at the end of this block,
        // before RunCell copies the files.
        side.BeginTransaction();
        for (int32_t id = 1; id <= records; ++id) {
            std::snprintf(note, sizeof note, "prefilled %d", id);
            if (side.Append(id, note) != TOutcome::Done)
                throw std::runtime_error("quarne prefill refused");
        }
        side.Commit();
    } else {
        TSqliteSide side(dir, "", false, true);
        // Suspends autocommit for the inserts until COMMIT. If one of them raises, closing the
        // connection rolls them all back.
        side.Execute("BEGIN");
        for (int32_t id = 1; id <= records; ++id) {
            std::snprintf(note, sizeof note, "prefilled %d", id);
            if (side.Append(id, note) != TOutcome::Done)
                throw std::runtime_error("sqlite prefill refused");
        }
        side.Execute("COMMIT");
    }
}

// Works in a fixed order: table, workers, common release, reports, reaping, check. When a worker
// fails, dir stays behind until the scratch directory as a whole is removed.
TCellResult RunCell(const std::string& self, const TOptions& o, TKind kind, TWork work,
                    bool durable, int procs, const std::string& dir,
                    const std::string& prefilled) {
    std::filesystem::create_directory(dir);
    if (work == TWork::Append) {
        OpenSide(kind, dir, durable, true);  // the empty table, closed again at once
    } else {
        // Each cell updates a copy of its own, so its counters start at 0 whatever earlier cells
        // did.
        CopyFiles(prefilled, dir);
    }
    // WAL mode is recorded in the database file, so this has to follow the creation or copy. The
    // temporary connection closes at once, and the workers find the mode when they open the file.
    if (kind == TKind::Wal) TSqliteSide(dir, "WAL", durable, false);

    int start[2];
    if (pipe2(start, O_CLOEXEC) != 0) FailErrno("pipe2");
    std::vector<TWorker> workers(static_cast<size_t>(procs));
    for (int p = 0; p < procs; ++p) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) FailErrno("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec on the copies: the worker gets its output and the start
        // pipe's read end, never another worker's descriptors or the start's write end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, start[0], 3);
        const std::vector<std::string> args = {self,
                                               "--concurrency-worker",
                                               "1",
                                               "--engine",
                                               KindKey(kind),
                                               "--work",
                                               WorkKey(work),
                                               "--durable",
                                               durable ? "1" : "0",
                                               "--dir",
                                               dir,
                                               "--index",
                                               std::to_string(p),
                                               "--ops",
                                               std::to_string(o.Ops),
                                               "--records",
                                               std::to_string(o.Records),
                                               "--seed",
                                               std::to_string(o.Seed)};
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which therefore has to outlive the
        // posix_spawn call.
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy closed, the worker holds the last write end, so its exit reaches
        // ReadLine as end of file.
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            errno = rc;
            FailErrno("starting a worker");
        }
        workers[static_cast<size_t>(p)].Pid = pid;
        workers[static_cast<size_t>(p)].Out = out[0];
    }
    close(start[0]);

    TCellResult result;
    bool allReady = true;
    std::string line;
    // ReadLine stands first in the condition so that it runs for each worker, even after an
    // earlier one has failed.
    for (TWorker& w : workers)
        allReady = ReadLine(w, line) && line == "ready" && allReady;
    // The clock is read before the close, so no worker starts ahead of it. The close happens even
    // if a worker was not ready, because the others are waiting for it and would not exit
    // otherwise.
    const int64_t released = NowNs();
    close(start[1]);  // end of file: every worker starts

    int64_t lastFinish = released, succeeded = 0, updates = 0;
    std::vector<int64_t> latencies;
    bool allDone = allReady;
    // Workers are drained one after another. One that fills its pipe meanwhile blocks, but it has
    // already taken its finish time, so the figures do not change. Reading comes before waitpid
    // because a worker blocked on a full pipe would not exit.
    for (TWorker& w : workers) {
        bool done = false, gotLatencies = false;
        while (ReadLine(w, line)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "done") {
                long long finish = 0, ok = 0, refused = 0, updated = 0;
                int conflicts = 0;
                if (in >> finish >> ok >> refused >> conflicts >> updated) {
                    done = true;
                    lastFinish = std::max<int64_t>(lastFinish, finish);
                    succeeded += ok;
                    result.Refused += refused;
                    result.Conflicts += conflicts;
                    updates += updated;
                }
            } else if (word == "lat") {
                for (long long ns; in >> ns;)
                    latencies.push_back(ns);
                gotLatencies = true;
            }
        }
        close(w.Out);
        int status = 0;
        while (waitpid(w.Pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Exit code 0 alone is not enough: a complete done line and a lat line must have arrived
        // too.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !done || !gotLatencies)
            allDone = false;
    }
    // Tested after the loop, so the workers are reaped before the exception leaves. An interrupt
    // also cuts ReadLine short, which would otherwise be reported as a worker's failure.
    if (Interrupted()) throw std::runtime_error("interrupted");
    if (!allDone) {
        result.Check = "FAILED (a worker; its message is above)";
        return result;
    }
    result.Ok = true;
    result.WallSeconds = static_cast<double>(lastFinish - released) / 1e9;
    // Refused operations add to the wall time but not to the count: 8,000 attempts with 100
    // refused in 2 s give 7900 / 2 = 3950.
    result.OpsPerSecond =
        result.WallSeconds > 0 ? static_cast<double>(succeeded) / result.WallSeconds : 0;
    // The latencies of all workers are pooled, and Percentile needs them in ascending order.
    std::sort(latencies.begin(), latencies.end());
    result.P50Us = Percentile(latencies, 0.50);
    result.P99Us = Percentile(latencies, 0.99);

    // The check: appends all there (less the refused), every successful update counted once.
    int64_t count = 0, sum = 0;
    // The temporary side lives until the end of this statement, so the table is closed again
    // before its directory is removed.
    OpenSide(kind, dir, false, false)->Totals(count, sum);
    const int64_t attempted = int64_t{procs} * o.Ops;
    int64_t wantCount = 0, wantSum = 0;
    // Four processes with 300 operations each and 2 refused must leave 1198 appended records,
    // whose counters are all 0. The other workloads add no records, so the count stays at Records
    // and the sum equals the updates reported as done.
    if (work == TWork::Append) {
        wantCount = attempted - result.Refused;
        wantSum = 0;
    } else {
        wantCount = o.Records;
        wantSum = updates;
    }
    if (count == wantCount && sum == wantSum) {
        result.Check = "ok";
    } else {
        result.Check = "WRONG: " + std::to_string(count) + " records (want " +
                       std::to_string(wantCount) + "), counter sum " + std::to_string(sum) +
                       " (want " + std::to_string(wantSum) + ")";
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

std::string WorkLabel(TWork w, const TOptions& o) {
    switch (w) {
        case TWork::Append: return "append";
        case TWork::Update:
            return "update random of " + GroupThousands(o.Records);
        case TWork::Mix:
            return "90% lookup / 10% update";
    }
    return "";
}

std::string Micro(double us) {
    return FormatSignificant(us, 3);
}

}  // namespace

int ConcurrencyMain(const std::vector<std::string>& args) {
    TOptions o;
    try {
        o = ParseOptions(args);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "quarne_bench --concurrency: %s\n%s", e.what(), Usage);
        return 2;
    }
    // Installed before the scratch directory exists, so that a signal arriving later does not end
    // the process without running its destructor.
    InstallInterruptHandler();
    TScratchDir scratch;
    const std::string self = SelfPath();

    // One pre-filled table per engine family, copied into every update and mix cell.
    const std::string quarneFilled = scratch.Path() + "/filled-quarne";
    const std::string sqliteFilled = scratch.Path() + "/filled-sqlite";
    // Append cells begin with an empty table, so a run of appends alone needs no pre-filling.
    const bool needFilled = std::any_of(o.Works.begin(), o.Works.end(),
                                        [](TWork w) { return w != TWork::Append; });
    bool anySqlite = false, anyQuarne = false;
    for (TKind k : o.Kinds)
        (k == TKind::Quarne ? anyQuarne : anySqlite) = true;
    if (needFilled) {
        std::fprintf(stderr, "pre-filling %s records\n", GroupThousands(o.Records).c_str());
        if (anyQuarne) {
            std::filesystem::create_directory(quarneFilled);
            Prefill(TKind::Quarne, quarneFilled, o.Records);
        }
        if (anySqlite) {
            std::filesystem::create_directory(sqliteFilled);
            // Prefill only tells QUARNE from the rest, so this one SQLite table serves the WAL,
            // DELETE and MEMORY cells alike.
            Prefill(TKind::Delete, sqliteFilled, o.Records);
        }
    }

    TTextTable table;
    table.AddRow({"Workload", "Durability", "P", "Engine", "ops/s", "p50 us", "p99 us",
                  "refused", "QUARNE/WAL", "Check"});
    // A failed or wrong cell clears this without stopping the run; the remaining cells are still
    // measured and the exit code becomes 1.
    bool allOk = true;
    int cell = 0;
    for (TWork work : o.Works) {
        for (bool durable : o.Durabilities) {
            for (int procs : o.Procs) {
                // Runs parallel to o.Kinds, index by index. The pointers taken into it below stay
                // valid because nothing is added after the loop that fills it.
                std::vector<TCellResult> results;
                for (TKind kind : o.Kinds) {
                    std::fprintf(stderr, "%s, durability %s, P = %d, %s\n", WorkKey(work),
                                 durable ? "on" : "off", procs, KindLabel(kind));
                    // The counter gives each cell a new name, since a failed cell leaves its
                    // directory behind.
                    const std::string dir = scratch.Path() + "/cell-" + std::to_string(++cell);
                    results.push_back(RunCell(self, o, kind, work, durable, procs, dir,
                                              kind == TKind::Quarne ? quarneFilled
                                                                    : sqliteFilled));
                }
                const TCellResult* quarne = nullptr;
                const TCellResult* wal = nullptr;
                for (size_t k = 0; k < o.Kinds.size(); ++k) {
                    if (o.Kinds[k] == TKind::Quarne) quarne = &results[k];
                    if (o.Kinds[k] == TKind::Wal) wal = &results[k];
                }
                for (size_t k = 0; k < o.Kinds.size(); ++k) {
                    const TCellResult& r = results[k];
                    if (r.Check != "ok") allOk = false;
                    // Stays empty except in the QUARNE row, and there too unless both engines
                    // finished. WAL at 5,000 ops/s against QUARNE at 10,000 gives 0.5.
                    std::string ratio;
                    // As a ratio of times (below 1: QUARNE is faster), like the main table.
                    if (o.Kinds[k] == TKind::Quarne && quarne && wal && quarne->Ok && wal->Ok &&
                        quarne->OpsPerSecond > 0)
                        ratio = FormatSignificant(wal->OpsPerSecond / quarne->OpsPerSecond, 3);
                    const bool first = k == 0;
                    table.AddRow({first && procs == o.Procs.front() && durable ==
                                                                          o.Durabilities.front()
                                      ? WorkLabel(work, o)
                                      : "",
                                  first && procs == o.Procs.front() ? (durable ? "on" : "off")
                                                                    : "",
                                  first ? std::to_string(procs) : "", KindLabel(o.Kinds[k]),
                                  r.Ok ? GroupThousands(static_cast<int64_t>(r.OpsPerSecond))
                                       : "-",
                                  r.Ok ? Micro(r.P50Us) : "-", r.Ok ? Micro(r.P99Us) : "-",
                                  r.Ok ? GroupThousands(r.Refused) : "-", ratio, r.Check});
                }
            }
        }
    }

    std::printf("quarne_bench --concurrency: %s operations per process, pre-filled table of %s "
                "records, seed %llu\n",
                GroupThousands(o.Ops).c_str(), GroupThousands(o.Records).c_str(),
                static_cast<unsigned long long>(o.Seed));
    std::printf("Machine: %u cores; files under %s\n", std::thread::hardware_concurrency(),
                std::filesystem::path(scratch.Path()).parent_path().c_str());
    std::printf("SQLite %s: busy_timeout 5000 ms, every statement in autocommit; durability "
                "off: synchronous=NORMAL, on: FULL.\n",
                SqliteVersion());
    // The retry figures come from a default TSessionSettings. TQuarneSide does not change them; if
    // it ever does, this line has to follow.
    std::printf("QUARNE: shared cursors, pessimistic locking, lock retries %d x %d ms; "
                "durability off: ForceBufferFlush off, on: ForceBufferFlush on.\n",
                TSessionSettings{}.LockRetryCount, TSessionSettings{}.LockWaitTime);
    std::printf("ops/s: successful operations of all processes over the wall time from the "
                "common start to the last finish; latencies over every operation.\n");
    std::printf("QUARNE/WAL: SQLite WAL's ops/s over QUARNE's (below 1: QUARNE faster).\n\n");
    std::fputs(table.Render().c_str(), stdout);
    std::fflush(stdout);
    return allOk ? 0 : 1;
}

}  // namespace quarne::bench
