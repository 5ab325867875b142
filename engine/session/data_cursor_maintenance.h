// The working parts of the cursor's table maintenance and restructure
// (data_cursor_maintenance.cpp, data_cursor_restructure.cpp): progress in the session's steps,
// copies of a table's files that an operation puts back when it does not complete, and the
// index build, one scan over every physical record that fills the slots being built.
//
// All of them work on an open table that the caller holds exclusively or under its write
// lock; none outlives the operation that made it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"

namespace quarne {

// The causes of the data-lost event.
constexpr uint8_t DataLostOther = 0;         // appending or indexing a record failed
constexpr uint8_t DataLostKeyViolation = 1;  // the index name
constexpr uint8_t DataLostValidity = 2;      // a minimum, maximum or required check; the field
constexpr uint8_t DataLostNoField = 3;       // no new field of the old field's number
constexpr uint8_t DataLostConversion = 4;    // the value does not convert; the field

// Fires a progress event whenever the percent done reaches the last one fired plus the
// session's step (100 div ProgressSteps; 100 for none), and 100 at the end unless fired.
class TStepProgress {
public:
    TStepProgress(TDataCursor& cursor, const TCursorEvent<TCursorProgressEvent>& event);
    // done of total items; nothing for a total of 0.
    void At(int32_t done, int32_t total);
    void Finish();

private:
    void Fire(uint16_t percent);
    TDataCursor& Cursor;
    TCursorEvent<TCursorProgressEvent> Event;
    uint16_t Step = 100;
    uint16_t Last = 0;
};

// Copies of the open table's files (those that are open) under basePath with the given
// extensions, taken after a flush. Restore puts them back byte for byte and reads the headers
// again; Drop deletes them (keepIndex: the index copy stays). The destructor drops what is
// left.
class TFilesBackup {
public:
    TFilesBackup(TDataTable& table, const std::string& basePath,
                 const std::array<const char*, 3>& extensions);
    ~TFilesBackup();
    TFilesBackup(const TFilesBackup&) = delete;
    TFilesBackup& operator=(const TFilesBackup&) = delete;

    void Restore();
    void Drop(bool keepIndex);

private:
    void DeleteIfPresent(const std::string& name) const;
    TDataTable& Table;
    std::array<std::string, 3> Names;
    std::array<bool, 3> Taken{};
};

// The copies an index build or re-index keeps while it runs: data, index, BLOB file.
inline constexpr std::array<const char*, 3> WorkCopyExtensions{".DTK", ".ITK", ".BTK"};
// A re-index keeps its index copy under the backup extension.
inline constexpr std::array<const char*, 3> ReindexCopyExtensions{".DTK", ".IBK", ".BTK"};

// One scan over the physical records, adding each record's keys to the slots in building
// (one slot alone: in key order, RunSorted):
// every key of an active record is built and checked against a unique slot first, so a
// record refused by one slot is in none of them; slot 31 takes every record slot's identity
// key, slot 32 the words of active records. A refused record is reported (cause 1, the
// index name) and remembered; the scan stops when the report says not to go on.
class TDataCursor::TIndexBuild {
public:
    TIndexBuild(TDataCursor& cursor, const TSlotSet& building);
    // Active records are counted into the table's live count as they are met.
    void CountLiveRecords() { CountLive = true; }
    // False when a refusal was not let go on.
    bool Run(const TCursorEvent<TCursorProgressEvent>& progress, uint8_t& stopAsking);
    // Removes the refused records from the indexes that hold their keys (not the slots
    // built here).
    void RemoveRefused();
    const std::vector<int32_t>& RefusedRecords() const { return Refused; }
    const std::string& RefusedIndexName() const { return RefusedIndex; }

private:
    // One ordinary slot: the keys of every record are read, sorted and inserted in key
    // order, while they take at most MaxSortedBuildBytes.
    static constexpr int64_t MaxSortedBuildBytes = int64_t{256} << 20;
    bool RunSorted(const TCursorEvent<TCursorProgressEvent>& progress, uint8_t& stopAsking);
    void ReadImage(int32_t recordNo, std::vector<uint8_t>& image);
    void UseSlot(uint8_t slot);
    bool AddRecordKeys(int32_t recordNo, const uint8_t* image,
                       std::vector<std::array<uint8_t, MaxIndexKeySize>>& keys,
                       uint8_t& stopAsking);

    TDataCursor& Cursor;
    TSlotSet Building;
    std::vector<uint8_t> Slots;  // the ordinary slots in building, ascending
    bool CountLive = false;
    std::vector<int32_t> Refused;
    std::string RefusedIndex;
};

}  // namespace quarne
