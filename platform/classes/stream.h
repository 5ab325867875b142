// TStream: the platform's abstract byte stream. Descendants implement Read, Write and Seek
// (and SetSize where a size can be set); Position and Size are made of Seek. ReadBuffer and
// WriteBuffer move exactly the count asked or raise EReadError "Stream read error" /
// EWriteError "Stream write error". In-memory descendant: memory_stream.h; the BLOB stream
// of the dataset components is another.
#pragma once

#include <cstdint>

namespace platform {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Moves up to count bytes (none for a count of 0 or below); returns how many moved.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    virtual int64_t Size();
    // The default raises EStreamError: a stream whose size cannot be set says so.
    virtual void SetSize(int64_t size);

    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes of source from its position into this stream; a count of 0 copies
    // the whole of source from its start. Returns the bytes copied; a short source raises
    // EReadError.
    int64_t CopyFrom(TStream& source, int64_t count);
};

}  // namespace platform
