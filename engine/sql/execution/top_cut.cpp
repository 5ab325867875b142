// The cut of ORDER BY ... TOP while the result table fills (top_cut.h).
#include "engine/sql/execution/top_cut.h"

#include <algorithm>

#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/source_table.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sort_rebuild.h"

namespace quarne {

namespace {

// Spares an ORDER BY ... TOP fill the rows that can no longer be among the first. After each Chunk
// of appended rows the Cut callback sorts and shortens the result, and its last record becomes the
// bound. Admits compares a row's whole sort key with that bound, while TTopSourceGate compares the
// first sort column alone, straight from the source buffer. Without a bound both let rows through.
bool GatedType(uint8_t type) {
    switch (type) {
        case FieldType::SmallInt:
        case FieldType::Word:
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::Float: return true;
        default: return false;
    }
}

}  // namespace

TTopSourceGate::TTopSourceGate(TDataQuery& query, const TDataCursor* result) {
    // A row left unbuilt must be one whose building could not have failed: no computed
    // column is evaluated for it, no BLOB read.
    if (result == nullptr || query.OrderByList.empty() || query.HasCalculatedColumns != 0 ||
        query.HasBlobColumns != 0)
        return;
    const TOrderByField& item = *query.OrderByList.front();
    const TResultField* column = nullptr;
    for (const auto& candidate : query.ResultColumns)
        if (candidate->ColumnNumber == item.ColumnNumber) column = candidate.get();
    if (column == nullptr || column->Calculated != 0 || column->AggregateKind != AggregateKind::None ||
        column->CountStar != 0 || column->Source == nullptr)
        return;
    TSourceTable& table = *column->Source;
    if (table.Cursor == nullptr || table.RecordBuffer.empty()) return;
    const TFieldDescriptor* from = table.Cursor->FieldDescriptorAt(column->FieldNumber);
    const TFieldDescriptor* to = result->FieldDescriptorAt(item.ColumnNumber);
    // Both sides must agree in type, since the single flag Real decides for the row's value and
    // the bound alike which of the two variables is compared.
    if (from == nullptr || to == nullptr || !GatedType(from->FieldType) ||
        from->FieldType != to->FieldType || from->PhysicalSize != to->PhysicalSize ||
        from->Computed != 0 || to->Computed != 0 || from->IsAutoInc() || to->IsAutoInc() ||
        size_t{from->Offset} + 1 + from->PhysicalSize > table.RecordBuffer.size())
        return;
    // The pointer is kept and read again for every row, so RecordBuffer must not be reallocated
    // while the gate is in use.
    Source = table.RecordBuffer.data();
    SourceField = from;
    ResultField = to;
    Descending = item.Descending != 0;
    Real = from->FieldType == FieldType::Float;
}

bool TTopSourceGate::Read(const TFieldDescriptor& field, const uint8_t* record, double& real,
                          int64_t& integer) const {
    const uint8_t* at = record + field.Offset;
    // A zero marker byte means NULL: neither output is touched.
    if (at[0] == 0) return false;
    switch (field.FieldType) {
        // The sign matters when widening: bytes FF FF give -1 here but 65535 as a Word.
        case FieldType::SmallInt: integer = static_cast<int16_t>(LoadU16LE(at + 1)); break;
        case FieldType::Word: integer = LoadU16LE(at + 1); break;
        case FieldType::Integer: integer = LoadI32LE(at + 1); break;
        case FieldType::LargeInt: integer = LoadI64LE(at + 1); break;
        default: real = LoadDoubleLE(at + 1); break;
    }
    return true;
}

void TTopSourceGate::SetBound(const uint8_t* nth) {
    // A NULL in the bounding row leaves the gate open until a later cut supplies a value.
    Bounded = Usable() && Read(*ResultField, nth, RealBound, IntegerBound);
}

bool TTopSourceGate::RowFallsBehind() const {
    if (!Bounded) return false;
    double real = 0;
    int64_t integer = 0;
    // A NULL is not judged here; its place in the order is left to the full key in Admits.
    if (!Read(*SourceField, Source, real, integer)) return false;
    // Strict, because a tie may still win on a later sort column: ascending with bound 50, 51
    // falls behind but 50 does not.
    if (Real) return Descending ? real < RealBound : real > RealBound;
    return Descending ? integer < IntegerBound : integer > IntegerBound;
}

TTopCut::TTopCut(TDataQuery& query, std::function<void()> cut)
    : Result(query.ResultCursor), Cut(std::move(cut)), Top(query.Top),
      Gate(query, query.ResultCursor) {
    // Grouping, DISTINCT and UNION still need the rows a cut would drop, so for them Keys stays
    // null and the cut is off.
    const bool plain = query.Top >= 0 && query.HasOrderBy != 0 && query.OrderMatchesGrouping == 0 &&
                       query.Grouped == 0 && query.Distinct == 0 && query.HasUnion == 0 &&
                       query.IsUnionPart == 0;
    if (!plain || Result == nullptr) return;
    std::vector<TFieldDescriptor> fields;
    for (const auto& item : query.OrderByList) {
        TFieldDescriptor field = Result->GetFieldDescriptor(item->ColumnNumber);
        if (field.IsAutoInc() || field.IsBlob()) return;
        field.Descending = item->Descending != 0 ? 1 : 0;
        fields.push_back(field);
    }
    const std::string table = Result->GetTableName();
    Keys = std::make_unique<TSortKeys>(fields, query.OrderByNoCase != 0, Result->GetLanguageId(),
                                       Result->GetSortId(), Result->GetCursorRecordSize(),
                                       [table](uint16_t code) { RaiseTableError(code, table); });
    // Sorting once per several Tops spreads its cost: Top 1000 asks for 4000 rows between cuts.
    // Beyond 67108864 the factor is dropped, which keeps the product within 32 bits.
    Chunk = std::max<int32_t>(MinChunk, Top > (1 << 26) ? Top : 4 * Top);
    RowKey.resize(Keys->GetKeySize());
    Record.resize(Result->GetCursorRecordSize());
}

TTopCut::~TTopCut() = default;

bool TTopCut::Admits(const uint8_t* row) {
    if (Keys == nullptr || Last.empty()) return true;
    Keys->BuildSortKey(row, RowKey.data());
    // A row equal to the last kept one is refused too, as Top rows at least as good are already
    // stored.
    return Keys->CompareSortKey(RowKey.data(), Last.data(), false) < 0;
}

void TTopCut::Appended() {
    if (Keys == nullptr || ++Pending < Chunk) return;
    Pending = 0;
    Cut();
    // The old bounds go first, so that the early returns below leave no bound rather than a stale
    // one.
    Last.clear();
    Gate.ClearBound();
    if (Top == 0 || Result->GetRecordCount() < Top) return;
    // The result is sorted now, so stepping back from its end reaches the Top-th row.
    Result->SetToEnd();
    if (Result->GetPriorRecord(Record.data()) != 0) return;
    Last.resize(Keys->GetKeySize());
    Keys->BuildSortKey(Record.data(), Last.data());
    Gate.SetBound(Record.data());
}

}  // namespace quarne
