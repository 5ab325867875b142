// TMemoryStream: a stream over a growable block of memory. Writing at or past the end
// lengthens it (a gap left by seeking past the end reads as zeros); SetSize cuts or
// lengthens it, zero-filled, and keeps the position unless it lies beyond the new end. The
// position may be set anywhere at or above 0; reading past the end reads nothing.
//
// The whole contents load from and save to a byte vector, another stream or a file (POSIX
// calls, short transfers looped; a file that cannot be opened or created raises EFOpenError
// or EFCreateError with the name and the system's reason).
#pragma once

#include <string>
#include <vector>

#include "platform/classes/stream.h"

namespace platform {

class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // A position below 0 or beyond 2^40 raises EStreamError and leaves the position as it
    // was; writing that would pass 2^40 writes nothing.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
    void SetSize(int64_t size) override;

    void Clear();
    const unsigned char* Memory() const { return FBytes.data(); }
    const std::vector<unsigned char>& Bytes() const { return FBytes; }

    // Each replaces the contents and leaves the position at 0.
    void LoadFromBytes(const std::vector<unsigned char>& bytes);
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    // Each writes the whole contents; the position does not move.
    void SaveToStream(TStream& dest) const;
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<unsigned char> FBytes;
    int64_t FPosition = 0;
};

}  // namespace platform
