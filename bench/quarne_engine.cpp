// The QUARNE side of the benchmark, through the engine's cursor API: one session, one database
// directory on the benchmark's directory, one cursor per table, opened shared as an ordinary
// program opens it. Every call reuses the cursor's record buffers, as the SQLite side reuses
// its prepared statements: nothing is allocated per call.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <memory>

#include "bench/bench_engine.h"
#include "bench/sql_bench.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/byte_order.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/scope_exit.h"
#include "tests/support/field_builders.h"

namespace quarne::bench {

namespace {

// Translates the benchmark's typed rows into raw record buffers and back. A write clears a buffer,
// stores each field little-endian and appends or modifies; a read stands a cursor on a record and
// decodes it. Open or OpenRemote must come first, then the table creation calls where the tables
// are missing, then the operations. Operations on one table share its cursor, its active index and
// its two buffers, so each leaves the next a changed position and changed contents. SQL runs
// beside this through statements with record buffers of their own, and engine errors leave as
// std::runtime_error.
constexpr const char* ItemsTable = "Items";
constexpr const char* BlobsTable = "Blobs";
constexpr const char* OrdersTable = "Orders";
constexpr const char* CustomerIndex = "ByCustomer";
constexpr const char* NameIndex = "ByName";
constexpr const char* QtyIndex = "ByQty";
// The buffers of the dataset a walk over records stands for (see ForEachRecord).
constexpr int32_t ScanBuffers = 250;

// Field numbers of Items, and of Blobs.
constexpr int IdField = 1, NameField = 2, QtyField = 3, PriceField = 4;
constexpr int BlobIdField = 1, BlobDataField = 2;
constexpr int OrderIdField = 1, OrderItemField = 2, OrderCustomerField = 3, OrderAmountField = 4;

// Being noreturn, it lets the bool and pointer functions below end in a catch block without a
// return. The engine's detail is added in brackets when there is one, so a failed commit reads
// "quarne commit: message (detail)".
[[noreturn]] void Fail(const std::string& what, const EEngineError& error) {
    const std::string& detail = error.Context[ecDetail];
    throw std::runtime_error(what + ": " + error.what() + (detail.empty() ? "" : " (" + detail + ")"));
}

// One open table: its cursor and two record buffers (one for searching, one for the record
// read or written).
struct TOpenTable {
    // Null while the table is closed or was not found on opening. The operations dereference it
    // without asking, so their table must have been opened or created first.
    std::unique_ptr<TDataCursor> Cursor;
    // Kept apart from Record because Find reads the wanted key from one buffer while it writes the
    // found record into the other.
    std::vector<uint8_t> Search;
    std::vector<uint8_t> Record;

    // Also serves as a reopen after the table's structure has changed. The buffers are sized after
    // Cursor->Open because the record size is asked of the open cursor, and pointers taken from
    // them earlier no longer hold.
    void Open(TDataDirectory* directory, const char* name) {
        Cursor = std::make_unique<TDataCursor>(directory);
        Cursor->SetTableName(name);
        Cursor->Open();
        Search.assign(Cursor->GetCursorRecordSize(), 0);
        Record.assign(Cursor->GetCursorRecordSize(), 0);
    }
    // Does nothing on a table that was not opened. An engine error is swallowed so that the rest
    // of the teardown still runs; it would otherwise also escape from the engine's destructor and
    // end the program. The cursor is dropped even when its close failed.
    void Close() {
        if (Cursor) {
            try {
                Cursor->Close(false);
            } catch (const EEngineError&) {
            }
            Cursor.reset();
        }
    }
    // Stands the cursor on the record with that ID in the primary index; false when there is
    // none. The record is read into Record.
    bool Seek(int32_t id) {
        uint8_t value[4];
        StoreI32LE(value, id);
        // The buffer still holds the previous search, so it is cleared before the one key field is
        // set.
        Cursor->ClearRecordBuffer(Search.data());
        Cursor->SetFieldData(IdField, Search.data(), false, false, value);
        return Cursor->Find(false, Search.data(), 1, false, 0, Record.data());
    }
};

// ID, Name, Qty and Price from the first four fields of a record of the cursor.
void ReadItemRow(TDataCursor& c, const uint8_t* r, TBenchRow& row) {
    // Filled by each call and not consulted: CreateSchema declares all four fields as required.
    bool isNull = false;
    // Eight bytes hold the widest value read here, the double Price; the integers use the first
    // four.
    uint8_t value[8];
    c.GetFieldData(IdField, r, isNull, value);
    row.Id = LoadI32LE(value);
    // Room for a name of full width and its terminator, which strlen below depends on.
    char name[NameWidth + 2];
    c.GetFieldData(NameField, r, isNull, name);
    row.SetName(name, std::strlen(name));
    c.GetFieldData(QtyField, r, isNull, value);
    row.Qty = LoadI32LE(value);
    c.GetFieldData(PriceField, r, isNull, value);
    row.Price = LoadDoubleLE(value);
}

// Every record of the cursor's view from its beginning, read into record. A remote cursor
// reads ahead as a dataset of ScanBuffers buffers does, a request per ScanBuffers records (a
// local cursor reads from its table either way).
template <typename TVisit>
void ForEachRecord(TDataCursor& c, std::vector<uint8_t>& record, TVisit visit) {
    // Changes nothing when the size already fits, so repeated walks keep the same memory.
    record.resize(c.GetCursorRecordSize());
    // The cursor's own setting is put back when the scope ends, also when visit or CheckResult
    // throws, so single-record reads after the walk are not left with the long read-ahead.
    const int32_t readAhead = c.GetReadAheadCount();
    c.SetReadAheadCount(ScanBuffers);
    const platform::TScopeExit restore([&] { c.SetReadAheadCount(readAhead); });
    // The loop fetches even the first record with GetNextRecord. On an empty view that first call
    // already returns the end code and visit is not called.
    c.SetToBegin();
    int16_t result;
    while ((result = c.GetNextRecord(record.data())) == 0) visit(record.data());
    // The end of the view is the normal way out; another non-zero code is handed to CheckResult as
    // an error.
    if (result != QUARNE_EOF) c.CheckResult(result);
}

// A prepared SQL statement and its integer parameters: marker i's slot lies at 5 i, the
// has-value byte and then the value.
class TPreparedSql {
public:
    // With two parameters the buffer is 10 bytes: marker 1 has its has-value byte at 0 and its
    // value at 1 to 4, marker 2 at 5 and at 6 to 9. The buffer starts zeroed, so a marker counts
    // as having no value until Set is called for it.
    TPreparedSql(TDataDirectory* directory, const std::string& text, int params, bool live)
        : Statement(directory), Buffer(static_cast<size_t>(params) * 5) {
        for (int i = 0; i < params; ++i)
            Descriptors.push_back(MakeParamDescriptor(static_cast<int16_t>(i + 1), "p", FieldType::Integer,
                                                      0, 4, 0, static_cast<size_t>(i) * 5));
        // A second loop, because adding to Descriptors can move its elements; addresses are taken
        // once it has stopped growing.
        for (const TFieldDescriptor& d : Descriptors) Pointers.push_back(&d);
        // Values keeps bare pointers into the vectors, so none of them may grow or be replaced
        // after this.
        Values.Descriptors = Pointers.data();
        Values.Count = params;
        Values.Buffer = Buffer.data();
        Values.BufferSize = Buffer.size();
        Statement.RequestLive = live ? 1 : 0;
        Statement.Prepare(text);
    }
    // A copy's Values would still point into the vectors of the source. Declaring these also
    // suppresses the moves, so the object stays where it was built.
    TPreparedSql(const TPreparedSql&) = delete;
    TPreparedSql& operator=(const TPreparedSql&) = delete;

    // i counts from 0, although the descriptors number the markers from 1, and must be below the
    // count given to the constructor. The value stays set for later runs until it is overwritten.
    void Set(int i, int32_t value) {
        Buffer[static_cast<size_t>(i) * 5] = 1;
        StoreI32LE(&Buffer[static_cast<size_t>(i) * 5 + 1], value);
    }
    // The result cursor (nullptr for a data change).
    TDataCursor* Run() { return Statement.Execute(&Values); }
    // Describes the latest Run, so read it before running the statement again.
    int32_t RowsAffected() const { return Statement.RowsAffected; }

    // The walk over the result reads into this buffer. It belongs to the statement, so it is
    // reused from run to run and two statements do not overwrite each other's rows.
    std::vector<uint8_t> Record;

private:
    TQueryStatement Statement;
    std::vector<TFieldDescriptor> Descriptors;
    std::vector<const TFieldDescriptor*> Pointers;
    std::vector<uint8_t> Buffer;
    TParamValues Values;
};

// Each statement is prepared on its first run (Orders exists only for the join).
class TQuarneSql final : public TSqlStatements {
public:
    // canned: every SELECT asks for a canned result, live or not.
    TQuarneSql(TDataDirectory* directory, bool canned) : Directory(directory), Canned(canned) {}

    // The row is written only when a record matches; on false it keeps what the caller had in it.
    bool PointSelect(int32_t id, TBenchRow& row) override {
        return Guarded("SELECT by ID", [&] {
            TPreparedSql& point = Prepared(Point, "SELECT ID, Name, Qty, Price FROM Items WHERE ID = ?", 1, true);
            point.Set(0, id);
            bool found = false;
            ForEachRows(point, [&](TDataCursor& c, const uint8_t* r) {
                ReadItemRow(c, r, row);
                found = true;
            });
            return found;
        });
    }
    // Both ends are included, so 10 and 19 cover ten IDs; a low above high gives no rows.
    void IdRange(int32_t low, int32_t high, const TRowCallback& callback) override {
        Guarded("ID range", [&] {
            TPreparedSql& range = Prepared(
                Range, "SELECT ID, Name, Qty, Price FROM Items WHERE ID >= ? AND ID <= ? ORDER BY ID", 2, true);
            range.Set(0, low);
            range.Set(1, high);
            ItemRows(range, callback);
            return true;
        });
    }
    void OrdersOfCustomer(int32_t customer, const TJoinCallback& callback) override {
        Guarded("join", [&] {
            TPreparedSql& join = Prepared(Join,
                                          "SELECT o.ID, o.ItemId, o.Amount, i.Qty FROM Orders o "
                                          "JOIN Items i ON i.ID = o.ItemId WHERE o.Customer = ?",
                                          1, false);
            join.Set(0, customer);
            // One row object is refilled for each result record, so a callback that wants to keep
            // it must copy it.
            TJoinRow row;
            ForEachRows(join, [&](TDataCursor& c, const uint8_t* r) {
                // The field numbers are positions in the SELECT list, not those of Orders: 4 is
                // i.Qty. Changing the list means changing these numbers.
                row.OrderId = IntField(c, r, 1);
                row.ItemId = IntField(c, r, 2);
                row.Amount = IntField(c, r, 3);
                row.Qty = IntField(c, r, 4);
                callback(row);
            });
            return true;
        });
    }
    // lowestId limits which items are grouped. The query asks for no order, so callers should not
    // rely on one between the groups.
    void GroupByQty(int32_t lowestId, const TGroupCallback& callback) override {
        Guarded("GROUP BY", [&] {
            TPreparedSql& group = Prepared(
                Group, "SELECT Qty, COUNT(*), SUM(ID), AVG(Price) FROM Items WHERE ID >= ? GROUP BY Qty", 1, false);
            group.Set(0, lowestId);
            TGroupRow row;
            ForEachRows(group, [&](TDataCursor& c, const uint8_t* r) {
                bool isNull = false;
                uint8_t value[8] = {};
                row.Qty = IntField(c, r, 1);
                row.Count = IntField(c, r, 2);
                // The sum of the IDs is read as a 64-bit integer, unlike the count, since it can
                // outgrow 32 bits.
                c.GetFieldData(3, r, isNull, value);
                row.SumOfIds = static_cast<int64_t>(LoadU64LE(value));
                c.GetFieldData(4, r, isNull, value);
                row.AveragePrice = LoadDoubleLE(value);
                callback(row);
            });
            return true;
        });
    }
    // Equal prices are settled by ascending ID, so which rows make the cut does not depend on how
    // the engine happens to read them. The row limit is part of the text and thus fixed when the
    // statement is prepared.
    void TopByPrice(int32_t qtyBelow, const TRowCallback& callback) override {
        Guarded("ORDER BY Price", [&] {
            TPreparedSql& top = Prepared(Top,
                                         "SELECT ID, Name, Qty, Price FROM Items WHERE Qty < ? "
                                         "ORDER BY Price DESC, ID TOP " + std::to_string(SqlTopRows),
                                         1, false);
            top.Set(0, qtyBelow);
            ItemRows(top, callback);
            return true;
        });
    }
    int64_t UpdateQtyRange(int32_t low, int32_t high, int32_t qty) override {
        // Declared outside the body because Guarded passes back a bool and not a count.
        int64_t changed = 0;
        Guarded("UPDATE", [&] {
            TPreparedSql& update =
                Prepared(Update, "UPDATE Items SET Qty = ? WHERE ID >= ? AND ID <= ?", 3, false);
            // Values follow the order of the markers in the text, where the new quantity comes
            // first: UpdateQtyRange(10, 19, 5) sets 5, 10, 19.
            update.Set(0, qty);
            update.Set(1, low);
            update.Set(2, high);
            update.Run();
            changed = update.RowsAffected();
            return true;
        });
        return changed;
    }

private:
    template <typename TBody>
    static bool Guarded(const char* what, TBody body) {
        // Only engine errors are renamed here. A std::runtime_error from ForEachRows, or whatever
        // a callback throws, passes through unchanged.
        try {
            return body();
        } catch (const EEngineError& e) {
            Fail(std::string("quarne SQL ") + what, e);
        }
    }
    template <typename TVisit>
    static void ForEachRows(TPreparedSql& statement, TVisit visit) {
        TDataCursor* result = statement.Run();
        // Run gives no cursor for a data change, so this walk is meant for SELECT statements.
        if (result == nullptr) throw std::runtime_error("quarne SQL: no result");
        ForEachRecord(*result, statement.Record, [&](const uint8_t* r) { visit(*result, r); });
    }
    // The statement must select ID, Name, Qty and Price in this order, since ReadItemRow finds
    // them by the numbers 1 to 4.
    static void ItemRows(TPreparedSql& statement, const TRowCallback& callback) {
        TBenchRow row;
        ForEachRows(statement, [&](TDataCursor& c, const uint8_t* r) {
            ReadItemRow(c, r, row);
            callback(row);
        });
    }
    static int32_t IntField(TDataCursor& c, const uint8_t* r, int field) {
        bool isNull = false;
        // Zeroed first, so a field for which the cursor writes nothing reads as 0.
        uint8_t value[4] = {};
        c.GetFieldData(field, r, isNull, value);
        return LoadI32LE(value);
    }

    TPreparedSql& Prepared(std::unique_ptr<TPreparedSql>& slot, const std::string& text, int params,
                           bool live) {
        // Text, parameter count and live flag matter only on the first call for a slot; later
        // calls return what is there whatever they pass, so a slot must stay with one statement.
        // If preparing throws, the slot stays empty and the next call tries again.
        if (!slot) slot = std::make_unique<TPreparedSql>(Directory, text, params, live && !Canned);
        return *slot;
    }

    // Borrowed from the engine, whose Close closes it; the statements must not be run after that.
    TDataDirectory* Directory;
    bool Canned;
    std::unique_ptr<TPreparedSql> Point, Range, Join, Group, Top, Update;
};

// Holds the session, the directory and the three open tables, and is either closed or open. Close
// can be called in both states, and both ways of opening start with it, so one object can be
// opened repeatedly.
class TQuarneEngine final : public TBenchEngine {
public:
    ~TQuarneEngine() override { Close(); }

    bool IsAvailable() const override { return true; }

    void Open(const std::string& path, const TOpenOptions& options) override {
        // When a step below throws, what was already opened stays in the members, and the next
        // Close or the destructor releases it.
        Close();
        try {
            StartEngine();
            // The engine's own session, which Close lets go without freeing, since Own is false
            // here.
            Session = GetEngineSession();
            Session->SetForceBufferFlush(options.Durability == TDurability::On);
            Durable = options.Durability == TDurability::On;
            Canned = options.CannedSql;
            // Without a cache size the session keeps its own limits. 4096 KB gives 4194304 bytes,
            // 262144 records and 65536 blocks; from 2097152 KB on the byte count would pass 32
            // bits and is held at INT32_MAX.
            if (options.CacheKb > 0) {
                const int64_t bytes = std::min<int64_t>(options.CacheKb * 1024, INT32_MAX);
                Session->RecordBufferSize = static_cast<int32_t>(bytes);
                Session->BlobBufferSize = static_cast<int32_t>(bytes);
                // One record per 16 bytes of the budget, so for records longer than that the byte
                // limit is reached before the count.
                Session->MaxBufferedRecords =
                    static_cast<int32_t>(std::min<int64_t>(bytes / 16, INT32_MAX));
                Session->MaxBufferedBlocks =
                    static_cast<int32_t>(std::min<int64_t>(bytes / 64, INT32_MAX));
            }
            Directory = Session->OpenDataDirectory("Bench", path);
            // Kept for ScanFloor, which reads the data file without the engine.
            Path = path;
            // A new directory has none of the tables; the creation functions then open each one
            // after making it.
            if (Directory->TableExists(ItemsTable, false)) Items.Open(Directory, ItemsTable);
            if (Directory->TableExists(BlobsTable, false)) Blobs.Open(Directory, BlobsTable);
            if (Directory->TableExists(OrdersTable, false)) Orders.Open(Directory, OrdersTable);
        } catch (const EEngineError& e) {
            Fail("quarne open " + path, e);
        }
    }

    void OpenRemote(const std::string& database, const TRemoteTarget& target) override {
        Close();
        try {
            StartEngine();
            Session = CreateEngineSession(0);
            // Set directly after the session is created, so that Close frees it even if connecting
            // fails.
            Own = true;
            Canned = target.CannedSql;
            // The remote settings are filled in before Connect, which uses them.
            Session->SetRemote(true);
            Session->RemotePort = target.Port;
            Session->RemoteUser = target.User;
            Session->RemotePassword = target.Password;
            // Naming a certificate authority file is what turns TLS on.
            Session->RemoteTls.Enabled = !target.CaFile.empty();
            Session->RemoteTls.CaFile = target.CaFile;
            Session->Connect();
            Directory = Session->OpenDataDirectory(database, "");
            // The table workloads read and change Items through a cursor of the server's.
            if (Directory->TableExists(ItemsTable, false)) Items.Open(Directory, ItemsTable);
        } catch (const EEngineError& e) {
            Fail("quarne remote open " + database, e);
        }
    }

    void Close() override {
        // Teardown goes against the order of opening: cursors, the directory they were made on,
        // the session, then the engine. Each pointer is cleared as it goes, which makes a second
        // call harmless.
        Items.Close();
        Blobs.Close();
        Orders.Close();
        if (Directory != nullptr) {
            Session->CloseDataDirectory(Directory);
            Directory = nullptr;
        }
        if (Session != nullptr) {
            // Only a session made by OpenRemote is disconnected and freed, and that happens while
            // the engine is still running.
            if (Own) {
                Session->Disconnect();
                FreeEngineSession(Session);
                Own = false;
            }
            // Pairs with the StartEngine of the opening call; the check on Session keeps it from
            // running for an engine that is already closed.
            StopEngine();
            Session = nullptr;
        }
    }

    void CreateSchema() override {
        std::vector<TFieldDescriptor> fields = {
            test::Required(test::Field(IdField, "ID", FieldType::Integer)),
            test::Required(
                test::Field(NameField, "Name", FieldType::String, static_cast<uint8_t>(NameWidth))),
            test::Required(test::Field(QtyField, "Qty", FieldType::Integer)),
            test::Required(test::Field(PriceField, "Price", FieldType::Float))};
        std::array<TIndexDescriptor, IndexSlotCount> indexes{};
        // The other entries of FieldNumbers stay zero from the array's initialisation, which
        // leaves an index of one field.
        indexes[PrimaryIndexSlot].FieldNumbers[0] = IdField;
        indexes[1].Name = NameIndex;
        // FilterRows compares UPPER(Name), and its upper-case text meets this index only while it
        // ignores case.
        indexes[1].CaseInsensitive = 1;
        indexes[1].FieldNumbers[0] = NameField;
        // The last argument counts the secondary indexes without the primary one. It has to agree
        // with the slots filled above.
        Create(ItemsTable, fields, indexes, 1);
        // Create leaves the table closed, so it is opened here for the operations that follow.
        Items.Open(Directory, ItemsTable);
    }

    void CreateBlobTable() override {
        std::vector<TFieldDescriptor> fields = {
            test::Required(test::Field(BlobIdField, "ID", FieldType::Integer)),
            test::Required(
                test::Field(BlobDataField, "Data", FieldType::Blob, 0, FieldSubType::Binary))};
        std::array<TIndexDescriptor, IndexSlotCount> indexes{};
        indexes[PrimaryIndexSlot].FieldNumbers[0] = BlobIdField;
        // No secondary index: blobs are found by ID alone, through Seek.
        Create(BlobsTable, fields, indexes, 0);
        Blobs.Open(Directory, BlobsTable);
    }

    void CreateOrderTable() override {
        std::vector<TFieldDescriptor> fields = {
            test::Required(test::Field(OrderIdField, "ID", FieldType::Integer)),
            test::Required(test::Field(OrderItemField, "ItemId", FieldType::Integer)),
            test::Required(test::Field(OrderCustomerField, "Customer", FieldType::Integer)),
            test::Required(test::Field(OrderAmountField, "Amount", FieldType::Integer))};
        std::array<TIndexDescriptor, IndexSlotCount> indexes{};
        indexes[PrimaryIndexSlot].FieldNumbers[0] = OrderIdField;
        // Lets the join find a customer's orders by its condition on Customer.
        indexes[1].Name = CustomerIndex;
        indexes[1].FieldNumbers[0] = OrderCustomerField;
        Create(OrdersTable, fields, indexes, 1);
        Orders.Open(Directory, OrdersTable);
    }

    void AppendOrder(const TOrderRow& row) override {
        TDataCursor& c = *Orders.Cursor;
        uint8_t* r = Orders.Record.data();
        try {
            c.ClearRecordBuffer(r);
            uint8_t value[4];
            const std::pair<int, int32_t> fields[] = {{OrderIdField, row.Id},
                                                      {OrderItemField, row.ItemId},
                                                      {OrderCustomerField, row.Customer},
                                                      {OrderAmountField, row.Amount}};
            // All four fields are integers, so one loop and one 4-byte buffer serve them.
            for (const auto& [field, number] : fields) {
                StoreI32LE(value, number);
                c.SetFieldData(field, r, false, false, value);
            }
            c.AppendRecord(r, false);
        } catch (const EEngineError& e) {
            Fail("quarne append order " + std::to_string(row.Id), e);
        }
    }

    std::unique_ptr<TSqlStatements> OpenSql() override {
        try {
            // Nothing is prepared yet, so an error in a statement's text appears when it first
            // runs. The directory must be open, and the returned object must not be used once it
            // is closed.
            return std::make_unique<TQuarneSql>(Directory, Canned);
        } catch (const EEngineError& e) {
            Fail("quarne SQL prepare", e);
        }
    }

    void BeginTransaction() override {
        try {
            Directory->StartTransaction();
        } catch (const EEngineError& e) {
            Fail("quarne start transaction", e);
        }
    }

    void Commit() override {
        try {
            // The durability chosen in Open is passed again here, in addition to the session's
            // flush setting.
            Directory->Commit(true, Durable);
        } catch (const EEngineError& e) {
            Fail("quarne commit", e);
        }
    }

    void Append(const TBenchRow& row) override {
        TDataCursor& c = *Items.Cursor;
        uint8_t* r = Items.Record.data();
        try {
            c.ClearRecordBuffer(r);
            uint8_t value[8];
            StoreI32LE(value, row.Id);
            c.SetFieldData(IdField, r, false, false, value);
            // The row carries its name as characters and a length, so a terminated copy is made
            // for the cursor. NameLength must not exceed NameWidth.
            char name[NameWidth + 1];
            std::memcpy(name, row.Name, row.NameLength);
            name[row.NameLength] = 0;
            c.SetFieldData(NameField, r, false, false, name);
            StoreI32LE(value, row.Qty);
            c.SetFieldData(QtyField, r, false, false, value);
            StoreDoubleLE(value, row.Price);
            c.SetFieldData(PriceField, r, false, false, value);
            c.AppendRecord(r, false);
        } catch (const EEngineError& e) {
            Fail("quarne append " + std::to_string(row.Id), e);
        }
    }

    bool LookupById(int32_t id, TBenchRow& row) override {
        try {
            // Returns before the row is touched, so a missing ID leaves it unchanged.
            if (!Items.Seek(id)) return false;
            ReadRow(Items.Record.data(), row);
            return true;
        } catch (const EEngineError& e) {
            Fail("quarne lookup " + std::to_string(id), e);
        }
    }

    void ScanAll(const TRowCallback& callback) override {
        TDataCursor& c = *Items.Cursor;
        try {
            // The walk follows the active index, which an earlier operation may have changed;
            // choosing the primary one gives ID order.
            c.SelectIndexSlot(PrimaryIndexSlot);
            Walk(callback);
        } catch (const EEngineError& e) {
            Fail("quarne scan", e);
        }
    }

    // The data file's header gives where the records start, how long they are and how many
    // there are (all of them active after the append).
    bool ScanFloor(const TRowCallback& callback,
                   const std::function<void(bool)>& clock) override {
        std::FILE* file = std::fopen((Path + "/" + ItemsTable + ".DAT").c_str(), "rb");
        // Returns before clock or callback has been called, so the caller can leave this
        // measurement out.
        if (file == nullptr) return false;
        constexpr size_t HeaderSize = 127, DescriptorSize = 768, Chunk = 1 << 20;
        std::vector<uint8_t> bytes(Chunk);
        bool ok = std::fread(bytes.data(), 1, HeaderSize, file) == HeaderSize;
        const size_t size = LoadU16LE(bytes.data() + 21);
        // The records follow the field descriptors: with the four fields of Items they start at
        // 127 + 4 * 768 = 3199.
        const size_t offset = HeaderSize + LoadU16LE(bytes.data() + 23) * DescriptorSize;
        // The header's number is one above the count used here, so 1001 means 1000 records; 0
        // would give -1 and is held at 0.
        size_t left = static_cast<size_t>(std::max(LoadI32LE(bytes.data() + 13) - 1, 0));
        // A size of 0 is refused before the loop divides by it.
        ok = ok && size > 0 && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
        // The cursor's own record buffer, so decoding works as in an ordinary walk. The record
        // size in the header has to match the size this buffer was given.
        uint8_t* r = Items.Record.data();
        TBenchRow row;
        while (ok && left > 0) {
            // Whole records only: at 100 bytes each, a chunk of 1048576 bytes takes 10485. The
            // size comes from 16 bits, so at least 16 records fit and the loop advances.
            const size_t count = std::min(left, Chunk / size);
            ok = std::fread(bytes.data(), size, count, file) == count;
            if (!ok) break;
            // The clock runs for copying, decoding and the callback, and stands still during the
            // file reads.
            clock(true);
            const uint8_t* image = bytes.data();
            for (size_t k = 0; k < count; ++k, image += size) {
                std::memcpy(r, image, size);
                ReadRow(r, row);
                callback(row);
            }
            clock(false);
            left -= count;
        }
        // Closed before the check below, so a short read does not leave the file open.
        std::fclose(file);
        if (!ok) throw std::runtime_error("quarne scan floor: the data file reads short");
        return true;
    }

    void RangeByNamePrefix(std::string_view prefix, const TRowCallback& callback) override {
        TDataCursor& c = *Items.Cursor;
        try {
            c.SetIndexName(NameIndex);
            // The bounds are keys: the prefix's key padded low, and padded high after the
            // prefix's characters (the key is the field's flag byte, then its characters).
            std::array<uint8_t, MaxIndexKeySize> low{};
            std::array<uint8_t, MaxIndexKeySize> high{};
            char name[NameWidth + 1] = {};
            // A prefix longer than the field is cut to its width, which also keeps the last byte
            // of name as the terminator.
            const size_t length = std::min(prefix.size(), NameWidth);
            std::memcpy(name, prefix.data(), length);
            c.ClearRecordBuffer(Items.Search.data());
            c.SetFieldData(NameField, Items.Search.data(), false, false, name);
            c.BuildKey(Items.Search.data(), low.data(), Items.Search.data());
            // Copied before the padding, so both bounds start from the same key.
            high = low;
            // The 1 is the flag byte: for the prefix "Ab" the first 3 bytes stay as built and the
            // fill begins after them.
            c.FillKeyLow(low.data(), static_cast<int>(1 + length));
            c.FillKeyHigh(high.data(), static_cast<int>(1 + length));
            c.SetRange(true, low.data(), 1, high.data(), 1);
            Walk(callback);
            // The range was set on the name index, so it is removed before the index changes. Left
            // in place, it would narrow later walks of this cursor.
            c.ResetRange();
            c.SelectIndexSlot(PrimaryIndexSlot);
        } catch (const EEngineError& e) {
            Fail("quarne range", e);
        }
    }

    // The condition as a filter text of the cursor, which the optimiser answers from the
    // name or primary index where it can; the view is read in natural order.
    void FilterRows(const TFilterCondition& condition, const TRowCallback& callback) override {
        TDataCursor& c = *Items.Cursor;
        TDataCursor::TFilterRequest request;
        request.Estimate = true;
        request.UseKeyCounts = true;
        switch (condition.Kind) {
            case TFilterCondition::TKind::NameEquals: {
                // The names are letters only; upper case meets the case-insensitive index.
                std::string name = condition.Name;
                // "Abc" becomes the text UPPER(Name) = 'ABC'. Only a to z are converted, and with
                // letters alone the name needs no quoting inside the filter.
                for (char& ch : name)
                    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
                request.Text = "UPPER(Name) = '" + name + "'";
                break;
            }
            case TFilterCondition::TKind::IdBetween:
                // Both ends are included, as in the SQL range.
                request.Text = "ID >= " + std::to_string(condition.Low) +
                            " AND ID <= " + std::to_string(condition.High);
                break;
            case TFilterCondition::TKind::QtyBelow:
                // The limit is taken from Low and is itself excluded.
                request.Text = "Qty < " + std::to_string(condition.Low);
                break;
        }
        try {
            c.SwitchIndex(TDataCursor::NaturalOrderSlot);
            TFilter* filter = c.AddFilter(request);
            // The filter has to be active for Walk to see the narrowed view, and is dropped
            // afterwards so that later walks see all records again.
            c.ActivateFilter(filter);
            Walk(callback);
            c.DropFilter(filter);
        } catch (const EEngineError& e) {
            Fail("quarne filter", e);
        }
    }

    bool UpdateQty(int32_t id, int32_t qty) override {
        TDataCursor& c = *Items.Cursor;
        try {
            // Seek reads the whole record and leaves the cursor on it. Only Qty is then replaced
            // in that buffer, so the other fields are written back with their stored values.
            if (!Items.Seek(id)) return false;
            uint8_t value[4];
            StoreI32LE(value, qty);
            c.SetFieldData(QtyField, Items.Record.data(), false, false, value);
            c.ModifyRecord(Items.Record.data(), true, false);
            return true;
        } catch (const EEngineError& e) {
            Fail("quarne update " + std::to_string(id), e);
        }
    }

    bool DeleteById(int32_t id) override {
        try {
            // The deletion works on the record Seek has just found and read; a missing ID is
            // reported as false and not as an error.
            if (!Items.Seek(id)) return false;
            Items.Cursor->DeleteRecord(Items.Record.data(), false);
            return true;
        } catch (const EEngineError& e) {
            Fail("quarne delete " + std::to_string(id), e);
        }
    }

    void CreateQtyIndex() override {
        try {
            // Building an index needs the table to itself.
            auto cursor = ExclusiveItems();
            // From here until the reopening below, Items has no cursor and its operations cannot
            // be used.
            TIndexDescriptor index;
            index.Name = QtyIndex;
            index.FieldNumbers[0] = QtyField;
            cursor->AddIndex(index);
            // The exclusive cursor must let go of the table before the shared one can open it.
            cursor->Close(false);
            Items.Open(Directory, ItemsTable);
        } catch (const EEngineError& e) {
            Fail("quarne index build", e);
        }
    }

    void ScanByQty(const TRowCallback& callback) override {
        TDataCursor& c = *Items.Cursor;
        try {
            // Requires CreateQtyIndex to have run on this table.
            c.SetIndexName(QtyIndex);
            Walk(callback);
            // Puts the cursor back on the primary index, away from the Qty order.
            c.SelectIndexSlot(PrimaryIndexSlot);
        } catch (const EEngineError& e) {
            Fail("quarne scan by Qty", e);
        }
    }

    void AddNoteField() override {
        try {
            // Restructuring takes the complete new definition, so the present fields and indexes
            // are gathered first and Note is added at the end, as field 5 when the table has its
            // original four.
            std::vector<TFieldDescriptor> fields;
            std::array<TIndexDescriptor, IndexSlotCount> indexes{};
            int secondaryCount = 0;
            TTableInfo info;
            {
                // The reference lives in a block of its own because Items.Close below destroys the
                // cursor it refers to.
                TDataCursor& c = *Items.Cursor;
                for (int position = 1; position <= c.GetFieldCount(); ++position)
                    fields.push_back(c.GetTableFieldDescriptorAt(position));
                secondaryCount = c.GetIndexCount();
                // Runs up to and including the count: one slot more than there are secondary
                // indexes, for the primary one.
                for (int slot = 0; slot <= secondaryCount; ++slot)
                    indexes[static_cast<size_t>(slot)] = c.GetIndexDescriptor(static_cast<uint8_t>(slot));
                // Fetched separately, as the loop covers only the primary and the counted
                // secondary slots.
                indexes[FullTextIndexSlot] = c.GetIndexDescriptor(FullTextIndexSlot);
                // Carried over so that the restructured table keeps its block size.
                info.BlobBlockSize = c.GetBlobBlockSize();
            }
            // Optional, unlike the table's own fields.
            fields.push_back(
                test::Field(static_cast<int>(fields.size()) + 1, "Note", FieldType::String, 20));
            // All descriptors have been collected by now; the shared cursor has to go before the
            // table can be taken exclusively.
            Items.Close();
            TDataCursor cursor(Directory);
            cursor.SetTableName(ItemsTable);
            cursor.SetExclusive(true);
            cursor.RestructureTable(info, false, indexes.data(), secondaryCount, fields.data(),
                                    static_cast<int>(fields.size()), {}, -1, true);
            // Records are longer with the new field, and reopening sizes both buffers for them.
            Items.Open(Directory, ItemsTable);
        } catch (const EEngineError& e) {
            Fail("quarne add field", e);
        }
    }

    void WriteBlob(int32_t id, const uint8_t* data, size_t size) override {
        TDataCursor& c = *Blobs.Cursor;
        uint8_t* r = Blobs.Record.data();
        try {
            c.ClearRecordBuffer(r);
            uint8_t value[4];
            StoreI32LE(value, id);
            c.SetFieldData(BlobIdField, r, false, false, value);
            uint32_t opened = 0;
            // The blob is opened and filled on the record buffer first and the record appended
            // last, so that the appended record carries it.
            c.CheckResult(c.OpenBlob(BlobDataField, r, false, opened, true, false, 2));
            // The data goes over in one call with a 32-bit length, so size must be below 4 GiB.
            c.CheckResult(c.PutBlob(BlobDataField, r, false, static_cast<uint32_t>(size), data, 0));
            c.AppendRecord(r, false);
        } catch (const EEngineError& e) {
            Fail("quarne blob write " + std::to_string(id), e);
        }
    }

    bool ReadBlob(int32_t id, std::vector<uint8_t>& data) override {
        TDataCursor& c = *Blobs.Cursor;
        uint8_t* r = Blobs.Record.data();
        try {
            if (!Blobs.Seek(id)) return false;
            uint32_t size = 0;
            // Opening reports the blob's length in size, which sizes the caller's vector before
            // the read.
            c.CheckResult(c.OpenBlob(BlobDataField, r, false, size, false, false, 1));
            data.resize(size);
            uint32_t read = 0;
            const int16_t result = c.GetBlob(BlobDataField, r, false, read, size, data.data(), 0);
            // Freed before the read's result is checked, so that a failed read does not leave the
            // blob open on the reused buffer.
            c.FreeBlob(BlobDataField, r, true, false);
            c.CheckResult(result);
            // Cuts the vector to the bytes that were delivered.
            data.resize(read);
            return true;
        } catch (const EEngineError& e) {
            Fail("quarne blob read " + std::to_string(id), e);
        }
    }

private:
    void Create(const char* name, std::vector<TFieldDescriptor>& fields,
                std::array<TIndexDescriptor, IndexSlotCount>& indexes, int secondaryCount) {
        try {
            TTableInfo info;
            TDataCursor checker(Directory);
            checker.SetTableName(name);
            // The definition is validated before anything is created. The checker is given the
            // table's name and is not opened, as the table need not exist yet.
            checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false,
                                            indexes.data(), secondaryCount, fields.data(),
                                            static_cast<int>(fields.size()), 0, info.BlobBlockSize,
                                            info.Password, info.Encrypted);
            TDataTable* table = nullptr;
            const int16_t result = Directory->CreateTable(
                name, fields.data(), static_cast<int>(fields.size()), indexes.data(),
                secondaryCount, {}, info, false, false, table);
            // Creation reports failure by a return code, shown with its sign turned: -5 appears as
            // 5. The exception thrown here is not an engine error and passes the catch below.
            if (result != 0) {
                throw std::runtime_error(std::string("quarne create ") + name + ": engine code " +
                                         std::to_string(-result));
            }
            // Creation hands back an open table. It is closed here so that callers can open it
            // through a cursor of their own.
            Directory->CloseTable(table, false, false, false);
        } catch (const EEngineError& e) {
            Fail(std::string("quarne create ") + name, e);
        }
    }

    // Items closed for the shared cursor and opened exclusively.
    std::unique_ptr<TDataCursor> ExclusiveItems() {
        // The shared cursor would stand in the way of an exclusive open. The caller has to close
        // the returned cursor and open Items again; if this open fails, Items stays closed.
        Items.Close();
        auto cursor = std::make_unique<TDataCursor>(Directory);
        cursor->SetTableName(ItemsTable);
        cursor->SetExclusive(true);
        cursor->Open();
        return cursor;
    }

    // Every record of the cursor's view, in its order.
    void Walk(const TRowCallback& callback) {
        // The row and Items.Record are reused for each record, so a callback copies what it keeps.
        // It must not call other operations on Items, which would move the cursor under the walk.
        TBenchRow row;
        ForEachRecord(*Items.Cursor, Items.Record, [&](const uint8_t* r) {
            ReadRow(r, row);
            callback(row);
        });
    }

    void ReadRow(const uint8_t* r, TBenchRow& row) { ReadItemRow(*Items.Cursor, r, row); }

    // Null means closed; Close relies on this to decide whether there is an engine to stop.
    TDataSession* Session = nullptr;
    bool Own = false;  // a remote session of its own, freed on Close
    // Taken from the options on opening and handed to each SQL object made afterwards.
    bool Canned = false;
    TDataDirectory* Directory = nullptr;
    bool Durable = false;
    std::string Path;
    TOpenTable Items;
    TOpenTable Blobs;
    TOpenTable Orders;
};

}  // namespace

// The engine is returned closed; the caller opens it locally or remotely before using it.
std::unique_ptr<TBenchEngine> MakeQuarneEngine() {
    return std::make_unique<TQuarneEngine>();
}

}  // namespace quarne::bench
