// The execution stage: one prepared query run, the transaction statements, and the data
// changes INSERT ... VALUES, UPDATE and DELETE over the planned rows.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

constexpr size_t ValueBufferSize = 251;
constexpr uint8_t MemoSubType = 22;

// The bytes of one evaluated value, kept while the rows to change are collected.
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

[[noreturn]] void RaiseSql(const TDataQuery& query, const std::string& message) {
    const std::string database = query.Statement->GetDirectory() != nullptr
                                     ? query.Statement->GetDirectory()->GetDirectoryName()
                                     : std::string();
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, database, {}, {}, {}, message);
}

// Stores value into the target column of record.
void StoreValue(TDataQuery& query, TDataCursor& cursor, uint8_t* record,
                const TUpdateField& field, const TUpdateValue& source, const TStoredValue& value,
                bool update) {
    const int fieldNo = field.FieldNumber;
    if (value.IsNull != 0) {
        cursor.SetFieldData(fieldNo, record, false, false, nullptr);
        return;
    }
    if (field.DataType == FieldType::Blob) {
        uint32_t size = 0;
        auto check = [&](uint16_t code) {
            if (code != 0) RaiseTableError(code, cursor.GetTableName());
        };
        check(cursor.OpenBlob(static_cast<uint16_t>(fieldNo), record, false, size, true, false, 2));
        const bool withTerminator = value.DataType == FieldType::String ||
                                    (value.DataType == FieldType::Blob && value.SubType == MemoSubType);
        const uint32_t count = static_cast<uint32_t>(
            std::max<int32_t>(0, value.Size - (withTerminator ? 1 : 0)));
        if (update) check(cursor.TruncateBlob(static_cast<uint16_t>(fieldNo), record, false, 0));
        if (count > 0)
            check(cursor.PutBlob(static_cast<uint16_t>(fieldNo), record, false, count,
                                 value.Bytes.data(), 0));
        return;
    }
    uint8_t buffer[ValueBufferSize] = {};
    std::memcpy(buffer, value.Bytes.data(), std::min(value.Bytes.size(), ValueBufferSize));
    if (value.DataType != field.DataType &&
        !ConvertFieldValue(value.DataType, value.Size, value.Scale, buffer, field.Scale,
                           field.Size, field.DataType))
        RaiseSql(query, "Type mismatch between column " + field.ColumnName + " and constant value " +
                            source.ExpressionText +
                            (update ? " in UPDATE statement" : " in INSERT statement"));
    cursor.SetFieldData(fieldNo, record, false, false, buffer);
}

// The progress of a data change over total records: a report at every percent step, and
// 100 at the end. With no records at all there is nothing to divide by: the end reports 100.
class TProgress {
public:
    TProgress(TDataQuery& query, int32_t total) : Query(query), Total(total) {}
    // The n-th record (from 1) is reached; false when the handler asked to stop.
    bool Reached(int64_t n) {
        if (Total > 0) {
            const auto percent = static_cast<uint16_t>(std::min<int64_t>(100, n * 100 / Total));
            if (percent >= Last + Query.GetProgressPercentStep()) Report(percent);
        }
        return Abort == 0;
    }
    void Finish() {
        if (Last != 100) Report(100);
    }

private:
    void Report(uint16_t percent) {
        Query.ReportProgress(percent, Abort);
        Last = percent;
    }
    TDataQuery& Query;
    int32_t Total;
    uint16_t Last = 0;
    uint8_t Abort = 0;
};

// The implicit transaction of a data change and its commit interval.
class TChangeTransaction {
public:
    TChangeTransaction(TDataQuery& query, TDataCursor& target)
        : Query(query), Target(target), Directory(*target.GetDirectory()) {
        if (!Directory.InTransaction) {
            Interval = query.EffectiveCommitInterval(target.GetRecordLength());
            Directory.StartTransaction();
            Own = true;
        } else if (query.CommitIntervalGiven != 0) {
            Interval = std::max<int32_t>(1, query.CommitInterval);
        }
    }
    // A statement that fails takes back what it changed since its last commit; the
    // failure, not the rollback's, goes on.
    ~TChangeTransaction() {
        if (!Own || Finished || !Directory.InTransaction) return;
        try {
            Directory.Rollback();
        } catch (...) {
        }
    }
    TChangeTransaction(const TChangeTransaction&) = delete;
    TChangeTransaction& operator=(const TChangeTransaction&) = delete;

    void Changed() {
        ++Count;
        if (Interval > 0 && Count % Interval == 0) {
            Directory.Commit(false, Query.CommitFlush != 0);
            Target.SnapshotChangeCounters();
        }
        Query.RowsAffected = Count;
    }
    void Finish() {
        if (Own) Directory.Commit(true, Query.CommitFlush != 0);
        Finished = true;
        Query.RowsAffected = Count;
    }

private:
    TDataQuery& Query;
    TDataCursor& Target;
    TDataDirectory& Directory;
    bool Own = false;
    bool Finished = false;
    int32_t Interval = 0;  // 0: no intermediate commits
    int32_t Count = 0;
};

// A tree prepared for evaluation against the query's current joined row.
TTokenTreePtr PrepareOnSources(TDataQuery& query, const TExpToken* tree) {
    return TTokenTreePtr(PrepareExpression(tree, &query, &TDataQuery::GetSourceColumnValue, true,
                                           false, query.LanguageId, query.SortId));
}

bool Holds(TDataQuery& query, const TExpToken* tree) {
    if (tree == nullptr) return true;
    TValuePtr value(EvaluateExpression(tree, nullptr, &query, query.LanguageId, query.SortId,
                                       &TDataQuery::GetSourceColumnValue));
    return value->IsNull == 0 && LoadU16LE(value->Value) != 0;
}

// One record of the target to change, with the values of the last joined row that
// reached it (an UPDATE's).
struct TTargetRecord {
    int32_t RecordNo = 0;
    std::vector<TStoredValue> Values;
};

// Every target record that the WHERE and the joins match, each once, in the order first
// reached, collected before anything changes: a change to a column that a condition, a
// filter's index or the cursor's order reads can then neither skip nor repeat a record.
std::vector<TTargetRecord> CollectTargetRecords(TDataQuery& query, bool withValues) {
    query.PlanRun();
    TTokenTreePtr joinResidue, whereResidue;
    if (query.JoinResidue != nullptr) joinResidue = PrepareOnSources(query, query.JoinResidue.get());
    if (query.WhereResidue != nullptr)
        whereResidue = PrepareOnSources(query, query.WhereResidue.get());
    std::vector<TTokenTreePtr> values;
    if (withValues)
        for (const auto& value : query.UpdateValues)
            values.push_back(value->Expression != nullptr
                                 ? PrepareOnSources(query, value->Expression.get())
                                 : TTokenTreePtr());
    std::vector<TTargetRecord> records;
    std::map<int32_t, size_t> seen;
    TDataCursor& target = *query.DrivingTable->Cursor;
    for (bool row = query.FirstRow(); row; row = query.NextRow()) {
        if (!Holds(query, joinResidue.get()) || !Holds(query, whereResidue.get())) continue;
        const int32_t recordNo = target.GetPhysicalRecNo();
        auto [at, added] = seen.try_emplace(recordNo, records.size());
        if (added) records.push_back({recordNo, {}});
        TTargetRecord& record = records[at->second];
        if (!withValues) continue;
        record.Values.clear();
        for (const TTokenTreePtr& tree : values) {
            if (tree == nullptr) {
                record.Values.emplace_back();
                continue;
            }
            TValuePtr value(EvaluateExpression(tree.get(), nullptr, &query, query.LanguageId,
                                               query.SortId, &TDataQuery::GetSourceColumnValue));
            record.Values.push_back(KeepValue(*value));
        }
    }
    return records;
}

// Walks the collected records through the transaction and progress, positioning the
// target on each; change does the one record's work.
template <typename TChange>
void ChangeRecords(TDataQuery& query, const std::vector<TTargetRecord>& records, TChange change) {
    TDataCursor& target = *query.DrivingTable->Cursor;
    TChangeTransaction transaction(query, target);
    TProgress progress(query, static_cast<int32_t>(records.size()));
    int64_t n = 0;
    for (const TTargetRecord& record : records) {
        if (!progress.Reached(++n)) break;
        if (target.SetToPhysicalRecNo(record.RecordNo) != record.RecordNo) continue;
        change(target, record);
        transaction.Changed();
    }
    transaction.Finish();
    progress.Finish();
}

}  // namespace

int32_t TDataQuery::EffectiveCommitInterval(int32_t recordLength) const {
    if (CommitIntervalGiven != 0) return std::max<int32_t>(1, CommitInterval);
    const TSessionSettings& settings = Statement->GetDirectory()->GetSettings();
    const int32_t buffer = settings.RecordBufferSize;
    const int32_t limit = settings.MaxBufferedRecords;
    const int32_t perBuffer = recordLength > 0 ? 2 * buffer / recordLength : limit;
    return std::max<int32_t>(1, std::min(perBuffer, limit));
}

TDataCursor* TDataQuery::Execute() {
    const auto started = std::chrono::steady_clock::now();
    TDataCursor* result = nullptr;
    switch (StatementType) {
        case SqlStatementType::Select: result = ExecSelect(); break;
        case SqlStatementType::Insert:
            if (InsertSelect != 0)
                RaiseSql(*this, "INSERT with SELECT is not supported yet");
            ExecInsertValues();
            break;
        case SqlStatementType::Update: ExecUpdate(); break;
        case SqlStatementType::Delete: ExecDelete(); break;
        case SqlStatementType::StartTransaction:
        case SqlStatementType::Rollback:
        case SqlStatementType::Commit: ExecTransaction(); break;
        default:
            RaiseSql(*this, std::string(StatementTypeName(StatementType)) +
                                " statements are not supported yet");
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ExecutionTime = elapsed.count() > 0 ? std::chrono::duration<double>(elapsed).count() : 0;
    return result;
}

void TDataQuery::ExecTransaction() {
    TDataDirectory* directory = Statement->GetDirectory();
    const std::string name = directory->GetDirectoryName();
    RowsAffected = 0;
    if (StatementType == SqlStatementType::StartTransaction) {
        if (directory->InTransaction)
            RaiseSql(*this, "Transaction already in progress for database '" + name + "'");
        directory->StartTransaction();
        return;
    }
    if (!directory->InTransaction)
        RaiseSql(*this, "Transaction not in progress for database '" + name + "'");
    if (StatementType == SqlStatementType::Rollback)
        directory->Rollback();
    else
        directory->Commit(true, CommitFlush != 0);
}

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
        StoreValue(*this, target, record.data(), *UpdateFields[i], source, value, false);
    }
    target.AppendRecord(record.data(), false);
    RowsAffected = 1;
}

void TDataQuery::ExecUpdate() {
    TDataCursor& target = *DrivingTable->Cursor;
    target.SuppressAutoInc(NoAutoInc != 0);
    RowsAffected = 0;
    const std::vector<TTargetRecord> records = CollectTargetRecords(*this, true);
    std::vector<uint8_t> buffer(target.GetCursorRecordSize());
    ChangeRecords(*this, records, [&](TDataCursor& cursor, const TTargetRecord& record) {
        const int16_t code = cursor.GetCurrentRecord(buffer.data(), true);
        if (code != 0) RaiseTableError(static_cast<uint16_t>(code), cursor.GetTableName());
        UndoOnFailure(
            [&] {
                for (size_t i = 0; i < UpdateFields.size() && i < record.Values.size(); ++i)
                    StoreValue(*this, cursor, buffer.data(), *UpdateFields[i], *UpdateValues[i],
                               record.Values[i], true);
                cursor.ModifyRecord(buffer.data(), true, false);
            },
            [&] { cursor.CancelRecord(); });
    });
}

void TDataQuery::ExecDelete() {
    TDataCursor& target = *DrivingTable->Cursor;
    RowsAffected = 0;
    const std::vector<TTargetRecord> records = CollectTargetRecords(*this, false);
    std::vector<uint8_t> buffer(target.GetCursorRecordSize());
    ChangeRecords(*this, records, [&](TDataCursor& cursor, const TTargetRecord&) {
        const int16_t code = cursor.GetCurrentRecord(buffer.data(), false);
        if (code != 0) RaiseTableError(static_cast<uint16_t>(code), cursor.GetTableName());
        cursor.DeleteRecord(buffer.data(), false);
    });
}

}  // namespace quarne
