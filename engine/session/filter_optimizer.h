// TFilterOptimizer: which conditions of a prepared expression tree a table's indexes answer,
// and the records they answer with. It rates every node (0 none, 1 partly, 2 wholly from
// indexes, with counts and costs when asked) and marks the records of an answerable leaf, or
// of an AND of two bounds of one column, from key runs of one index. A cursor's filters
// (engine/expr/filter.h) ask it through the cursor; the SQL planner asks it over a table
// without any cursor.
//
// One rule governs the answers: they give exactly the records a scan accepts. The
// evaluator's comparisons are two-valued (binary_ops.h): = NULL holds for the NULL records
// only, <> holds for NULL records, a NULL string compares as the empty text (the lowest of
// all, where its keys sit too) and a NULL number satisfies no ordered comparison. Each leaf
// is therefore marked as a set built from key runs: the value's run, the NULL run and the
// runs towards either end of the index, whichever direction the index runs in. A constant
// that the column's type cannot hold exactly, a string longer than the field, a parameter,
// or an ordered comparison with NULL is left to the scan. TEXTSEARCH compared with a
// boolean is the full-text index's, where the key source has one.
//
// The optimiser keeps no state of its own between calls: what it reads of the table and its
// indexes comes through TIndexKeySource, which a cursor implements over its own walks (so
// its change detection and restarts stay its own) and TTableIndexKeys
// (table_index_keys.h) implements straight over a table. Not thread-safe: it belongs to
// its key source's user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_descriptor.h"
#include "engine/storage/records_bitmap.h"

namespace quarne {

class TDataTable;
class TKeyLayout;

// What the optimiser reads of one table and its indexes.
class TIndexKeySource {
public:
    virtual ~TIndexKeySource() = default;
    // The table whose indexes answer; nullptr when there is none to ask (nothing is then
    // answered from an index).
    virtual const TDataTable* KeyTable() const = 0;
    // The field a column node names (its FieldNo, 1-based in the source's field list), or
    // nullptr for none.
    virtual const TFieldDescriptor* KeyColumn(int fieldNo) const = 0;
    // The source's field list, in which FindIndexForField looks a table field number up.
    virtual int KeyColumnCount() const = 0;
    // The table's language (0 none): keys of strings then compare by its collation.
    virtual uint16_t KeyLanguage() const = 0;
    // Runs body with slot selected; SlotLayout and SlotIndex describe it meanwhile, and the
    // key runs below walk it. The previous slot is back afterwards, also when body fails.
    virtual void InIndexSlot(uint8_t slot, const std::function<void()>& body) = 0;
    virtual const TKeyLayout& SlotLayout() const = 0;
    virtual const TIndexDescriptor& SlotIndex() const = 0;
    // The keys of the selected slot between low and high, inclusive (0 when low lies above
    // high). A walk that must start again does so inside.
    virtual int32_t CountKeys(const uint8_t* low, const uint8_t* high) = 0;
    // bitmap takes the table's physical record count and exactly the records of those keys.
    virtual void MarkKeys(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) = 0;
    // The full-text index: whether the table field is one of its fields, and the records
    // whose text TEXTSEARCH accepts (bitmap sized as for MarkKeys). A source without
    // full-text support answers false, and the leaf is left to the scan.
    virtual bool IsTextIndexField(uint16_t fieldNo) const = 0;
    virtual void MarkTextSearch(uint16_t fieldNo, const std::string& searchText,
                                TRecordsBitmap& bitmap) = 0;
    // Raises 8965 with the source's database and table as context.
    [[noreturn]] virtual void RaiseIndexCorrupt() const = 0;
};

class TFilterOptimizer {
public:
    explicit TFilterOptimizer(TIndexKeySource& keys) : Keys(keys) {}
    TFilterOptimizer(const TFilterOptimizer&) = delete;
    TFilterOptimizer& operator=(const TFilterOptimizer&) = delete;

    // Annotates node's subtree with levels, and with estimate also the counts and costs of
    // the leaves from their key runs; with ninetyRule a leaf that holds more than 90% of the
    // live records is demoted (unless it stands in an AND beside one that the index answers).
    // An AND whose right side alone is answerable has its sides swapped. The key source's
    // slot is the same afterwards. Nothing is answered without a table.
    uint8_t Analyze(TExpToken* node, bool estimate, bool ninetyRule);
    // The records of a leaf the optimiser rated 2; false (bitmap untouched) when no index
    // answers it.
    bool MarkLeaf(const TExpToken& leaf, TRecordsBitmap& bitmap);
    // An AND of two ordered comparisons of one column with constants that one index answers,
    // marked as the single run of keys both share; false when it is not such an AND.
    bool MarkJunction(const TExpToken& junction, TRecordsBitmap& bitmap);
    // The first index (primary, then secondary) whose first field is the table field
    // fieldNo, with the asked case for strings unless anyCase.
    bool FindIndexForField(uint16_t fieldNo, bool caseInsensitive, bool anyCase,
                           uint8_t& slot) const;

private:
    struct TLeaf;
    bool DescribeLeaf(const TExpToken& node, TLeaf& leaf) const;
    bool DescribeTextSearchLeaf(const TExpToken& node, TLeaf& leaf) const;
    // The value in the column's stored form; false when the type cannot hold it exactly.
    bool EncodeValue(const TLeaf& leaf, const TExpToken& value, uint8_t* out) const;
    bool FindLeafIndex(const TLeaf& leaf, uint8_t& slot) const;
    // In the selected slot: the run of keys whose first field holds value (NULL: the NULL
    // run), padded low and high.
    void BuildLeafRun(const TLeaf& leaf, const TExpToken* value, uint8_t* low, uint8_t* high);
    // The keys before and after every key of the selected slot, in its order.
    void ExtremeKeys(uint8_t* lowest, uint8_t* highest) const;
    void MarkKeyRun(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);
    // The same for a run to one end of the index, which may hold most keys: then the keys
    // outside it, fewer, are marked and the bitmap inverted.
    void MarkWideKeyRun(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);
    int32_t CountKeyRun(const uint8_t* low, const uint8_t* high);
    void MarkLeafComparison(const TLeaf& leaf, uint8_t op, const TExpToken* value,
                            TRecordsBitmap& bitmap);
    int32_t CountLeafComparison(const TLeaf& leaf, uint8_t op, const TExpToken* value);
    // The keys an ordered comparison's marks start from (before the NULL and equal runs are
    // taken out): the run from the value to one end of the index.
    void OrderedLeafRun(const TLeaf& leaf, uint8_t op, const TExpToken& value, uint8_t* low,
                        uint8_t* high);
    int32_t EstimateLeaf(const TLeaf& leaf);
    void AnalyzeLeaf(TExpToken& node, bool estimate, bool ninetyRule);
    void AnalyzeJunction(TExpToken& node, bool estimate, bool ninetyRule);
    int32_t LiveRecordCount() const;
    int CompareKeys(const uint8_t* a, const uint8_t* b) const;

    TIndexKeySource& Keys;
};

}  // namespace quarne
