/*
 * Keeps a stream's contents in one byte vector with a single position, which may lie beyond the
 * end. Reads and writes move that position by the bytes transferred. The loaders collect
 * everything in a temporary vector first and hand it over through LoadFromBytes, so a failure part
 * way leaves the old contents and position untouched. The savers go straight to the vector and
 * ignore the position.
 */
#include "platform/classes/memory_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/classes/exception.h"

namespace platform {

namespace {

// Closes the descriptor whatever happens.
// Beyond any size a memory stream is meant to hold; positions and sizes above it are refused
// rather than handed to the allocator.
constexpr int64_t MaxStreamSize = int64_t{1} << 40;

// Owns one descriptor, with -1 meaning none; copying is barred because two owners would close the
// same descriptor twice.
class TFileGuard {
public:
    explicit TFileGuard(int fd) : Fd(fd) {}
    ~TFileGuard() {
        if (Fd != -1) ::close(Fd);
    }
    TFileGuard(const TFileGuard&) = delete;
    TFileGuard& operator=(const TFileGuard&) = delete;
    int Release() {
        int fd = Fd;
        Fd = -1;
        return fd;
    }
    int Fd;
};

}  // namespace

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || FPosition >= Size()) return 0;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Size() - FPosition));
    std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

// The limit is tested by subtraction, so the sum below cannot overflow. With size 3 and position
// 5, writing 2 bytes gives end 7: resize zero-fills bytes 3 to 6, then 5 and 6 are overwritten.
int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || FPosition > MaxStreamSize - count) return 0;
    int64_t end = FPosition + count;
    if (end > Size()) FBytes.resize(static_cast<size_t>(end));
    std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

// Both bounds are compared without adding offset to base, which could overflow for extreme
// offsets. From base 10, offset -10 gives position 0 and -11 throws before FPosition changes.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    if (offset < -base || offset > MaxStreamSize - base) throw EStreamError("Stream seek error");
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0 || size > MaxStreamSize) throw EStreamError("Invalid stream size");
    FBytes.resize(static_cast<size_t>(size));
    FPosition = std::min(FPosition, size);
}

void TMemoryStream::Clear() {
    FBytes.clear();
    FBytes.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromBytes(const std::vector<unsigned char>& bytes) {
    FBytes = bytes;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    int64_t size = source.Size();
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (int64_t done = 0; done < size;) {
        // A transfer count is 32-bit, so larger contents go in pieces of at most 1 GiB.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
        source.ReadBuffer(bytes.data() + done, n);
        done += n;
    }
    LoadFromBytes(bytes);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileGuard file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Fd == -1)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    std::vector<unsigned char> bytes;
    unsigned char chunk[64 * 1024];
    for (;;) {
        ssize_t n = ::read(file.Fd, chunk, sizeof chunk);
        // A signal may interrupt the call before any data arrives; that is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError("Stream read error");
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    LoadFromBytes(bytes);
}

void TMemoryStream::SaveToStream(TStream& dest) const {
    for (int64_t done = 0, size = static_cast<int64_t>(FBytes.size()); done < size;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
        dest.WriteBuffer(FBytes.data() + done, n);
        done += n;
    }
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileGuard file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.Fd == -1)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    for (size_t done = 0; done < FBytes.size();) {
        ssize_t n = ::write(file.Fd, FBytes.data() + done, FBytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError("Stream write error");
        done += static_cast<size_t>(n);
    }
    // Closing can report a write failure that was delayed until then, so it is done here, where it
    // can still throw. Release empties the guard first, or its destructor would close the
    // descriptor again.
    if (::close(file.Release()) != 0) throw EWriteError("Stream write error");
}

}  // namespace platform
