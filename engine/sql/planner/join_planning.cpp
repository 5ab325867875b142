// The join tree of a query: pairing links in list order, the join comparisons of WHERE and
// ON moved into links (oriented parent first, with the levels that make the tree), the
// conditions over several tables moved into the join residue, the links pruned, and the
// optimiser that lets a smaller table drive by re-rooting the tree at it.
#include <algorithm>
#include <set>

#include "engine/expr/binder.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

bool IsJunction(const TExpToken* node) {
    return node != nullptr && node->Kind == ExpNodeKind::Binary &&
           (node->Code == ExpOpCode::And || node->Code == ExpOpCode::Or);
}

// The checks for NULL and for a missing value let ConditionTableName build a std::string from
// Value without testing it again.
bool IsStringConstantNode(const TExpToken& node) {
    return node.Kind == ExpNodeKind::Constant && node.IsNull == 0 &&
           node.DataType == FieldType::String && node.Value != nullptr;
}

// Joins a node onto a residue: the AND (or the operator of the node's parent) of both.
void AddToResidue(TTokenTreePtr& residue, TExpToken* node) {
    if (residue == nullptr) {
        node->Parent = nullptr;
        residue.reset(node);
        return;
    }
    TExpToken* junction = NewToken();
    junction->Kind = ExpNodeKind::Binary;
    // The old parent is read before node->Parent is redirected to the new junction. A node without
    // a parent, or directly under a NOT, is joined with AND.
    const bool fromParent = node->Parent != nullptr && IsJunction(node->Parent);
    junction->Code = fromParent ? node->Parent->Code : ExpOpCode::And;
    junction->Text = fromParent ? node->Parent->Text : "AND";
    junction->DataType = FieldType::Boolean;
    junction->SetSize(2);
    // The old residue is released into the junction rather than copied, so the reset at the end
    // installs the new root without freeing the subtree now below it.
    junction->Left = residue.release();
    junction->Right = node;
    junction->Left->Parent = junction;
    node->Parent = junction;
    residue.reset(junction);
}

}  // namespace

// Tables a, b, c get the pairing links a to b and b to c, without conditions. Comparing i + 1 with
// the size keeps an empty list from wrapping around.
void TDataQuery::LinkFromList() {
    for (size_t i = 0; i + 1 < SourceTables.size(); ++i)
        SourceTables[i]->AddJoin(JoinKind::None, nullptr, SourceTables[i + 1].get());
}

// The residue takes ownership of the node, so the caller must drop its own pointer to it.
// ExtractJoinConditions signals this to its caller by returning true.
void TDataQuery::AddJoinResidue(TExpToken* node) {
    AddToResidue(JoinResidue, node);
    JoinConditionsMoved = 1;
}

void TDataQuery::AddWhereResidue(TExpToken* node) {
    AddToResidue(WhereResidue, node);
    HasResidualWhere = 1;
}

// ---- Table names of trees ----

bool TDataQuery::MergeTableNames(const std::string& a, const std::string& b, std::string& name) {
    if (!a.empty() && !b.empty() && a != b) return true;
    name = a.empty() ? b : a;
    return false;
}

// Returns true as soon as the tree names more than one table, and then name is of no use. False
// gives the single table's name, or an empty one when no table is named. Although const, it
// changes the tree: columns it can resolve are bound to their source and field number on the way.
bool TDataQuery::ConditionTableName(TExpToken* node, std::string& name) const {
    name.clear();
    if (node == nullptr) return false;
    switch (node->Kind) {
        case ExpNodeKind::Unary: return ConditionTableName(node->Left, name);
        case ExpNodeKind::Binary: {
            std::string left, right;
            if (ConditionTableName(node->Left, left)) return true;
            if (ConditionTableName(node->Right, right)) return true;
            return MergeTableNames(left, right, name);
        }
        case ExpNodeKind::Column: {
            uint16_t number = 0;
            TSourceTable* table = FindSourceColumn(node->CorrelationName, node->ColumnName, number);
            if (table != nullptr && number != 0) {
                node->Source = TColumnSource::ToNode(table);
                node->CorrelationName = table->CorrelationName;
                node->FieldNo = number;
            }
            // A column that could not be resolved still counts under the correlation name it was
            // written with.
            name = node->CorrelationName;
            return false;
        }
        case ExpNodeKind::Constant: {
            // A string constant whose text is a field name counts as belonging to that field's
            // table, so a comparison with it can span two tables. The node stays a constant; only
            // its correlation name changes.
            if (IsStringConstantNode(*node)) {
                uint16_t number = 0;
                const std::string text(reinterpret_cast<const char*>(node->Value));
                TSourceTable* table = FindSourceColumn({}, text, number);
                if (table != nullptr && number != 0) node->CorrelationName = table->CorrelationName;
            }
            name = node->CorrelationName;
            return false;
        }
        case ExpNodeKind::Function:
        case ExpNodeKind::Predicate:
            for (TExpToken* argument : node->Arguments) {
                std::string own;
                if (ConditionTableName(argument, own)) return true;
                // The name gathers over the arguments: those without a table leave it alone, and
                // the first that disagrees ends the walk with true.
                if (MergeTableNames(name, own, name)) return true;
            }
            return false;
        default: return false;
    }
}

// Finds a comparison with columns on both sides that names more than one table. It looks through
// unary nodes, AND and OR, but not into function arguments, so a.x = b.x counts and a.x = a.y or
// a.x = 5 does not.
bool TDataQuery::HasJoinComparison(TExpToken* node) const {
    if (node == nullptr) return false;
    if (node->Kind == ExpNodeKind::Unary) return HasJoinComparison(node->Left);
    if (IsJunction(node)) return HasJoinComparison(node->Left) || HasJoinComparison(node->Right);
    if (!IsComparisonNode(node) || !ReferencesColumn(node->Left) || !ReferencesColumn(node->Right))
        return false;
    std::string name;
    return ConditionTableName(node, name);
}

bool TDataQuery::HasOuterJoinComparison(TExpToken* node) const {
    if (node == nullptr) return false;
    if (node->Kind == ExpNodeKind::Unary) return HasOuterJoinComparison(node->Left);
    if (IsJunction(node))
        return HasOuterJoinComparison(node->Left) || HasOuterJoinComparison(node->Right);
    // The outer mark sits on the comparison itself, and a marked comparison within one table is
    // not an outer join comparison.
    return (node->JoinMark == JoinKind::LeftOuter || node->JoinMark == JoinKind::RightOuter) &&
           HasJoinComparison(node);
}

// ---- The analysis ----

void TDataQuery::AnalyzeJoins() {
    // This must run before the extraction, which looks nodes up by address and dismantles the tree
    // in which the ON conditions can still be recognised.
    CollectPreservedOnConditions();
    // The tree is held by a raw pointer during the extraction, because parts of it change owner
    // one by one. Afterwards Where takes back what is left, or nothing when the root itself has
    // moved.
    TExpToken* where = Where.release();
    bool moved = false;
    try {
        moved = ExtractJoinConditions(where, nullptr);
    } catch (...) {
        // What left the tree before the failure is detached from it and owned elsewhere,
        // except the conditions still waiting for their link.
        Where.reset(where);
        for (auto& pending : PendingOnConditions) FreeTokenTree(pending.first);
        PendingOnConditions.clear();
        PreservedOnConditions.clear();
        throw;
    }
    Where.reset(moved ? nullptr : where);
    if (moved) HasWhere = 0;
    // Conditions of a LEFT JOIN's ON on its preserved table go with the link into the
    // joined table: per parent row they decide whether any row of it matches.
    for (const auto& [node, child] : PendingOnConditions) {
        // Its parent in the WHERE tree may be gone by now: the link ANDs it in.
        node->Parent = nullptr;
        // The parent is looked up only now, because the comparison that creates the LEFT link may
        // stand later in the tree than this condition. A RIGHT JOIN of an UPDATE or DELETE becomes
        // an inner link, so no parent is found through it and the condition is tested in the
        // residue.
        TSourceTable* parent = nullptr;
        for (const auto& table : SourceTables)
            for (const auto& link : table->Joins)
                if (link->Child == child && link->JoinKind == JoinKind::LeftOuter)
                    parent = table.get();
        if (parent != nullptr)
            parent->AddJoin(JoinKind::LeftOuter, node, child);
        else
            AddJoinResidue(node);
    }
    PendingOnConditions.clear();
    PreservedOnConditions.clear();
}

void TDataQuery::CollectPreservedOnConditions() {
    PreservedOnConditions.clear();
    PendingOnConditions.clear();
    if (HasJoins == 0 || Where == nullptr) return;
    // The ON conditions are the largest subtrees marked as placed.
    std::vector<TExpToken*> pending{Where.get()};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        // The descent stops at a placed node, so an ON condition is handed on whole. The null
        // right side of a unary node is dropped by the test above.
        if (node->Placed == 0) {
            if (IsJunction(node) || node->Kind == ExpNodeKind::Unary) {
                pending.push_back(node->Left);
                pending.push_back(node->Right);
            }
            continue;
        }
        CollectPreservedConjuncts(node);
    }
}

// Records the single-table conditions of an outer ON that must not filter the preserved table. For
// a LEFT JOIN b ON a.id = b.id AND a.kind = 1, the test a.kind = 1 is stored with b as its child:
// as a WHERE filter it would drop rows of a that should appear with NULLs.
void TDataQuery::CollectPreservedConjuncts(TExpToken* on) {
    // The table the outer ON supplies NULLs for: of the two tables its outer comparison
    // names, the one later in the list (a LEFT JOIN's table comes after the tables before
    // it, a RIGHT JOIN's table is put first).
    const TSourceTable* joined = nullptr;
    std::vector<TExpToken*> pending{on};
    std::vector<TExpToken*> conjuncts;
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        // Only ANDs are split; an OR stays one conjunct. The right side is pushed first so that
        // the left is taken first, which makes the leftmost usable outer comparison decide the
        // joined table.
        if (node->Kind == ExpNodeKind::Binary && node->Code == ExpOpCode::And) {
            pending.push_back(node->Right);
            pending.push_back(node->Left);
            continue;
        }
        if (joined == nullptr && IsComparisonNode(node) &&
            (node->JoinMark == JoinKind::LeftOuter || node->JoinMark == JoinKind::RightOuter)) {
            std::string left, right;
            if (!ConditionTableName(node->Left, left) && !ConditionTableName(node->Right, right)) {
                const TSourceTable* a = FindSourceTable(left);
                const TSourceTable* b = FindSourceTable(right);
                if (a != nullptr && b != nullptr && a != b) {
                    const auto index = [&](const TSourceTable* t) {
                        for (size_t i = 0; i < SourceTables.size(); ++i)
                            if (SourceTables[i].get() == t) return i;
                        return SourceTables.size();
                    };
                    // With a at index 0 and b at index 1, b is the joined table whichever side of
                    // the comparison it is on.
                    joined = index(a) > index(b) ? a : b;
                }
            }
            continue;
        }
        conjuncts.push_back(node);
    }
    // Without a usable outer comparison nothing is preserved, and the conjuncts go through the
    // ordinary extraction.
    if (joined == nullptr) return;
    for (TExpToken* node : conjuncts) {
        std::string name;
        // Conditions over several tables are skipped here and handled by the extraction, as are
        // those on the joined table itself.
        if (ConditionTableName(node, name) || HasJoinComparison(node)) continue;
        const TSourceTable* table = FindSourceTable(name);
        if (table != nullptr && table != joined)
            PreservedOnConditions.emplace(node, const_cast<TSourceTable*>(joined));
    }
}

// Returns true when the node has left the tree for a link, the residue or the pending list, or was
// released as empty; the caller must then clear its pointer. False means it stays in WHERE,
// possibly rewritten in place.
bool TDataQuery::ExtractJoinConditions(TExpToken*& node, TExpToken* parent) {
    if (node == nullptr) return false;
    // Parents are set on the way down because the residue reads the parent's operator and the NOT
    // test starts from the parent.
    node->Parent = parent;
    // Preserved conditions are tested before any other rule, so that they wait for their LEFT link
    // instead of staying behind as WHERE filters.
    if (auto preserved = PreservedOnConditions.find(node); preserved != PreservedOnConditions.end()) {
        PendingOnConditions.emplace_back(node, preserved->second);
        return true;
    }
    std::string name;
    if (node->Kind == ExpNodeKind::Unary) {
        const bool multiple = !HasOuterJoinComparison(node) && ConditionTableName(node, name);
        // A NOT over an OR of several tables goes to the residue whole, NOT included.
        const bool notOverOr = multiple && IsJunction(node->Left) && node->Left->Code == ExpOpCode::Or;
        if (multiple && (notOverOr || IsTopLevelOr(node)) && !IsUnderNot(parent)) {
            AddJoinResidue(node);
            return true;
        }
        if (!ExtractJoinConditions(node->Left, node)) return false;
        node->Left = nullptr;
        ReleaseToken(node);
        return true;
    }
    if (IsJunction(node)) {
        // The arms of an OR cannot become separate links, since each link's condition would then
        // have to hold. The OR moves whole and is tested per joined row.
        if (!HasOuterJoinComparison(node) && ConditionTableName(node, name) && IsTopLevelOr(node)) {
            AddJoinResidue(node);
            return true;
        }
        const bool leftGone = ExtractJoinConditions(node->Left, node);
        // Cleared before the right side is visited: if that raises, AnalyzeJoins puts the tree
        // back into Where, and a pointer left here would lead to a node owned elsewhere.
        if (leftGone) node->Left = nullptr;
        const bool rightGone = ExtractJoinConditions(node->Right, node);
        if (rightGone) node->Right = nullptr;
        if (leftGone && rightGone) {
            ReleaseToken(node);
            return true;
        }
        if (leftGone || rightGone) {
            // The node takes over the remaining operand's content.
            TExpToken* other = leftGone ? node->Right : node->Left;
            // Copying the operand into this node keeps the pointer held by the node above valid.
            // In a.id = b.id AND a.kind = 1, the link takes the comparison and the AND node itself
            // becomes a.kind = 1.
            TExpToken* keptParent = node->Parent;
            node->Assign(*other);
            node->Left = other->Left;
            node->Right = other->Right;
            node->Arguments = other->Arguments;
            node->Parent = keptParent;
            if (node->Left != nullptr) node->Left->Parent = node;
            if (node->Right != nullptr) node->Right->Parent = node;
            for (TExpToken* argument : node->Arguments)
                if (argument != nullptr) argument->Parent = node;
            // The children now belong to the node, so they are detached before the emptied operand
            // is released.
            other->Left = other->Right = nullptr;
            other->Arguments.clear();
            ReleaseToken(other);
        }
        return false;
    }
    if (IsComparisonNode(node) && ReferencesColumn(node->Left) && ReferencesColumn(node->Right) &&
        HasJoins != 0)
        return ExtractJoinComparison(node);
    if (IsComparisonNode(node)) {
        // A comparison such as 5 = a.x becomes a.x = 5, so one that stays in WHERE has its column
        // on the left whenever just one side has a column.
        if (!ReferencesColumn(node->Left) && ReferencesColumn(node->Right)) SwapComparison(*node);
        return false;
    }
    if (node->Kind == ExpNodeKind::Function || node->Kind == ExpNodeKind::Predicate) {
        // A function or predicate over several tables has no parent and child side to make a link
        // from, so it is tested per joined row. Over one table it stays in WHERE.
        if (ConditionTableName(node, name)) {
            AddJoinResidue(node);
            return true;
        }
    }
    return false;
}

// Turns a comparison of columns into a link from a parent p to a child c, with p's operand on the
// left. Returns false when both sides name the same table, as in a.x = a.y, which remains a
// filter. Links already present are weighed first, because PruneJoinLinks accepts just one joining
// link into a table.
bool TDataQuery::ExtractJoinComparison(TExpToken* node) {
    std::string leftName, rightName;
    // Each operand must belong to one table: a.x + b.y = c.z has no single parent side and raises.
    if (ConditionTableName(node->Left, leftName) || ConditionTableName(node->Right, rightName))
        RaisePlan("The join condition cannot contain multiple table correlation names in either "
                  "the left or right operand in WHERE or JOIN clause");
    if (leftName == rightName) return false;
    TSourceTable* p = FindSourceTable(leftName);
    TSourceTable* c = FindSourceTable(rightName);
    if (p == nullptr || c == nullptr)
        RaisePlan("Internal join error attempting to validate table correlation names involved in join");
    uint8_t kind = node->JoinMark;
    if (kind == JoinKind::None) kind = JoinKind::Inner;
    if (kind == JoinKind::RightOuter) {
        // For UPDATE and DELETE the target is the table a RIGHT JOIN supplies NULLs for: a
        // row without it changes nothing, so the join is an inner one.
        kind = StatementType == SqlStatementType::Select ? JoinKind::LeftOuter : JoinKind::Inner;
    }
    node->JoinMark = kind;
    // The operands and the table pointers are exchanged together; swapping one alone would attach
    // the condition to the wrong ends of the link.
    const auto swap = [&] {
        SwapComparison(*node);
        std::swap(p, c);
    };
    if (p->HasJoinLinkTo(*c)) {
        // The child has to lie deeper than its parent: with p at level 3 and c at 2, c moves to 4
        // and the tables below it are adjusted.
        if (c->JoinLevel < p->JoinLevel) {
            c->JoinLevel = static_cast<uint16_t>(p->JoinLevel + 1);
            c->PropagateJoinLevels();
        }
    } else if (c->HasJoinLinkTo(*p)) {
        // A link already runs from c to p, so the comparison is turned to follow it instead of
        // adding a link in the opposite direction.
        if (p->JoinLevel < c->JoinLevel) {
            p->JoinLevel = static_cast<uint16_t>(c->JoinLevel + 1);
            p->PropagateJoinLevels();
        }
        swap();
    } else if (c->JoinLevel < p->JoinLevel) {
        // Normally the table with the lower level becomes the parent. If p is already the child of
        // a joining link, an inner comparison keeps p as parent and moves c below it, since a
        // second link into p would be refused later. An outer comparison cannot change direction
        // this way and is swapped.
        if (kind == JoinKind::Inner && IsJoinTarget(nullptr, *p)) {
            c->JoinLevel = static_cast<uint16_t>(p->JoinLevel + 1);
            c->PropagateJoinLevels();
        } else {
            swap();
        }
    } else if (IsJoinTarget(nullptr, *c) && kind == JoinKind::Inner && !IsJoinTarget(nullptr, *p)) {
        // Here c already has a parent and p has none. With b linked to c, the comparison a.x = c.x
        // puts a below c: a at level 1 and c at 3 gives a level 4.
        p->JoinLevel = static_cast<uint16_t>(c->JoinLevel + 1);
        p->PropagateJoinLevels();
        swap();
    }
    // A link from a table below the child back to it would close a loop that the nested
    // loop never leaves: such a comparison is tested per joined row instead.
    if (IsJoinAncestor(*c, *p)) {
        AddJoinResidue(node);
        return true;
    }
    p->AddJoin(kind, node, c);
    return true;
}

// A table counts as its own ancestor, and pairing links are ignored. If the walk takes more steps
// than there are tables, the links already form a loop; true is returned then, so that the caller
// adds no further link.
bool TDataQuery::IsJoinAncestor(const TSourceTable& ancestor, const TSourceTable& table) const {
    const TSourceTable* current = &table;
    for (size_t steps = 0; steps <= SourceTables.size(); ++steps) {
        if (current == &ancestor) return true;
        const TSourceTable* parent = nullptr;
        for (const auto& source : SourceTables)
            for (const auto& link : source->Joins)
                if (link->Child == current && link->JoinKind != JoinKind::None) parent = source.get();
        if (parent == nullptr) return false;
        current = parent;
    }
    return true;
}

// ---- Link queries ----

namespace {

// Tables hold only their outgoing links, so a question about incoming ones has to scan the links
// of the whole list.
template <typename TTest>
bool AnyLink(const std::vector<std::unique_ptr<TSourceTable>>& tables, TTest test) {
    for (const auto& table : tables)
        for (const auto& link : table->Joins)
            if (test(*link)) return true;
    return false;
}

}  // namespace

// Pairing links do not count as joining the table. Passing a link as except asks whether another
// link joins the same child; nullptr considers them all.
bool TDataQuery::IsJoinTarget(const TTableJoin* except, const TSourceTable& table) const {
    return AnyLink(SourceTables, [&](const TTableJoin& link) {
        return &link != except && link.Child == &table && link.JoinKind != JoinKind::None;
    });
}

bool TDataQuery::IsInnerJoinTarget(const TTableJoin* except, const TSourceTable& table) const {
    return AnyLink(SourceTables, [&](const TTableJoin& link) {
        return &link != except && link.Child == &table && link.JoinKind == JoinKind::Inner;
    });
}

bool TDataQuery::IsLeftJoinTarget(const TTableJoin* except, const TSourceTable& table) const {
    return AnyLink(SourceTables, [&](const TTableJoin& link) {
        return &link != except && link.Child == &table && link.JoinKind == JoinKind::LeftOuter;
    });
}

// Returns nullptr for a table with no parent, and also for one reached only by a LEFT or pairing
// link. Callers take that as the point where re-rooting stops.
TSourceTable* TDataQuery::InnerJoinParent(const TSourceTable& table) const {
    for (const auto& source : SourceTables)
        for (const auto& link : source->Joins)
            if (link->Child == &table && link->JoinKind == JoinKind::Inner) return source.get();
    return nullptr;
}

// For inner links a to b and b to c, the root of c is a. If b hangs on a LEFT link instead, the
// walk ends at b.
TSourceTable* TDataQuery::InnerJoinRoot(TSourceTable& table) const {
    TSourceTable* root = &table;
    // A tree has no cycle; the bound only guards against a damaged one.
    for (size_t steps = 0; steps <= SourceTables.size(); ++steps) {
        TSourceTable* parent = InnerJoinParent(*root);
        if (parent == nullptr) break;
        root = parent;
    }
    return root;
}

// ---- Pruning and the optimiser ----

void TDataQuery::PruneJoinLinks() {
    for (const auto& table : SourceTables) {
        // Walking from the back keeps the positions still to be visited unchanged when a link is
        // erased.
        for (size_t i = table->Joins.size(); i-- > 0;) {
            TTableJoin& link = *table->Joins[i];
            if (IsJoinTarget(&link, *link.Child)) {
                if (link.JoinKind != JoinKind::None)
                    RaisePlan("Internal join error - table correlation name \"" +
                              link.Child->CorrelationName +
                              "\" is target of multiple join conditions in WHERE or JOIN clause");
                table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (link.Child->JoinLevel == 1 && link.JoinKind == JoinKind::None) {
                // A table at level 1 starts the tree, so a pairing link into it is dropped.
                table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

// Picks the inner-joined table with the fewest records, provided it has fewer than the driving
// table. With 1000 records in the driving table and candidates of 200 and 50, the one with 50 is
// returned; a candidate of 1000 would not be. The cursors must be open, since the counts come from
// them.
TSourceTable* TDataQuery::JoinOptimizerCandidate() const {
    if (NoJoinOptimize != 0) return nullptr;
    const bool select = StatementType == SqlStatementType::Select;
    TSourceTable* best = nullptr;
    int32_t bestCount = 0;
    for (const auto& item : SourceTables) {
        TSourceTable& table = *item;
        if (!select && &table == DrivingTable) continue;
        if (!IsInnerJoinTarget(nullptr, table)) continue;
        const TSourceTable* parent = InnerJoinParent(table);
        // RerootJoin reverses inner links only, so a table whose parent is joined by a LEFT link
        // is passed over.
        if (parent != nullptr && IsLeftJoinTarget(nullptr, *parent)) continue;
        // Re-rooting within the target's own inner tree would take the driving place away from the
        // table an UPDATE or DELETE changes.
        if (!select && InnerJoinRoot(table) == DrivingTable) continue;
        const int32_t count = table.Cursor->GetRecordCount();
        // On equal counts the table earlier in the list is kept.
        if (best == nullptr || count < bestCount) {
            best = &table;
            bestCount = count;
        }
    }
    if (best == nullptr || DrivingTable == nullptr) return nullptr;
    return bestCount < DrivingTable->Cursor->GetRecordCount() ? best : nullptr;
}

bool TDataQuery::CanOptimizeJoins() const {
    return JoinOptimizerCandidate() != nullptr;
}

void TDataQuery::OptimizeJoins() {
    if (TSourceTable* candidate = JoinOptimizerCandidate()) RerootJoin(*candidate);
    // Levels are renumbered from the list even when no table was re-rooted. The first table then
    // drives, so the list must not be empty.
    for (size_t i = 0; i < SourceTables.size(); ++i)
        SourceTables[i]->JoinLevel = static_cast<uint16_t>(i + 1);
    DrivingTable = SourceTables.front().get();
}

// Makes the table the root of its inner tree by reversing the links above it, topmost first. For a
// to b to c re-rooted at c, the list a, b, c becomes b, a, c and then c, b, a, with links c to b
// and b to a. A table without an inner parent is left as it is.
void TDataQuery::RerootJoin(TSourceTable& table) {
    TSourceTable* parent = InnerJoinParent(table);
    if (parent == nullptr) return;
    RerootJoin(*parent);
    auto& links = parent->Joins;
    auto at = std::find_if(links.begin(), links.end(), [&](const auto& link) {
        return link->Child == &table && link->JoinKind == JoinKind::Inner;
    });
    if (at == links.end()) RaisePlan("Internal join optimization error");
    // Counted before the link is taken out: more than one means the parent has other children that
    // must stay behind it in the list.
    const bool several = links.size() > 1;
    // The link is moved out first because erasing the list entry would destroy it.
    std::unique_ptr<TTableJoin> link = std::move(*at);
    links.erase(at);
    link->DropFilter();
    // Both ends and the condition are turned together, so that the condition fits the new parent
    // and child.
    link->Parent = &table;
    link->Child = parent;
    link->ReverseCondition();
    table.Joins.push_back(std::move(link));
    MoveRootTable(*parent, table, several);
}

void TDataQuery::MoveRootTable(TSourceTable& oldParent, TSourceTable& newRoot, bool several) {
    const auto indexOf = [&](const TSourceTable& t) {
        for (size_t i = 0; i < SourceTables.size(); ++i)
            if (SourceTables[i].get() == &t) return i;
        return SourceTables.size();
    };
    const size_t i = indexOf(oldParent);
    const size_t j = indexOf(newRoot);
    if (i == SourceTables.size() || j == SourceTables.size())
        RaisePlan("Internal join optimization error");
    // Exchanging places is enough when the parent has no other child. With links a to b and a to c
    // and new root c, it would give c, b, a and put b ahead of its parent; inserting c before a
    // gives c, a, b.
    if (!several) {
        std::swap(SourceTables[i], SourceTables[j]);
        return;
    }
    std::unique_ptr<TSourceTable> moved = std::move(SourceTables[j]);
    // As long as the parent stands before the new root, erasing at j leaves index i pointing at
    // the parent.
    SourceTables.erase(SourceTables.begin() + static_cast<std::ptrdiff_t>(j));
    SourceTables.insert(SourceTables.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
}

// ---- The target of UPDATE and DELETE ----

void TDataQuery::KeepTargetDriving() {
    TSourceTable* target = TextFirstTable();
    if (target == nullptr || SourceTables.size() < 2) return;
    // A row of the join without the target changes nothing: a LEFT link into it is inner.
    for (const auto& table : SourceTables)
        for (const auto& link : table->Joins)
            if (link->Child == target && link->JoinKind == JoinKind::LeftOuter)
                link->JoinKind = JoinKind::Inner;
    // This comes after the LEFT links into the target were made inner, because InnerJoinParent and
    // RerootJoin do not see them otherwise.
    if (InnerJoinParent(*target) != nullptr) RerootJoin(*target);
    auto at = std::find_if(SourceTables.begin(), SourceTables.end(),
                           [&](const auto& t) { return t.get() == target; });
    // Brings the target to the front and keeps the order of the others: x, y, target becomes
    // target, x, y.
    std::rotate(SourceTables.begin(), at, at + 1);
    // The new order has to be numbered before the levels below the target are derived from it.
    for (size_t i = 0; i < SourceTables.size(); ++i)
        SourceTables[i]->JoinLevel = static_cast<uint16_t>(i + 1);
    target->PropagateJoinLevels();
}

// Raises when the driving table of an UPDATE or DELETE is missing or is not the target, so that no
// rows are changed through another table's loop. Other statements pass unchecked.
void TDataQuery::CheckTargetDrives() const {
    if (StatementType != SqlStatementType::Update && StatementType != SqlStatementType::Delete)
        return;
    if (DrivingTable == nullptr || DrivingTable != TextFirstTable())
        RaisePlan("Internal join optimization error");
}

}  // namespace quarne
