// The SQLite side of the benchmark: one connection, every statement prepared once and run
// with bound parameters, the default rollback journal (DELETE), synchronous=OFF or FULL.
// Reads outside a transaction run in autocommit, as an ordinary multi-user program runs them:
// each statement takes and drops its shared lock.
#include <sqlite3.h>

#include <string>

#include "bench/bench_engine.h"
#include "bench/sql_bench.h"

namespace quarne::bench {

namespace {

// Implements the benchmark's engine on a single SQLite connection, and its set of SQL statements
// on that same connection. A prepared statement is cached when first needed; a call binds its
// parameters, steps it and hands the result code to Finish, which resets it or throws. Query rows
// reach the callback through one reused row object. Statements belong to the connection they were
// prepared on: Close finalizes the engine's own, and the object from OpenSql must be destroyed
// before Close or another Open.
constexpr const char* DatabaseFile = "bench.db";

[[noreturn]] void Fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
}

sqlite3_stmt* PrepareStatement(sqlite3* db, const char* text) {
    sqlite3_stmt* statement = nullptr;
    // The length -1 makes SQLite read up to the terminating zero, and the persistent flag tells it
    // that the statement will be kept and run many times.
    if (sqlite3_prepare_v3(db, text, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
        Fail(db, "prepare");
    return statement;
}

// Resets the statement for its next use; anything but a row or the end is a failure.
// Every parameter is bound again before the next step, so bindings are not cleared.
void Finish(sqlite3* db, sqlite3_stmt* s, int rc) {
    // SQLITE_ROW is accepted because a lookup stops after its first row; the reset then ends the
    // pending read.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        // The message is copied first, since its text belongs to the connection and later calls
        // may replace it.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_reset(s);
        throw std::runtime_error("sqlite step: " + message);
    }
    sqlite3_reset(s);
}

// ID, Name, Qty and Price from the statement's first four columns.
void ReadRow(sqlite3_stmt* s, TBenchRow& row) {
    row.Id = sqlite3_column_int(s, 0);
    // The text is fetched before its size, so sqlite3_column_bytes gives the length of this same
    // UTF-8 text. The pointer holds only until the next step, reset or conversion.
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    row.SetName(name ? name : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    row.Qty = sqlite3_column_int(s, 2);
    row.Price = sqlite3_column_double(s, 3);
}

// Steps through the result and resets the statement at the end. The row object is filled anew for
// each row, so a callback that wants to keep one must copy it. The statement is still active
// during the callback, which therefore must not run the same statement again.
void RunQuery(sqlite3* db, sqlite3_stmt* s, const TRowCallback& callback) {
    TBenchRow row;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ReadRow(s, row);
        callback(row);
    }
    Finish(db, s, rc);
}

// The SQL workloads' statements, each prepared on its first run (Orders exists only for
// the join) and kept.
class TSqliteSql final : public TSqlStatements {
public:
    explicit TSqliteSql(sqlite3* db) : Db(db) {}
    ~TSqliteSql() override {
        // Finalizing a null pointer does nothing, so statements that were never run need no test.
        for (sqlite3_stmt* s : {Point, Range, Join, Group, Top, Update}) sqlite3_finalize(s);
    }
    TSqliteSql(const TSqliteSql&) = delete;
    TSqliteSql& operator=(const TSqliteSql&) = delete;

    bool PointSelect(int32_t id, TBenchRow& row) override {
        Prepared(Point, "SELECT ID, Name, Qty, Price FROM Items WHERE ID = ?1");
        sqlite3_bind_int(Point, 1, id);
        // ID is the primary key, so one step is enough. The row is read before Finish, because the
        // reset ends access to the columns; when nothing is found, row stays as it was.
        const int rc = sqlite3_step(Point);
        const bool found = rc == SQLITE_ROW;
        if (found) ReadRow(Point, row);
        Finish(Db, Point, rc);
        return found;
    }
    void IdRange(int32_t low, int32_t high, const TRowCallback& callback) override {
        Prepared(Range, "SELECT ID, Name, Qty, Price FROM Items WHERE ID >= ?1 AND ID <= ?2 ORDER BY ID");
        sqlite3_bind_int(Range, 1, low);
        sqlite3_bind_int(Range, 2, high);
        RunQuery(Db, Range, callback);
    }
    void OrdersOfCustomer(int32_t customer, const TJoinCallback& callback) override {
        Prepared(Join,
                 "SELECT o.ID, o.ItemId, o.Amount, i.Qty FROM Orders o "
                 "JOIN Items i ON i.ID = o.ItemId WHERE o.Customer = ?1");
        sqlite3_bind_int(Join, 1, customer);
        TJoinRow row;
        int rc;
        while ((rc = sqlite3_step(Join)) == SQLITE_ROW) {
            row.OrderId = sqlite3_column_int(Join, 0);
            row.ItemId = sqlite3_column_int(Join, 1);
            row.Amount = sqlite3_column_int(Join, 2);
            row.Qty = sqlite3_column_int(Join, 3);
            callback(row);
        }
        Finish(Db, Join, rc);
    }
    void GroupByQty(int32_t lowestId, const TGroupCallback& callback) override {
        Prepared(Group, "SELECT Qty, COUNT(*), SUM(ID), AVG(Price) FROM Items WHERE ID >= ?1 GROUP BY Qty");
        sqlite3_bind_int(Group, 1, lowestId);
        TGroupRow row;
        int rc;
        while ((rc = sqlite3_step(Group)) == SQLITE_ROW) {
            row.Qty = sqlite3_column_int(Group, 0);
            // Count and sum are read as 64-bit values, because a sum of IDs can pass the 32-bit
            // range: 1 to 100,000 add up to 5,000,050,000.
            row.Count = sqlite3_column_int64(Group, 1);
            row.SumOfIds = sqlite3_column_int64(Group, 2);
            row.AveragePrice = sqlite3_column_double(Group, 3);
            callback(row);
        }
        Finish(Db, Group, rc);
    }
    void TopByPrice(int32_t qtyBelow, const TRowCallback& callback) override {
        // The temporary string lives to the end of this full expression, so the pointer from c_str
        // holds throughout Prepared, and SQLite does not need the text after preparing it.
        Prepared(Top, ("SELECT ID, Name, Qty, Price FROM Items WHERE Qty < ?1 ORDER BY Price DESC, ID LIMIT " +
                       std::to_string(SqlTopRows))
                          .c_str());
        sqlite3_bind_int(Top, 1, qtyBelow);
        RunQuery(Db, Top, callback);
    }
    int64_t UpdateQtyRange(int32_t low, int32_t high, int32_t qty) override {
        Prepared(Update, "UPDATE Items SET Qty = ?1 WHERE ID >= ?2 AND ID <= ?3");
        sqlite3_bind_int(Update, 1, qty);
        sqlite3_bind_int(Update, 2, low);
        sqlite3_bind_int(Update, 3, high);
        Finish(Db, Update, sqlite3_step(Update));
        // Has to follow the update directly, since sqlite3_changes reports the latest finished
        // INSERT, UPDATE or DELETE on the connection. Rows that already had this Qty count as
        // well.
        return sqlite3_changes(Db);
    }

private:
    // slot refers to the member itself, so the statement is kept for later runs. If preparing
    // throws, it stays null and the next run tries again.
    void Prepared(sqlite3_stmt*& slot, const char* text) {
        if (slot == nullptr) slot = PrepareStatement(Db, text);
    }

    sqlite3* Db;
    sqlite3_stmt* Point = nullptr;
    sqlite3_stmt* Range = nullptr;
    sqlite3_stmt* Join = nullptr;
    sqlite3_stmt* Group = nullptr;
    sqlite3_stmt* Top = nullptr;
    sqlite3_stmt* Update = nullptr;
};

class TSqliteEngine final : public TBenchEngine {
public:
    ~TSqliteEngine() override { Close(); }

    bool IsAvailable() const override { return true; }

    void Open(const std::string& directory, const TOpenOptions& options) override {
        // Cached statements of an earlier connection cannot run on the new one, so both are
        // dropped first.
        Close();
        const std::string path = directory + "/" + DatabaseFile;
        // No mutex: the connection is used by one thread, the ordinary fast setting.
        const int rc = sqlite3_open_v2(
            path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        // A failed open usually still yields a handle, which holds the error text and has to be
        // closed. The message is therefore copied before Close; without a handle it comes from the
        // code alone.
        if (rc != SQLITE_OK) {
            const std::string message = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(rc);
            Close();
            throw std::runtime_error("sqlite open " + path + ": " + message);
        }
        // This setting and the cache size belong to the connection and are not stored in the file,
        // so they are made at every open.
        Execute(options.Durability == TDurability::On ? "PRAGMA synchronous=FULL"
                                                      : "PRAGMA synchronous=OFF");
        if (options.CacheKb > 0) {
            // A negative cache size counts kB rather than pages.
            Execute(("PRAGMA cache_size=-" + std::to_string(options.CacheKb)).c_str());
        }
    }

    void Close() override {
        // Statements go before the connection, because sqlite3_close refuses with SQLITE_BUSY
        // while one is left. The slots are set to null, so a second Close does nothing and
        // Prepared starts afresh after a new Open.
        for (sqlite3_stmt*& statement : Statements) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
        if (Db) {
            sqlite3_close(Db);
            Db = nullptr;
        }
    }

    void CreateSchema() override {
        // INTEGER PRIMARY KEY makes ID the table's own row key, so lookups and ranges by ID need
        // no separate index.
        Execute(
            "CREATE TABLE Items(ID INTEGER PRIMARY KEY, Name VARCHAR(30) NOT NULL, "
            "Qty INTEGER NOT NULL, Price REAL NOT NULL)");
        // The collation has to match the one in the name queries, otherwise SQLite cannot use this
        // index for them.
        Execute("CREATE INDEX ItemsName ON Items(Name COLLATE NOCASE)");
    }

    void CreateBlobTable() override {
        Execute("CREATE TABLE Blobs(ID INTEGER PRIMARY KEY, Data BLOB NOT NULL)");
    }

    void CreateOrderTable() override {
        Execute(
            "CREATE TABLE Orders(ID INTEGER PRIMARY KEY, ItemId INTEGER NOT NULL, "
            "Customer INTEGER NOT NULL, Amount INTEGER NOT NULL)");
        Execute("CREATE INDEX OrdersCustomer ON Orders(Customer)");
    }

    void AppendOrder(const TOrderRow& row) override {
        sqlite3_stmt* s = Prepared(TStatement::OrderInsert);
        sqlite3_bind_int(s, 1, row.Id);
        sqlite3_bind_int(s, 2, row.ItemId);
        sqlite3_bind_int(s, 3, row.Customer);
        sqlite3_bind_int(s, 4, row.Amount);
        RunToDone(s);
    }

    std::unique_ptr<TSqlStatements> OpenSql() override { return std::make_unique<TSqliteSql>(Db); }

    void BeginTransaction() override { RunToDone(Prepared(TStatement::Begin)); }
    void Commit() override { RunToDone(Prepared(TStatement::Commit)); }

    void Append(const TBenchRow& row) override {
        sqlite3_stmt* s = Prepared(TStatement::Insert);
        sqlite3_bind_int(s, 1, row.Id);
        // SQLITE_STATIC makes SQLite read the caller's buffer without copying it. That works
        // because the insert is finished before Append returns, and the name is bound again before
        // the next run.
        sqlite3_bind_text(s, 2, row.Name, static_cast<int>(row.NameLength), SQLITE_STATIC);
        sqlite3_bind_int(s, 3, row.Qty);
        sqlite3_bind_double(s, 4, row.Price);
        RunToDone(s);
    }

    bool LookupById(int32_t id, TBenchRow& row) override {
        sqlite3_stmt* s = Prepared(TStatement::Lookup);
        sqlite3_bind_int(s, 1, id);
        const int rc = sqlite3_step(s);
        const bool found = rc == SQLITE_ROW;
        if (found) ReadRow(s, row);
        Finish(s, rc);
        return found;
    }

    void ScanAll(const TRowCallback& callback) override {
        RunQuery(Prepared(TStatement::Scan), callback);
    }

    void RangeByNamePrefix(std::string_view prefix, const TRowCallback& callback) override {
        // [prefix, prefix with its last character raised by one) under NOCASE, which folds to
        // lower case: enough for prefixes of letters, which is all the workload uses.
        std::string low(prefix);
        for (char& c : low) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::string high = low;
        // The prefix "Ab" gives the bounds "ab" and "ac", the upper one excluded, so names
        // beginning with ab in either case fall between them. The test is needed because back() on
        // an empty string is undefined.
        if (!high.empty()) high.back() = static_cast<char>(high.back() + 1);
        sqlite3_stmt* s = Prepared(TStatement::Range);
        // Both strings are locals, but the query ends within this call, so SQLite needs no copy of
        // them.
        sqlite3_bind_text(s, 1, low.data(), static_cast<int>(low.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 2, high.data(), static_cast<int>(high.size()), SQLITE_STATIC);
        RunQuery(s, callback);
    }

    void FilterRows(const TFilterCondition& condition, const TRowCallback& callback) override {
        sqlite3_stmt* s = nullptr;
        switch (condition.Kind) {
            case TFilterCondition::TKind::NameEquals:
                s = Prepared(TStatement::FilterName);
                sqlite3_bind_text(s, 1, condition.Name.data(),
                                  static_cast<int>(condition.Name.size()), SQLITE_STATIC);
                break;
            case TFilterCondition::TKind::IdBetween:
                s = Prepared(TStatement::FilterId);
                sqlite3_bind_int(s, 1, condition.Low);
                sqlite3_bind_int(s, 2, condition.High);
                break;
            case TFilterCondition::TKind::QtyBelow:
                s = Prepared(TStatement::FilterQty);
                sqlite3_bind_int(s, 1, condition.Low);
                break;
        }
        RunQuery(s, callback);
    }

    bool UpdateQty(int32_t id, int32_t qty) override {
        sqlite3_stmt* s = Prepared(TStatement::Update);
        // Here ?1 is the ID and ?2 the Qty, although Qty comes first in the text; the range update
        // of TSqliteSql numbers its parameters in text order.
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_int(s, 2, qty);
        RunToDone(s);
        // ID is unique, so the count is 0 or 1, and false means that there is no such record.
        return sqlite3_changes(Db) == 1;
    }

    bool DeleteById(int32_t id) override {
        sqlite3_stmt* s = Prepared(TStatement::Delete);
        sqlite3_bind_int(s, 1, id);
        RunToDone(s);
        return sqlite3_changes(Db) == 1;
    }

    void CreateQtyIndex() override { Execute("CREATE INDEX ItemsQty ON Items(Qty)"); }

    void ScanByQty(const TRowCallback& callback) override {
        RunQuery(Prepared(TStatement::ScanByQty), callback);
    }

    void AddNoteField() override {
        // The field is added by rebuilding the table in one transaction. The rows must be copied
        // before the DROP, and the rename must follow it, when the name is free. Note is NULL in
        // the copied rows.
        Execute("BEGIN");
        Execute(
            "CREATE TABLE ItemsNew(ID INTEGER PRIMARY KEY, Name VARCHAR(30) NOT NULL, "
            "Qty INTEGER NOT NULL, Price REAL NOT NULL, Note VARCHAR(20))");
        Execute("INSERT INTO ItemsNew(ID, Name, Qty, Price) SELECT ID, Name, Qty, Price FROM Items");
        Execute("DROP TABLE Items");
        Execute("ALTER TABLE ItemsNew RENAME TO Items");
        // DROP TABLE took the name index with it, so it is made again. It cannot be made earlier,
        // since the name ItemsName was in use until the drop.
        Execute("CREATE INDEX ItemsName ON Items(Name COLLATE NOCASE)");
        Execute("COMMIT");
    }

    void WriteBlob(int32_t id, const uint8_t* data, size_t size) override {
        sqlite3_stmt* s = Prepared(TStatement::BlobInsert);
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_blob(s, 2, data, static_cast<int>(size), SQLITE_STATIC);
        RunToDone(s);
    }

    bool ReadBlob(int32_t id, std::vector<uint8_t>& data) override {
        sqlite3_stmt* s = Prepared(TStatement::BlobSelect);
        sqlite3_bind_int(s, 1, id);
        const int rc = sqlite3_step(s);
        const bool found = rc == SQLITE_ROW;
        if (found) {
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
            const int size = sqlite3_column_bytes(s, 0);
            // The bytes are copied before Finish, because the reset ends their life. An empty blob
            // comes back as a null pointer with size 0 and gives an empty vector.
            data.assign(bytes, bytes + size);
        }
        Finish(s, rc);
        return found;
    }

private:
    enum class TStatement {
        Begin,
        Commit,
        Insert,
        Lookup,
        Scan,
        Range,
        Update,
        Delete,
        BlobInsert,
        BlobSelect,
        FilterName,
        FilterId,
        FilterQty,
        ScanByQty,
        OrderInsert,
        // Not a statement: it sizes the Statements array, so new values go before it and need
        // their text in StatementText.
        Count
    };

    static const char* StatementText(TStatement statement) {
        switch (statement) {
            case TStatement::Begin:
                return "BEGIN";
            case TStatement::Commit:
                return "COMMIT";
            case TStatement::Insert:
                return "INSERT INTO Items(ID, Name, Qty, Price) VALUES(?1, ?2, ?3, ?4)";
            case TStatement::Lookup:
                return "SELECT ID, Name, Qty, Price FROM Items WHERE ID = ?1";
            case TStatement::Scan:
                return "SELECT ID, Name, Qty, Price FROM Items ORDER BY ID";
            case TStatement::Range:
                return "SELECT ID, Name, Qty, Price FROM Items "
                       "WHERE Name COLLATE NOCASE >= ?1 AND Name COLLATE NOCASE < ?2 "
                       "ORDER BY Name COLLATE NOCASE";
            case TStatement::Update:
                return "UPDATE Items SET Qty = ?2 WHERE ID = ?1";
            case TStatement::Delete:
                return "DELETE FROM Items WHERE ID = ?1";
            case TStatement::BlobInsert:
                return "INSERT INTO Blobs(ID, Data) VALUES(?1, ?2)";
            case TStatement::BlobSelect:
                return "SELECT Data FROM Blobs WHERE ID = ?1";
            case TStatement::FilterName:
                return "SELECT ID, Name, Qty, Price FROM Items WHERE Name = ?1 COLLATE NOCASE";
            case TStatement::FilterId:
                return "SELECT ID, Name, Qty, Price FROM Items WHERE ID BETWEEN ?1 AND ?2";
            case TStatement::FilterQty:
                return "SELECT ID, Name, Qty, Price FROM Items WHERE Qty < ?1";
            case TStatement::ScanByQty:
                // INDEXED BY makes preparation fail when ItemsQty does not exist, so
                // CreateQtyIndex has to run before the first ScanByQty.
                return "SELECT ID, Name, Qty, Price FROM Items INDEXED BY ItemsQty ORDER BY Qty";
            case TStatement::OrderInsert:
                return "INSERT INTO Orders(ID, ItemId, Customer, Amount) VALUES(?1, ?2, ?3, ?4)";
            case TStatement::Count:
                break;
        }
        return "";
    }

    // Prepared on first use and kept until Close.
    sqlite3_stmt* Prepared(TStatement statement) {
        sqlite3_stmt*& slot = Statements[static_cast<size_t>(statement)];
        if (!slot) slot = PrepareStatement(Db, StatementText(statement));
        return slot;
    }

    void Execute(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocates the message and it must go back through sqlite3_free, so it is
            // copied before that.
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(std::string("sqlite ") + sql + ": " + message);
        }
    }

    void RunQuery(sqlite3_stmt* s, const TRowCallback& callback) {
        // The qualifier is needed because the member hides the free function of the same name.
        bench::RunQuery(Db, s, callback);
    }

    // Meant for statements that return no rows, which one step runs to the end.
    void RunToDone(sqlite3_stmt* s) { Finish(s, sqlite3_step(s)); }

    void Finish(sqlite3_stmt* s, int rc) { bench::Finish(Db, s, rc); }

    sqlite3* Db = nullptr;
    sqlite3_stmt* Statements[static_cast<size_t>(TStatement::Count)] = {};
};

}  // namespace

std::unique_ptr<TBenchEngine> MakeSqliteEngine() {
    return std::make_unique<TSqliteEngine>();
}

std::string SqliteDefaultCacheSize() {
    // Asks a temporary in-memory database, so no file is touched. In the result a negative number
    // means kibibytes and a positive one pages; "?" remains if opening, preparing or stepping
    // fails.
    sqlite3* db = nullptr;
    std::string value = "?";
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            value = std::to_string(sqlite3_column_int64(s, 0));
        }
        sqlite3_finalize(s);
    }
    // Reached after a failed open as well, which may have left a handle; closing a null one does
    // nothing.
    sqlite3_close(db);
    return value;
}

const char* SqliteVersion() {
    return sqlite3_libversion();
}

}  // namespace quarne::bench
