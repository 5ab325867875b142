// The settings of an engine session that the storage layer obeys: buffer flushing, change
// detection, lock retries and protocol, progress granularity and cache sizes. The session
// layer's TDataSession derives from this, so open tables and files reach their session's
// settings without knowing the session class.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

struct TSessionSettings {
    uint16_t ProgressSteps = 20;
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    uint8_t LockRetryCount = 15;
    uint16_t LockWaitTime = 100;  // milliseconds
    TLockProtocol LockProtocol = lpPessimistic;

    // Cache sizes, per table.
    int32_t RecordBufferSize = 16384;  // bytes of cached records
    int32_t MaxBufferedRecords = 8192;
    int32_t IndexBufferSize = 16384;  // carried for the components; nothing reads it
    int32_t BlobBufferSize = 32768;   // bytes of cached BLOB blocks
    int32_t MaxBufferedBlocks = 8192;

    // Goes before the names of the session's in-memory files. Empty for the sessions of a
    // program, whose in-memory tables every session of the program shares; a server gives
    // each client's session a prefix of its own (ending with '/'), so that the in-memory
    // tables of a client are that client's alone and go with its session.
    std::string InMemoryPrefix;

    // 100 div ProgressSteps; 100 when ProgressSteps is 0.
    uint16_t GetProgressPercentStep() const {
        return ProgressSteps == 0 ? 100 : static_cast<uint16_t>(100 / ProgressSteps);
    }
};

}  // namespace quarne
