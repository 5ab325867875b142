/*
 * Builds sizing, exact-count transfer and copying from the virtual Read, Write and Seek, so a
 * descendant gets them all from those three. CopyFrom works through ReadBuffer and WriteBuffer, so
 * a short transfer raises instead of returning a smaller count.
 */
#include "platform/classes/stream.h"

#include <algorithm>
#include <vector>

#include "platform/classes/exception.h"

namespace platform {

int64_t TStream::Size() {
    // Seeking to the end moves the position, so it is noted first and put back afterwards.
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t chunk = 64 * 1024;
    // A negative count gives an empty buffer and no loop passes, so 0 is returned.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::min(std::max(count, int64_t{0}), chunk)));
    int64_t copied = 0;
    while (copied < count) {
        int32_t n = static_cast<int32_t>(std::min(count - copied, chunk));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        copied += n;
    }
    return copied;
}

}  // namespace platform
