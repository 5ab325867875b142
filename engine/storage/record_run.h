// A run of consecutive record images as the data file holds them, read in one transfer for
// readers that copy records out (TDataFile::CopyRecord) instead of holding cache objects: a
// scan reads the table run by run and makes no object per record.
//
// The run stands for the file's bytes at the time it was read, as clean cached records do:
// its owner drops it whenever those may have changed (any write of its own to the file, the
// cache dropped for another program's change, a new record layout), and looks in the record
// cache first, which holds the records changed and not yet written.
#pragma once

#include <cstdint>
#include <vector>

namespace quarne {

class TRecordRun {
public:
    // The stored image of recordNo, or nullptr when the run does not hold it.
    const uint8_t* Find(int32_t recordNo) const {
        const int64_t index = static_cast<int64_t>(recordNo) - First;
        if (index < 0 || index >= Count) return nullptr;
        return Bytes.data() + index * Size;
    }
    // Room for a run of the given bytes; the run holds nothing until Hold.
    uint8_t* Prepare(int64_t bytes) {
        Count = 0;
        if (static_cast<int64_t>(Bytes.size()) < bytes) Bytes.resize(static_cast<size_t>(bytes));
        return Bytes.data();
    }
    // The room holds count images of size bytes, the first numbered first.
    void Hold(int32_t first, int32_t count, uint16_t size) {
        First = first;
        Count = count;
        Size = size;
    }
    void Drop() { Count = 0; }

private:
    std::vector<uint8_t> Bytes;
    int32_t First = 0;
    int32_t Count = 0;
    uint16_t Size = 0;
};

}  // namespace quarne
