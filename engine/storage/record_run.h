// Runs of consecutive record images as the data file holds them, each read in one transfer
// for readers that copy records out (TDataFile::CopyImage) instead of holding cache objects:
// a scan reads the table run by run and makes no object per record. A few runs are kept, the
// least recently used one giving way, so that cursors scanning different parts of a table
// in turn do not read each other's runs again at every step.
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
        if (Runs[Last].Holds(recordNo)) return Runs[Last].At(recordNo);
        for (int i = 0; i < Kept; ++i) {
            if (!Runs[i].Holds(recordNo)) continue;
            Runs[i].Used = ++Clock;
            Last = i;
            return Runs[i].At(recordNo);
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
    }
    void Drop() {
        for (TRun& run : Runs)
            run.Count = 0;
    }

private:
    struct TRun {
        std::vector<uint8_t> Bytes;
        int32_t First = 0;
        int32_t Count = 0;
        uint16_t Size = 0;
        uint64_t Used = 0;
        bool Holds(int32_t recordNo) const {
            const int64_t index = static_cast<int64_t>(recordNo) - First;
            return index >= 0 && index < Count;
        }
        const uint8_t* At(int32_t recordNo) const {
            return Bytes.data() + (static_cast<int64_t>(recordNo) - First) * Size;
        }
    };
    std::array<TRun, Kept> Runs{};
    int Last = 0;
    uint64_t Clock = 0;
};

}  // namespace quarne
