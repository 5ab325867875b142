// The records of a canned SELECT's result table and the grouping steps of its sort.
#include "engine/sql/execution/result_rows.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/execution/aggregate_values.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

// Turns joined source rows into result records and folds sorted records into groups. The
// constructor prepares the expression trees and picks the columns that can be accessed in place.
// RowPasses and the build methods then read the sources' current record buffers, so they have to
// run while the same joined row is current. Aggregate columns first hold one row's contribution;
// AccumulateRow adds these up, FinishAverages replaces sums by averages, and TestHaving reads the
// result record. RUNSUM also depends on the query's FirstGroupPending, which AccumulateRow clears.
constexpr size_t ValueSize = FieldValueBufferSize;

bool IsAutoIncrement(const TFieldDescriptor& field) {
    return field.FieldType == FieldType::Integer && field.SubType == FieldSubType::AutoInc;
}

}  // namespace

TResultRows::TResultRows(TDataQuery& query) : Query(query), Result(*query.ResultCursor) {
    for (const auto& column : Query.ResultColumns) {
        if (column->AggregateKind != AggregateKind::None) Aggregates.push_back(column.get());
        const bool computed = column->Calculated != 0 && column->Expression != nullptr;
        // An entry is added for a plain column too, as null, so that index i means the same column
        // here and in Query.ResultColumns.
        Calculated.emplace_back(computed ? PrepareExpression(column->Expression.get(), &Query,
                                                             &TDataQuery::GetSourceColumnValue,
                                                             true, false, Query.LanguageId,
                                                             Query.SortId)
                                         : nullptr);
    }
    if (Query.JoinResidue != nullptr)
        JoinResidue.reset(PrepareExpression(Query.JoinResidue.get(), &Query,
                                            &TDataQuery::GetSourceColumnValue, true, false,
                                            Query.LanguageId, Query.SortId));
    if (Query.HavingGiven != 0 && Query.Having != nullptr)
        HavingTree.reset(PrepareExpression(Query.Having.get(), &Query, &GetResultColumnValue, true,
                                           false, Query.LanguageId, Query.SortId));
    const auto condition = [&](const TExpToken* tree, TColumnValueCallback callback) {
        return tree != nullptr ? std::make_unique<TRowCondition>(Query, tree, callback) : nullptr;
    };
    // In place: the numbers SetFieldData writes as they are, without a check, in a record
    // with no computed field to evaluate after them.
    const uint16_t fields = Result.GetFieldCount();
    // A single computed field, or a missing descriptor, turns in-place access off for the whole
    // result, because a direct write would bypass the evaluation SetFieldData does.
    bool computed = false;
    for (uint16_t number = 1; number <= fields; ++number) {
        const TFieldDescriptor* field = Result.FieldDescriptorAt(number);
        computed = computed || field == nullptr || field->Computed != 0;
    }
    // Field numbers start at 1, so slot 0 stays null and the vector has one slot more than there
    // are fields.
    InPlace.assign(static_cast<size_t>(fields) + 1, nullptr);
    for (uint16_t number = 1; number <= fields && !computed; ++number) {
        const TFieldDescriptor* field = Result.FieldDescriptorAt(number);
        switch (field->FieldType) {
            case FieldType::SmallInt:
            case FieldType::Integer:
            case FieldType::Word:
            case FieldType::LargeInt:
            case FieldType::Float:
            case FieldType::Bcd:
            case FieldType::Time:
            case FieldType::TimeStamp:
                // The limit of 32 bytes matches what ReadColumn clears; raising one without the
                // other would leave stale bytes after a value.
                if (!field->IsAutoInc() && field->PhysicalSize <= 32)
                    InPlace[number] = field;
                break;
            default:
                break;
        }
    }
    JoinTest = condition(JoinResidue.get(), &TDataQuery::GetSourceColumnValue);
    WhereTest = condition(Query.WhereResidue.get(), &TDataQuery::GetSourceColumnValue);
    HavingTest = condition(HavingTree.get(), &GetResultColumnValue);
}

TResultRows::~TResultRows() = default;

size_t TResultRows::RecordSize() const {
    return Result.GetCursorRecordSize();
}

// Both tests get a null record, since their callback fetches values from the source tables. The
// join residue counts only while JoinConditionsMoved is set, and a missing residue lets the row
// pass.
bool TResultRows::RowPasses() {
    if (Query.JoinConditionsMoved != 0 && JoinTest != nullptr && !JoinTest->Holds(nullptr))
        return false;
    if (Query.HasResidualWhere == 0 || Query.WhereResidue == nullptr) return true;
    // The residue is placed before the fill; one placed anew since is evaluated as it is.
    if (WhereTest == nullptr || WhereTest->Tree() != Query.WhereResidue.get())
        WhereTest = std::make_unique<TRowCondition>(Query, Query.WhereResidue.get(),
                                                 &TDataQuery::GetSourceColumnValue);
    return WhereTest->Holds(nullptr);
}

bool TResultRows::TestHaving(const uint8_t* record) {
    return HavingTest == nullptr || HavingTest->Holds(record);
}

void TResultRows::BuildRow(uint8_t* record) {
    Result.InitRecord(record);
    CopySourceColumns(record, TPart::All);
    if (Query.HasCalculatedColumns != 0) EvaluateCalculatedColumns(record);
}

// late holds result column numbers, while Late is indexed by position in ResultColumns. A computed
// or BLOB column stays in the early part even when listed: with late = {2, 3} and column 3 a BLOB,
// only column 2 is put off.
void TResultRows::SetLateColumns(const std::vector<uint16_t>& late) {
    Late.assign(Query.ResultColumns.size(), 0);
    for (size_t i = 0; i < Query.ResultColumns.size(); ++i) {
        const TResultField& column = *Query.ResultColumns[i];
        const bool plain = column.Calculated == 0 && column.Source != nullptr &&
                           column.DataType != FieldType::Blob;
        if (plain && std::find(late.begin(), late.end(), column.ColumnNumber) != late.end())
            Late[i] = 1;
    }
}

// Computed columns can be evaluated before the late ones are filled, because they read the source
// tables and not this record. If SetLateColumns was never called, Late is empty and every plain
// column is copied here.
void TResultRows::BuildKeyPart(uint8_t* record) {
    Result.InitRecord(record);
    CopySourceColumns(record, TPart::Early);
    if (Query.HasCalculatedColumns != 0) EvaluateCalculatedColumns(record);
}

// Needs a record from BuildKeyPart and the same joined row still current, as the late values are
// read from the source buffers now. The record is not initialised again, which would wipe the
// early columns.
void TResultRows::CompleteRow(uint8_t* record) {
    CopySourceColumns(record, TPart::Late);
}

void TResultRows::DiscardRow(uint8_t* record) {
    if (Query.HasBlobColumns != 0) Result.FreeRecordBlobs(record);
}

// A size of 0 still opens the BLOB but puts nothing into it. For a NULL value the callers here
// skip the call altogether.
void PutBlobValue(TDataCursor& cursor, uint16_t field, uint8_t* record, const uint8_t* bytes,
                  uint32_t size) {
    uint32_t opened = 0;
    const auto check = [&](uint16_t code) {
        if (code != 0) RaiseTableError(code, cursor.GetTableName());
    };
    check(cursor.OpenBlob(field, record, false, opened, true, false, 2));
    if (size > 0) check(cursor.PutBlob(field, record, false, size, bytes, 0));
}

void TResultRows::CopySourceColumns(uint8_t* record, TPart part) {
    for (size_t i = 0; i < Query.ResultColumns.size(); ++i) {
        const TResultField& column = *Query.ResultColumns[i];
        if (column.Calculated != 0 || column.Source == nullptr) continue;
        // The early pass skips flagged columns and the late pass skips the unflagged, so the two
        // together copy each plain column once. The size check covers a Late that was never
        // filled.
        if (part != TPart::All && (i < Late.size() && Late[i] != 0) != (part == TPart::Late))
            continue;
        TSourceTable& table = *column.Source;
        TDataCursor& cursor = *table.Cursor;
        uint8_t* source = table.RecordBuffer.data();
        if (column.DataType == FieldType::Blob) {
            bool isNull = true;
            // Asks only whether the BLOB is NULL, hence no buffer; a NULL one leaves the field as
            // InitRecord set it.
            cursor.GetFieldData(column.FieldNumber, source, isNull, nullptr);
            if (isNull) continue;
            std::vector<uint8_t> bytes;
            const uint16_t code = cursor.ReadRecordBlob(column.FieldNumber, source, bytes);
            if (code != 0) RaiseTableError(code, cursor.GetTableName());
            PutBlobValue(Result, column.ColumnNumber, record, bytes.data(), static_cast<uint32_t>(bytes.size()));
            continue;
        }
        TColumnBytes value;
        std::memset(value.Bytes, 0, sizeof value.Bytes);
        cursor.GetFieldData(column.FieldNumber, source, value.IsNull, value.Bytes);
        if (column.CountStar != 0) value.IsNull = false;
        // The missing row of an outer join has no identity either.
        if (table.AtEnd != 0) {
            const TFieldDescriptor* field = cursor.FieldDescriptorAt(column.FieldNumber);
            if (field != nullptr && IsAutoIncrement(*field)) value.IsNull = true;
        }
        if (value.IsNull) {
            Result.SetFieldData(column.ColumnNumber, record, false, false, nullptr);
            continue;
        }
        // Brings the value into the form the aggregate column keeps, so that AccumulateRow can
        // later combine two result records without looking at the source type.
        SqlAggregate::ConvertForAggregate(column.AggregateKind, column.DataType, value.Bytes);
        WriteColumn(column.ColumnNumber, record, value.Bytes);
    }
}

void TResultRows::EvaluateCalculatedColumns(uint8_t* record) {
    for (size_t i = 0; i < Query.ResultColumns.size(); ++i) {
        const TResultField& column = *Query.ResultColumns[i];
        const TExpToken* tree = Calculated[i].get();
        if (tree == nullptr) continue;
        TValuePtr value(EvaluateExpression(tree, nullptr, &Query, Query.LanguageId, Query.SortId,
                                           &TDataQuery::GetSourceColumnValue));
        if (column.DataType == FieldType::Blob) {
            if (value->IsNull != 0) continue;
            // A string or memo value counts its terminator in Size, and that byte does not belong
            // in the BLOB: a Size of 6 stores 5 bytes. The lower bound of 0 covers a value whose
            // Size is 0.
            const bool terminated = value->DataType == FieldType::String ||
                                    (value->DataType == FieldType::Blob &&
                                     value->SubType == FieldSubType::Memo);
            const int32_t size = std::max<int32_t>(0, value->Size - (terminated ? 1 : 0));
            PutBlobValue(Result, column.ColumnNumber, record, value->Value, static_cast<uint32_t>(size));
            continue;
        }
        if (value->IsNull != 0) {
            Result.SetFieldData(column.ColumnNumber, record, false, false, nullptr);
            continue;
        }
        uint8_t buffer[ValueSize] = {};
        // One byte less than the buffer at most, so a longer value is cut and the last byte stays
        // 0 as a terminator.
        const int32_t size = std::clamp<int32_t>(value->Size, 0, ValueSize - 1);
        if (value->Value != nullptr) std::memcpy(buffer, value->Value, static_cast<size_t>(size));
        SqlAggregate::ConvertForAggregate(column.AggregateKind, column.DataType, buffer);
        Result.SetFieldData(column.ColumnNumber, record, false, false, buffer);
    }
}

// In place, the byte at the field's offset is the NULL flag (0 means NULL) and the value follows
// it. The value bytes are copied even when the flag says NULL, so callers have to look at IsNull.
TResultRows::TColumnBytes TResultRows::ReadColumn(uint16_t number, const uint8_t* record) {
    TColumnBytes value;
    const TFieldDescriptor* field = number < InPlace.size() ? InPlace[number] : nullptr;
    if (field == nullptr) {
        std::memset(value.Bytes, 0, sizeof value.Bytes);
        Result.GetFieldData(number, record, value.IsNull, value.Bytes);
        return value;
    }
    static_assert(FieldValueBufferSize >= 32);
    std::memset(value.Bytes, 0, 32);
    const uint8_t* at = record + field->Offset;
    value.IsNull = at[0] == 0;
    std::memcpy(value.Bytes, at + 1, field->PhysicalSize);
    return value;
}

// Can only store a value: the in-place path sets the flag to 1. NULL is written through
// SetFieldData with a null pointer instead. bytes must hold at least the field's PhysicalSize.
void TResultRows::WriteColumn(uint16_t number, uint8_t* record, const uint8_t* bytes) {
    const TFieldDescriptor* field = number < InPlace.size() ? InPlace[number] : nullptr;
    if (field == nullptr) {
        Result.SetFieldData(number, record, false, false, bytes);
        return;
    }
    uint8_t* at = record + field->Offset;
    std::memcpy(at + 1, bytes, field->PhysicalSize);
    at[0] = 1;
}

int64_t TResultRows::ApartSum(const TResultField& column, const uint8_t* record) {
    const TColumnBytes sum = ReadColumn(column.AvgSumColumn, record);
    return sum.IsNull ? 0 : LoadI64LE(sum.Bytes);
}

void TResultRows::StoreApartSum(const TResultField& column, uint8_t* record, int64_t sum) {
    uint8_t bytes[8];
    StoreI64LE(bytes, sum);
    WriteColumn(column.AvgSumColumn, record, bytes);
}

// When first is set, target's own contribution opens the group and source is ignored, except by
// RUNSUM. Both values are copied out before anything is written, which lets source and target be
// the same record.
void TResultRows::AccumulateRow(bool first, const uint8_t* source, uint8_t* target) {
    for (const TResultField* column : Aggregates) {
        const uint8_t kind = column->AggregateKind;
        const uint16_t number = column->ColumnNumber;
        const TColumnBytes from = ReadColumn(number, source);
        TColumnBytes into = ReadColumn(number, target);
        // With group totals 10 and 5, the first group of the pass stays at 10. The second opens
        // with, say, 2, takes 10 from the group before to give 12, and its next record of 3 brings
        // it to 15.
        const bool adds = !first || (Query.FirstGroupPending == 0 && kind == AggregateKind::RunSum);
        const bool apart = kind == AggregateKind::Avg && column->AvgSumColumn != 0;
        bool counted = false;
        if (adds) {
            if (!from.IsNull) {
                if (apart) {
                    // The addition is done in 64 bits: 3000 values of 730000 make 2190000000,
                    // beyond the int32_t maximum of 2147483647.
                    StoreApartSum(*column, target,
                                  ApartSum(*column, target) + LoadI32LE(from.Bytes));
                    // Here the visible column only shows that the group has a value; the sum to be
                    // averaged is in the hidden column.
                    if (into.IsNull) std::memcpy(into.Bytes, from.Bytes, sizeof into.Bytes);
                } else {
                    SqlAggregate::AccumulateAggregate(kind, column->ResultType, into.IsNull,
                                                      into.Bytes, from.Bytes, column->ResultScale);
                }
                into.IsNull = false;
                counted = true;
            }
        } else {
            // A COUNT that has met only NULLs must read 0, while other aggregates stay NULL until
            // a value arrives.
            if (kind == AggregateKind::Count && into.IsNull) {
                std::memset(into.Bytes, 0, 4);
                into.IsNull = false;
            }
            // Seeds the hidden sum with the opening record's own value, or 0 for NULL, so that
            // later additions have a defined start.
            if (apart) StoreApartSum(*column, target, into.IsNull ? 0 : LoadI32LE(into.Bytes));
            counted = !into.IsNull;
        }
        if (!into.IsNull) WriteColumn(number, target, into.Bytes);
        // Counts values, not records: 4, NULL and 8 give a sum of 12 and a count of 2, thus an
        // average of 6.
        if (kind == AggregateKind::Avg && counted) {
            TColumnBytes count = ReadColumn(column->AvgCountColumn, target);
            SqlAggregate::AccumulateAggregate(AggregateKind::Count, FieldType::Integer,
                                              count.IsNull, count.Bytes, count.Bytes, 0);
            WriteColumn(column->AvgCountColumn, target, count.Bytes);
        }
    }
    // Cleared after the loop, so that all RUNSUM columns of this call see the same state. It has
    // to be set again before another pass, or its first group would add in source's total.
    Query.FirstGroupPending = 0;
}

// source and target may be one record, so sum, count and hidden sum are read before the average
// overwrites the column. Run it once per finished group: a second run in place would take the
// average for a sum.
void TResultRows::FinishAverages(const uint8_t* source, uint8_t* target) {
    for (const TResultField* column : Aggregates) {
        if (column->AggregateKind != AggregateKind::Avg) continue;
        const TColumnBytes sum = ReadColumn(column->ColumnNumber, source);
        const TColumnBytes count = ReadColumn(column->AvgCountColumn, source);
        const int64_t apart = column->AvgSumColumn != 0 ? ApartSum(*column, source) : 0;
        const int32_t n = count.IsNull ? 0 : LoadI32LE(count.Bytes);
        // No day is numbered 0: a DATE average of no values has none.
        if (n == 0 && column->ResultType == FieldType::Date) {
            Result.SetFieldData(column->ColumnNumber, target, false, false, nullptr);
            continue;
        }
        uint8_t average[ValueSize] = {};
        SqlAggregate::FinishAverage(column->ResultType, column->ResultScale, sum.Bytes, apart,
                                    n, average);
        Result.SetFieldData(column->ColumnNumber, target, false, false, average);
    }
}

// Touches COUNT columns only; other aggregates keep what the record already holds.
void TResultRows::ZeroCounts(uint8_t* record) {
    const uint8_t zero[8] = {};
    for (const TResultField* column : Aggregates)
        if (column->AggregateKind == AggregateKind::Count)
            Result.SetFieldData(column->ColumnNumber, record, false, false, zero);
}

// query must point to a TDataQuery, as the trees are prepared with &Query. Source is saved and put
// back around the call, because the same prepared token is evaluated again for later records and
// must keep it unchanged.
void TResultRows::GetResultColumnValue(void* query, const uint8_t* record, TExpToken& value) {
    auto* owner = static_cast<TDataQuery*>(query);
    void* source = value.Source;
    TDataCursor::GetFilterColumnValue(owner->ResultCursor, record, value);
    value.Source = source;
}

}  // namespace quarne
