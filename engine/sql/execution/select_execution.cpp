// The execution of SELECT. A live result is the driving table's cursor with the WHERE as its
// filters. A canned result is a table of its own, emptied and filled row by row from the
// nested loop over the joined rows; grouping, DISTINCT, ORDER BY and TOP are each one sort
// rebuild of that table (the grouping through TResultRows' steps), and a UNION chain is folded
// into the master's table from its far end. IN (SELECT ...) filters the sub-select's result
// through the evaluator's hook installed here.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/sql/execution/execution_support.h"
#include "engine/sql/execution/result_rows.h"
#include "engine/sql/execution/top_cut.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_read_holds.h"

namespace quarne {

namespace {

// The progress of a scan, counted per record of the driving table: a report whenever the
// percentage has grown by the session's step, and 100 at the end. A driving table whose view
// counts no records has nothing to divide by and stands at 100.
class TScanProgress {
public:
    TScanProgress(TDataQuery& query, TDataCursor& driving)
        : Query(query), Driving(driving), Total(driving.GetRecordCount()) {}

    // At every joined row: a new driving record counts one more.
    void Row() {
        const int32_t record = Driving.GetPhysicalRecNo();
        if (record == Remembered) return;
        Remembered = record;
        const auto percent = static_cast<uint16_t>(
            Total > 0 ? std::min<int64_t>(100, Done * 100 / Total) : 100);
        if (percent >= Last + Query.GetProgressPercentStep()) {
            Report(percent);
            Last = percent;
        }
        ++Done;
    }
    void Start() { Remembered = Driving.GetPhysicalRecNo(); }
    bool Aborted() const { return Abort != 0; }
    void Report(uint16_t percent) { Query.ReportProgress(percent, Abort); }
    void Finish() {
        if (Last != 100) Report(100);
    }

private:
    TDataQuery& Query;
    TDataCursor& Driving;
    int32_t Total;
    int64_t Done = 1;
    int32_t Remembered = 0;
    uint16_t Last = 0;
    uint8_t Abort = 0;
};

// The locks of WITH LOCKS: every source table's writers kept out for the whole fill, taken in
// list order and given back in the same order. Two cursors on one table (a self-join) share
// the table's one lock: it is taken once and given back once.
class TSourceLocks {
public:
    explicit TSourceLocks(TDataQuery& query) {
        try {
            for (const auto& table : query.SourceTables) {
                TDataCursor* cursor = table->Cursor.get();
                const void* key = cursor->GetTable() != nullptr
                                      ? static_cast<const void*>(cursor->GetTable())
                                      : static_cast<const void*>(cursor);
                if (std::find(Keys.begin(), Keys.end(), key) != Keys.end()) continue;
                cursor->LockTable();
                Keys.push_back(key);
                Locked.push_back(cursor);
            }
        } catch (...) {
            ReleaseQuietly();
            throw;
        }
    }
    ~TSourceLocks() { ReleaseQuietly(); }
    TSourceLocks(const TSourceLocks&) = delete;
    TSourceLocks& operator=(const TSourceLocks&) = delete;

    // Gives every lock back; a failure raises after the rest are given back.
    void Release() {
        std::vector<TDataCursor*> locked = std::move(Locked);
        Locked.clear();
        for (size_t i = 0; i < locked.size(); ++i) {
            try {
                locked[i]->UnlockTable();
            } catch (...) {
                for (size_t j = i + 1; j < locked.size(); ++j) Unlock(*locked[j]);
                throw;
            }
        }
    }

private:
    static void Unlock(TDataCursor& cursor) noexcept {
        try {
            cursor.UnlockTable();
        } catch (...) {
            // Already failing: the first error is the one reported.
        }
    }
    void ReleaseQuietly() noexcept {
        for (TDataCursor* cursor : Locked) Unlock(*cursor);
        Locked.clear();
    }
    std::vector<const void*> Keys;
    std::vector<TDataCursor*> Locked;
};

// The source tables held for reading over the fill of a result table (TTableReadHolds): the
// joined rows' reads then cost no lock calls. The outermost fill of a statement gives the
// holds back when its loop is done, before the result's sorts, which read no source table;
// a sub-select's fill inside it adds its tables to the same holds.
class TSourceReadHolds {
public:
    explicit TSourceReadHolds(TDataQuery& query)
        : Holds(query.Statement->ReadHolds()), Outermost(Holds.Empty()) {
        for (const auto& table : query.SourceTables) {
            TDataCursor* cursor = table->Cursor.get();
            if (cursor != nullptr && cursor->GetTable() != nullptr) Holds.Hold(*cursor->GetTable());
        }
    }
    ~TSourceReadHolds() {
        if (!Outermost) return;
        try {
            Holds.Release();
        } catch (...) {
            // Already failing: the first error is the one reported.
        }
    }
    TSourceReadHolds(const TSourceReadHolds&) = delete;
    TSourceReadHolds& operator=(const TSourceReadHolds&) = delete;

    void Row() { Holds.Row(); }
    TTableReadHolds& Get() { return Holds; }
    void End() {
        if (std::exchange(Outermost, false)) Holds.Release();
    }

private:
    TTableReadHolds& Holds;
    bool Outermost;
};

// The fill of a result table that a sort follows: its appends leave the identity keys to the
// sort (TDataCursor::DeferIdentityKeys). End builds them when no sort did; a fill that
// fails leaves a table the next run empties, its keys built where that can be done.
class TIdentityKeysDeferred {
public:
    TIdentityKeysDeferred(TDataCursor& result, bool sortFollows)
        : Result(sortFollows ? &result : nullptr) {
        if (Result != nullptr) Result->DeferIdentityKeys(true);
    }
    ~TIdentityKeysDeferred() {
        try {
            End();
        } catch (...) {
            // Already failing: the first error is the one reported.
        }
    }
    TIdentityKeysDeferred(const TIdentityKeysDeferred&) = delete;
    TIdentityKeysDeferred& operator=(const TIdentityKeysDeferred&) = delete;

    void End() {
        TDataCursor* result = std::exchange(Result, nullptr);
        if (result != nullptr) result->DeferIdentityKeys(false);
    }

private:
    TDataCursor* Result;
};

// One sort field: a result column and its direction.
struct TSortColumn {
    uint16_t Column = 0;
    bool Descending = false;
};

TSortResult SortResultTable(TDataQuery& query, const std::vector<TSortColumn>& columns,
                            TSortRequest request) {
    TDataCursor& result = *query.ResultCursor;
    for (const TSortColumn& column : columns) {
        TFieldDescriptor field = result.GetFieldDescriptor(column.Column);
        field.Descending = column.Descending ? 1 : 0;
        request.SortFields.push_back(field);
    }
    return result.SortRecords(request);
}

std::vector<TSortColumn> AllColumns(const TDataQuery& query) {
    std::vector<TSortColumn> columns;
    for (const auto& column : query.ResultColumns) columns.push_back({column->ColumnNumber, false});
    std::sort(columns.begin(), columns.end(),
              [](const TSortColumn& a, const TSortColumn& b) { return a.Column < b.Column; });
    return columns;
}

// The master of a UNION: its TOP counts the rows of the whole union.
bool IsUnionMaster(const TDataQuery& query) {
    return query.HasUnion != 0 && query.IsUnionPart == 0 && query.UnionQuery != nullptr;
}

// The row limit of the sort that comes last when no ORDER BY sorts afterwards.
int32_t GroupingRowLimit(const TDataQuery& query) {
    if (IsUnionMaster(query)) return -1;
    return query.HasOrderBy == 0 || query.OrderMatchesGrouping != 0 ? query.Top : -1;
}

void SortResult(TDataQuery& query) {
    if (query.HasOrderBy == 0 || query.OrderMatchesGrouping != 0) return;
    std::vector<TSortColumn> columns;
    for (const auto& item : query.OrderByList)
        columns.push_back({item->ColumnNumber, item->Descending != 0});
    TSortRequest request;
    request.CaseInsensitive = query.OrderByNoCase != 0;
    request.RowLimit = query.Top;
    SortResultTable(query, columns, request);
}

void RemoveUnionDuplicates(TDataQuery& query) {
    if (query.UnionAll != 0) return;
    TSortRequest request;
    request.Distinct = true;
    SortResultTable(query, AllColumns(query), request);
}

// Another program's change since the last run is picked up here; a table that did not
// change keeps its view, which the run's filters and key ranges then narrow.
void RefreshSourceTables(TDataQuery& query) {
    for (const auto& table : query.SourceTables)
        if (table->Cursor != nullptr) table->Cursor->RefreshIfChanged();
}

void RefreshIdentityTables(TDataQuery& query) {
    for (const auto& table : query.IdentityTables) {
        if (table->Cursor == nullptr)
            RaiseSqlError(query, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        table->Cursor->Refresh();
    }
}

// The result columns no ORDER BY item sorts on.
std::vector<uint16_t> ColumnsOutsideOrder(const TDataQuery& query) {
    std::vector<uint16_t> outside;
    for (const auto& column : query.ResultColumns) {
        const bool sorted = std::any_of(
            query.OrderByList.begin(), query.OrderByList.end(),
            [&](const auto& item) { return item->ColumnNumber == column->ColumnNumber; });
        if (!sorted) outside.push_back(column->ColumnNumber);
    }
    return outside;
}

// Every joined row into the result table, then DISTINCT or the grouping.
void SelectRows(TDataQuery& query, TResultRows& rows, TSourceReadHolds& holds) {
    TDataCursor& result = *query.ResultCursor;
    std::vector<uint8_t> row(rows.RecordSize());
    TScanProgress progress(query, *query.DrivingTable->Cursor);
    const bool topInScan = query.Top != -1 && query.HasOrderBy == 0 && query.Grouped == 0 &&
                           query.Distinct == 0 && !IsUnionMaster(query);
    // ORDER BY ... TOP: the rows that can no longer be among the first are not kept. The
    // cut's sorts read the result only: no source table stays held over them.
    TTopCut top(query, [&query, &holds] {
        TReadHoldsPaused paused(holds.Get());
        SortResult(query);
    });
    const bool sortFollows = query.Grouped != 0 || query.Distinct != 0 ||
                             (query.HasUnion == 0 && query.IsUnionPart == 0 &&
                              query.HasOrderBy != 0 && query.OrderMatchesGrouping == 0);
    TIdentityKeysDeferred deferred(result, sortFollows);
    // Under the cut a row is built as far as its sort fields first: most are left out.
    if (top.Active()) rows.SetLateColumns(ColumnsOutsideOrder(query));
    int32_t written = 0;
    if (query.FirstRow()) {
        progress.Start();
        while (!progress.Aborted()) {
            holds.Row();
            progress.Row();
            if (rows.RowPasses()) {
                // Left out on its first sort column alone: the row is not built at all.
                const bool unbuilt = top.RejectsUnbuilt();
                if (!unbuilt && top.Active())
                    rows.BuildKeyPart(row.data());
                else if (!unbuilt)
                    rows.BuildRow(row.data());
                if ((query.MaxRowCount >= 0 && written == query.MaxRowCount) ||
                    (topInScan && written == query.Top)) {
                    if (!unbuilt) rows.DiscardRow(row.data());
                    break;
                }
                // A row the cut leaves out counts against MaxRowCount as one written.
                ++written;
                if (!unbuilt && top.Admits(row.data())) {
                    if (top.Active()) rows.CompleteRow(row.data());
                    result.AppendRecord(row.data(), false);
                    top.Appended();
                } else if (!unbuilt) {
                    rows.DiscardRow(row.data());
                }
            }
            if (!query.NextRow()) break;
        }
    }
    holds.End();
    // Grouped rows differ in their GROUP BY columns, which the select list holds: DISTINCT
    // has nothing to remove after the grouping, and must not replace it.
    if (query.Grouped != 0) {
        query.FirstGroupPending = 1;
        std::vector<TSortColumn> columns;
        for (const auto& item : query.GroupByList) columns.push_back({item->ColumnNumber, false});
        TSortRequest request;
        request.Steps = &rows;
        request.UseGroup = true;
        request.UseFinish = query.HasAvg != 0;
        request.UseHaving = query.HavingGiven != 0;
        request.RowLimit = GroupingRowLimit(query);
        SortResultTable(query, columns, request);
    } else if (query.Distinct != 0) {
        TSortRequest request;
        request.Distinct = true;
        request.RowLimit = GroupingRowLimit(query);
        SortResultTable(query, AllColumns(query), request);
    }
    if (query.HasUnion == 0 && query.IsUnionPart == 0) SortResult(query);
    deferred.End();
    progress.Finish();
}

// One result row folded from every joined row (every column an aggregate or a constant).
void SelectSingleGroup(TDataQuery& query, TResultRows& rows, TSourceReadHolds& holds) {
    TDataCursor& result = *query.ResultCursor;
    TDataCursor& driving = *query.DrivingTable->Cursor;
    std::vector<uint8_t> row(rows.RecordSize());
    std::vector<uint8_t> group(rows.RecordSize());
    result.InitRecord(group.data());
    TScanProgress progress(query, driving);
    if (query.SingleCount != 0) {
        // The filters of the WHERE have narrowed the view already: nothing is read.
        uint8_t count[8] = {};
        StoreI32LE(count, driving.GetRecordCount());
        result.SetFieldData(query.ResultColumns.front()->ColumnNumber, group.data(), false, false,
                            count);
        progress.Report(100);
    } else {
        query.FirstGroupPending = 1;
        bool first = true;
        if (query.FirstRow()) {
            progress.Start();
            while (!progress.Aborted()) {
                holds.Row();
                progress.Row();
                if (rows.RowPasses()) {
                    rows.BuildRow(row.data());
                    if (first) {
                        rows.AccumulateRow(true, row.data(), row.data());
                        group = row;
                        first = false;
                    } else {
                        rows.AccumulateRow(false, row.data(), group.data());
                        rows.DiscardRow(row.data());
                    }
                }
                if (!query.NextRow()) break;
            }
        }
        // No row at all: nothing was counted.
        if (first) rows.ZeroCounts(group.data());
    }
    holds.End();
    if (query.HasAvg != 0) rows.FinishAverages(group.data(), group.data());
    result.AppendRecord(group.data(), true);
    progress.Finish();
}

// The records of the UNION part's result appended to the query's, the chain folded from its
// far end; then the duplicates go unless the keyword was UNION ALL.
void AppendUnion(TDataQuery& query) {
    TDataQuery& part = *query.UnionQuery;
    if (part.HasUnion != 0 && part.UnionQuery != nullptr) AppendUnion(part);
    TDataCursor& result = *query.ResultCursor;
    TDataCursor& from = *part.ResultCursor;
    std::vector<uint8_t> source(from.GetCursorRecordSize());
    std::vector<uint8_t> record(result.GetCursorRecordSize());
    from.SetToBegin();
    while (from.GetNextRecord(source.data()) == 0) {
        result.InitRecord(record.data());
        for (const auto& column : part.ResultColumns) {
            const uint16_t number = column->ColumnNumber;
            bool isNull = true;
            if (column->ResultType == FieldType::Blob) {
                from.GetFieldData(number, source.data(), isNull, nullptr);
                if (isNull) continue;
                std::vector<uint8_t> bytes;
                const uint16_t code = from.ReadRecordBlob(number, source.data(), bytes);
                if (code != 0) RaiseTableError(code, from.GetTableName());
                PutBlobValue(result, number, record.data(), bytes.data(),
                             static_cast<uint32_t>(bytes.size()));
                continue;
            }
            uint8_t value[FieldValueBufferSize] = {};
            from.GetFieldData(number, source.data(), isNull, value);
            result.SetFieldData(number, record.data(), false, false, isNull ? nullptr : value);
        }
        result.AppendRecord(record.data(), false);
    }
    RemoveUnionDuplicates(query);
    result.Refresh();
    result.SetToBegin();
}

// The evaluator's IN (SELECT ...): the sub-select's result filtered on column = value, the
// value being the outer operand's; whether any record passes.
bool FilterSubSelect(TDataQuery* query, TExpToken& condition) {
    TDataQuery& sub = *query;
    TDataCursor& cursor = *sub.ResultCursor;
    TTokenTreePtr built(NewToken());
    built->Assign(condition);
    built->Left = built->Right = built->Third = nullptr;
    built->Arguments.clear();
    built->Parent = nullptr;
    built->Left = CopyTokenTree(condition.Right);
    built->Left->Parent = built.get();
    built->Right = EvaluateAsConstant(*condition.Right, *condition.Left, &sub, sub.LanguageId,
                                      sub.SortId, &TResultRows::GetResultColumnValue);
    built->Right->Parent = built.get();
    TTokenTreePtr prepared(PrepareExpression(built.get(), &sub, &TResultRows::GetResultColumnValue,
                                             true, false, sub.LanguageId, sub.SortId));
    if (sub.ResultFilter != nullptr) {
        cursor.SetFilterExpression(prepared.get(), sub.ResultFilter);
        (void)prepared.release();
    } else {
        TDataCursor::TFilterRequest request;
        request.Tree = prepared.release();
        request.OwnsTree = true;
        request.EvaluateAfterEarlier = true;
        sub.ResultFilter = cursor.AddFilter(request);
        cursor.ActivateFilter(sub.ResultFilter);
    }
    return cursor.GetRecordCount() > 0;
}

// The hook is in place before any statement can be evaluated.
const bool SubSelectHookInstalled = [] {
    SetSubSelectMatchHook(&FilterSubSelect);
    return true;
}();

}  // namespace

TDataCursor* TDataQuery::ExecSelect() {
    (void)SubSelectHookInstalled;
    DropJoinFilters(true);
    HasResidualWhere = 0;
    WhereResidue.reset();
    if (HasWhere != 0) BindWhere();
    if (JoinConditionsMoved != 0) BindJoinResidue();
    if (HasJoins != 0) BindJoinConditions();
    // From the look for other programs' changes to the last read of a source table.
    TSourceReadHolds holds(*this);
    RefreshSourceTables(*this);
    RefreshIdentityTables(*this);
    if (ResultIsSourceCursor == 0) {
        // A table lock takes over a held table's reader slots.
        std::unique_ptr<TSourceLocks> locks;
        if (WithLocks != 0) locks = std::make_unique<TSourceLocks>(*this);
        ResultCursor->DropFilter(nullptr);
        ResultFilter = nullptr;
        ResultCursor->EmptyTable();
        if (HasWhere != 0) ApplyWhere(1);
        ReleaseStaleRanges();
        if (HasJoins != 0 && CanOptimizeJoins()) OptimizeJoins();
        if (HasWhere != 0) ApplyWhere(0);
        TResultRows rows(*this);
        if (Grouped != 0 && SingleGroup != 0)
            SelectSingleGroup(*this, rows, holds);
        else
            SelectRows(*this, rows, holds);
        if (locks != nullptr) locks->Release();
        ResultCursor->Refresh();
        ResultCursor->SetToBegin();
    } else {
        // Every condition becomes a filter of the cursor itself, installed by the first pass.
        if (HasWhere != 0) ApplyWhere(1);
        ReleaseStaleRanges();
        if (HasWhere != 0) ApplyWhere(0);
        holds.End();
    }
    // The master folds its UNION chain once every part has run.
    if (IsUnionMaster(*this)) {
        AppendUnion(*this);
        if (HasOrderBy != 0) {
            SortResult(*this);
        } else if (Top != -1) {
            // No order to sort by: the rows stay as the union left them, cut after TOP.
            TSortRequest request;
            request.RowLimit = Top;
            SortResultTable(*this, {}, request);
        }
        ResultCursor->Refresh();
        ResultCursor->SetToBegin();
    }
    RowsAffected = ResultCursor->GetRecordCount();
    Executed = 1;
    return ResultCursor;
}

}  // namespace quarne
