// The result-table rebuild: a table's data file put in the order of a list of sort fields
// and written back in place from record 1 on, renumbered 1, 2, 3 ..., optionally with
// duplicates removed, folded into one record per group through the SQL engine's grouping
// steps (TSortGrouping), and cut to a row limit. The SQL engine reaches it through the cursor and the open table
// (TDataTable::RebuildSorted); TDataFile::RebuildSorted does the work (sort_rebuild.cpp).
//
// The sort runs in memory when every record slot is cached; otherwise the slots are read in
// runs of at most 1 MB, each run sorted and kept in a temporary file (in the session's
// private directory, or in memory for an in-memory table), and the runs merged in one pass.
// The output goes to memory or to one more temporary file and reaches the data file only
// when it is complete, so a failing callback or a full disk leaves the table as it was.
//
// TSortKeys is the sort state of one rebuild: the sort fields, the collation and the key
// size. It builds a record's binary sort key and compares two of them; it owns copies of the
// descriptors and refers to nothing else. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/field_descriptor.h"

namespace quarne {

class TDataFile;
class TRecord;

// The grouping steps of a rebuild, which the SQL engine's grouped query implements (the
// storage layer knows no query). The images are record images of the table's record size;
// a step changes only the image its contract names. A step may raise: the rebuild then
// leaves the table as it was.
class TSortGrouping {
public:
    virtual ~TSortGrouping() = default;
    // A record opens a new group (newGroup true: imageA is the group closed last or the
    // record itself, imageB the record) or joins the group in imageB (imageA the record);
    // either way imageB is updated.
    virtual void Group(bool newGroup, uint8_t* imageA, uint8_t* imageB) = 0;
    // Completes a closed group's record (both images are that record).
    virtual void Finish(uint8_t* image, uint8_t* same) = 0;
    // Whether a closed group's record is kept (both images are that record).
    virtual bool Having(uint8_t* image, uint8_t* same) = 0;
};

struct TSortRequest {
    // Copies of the table's descriptors of the sort fields, in sort order, each with its
    // Descending flag set as the sort wants it. At most 1,024.
    std::vector<TFieldDescriptor> SortFields;
    // Negative: none. With grouping the limit counts kept groups, checked as each one closes.
    int32_t RowLimit = -1;
    // A step takes part only with its flag set (and the steps given). Finish and having act
    // on the groups of the group step and are not called without it. Not owned.
    TSortGrouping* Steps = nullptr;
    bool UseHaving = false;
    bool UseFinish = false;
    bool UseGroup = false;
    // One record per key (the first in record-id order); it takes precedence over grouping.
    bool Distinct = false;
    // Strings compare upper-cased.
    bool CaseInsensitive = false;
};

struct TSortResult {
    // Records written back (the table's records afterwards, numbered 1 .. Count).
    int32_t Count = 0;
    // The file was cut after them: distinct, grouping, a row limit or dropped deleted slots
    // changed the number of records, so the next record number is Count + 1 and the table's
    // live record count must become Count (the open table does that).
    bool Cut = false;
};

class TSortKeys {
public:
    // The sort state for a table of the language and sort ids and record size. Raises 9482
    // (through raise) for more than 1,024 fields or a key above 65,535 bytes, 10000 for a
    // field that has no place in the record.
    TSortKeys(const std::vector<TFieldDescriptor>& fields, bool caseInsensitive, int16_t languageId,
              int16_t sortId, uint16_t recordSize, const std::function<void(uint16_t code)>& raise);

    // The fields' flag and key bytes (GetFieldKeySize + 1 each), then the record id as an
    // integer key.
    uint16_t GetKeySize() const { return KeySize; }
    // REQUIRES: image holds the record size, key GetKeySize() bytes. A NULL field keys as
    // the zero value, whatever its data bytes hold; the auto-increment field is the record id.
    void BuildSortKey(const uint8_t* image, uint8_t* key) const;
    // Negative, 0 or positive; with whole the record ids decide between equal fields, so no
    // two records of a table compare equal.
    int CompareSortKey(const uint8_t* a, const uint8_t* b, bool whole) const;
    // Whether CompareSortKey is the keys' byte order (as memcmp) over the whole key: a table
    // without a language.
    bool ComparesBytes() const { return Language == 0; }

private:
    struct TSortField {
        TFieldDescriptor Descriptor;
        uint16_t KeyOffset = 0;  // of its flag byte in the key
        uint16_t KeySize = 0;    // its key bytes after the flag byte
    };
    int CompareField(const TSortField& field, const uint8_t* a, const uint8_t* b) const;

    std::vector<TSortField> Fields;
    bool CaseInsensitive = false;
    uint16_t Language = 0;
    uint16_t Sort = 0;
    uint16_t KeySize = 0;
};

// The list sort's comparison of two keyed records: CompareSortKey with whole.
int CompareSortKeys(const TSortKeys& keys, TRecord* a, TRecord* b);

}  // namespace quarne
