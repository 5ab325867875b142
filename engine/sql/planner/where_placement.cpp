// WHERE placement: every condition that names one table becomes a filter on that table's
// cursor where the rules allow, else part of the WHERE residue tested per joined row. Two
// passes run around the join optimiser: the first installs what the indexes answer, so the
// optimiser counts narrowed views; the second places the rest. The WHERE tree itself is
// never consumed: each placed condition is a prepared copy.
#include "engine/expr/binder.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/planner/key_range.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

bool IsPredicateCode(uint8_t code) {
    switch (code) {
        case ExpOpCode::Like:
        case ExpOpCode::NotLike:
        case ExpOpCode::InList:
        case ExpOpCode::NotInList:
        case ExpOpCode::InSubSelect:
        case ExpOpCode::NotInSubSelect:
        case ExpOpCode::Between:
        case ExpOpCode::NotBetween: return true;
        default: return false;
    }
}

// A placed copy lives for one run only, built after the parameters were bound: its "?"
// constants hold this run's values and are constants like any other, so that an index can
// answer the condition (the filter optimiser leaves a marker, whose value may change, alone).
void TakeMarkersAsConstants(TExpToken* node) {
    if (node == nullptr) return;
    if (node->Kind == ExpNodeKind::Constant) node->IsParameter = 0;
    TakeMarkersAsConstants(node->Left);
    TakeMarkersAsConstants(node->Right);
    TakeMarkersAsConstants(node->Third);
    for (TExpToken* argument : node->Arguments) TakeMarkersAsConstants(argument);
}

}  // namespace

void TDataQuery::DropJoinFilters(bool keepRanges) {
    for (const auto& table : SourceTables)
        for (const auto& link : table->Joins) link->DropFilter();
    for (const auto& table : SourceTables) {
        if (keepRanges)
            table->KeyRange->MarkStale(this);
        else if (table->Cursor != nullptr)
            table->KeyRange->Release(*table->Cursor, this);
        // A cursor without filters has nothing to drop (and need not find its place again).
        TDataCursor* cursor = table->Cursor.get();
        if (cursor != nullptr && cursor->IsOpen() && (cursor->IsRemote() || cursor->GetFilterCount() != 0))
            cursor->DropFilter(nullptr);
        table->AtEnd = 0;
    }
    ResultFilter = nullptr;
    WhereFilter = nullptr;
}

void TDataQuery::ReleaseStaleRanges() {
    for (const auto& table : SourceTables)
        if (table->Cursor != nullptr) table->KeyRange->ReleaseStale(*table->Cursor, this);
}

void TDataQuery::PlanRun() {
    DropJoinFilters();
    WhereResidue.reset();
    HasResidualWhere = 0;
    CheckTargetDrives();
    BindWhere();
    BindJoinResidue();
    BindJoinConditions();
    ApplyWhere(1);
    if (HasJoins != 0 && CanOptimizeJoins()) OptimizeJoins();
    ApplyWhere(0);
    CheckTargetDrives();
}

void TDataQuery::ApplyWhere(int pass) {
    if (Where != nullptr) PlaceCondition(pass, Where.get());
}

TSourceTable& TDataQuery::NamedTable(const std::string& name) const {
    TSourceTable* table = FindSourceTable(name);
    if (table == nullptr)
        RaisePlan("Table correlation name '" + name +
                  "' referenced in WHERE clause is not defined in the FROM clause");
    return *table;
}

void TDataQuery::PlaceCondition(int pass, TExpToken* node) {
    if (node == nullptr) return;
    std::string name;
    if (node->Kind == ExpNodeKind::Unary) {
        if (!ConditionTableName(node->Left, name) && !HasJoinComparison(node->Left))
            PushDownCondition(pass, node, NamedTable(name));
        else
            PlaceCondition(pass, node->Left);
        return;
    }
    if (node->Kind == ExpNodeKind::Binary &&
        (node->Code == ExpOpCode::And || node->Code == ExpOpCode::Or)) {
        std::string left, right;
        const bool leftSingle = !ConditionTableName(node->Left, left) && !HasJoinComparison(node->Left);
        const bool rightSingle =
            !ConditionTableName(node->Right, right) && !HasJoinComparison(node->Right);
        // An ON condition and a WHERE condition stay apart even on one table: the ON's
        // decides which rows of an outer join's table match, the WHERE's is tested after
        // the missing ones are supplied as NULLs.
        const auto placed = [](const TExpToken* side) { return side != nullptr && side->Placed != 0; };
        const bool sameClause = placed(node->Left) == placed(node->Right);
        if (leftSingle && rightSingle && sameClause &&
            (left == right || left.empty() || right.empty())) {
            PushDownCondition(pass, node, NamedTable(left.empty() ? right : left));
            return;
        }
        PlaceCondition(pass, node->Left);
        PlaceCondition(pass, node->Right);
        return;
    }
    if (IsComparisonNode(node)) {
        const bool leftColumn = ReferencesColumn(node->Left);
        const bool rightColumn = ReferencesColumn(node->Right);
        std::string left, right;
        const bool leftMultiple = ConditionTableName(node->Left, left);
        const bool rightMultiple = ConditionTableName(node->Right, right);
        if (leftColumn && rightColumn) {
            if (leftMultiple || rightMultiple || left != right) RaisePlan("Internal table filter error");
            PushDownCondition(pass, node, NamedTable(left));
        } else if (leftColumn || rightColumn) {
            if (leftColumn ? leftMultiple : rightMultiple) RaisePlan("Internal table filter error");
            PushDownCondition(pass, node, NamedTable(leftColumn ? left : right));
        } else {
            PushDownCondition(pass, node, NamedTable({}));
        }
        return;
    }
    if (node->Kind == ExpNodeKind::Predicate && IsPredicateCode(node->Code)) {
        if (ConditionTableName(node->GetArgument(0), name)) RaisePlan("Internal table filter error");
        PushDownCondition(pass, node, NamedTable(name));
        return;
    }
    // A boolean function call or constant where a condition stands restricts the rows too:
    // on the one table it names, else (several tables) per joined row.
    if ((node->Kind == ExpNodeKind::Function || node->Kind == ExpNodeKind::Constant) &&
        node->DataType == FieldType::Boolean) {
        if (!ConditionTableName(node, name))
            PushDownCondition(pass, node, NamedTable(name));
        else if (pass == 0)
            AddWhereResidue(PrepareExpression(node, this, &GetSourceColumnValue, true, false,
                                              LanguageId, SortId));
    }
}

void TDataQuery::PushDownCondition(int pass, TExpToken* node, TSourceTable& table) {
    // One filter is enough where it is placed at once: the first pass installs it, the
    // second leaves it.
    const bool atOnce = ResultIsSourceCursor != 0 || SingleCount != 0 || node->Placed != 0;
    if (atOnce && pass != 1) return;
    // A condition the key range takes needs no count of the index's keys: it is placed by
    // the first pass, as the conditions the indexes answer are, and the second passes it by.
    if (pass == 0 && table.KeyRange->TakenFor(this, node)) return;
    TTokenTreePtr copy(PrepareExpression(node, this, &GetSourceColumnValue, true, false,
                                         LanguageId, SortId));
    // Each execution places fresh copies, so a bound marker is a constant for this run and
    // the indexes may answer it (a live result's cursor maps its shown fields to the table's).
    TakeMarkersAsConstants(copy.get());
    if (atOnce) {
        InstallWhereFilter(std::move(copy), table);
        return;
    }
    if (pass == 1 && !(HasJoins != 0 && IsLeftJoinTarget(nullptr, table)) &&
        TakeKeyRange(*copy, table, node))
        return;
    const uint8_t level = table.Cursor->AnalyzeOptimization(copy.get(), true, true);
    if (level == 0) {
        if (pass == 1) return;
        if (HasJoins == 0 || IsInnerJoinTarget(nullptr, table) || IsLeftJoinTarget(nullptr, table)) {
            AddWhereResidue(copy.release());
            return;
        }
        InstallWhereFilter(std::move(copy), table);
        return;
    }
    if (pass == 0) return;
    if (HasJoins != 0 && IsLeftJoinTarget(nullptr, table)) {
        AddWhereResidue(copy.release());
        return;
    }
    InstallWhereFilter(std::move(copy), table);
}

bool TDataQuery::TakeKeyRange(const TExpToken& copy, TSourceTable& table, const TExpToken* node) {
    // One condition of a run only: a second would replace the first's range. The target of
    // UPDATE and DELETE may be walked in any order: the records it reaches are put back in
    // natural order before they change.
    const bool anyOrder = (StatementType == SqlStatementType::Update ||
                           StatementType == SqlStatementType::Delete) &&
                          &table == DrivingTable;
    return !table.KeyRange->SetInThisRun(this) &&
           table.KeyRange->Apply(*table.Cursor, copy, this, anyOrder, node);
}

void TDataQuery::InstallWhereFilter(TTokenTreePtr copy, TSourceTable& table) {
    // A run of keys of the index the cursor is read in needs no filter.
    if (TakeKeyRange(*copy, table, nullptr)) return;
    TDataCursor::TFilterRequest request;
    request.Tree = copy.release();
    request.OwnsTree = true;
    WhereFilter = table.Cursor->AddFilter(request);
    table.Cursor->ActivateFilter(WhereFilter);
}

}  // namespace quarne
