// The join links and the nested loop over them: each child's cursor is filtered by its
// link's condition with the parent's current values filled in, rebuilt for every parent
// row; a LEFT OUTER child without a matching row stands at its end and reads NULL.
#include <cstring>

#include "engine/expr/binder.h"
#include "engine/expr/preparation.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/source_table.h"
#include "engine/sql/planner/key_range.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/field_types.h"

namespace quarne {

// Gives the operator that keeps a comparison true once its operands change sides: 3 < x becomes x
// > 3. This is a mirror, not a negation, so Equal, NotEqual and any other code come back
// unchanged.
uint8_t MirroredOperator(uint8_t code) {
    switch (code) {
        case ExpOpCode::Greater: return ExpOpCode::Less;
        case ExpOpCode::Less: return ExpOpCode::Greater;
        case ExpOpCode::GreaterOrEqual: return ExpOpCode::LessOrEqual;
        case ExpOpCode::LessOrEqual: return ExpOpCode::GreaterOrEqual;
        default: return code;
    }
}

namespace {

// Source text for a comparison code. LessOrEqual has no case of its own and falls to the default,
// so callers must pass a comparison code.
const char* OperatorText(uint8_t code) {
    switch (code) {
        case ExpOpCode::Equal: return "=";
        case ExpOpCode::NotEqual: return "<>";
        case ExpOpCode::Greater: return ">";
        case ExpOpCode::Less: return "<";
        case ExpOpCode::GreaterOrEqual: return ">=";
        default: return "<=";
    }
}

// Whether a column of table stands in the bound tree.
bool ReadsTable(const TExpToken* node, const TSourceTable* table) {
    // The search stops at the first column of table it meets; a missing operand reads nothing.
    // Columns are compared by the address of their source, not by name, so the tree has to be
    // bound before this gives a useful answer.
    if (node == nullptr) return false;
    if (node->Kind == ExpNodeKind::Column)
        return TColumnSource::FromNode(node->Source) == static_cast<const TColumnSource*>(table);
    if (ReadsTable(node->Left, table) || ReadsTable(node->Right, table)) return true;
    for (const TExpToken* argument : node->Arguments)
        if (ReadsTable(argument, table)) return true;
    return false;
}

// Copies a node's own data without its subtree. The links are cleared so that freeing the copy
// cannot reach operands that still belong to the original; the caller attaches new ones.
TExpToken* CopyNodeAlone(const TExpToken& node) {
    TExpToken* copy = NewToken();
    copy->Assign(node);
    copy->Left = copy->Right = copy->Third = nullptr;
    copy->Arguments.clear();
    copy->Parent = nullptr;
    return copy;
}

}  // namespace

// Turns a comparison around in place without changing its truth. Text is rewritten just for the
// ordering operators, since = and <> read the same from both sides.
void SwapComparison(TExpToken& node) {
    std::swap(node.Left, node.Right);
    node.Code = MirroredOperator(node.Code);
    if (node.Code != ExpOpCode::Equal && node.Code != ExpOpCode::NotEqual)
        node.Text = OperatorText(node.Code);
}

// ---- TTableJoin ----

TTableJoin::TTableJoin(TSourceTable* parent, TSourceTable* child, TExpToken* condition,
                       uint8_t kind)
    : Parent(parent), JoinKind(kind), Child(child), Condition(condition) {}

// Child is a plain pointer that DropFilter follows, so a link has to be destroyed while its child
// table still exists.
TTableJoin::~TTableJoin() {
    DropFilter();
}

// Takes ownership of tree and merges it into the link. A null tree changes nothing, not even the
// kind. A link without a kind or a condition simply adopts the tree; otherwise old and new
// conditions become the two sides of one junction.
void TTableJoin::AddCondition(uint8_t kind, TExpToken* tree) {
    if (tree == nullptr) return;
    // The probe was built from the condition as it stood, so it is dropped before the condition
    // changes.
    KeyProbe.reset();
    if (JoinKind == JoinKind::None || Condition == nullptr) {
        if (JoinKind == JoinKind::None) JoinKind = kind;
        Condition.reset(tree);
        return;
    }
    TExpToken* junction = NewToken();
    junction->Kind = ExpNodeKind::Binary;
    // The joining operator comes from the binary node that tree still names as its parent, or is
    // AND without one. That old parent must still be alive here, and it is read before
    // tree->Parent is overwritten below.
    const bool fromParent = tree->Parent != nullptr && tree->Parent->Kind == ExpNodeKind::Binary;
    junction->Code = fromParent ? tree->Parent->Code : ExpOpCode::And;
    junction->Text = fromParent ? tree->Parent->Text : "AND";
    junction->DataType = FieldType::Boolean;
    junction->SetSize(2);
    junction->Left = Condition.release();
    junction->Right = tree;
    junction->Left->Parent = junction;
    tree->Parent = junction;
    Condition.reset(junction);
}

// Builds a new tree for the parent's current row: parts that read no column of the child shrink to
// constants, the rest is copied recursively. The caller owns the result. Condition itself stays
// untouched because the next parent row starts from it again.
TExpToken* TTableJoin::BuildFilterCondition(const TExpToken* node) const {
    TDataQuery& query = *Parent->Query;
    // Evaluates expression with the source tables' current rows and returns a constant typed after
    // model.
    const auto constant = [&](const TExpToken& model, const TExpToken& expression) {
        return EvaluateAsConstant(model, expression, &query, query.LanguageId, query.SortId,
                                  &TDataQuery::GetSourceColumnValue);
    };
    // What reads only the parents' rows is one constant for this parent row: a condition
    // of the ON clause on the preserved table decides whether any child row matches. It is
    // evaluated prepared, as a condition on a row is (a LIKE prefix compares with case).
    if (!ReadsTable(node, Child)) {
        const TTokenTreePtr prepared(PrepareExpression(node, &query,
                                                       &TDataQuery::GetSourceColumnValue, true,
                                                       false, query.LanguageId, query.SortId));
        return constant(*node, *prepared);
    }
    // A comparison that reaches this point is taken to have the child on its right, and is built
    // child first. With a parent quantity of 10, parent.Qty > child.MinQty becomes child.MinQty <
    // 10. The constant takes the type of the child's operand.
    if (IsComparisonNode(node)) {
        TTokenTreePtr left(BuildFilterCondition(node->Right));
        TExpToken* built = CopyNodeAlone(*node);
        built->Left = left.release();
        built->Right = constant(*node->Right, *node->Left);
        built->Left->Parent = built->Right->Parent = built;
        built->Code = MirroredOperator(node->Code);
        if (built->Code != node->Code) built->Text = OperatorText(built->Code);
        return built;
    }
    TExpToken* built = CopyNodeAlone(*node);
    // Owns the half-built copy, so an exception from a nested build or evaluation frees it along
    // with the operands already attached.
    TTokenTreePtr guard(built);
    if (node->Kind == ExpNodeKind::Binary) {
        built->Left = BuildFilterCondition(node->Left);
        built->Left->Parent = built;
        built->Right = BuildFilterCondition(node->Right);
        built->Right->Parent = built;
    } else if (node->Kind == ExpNodeKind::Unary) {
        built->Left = BuildFilterCondition(node->Left);
        built->Left->Parent = built;
    } else if (node->Kind == ExpNodeKind::Function || node->Kind == ExpNodeKind::Predicate) {
        for (const TExpToken* argument : node->Arguments) {
            // A null argument keeps its place so that later arguments do not shift. An argument
            // without any column is evaluated directly; one with a column is built recursively,
            // which still folds it to a constant if the column is not the child's.
            TExpToken* made = argument == nullptr ? nullptr
                              : ReferencesColumn(argument) ? BuildFilterCondition(argument)
                                                           : constant(*argument, *argument);
            if (made != nullptr) made->Parent = built;
            built->Arguments.push_back(made);
        }
    }
    return guard.release();
}

// Accepts a single equality with a bare child column on the right, such as o.Id = l.OrderId, but
// not o.Id = l.OrderId + 1. The left side must not read the child, because it is evaluated before
// any child row is read.
bool TTableJoin::KeyProbeShape() const {
    const TExpToken* node = Condition.get();
    return node != nullptr && IsComparisonNode(node) && node->Code == ExpOpCode::Equal &&
           node->Left != nullptr &&
           node->Right != nullptr && node->Right->Kind == ExpNodeKind::Column &&
           ReadsTable(node->Right, Child) && !ReadsTable(node->Left, Child);
}

// Tries to position the child straight from the parent's value. True means that the child's first
// row, or its end, is already taken; false leaves the work to the full path in ApplyFilter.
bool TTableJoin::ReadThroughKeyProbe() {
    if (!KeyProbeShape()) return false;
    TDataQuery& query = *Parent->Query;
    // Built once and kept for later parent rows; from then on just the constant on its right is
    // replaced.
    if (KeyProbe == nullptr) KeyProbe.reset(BuildFilterCondition(Condition.get()));
    // The parent's operand, a constant of this row in the child column's type.
    TExpToken*& value = KeyProbe->Right;
    // value refers to KeyProbe->Right itself, so the old constant is freed here and the assignment
    // below puts the new one in its place.
    FreeTokenTree(value);
    value = EvaluateAsConstant(*Condition->Right, *Condition->Left, &query, query.LanguageId,
                               query.SortId, &TDataQuery::GetSourceColumnValue);
    value->Parent = KeyProbe.get();
    int16_t read = 0;
    // Fails when the value is NULL or not an integer constant, when no index serves the column, or
    // when another owner holds the range.
    if (!Child->KeyRange->ApplyAndRead(*Child->Cursor, *KeyProbe, this, Child->GetRecordBuffer(),
                                       read))
        return false;
    Child->TakeRead(read);
    return true;
}

// Restricts the child's cursor for the parent's current row, by key range if possible and by
// filter otherwise. The result is not success or failure: true says the first child row has
// already been read, false says the caller must still rewind the child.
bool TTableJoin::ApplyFilter() {
    if (Condition == nullptr) return false;
    // A comparison of one child column: the key range from the parent's value alone, the
    // condition's tree not built again.
    if (Filter == nullptr && ReadThroughKeyProbe()) return true;
    TDataQuery& query = *Parent->Query;
    TTokenTreePtr built(BuildFilterCondition(Condition.get()));
    TTokenTreePtr tree(PrepareExpression(built.get(), &query, &TDataQuery::GetSourceColumnValue,
                                         true, false, query.LanguageId, query.SortId));
    TDataCursor& cursor = *Child->Cursor;
    // The key range answers this parent row. Without a filter of an earlier row in the way,
    // the range's first row is read in the same walk.
    int16_t read = 0;
    if (Filter == nullptr &&
        Child->KeyRange->ApplyAndRead(cursor, *tree, this, Child->GetRecordBuffer(), read)) {
        Child->TakeRead(read);
        return true;
    }
    // The filter still holds the values of an earlier parent row, so once the range stands for
    // this row the filter has to go. Nothing is read here; the caller's rewind starts at the
    // range.
    if (Filter != nullptr && Child->KeyRange->Apply(cursor, *tree, this)) {
        DropOwnFilter();
        return false;
    }
    // A range left from an earlier parent row would hide rows that the new filter should pass.
    // Release does nothing if this link holds no range.
    Child->KeyRange->Release(cursor, this);
    if (Filter != nullptr) {
        // An existing filter gets the new tree instead of being added again. The local pointer
        // lets go after the call has returned, so an exception inside it still frees the tree.
        cursor.SetFilterExpression(tree.get(), Filter);
        (void)tree.release();
        return false;
    }
    TDataCursor::TFilterRequest request;
    request.Tree = tree.release();
    request.OwnsTree = true;
    request.EvaluateAfterEarlier = true;
    Filter = cursor.AddFilter(request);
    cursor.ActivateFilter(Filter);
    return false;
}

// Undoes whatever ApplyFilter left on the child: the cached probe, the key range if this link owns
// it, and the filter.
void TTableJoin::DropFilter() {
    KeyProbe.reset();
    if (Child != nullptr && Child->Cursor != nullptr && Child->KeyRange != nullptr)
        Child->KeyRange->Release(*Child->Cursor, this);
    DropOwnFilter();
}

void TTableJoin::DropOwnFilter() {
    if (Filter == nullptr) return;
    TFilter* filter = Filter;
    // Forgotten before the cursor is called, so a second call finds nothing to drop. With a closed
    // cursor, forgetting the pointer is all that happens.
    Filter = nullptr;
    if (Child != nullptr && Child->Cursor != nullptr && Child->Cursor->IsOpen())
        Child->Cursor->DropFilter(filter);
}

// Swaps the sides of each comparison reached through unary and binary nodes, for a link whose
// parent and child trade roles. Truth is unchanged, but the child's operand moves to the right,
// where BuildFilterCondition expects it. Operands of a comparison and function arguments are not
// entered.
void TTableJoin::ReverseCondition() {
    KeyProbe.reset();
    std::vector<TExpToken*> pending{Condition.get()};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (IsComparisonNode(node)) {
            SwapComparison(*node);
        } else if (node->Kind == ExpNodeKind::Unary) {
            pending.push_back(node->Left);
        } else if (node->Kind == ExpNodeKind::Binary) {
            pending.push_back(node->Left);
            pending.push_back(node->Right);
        }
    }
}

// Positions the child for the parent's current row. A link of kind None applies no condition, so
// the child runs through all its cursor's rows. A LEFT OUTER link answers true even without a
// match, which keeps the parent row in the result.
bool TTableJoin::FirstRow() {
    const bool read = JoinKind != JoinKind::None && ApplyFilter();
    const bool found = read ? Child->JoinedRowFromRead(JoinKind) : Child->FirstJoinedRow(JoinKind);
    return found || JoinKind == JoinKind::LeftOuter;
}

// ---- TSourceTable's links and walk ----

void TSourceTable::AddJoin(uint8_t kind, TExpToken* tree, TSourceTable* child) {
    // A further condition for the same child joins the existing link when the kinds agree or that
    // link has no kind yet; otherwise the child gets a second link. Either way the link takes over
    // the tree.
    for (const auto& link : Joins) {
        if (link->Child != child) continue;
        if (link->JoinKind == kind || link->JoinKind == JoinKind::None) {
            link->AddCondition(kind, tree);
            return;
        }
    }
    Joins.push_back(std::make_unique<TTableJoin>(this, child, tree, kind));
}

void TSourceTable::FreeJoins() {
    // Destroying the links also takes their ranges and filters off the child cursors.
    Joins.clear();
}

// Looks at direct links of this table alone; a grandchild does not count.
bool TSourceTable::HasJoinLinkTo(const TSourceTable& table) const {
    for (const auto& link : Joins)
        if (link->Child == &table && link->JoinKind != JoinKind::None) return true;
    return false;
}

// Numbers the tree downwards from this table's own level, which must be set first: 0 here gives
// its children 1 and their children 2. The recursion relies on the links forming no cycle.
void TSourceTable::PropagateJoinLevels() {
    for (const auto& link : Joins) {
        if (link->JoinKind == JoinKind::None) continue;
        link->Child->JoinLevel = static_cast<uint16_t>(JoinLevel + 1);
        link->Child->PropagateJoinLevels();
    }
}

void TSourceTable::BindJoinConditions() {
    for (const auto& link : Joins)
        if (link->JoinKind != JoinKind::None) Query->BindJoinCondition(link->Condition.get());
}

void TSourceTable::Rewind() {
    Cursor->SetToBegin();
    Advance();
}

void TSourceTable::Advance() {
    TakeRead(Cursor->GetNextRecord(RecordBuffer.data()));
}

// Records the outcome of any read of this table, whether by Advance or by a key range. The end of
// the rows is a normal state kept in AtEnd; other results go to CheckResult.
void TSourceTable::TakeRead(int16_t result) {
    AtEnd = result == QUARNE_EOF ? 1 : 0;
    if (AtEnd != 0) {
        // Every stored field of the missing row reads NULL.
        std::memset(RecordBuffer.data(), 0, RecordBuffer.size());
        return;
    }
    Cursor->CheckResult(result);
}

bool TSourceTable::FirstJoinedRow(uint8_t kind) {
    Rewind();
    return JoinedRowFromRead(kind);
}

bool TSourceTable::JoinedRowFromRead(uint8_t kind) {
    if (AtEnd != 0) {
        // The links still run for a missing row, so tables further down are positioned against its
        // NULL values instead of keeping rows matched to an earlier one.
        if (kind == JoinKind::LeftOuter)
            for (const auto& link : Joins) (void)link->FirstRow();
        return false;
    }
    return SeekRowWithLinks();
}

// Moves to the next combination of rows. This table keeps its row while its links can still
// produce another combination, starting with the last link; after that it advances and the links
// start afresh.
bool TSourceTable::NextJoinedRow() {
    if (Joins.empty()) {
        Advance();
        return AtEnd == 0;
    }
    if (AdvanceJoinChildren(static_cast<int>(Joins.size()) - 1)) return true;
    Advance();
    return SeekRowWithLinks();
}

// Starts at the row already read and stops at the first one for which each link finds a child row.
// One failing link rejects the row, and the links after it are not tried.
bool TSourceTable::SeekRowWithLinks() {
    for (; AtEnd == 0; Advance()) {
        bool all = true;
        for (const auto& link : Joins)
            if (!link->FirstRow()) {
                all = false;
                break;
            }
        if (all) return true;
    }
    return false;
}

// Works like an odometer with the last link turning fastest. With two children of two rows each
// the order is (1,1), (1,2), (2,1), (2,2): when link 1 runs out, link 0 moves one step and link 1
// restarts. False means that all combinations for this parent row are used up.
bool TSourceTable::AdvanceJoinChildren(int index) {
    if (index < 0) return false;
    TTableJoin& link = *Joins[static_cast<size_t>(index)];
    if (link.Child->NextJoinedRow()) return true;
    bool found = AdvanceJoinChildren(index - 1);
    if (found) {
        // The child's filter stays: it depends on this row, which has not changed.
        found = link.Child->FirstJoinedRow(link.JoinKind) ||
                link.JoinKind == JoinKind::LeftOuter;
    }
    return found;
}

// Leaves the current row at once, skipping combinations its children might still give. At the end
// the links are run once more against the NULL row.
bool TSourceTable::NextJoinedRowFromCurrent() {
    Advance();
    if (AtEnd != 0) {
        for (const auto& link : Joins) (void)link->FirstRow();
        return false;
    }
    return SeekRowWithLinks();
}

// ---- The query's loop ----

bool TDataQuery::FirstRow() {
    // The front table is the root of the walk and is reached through no link, hence kind None. A
    // query without source tables has no rows.
    return !SourceTables.empty() && SourceTables.front()->FirstJoinedRow(JoinKind::None);
}

bool TDataQuery::NextRow() {
    return !SourceTables.empty() && SourceTables.front()->NextJoinedRow();
}

bool TDataQuery::NextRowFromCurrent() {
    return !SourceTables.empty() && SourceTables.front()->NextJoinedRowFromCurrent();
}

}  // namespace quarne
