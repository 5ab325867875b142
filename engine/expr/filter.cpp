// The filter's evaluation over its tree: index answers where the optimiser's annotations
// say they pay, record scans for the rest, and the upkeep of its bitmap for one record.
//
// Every step keeps one rule: whatever a node leaves in the bitmap agrees with the node's
// truth on the candidates it was given (records outside them may come and go). An index
// answer covers the whole table, a NOT inverts, an AND narrows, an OR joins; the filter
// ANDs the result with its candidates at the end, so its bitmap holds exactly its records.
#include "engine/expr/filter.h"

#include <algorithm>
#include <utility>

#include "engine/storage/field_types.h"

namespace quarne {

namespace {

bool IsIndexLeaf(const TExpToken& node) {
    if (node.Kind == ExpNodeKind::StringCompare) return true;
    if (node.Kind == ExpNodeKind::Binary)
        return node.Code >= ExpOpCode::Equal && node.Code <= ExpOpCode::LessOrEqual;
    if (node.Kind == ExpNodeKind::Predicate) {
        switch (node.Code) {
            case ExpOpCode::InList:
            case ExpOpCode::NotInList:
            case ExpOpCode::Between:
            case ExpOpCode::NotBetween:
                return true;
            default:
                return false;
        }
    }
    return false;
}

// A copy of b from the pool.
TPooledRecordsBitmap CopyOf(const TRecordsBitmap& b) {
    TPooledRecordsBitmap copy = NewPooledRecordsBitmap();
    copy->Assign(b);
    return copy;
}

}  // namespace

TFilter::TFilter(TFilterCursor& cursor, TExpToken* tree, void* dataset,
                 TFilterRecordCallback callback, const TFilterOptions& options, bool local)
    : Cursor(cursor), Tree(tree), DataSet(dataset), Callback(callback), Options(options) {
    if (local) Bitmap = NewRecordsBitmap();
}

TFilter::~TFilter() {
    if (Options.OwnsTree) FreeTokenTree(Tree);
    ReleaseRecordsBitmap(Bitmap);
}

void TFilter::SetExpression(TExpToken* tree) {
    if (tree == Tree) return;
    if (Options.OwnsTree) FreeTokenTree(Tree);
    Tree = tree;
}

void TFilter::Evaluate() {
    if (Bitmap == nullptr) return;
    if (IsCallback()) {
        ScanRecords(*Bitmap, nullptr, ExpOpCode::And);
        return;
    }
    TPooledRecordsBitmap candidates = CopyOf(*Bitmap);
    EvaluateToBitmap(*Bitmap, Tree, ExpOpCode::And);
    // Index answers and inversions reach records that were never candidates (deleted ones,
    // ones outside the range or beyond the count): they are not this filter's.
    Bitmap->AndWith(*candidates);
}

bool TFilter::IndexPassPays(const TExpToken& node, const TRecordsBitmap& b) const {
    if (!IndexUseAllowed || node.OptimizationLevel == 0) return false;
    if (node.CostEstimate < 0) return true;
    // cost <= candidates * length: counted only as far as it takes.
    const int64_t length = Cursor.FilterRecordLength();
    const int64_t cost = node.CostEstimate;
    if (length <= 0) return cost <= 0;
    return b.HasAtLeast((cost + length - 1) / length);
}

void TFilter::EvaluateToBitmap(TRecordsBitmap& b, TExpToken* node, uint8_t parentCode) {
    if (node == nullptr || !b.AnySet()) return;
    if (!IndexPassPays(*node, b)) {
        ScanRecords(b, node, parentCode);
        return;
    }
    if (node->Kind == ExpNodeKind::Unary && node->Left != nullptr) {
        TPooledRecordsBitmap copy = CopyOf(b);
        EvaluateToBitmap(*copy, node->Left, node->Code);
        if (node->Code == ExpOpCode::Not) copy->Invert();
        b.Swap(*copy);
        return;
    }
    if (node->Kind == ExpNodeKind::Binary && node->Code == ExpOpCode::And && node->Left != nullptr &&
        node->Right != nullptr) {
        const uint8_t left = node->Left->OptimizationLevel;
        const uint8_t right = node->Right->OptimizationLevel;
        if ((left == 0 && right > 0) || (left == 1 && right == 2)) std::swap(node->Left, node->Right);
        if (left == 2 && right == 2) {
            // Two bounds on one index walk the keys between them once, not two runs to the
            // ends of the index.
            TPooledRecordsBitmap marks = NewPooledRecordsBitmap();
            marks->SetRecordCount(b.GetRecordCount());
            if (Cursor.MarkIndexJunction(*this, *node, *marks)) {
                b.Swap(*marks);
                return;
            }
        }
        TPooledRecordsBitmap first = CopyOf(b);
        EvaluateToBitmap(*first, node->Left, ExpOpCode::And);
        first->AndWith(b);
        TPooledRecordsBitmap second = CopyOf(*first);
        EvaluateToBitmap(*second, node->Right, ExpOpCode::And);
        second->AndWith(*first);
        b.Swap(*second);
        return;
    }
    if (node->Kind == ExpNodeKind::Binary && node->Code == ExpOpCode::Or && node->Left != nullptr &&
        node->Right != nullptr && node->OptimizationLevel == 2) {
        TPooledRecordsBitmap first = CopyOf(b);
        EvaluateToBitmap(*first, node->Left, ExpOpCode::Or);
        TPooledRecordsBitmap second = NewPooledRecordsBitmap();
        second->SetRecordCount(b.GetRecordCount());
        second->SetAll();
        EvaluateToBitmap(*second, node->Right, ExpOpCode::Or);
        first->OrWith(*second);
        b.Swap(*first);
        return;
    }
    if (IsIndexLeaf(*node)) {
        TPooledRecordsBitmap marks = NewPooledRecordsBitmap();
        marks->SetRecordCount(b.GetRecordCount());
        if (Cursor.MarkIndexLeaf(*this, *node, *marks)) {
            b.Swap(*marks);
            return;
        }
    }
    ScanRecords(b, node, parentCode);
}

void TFilter::ScanRecords(TRecordsBitmap& b, const TExpToken* node, uint8_t parentCode) {
    Cursor.ScanFilterRecords(*this, node, b, parentCode == ExpOpCode::And);
}

void TFilter::GrowBitmap(int32_t slots) {
    const int32_t old = Bitmap->GetRecordCount();
    if (slots <= old) return;
    Bitmap->SetRecordCount(slots);
    for (int32_t r = old + 1; r <= slots; ++r)
        Bitmap->Exclude(r);
}

void TFilter::ExcludeRecord(int32_t recordNo, int32_t slots) {
    if (Bitmap == nullptr) return;
    GrowBitmap(std::max(slots, recordNo));
    Bitmap->Exclude(recordNo);
}

void TFilter::TestRecord(uint8_t* recordBuffer, int32_t recordNo, int32_t slots) {
    if (Bitmap == nullptr) return;
    GrowBitmap(std::max(slots, recordNo));
    Bitmap->Include(recordNo);
    if (!Cursor.TestFilterRecord(*this, Tree, recordBuffer, recordNo)) Bitmap->Exclude(recordNo);
}

void TFilter::RemoveRecord(int32_t recordNo) {
    if (Bitmap != nullptr) Bitmap->Exclude(recordNo);
}

}  // namespace quarne
