// Runs of consecutive record images as the data file holds them, each read in one transfer
// for readers that copy records out (TDataFile::CopyImage) instead of holding cache objects:
// a scan reads the table run by run and makes no object per record. A few runs are kept, the
// least recently used one giving way, so that cursors scanning different parts of a table
// in turn do not read each other's runs again at every step. A gathered run holds the
// images of records that are not consecutive (the next entries of an index leaf, read under
// one read lock), in the order they were gathered, which is the order they are asked for.
//
// A run stands for the file's bytes at the time it was read, as clean cached records do: the
// owner drops them all whenever those may have changed (any write of its own to the file,
// the cache dropped for another program's change, a new record layout), and looks in the
// record cache first, which holds the records changed and not yet written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quarne {

class TRecordRuns {
public:
    static constexpr int Kept = 4;

    // The stored image of recordNo, or nullptr when no run holds it; the run that holds it
    // becomes the most recently used.
    const uint8_t* Find(int32_t recordNo) {
        if (const uint8_t* image = Runs[Last].Find(recordNo)) return image;
        for (int i = 0; i < Kept; ++i) {
            const uint8_t* image = Runs[i].Find(recordNo);
            if (image == nullptr) continue;
            Runs[i].Used = ++Clock;
            Last = i;
            return image;
        }
        return nullptr;
    }
    // Room for a new run of the given bytes, in place of the least recently used one; that
    // run holds nothing until Hold.
    uint8_t* Prepare(int64_t bytes) {
        int victim = 0;
        for (int i = 1; i < Kept; ++i)
            if (Runs[i].Used < Runs[victim].Used) victim = i;
        TRun& run = Runs[victim];
        run.Count = 0;
        run.Numbers.clear();
        run.Used = ++Clock;
        if (static_cast<int64_t>(run.Bytes.size()) < bytes) run.Bytes.resize(static_cast<size_t>(bytes));
        Last = victim;
        return run.Bytes.data();
    }
    // The room Prepare gave last holds count images of size bytes, the first numbered first.
    void Hold(int32_t first, int32_t count, uint16_t size) {
        TRun& run = Runs[Last];
        run.First = first;
        run.Count = count;
        run.Size = size;
        run.Numbers.clear();
    }
    // Room for count record numbers, for the caller to gather into before HoldGathered.
    int32_t* NumbersRoom(int32_t count) {
        if (static_cast<int32_t>(Gathering.size()) < count) Gathering.resize(static_cast<size_t>(count));
        return Gathering.data();
    }
    // The room Prepare gave last holds the images of the count records numbered in numbers,
    // in that order.
    void HoldGathered(const int32_t* numbers, int32_t count, uint16_t size) {
        TRun& run = Runs[Last];
        run.Numbers.assign(numbers, numbers + count);
        run.Next = 0;
        run.First = 0;
        run.Count = 0;
        run.Size = size;
    }
    void Drop() {
        for (TRun& run : Runs) {
            run.Count = 0;
            run.Numbers.clear();
        }
    }

private:
    struct TRun {
        std::vector<uint8_t> Bytes;
        // A gathered run's record numbers (empty for a run of consecutive ones), and where
        // the next one asked for is likely to stand.
        std::vector<int32_t> Numbers;
        size_t Next = 0;
        int32_t First = 0;
        int32_t Count = 0;  // of consecutive records: 0 for a gathered run
        uint16_t Size = 0;
        uint64_t Used = 0;
        const uint8_t* Find(int32_t recordNo) {
            const int64_t index = static_cast<int64_t>(recordNo) - First;
            if (index >= 0 && index < Count) return Bytes.data() + index * Size;
            return Numbers.empty() ? nullptr : FindGathered(recordNo);
        }
        const uint8_t* FindGathered(int32_t recordNo) {
            size_t at = Next < Numbers.size() && Numbers[Next] == recordNo ? Next : Numbers.size();
            if (at == Numbers.size()) {
                for (size_t i = 0; i < Numbers.size(); ++i)
                    if (Numbers[i] == recordNo) at = i;
                if (at == Numbers.size()) return nullptr;
            }
            Next = at + 1;
            return Bytes.data() + static_cast<int64_t>(at) * Size;
        }
    };
    std::array<TRun, Kept> Runs{};
    std::vector<int32_t> Gathering;
    int Last = 0;
    uint64_t Clock = 0;
};

}  // namespace quarne
