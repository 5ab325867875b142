// TDataQuery's name lookups, the resolvers it hands the binder, the binding of its clauses
// and the value callback every tree of a query is evaluated with.
#include <algorithm>
#include <cstring>

#include "engine/expr/binder.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// What the binder asks of an SQL query: sub-select columns and the tables of LASTAUTOINC.
class TQueryBindHooks final : public TBindQueryHooks {
public:
    explicit TQueryBindHooks(TDataQuery& query) : Query(query) {}
    int32_t SubSelectColumnCount(TDataQuery& query) override {
        return static_cast<int32_t>(query.ResultColumns.size());
    }
    bool BindSubSelectColumn(TDataQuery& query, TExpToken& node) override {
        return TDataQuery::BindSubSelectColumn(query, node);
    }
    // The table goes to IdentityTables rather than SourceTables, so column lookup and the join
    // walk do not see it. The query owns it; the returned pointer stays valid while the list
    // grows, because the list holds pointers.
    TAutoIncSource* AddSourceTable(const std::string& tableName) override {
        auto table = std::make_unique<TSourceTable>(&Query);
        table->SetTableName(tableName);
        Query.IdentityTables.push_back(std::move(table));
        return Query.IdentityTables.back().get();
    }

private:
    TDataQuery& Query;
};

// The query's Statement must be set; a statement without a directory gives an empty name.
std::string DatabaseNameOf(const TDataQuery& query) {
    TDataDirectory* directory = query.Statement->GetDirectory();
    return directory != nullptr ? directory->GetDirectoryName() : std::string();
}

void FillFromField(TExpToken& node, const TFieldDescriptor& field) {
    node.DataType = field.FieldType;
    node.SubType = field.SubType;
    // A size of 0 is raised to 1, so a bound node has room for at least one byte.
    node.SetSize(std::max<int32_t>(field.PhysicalSize, 1));
    node.Scale = field.PhysicalScale;
}

// A result column carries two type descriptions. HAVING binds with the Result ones (resultTypes
// true), a sub-select's column with the plain ones.
void FillFromResult(TExpToken& node, const TResultField& column, bool resultTypes) {
    node.DataType = resultTypes ? column.ResultType : column.DataType;
    node.SubType = resultTypes ? column.ResultSubType : column.SubType;
    node.SetSize(std::max<int32_t>(resultTypes ? column.ResultSize : column.Size, 1));
    node.Scale = resultTypes ? column.ResultScale : column.Scale;
}

// The source tables in the order of the statement's text: unqualified names resolve by it
// in every clause, whatever order the joins put the list in.
std::vector<TSourceTable*> InTextOrder(const std::vector<std::unique_ptr<TSourceTable>>& tables) {
    std::vector<TSourceTable*> ordered;
    for (const auto& table : tables) ordered.push_back(table.get());
    // The sort is stable, so tables with equal positions keep their order in the list. The
    // pointers are borrowed from the query.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TSourceTable* a, const TSourceTable* b) {
                         return a->Position < b->Position;
                     });
    return ordered;
}

}  // namespace

// Finds the table a name belongs to and the column's number in it. An empty name or * asks for the
// table alone and leaves fieldNumber at 0, so a caller that needs a column must check the number
// as well as the pointer.
TSourceTable* TDataQuery::FindSourceColumn(const std::string& correlationName,
                                           const std::string& columnName,
                                           uint16_t& fieldNumber) const {
    fieldNumber = 0;
    const bool anyColumn = columnName.empty() || columnName == "*";
    if (!correlationName.empty()) {
        for (const auto& table : SourceTables) {
            if (!SameText(table->CorrelationName, correlationName)) continue;
            if (anyColumn) return table.get();
            fieldNumber = table->FieldNumberByName(columnName);
            // The first table with this correlation name decides. If it lacks the column the
            // lookup fails, without trying the others.
            return fieldNumber != 0 ? table.get() : nullptr;
        }
        return nullptr;
    }
    if (SourceTables.empty()) return nullptr;
    if (anyColumn) return SourceTables.front().get();
    // For an unqualified name the first table in text order that has the column wins, even if a
    // later one has it too.
    for (TSourceTable* table : InTextOrder(SourceTables)) {
        fieldNumber = table->FieldNumberByName(columnName);
        if (fieldNumber != 0) return table;
    }
    return nullptr;
}

// An empty name means the front table of the list; a name that matches no table gives nullptr.
TSourceTable* TDataQuery::FindSourceTable(const std::string& correlationName) const {
    if (SourceTables.empty()) return nullptr;
    if (correlationName.empty()) return SourceTables.front().get();
    for (const auto& table : SourceTables)
        if (SameText(table->CorrelationName, correlationName)) return table.get();
    return nullptr;
}

// Finds a result column by name; the first match in list order wins, and columnNumber is 0 when
// there is none. With a correlation name just the column name is compared. Without one the alias
// counts too, and it matches an aggregate even when includeAggregates is false: for SUM(x) AS
// Total, Total is found either way.
TResultField* TDataQuery::FindResultColumn(bool includeAggregates, const std::string& columnName,
                                           uint16_t& columnNumber,
                                           const std::string& correlationName) const {
    columnNumber = 0;
    for (const auto& column : ResultColumns) {
        const bool eligible = includeAggregates || column->AggregateKind == AggregateKind::None;
        bool found = false;
        if (!correlationName.empty())
            found = eligible && SameText(column->CorrelationName, correlationName) &&
                    SameText(column->ColumnName, columnName);
        else
            found = SameText(column->Alias, columnName) ||
                    (eligible && SameText(column->ColumnName, columnName));
        if (found) {
            columnNumber = column->ColumnNumber;
            return column.get();
        }
    }
    return nullptr;
}

namespace {

// The same argument as written: kinds, operators, names and literal texts. The column's
// argument is bound and the HAVING tree is not yet, so types are not compared.
bool SameArgument(const TExpToken* a, const TExpToken* b) {
    // Two absent operands are equal; an absent one never equals a present one.
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Kind != b->Kind || a->Code != b->Code) return false;
    if (a->Kind == ExpNodeKind::Column) {
        if (!SameText(a->ColumnName, b->ColumnName)) return false;
        // Table names are compared when both sides have one. Binding fills in the name on the
        // result column's side, so SUM(x) in HAVING still matches SUM(o.x) in the select list.
        if (!a->CorrelationName.empty() && !b->CorrelationName.empty() &&
            !SameText(a->CorrelationName, b->CorrelationName))
            return false;
    } else if (a->Kind == ExpNodeKind::Constant && a->Text != b->Text) {
        return false;
    }
    // Operands are compared in their written order, so a + b does not match b + a.
    if (!SameArgument(a->Left, b->Left) || !SameArgument(a->Right, b->Right)) return false;
    if (a->Arguments.size() != b->Arguments.size()) return false;
    for (size_t i = 0; i < a->Arguments.size(); ++i)
        if (!SameArgument(a->Arguments[i], b->Arguments[i])) return false;
    return true;
}

}  // namespace

// Finds the select-list column that already computes this aggregate: same kind, and same argument
// as SameArgument sees it.
TResultField* TDataQuery::FindAggregateColumn(uint8_t kind, const TExpToken* argument) const {
    for (const auto& column : ResultColumns) {
        if (column->AggregateKind != kind || column->Expression == nullptr) continue;
        if (SameArgument(column->Expression->GetArgument(0), argument)) return column.get();
    }
    return nullptr;
}

// Resolver for clauses that read source rows; owner is the query passed to BindExpression. The
// node is written after all checks have passed, so a failed lookup leaves it as it was. A number
// of 0 is refused, because a table without a column cannot be bound.
bool TDataQuery::ResolveSourceColumn(void* owner, TExpToken& node) {
    auto* query = static_cast<TDataQuery*>(owner);
    uint16_t number = 0;
    TSourceTable* table = query->FindSourceColumn(node.CorrelationName, node.ColumnName, number);
    if (table == nullptr || number == 0) return false;
    const TFieldDescriptor* field = table->Cursor->FieldDescriptorAt(number);
    if (field == nullptr) return false;
    // This pointer is what GetSourceColumnValue later uses to find the row, and what the join code
    // compares to tell which table a column reads.
    node.Source = TColumnSource::ToNode(table);
    node.FieldNo = number;
    node.CorrelationName = table->CorrelationName;
    FillFromField(node, *field);
    return true;
}

// Resolver for HAVING, which reads grouped result rows: FieldNo becomes the number of a result
// column, not of a table field. Aggregates are eligible here.
bool TDataQuery::ResolveResultColumn(void* owner, TExpToken& node) {
    auto* query = static_cast<TDataQuery*>(owner);
    uint16_t number = 0;
    TResultField* column =
        query->FindResultColumn(true, node.ColumnName, number, node.CorrelationName);
    if (column == nullptr) return false;
    node.FieldNo = number;
    node.CorrelationName = column->CorrelationName;
    FillFromResult(node, *column, true);
    return true;
}

// Describes a sub-select by its first result column; without one the binding fails.
bool TDataQuery::BindSubSelectColumn(TDataQuery& subQuery, TExpToken& node) {
    if (subQuery.ResultColumns.empty()) return false;
    const TResultField& column = *subQuery.ResultColumns.front();
    // A live result is read from the source table itself, so the column has to be numbered and
    // typed as the table's field. The lookup runs on a separate token, which leaves node untouched
    // if it fails and keeps its own column name in any case.
    if (subQuery.LiveResult != 0) {
        TExpToken probe;
        probe.ColumnName = column.ColumnName;
        probe.CorrelationName = column.CorrelationName;
        if (!ResolveSourceColumn(&subQuery, probe)) return false;
        node.FieldNo = probe.FieldNo;
        node.CorrelationName = probe.CorrelationName;
        node.DataType = probe.DataType;
        node.SubType = probe.SubType;
        node.SetSize(probe.Size);
        node.Scale = probe.Scale;
        return true;
    }
    node.FieldNo = column.ColumnNumber;
    node.CorrelationName = column.CorrelationName;
    FillFromResult(node, column, false);
    return true;
}

// Common path for the boolean clauses. An absent clause is accepted. The type can be checked only
// after BindExpression, since binding is what gives the tree its type; the message is raised for
// anything but Boolean.
void TDataQuery::BindCondition(TExpToken* tree, TColumnResolver resolver, const char* context,
                               const char* message) {
    if (tree == nullptr) return;
    TQueryBindHooks hooks(*this);
    BindExpression(QUARNE_SQLPARSE, DatabaseNameOf(*this), {}, true, true, resolver, this,
                   nullptr, tree, context, &hooks);
    if (tree->DataType != FieldType::Boolean) RaisePlan(message);
}

void TDataQuery::BindWhere() {
    BindCondition(Where.get(), &ResolveSourceColumn, "WHERE or JOIN clause",
                  "WHERE or JOIN clause must be a boolean expression");
}

void TDataQuery::BindJoinResidue() {
    BindCondition(JoinResidue.get(), &ResolveSourceColumn, "WHERE or JOIN clause",
                  "WHERE or JOIN clause must be a boolean expression");
}

// Called by the source tables for each link that has a kind, with the link's own tree. Parent and
// child columns resolve alike, as the resolver searches all source tables.
void TDataQuery::BindJoinCondition(TExpToken* tree) {
    BindCondition(tree, &ResolveSourceColumn, "WHERE or JOIN clause",
                  "WHERE or JOIN clause must be a boolean expression");
}

void TDataQuery::BindJoinConditions() {
    for (const auto& table : SourceTables) table->BindJoinConditions();
}

// BindHavingAggregates has to come first: this resolver looks up result columns by name, and the
// replaced aggregates are found through the alias put in their place.
void TDataQuery::BindHaving() {
    BindCondition(Having.get(), &ResolveResultColumn, "HAVING clause",
                  "HAVING clause must be a boolean expression");
}

void TDataQuery::BindHavingAggregates() {
    if (Having != nullptr) ReplaceHavingAggregates(Having.get(), nullptr);
}

// Turns each aggregate call in the HAVING tree into a reference to the select-list column that
// computes it. Parent links are set again on the way down. An aggregate missing from the select
// list raises an error.
void TDataQuery::ReplaceHavingAggregates(TExpToken* node, TExpToken* parent) {
    if (node == nullptr) return;
    node->Parent = parent;
    if (node->Kind == ExpNodeKind::Function && IsAggregateCode(node->Code)) {
        // Indexed by the distance from ExpFunctionCode::Sum: distance 0 gives Sum, 2 gives Count,
        // 5 gives Avg. The function codes must therefore follow one another in exactly this order,
        // and IsAggregateCode must accept no code beyond them.
        static constexpr uint8_t KindOfCode[] = {AggregateKind::Sum, AggregateKind::RunSum,
                                                 AggregateKind::Count, AggregateKind::Min,
                                                 AggregateKind::Max, AggregateKind::Avg};
        const uint8_t aggregate = KindOfCode[node->Code - ExpFunctionCode::Sum];
        TResultField* column = FindAggregateColumn(aggregate, node->GetArgument(0));
        if (column == nullptr) RaisePlan("Expression in HAVING clause not found in source columns");
        // The node becomes a leaf, so its arguments are freed first and the list is then emptied
        // to leave no pointers to freed tokens. This has to follow the column search, which still
        // compares the argument.
        for (TExpToken*& argument : node->Arguments) FreeTokenTree(argument);
        node->Arguments.clear();
        node->Kind = ExpNodeKind::Column;
        node->Code = 0;
        node->ColumnName = column->Alias;
        node->FieldNo = column->ColumnNumber;
        // Found again by its alias when HAVING is bound.
        node->CorrelationName.clear();
        FillFromResult(*node, *column, true);
        return;
    }
    switch (node->Kind) {
        case ExpNodeKind::Unary: ReplaceHavingAggregates(node->Left, node); break;
        case ExpNodeKind::Binary:
            ReplaceHavingAggregates(node->Left, node);
            ReplaceHavingAggregates(node->Right, node);
            break;
        case ExpNodeKind::Function:
        case ExpNodeKind::Predicate:
            // ABS(SUM(x)) > 5 reads the grouped column as well.
            for (TExpToken* argument : node->Arguments) ReplaceHavingAggregates(argument, node);
            break;
        default: break;
    }
}

// Reads a column from the current row of the table its node points to, ignoring the query and
// record passed in. One tree can therefore mix columns of several tables, which is how a join
// condition sees the parent's values while the child is being restricted.
void TDataQuery::GetSourceColumnValue(void* /*query*/, const uint8_t* /*record*/,
                                      TExpToken& value) {
    auto* table = static_cast<TSourceTable*>(TColumnSource::FromNode(value.Source));
    if (table == nullptr || table->Cursor == nullptr || table->RecordBuffer.empty()) {
        // A node without a table, a cursor or a row buffer yields NULL, with zeroed storage behind
        // it so that Value can still be read.
        value.ReserveValue(TExpToken::DefaultValueSize);
        std::memset(value.Value, 0, static_cast<size_t>(value.ValueCapacity));
        value.IsNull = 1;
        return;
    }
    // Source is kept aside and put back after the call, so the node still points to its table when
    // the next row is evaluated.
    void* source = value.Source;
    TDataCursor::GetFilterColumnValue(table->Cursor.get(), table->RecordBuffer.data(), value);
    value.Source = source;
    // The missing row of an outer join has no identity either.
    if (table->AtEnd != 0 && value.DataType == FieldType::Integer &&
        value.SubType == FieldSubType::AutoInc)
        value.IsNull = 1;
}

}  // namespace quarne
