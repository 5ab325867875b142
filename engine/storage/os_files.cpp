#include "engine/storage/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/storage/os_errors.h"
#include "platform/classes/text_case.h"

namespace quarne {

namespace {

constexpr int64_t ShareOpenByte = ShareModeLockOffset;
constexpr int64_t ShareExclusiveByte = ShareModeLockOffset + 1;
constexpr size_t MaxShortString = 255;

// Sets errno and the captured OS error together.
void Fail(int error) {
    errno = error;
    SetLastOSError(error);
}

// The result of an open, create or move that went through. Such a call may have met and
// handled a failure of its own on the way (a name looked up under other letter cases, a
// target that must not exist yet); that error, and one a caller met and handled before it
// (a file found missing, then created), is no error of anything that follows.
template <typename T>
T Succeeded(T result) {
    SetLastOSError(0);
    return result;
}

// Directory part with its trailing '/' (empty for a bare name) and the last component.
void SplitName(const std::string& name, std::string& prefix, std::string& base) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        prefix.clear();
        base = name;
    } else {
        prefix = name.substr(0, slash + 1);
        base = name.substr(slash + 1);
    }
}

class TDirGuard {
public:
    explicit TDirGuard(DIR* dir) : Dir(dir) {}
    ~TDirGuard() {
        if (Dir != nullptr) closedir(Dir);
    }
    TDirGuard(const TDirGuard&) = delete;
    TDirGuard& operator=(const TDirGuard&) = delete;
    DIR* Get() const { return Dir; }

private:
    DIR* Dir;
};

// Closes a descriptor on every path out unless released; keeps errno intact.
class TFdGuard {
public:
    explicit TFdGuard(int fd) : Fd(fd) {}
    ~TFdGuard() {
        if (Fd >= 0) {
            const int saved = errno;
            close(Fd);
            errno = saved;
        }
    }
    TFdGuard(const TFdGuard&) = delete;
    TFdGuard& operator=(const TFdGuard&) = delete;
    int Get() const { return Fd; }
    void Reset(int fd) {
        if (Fd >= 0) {
            const int saved = errno;
            close(Fd);
            errno = saved;
        }
        Fd = fd;
    }
    int Release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }

private:
    int Fd;
};

bool SetRangeLock(int fd, short type, int64_t start, int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when another open file description holds any lock on a byte of the range (or the
// test fails).
bool OtherHoldsRange(int fd, int64_t start, int64_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

bool OtherHoldsByte(int fd, int64_t byte) {
    return OtherHoldsRange(fd, byte, 1);
}

// Takes this description's share-mode locks. Every open read-locks the open byte; an
// exclusive open on a writable descriptor write-locks it instead, which no other holder
// allows. A read-only descriptor cannot write-lock, so its exclusive open read-locks the
// exclusive marker and the open byte and then makes sure nobody else holds either; a
// shared open, after its read lock, makes sure nobody holds the marker. Either side sets
// its own byte before it tests the other's, so of two racing openers at least one sees
// the other and gives way. A conflict is EAGAIN.
bool AcquireShareMode(int fd, bool exclusive, bool writable) {
    if (!exclusive) {
        if (!SetRangeLock(fd, F_RDLCK, ShareOpenByte, 1)) return false;
        if (OtherHoldsByte(fd, ShareExclusiveByte)) {
            errno = EAGAIN;
            return false;
        }
        return true;
    }
    if (writable) {
        if (SetRangeLock(fd, F_WRLCK, ShareOpenByte, 1)) return true;
        if (errno != EBADF) return false;
    }
    if (!SetRangeLock(fd, F_RDLCK, ShareExclusiveByte, 1)) return false;
    if (!SetRangeLock(fd, F_RDLCK, ShareOpenByte, 1)) return false;
    if (OtherHoldsByte(fd, ShareOpenByte) || OtherHoldsByte(fd, ShareExclusiveByte)) {
        errno = EAGAIN;
        return false;
    }
    return true;
}

// The lock that delete and rename take on an existing file for the length of the change:
// refuses while any other description holds the file. A file this user may not read, or a
// symbolic link, is not tested (the link is what changes, not the file behind it).
bool HoldForChange(const std::string& name, TFdGuard& guard) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == EACCES || errno == EPERM;
    guard.Reset(fd);
    return AcquireShareMode(fd, true, false);
}

// A table file is a regular file. A directory of its name fails with EISDIR, any other
// kind (a FIFO, a socket, a device) with ENXIO: the engine then says the file cannot be
// had (11013, 11023) with that number, not that the error is unknown.
bool RegularFileOpened(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return true;
    Fail(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Descriptors opened as temporary: their file is deleted when they close.
std::mutex deleteOnCloseMutex;
std::unordered_map<int, std::string>& DeleteOnClose() {
    static std::unordered_map<int, std::string> names;
    return names;
}

// Copies a regular file to a new target with the same permission bits.
bool CopyAcross(int sourceFd, const std::string& target) {
    struct stat st {};
    if (fstat(sourceFd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    TFdGuard out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.Get() < 0) return false;
    std::vector<uint8_t> buffer(65536);
    int64_t offset = 0;
    bool ok = true;
    for (;;) {
        const int64_t n =
            OSRead(sourceFd, offset, buffer.data(), static_cast<int64_t>(buffer.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (OSWrite(out.Get(), offset, buffer.data(), n) != n) {
            ok = false;
            break;
        }
        offset += n;
    }
    if (ok && fsync(out.Get()) != 0) ok = false;
    if (!ok) {
        const int saved = errno;
        close(out.Release());
        unlink(target.c_str());
        errno = saved;
        return false;
    }
    if (close(out.Release()) != 0) {
        const int saved = errno;
        unlink(target.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool RangeIsValid(int64_t offset, int64_t length) {
    if (offset < 0 || length < 1 || offset > INT64_MAX - length) return false;
    const int64_t end = offset + length;  // exclusive
    return end <= ShareModeLockOffset || offset >= ShareModeLockOffset + ShareModeLockLength;
}

std::string Cut(std::string text, size_t length) {
    if (text.size() > length) text.resize(length);
    return text;
}

}  // namespace

std::string OSResolveFileName(const std::string& name) {
    if (name.empty()) {
        Fail(ENOENT);
        return {};
    }
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) return name;
    const int error = errno;
    // Only a missing last component is worth a look in the directory.
    if (error != ENOENT) {
        Fail(error);
        return {};
    }
    std::string prefix, base;
    SplitName(name, prefix, base);
    if (base.empty()) {
        Fail(ENOENT);
        return {};
    }
    TDirGuard dir(opendir(prefix.empty() ? "." : prefix.c_str()));
    if (dir.Get() == nullptr) {
        Fail(ENOENT);
        return {};
    }
    while (const dirent* entry = readdir(dir.Get())) {
        if (platform::SameAsciiText(entry->d_name, base)) return prefix + entry->d_name;
    }
    Fail(ENOENT);
    return {};
}

std::string OSUpperCaseExtension(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    std::string result = name;
    for (size_t i = dot + 1; i < result.size(); ++i)
        result[i] = static_cast<char>(platform::AsciiUpper(static_cast<unsigned char>(result[i])));
    return result;
}

int32_t OSFileAttributes(const std::string& name) {
    const std::string found = OSResolveFileName(name);
    if (found.empty()) return -1;
    struct stat st {};
    if (stat(found.c_str(), &st) != 0) {
        CaptureOSError();
        return -1;
    }
    int32_t attributes = 0;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= OSAttrReadOnly;
    if (S_ISDIR(st.st_mode)) attributes |= OSAttrDirectory;
    return attributes != 0 ? attributes : OSAttrNormal;
}

int32_t OSFileAge(const std::string& name) {
    const std::string found = OSResolveFileName(name);
    if (found.empty()) return -1;
    struct stat st {};
    if (stat(found.c_str(), &st) != 0) {
        CaptureOSError();
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return -1;
    struct tm local {};
    const time_t when = st.st_mtime;
    if (localtime_r(&when, &local) == nullptr) return -1;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                          (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                          (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(local.tm_sec / 2);
    return static_cast<int32_t>((date << 16) | time);
}

bool OSFileExists(const std::string& name) {
    // An answer, not a failure: a missing name leaves no error behind for a later raise.
    const int32_t before = LastOSError();
    const std::string found = OSResolveFileName(name);
    struct stat st {};
    const bool exists = !found.empty() && stat(found.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    SetLastOSError(before);
    return exists;
}

TOSHandle OSOpenFile(const std::string& name, uint8_t mode, bool temporary) {
    const std::string found = OSResolveFileName(name);
    if (found.empty()) return OSInvalidHandle;
    // Locks need a readable descriptor, so a write-only request opens for reading too.
    const bool writable = (mode & 0x03) != OSOpenRead;
    const bool exclusive = (mode >> 4) != (OSShareDenyNone >> 4);
    // O_NOFOLLOW: a symbolic link at a table file's name would let the open read and write
    // a file anywhere else, as the create refuses too (ELOOP). O_NONBLOCK: a FIFO of that
    // name must be refused below, not wait for a writer; it is cleared again at once.
    TFdGuard fd(open(found.c_str(),
                     (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Get() < 0) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    struct stat opened {};
    if (fstat(fd.Get(), &opened) != 0) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    if (!RegularFileOpened(opened)) return OSInvalidHandle;
    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    if (!AcquireShareMode(fd.Get(), exclusive, writable)) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    // A file deleted or renamed away while we waited for the lock is not the file asked for.
    struct stat named {};
    if (stat(found.c_str(), &named) != 0 || !SameFile(opened, named)) {
        Fail(ENOENT);
        return OSInvalidHandle;
    }
    if (temporary) {
        std::lock_guard<std::mutex> guard(deleteOnCloseMutex);
        DeleteOnClose()[fd.Get()] = found;
    }
    return Succeeded(fd.Release());
}

TOSHandle OSCreateFile(const std::string& name, bool temporary) {
    std::string target = OSResolveFileName(name);
    if (target.empty()) {
        if (LastOSError() != ENOENT) return OSInvalidHandle;
        target = OSUpperCaseExtension(name);
    }
    TFdGuard fd(-1);
    if (temporary) {
        fd.Reset(open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0 && errno == EEXIST) {
            // A reserved temporary name: reuse it only when it is plainly ours.
            fd.Reset(open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (fd.Get() >= 0 && (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
                                  st.st_uid != geteuid() || st.st_nlink != 1)) {
                Fail(EEXIST);
                return OSInvalidHandle;
            }
        }
    } else {
        // No O_TRUNC: a file another program holds must stay as it is. O_NOFOLLOW: through
        // a symbolic link of the new file's name the create would empty the link's target,
        // wherever that is; the link is refused (ELOOP) and its target left alone.
        fd.Reset(open(target.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (fd.Get() < 0) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    if (!RegularFileOpened(st)) return OSInvalidHandle;
    if (!AcquireShareMode(fd.Get(), true, true) || !OSTruncate(fd.Get(), 0)) {
        CaptureOSError();
        return OSInvalidHandle;
    }
    return Succeeded(fd.Release());
}

bool OSReserveFile(const std::string& name) {
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        CaptureOSError();
        return false;
    }
    close(fd);
    SetLastOSError(0);
    return true;
}

bool OSCloseFile(TOSHandle handle) {
    if (handle < 0) {
        Fail(EBADF);
        return false;
    }
    {
        // Delete before closing, so nobody opens the name between the two.
        std::lock_guard<std::mutex> guard(deleteOnCloseMutex);
        auto it = DeleteOnClose().find(handle);
        if (it != DeleteOnClose().end()) {
            unlink(it->second.c_str());
            DeleteOnClose().erase(it);
        }
    }
    if (close(handle) != 0 && errno != EINTR) {
        CaptureOSError();
        return false;
    }
    return true;
}

bool OSDeleteFile(const std::string& name) {
    const std::string found = OSResolveFileName(name);
    if (found.empty()) return false;
    TFdGuard hold(-1);
    if (!HoldForChange(found, hold)) {
        CaptureOSError();
        return false;
    }
    if (unlink(found.c_str()) != 0) {
        CaptureOSError();
        return false;
    }
    return true;
}

bool OSMoveFile(const std::string& oldName, const std::string& newName) {
    const std::string source = OSResolveFileName(oldName);
    if (source.empty()) return false;
    const std::string target = OSUpperCaseExtension(newName);
    if (target == source) return Succeeded(true);
    struct stat sourceStat {};
    if (lstat(source.c_str(), &sourceStat) != 0) {
        CaptureOSError();
        return false;
    }
    // A target that exists under another case is the same name here, unless it is the
    // source itself (a change of case).
    const std::string existing = OSResolveFileName(target);
    if (!existing.empty()) {
        struct stat targetStat {};
        if (lstat(existing.c_str(), &targetStat) != 0 || !SameFile(sourceStat, targetStat)) {
            Fail(EEXIST);
            return false;
        }
    }
    TFdGuard hold(-1);
    if (!HoldForChange(source, hold)) {
        CaptureOSError();
        return false;
    }
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Succeeded(true);
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: a hard link refuses an existing target too.
        if (link(source.c_str(), target.c_str()) == 0) {
            if (unlink(source.c_str()) == 0) return Succeeded(true);
            error = errno;
            unlink(target.c_str());
        } else {
            error = errno;
        }
    } else if (error == EXDEV) {
        TFdGuard input(hold.Get() >= 0 ? -1
                                       : open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        const int fd = hold.Get() >= 0 ? hold.Get() : input.Get();
        if (fd >= 0 && CopyAcross(fd, target)) {
            if (unlink(source.c_str()) == 0) return Succeeded(true);
            error = errno;
            unlink(target.c_str());
        } else {
            error = errno;
        }
    }
    Fail(error);
    return false;
}

bool OSLockRegion(TOSHandle handle, int64_t offset, int64_t length, bool exclusive) {
    if (!RangeIsValid(offset, length)) {
        Fail(EINVAL);
        return false;
    }
    if (!SetRangeLock(handle, exclusive ? F_WRLCK : F_RDLCK, offset, length)) {
        CaptureOSError();
        return false;
    }
    return true;
}

bool OSUnlockRegion(TOSHandle handle, int64_t offset, int64_t length) {
    if (!RangeIsValid(offset, length)) {
        Fail(EINVAL);
        return false;
    }
    if (!SetRangeLock(handle, F_UNLCK, offset, length)) {
        CaptureOSError();
        return false;
    }
    return true;
}

bool OSRegionLockedElsewhere(TOSHandle handle, int64_t offset, int64_t length) {
    if (!RangeIsValid(offset, length)) return true;
    return OtherHoldsRange(handle, offset, length);
}

bool OSOthersHaveOpen(TOSHandle handle) {
    return OtherHoldsByte(handle, ShareOpenByte);
}

int64_t OSFileSize(TOSHandle handle) {
    struct stat st {};
    if (fstat(handle, &st) != 0) {
        CaptureOSError();
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t OSSeek(TOSHandle handle, int64_t current, int origin, int64_t offset) {
    int64_t base;
    switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = current;
            break;
        case 2:
            base = OSFileSize(handle);
            if (base < 0) return -1;
            break;
        default:
            Fail(EINVAL);
            return -1;
    }
    int64_t position;
    if (__builtin_add_overflow(base, offset, &position) || position < 0) {
        Fail(EINVAL);
        return -1;
    }
    return position;
}

int64_t OSRead(TOSHandle handle, int64_t offset, void* buffer, int64_t count) {
    if (offset < 0 || count < 0) {
        Fail(EINVAL);
        return -1;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = pread(handle, p + done, static_cast<size_t>(count - done),
                                static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            CaptureOSError();
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t OSWrite(TOSHandle handle, int64_t offset, const void* buffer, int64_t count) {
    const TWritePart part{buffer, count};
    return OSWriteParts(handle, offset, &part, 1);
}

int64_t OSWriteParts(TOSHandle handle, int64_t offset, const TWritePart* parts, int32_t count) {
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (parts[i].Count < 0 || total > INT64_MAX - parts[i].Count) {
            Fail(EINVAL);
            return -1;
        }
        total += parts[i].Count;
    }
    if (offset < 0 || offset > INT64_MAX - total) {
        Fail(EINVAL);
        return -1;
    }
    constexpr int32_t MaxVector = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec vector[MaxVector];
    int64_t done = 0;
    int32_t part = 0;
    int64_t within = 0;  // bytes of parts[part] already written
    while (part < count) {
        int32_t n = 0;
        for (int32_t i = part; i < count && n < MaxVector; ++i) {
            const int64_t skip = i == part ? within : 0;
            if (parts[i].Count == skip) continue;
            vector[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(parts[i].Data) + skip);
            vector[n].iov_len = static_cast<size_t>(parts[i].Count - skip);
            ++n;
        }
        if (n == 0) break;
        const ssize_t written = pwritev(handle, vector, n, static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR) continue;
            CaptureOSError();
            return -1;
        }
        if (written == 0) {
            Fail(ENOSPC);
            return -1;
        }
        done += written;
        // Step past what went out, whole parts and the start of one.
        int64_t left = written;
        while (part < count && left >= parts[part].Count - within) {
            left -= parts[part].Count - within;
            within = 0;
            ++part;
        }
        within += left;
    }
    return done;
}

bool OSTruncate(TOSHandle handle, int64_t size) {
    if (size < 0) {
        Fail(EINVAL);
        return false;
    }
    for (;;) {
        if (ftruncate(handle, static_cast<off_t>(size)) == 0) return true;
        if (errno != EINTR) break;
    }
    CaptureOSError();
    return false;
}

bool OSAllocate(TOSHandle handle, int64_t offset, int64_t length) {
    if (offset < 0 || length <= 0) {
        Fail(EINVAL);
        return false;
    }
    int error = 0;
    do {
        error = posix_fallocate(handle, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (error == EINTR);
    if (error == 0) return true;
    Fail(error);
    return false;
}

bool OSFlush(TOSHandle handle) {
    if (fsync(handle) == 0) return true;
    CaptureOSError();
    return false;
}

bool OSMappingFollowsWrites(TOSHandle handle) {
    struct statfs fs {};
    if (fstatfs(handle, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
        return true;
    default:
        return false;
    }
}

const uint8_t* OSMapShared(TOSHandle handle, int64_t length) {
    if (length <= 0) return nullptr;
    void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, handle, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
}

void OSUnmap(const uint8_t* mapping, int64_t length) {
    if (mapping != nullptr) munmap(const_cast<uint8_t*>(mapping), static_cast<size_t>(length));
}

void OSStartFlush(TOSHandle handle) {
    // Only a head start for the flush that follows, which reports any failure.
    (void)sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool OSFlushData(TOSHandle handle) {
    if (fdatasync(handle) == 0) return true;
    CaptureOSError();
    return false;
}

std::string OSCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        CaptureOSError();
        return {};
    }
    return Cut(buffer.data(), MaxShortString);
}

std::string OSTempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && env[0] == '/') ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return Cut(dir, MaxShortString);
}

std::string OSComputerName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        CaptureOSError();
        return {};
    }
    std::string name = buffer;
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return Cut(name, 15);
}

}  // namespace quarne
