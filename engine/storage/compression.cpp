/*
 * Turns a buffer into one zlib stream and back, growing the output as needed when inflating
 * because the stream's unpacked size is not known beforehand. Bad arguments, zlib failures and
 * exhausted memory are all reported through the engine's own error codes, one for each direction.
 * Decompression accepts a stream only when zlib reports its end.
 */
#include "engine/storage/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "engine/storage/engine_errors.h"

namespace quarne {

namespace {

// Frees zlib's inflate state on every way out, exceptions included. Create it only after
// inflateInit has succeeded, and after the stream it refers to.
class TInflateGuard {
public:
    explicit TInflateGuard(z_stream& stream) : Stream(stream) {}
    ~TInflateGuard() { inflateEnd(&Stream); }
    TInflateGuard(const TInflateGuard&) = delete;
    TInflateGuard& operator=(const TInflateGuard&) = delete;

private:
    z_stream& Stream;
};

}  // namespace

std::vector<uint8_t> CompressBlock(const void* source, size_t length) {
    if (length > ULONG_MAX || (source == nullptr && length > 0))
        RaiseErrorWithContext(QUARNE_COMPRESS);
    std::vector<uint8_t> result;
    try {
        // The worst-case size for this input, so incompressible data fits too; compress2 then
        // replaces it with the length really written.
        uLongf size = compressBound(static_cast<uLong>(length));
        result.resize(size);
        // Gives zlib a valid pointer for empty input, where source may be null.
        static const Bytef empty = 0;
        const Bytef* input = length > 0 ? static_cast<const Bytef*>(source) : &empty;
        if (compress2(result.data(), &size, input, static_cast<uLong>(length), 9) != Z_OK)
            RaiseErrorWithContext(QUARNE_COMPRESS);
        result.resize(size);
    } catch (const std::bad_alloc&) {
        RaiseErrorWithContext(QUARNE_COMPRESS);
    }
    return result;
}

std::vector<uint8_t> DecompressBlock(const void* source, size_t length, size_t* consumed) {
    // The upper limit is there because avail_in is an unsigned int and would cut off a longer
    // length.
    if (source == nullptr || length == 0 || length > UINT_MAX)
        RaiseErrorWithContext(QUARNE_UNCOMPRESS);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) RaiseErrorWithContext(QUARNE_UNCOMPRESS);
    TInflateGuard guard(stream);
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
    stream.avail_in = static_cast<uInt>(length);
    std::vector<uint8_t> result;
    try {
        // A first guess: 100 bytes get 4,096 of room, 65,536 bytes get 262,144.
        result.resize(std::max<size_t>(length * 4, 4096));
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            // Doubles only when full. The output pointer is worked out again each round, since a
            // resize may move the buffer.
            if (stream.total_out == result.size()) result.resize(result.size() * 2);
            const size_t room = result.size() - stream.total_out;
            stream.next_out = result.data() + stream.total_out;
            stream.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
            rc = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR with input left means no progress is possible: truncated data.
            if (rc != Z_OK && rc != Z_STREAM_END) RaiseErrorWithContext(QUARNE_UNCOMPRESS);
            // Input used up with output room to spare means the stream stopped short of its end.
            // With no room left, zlib may still hold output, so the loop goes on.
            if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
                RaiseErrorWithContext(QUARNE_UNCOMPRESS);
        }
    } catch (const std::bad_alloc&) {
        RaiseErrorWithContext(QUARNE_UNCOMPRESS);
    }
    if (consumed != nullptr) {
        *consumed = length - stream.avail_in;
    } else if (stream.avail_in != 0) {
        RaiseErrorWithContext(QUARNE_UNCOMPRESS);
    }
    result.resize(stream.total_out);
    return result;
}

}  // namespace quarne
