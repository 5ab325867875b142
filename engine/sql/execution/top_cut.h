// TTopCut: ORDER BY ... TOP n of a canned result without grouping, DISTINCT or UNION, kept
// to the rows that can still be among the first n while the result table fills. Whenever
// Chunk rows have been appended since the last cut, the table is sorted and cut to n rows by
// the very sort rebuild the final ORDER BY runs (the cut callback); from then on a built row
// whose sort fields place it at or after the n-th row kept is not appended. Ties go after
// it, as the stable sort puts a later row after an earlier equal one, so the rows the final
// sort keeps, and their order, are those of the uncut table. Sort keys and comparison are
// the rebuild's own (TSortKeys). An ORDER BY over an auto-increment or BLOB column, whose
// key is no part of the built row, is never cut.
//
// Held by the fill of one execution; the result cursor and the callback outlive it. One
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quarne {

class TDataCursor;
class TDataQuery;
class TSortKeys;
struct TFieldDescriptor;

// The first ORDER BY column of a cut, where it is a plain copy of a stored number field of a
// source table (an integer or a float): it tells from the source row alone that a row's
// value places it after the n-th row kept, before the row is built. Only a strict
// difference of two values that are not NULL decides; ties, NULLs and values that do not
// compare (NaN) leave the row to the whole sort key.
class TTopSourceGate {
public:
    // Usable() false when the first ORDER BY column is of another kind.
    TTopSourceGate(TDataQuery& query, const TDataCursor* result);
    bool Usable() const { return Source != nullptr; }
    // The bound from the n-th row kept (a result record); none when its value is NULL.
    void SetBound(const uint8_t* nth);
    void ClearBound() { Bounded = false; }
    // Whether the current source row comes after the bound on the column alone.
    bool RowFallsBehind() const;

private:
    // The value at field of record, as a double or an integer (by the field's type); false
    // for NULL.
    bool Read(const TFieldDescriptor& field, const uint8_t* record, double& real,
              int64_t& integer) const;

    const uint8_t* Source = nullptr;  // the source table's record buffer
    const TFieldDescriptor* SourceField = nullptr;
    const TFieldDescriptor* ResultField = nullptr;
    bool Descending = false;
    bool Real = false;
    bool Bounded = false;
    double RealBound = 0;
    int64_t IntegerBound = 0;
};

class TTopCut {
public:
    static constexpr int32_t MinChunk = 1024;

    // Active when query is of the kind above; cut sorts and cuts the result table.
    TTopCut(TDataQuery& query, std::function<void()> cut);
    ~TTopCut();
    TTopCut(const TTopCut&) = delete;
    TTopCut& operator=(const TTopCut&) = delete;

    // Whether rows are cut at all (else every row is admitted).
    bool Active() const { return Keys != nullptr; }
    // Whether the built row may still be among the first n (false: it is discarded). Only
    // the sort fields' columns of row are read.
    bool Admits(const uint8_t* row);
    // Whether the current joined row can be left out before it is built (Admits would
    // answer false for it).
    bool RejectsUnbuilt() const { return Keys != nullptr && Gate.RowFallsBehind(); }
    // After each append: the cut when the chunk is full.
    void Appended();

private:
    TDataCursor* Result = nullptr;
    std::function<void()> Cut;
    std::unique_ptr<TSortKeys> Keys;  // nullptr: inactive
    int32_t Top = 0;
    int32_t Chunk = 0;
    int32_t Pending = 0;           // rows appended since the last cut
    std::vector<uint8_t> Last;     // the n-th row's sort key; empty before the table holds n
    std::vector<uint8_t> RowKey;
    std::vector<uint8_t> Record;
    TTopSourceGate Gate;
};

}  // namespace quarne
