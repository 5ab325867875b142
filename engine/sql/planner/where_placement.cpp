// WHERE placement: every condition that names one table becomes a filter on that table's
// cursor where the rules allow, else part of the WHERE residue tested per joined row. Two
// passes run around the join optimiser: the first installs what the indexes answer, so the
// optimiser counts narrowed views; the second places the rest. The WHERE tree itself is
// never consumed: each placed condition is a prepared copy.
#include "engine/expr/binder.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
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

}  // namespace

void TDataQuery::DropJoinFilters() {
    for (const auto& table : SourceTables)
        for (const auto& link : table->Joins) link->DropFilter();
    for (const auto& table : SourceTables) {
        if (table->Cursor != nullptr && table->Cursor->IsOpen()) table->Cursor->DropFilter(nullptr);
        table->AtEnd = 0;
    }
    ResultFilter = nullptr;
    WhereFilter = nullptr;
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
    TTokenTreePtr copy(PrepareExpression(node, this, &GetSourceColumnValue, true, false,
                                         LanguageId, SortId));
    const bool atOnce = ResultIsSourceCursor != 0 || SingleCount != 0 || node->Placed != 0;
    if (atOnce) {
        // One filter is enough: the first pass installs it, the second leaves it.
        if (pass == 1) InstallWhereFilter(std::move(copy), table);
        return;
    }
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

void TDataQuery::InstallWhereFilter(TTokenTreePtr copy, TSourceTable& table) {
    TDataCursor::TFilterRequest request;
    request.Tree = copy.release();
    request.OwnsTree = true;
    WhereFilter = table.Cursor->AddFilter(request);
    table.Cursor->ActivateFilter(WhereFilter);
}

}  // namespace quarne
