// TResultRows: the records of a canned SELECT's result table. It builds a record from the
// query's current joined row (the plain columns copied from their source tables, the computed
// ones evaluated, aggregate columns holding the row's contribution in their result type), and
// it is the grouping steps of the result table's sort: a group's records folded into one
// (SUM, RUNSUM, MIN, MAX, AVG, COUNT), its averages finished and HAVING tested.
//
// An AVG column holds its group's running sum and its hidden count column the number of
// values summed; an AVG over DATE or TIME sums into a hidden 64-bit column instead, so a long
// group cannot wrap. RUNSUM starts afresh at the first group of a pass (the query's
// FirstGroupPending) and adds the total of the group before at every later one.
//
// The trees it evaluates are prepared once, when it is made; its conditions are
// TRowConditions, tested directly where they can be. Engine errors of cursors, BLOBs and the
// evaluator pass through. It refers to the query and its cursors; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/execution/row_condition.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sort_rebuild.h"

namespace quarne {

class TDataCursor;
class TDataQuery;
class TResultField;
struct TFieldDescriptor;

// Writes size bytes as the value of a new BLOB of field in record (opened for the record's
// post, which saves it); a BLOB error raises with the cursor's table name.
void PutBlobValue(TDataCursor& cursor, uint16_t field, uint8_t* record, const uint8_t* bytes,
                  uint32_t size);

class TResultRows final : public TSortGrouping {
public:
    // REQUIRES: the query is prepared with a canned result; its residues are placed.
    explicit TResultRows(TDataQuery& query);
    ~TResultRows() override;
    TResultRows(const TResultRows&) = delete;
    TResultRows& operator=(const TResultRows&) = delete;

    // The result record size in bytes.
    size_t RecordSize() const;
    // Whether the current joined row passes the join and WHERE residues.
    bool RowPasses();
    // record := the current joined row as a result record (defaults first). BLOB values are
    // put into BLOBs opened in record, which the append saves.
    void BuildRow(uint8_t* record);
    // The same in two steps, for a row that may be left out on its sort fields alone:
    // BuildKeyPart fills (defaults first) every column but the plain copies of the columns
    // numbered in late (which cannot fail and hold no BLOB), CompleteRow those. A row built
    // by BuildKeyPart alone and discarded cost no more than its key columns and the computed
    // ones.
    void SetLateColumns(const std::vector<uint16_t>& late);
    void BuildKeyPart(uint8_t* record);
    void CompleteRow(uint8_t* record);
    // Gives back the BLOBs a record that is not appended holds.
    void DiscardRow(uint8_t* record);

    // Folds source into target for every aggregate column; first: target opens a group
    // (source is the group before, or target itself).
    void AccumulateRow(bool first, const uint8_t* source, uint8_t* target);
    // target's averages := source's sums over their counts.
    void FinishAverages(const uint8_t* source, uint8_t* target);
    // A single group over no rows: every COUNT reads 0.
    void ZeroCounts(uint8_t* record);
    bool TestHaving(const uint8_t* record);

    // TSortGrouping.
    void Group(bool newGroup, uint8_t* imageA, uint8_t* imageB) override {
        AccumulateRow(newGroup, imageA, imageB);
    }
    void Finish(uint8_t* image, uint8_t* /*same*/) override { FinishAverages(image, image); }
    bool Having(uint8_t* image, uint8_t* /*same*/) override { return TestHaving(image); }

    // The value callback of trees over result records: a column is the result column of its
    // field number in the query's result cursor.
    static void GetResultColumnValue(void* query, const uint8_t* record, TExpToken& value);

private:
    enum class TPart { All, Early, Late };
    void CopySourceColumns(uint8_t* record, TPart part);
    void EvaluateCalculatedColumns(uint8_t* record);
    // A column of a result record as GetFieldData and SetFieldData (not NULL) have it, its
    // bytes after the value zero (the first 32 of a number read in place, else all); a
    // number column of a result without computed fields is read and written in place.
    struct TColumnBytes {
        uint8_t Bytes[FieldValueBufferSize];
        bool IsNull = true;
    };
    TColumnBytes ReadColumn(uint16_t number, const uint8_t* record);
    void WriteColumn(uint16_t number, uint8_t* record, const uint8_t* bytes);
    // The hidden 64-bit sum of an AVG over DATE or TIME, 0 while NULL.
    int64_t ApartSum(const TResultField& column, const uint8_t* record);
    void StoreApartSum(const TResultField& column, uint8_t* record, int64_t sum);

    TDataQuery& Query;
    TDataCursor& Result;
    std::vector<TResultField*> Aggregates;
    // By field number of the result: the descriptor of a column ReadColumn and WriteColumn
    // take in place, else null.
    std::vector<const TFieldDescriptor*> InPlace;
    // By result column: 1 for a plain copy that BuildKeyPart leaves to CompleteRow.
    std::vector<uint8_t> Late;
    // Prepared copies, each the column's or the query's; null where there is none.
    std::vector<TTokenTreePtr> Calculated;
    TTokenTreePtr JoinResidue;
    TTokenTreePtr HavingTree;
    // Over the trees above and the query's WHERE residue; null where there is none.
    std::unique_ptr<TRowCondition> JoinTest;
    std::unique_ptr<TRowCondition> WhereTest;
    std::unique_ptr<TRowCondition> HavingTest;
};

}  // namespace quarne
