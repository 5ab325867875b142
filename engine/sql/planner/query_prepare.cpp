// TDataQuery's preparation: opening the tables, the steps of each statement type, and the
// decision whether a SELECT hands the caller a source table's own cursor (live) or fills a
// result table (canned), with the ORDER BY served by an index.
#include <algorithm>
#include <string>

#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// The ORDER BY index match compares at most this many items: an index has no more fields.
constexpr size_t MaxOrderItems = MaxIndexFields;

// Tests ResultType rather than DataType, so an aggregate counts by what it yields: COUNT over a
// BLOB column has become Integer in TypeResultColumns and passes the ORDER BY, GROUP BY and
// DISTINCT checks.
bool IsBlobColumn(const TResultField& column) {
    return column.ResultType == FieldType::Blob;
}

}  // namespace

// UPDATE and DELETE share one path, as both change a single target table. The schema statements
// open no source table here and get only a result cursor; a type not listed prepares nothing.
void TDataQuery::Prepare() {
    switch (StatementType) {
        case SqlStatementType::Select: PrepareSelect(); break;
        case SqlStatementType::Insert: PrepareInsert(); break;
        case SqlStatementType::Update:
        case SqlStatementType::Delete: PrepareChange(); break;
        case SqlStatementType::CreateTable:
        case SqlStatementType::AlterTable:
        case SqlStatementType::DropTable:
        case SqlStatementType::CreateIndex:
        case SqlStatementType::DropIndex: CreateResultCursor(false); break;
        default: break;
    }
}

// The result columns must be complete before the live decision, because grouping, calculated
// columns and BLOBs all bear on it. The live branch returns early with the driving table's own
// cursor; everything below it prepares a result table.
void TDataQuery::PrepareSelect() {
    // With a GROUP BY the DISTINCT is dropped, so the later steps follow the grouping alone. This
    // runs before the single-group test, so SELECT DISTINCT COUNT(*) keeps its Distinct flag.
    if (Distinct != 0 && Grouped != 0) Distinct = 0;
    // The tables must be open first: "*" is expanded from the fields their cursors report.
    OpenSourceTables();
    BuildResultColumns();
    OpenIdentityTables();
    if (Grouped == 0) {
        if (HavingGiven != 0)
            RaisePlan("A GROUP BY clause must exist in order to use the HAVING clause");
        SingleGroup = IsSingleGroup() ? 1 : 0;
        // Set before MatchOrderByIndex and IsLiveResult, which both refuse a grouped query: SELECT
        // MAX(a) FROM t must produce one computed row, not the rows of t.
        if (SingleGroup != 0) Grouped = 1;
    }
    SingleCount = IsSingleCount() ? 1 : 0;
    // Has to precede IsLiveResult, which accepts an ORDER BY only when this call has set
    // OrderByFromIndex.
    if (RequestLive != 0) MatchOrderByIndex();
    if (IsLiveResult()) {
        ResultIsSourceCursor = 1;
        LiveResult = 1;
        if (HasWhere != 0) AnalyzeJoins();
        SortSourceTables();
        DrivingTable = SourceTables.front().get();
        // The cursor of a subquery or a UNION part is not marked as a result cursor, and its
        // table's open count is left alone.
        if (IsSubQuery == 0 && IsUnionPart == 0) {
            // From here on the cursor serves the caller like any cursor on its table.
            DrivingTable->Cursor->SetResultCursor(true);
            if (DrivingTable->Cursor->GetTable() != nullptr)
                DrivingTable->Cursor->GetTable()->IncOpenCount();
        }
        InstallLiveFields();
        ResultCursor = DrivingTable->Cursor.get();
        // When an ORDER BY was matched, this slot makes the cursor deliver the rows in the asked
        // order, so the live result needs no sort.
        ResultCursor->SwitchIndex(OrderByIndexSlot);
        return;
    }
    LiveResult = 0;
    ResultIsSourceCursor = 0;
    AllocateRecordBuffers();
    LinkFromList();
    if (HasWhere != 0) AnalyzeJoins();
    if (HasHaving != 0) {
        // The aggregates first: their arguments name source columns, which the HAVING
        // binding (against the result columns) cannot resolve.
        BindHavingAggregates();
        BindHaving();
    }
    // The sort comes before the driving table is chosen, because front() is the driving table only
    // once the list is in JoinLevel order.
    SortSourceTables();
    DrivingTable = SourceTables.front().get();
    PruneJoinLinks();
    if (HasOrderBy != 0) ResolveOrderBy();
    // A single group has Grouped set but no GROUP BY list to resolve, so it goes on to the
    // DISTINCT test instead.
    if (Grouped != 0 && SingleGroup == 0)
        ResolveGroupBy(GroupByList);
    else if (Distinct != 0)
        CheckDistinct();
    CreateResultCursor(false);
    CreateResultTable();
}

// The target's rights are checked before any value is built. For INSERT ... SELECT the values are
// built next, so that resolving the fields and checking the values come after it in both forms of
// the statement.
void TDataQuery::PrepareInsert() {
    OpenSourceTables();
    AllocateRecordBuffers();
    DrivingTable = SourceTables.front().get();
    CheckDatabaseRights(*this, DrivingTable->Directory);
    if (InsertSelect != 0) BuildInsertSelectValues();
    ResolveUpdateFields(true);
    CheckUpdateValues();
    OpenIdentityTables();
}

// Works out the join order as a SELECT does, but the target table has to stay the driving one, so
// it is moved to the front before the links are made and verified again after the sort.
void TDataQuery::PrepareChange() {
    OpenSourceTables();
    AllocateRecordBuffers();
    // The named target is changed, whatever the join order: it goes first in the list so
    // that the links and levels start from it.
    TSourceTable* target = TextFirstTable();
    // The target pointer comes from this same list, so the search finds it as long as the
    // statement has at least one source table; the rotate below relies on that when it forms at +
    // 1.
    auto at = std::find_if(SourceTables.begin(), SourceTables.end(),
                           [&](const auto& t) { return t.get() == target; });
    // Moves only the target and keeps the others in order: with target T, the list A, T, B becomes
    // T, A, B.
    std::rotate(SourceTables.begin(), at, at + 1);
    // OpenSourceTables numbered the levels by the old order. Without renumbering, SortSourceTables
    // would put the tables back as they were.
    for (size_t i = 0; i < SourceTables.size(); ++i)
        SourceTables[i]->JoinLevel = static_cast<uint16_t>(i + 1);
    LinkFromList();
    if (HasWhere != 0) AnalyzeJoins();
    if (HasHaving != 0) {
        // The aggregates first: their arguments name source columns, which the HAVING
        // binding (against the result columns) cannot resolve.
        BindHavingAggregates();
        BindHaving();
    }
    KeepTargetDriving();
    SortSourceTables();
    DrivingTable = SourceTables.front().get();
    // Can only be asked after the sort, since DrivingTable is whatever table ended up with the
    // lowest level.
    CheckTargetDrives();
    CheckDatabaseRights(*this, DrivingTable->Directory);
    PruneJoinLinks();
    // A DELETE assigns no fields, so it has nothing to resolve or check here.
    if (StatementType == SqlStatementType::Update) {
        ResolveUpdateFields(false);
        CheckUpdateValues();
    }
    OpenIdentityTables();
}

// Goes by Position, not by place in the list, because sorting and rotating reorder the list. An
// empty list gives nullptr.
TSourceTable* TDataQuery::TextFirstTable() const {
    TSourceTable* first = nullptr;
    for (const auto& table : SourceTables)
        if (first == nullptr || table->Position < first->Position) first = table.get();
    return first;
}

// Gives the tables their starting levels 1, 2, 3 in list order, which SortSourceTables later sorts
// by.
void TDataQuery::OpenSourceTables() {
    for (size_t i = 0; i < SourceTables.size(); ++i) {
        TSourceTable& table = *SourceTables[i];
        table.JoinLevel = static_cast<uint16_t>(i + 1);
        table.Open(*this, RequestLive != 0);
        // Only the first table supplies the default language and sort, and only where the
        // statement gave none; the tables after it do not change them. The cursor is read here, so
        // the table must already be open.
        if (i != 0) continue;
        if (LanguageGiven == 0) LanguageId = table.Cursor->GetLanguageId();
        if (SortGiven == 0) SortId = table.Cursor->GetSortId();
    }
}

// Tables that already have a cursor are skipped, so a repeated call opens none of them twice. They
// are opened without the live request, whatever the query asked for.
void TDataQuery::OpenIdentityTables() {
    for (const auto& table : IdentityTables)
        if (table->Cursor == nullptr) table->Open(*this, false);
}

void TDataQuery::AllocateRecordBuffers() {
    for (const auto& table : SourceTables) table->AllocateRecordBuffer();
}

// True when there is at least one aggregate and each other column is an expression that names no
// column. COUNT(*), 5 is a single group; COUNT(*), a and COUNT(*), a + 1 are not. It relies on
// TypeResultColumns having cleared Calculated for bare columns.
bool TDataQuery::IsSingleGroup() const {
    // Constants alone are no group: SELECT 1 FROM t gives a row per record.
    bool aggregate = false;
    for (const auto& column : ResultColumns) {
        if (column->AggregateKind != AggregateKind::None) {
            aggregate = true;
            continue;
        }
        if (column->Calculated == 0 || column->Expression == nullptr ||
            ReferencesColumn(column->Expression.get()))
            return false;
    }
    return aggregate;
}

// CountStar is set by NameResultColumns, so this must run after BuildResultColumns. A WHERE is not
// looked at, so the flag alone does not say that every record counts.
bool TDataQuery::IsSingleCount() const {
    return SourceTables.size() == 1 && ResultColumns.size() == 1 &&
           ResultColumns.front()->AggregateKind == AggregateKind::Count &&
           ResultColumns.front()->CountStar != 0;
}

// Compares the table and database names and ignores the correlation name, so a table read under an
// alias is still found.
bool TDataQuery::ReadsTable(const std::string& databaseName, const std::string& tableName) const {
    for (const auto& table : SourceTables)
        if (SameText(table->TableName, tableName) && SameText(table->DatabaseName, databaseName))
            return true;
    return false;
}

// Live means the caller gets the table's cursor itself, so whatever changes, combines, limits or
// reorders rows rules it out. A Top of -1 stands for no limit; every other value, 0 included,
// leads to a result table.
bool TDataQuery::IsLiveResult() const {
    if (RequestLive == 0 || !TargetName.empty() || Distinct != 0 || HasJoins != 0 ||
        Grouped != 0 || HavingGiven != 0 || HasCalculatedBlob != 0 || Top != -1)
        return false;
    // Reads the outcome of MatchOrderByIndex: an ORDER BY that no index serves has to be sorted in
    // a result table.
    if (HasOrderBy != 0 && OrderByFromIndex == 0) return false;
    TDataQuery* master = Statement->GetMasterQuery();
    // The master query can be live only if the statement counts no more than one query; any other
    // query is judged by its own UNION flag.
    if (this != master ? HasUnion != 0 : Statement->QueryCount() > 1) return false;
    if (IsSubQuery != 0 && HasCalculatedColumns != 0) return false;
    // The SELECT of an INSERT that reads the target is a snapshot: it would read the rows
    // it appends.
    if (master != nullptr && master != this && master->StatementType == SqlStatementType::Insert &&
        master->SourceQuery == this && !master->SourceTables.empty()) {
        const TSourceTable& target = *master->SourceTables.front();
        if (ReadsTable(target.DatabaseName, target.TableName)) return false;
    }
    return true;
}

// Describes the ORDER BY as if it were an index and looks for a real index that gives the same
// order. Bad column names and numbers raise an error here even when the query cannot be live for
// other reasons.
void TDataQuery::MatchOrderByIndex() {
    OrderByCalculated = 0;
    // Cleared first, so every early return below means that no index was found.
    OrderByFromIndex = 0;
    if (SourceTables.empty()) return;
    TSourceTable& table = *SourceTables.front();
    TIndexDescriptor candidate;
    // With 3 indexes reported the name becomes ___Internal___4, cut to the longest name an index
    // may have.
    candidate.Name = std::to_string(table.Cursor->GetIndexCount() + 1);
    candidate.Name = ("___Internal___" + candidate.Name).substr(0, IndexNameLength);
    candidate.CaseInsensitive = OrderByNoCase;
    candidate.Temporary = 1;
    // An ORDER BY longer than an index can come from no index; its items are still checked.
    const bool tooLong = OrderByList.size() > MaxOrderItems;
    candidate.FieldCount = static_cast<uint8_t>(std::min(OrderByList.size(), MaxOrderItems));
    // An empty list must not count as descending, hence the start value; one ascending item is
    // enough to clear it.
    bool allDescending = !OrderByList.empty();
    for (size_t i = 0; i < OrderByList.size(); ++i) {
        TOrderByField& item = *OrderByList[i];
        uint16_t number = 0;
        const TResultField* column = nullptr;
        // A ColumnNumber of 0 means the item was given by name. Numbers start at 1, so ORDER BY 2
        // reads ResultColumns[1].
        if (item.ColumnNumber != 0) {
            if (item.ColumnNumber > ResultColumns.size())
                RaisePlan("Invalid column number '" + std::to_string(item.ColumnNumber) +
                          "' specified in ORDER BY clause");
            column = ResultColumns[item.ColumnNumber - 1].get();
        } else {
            column = FindResultColumn(true, item.ColumnName, number, item.CorrelationName);
            if (column == nullptr)
                RaisePlan("Invalid column name '" + item.ColumnName +
                          "' or table correlation name '" + item.CorrelationName +
                          "' specified in ORDER BY clause");
        }
        // No index can serve a calculated column, so the search ends here. Items after it are not
        // lost: the result is then built as a table, and ResolveOrderBy checks the whole list.
        if (column->Calculated != 0) {
            OrderByCalculated = 1;
            break;
        }
        if (item.Descending == 0) allDescending = false;
        // The candidate's arrays have no room beyond this point, but the loop goes on so that the
        // remaining items are still looked up.
        if (i >= MaxOrderItems) continue;
        candidate.FieldNumbers[i] = table.FieldNumberByName(column->ColumnName);
        candidate.FieldDescending[i] = item.Descending;
    }
    // ORDER BY a DESC, b DESC makes a wholly descending candidate; a DESC, b leaves Descending at
    // 0 and depends on the flag of each field.
    if (OrderByCalculated == 0) candidate.Descending = allDescending ? 1 : 0;
    // Placed after the loop so that the items have been checked by the time these cases, which
    // need a result table anyway, give up on an index.
    if (HasOrderBy == 0 || Distinct != 0 || HasJoins != 0 || Grouped != 0 || HavingGiven != 0 ||
        OrderByCalculated != 0 || !TargetName.empty() || tooLong)
        return;
    const uint8_t secondary = table.Cursor->GetIndexCount();
    // The bound is inclusive because the primary index has a slot besides the secondary ones: a
    // count of 2 tries slots 0, 1 and 2. The first match is taken.
    for (uint8_t slot = 0; slot <= secondary; ++slot) {
        if (slot == PrimaryIndexSlot && table.Cursor->GetTable() != nullptr &&
            table.Cursor->GetTable()->HasNoPrimaryIndex())
            continue;
        const TIndexDescriptor index = table.Cursor->GetIndexDescriptor(slot);
        if (IndexMatchesOrder(table, candidate, true, index)) {
            OrderByFromIndex = 1;
            OrderByIndexSlot = slot;
            return;
        }
    }
}

// The ORDER BY must be the leading part of the index: an index on a, b, c serves ORDER BY a, b but
// not ORDER BY b or a, c.
bool TDataQuery::IndexMatchesOrder(const TSourceTable& table, const TIndexDescriptor& candidate,
                                   bool prefixAllowed, const TIndexDescriptor& index) const {
    bool hasString = false;
    // Case matters only if a string field takes part, so a purely numeric order may use an index
    // of either kind. A field number of 0 ends the list.
    for (size_t i = 0; i < MaxOrderItems && candidate.FieldNumbers[i] != 0; ++i) {
        const TFieldDescriptor* field = table.Cursor->FieldDescriptorAt(candidate.FieldNumbers[i]);
        if (field != nullptr && field->FieldType == FieldType::String) {
            hasString = true;
            break;
        }
    }
    if (!prefixAllowed && candidate.FieldCount != index.FieldCount) return false;
    if (candidate.FieldCount > index.FieldCount) return false;
    // The whole-index flags must agree before single fields are compared. ORDER BY a DESC
    // therefore does not match an index that marks a descending only through its field flag.
    if (candidate.Descending != index.Descending) return false;
    if (hasString && candidate.CaseInsensitive != index.CaseInsensitive) return false;
    // A wholly descending index reads every field descending, as the key layout does.
    const auto direction = [](const TIndexDescriptor& d, size_t i) {
        return d.Descending != 0 || d.FieldDescending[i] != 0;
    };
    for (size_t i = 0; i < MaxOrderItems && candidate.FieldNumbers[i] != 0; ++i) {
        if (index.FieldNumbers[i] != candidate.FieldNumbers[i] ||
            direction(index, i) != direction(candidate, i))
            return false;
    }
    // A candidate without fields would pass all the comparisons above, so at least one real field
    // is required.
    return candidate.FieldCount > 0 && candidate.FieldNumbers[0] != 0;
}

// Leaves each item with a column number, which ComputeOrderMatchesGrouping later compares. A
// number that names a BLOB column is refused like one out of range.
void TDataQuery::ResolveOrderBy() {
    if (OrderByList.size() > static_cast<size_t>(SqlLimit::MaxColumns))
        RaisePlan("Maximum number of columns (1024) in ORDER BY clause exceeded");
    for (const auto& item : OrderByList) {
        if (item->ColumnNumber != 0) {
            // The range test must stay first, as it guards the index into ResultColumns.
            if (item->ColumnNumber > ResultColumns.size() ||
                IsBlobColumn(*ResultColumns[item->ColumnNumber - 1]))
                RaisePlan("Invalid column number '" + std::to_string(item->ColumnNumber) +
                          "' specified in ORDER BY clause");
            continue;
        }
        uint16_t number = 0;
        if (FindResultColumn(false, item->ColumnName, number, item->CorrelationName) == nullptr)
            RaisePlan("Invalid column name '" + item->ColumnName + "' or table correlation name '" +
                      item->CorrelationName + "' specified in ORDER BY clause");
        item->ColumnNumber = number;
    }
}

// Turns names into numbers as ResolveOrderBy does, but fetches the column in both cases, so the
// BLOB test at the end covers items given by name and by number.
void TDataQuery::ResolveGroupBy(std::vector<std::unique_ptr<TGroupByField>>& list) {
    if (list.size() > static_cast<size_t>(SqlLimit::MaxColumns))
        RaisePlan("Maximum number of columns (1024) in GROUP BY clause exceeded");
    for (const auto& item : list) {
        const TResultField* column = nullptr;
        if (item->ColumnNumber != 0) {
            if (item->ColumnNumber > ResultColumns.size())
                RaisePlan("Invalid column number '" + std::to_string(item->ColumnNumber) +
                          "' specified in GROUP BY clause");
            column = ResultColumns[item->ColumnNumber - 1].get();
        } else {
            uint16_t number = 0;
            column = FindResultColumn(false, item->ColumnName, number, item->CorrelationName);
            if (column == nullptr)
                RaisePlan("Invalid column name '" + item->ColumnName +
                          "' or table correlation name '" + item->CorrelationName +
                          "' specified in GROUP BY clause");
            item->ColumnNumber = number;
        }
        if (IsBlobColumn(*column))
            RaisePlan("Invalid BLOB column '" + column->ColumnName +
                      "' specified in GROUP BY clause");
    }
}

// DISTINCT compares every result column, so the column limit and the BLOB rule apply to the whole
// list.
void TDataQuery::CheckDistinct() {
    if (ResultColumns.size() > static_cast<size_t>(SqlLimit::MaxColumns))
        RaisePlan("Maximum number of columns (1024) in DISTINCT clause exceeded");
    for (const auto& column : ResultColumns)
        if (IsBlobColumn(*column))
            RaisePlan("Invalid BLOB column '" + column->ColumnName +
                      "' specified in DISTINCT clause");
}

// Tells whether the ORDER BY repeats the order of the grouping itself. Needs the column numbers
// that ResolveOrderBy and ResolveGroupBy fill in. GROUP BY 1, 2 matches ORDER BY 1, 2, but not 2,
// 1, nor 1 alone, nor any descending item.
bool TDataQuery::ComputeOrderMatchesGrouping() const {
    if (Grouped != 0) {
        if (OrderByNoCase != 0 || OrderByList.size() != GroupByList.size()) return false;
        for (size_t i = 0; i < OrderByList.size(); ++i)
            if (OrderByList[i]->ColumnNumber != GroupByList[i]->ColumnNumber ||
                OrderByList[i]->Descending != 0)
                return false;
        return true;
    }
    if (Distinct != 0) {
        // DISTINCT groups by all columns from left to right, so with three result columns only
        // ORDER BY 1, 2, 3 matches.
        if (OrderByNoCase != 0 || OrderByList.size() != ResultColumns.size()) return false;
        for (size_t i = 0; i < OrderByList.size(); ++i)
            if (OrderByList[i]->ColumnNumber != i + 1 || OrderByList[i]->Descending != 0)
                return false;
        return true;
    }
    return false;
}

void TDataQuery::SortSourceTables() {
    // Stable: tables of one level keep the statement's order, so results never depend on
    // the sort.
    std::stable_sort(SourceTables.begin(), SourceTables.end(),
                     [](const auto& a, const auto& b) { return a->JoinLevel < b->JoinLevel; });
    // Closes ties and gaps after the sort: levels 1, 3, 3 become 1, 2, 3, so each level is again
    // the table's place in the list plus one.
    for (size_t i = 0; i < SourceTables.size(); ++i)
        SourceTables[i]->JoinLevel = static_cast<uint16_t>(i + 1);
}

}  // namespace quarne
