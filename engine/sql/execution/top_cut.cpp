// The cut of ORDER BY ... TOP while the result table fills (top_cut.h).
#include "engine/sql/execution/top_cut.h"

#include <algorithm>

#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/sort_rebuild.h"

namespace quarne {

TTopCut::TTopCut(TDataQuery& query, std::function<void()> cut)
    : Result(query.ResultCursor), Cut(std::move(cut)), Top(query.Top) {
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
    Chunk = std::max<int32_t>(MinChunk, Top > (1 << 26) ? Top : 4 * Top);
    RowKey.resize(Keys->GetKeySize());
    Record.resize(Result->GetCursorRecordSize());
}

TTopCut::~TTopCut() = default;

bool TTopCut::Admits(const uint8_t* row) {
    if (Keys == nullptr || Last.empty()) return true;
    Keys->BuildSortKey(row, RowKey.data());
    return Keys->CompareSortKey(RowKey.data(), Last.data(), false) < 0;
}

void TTopCut::Appended() {
    if (Keys == nullptr || ++Pending < Chunk) return;
    Pending = 0;
    Cut();
    Last.clear();
    if (Top == 0 || Result->GetRecordCount() < Top) return;
    Result->SetToEnd();
    if (Result->GetPriorRecord(Record.data()) != 0) return;
    Last.resize(Keys->GetKeySize());
    Keys->BuildSortKey(Record.data(), Last.data());
}

}  // namespace quarne
