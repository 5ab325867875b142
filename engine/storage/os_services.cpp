/*
 * Keeps a system error and a socket error per thread, translates errno values into the engine's
 * codes, packs language and locale ids, and compares and grows byte buffers. MapOSError reads the
 * value that CaptureOSError or SetLastOSError stored earlier on the same thread; the socket error
 * takes no part in it.
 */
#include "engine/storage/os_services.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/storage/engine_errors.h"

namespace quarne {

namespace {
thread_local int32_t lastOSError = 0;
thread_local int32_t lastSocketError = 0;
}  // namespace

int32_t LastOSError() {
    return lastOSError;
}
void SetLastOSError(int32_t error) {
    lastOSError = error;
}
// Call it straight after the failing call: later library calls may overwrite errno, while this
// copy stays until the thread stores another.
int32_t CaptureOSError() {
    lastOSError = errno;
    return lastOSError;
}

int32_t LastSocketError() {
    return lastSocketError;
}
void SetLastSocketError(int32_t error) {
    lastSocketError = error;
}

uint16_t MapOSErrorCode(int32_t error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return QUARNE_OSENOENT;
        case EMFILE:
        case ENFILE:
            return QUARNE_OSEMFILE;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:  // a conflicting lock on the share-mode range: a sharing violation
        case ELOOP:   // a symbolic link where a table file is created
            return QUARNE_OSEACCES;
        case EBADF:
            return QUARNE_OSEBADF;
        case ENOMEM:
            return QUARNE_OSENOMEM;
        case ENODEV:
        case ENXIO:
            return QUARNE_OSENODEV;
        case EXDEV:
            return QUARNE_OSENOTSAM;
        default:
            return QUARNE_OSUNKNOWN;
    }
}

uint16_t MapOSError() {
    return MapOSErrorCode(LastOSError());
}

uint16_t MakeLanguageId(uint16_t primary, uint16_t sub) {
    // Primary 9 with sub 1 gives 0x0400 | 0x09 = 0x0409.
    return static_cast<uint16_t>(((static_cast<uint32_t>(sub) << 10) & 0x3FFFF) | (primary & 0xFF));
}

uint32_t MakeLocaleId(uint16_t language, uint16_t sort) {
    return (static_cast<uint32_t>(sort) << 16) | language;
}

int CompareBytes(const void* a, const void* b, uint16_t count, bool descending) {
    // Decided before count and descending, so a null a gives 1 even for zero bytes.
    if (a == nullptr) return 1;
    if (count == 0) return 0;
    int r = std::memcmp(a, b, count);
    if (r == 0) return 0;
    r = r > 0 ? 1 : -1;
    return descending ? -r : r;
}

void ResizeBlockBuffer(int64_t newSize, int64_t blockSize, uint8_t*& buffer, int64_t& capacity) {
    if (newSize < 1) {
        std::free(buffer);
        buffer = nullptr;
        capacity = 0;
        return;
    }
    if (blockSize < 1) blockSize = 1;
    // Rounds up to whole blocks: 100 bytes in blocks of 64 give (163 / 64) * 64 = 128.
    const int64_t rounded = ((newSize + blockSize - 1) / blockSize) * blockSize;
    if (buffer != nullptr && capacity >= rounded) return;
    const int64_t old = buffer != nullptr ? capacity : 0;
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(rounded)));
    // A failed realloc leaves the old block allocated, and buffer and capacity still describe it.
    if (grown == nullptr) RaiseErrorWithContext(QUARNE_OSENOMEM);
    std::memset(grown + old, 0, static_cast<size_t>(rounded - old));
    buffer = grown;
    capacity = rounded;
}

}  // namespace quarne
