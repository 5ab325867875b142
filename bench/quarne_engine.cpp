// The QUARNE side of the benchmark, through the engine's cursor API. Not wired in yet: the
// cursor does not exist, so IsAvailable answers false and the driver prints "n/a" for this
// side. Every other method raises ENotAvailable until then.
//
// What each method is to call once the cursor lands (one TDataSession, one TDataDirectory on
// the benchmark's directory, one TDataCursor per table, opened exclusive=false as an
// ordinary program opens it):
// - Open: TDataSession with SetForceBufferFlush(options.Durability == TDurability::On), then
//   the session's directory on the given path; options.CacheKb, when not 0, sizes the
//   table's caches. Close: close the cursors, the directory, the session.
// - CreateSchema: TDataCursor.CreateTable for Items: ID Integer (primary index), Name String
//   of NameWidth characters with a case-insensitive secondary index, Qty Integer, Price Float.
//   CreateBlobTable: Blobs with ID Integer (primary index) and Data BLOB.
// - BeginTransaction / Commit: TDataDirectory.StartTransaction / TDataDirectory.Commit.
// - Append: TDataCursor.InitRecord, SetFieldData per field, AppendRecord.
// - LookupById: primary index, BuildKey on the ID, SearchKey, GetCurrentRecord, then read
//   every field into the row (row.SetName for the name).
// - ScanAll: primary index, SetToBegin, GetNextRecord until 8706 (QUARNE_EOF).
// - RangeByNamePrefix: the Name index, SetRange from the prefix (FillKeyLow / FillKeyHigh on
//   the partial key), SetToBegin, GetNextRecord until the end of the range.
// - UpdateQty: search the ID as in LookupById, SetFieldData on Qty, ModifyRecord.
// - DeleteById: search the ID, DeleteRecord.
// - WriteBlob: InitRecord, the ID, OpenBlob / PutBlob / FreeBlob on Data, AppendRecord.
//   ReadBlob: search the ID, OpenBlob, GetBlobSize, GetBlob into data, FreeBlob.
// Keep the records in one reusable record buffer, as the SQLite side keeps its statements:
// no allocation per call. CMakeLists.txt then links quarne_bench against quarne_session.
#include "bench/bench_engine.h"

namespace quarne::bench {

namespace {

class TQuarneEngine final : public TBenchEngine {
public:
    bool IsAvailable() const override { return false; }

    void Open(const std::string&, const TOpenOptions&) override { Missing(); }
    void Close() override {}
    void CreateSchema() override { Missing(); }
    void CreateBlobTable() override { Missing(); }
    void BeginTransaction() override { Missing(); }
    void Commit() override { Missing(); }
    void Append(const TBenchRow&) override { Missing(); }
    bool LookupById(int32_t, TBenchRow&) override { Missing(); }
    void ScanAll(const TRowCallback&) override { Missing(); }
    void RangeByNamePrefix(std::string_view, const TRowCallback&) override { Missing(); }
    bool UpdateQty(int32_t, int32_t) override { Missing(); }
    bool DeleteById(int32_t) override { Missing(); }
    void WriteBlob(int32_t, const uint8_t*, size_t) override { Missing(); }
    bool ReadBlob(int32_t, std::vector<uint8_t>&) override { Missing(); }

private:
    [[noreturn]] static void Missing() {
        throw ENotAvailable("the QUARNE cursor is not wired into the benchmark yet");
    }
};

}  // namespace

std::unique_ptr<TBenchEngine> MakeQuarneEngine() {
    return std::make_unique<TQuarneEngine>();
}

}  // namespace quarne::bench
