// The engine's thin operating-system layer, file part: existence and attributes, opening and
// creating with the engine's open modes, positional reads and writes, byte-range locks,
// rename and delete, and the current and temporary directories and the computer name.
//
// Every descriptor is opened with O_CLOEXEC, so a started program inherits no table file and
// no lock. Failing calls capture errno (CaptureOSError) before returning, so the caller's
// MapOSError and the central raise carry the number. An existence test that finds nothing
// leaves the captured number as it was, and an open, create, reservation or move that goes
// through sets it to 0, so a failure met and handled on the way (a name looked up under
// other letter cases, a file found missing and then created) is never reported by a later,
// unrelated raise.
//
// Share modes are emulated with open-file-description locks on two bytes above every byte
// the locking protocol uses (see ShareModeLockOffset): an exclusive open, or a delete or
// rename, fails with EAGAIN (a sharing violation, engine code 11013) while another open
// description, in this or another program, holds the file, and the other way round.
//
// Names are looked up exactly first and then case-insensitively (ASCII) in their directory,
// since tables are copied from file systems that ignore case; where a name is created its
// extension is upper-cased (".DAT", ".IDX", ".BLB").
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

// A file descriptor; OSInvalidHandle when closed.
using TOSHandle = int;
constexpr TOSHandle OSInvalidHandle = -1;

// Engine open modes: bits 0-1 the access, bits 4-7 the sharing.
constexpr uint8_t OSOpenRead = 0x00;
constexpr uint8_t OSOpenWrite = 0x01;
constexpr uint8_t OSOpenReadWrite = 0x02;
constexpr uint8_t OSShareCompat = 0x00;
constexpr uint8_t OSShareExclusive = 0x10;
constexpr uint8_t OSShareDenyWrite = 0x20;
constexpr uint8_t OSShareDenyRead = 0x30;
constexpr uint8_t OSShareDenyNone = 0x40;
// The four the file layer uses.
constexpr uint8_t OSModeReadExclusive = OSOpenRead | OSShareExclusive;            // 16
constexpr uint8_t OSModeReadShared = OSOpenRead | OSShareDenyNone;                // 64
constexpr uint8_t OSModeReadWriteExclusive = OSOpenReadWrite | OSShareExclusive;  // 18
constexpr uint8_t OSModeReadWriteShared = OSOpenReadWrite | OSShareDenyNone;      // 66

// Attribute bits of OSFileAttributes.
constexpr int32_t OSAttrReadOnly = 0x01;
constexpr int32_t OSAttrDirectory = 0x10;
constexpr int32_t OSAttrNormal = 0x80;

// The two share-mode bytes: the open byte at the offset, the exclusive marker after it.
// The table locking protocol uses bytes up to 0x1'0000'FFFE (its writer range starts at
// 0xFFFEFFFF), so these lie well clear of it. Byte-range locks asked for through
// OSLockRegion may not touch them.
constexpr int64_t ShareModeLockOffset = int64_t{0x2'0000'0000};
constexpr int64_t ShareModeLockLength = 2;

// The name under which a file is found: the name itself when it exists, else the first
// entry of its directory that equals its last component ignoring ASCII case; empty when
// neither exists (errno captured).
std::string OSResolveFileName(const std::string& name);
// The name with the extension of its last component upper-cased ("a/b.dat" -> "a/b.DAT").
std::string OSUpperCaseExtension(const std::string& name);

// OSAttrReadOnly (no write bit for anyone), OSAttrDirectory, or OSAttrNormal; -1 on failure.
int32_t OSFileAttributes(const std::string& name);
// The last-write time as a DOS date (high 16 bits) and time (low 16 bits) in local time;
// -1 when the file is missing, is a directory, or its date has no DOS form (before 1980).
int32_t OSFileAge(const std::string& name);
// True when the operating system finds the name and it is not a directory. Leaves
// LastOSError as it was.
bool OSFileExists(const std::string& name);

// Opens an existing file with an engine open mode. With temporary, the file is deleted when
// this descriptor is closed through OSCloseFile. Only a regular file opens: a symbolic link
// of that name is never followed (ELOOP), a directory fails with EISDIR and any other kind
// with ENXIO. Returns the descriptor or -1.
TOSHandle OSOpenFile(const std::string& name, uint8_t mode, bool temporary);
// Creates a file for reading and writing, held exclusively, truncating an existing one
// (found case-insensitively, else created with an upper-case extension). A symbolic link
// of that name is never followed: the create fails with ELOOP. A temporary file
// is created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600; an existing temporary name is
// reused only when it is a plain file of this user with no other link (a name reserved by
// MakeUniqueTempName). Returns the descriptor or -1.
TOSHandle OSCreateFile(const std::string& name, bool temporary);
// Takes a new name atomically: creates the empty file with O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600, and closes it. Fails with EEXIST when the name is taken.
bool OSReserveFile(const std::string& name);
bool OSCloseFile(TOSHandle handle);
// Deletes a file unless another open description holds it (EAGAIN).
bool OSDeleteFile(const std::string& name);
// Renames a file unless another open description holds it (EAGAIN). Never replaces an
// existing target (EEXIST); moves across file systems by copy and delete.
bool OSMoveFile(const std::string& oldName, const std::string& newName);

// Byte-range locks on the descriptor's open file description; never waits. An exclusive
// lock needs a descriptor open for writing (EBADF otherwise). Ranges touching the
// share-mode bytes, negative offsets and lengths below 1 are refused (EINVAL).
bool OSLockRegion(TOSHandle handle, int64_t offset, int64_t length, bool exclusive = true);
bool OSUnlockRegion(TOSHandle handle, int64_t offset, int64_t length);
// Whether another open file description holds a lock on any byte of the range; true as
// well when the test itself fails.
bool OSRegionLockedElsewhere(TOSHandle handle, int64_t offset, int64_t length);
// Whether another open file description, in this or another program, has the file open
// (holds its open byte); true as well when the test itself fails.
bool OSOthersHaveOpen(TOSHandle handle);

// The position that origin 0 (start), 1 (current) or 2 (end) plus offset gives; -1 when it
// would be negative or the size cannot be had. Descriptors carry no position of their own:
// the file objects keep one per handle and read and write at it.
int64_t OSSeek(TOSHandle handle, int64_t current, int origin, int64_t offset);
int64_t OSFileSize(TOSHandle handle);
// Read or write count bytes at offset, looping over short transfers; the bytes moved (fewer
// only at the end of the file when reading) or -1 on failure.
int64_t OSRead(TOSHandle handle, int64_t offset, void* buffer, int64_t count);
int64_t OSWrite(TOSHandle handle, int64_t offset, const void* buffer, int64_t count);
// One piece of a gathered write.
struct TWritePart {
    const void* Data;
    int64_t Count;
};
// Writes the parts one after another from offset, as one write of their bytes laid end to
// end would (pwritev, looping over short transfers); the bytes written or -1 on failure.
int64_t OSWriteParts(TOSHandle handle, int64_t offset, const TWritePart* parts, int32_t count);
// Cuts or extends the file to size.
bool OSTruncate(TOSHandle handle, int64_t size);
// Extends the file over offset .. offset + length - 1 with its disk space allocated
// (posix_fallocate); false with the error captured when the space or the size limit is not
// there.
bool OSAllocate(TOSHandle handle, int64_t offset, int64_t length);
bool OSFlush(TOSHandle handle);
// Forces the file's data to disk and only the metadata needed to read it back (fdatasync):
// enough when the size did not change since the last flush, and cheaper than OSFlush.
bool OSFlushData(TOSHandle handle);
// Starts the write-back of the file's dirty pages (sync_file_range, not waiting); no error.
void OSStartFlush(TOSHandle handle);
// Whether the file lies on a local file system, whose mappings show the page cache that
// every program's writes go to (ext2/3/4, XFS, Btrfs, tmpfs).
bool OSMappingFollowsWrites(TOSHandle handle);
// A shared read-only mapping of the file's first length bytes (length may pass the end of
// the file; only bytes inside it may be read), or nullptr; OSUnmap gives it back.
const uint8_t* OSMapShared(TOSHandle handle, int64_t length);
void OSUnmap(const uint8_t* mapping, int64_t length);

// At most 255 characters. The temporary directory ends with '/'.
std::string OSCurrentDirectory();
std::string OSTempDirectory();
// At most 15 characters.
std::string OSComputerName();

}  // namespace quarne
