#include "engine/storage/os_errors.h"

#include <cerrno>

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
        case ELOOP:   // a symbolic link at a table file's name
        case EISDIR:  // a directory at a table file's name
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

}  // namespace quarne
