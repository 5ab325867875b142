// The data changes: INSERT ... VALUES, INSERT ... SELECT, UPDATE and DELETE, with their
// own transaction, the commit interval and progress (execution_support.h).
//
// UPDATE and DELETE first walk the joined rows and note every target record that the WHERE
// and the joins match, each once, in the order first reached; only then do they change the
// noted records, one by one by record number. A change to a column that a condition, a
// filter's index or the cursor's order reads can then neither skip a record nor reach one
// twice.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/sql/execution/execution_support.h"
#include "engine/sql/execution/row_condition.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/source_table.h"
#include "engine/sql/planner/key_range.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

// Room for every stored value a field holds (strings up to 255 bytes with the terminator)
// and for what ConvertFieldValue writes (251 bytes).
constexpr size_t ValueBufferSize = 512;

// The bytes of one evaluated value, kept from its evaluation until it is stored.
struct TStoredValue {
    uint8_t IsNull = 1;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t Size = 0;
    uint8_t Scale = 0;
    std::vector<uint8_t> Bytes;
};

TStoredValue KeepValue(const TExpToken& value) {
    TStoredValue kept;
    kept.IsNull = value.IsNull;
    kept.DataType = value.DataType;
    kept.SubType = value.SubType;
    kept.Size = value.Size;
    kept.Scale = value.Scale;
    if (value.IsNull == 0 && value.Size > 0 && value.Value != nullptr)
        kept.Bytes.assign(value.Value, value.Value + value.Size);
    return kept;
}

// Stores value into the target column of record: NULL, a BLOB's bytes (a string's or a
// memo's without the terminator; an UPDATE empties the BLOB first), or any other value
// converted to the column's type.
void StoreValue(TDataQuery& query, TDataCursor& cursor, uint8_t* record,
                const TUpdateField& field, const std::string& valueText,
                const TStoredValue& value, bool update) {
    const int fieldNo = field.FieldNumber;
    if (value.IsNull != 0) {
        cursor.SetFieldData(fieldNo, record, false, false, nullptr);
        return;
    }
    if (field.DataType == FieldType::Blob) {
        const auto check = [&](uint16_t code) {
            if (code != 0) RaiseTableError(code, cursor.GetTableName());
        };
        const auto blobField = static_cast<uint16_t>(fieldNo);
        uint32_t size = 0;
        check(cursor.OpenBlob(blobField, record, false, size, true, false, 2));
        const bool terminated =
            value.DataType == FieldType::String ||
            (value.DataType == FieldType::Blob && value.SubType == FieldSubType::Memo);
        const int32_t bytes = std::min<int32_t>(static_cast<int32_t>(value.Bytes.size()),
                                                value.Size - (terminated ? 1 : 0));
        if (update) check(cursor.TruncateBlob(blobField, record, false, 0));
        if (bytes > 0)
            check(cursor.PutBlob(blobField, record, false, static_cast<uint32_t>(bytes),
                                 value.Bytes.data(), 0));
        return;
    }
    uint8_t buffer[ValueBufferSize] = {};
    std::memcpy(buffer, value.Bytes.data(), std::min(value.Bytes.size(), ValueBufferSize - 1));
    if (value.DataType != field.DataType &&
        !ConvertFieldValue(value.DataType, value.Size, value.Scale, buffer, field.Scale,
                           field.Size, field.DataType))
        RaiseSqlError(query, "Type mismatch between column " + field.ColumnName +
                                 " and constant value " + valueText +
                                 (update ? " in UPDATE statement" : " in INSERT statement"));
    cursor.SetFieldData(fieldNo, record, false, false, buffer);
}

TTokenTreePtr PrepareOnSources(TDataQuery& query, const TExpToken* tree) {
    if (tree == nullptr) return {};
    return TTokenTreePtr(PrepareExpression(tree, &query, &TDataQuery::GetSourceColumnValue, true,
                                           false, query.LanguageId, query.SortId));
}

TStoredValue EvaluateOnSources(TDataQuery& query, const TExpToken* tree) {
    if (tree == nullptr) return {};
    TValuePtr value(EvaluateExpression(tree, nullptr, &query, query.LanguageId, query.SortId,
                                       &TDataQuery::GetSourceColumnValue));
    return KeepValue(*value);
}

// A residue of the walk over the joined rows; none holds for every row.
std::unique_ptr<TRowCondition> RowTest(TDataQuery& query, const TTokenTreePtr& tree) {
    return tree != nullptr
               ? std::make_unique<TRowCondition>(query, tree.get(), &TDataQuery::GetSourceColumnValue)
               : nullptr;
}

bool Holds(const std::unique_ptr<TRowCondition>& test) {
    return test == nullptr || test->Holds(nullptr);
}

// One target record to change; for an UPDATE through joins, the values of the last
// joined row that reached it.
struct TTargetRecord {
    int32_t RecordNo = 0;
    std::vector<TStoredValue> Values;
};

// The UPDATE's values prepared for the joined rows.
std::vector<TTokenTreePtr> PrepareUpdateValues(TDataQuery& query) {
    std::vector<TTokenTreePtr> values;
    for (const auto& value : query.UpdateValues)
        values.push_back(PrepareOnSources(query, value->Expression.get()));
    return values;
}

// Every target record the WHERE and the joins match, in the order the walk first reaches
// it. The target drives the walk, so the joined rows of one target record come one after
// the other. joinedValues: evaluated for each such row (the last one's are kept).
std::vector<TTargetRecord> CollectTargetRecords(TDataQuery& query,
                                                const std::vector<TTokenTreePtr>* joinedValues) {
    // Other programs' changes first (a table that did not change keeps its view).
    for (const auto& table : query.SourceTables) table->Cursor->RefreshIfChanged();
    query.PlanRun();
    const TTokenTreePtr joinResidue =
        query.JoinConditionsMoved != 0 ? PrepareOnSources(query, query.JoinResidue.get())
                                       : TTokenTreePtr();
    const TTokenTreePtr whereResidue =
        query.HasResidualWhere != 0 ? PrepareOnSources(query, query.WhereResidue.get())
                                    : TTokenTreePtr();
    const std::unique_ptr<TRowCondition> joinTest = RowTest(query, joinResidue);
    const std::unique_ptr<TRowCondition> whereTest = RowTest(query, whereResidue);
    std::vector<TTargetRecord> records;
    TDataCursor& target = *query.DrivingTable->Cursor;
    for (bool row = query.FirstRow(); row; row = query.NextRow()) {
        if (!Holds(joinTest) || !Holds(whereTest)) continue;
        const int32_t recordNo = target.GetPhysicalRecNo();
        if (records.empty() || records.back().RecordNo != recordNo) records.push_back({recordNo, {}});
        if (joinedValues == nullptr) continue;
        std::vector<TStoredValue>& values = records.back().Values;
        values.clear();
        for (const TTokenTreePtr& tree : *joinedValues)
            values.push_back(EvaluateOnSources(query, tree.get()));
    }
    // A key range that read the target in an index's order: the records change in natural
    // order all the same.
    if (query.DrivingTable->KeyRange->Reordered())
        std::stable_sort(records.begin(), records.end(),
                         [](const TTargetRecord& a, const TTargetRecord& b) {
                             return a.RecordNo < b.RecordNo;
                         });
    // The walk is over: the target is reached by record number from here on, with no
    // filter or index of the walk in the way.
    query.DropJoinFilters();
    target.SwitchIndex(TDataCursor::NaturalOrderSlot);
    return records;
}

// Walks the noted records through the transaction and progress; change does one record's
// work on the target standing on it.
template <typename TChange>
void ChangeRecords(TDataQuery& query, const std::vector<TTargetRecord>& records, TChange change) {
    TDataCursor& target = *query.DrivingTable->Cursor;
    TChangeTransaction transaction(query, target);
    TChangeProgress progress(query, static_cast<int64_t>(records.size()));
    int64_t n = 0;
    for (const TTargetRecord& record : records) {
        if (progress.Aborted()) break;
        progress.Reached(++n);
        // A record another program deleted meanwhile is no longer there to change.
        if (target.SetToPhysicalRecNo(record.RecordNo) != record.RecordNo) continue;
        change(target, record);
        transaction.Changed();
    }
    transaction.Finish();
    progress.Finish();
}

void ReadCurrent(TDataCursor& cursor, uint8_t* buffer, bool lock) {
    const int16_t code = cursor.GetCurrentRecord(buffer, lock);
    if (code != 0) RaiseTableError(static_cast<uint16_t>(code), cursor.GetTableName());
}

}  // namespace

// TChangeTransaction.

TChangeTransaction::TChangeTransaction(TDataQuery& query, TDataCursor& target)
    : Query(query), Target(target), Directory(*target.GetDirectory()) {
    if (!Directory.InTransaction) {
        CommitEvery = query.EffectiveCommitInterval(target.GetRecordLength());
        Directory.StartTransaction();
        Own = true;
    } else if (query.CommitIntervalGiven != 0) {
        CommitEvery = std::max<int32_t>(1, query.CommitInterval);
    }
}

TChangeTransaction::~TChangeTransaction() {
    if (!Own || Finished || !Directory.InTransaction) return;
    // The failure that brought us here goes on, not the rollback's.
    try {
        Directory.Rollback();
    } catch (...) {
    }
}

void TChangeTransaction::Changed() {
    ++Count;
    if (CommitEvery > 0 && Count % CommitEvery == 0) {
        Directory.Commit(false, Query.CommitFlush != 0);
        Target.SnapshotChangeCounters();
    }
    Query.RowsAffected = Count;
}

void TChangeTransaction::Finish() {
    if (Own) Directory.Commit(true, Query.CommitFlush != 0);
    Finished = true;
    Query.RowsAffected = Count;
}

// TChangeProgress.

void TChangeProgress::Reached(int64_t n) {
    if (Total <= 0) return;
    const auto percent = static_cast<uint16_t>(std::min<int64_t>(100, n * 100 / Total));
    if (percent >= Last + Query.GetProgressPercentStep()) Report(percent);
}

void TChangeProgress::Finish() {
    if (Last != 100) Report(100);
}

void TChangeProgress::Report(uint16_t percent) {
    Query.ReportProgress(percent, Abort);
    Last = percent;
}

// The executors.

void TDataQuery::ExecInsertValues() {
    TDataCursor& target = *DrivingTable->Cursor;
    target.SuppressAutoInc(NoAutoInc != 0);
    RowsAffected = 0;
    std::vector<uint8_t> record(target.GetCursorRecordSize());
    target.InitRecord(record.data());
    for (size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
        const TUpdateValue& source = *UpdateValues[i];
        TStoredValue value;
        if (source.Expression != nullptr) {
            TValuePtr evaluated(EvaluateExpression(source.Expression.get(), nullptr, this,
                                                   LanguageId, SortId, &GetSourceColumnValue));
            value = KeepValue(*evaluated);
        }
        StoreValue(*this, target, record.data(), *UpdateFields[i], source.ExpressionText, value,
                   false);
    }
    target.AppendRecord(record.data(), false);
    RowsAffected = 1;
}

void TDataQuery::ExecInsertSelect() {
    TDataCursor& target = *DrivingTable->Cursor;
    target.SuppressAutoInc(NoAutoInc != 0);
    RowsAffected = 0;
    if (SourceQuery == nullptr || SourceQuery->ResultCursor == nullptr)
        RaiseSqlError(*this, "The SELECT of the INSERT statement has no result");
    TDataQuery& source = *SourceQuery;
    TDataCursor& rows = *source.ResultCursor;
    // Value i is result column i: a live result's cursor shows the columns in their order,
    // a result table has them at their column numbers.
    std::vector<int> positions;
    for (size_t i = 0; i < source.ResultColumns.size(); ++i)
        positions.push_back(source.LiveResult != 0 ? static_cast<int>(i + 1)
                                                   : source.ResultColumns[i]->ColumnNumber);
    std::vector<uint8_t> row(rows.GetCursorRecordSize());
    std::vector<uint8_t> record(target.GetCursorRecordSize());
    TChangeTransaction transaction(*this, target);
    TChangeProgress progress(*this, rows.GetRecordCount());
    rows.SetToBegin();
    for (int64_t n = 1; !progress.Aborted() && rows.GetNextRecord(row.data()) == 0; ++n) {
        progress.Reached(n);
        target.InitRecord(record.data());
        for (size_t i = 0; i < UpdateFields.size() && i < positions.size(); ++i) {
            const TFieldDescriptor* field = rows.FieldDescriptorAt(positions[i]);
            if (field == nullptr)
                RaiseSqlError(*this, "The SELECT of the INSERT statement has no column " +
                                         std::to_string(i + 1));
            TExpToken column;
            column.Kind = ExpNodeKind::Column;
            column.FieldNo = static_cast<uint16_t>(positions[i]);
            column.DataType = field->FieldType;
            column.SubType = field->SubType;
            column.SetSize(std::max<int32_t>(field->PhysicalSize, 1));
            column.Scale = field->PhysicalScale;
            TDataCursor::GetFilterColumnValue(&rows, row.data(), column);
            const std::string& text =
                i < UpdateValues.size() ? UpdateValues[i]->ExpressionText : std::string();
            StoreValue(*this, target, record.data(), *UpdateFields[i], text, KeepValue(column),
                       false);
        }
        target.AppendRecord(record.data(), false);
        transaction.Changed();
    }
    transaction.Finish();
    progress.Finish();
}

void TDataQuery::ExecUpdate() {
    TDataCursor& target = *DrivingTable->Cursor;
    target.SuppressAutoInc(NoAutoInc != 0);
    RowsAffected = 0;
    const std::vector<TTokenTreePtr> values = PrepareUpdateValues(*this);
    // Through joins the values come from the joined row; a target alone gives them from
    // its record as it is when it is changed.
    const bool joined = SourceTables.size() > 1;
    const std::vector<TTargetRecord> records = CollectTargetRecords(*this, joined ? &values : nullptr);
    uint8_t* buffer = DrivingTable->GetRecordBuffer();
    ChangeRecords(*this, records, [&](TDataCursor& cursor, const TTargetRecord& record) {
        ReadCurrent(cursor, buffer, false);
        ReadCurrent(cursor, buffer, true);
        UndoOnFailure(
            [&] {
                std::vector<TStoredValue> own;
                if (!joined)
                    for (const TTokenTreePtr& tree : values)
                        own.push_back(EvaluateOnSources(*this, tree.get()));
                const std::vector<TStoredValue>& stored = joined ? record.Values : own;
                for (size_t i = 0; i < UpdateFields.size() && i < stored.size(); ++i)
                    StoreValue(*this, cursor, buffer, *UpdateFields[i],
                               UpdateValues[i]->ExpressionText, stored[i], true);
                cursor.ModifyRecord(buffer, true, false);
            },
            [&] { cursor.CancelRecord(); });
    });
}

void TDataQuery::ExecDelete() {
    RowsAffected = 0;
    const std::vector<TTargetRecord> records = CollectTargetRecords(*this, nullptr);
    uint8_t* buffer = DrivingTable->GetRecordBuffer();
    ChangeRecords(*this, records, [&](TDataCursor& cursor, const TTargetRecord&) {
        ReadCurrent(cursor, buffer, false);
        cursor.DeleteRecord(buffer, false);
    });
}

}  // namespace quarne
