// The file registry: sharing, refusals, rename and delete, names, the life of in-memory
// files, copies, temporary names; plus the disk layer's own rules (read-only attribute,
// case-insensitive lookup, delete on close) and whole-buffer compression.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "engine/storage/compression.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/os_files.h"
#include "engine/storage/physical_file.h"
#include "tests/storage/file_test_support.h"

namespace quarne {
namespace {

using test::Pattern;
using test::RaisedCode;

// The tests here drive the file registry and the disk layer through TFileHandler objects, mostly
// once for in-memory files and once for disk files. A test lays files down with MakeFile, opens or
// moves them through further handles, turns raised errors into codes with RaisedCode, and reads
// the outcome back with Contents or Listing. Handles share the registry behind FileList, so a
// handle still open in one step decides what the next step may do. The two tests outside the
// fixture cover whole-buffer compression and calls made while FileList is null.
class FileList_ : public test::TFileLayerTest {
protected:
    void Prepare(TFileHandler& h, const std::string& name, bool inMemory) {
        h.InMemory = inMemory;
        h.FileName = name;
    }
    void MakeFile(const std::string& name, bool inMemory, const std::vector<uint8_t>& bytes) {
        TFileHandler h;
        Prepare(h, name, inMemory);
        h.CreateFile();
        h.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        h.Close();
    }
    // Opens for shared use, so it raises if someone holds the file exclusively. Read is called
    // without leave to fall short, so fewer bytes than GetSize reported raise as well. There is no
    // Close: tests that rename or delete the file afterwards rely on the handle's destructor
    // giving it up.
    std::vector<uint8_t> Contents(const std::string& name, bool inMemory) {
        TFileHandler h;
        Prepare(h, name, inMemory);
        h.Open();
        std::vector<uint8_t> out(static_cast<size_t>(h.GetSize()));
        h.Read(out.data(), static_cast<int64_t>(out.size()));
        return out;
    }
    // Sees disk files only; in-memory files do not show up even when their names start with the
    // directory's path.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        DIR* d = opendir(Dir.Path().c_str());
        // Names starting with a dot are passed over, which drops the entries "." and "..".
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        // readdir gives no fixed order. Sorting is by byte value, so capitals come first:
        // "Scores.IDX" stands before "orders.DAT".
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The count includes "." and ".." and the descriptor opendir itself holds. That surplus is the
// same on each call, so compare two counts and do not read one by itself.
int OpenDescriptorCount() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++count;
    closedir(d);
    return count;
}

TEST_F(FileList_, SharedOpensShareOneObjectAndOneDescriptor) {
    MakeFile(Dir.File("A.DAT"), false, Pattern(10));
    // Taken after MakeFile has closed its handle, so the difference below comes from a and b
    // alone.
    const int before = OpenDescriptorCount();
    TFileHandler a, b;
    Prepare(a, Dir.File("A.DAT"), false);
    Prepare(b, Dir.File("a.dat "), false);  // same registered file
    a.Open();
    b.Open();
    // Numbering starts at 1 again because MakeFile's handle was the last on its object, which left
    // the registry with it.
    EXPECT_EQ(a.HandleId, 1);
    EXPECT_EQ(b.HandleId, 2);
    ASSERT_EQ(a.File, b.File);
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    EXPECT_EQ(FileList->Count(), 1u);
    a.Close();
    EXPECT_EQ(FileList->Count(), 1u);
    b.Close();
    EXPECT_EQ(FileList->Count(), 0u) << "a disk file leaves the registry with its last handle";
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(FileList_, FilesInUseRefuseExclusiveUseCreateRenameAndDelete) {
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in memory" : "on disk");
        const std::string name = Dir.File(inMemory ? "M.DAT" : "D.DAT");
        MakeFile(name, inMemory, Pattern(10));
        struct TCase {
            bool FirstExclusive, SecondExclusive;
            uint16_t Expected;
        };
        // Asking for exclusive use of a file this process already has open gives 11013, whether or
        // not the first holder is exclusive. A shared request gives QUARNE_OSEACCES, and only
        // against an exclusive holder.
        for (const TCase& c : {TCase{true, false, QUARNE_OSEACCES}, TCase{false, true, 11013},
                               TCase{true, true, 11013}, TCase{false, false, 0}}) {
            // Declared inside the loop so that both handles are gone, and the file free again,
            // before the next case.
            TFileHandler first, second;
            Prepare(first, name, inMemory);
            Prepare(second, name, inMemory);
            first.Exclusive = c.FirstExclusive;
            second.Exclusive = c.SecondExclusive;
            first.Open();
            EXPECT_EQ(RaisedCode([&] { second.Open(); }), c.Expected);
            EXPECT_EQ(second.Opened, c.Expected == 0);
        }
        TFileHandler holder, other;
        Prepare(holder, name, inMemory);
        Prepare(other, name, inMemory);
        // The holder is a shared one, and even that is enough to refuse the three calls below.
        holder.Open();
        EXPECT_EQ(RaisedCode([&] { other.CreateFile(); }), QUARNE_OSEACCES);
        EXPECT_EQ(RaisedCode([&] { other.Delete(); }), QUARNE_OSEACCES);
        EXPECT_EQ(RaisedCode([&] { other.Rename(name + "X"); }), QUARNE_OSEACCES);
        holder.Close();
        // A created file is held exclusively.
        holder.CreateFile();
        EXPECT_EQ(RaisedCode([&] { other.Open(); }), QUARNE_OSEACCES);
        holder.Close();
        // A handle whose Open was refused can simply try again. Size 0 shows that creating over
        // the existing file dropped the ten bytes MakeFile had written.
        other.Open();
        EXPECT_EQ(other.GetSize(), 0);
    }
}

TEST_F(FileList_, RenameMovesButNeverReplacesAndDeleteRemoves) {
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in memory" : "on disk");
        const std::string a = Dir.File(inMemory ? "MA.DAT" : "A.DAT");
        const std::string b = Dir.File(inMemory ? "MB.DAT" : "B.DAT");
        // Different second arguments give the two files different bytes, so the contents show
        // which file ended up under which name.
        MakeFile(a, inMemory, Pattern(100, 1));
        MakeFile(b, inMemory, Pattern(100, 2));
        TFileHandler h;
        Prepare(h, a, inMemory);
        EXPECT_EQ(RaisedCode([&] { h.Rename(b); }), QUARNE_OSUNKNOWN);
        if (inMemory) {
            // For in-memory files the trailing blank does not make a new name, so this still
            // collides with b.
            EXPECT_EQ(RaisedCode([&] { h.Rename(b + " "); }), QUARNE_OSUNKNOWN);
        }
        // A refused rename must leave the handle's name alone, since the later Rename and Delete
        // find their file by it.
        EXPECT_EQ(h.FileName, a);
        EXPECT_EQ(Contents(b, inMemory), Pattern(100, 2));
        EXPECT_EQ(Contents(a, inMemory), Pattern(100, 1));

        const std::string c = Dir.File(inMemory ? "MC.DAT" : "C.DAT");
        h.Rename(c);
        EXPECT_EQ(h.FileName, c);
        EXPECT_FALSE(EngineFileExists(a, inMemory));
        EXPECT_EQ(Contents(c, inMemory), Pattern(100, 1));

        h.Delete();
        EXPECT_FALSE(EngineFileExists(c, inMemory));
        // The handle still carries the name c after the delete, so both calls look for a file that
        // is gone.
        EXPECT_EQ(RaisedCode([&] { h.Delete(); }), QUARNE_OSENOENT);
        EXPECT_EQ(RaisedCode([&] { h.Rename(a); }), QUARNE_OSENOENT);
    }
    // A.DAT became C.DAT and was deleted, which leaves B.DAT. The in-memory MB.DAT still exists
    // but is not in the directory.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"B.DAT"}));
}

TEST_F(FileList_, NamesMatchIgnoringCaseAndBlanksAndDiskExtensionsAreUpperCase) {
    MakeFile(Dir.File("orders.dat"), false, Pattern(10));
    MakeFile(Dir.File("Scores.idx"), false, Pattern(10));
    // Only the extension is put in capitals; the stem keeps the case it was created with.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"Scores.IDX", "orders.DAT"}));
    EXPECT_TRUE(EngineFileExists(Dir.File("ORDERS.dat"), false));
    EXPECT_TRUE(EngineFileExists(Dir.File("scores.IDX"), false));
    // A name that is merely the beginning of an existing one does not match.
    EXPECT_FALSE(EngineFileExists(Dir.File("orders.da"), false));
    EXPECT_EQ(Contents(Dir.File("Orders.Dat"), false), Pattern(10));

    // Re-creating under another case empties the file that is there instead of adding one.
    MakeFile(Dir.File("ORDERS.DAT"), false, Pattern(3));
    // The first spelling of the stem stays on disk although the file was created again as ORDERS.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"Scores.IDX", "orders.DAT"}));
    // A change of case only is a rename, not a clash.
    TFileHandler h;
    Prepare(h, Dir.File("orders.dat"), false);
    h.Rename(Dir.File("Orders.dat"));
    // The order turns round because "O" sorts before "S", while the earlier "o" sorted after it.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"Orders.DAT", "Scores.IDX"}));
    // Here the differing case does not help: the name belongs to another file, so it is a clash.
    EXPECT_EQ(RaisedCode([&] { h.Rename(Dir.File("SCORES.idx")); }), QUARNE_OSUNKNOWN);

    // Blanks on both sides are ignored for in-memory names, so the lookups below find it without
    // them.
    MakeFile(" Mem.Dat ", true, Pattern(5));
    EXPECT_TRUE(EngineFileExists("MEM.DAT", true));
    EXPECT_FALSE(EngineFileExists("MEM.DAT", false)) << "kinds do not mix";
    EXPECT_EQ(Contents("mem.dat", true), Pattern(5));
}

TEST_F(FileList_, InMemoryFilesSurviveCloseUnlessTemporary) {
    MakeFile("Keep.DAT", true, Pattern(5000));
    EXPECT_TRUE(EngineFileExists("Keep.DAT", true));
    EXPECT_EQ(Contents("Keep.DAT", true), Pattern(5000));

    TFileHandler t;
    Prepare(t, "Temp.DAT", true);
    t.Temporary = true;
    t.CreateFile();
    t.Write("abc", 3);
    TFileHandler u;
    Prepare(u, "temp.dat", true);
    EXPECT_EQ(RaisedCode([&] { u.Open(); }), QUARNE_OSEACCES) << "held by its creator";
    t.Close();
    EXPECT_FALSE(EngineFileExists("Temp.DAT", true));

    // A disk file opened as temporary goes with its last handle.
    MakeFile(Dir.File("T.DAT"), false, Pattern(10));
    TFileHandler d, e;
    Prepare(d, Dir.File("T.DAT"), false);
    Prepare(e, Dir.File("T.DAT"), false);
    // Only d asks for a temporary file, yet the file goes when e closes. The wish belongs to the
    // shared object, not to the handle that made it, and d's own Close leaves the file since e
    // still uses it.
    d.Temporary = true;
    d.Open();
    e.Open();
    d.Close();
    EXPECT_TRUE(EngineFileExists(Dir.File("T.DAT"), false));
    e.Close();
    EXPECT_FALSE(EngineFileExists(Dir.File("T.DAT"), false));
    EXPECT_TRUE(Listing().empty());
}

// Collects the percentages a copy reports. Record is static so that it fits a plain function
// pointer; the log reaches it through the context argument and must outlive the copy.
struct TProgressLog {
    std::vector<int32_t> Reported;
    static void Record(void* context, int32_t percent) {
        static_cast<TProgressLog*>(context)->Reported.push_back(percent);
    }
};

// The chunks of a compressed copy, one zlib stream after another.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& packed, int& streams) {
    std::vector<uint8_t> out;
    size_t at = 0;
    streams = 0;
    while (at < packed.size()) {
        size_t used = 0;
        // Passing &used lets the call stop at the end of one stream and say how far it got.
        // Without that pointer, bytes after the stream are an error.
        auto chunk = DecompressBlock(packed.data() + at, packed.size() - at, &used);
        out.insert(out.end(), chunk.begin(), chunk.end());
        at += used;
        ++streams;
    }
    return out;
}

TEST_F(FileList_, CopiesReportProgressAndCompressEachChunk) {
    const auto data = Pattern(150000);
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in memory" : "on disk");
        const std::string source = Dir.File(inMemory ? "MS.DAT" : "S.DAT");
        MakeFile(source, inMemory, data);
        TFileHandler h;
        Prepare(h, source, inMemory);
        h.Open();
        TProgressLog log;
        h.CopyTo(Dir.File("Plain.DAT"), false, 20, &TProgressLog::Record, &log);
        // The numbers fit chunks of 65536 bytes: 65536 of 150000 is 43 percent and 131072 is 87,
        // rounded down. The last 18928 bytes bring no report of 100.
        EXPECT_EQ(log.Reported, (std::vector<int32_t>{43, 87}));
        EXPECT_EQ(Contents(Dir.File("Plain.DAT"), inMemory), data);

        h.CopyTo(Dir.File("Packed.DAT"), true, 0, nullptr, nullptr);
        int streams = 0;
        auto packed = Contents(Dir.File("Packed.DAT"), inMemory);
        // The bound allows for data that does not shrink and for the overhead of several streams,
        // so it is no test of the compression ratio.
        EXPECT_LT(packed.size(), data.size() + 100);
        EXPECT_EQ(Unpack(packed, streams), data);
        // Two full chunks of 65536 bytes and one of 18928, each a stream of its own.
        EXPECT_EQ(streams, 3);

        // The copy's target must be new to the copy.
        EXPECT_EQ(RaisedCode([&] { h.CopyTo(source, false, 0, nullptr, nullptr); }), 11013);

        // CopyFrom writes over the start of the open file and leaves the rest.
        h.Close();
        const std::string target = Dir.File("Target.DAT");
        // The target is 50000 bytes longer than the source and filled with one value, so bytes the
        // copy left alone can be recognised.
        MakeFile(target, inMemory, std::vector<uint8_t>(200000, 0xEE));
        TFileHandler t;
        Prepare(t, target, inMemory);
        t.Open();
        t.CopyFrom(source, false, 0, nullptr, nullptr);
        t.Close();
        auto merged = Contents(target, inMemory);
        ASSERT_EQ(merged.size(), 200000u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), merged.begin()));
        // The copy covers offsets 0 to 149999, so 150000 is the first byte that must keep its old
        // value.
        EXPECT_EQ(merged[150000], 0xEE);

        // CopyFrom needs the source to itself.
        h.Open();
        // h now has the source open, even if only shared, and that alone makes CopyFrom fail with
        // 11013.
        t.Open();
        EXPECT_EQ(RaisedCode([&] { t.CopyFrom(source, false, 0, nullptr, nullptr); }), 11013);
        t.Close();
        // The registry's Delete answers with a code, 0 for success, where the handle's Delete
        // raises. The target had to be closed first, because a file in use is not deleted.
        for (const char* n : {"Plain.DAT", "Packed.DAT", "Target.DAT"})
            EXPECT_EQ(FileList->Delete(Dir.File(n), inMemory), 0);
    }
}

// Counts down to the read that is to fail. Set it before installing the hook.
int faultsLeft = 0;
// With faultsLeft at 2 the second read fails, with 1 the first. Writes do not count, because the
// && stops before the decrement, and reads after the failing one pass since the counter has gone
// below zero.
bool FailSecondRead(const TPhysicalFile&, bool write) {
    return !write && --faultsLeft == 0;
}
bool FailWrites(const TPhysicalFile&, bool write) {
    return write;
}

// The hook is static and so not tied to one file. The destructor clears it even when an exception
// leaves the scope, so later steps run without faults. It resets to null rather than to an earlier
// hook, so guards must not be nested.
class FaultHookGuard {
public:
    explicit FaultHookGuard(TPhysicalFile::TFaultHook hook) { TPhysicalFile::FaultHook = hook; }
    ~FaultHookGuard() { TPhysicalFile::FaultHook = nullptr; }
};

TEST_F(FileList_, CopyFailuresAreReportedAndLeaveNoTruncatedCopy) {
    MakeFile(Dir.File("S.DAT"), false, Pattern(200000));
    TFileHandler h;
    Prepare(h, Dir.File("S.DAT"), false);
    h.Open();
    {
        // The first read passes, so the target already exists with part of the data when the
        // second fails. The check below shows that this partial copy is removed.
        faultsLeft = 2;
        FaultHookGuard hook(&FailSecondRead);
        EXPECT_EQ(RaisedCode([&] { h.CopyTo(Dir.File("C.DAT"), false, 0, nullptr, nullptr); }),
                  QUARNE_READERR);
    }
    EXPECT_FALSE(EngineFileExists(Dir.File("C.DAT"), false));
    {
        FaultHookGuard hook(&FailWrites);
        EXPECT_EQ(RaisedCode([&] { h.CopyTo(Dir.File("C.DAT"), true, 0, nullptr, nullptr); }),
                  QUARNE_WRITEERR);
    }
    EXPECT_FALSE(EngineFileExists(Dir.File("C.DAT"), false));
    // A read error is raised even when short reads are allowed.
    {
        // Set to 1, the same hook fails the very next read.
        faultsLeft = 1;
        FaultHookGuard hook(&FailSecondRead);
        uint8_t byte;
        try {
            h.Read(&byte, 1, true);
            ADD_FAILURE() << "no error";
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.ErrorCode, QUARNE_READERR);
            // A fault from the hook carries EIO as its system error.
            EXPECT_EQ(e.OSErrorCode, EIO);
        }
    }
    // The same handle still works after the failures, and the copy holds the file from its first
    // byte wherever those attempts left the handle's position.
    h.CopyTo(Dir.File("C.DAT"), false, 0, nullptr, nullptr);
    EXPECT_EQ(Contents(Dir.File("C.DAT"), false), Pattern(200000));
}

TEST_F(FileList_, ReadOnlyAttributeFilesOpenForReadingOnly) {
    MakeFile(Dir.File("R.DAT"), false, Pattern(100));
    ASSERT_EQ(chmod(Dir.File("R.DAT").c_str(), 0444), 0);
    // The attribute mirrors the permission bits: mode 0444 grants no write access.
    EXPECT_EQ(OSFileAttributes(Dir.File("R.DAT")), OSAttrReadOnly);
    for (bool exclusive : {false, true}) {
        TFileHandler h;
        Prepare(h, Dir.File("r.dat"), false);
        h.Exclusive = exclusive;
        // Open succeeds without write access and records that in the two flags; it is the later
        // Write that raises.
        h.Open();
        EXPECT_TRUE(h.ReadOnly);
        EXPECT_TRUE(h.ReadOnlyAttribute);
        TFileHandler second;
        Prepare(second, Dir.File("R.DAT"), false);
        EXPECT_EQ(RaisedCode([&] { second.Open(); }), exclusive ? QUARNE_OSEACCES : 0);
        uint8_t byte = 1;
        EXPECT_EQ(RaisedCode([&] { h.Write(&byte, 1); }), QUARNE_WRITEERR);
        // Readers' slots work with shared locks; exclusive ones need a writable file.
        EXPECT_TRUE(h.LockRange(true, 0xFFFFFFF0LL, 1, false));
        // The offset is one past the shared lock taken above, so the refusal comes from the file
        // not being writable and not from an overlap.
        EXPECT_FALSE(h.LockRange(true, 0xFFFFFFF1LL, 1, true));
        EXPECT_TRUE(h.LockRange(false, 0xFFFFFFF0LL, 1));
    }
    ASSERT_EQ(chmod(Dir.File("R.DAT").c_str(), 0644), 0);
    TFileHandler w;
    Prepare(w, Dir.File("R.DAT"), false);
    // The loop's handles are gone, so this open looks at the permissions afresh and finds the file
    // writable.
    w.Open();
    EXPECT_FALSE(w.ReadOnly);
    EXPECT_FALSE(w.ReadOnlyAttribute);
}

TEST_F(FileList_, ExistenceIsWhatTheSystemFindsWhateverTheDate) {
    MakeFile(Dir.File("Old.DAT"), false, Pattern(1));
    utimbuf old{86400, 86400};  // 1970
    ASSERT_EQ(utime(Dir.File("Old.DAT").c_str(), &old), 0);
    EXPECT_TRUE(EngineFileExists(Dir.File("Old.DAT"), false));
    // DOS dates count years from 1980, so a file dated 1970 has no age to give, though it exists.
    EXPECT_EQ(OSFileAge(Dir.File("Old.DAT")), -1) << "no DOS date before 1980";
    utimbuf y2000{946728000, 946728000};  // 2000-01-01 12:00 UTC
    ASSERT_EQ(utime(Dir.File("Old.DAT").c_str(), &y2000), 0);
    // The top seven bits of a DOS date and time hold the year since 1980: 2000 gives 20. The cast
    // keeps the shift free of sign bits, and noon UTC falls on the same day in the zones from
    // UTC-12 up to just under UTC+12.
    EXPECT_EQ(static_cast<uint32_t>(OSFileAge(Dir.File("Old.DAT"))) >> 25, 20u);
    ASSERT_EQ(mkdir(Dir.File("Sub.DAT").c_str(), 0755), 0);
    EXPECT_FALSE(EngineFileExists(Dir.File("Sub.DAT"), false));
    EXPECT_EQ(OSFileAttributes(Dir.File("Sub.DAT")) & OSAttrDirectory, OSAttrDirectory);
    TFileHandler h;
    Prepare(h, Dir.File("Sub.DAT"), false);
    // A directory bearing the name counts as no file at all, so Open reports it as not found.
    EXPECT_EQ(RaisedCode([&] { h.Open(); }), QUARNE_OSENOENT);
}

TEST_F(FileList_, TemporaryNamesAreTakenWhenHandedOut) {
    const std::string first = MakeUniqueTempName(Dir.Path(), ".TMP", false);
    // The trailing slash must not be doubled; the expected name below has just one.
    const std::string second = MakeUniqueTempName(Dir.Path() + "/", ".TMP", false);
    ASSERT_NE(first, second);
    // Names are built from the first five digits of the thread id and a number: thread 1234567
    // would get "123450.TMP", then "123451.TMP".
    const std::string prefix = std::to_string(gettid()).substr(0, 5);
    EXPECT_EQ(first, Dir.File(prefix + "0.TMP"));
    EXPECT_EQ(second, Dir.File(prefix + "1.TMP"));
    struct stat st {};
    // The name is reserved by a real file, readable and writable by its owner only, so the next
    // request moves on to another number.
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The reserved name is the caller's to create, also as a temporary file.
    TFileHandler h;
    Prepare(h, first, false);
    h.Temporary = true;
    h.CreateFile();
    h.Write("x", 1);
    h.Close();
    // A name taken by someone else's link is not reused as a temporary file.
    const std::string linked = Dir.File("Linked.TMP");
    // A hard link gives the reserved file a second name, so its content would be shared with
    // whoever made the link.
    ASSERT_EQ(link(second.c_str(), linked.c_str()), 0);
    TFileHandler l;
    Prepare(l, second, false);
    l.Temporary = true;
    EXPECT_EQ(RaisedCode([&] { l.CreateFile(); }), QUARNE_OSUNKNOWN);

    const std::string m0 = MakeUniqueTempName("Mem", ".IDX", true);
    const std::string m1 = MakeUniqueTempName("Mem", ".IDX", true);
    EXPECT_EQ(m0, "Mem/" + prefix + "0.IDX");
    // The second name differs although nobody has created m0 yet, so in-memory names are reserved
    // on handing out too.
    EXPECT_EQ(m1, "Mem/" + prefix + "1.IDX");
    TFileHandler m;
    Prepare(m, m0, true);
    m.Temporary = true;
    m.CreateFile();
    m.Close();
}

TEST_F(FileList_, RenameMovesAcrossFileSystems) {
    struct stat here {
    }, there{};
    ASSERT_EQ(stat(Dir.Path().c_str(), &here), 0);
    // A plain system rename cannot cross file systems, so the test needs a directory on another
    // device and is skipped where there is none.
    if (stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    MakeFile(Dir.File("Move.DAT"), false, Pattern(70000));
    // The process id keeps runs going on at the same time from meeting in the shared directory.
    const std::string away = "/dev/shm/quarne-move-" + std::to_string(getpid()) + ".DAT";
    TFileHandler h;
    Prepare(h, Dir.File("Move.DAT"), false);
    h.Rename(away);
    EXPECT_FALSE(EngineFileExists(Dir.File("Move.DAT"), false));
    EXPECT_EQ(Contents(away, false), Pattern(70000));
    MakeFile(Dir.File("Move.DAT"), false, Pattern(1));
    EXPECT_EQ(RaisedCode([&] { h.Rename(Dir.File("Move.DAT")); }), QUARNE_OSUNKNOWN);
    // The refused rename left the handle's name pointing outside the test directory, so this
    // removes the file there.
    h.Delete();
}

TEST(Compression, RoundTripsAndRefusesDamagedStreams) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{300000}}) {
        const auto data = Pattern(size);
        const auto packed = CompressBlock(data.data(), data.size());
        // Size 0 also yields a stream that unpacks to nothing, whereas input of no bytes at all is
        // refused further down.
        EXPECT_EQ(DecompressBlock(packed.data(), packed.size()), data);
    }
    const std::vector<uint8_t> text(100000, 'a');
    auto packed = CompressBlock(text.data(), text.size());
    EXPECT_LT(packed.size(), 1000u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0xDA) << "level 9";
    auto code = [](const std::vector<uint8_t>& bytes) {
        return RaisedCode([&] { DecompressBlock(bytes.data(), bytes.size()); });
    };
    // A zlib stream ends in a four-byte checksum, so taking three bytes off leaves the data whole
    // but the stream unfinished.
    EXPECT_EQ(code(std::vector<uint8_t>(packed.begin(), packed.end() - 3)), QUARNE_UNCOMPRESS);
    auto trailing = packed;
    trailing.push_back(0);
    // No pointer for the used length is passed, so the one stream must fill the buffer exactly.
    EXPECT_EQ(code(trailing), QUARNE_UNCOMPRESS);
    auto damaged = packed;
    damaged[packed.size() / 2] ^= 0xFF;
    EXPECT_EQ(code(damaged), QUARNE_UNCOMPRESS);
    EXPECT_EQ(code({1, 2, 3, 4}), QUARNE_UNCOMPRESS);
    EXPECT_EQ(RaisedCode([] { DecompressBlock(nullptr, 0); }), QUARNE_UNCOMPRESS);
}

TEST(FileListLife, CallsWithoutARegistryRaiseNotInitialized) {
    // A registry left over from another test would make the calls below succeed or fail for other
    // reasons, so the test stops here in that case.
    ASSERT_EQ(FileList, nullptr);
    TFileHandler h;
    h.FileName = "X.DAT";
    EXPECT_EQ(RaisedCode([&] { h.Open(); }), QUARNE_NOTINITIALIZED);
    // Without a registry the question raises instead of answering false.
    EXPECT_EQ(RaisedCode([] { EngineFileExists("X.DAT", false); }), QUARNE_NOTINITIALIZED);
}

}  // namespace
}  // namespace quarne
