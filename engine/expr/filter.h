// TFilter: one filter of a cursor's view, either an expression (a prepared tree) or a record
// callback of the dataset component, with the record bitmap of the records it lets through.
// The filter walks its tree and decides, node by node, whether the optimiser's annotations
// let an index answer it or whether its records have to be read and tested; the work on the
// indexes and the records themselves is its cursor's.
//
// The expression layer sits below the sessions, so the filter does not know its cursor's
// class: it asks through TFilterCursor, declared here and implemented by the cursor
// (engine/session/data_cursor.h, data_cursor_filters.cpp), which also hands itself over as
// the filter's record source.
//
// Ownership: the cursor owns its filters (its filter list, data_cursor.h); a filter owns its
// bitmap (from the bitmap pool, on local cursors only) and, with OwnsTree, its tree. The
// cursor outlives its filters. Used by the cursor's thread only.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/expr/filter_record_source.h"
#include "engine/storage/records_bitmap.h"

namespace quarne {

class TFilter;

// The dataset component's record test: false drops the record. dataset is what the
// component passed to AddFilter; cursor is the filter's record source.
using TFilterRecordCallback = bool (*)(void* dataset, TFilterRecordSource& cursor,
                                       const uint8_t* recordImage, int32_t recordNo);

// What a filter needs of its cursor to evaluate: index answers for the leaves the optimiser
// rated answerable, record scans for the rest, and the record length for the cost rule.
class TFilterCursor {
public:
    // Marks into bitmap (cleared first, sized to the record slots) the records for which
    // leaf (a comparison, IN list or BETWEEN over a column) holds, from an index on its
    // column. False, with bitmap untouched, when no index answers it after all.
    virtual bool MarkIndexLeaf(const TFilter& filter, const TExpToken& leaf,
                               TRecordsBitmap& bitmap) = 0;
    // The same for an AND of two leaves that one index answers together as a single run of
    // keys (a range of one column between two bounds): false, with bitmap untouched, when
    // the pair is not of that kind, and the leaves are then marked one by one.
    virtual bool MarkIndexJunction(const TFilter& /*filter*/, const TExpToken& /*junction*/,
                                   TRecordsBitmap& /*bitmap*/) {
        return false;
    }
    // Tests records against node (or the callback when node is nullptr): onlyMembers tests
    // the members of bitmap and clears those that fail; otherwise bitmap is first set for
    // every record slot and every live record is tested (deleted ones stay set, the view's
    // live bitmap removes them).
    virtual void ScanFilterRecords(TFilter& filter, const TExpToken* node, TRecordsBitmap& bitmap,
                                   bool onlyMembers) = 0;
    // Whether the record passes node (or the callback when node is nullptr).
    virtual bool TestFilterRecord(TFilter& filter, const TExpToken* node, uint8_t* recordBuffer,
                                  int32_t recordNo) = 0;
    virtual int32_t FilterRecordLength() const = 0;

protected:
    ~TFilterCursor() = default;
};

// The settings a filter is created with.
struct TFilterOptions {
    bool OwnsTree = false;
    // Kept after all others; unless wholly answered from indexes, starts from the records
    // the earlier active filters let through.
    bool EvaluateAfterEarlier = false;
    bool Estimate = false;       // the optimiser counts keys and costs
    bool UseKeyCounts = false;   // the optimiser's 90% rule
};

class TFilter {
public:
    // An expression filter over tree (owned with options.OwnsTree) or, with tree nullptr, a
    // callback filter. local: the filter takes its bitmap from the pool.
    TFilter(TFilterCursor& cursor, TExpToken* tree, void* dataset, TFilterRecordCallback callback,
            const TFilterOptions& options, bool local);
    // Frees the tree when owned and gives the bitmap back.
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    bool IsActive() const { return Active; }
    void SetActive(bool value) { Active = value; }
    bool IsCallback() const { return Tree == nullptr; }
    bool OwnsTree() const { return Options.OwnsTree; }
    const TFilterOptions& GetOptions() const { return Options; }
    bool EvaluatesAfterEarlier() const { return Options.EvaluateAfterEarlier; }
    TExpToken* GetTree() const { return Tree; }
    void* GetDataSet() const { return DataSet; }
    TFilterRecordCallback GetCallback() const { return Callback; }
    uint8_t GetOptimizationLevel() const { return OptimizationLevel; }
    void SetOptimizationLevel(uint8_t level) { OptimizationLevel = level; }
    uint32_t GetRemoteHandle() const { return RemoteHandle; }
    void SetRemoteHandle(uint32_t handle) { RemoteHandle = handle; }
    // While index use is off every node is scanned (tests compare both paths with it).
    void SetIndexUseAllowed(bool value) { IndexUseAllowed = value; }
    // The records it lets through; nullptr on a remote cursor.
    TRecordsBitmap* GetBitmap() const { return Bitmap; }

    // Replaces the tree (the old one freed when owned; the new one owned likewise). The
    // caller computes the level again.
    void SetExpression(TExpToken* tree);

    // The bitmap holds the candidates on entry and the filter's records afterwards.
    void Evaluate();
    // One record after an append or modify: its bit set when it passes, else cleared (the
    // bitmap grown to slots first, new records out).
    void TestRecord(uint8_t* recordBuffer, int32_t recordNo, int32_t slots);
    void RemoveRecord(int32_t recordNo);
    // The bitmap grown to slots (new records out) and the record out, untested.
    void ExcludeRecord(int32_t recordNo, int32_t slots);

private:
    // b holds the candidates on entry and the records of node among them afterwards (index
    // answers may hold more than the candidates: the combination removes them).
    void EvaluateToBitmap(TRecordsBitmap& b, TExpToken* node, uint8_t parentCode);
    void GrowBitmap(int32_t slots);
    bool IndexPassPays(const TExpToken& node, const TRecordsBitmap& b) const;
    void ScanRecords(TRecordsBitmap& b, const TExpToken* node, uint8_t parentCode);

    TFilterCursor& Cursor;
    TExpToken* Tree;
    void* DataSet;
    TFilterRecordCallback Callback;
    TRecordsBitmap* Bitmap = nullptr;
    TFilterOptions Options;
    uint32_t RemoteHandle = 0;
    uint8_t OptimizationLevel = 0;
    bool Active = false;
    bool IndexUseAllowed = true;
};

}  // namespace quarne
