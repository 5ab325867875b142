// The interface every benchmark workload calls, and the row it exchanges. One implementation
// per engine (SQLite, QUARNE); the workloads never see which one they drive, so both sides do
// exactly the same work and return the same checksums.
//
// An engine object is used by one thread, in one process, on one database directory.
// Failures are exceptions (std::runtime_error); "not found" is a false result, not a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarne::bench {

// Width of the Name field on both sides.
constexpr size_t NameWidth = 30;

// One record of the Items table. The name buffer is zero-filled beyond its length so that the
// checksum can read it in whole words.
struct TBenchRow {
    int32_t Id = 0;
    int32_t Qty = 0;
    double Price = 0.0;
    uint32_t NameLength = 0;
    char Name[32] = {};

    std::string_view NameView() const { return {Name, NameLength}; }
    // Copies at most NameWidth bytes and clears the rest of the buffer.
    void SetName(const char* text, size_t length) {
        if (length > NameWidth) length = NameWidth;
        std::memcpy(Name, text, length);
        std::memset(Name + length, 0, sizeof Name - length);
        NameLength = static_cast<uint32_t>(length);
    }
};

// One record of the Orders table of the SQL workloads, joined to Items by ItemId.
struct TOrderRow {
    int32_t Id = 0;
    int32_t ItemId = 0;
    int32_t Customer = 0;
    int32_t Amount = 0;
};

// Called once per record by scans and ranges; the row is valid only during the call.
using TRowCallback = std::function<void(const TBenchRow&)>;

// A condition of the filter workload: SQLite runs it as the WHERE of a prepared SELECT,
// QUARNE as a filter of its cursor's view.
struct TFilterCondition {
    enum class TKind { NameEquals, IdBetween, QtyBelow };
    TKind Kind = TKind::NameEquals;
    std::string Name;  // NameEquals: compared without case
    int32_t Low = 0;   // IdBetween: Low to High, both included; QtyBelow: Qty < Low
    int32_t High = 0;
};

// The two durability settings compared: off is QUARNE without ForceBufferFlush against SQLite
// with synchronous=OFF; on is ForceBufferFlush against synchronous=FULL.
enum class TDurability { Off, On };

enum class TEngineKind { Quarne, Sqlite };

struct TOpenOptions {
    TDurability Durability = TDurability::Off;
    // The engine's page or record cache in kB; 0 leaves the engine's own default.
    int64_t CacheKb = 0;
    // QUARNE: the SQL workloads' SELECTs ask for canned results instead of live ones.
    bool CannedSql = false;
};

// A database served by quarne-server, for QUARNE only: with Port set, Open's path is the
// server's name of the database, reached through a remote session of its own.
struct TRemoteTarget {
    int Port = 0;
    std::string User, Password;
    std::string CaFile;  // set: TLS, the server's certificate checked against it
    bool CannedSql = false;  // as TOpenOptions::CannedSql
};

const char* EngineName(TEngineKind kind);

class TSqlStatements;

// Raised by an engine whose implementation is not wired in yet.
class ENotAvailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TBenchEngine {
public:
    virtual ~TBenchEngine() = default;

    // False while the engine's side of the benchmark is not implemented; the driver then
    // prints "n/a" instead of starting its processes.
    virtual bool IsAvailable() const = 0;

    // Opens (creating when missing) the database held in directory, with the durability
    // setting for every write that follows.
    virtual void Open(const std::string& directory, const TOpenOptions& options) = 0;
    // Opens on a served database (QUARNE; the others raise ENotAvailable). Only the SQL
    // workloads run on it.
    virtual void OpenRemote(const std::string& database, const TRemoteTarget& target) {
        (void)database;
        (void)target;
        throw ENotAvailable("no remote session");
    }
    virtual void Close() = 0;

    // Items (ID primary, Name with a case-insensitive index, Qty, Price).
    virtual void CreateSchema() = 0;
    // Blobs (ID primary, Data).
    virtual void CreateBlobTable() = 0;
    // Orders (ID primary, ItemId, Customer with an index, Amount), and one of its records.
    virtual void CreateOrderTable() = 0;
    virtual void AppendOrder(const TOrderRow& row) = 0;
    // The SQL workloads' statements, prepared on the open database (bench/sql_bench.h).
    virtual std::unique_ptr<TSqlStatements> OpenSql() = 0;

    virtual void BeginTransaction() = 0;
    virtual void Commit() = 0;

    virtual void Append(const TBenchRow& row) = 0;
    // Reads every field of the record with that ID into row; false when there is none.
    virtual bool LookupById(int32_t id, TBenchRow& row) = 0;
    // Every record in ID order.
    virtual void ScanAll(const TRowCallback& callback) = 0;
    // The floor a scan cannot go below: the engine's stored records, read from its file in
    // chunks of a megabyte (untimed), each record copied into the record buffer and decoded
    // into the row as the scan decodes it (timed: clock(true) starts a timed stretch,
    // clock(false) ends it), in stored order. False for an engine without such a floor.
    virtual bool ScanFloor(const TRowCallback& callback, const std::function<void(bool)>& clock) {
        (void)callback;
        (void)clock;
        return false;
    }
    // Every record whose name starts with prefix, compared without case, in name order.
    virtual void RangeByNamePrefix(std::string_view prefix, const TRowCallback& callback) = 0;
    // Every record that satisfies the condition, in any order.
    virtual void FilterRows(const TFilterCondition& condition, const TRowCallback& callback) = 0;
    // False when there is no record with that ID.
    virtual bool UpdateQty(int32_t id, int32_t qty) = 0;
    virtual bool DeleteById(int32_t id) = 0;

    // Builds a secondary index on Qty over every record (SQLite: CREATE INDEX).
    virtual void CreateQtyIndex() = 0;
    // Every record in Qty order, through that index.
    virtual void ScanByQty(const TRowCallback& callback) = 0;
    // Adds a field Note (text, NULL in every record) to Items, keeping its indexes; SQLite,
    // whose ALTER TABLE cannot retype, does what a retyping change needs: a new table, every
    // row copied, the old one dropped, the new one renamed, its index made again.
    virtual void AddNoteField() = 0;

    virtual void WriteBlob(int32_t id, const uint8_t* data, size_t size) = 0;
    // Replaces data with the BLOB's bytes; false when there is no record with that ID.
    virtual bool ReadBlob(int32_t id, std::vector<uint8_t>& data) = 0;
};

std::unique_ptr<TBenchEngine> MakeSqliteEngine();
// The SQLite library's version, for the report's heading.
const char* SqliteVersion();
// SQLite's default "PRAGMA cache_size" (negative: kB; positive: pages).
std::string SqliteDefaultCacheSize();
std::unique_ptr<TBenchEngine> MakeQuarneEngine();
std::unique_ptr<TBenchEngine> MakeEngine(TEngineKind kind);

}  // namespace quarne::bench
