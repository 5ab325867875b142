// Reading, writing, seeking and sizing through file handles, for in-memory and disk files
// alike where their rules agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/file_handler.h"
#include "engine/storage/physical_file.h"
#include "tests/storage/file_test_support.h"

namespace quarne {
namespace {

using test::Pattern;
using test::RaisedCode;

struct TMemoryKind {
    static constexpr bool InMemory = true;
};
struct TDiskKind {
    static constexpr bool InMemory = false;
};

template <typename Kind>
class FileAccess : public test::TFileLayerTest {
protected:
    void Prepare(TFileHandler& handler, const std::string& name = "T.DAT") {
        handler.InMemory = Kind::InMemory;
        handler.FileName = Dir.File(name);
    }
    // Creates the file with the bytes and closes it again.
    void MakeFile(const std::vector<uint8_t>& bytes, const std::string& name = "T.DAT") {
        TFileHandler h;
        Prepare(h, name);
        h.CreateFile();
        h.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        h.Close();
    }
    std::vector<uint8_t> ReadAt(TFileHandler& h, int64_t offset, int64_t count) {
        std::vector<uint8_t> out(static_cast<size_t>(count));
        h.Seek(0, offset);
        out.resize(static_cast<size_t>(h.Read(out.data(), count, true)));
        return out;
    }
};

using Kinds = ::testing::Types<TMemoryKind, TDiskKind>;
TYPED_TEST_SUITE(FileAccess, Kinds);

TYPED_TEST(FileAccess, WritesReadsAndSeeksAtTheHandlesPosition) {
    TFileHandler h;
    this->Prepare(h);
    h.CreateFile();
    EXPECT_TRUE(h.Opened);
    EXPECT_EQ(h.HandleId, 1);
    const auto data = Pattern(10000);
    h.Write(data.data(), 6000);
    EXPECT_EQ(h.Seek(1, 0), 6000);
    h.Write(data.data() + 6000, 4000);
    EXPECT_EQ(h.GetSize(), 10000);
    EXPECT_EQ(h.Seek(1, 0), 10000) << "GetSize keeps the position";

    EXPECT_EQ(h.Seek(0, 1234), 1234);
    std::vector<uint8_t> part(100);
    EXPECT_EQ(h.Read(part.data(), 100), 100);
    EXPECT_EQ(0, std::memcmp(part.data(), data.data() + 1234, 100));
    EXPECT_EQ(h.Seek(1, -334), 1000);
    EXPECT_EQ(h.Read(part.data(), 100), 100);
    EXPECT_EQ(0, std::memcmp(part.data(), data.data() + 1000, 100));
    EXPECT_EQ(h.Seek(2, 0), 10000);

    // Overwrite in the middle: size unchanged.
    h.Seek(0, 500);
    const auto other = Pattern(50, 7);
    h.Write(other.data(), 50);
    EXPECT_EQ(h.GetSize(), 10000);
    auto back = this->ReadAt(h, 480, 100);
    ASSERT_EQ(back.size(), 100u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 480, 20));
    EXPECT_EQ(0, std::memcmp(back.data() + 20, other.data(), 50));
    EXPECT_EQ(0, std::memcmp(back.data() + 70, data.data() + 550, 30));

    h.Close();
    EXPECT_FALSE(h.Opened);
    EXPECT_EQ(h.HandleId, 0);
    h.Open();
    EXPECT_EQ(h.GetSize(), 10000);
    auto expected = data;
    std::copy(other.begin(), other.end(), expected.begin() + 500);
    EXPECT_EQ(this->ReadAt(h, 0, 10000), expected);
}

TYPED_TEST(FileAccess, ZeroLengthWriteCutsOrExtendsAndGapsReadAsZeros) {
    this->MakeFile(std::vector<uint8_t>(4000, 0xAA));
    TFileHandler h;
    this->Prepare(h);
    h.Open();
    h.Seek(0, 100);
    h.Write(nullptr, 0);
    EXPECT_EQ(h.GetSize(), 100);
    EXPECT_EQ(this->ReadAt(h, 0, 4000), std::vector<uint8_t>(100, 0xAA));

    // Writing past the end after a seek: the gap is zeros, not what the cut left.
    h.Seek(0, 200);
    const uint8_t one = 0x55;
    h.Write(&one, 1);
    EXPECT_EQ(h.GetSize(), 201);
    auto all = this->ReadAt(h, 0, 201);
    ASSERT_EQ(all.size(), 201u);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 100, all.begin() + 200),
              std::vector<uint8_t>(100, 0));
    EXPECT_EQ(all[200], 0x55);

    // A zero-length write beyond the end extends with zeros.
    h.Seek(0, 3000);
    h.Write(nullptr, 0);
    EXPECT_EQ(h.GetSize(), 3000);
    all = this->ReadAt(h, 201, 3000);
    EXPECT_EQ(all, std::vector<uint8_t>(2799, 0));

    h.Seek(0, 0);
    h.Write(nullptr, 0);
    EXPECT_EQ(h.GetSize(), 0);
}

// A gathered write lands as one write of its parts laid end to end: over the file's bytes
// and past its end, with empty parts among them and more parts than one system call takes.
TYPED_TEST(FileAccess, PartsAreWrittenAsOneWriteOfTheirBytes) {
    this->MakeFile(std::vector<uint8_t>(3000, 0xAA));
    TFileHandler h;
    this->Prepare(h);
    h.Open();
    const auto source = Pattern(200000, 3);
    std::vector<TWritePart> parts;
    size_t used = 0;
    for (int i = 0; used + 300 < source.size(); ++i) {
        const size_t size = i % 7 == 3 ? 0 : static_cast<size_t>(i % 5 == 0 ? 257 : 1 + i % 90);
        parts.push_back({source.data() + used, static_cast<int64_t>(size)});
        used += size;
    }
    ASSERT_GT(parts.size(), 2500u);
    h.Seek(0, 1000);
    h.WriteParts(parts.data(), static_cast<int32_t>(parts.size()));
    EXPECT_EQ(h.Seek(1, 0), 1000 + static_cast<int64_t>(used));
    // No parts write nothing and cut nothing.
    h.WriteParts(parts.data(), 0);
    EXPECT_EQ(h.GetSize(), 1000 + static_cast<int64_t>(used));
    h.Close();
    h.Open();
    auto expected = std::vector<uint8_t>(1000, 0xAA);
    expected.insert(expected.end(), source.begin(), source.begin() + static_cast<long>(used));
    EXPECT_EQ(this->ReadAt(h, 0, 1000 + static_cast<int64_t>(used) + 10), expected);
}

TYPED_TEST(FileAccess, ShortReadsAreAllowedOnlyWhenAsked) {
    this->MakeFile(Pattern(300));
    TFileHandler h;
    this->Prepare(h);
    h.Open();
    std::vector<uint8_t> buffer(500);
    h.Seek(0, 250);
    EXPECT_EQ(h.Read(buffer.data(), 500, true), 50);
    EXPECT_EQ(h.Seek(1, 0), 300);
    EXPECT_EQ(h.Read(buffer.data(), 10, true), 0);
    h.Seek(0, 250);
    EXPECT_EQ(RaisedCode([&] { h.Read(buffer.data(), 500); }), QUARNE_READERR);
    // Past the end a memory file delivers nothing and a disk file reads end of file.
    h.Seek(0, 1000);
    EXPECT_EQ(h.Read(buffer.data(), 10, true), 0);
}

TYPED_TEST(FileAccess, HandlesOfOneFileKeepTheirOwnPositions) {
    using Kind = TypeParam;
    this->MakeFile(Pattern(1000));
    TFileHandler a, b;
    this->Prepare(a);
    this->Prepare(b);
    a.Open();
    b.Open();
    // An in-memory file lives on from its creation, so its ids go on from there.
    const int32_t first = Kind::InMemory ? 2 : 1;
    EXPECT_EQ(a.HandleId, first);
    EXPECT_EQ(b.HandleId, first + 1);
    ASSERT_EQ(a.File, b.File);
    a.Seek(0, 600);
    EXPECT_EQ(b.Seek(1, 0), 0);
    uint8_t x = 0, y = 0;
    b.Read(&y, 1);
    a.Read(&x, 1);
    const auto data = Pattern(1000);
    EXPECT_EQ(x, data[600]);
    EXPECT_EQ(y, data[0]);
    // One handle's write is seen through the other.
    const uint8_t z = static_cast<uint8_t>(~data[10]);
    b.Seek(0, 10);
    b.Write(&z, 1);
    a.Seek(0, 10);
    a.Read(&x, 1);
    EXPECT_EQ(x, z);
    a.Close();
    // Ids are not reused while the object lives.
    a.Open();
    EXPECT_EQ(a.HandleId, first + 2);
}

TYPED_TEST(FileAccess, AHandleWithoutAFileRaisesOrAnswersNothing) {
    TFileHandler h;
    this->Prepare(h);
    uint8_t byte = 0;
    EXPECT_EQ(RaisedCode([&] { h.Read(&byte, 1); }), QUARNE_READERR);
    EXPECT_EQ(RaisedCode([&] { h.Write(&byte, 1); }), QUARNE_WRITEERR);
    EXPECT_EQ(h.Seek(0, 5), 0);
    EXPECT_EQ(h.GetSize(), 0);
    EXPECT_FALSE(h.LockRange(true, 0, 1));
    EXPECT_EQ(RaisedCode([&] { h.Flush(); }), 0);
    EXPECT_EQ(RaisedCode([&] { h.Open(); }), QUARNE_OSENOENT);
    try {
        h.Open();
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.Context[ecTable], h.FileName) << "the handle's name is the table context";
    }
}

TYPED_TEST(FileAccess, InProcessRangeLocksRefuseOverlapsAndNeedExactUnlocks) {
    this->MakeFile(Pattern(10));
    TFileHandler a, b;
    this->Prepare(a);
    this->Prepare(b);
    a.Open();
    b.Open();
    EXPECT_TRUE(a.LockRange(true, 10, 10));
    EXPECT_FALSE(a.LockRange(true, 15, 10));
    EXPECT_FALSE(b.LockRange(true, 19, 1)) << "another handle of the process is refused too";
    EXPECT_TRUE(b.LockRange(true, 20, 5));
    EXPECT_FALSE(a.LockRange(false, 10, 5));
    EXPECT_TRUE(a.LockRange(false, 10, 10));
    EXPECT_FALSE(a.LockRange(false, 10, 10));
    EXPECT_TRUE(b.LockRange(true, 15, 5));
    // Far beyond the end of the file, as the locking protocol does.
    EXPECT_TRUE(a.LockRange(true, 0xFFFFFFFFLL, 1));
    EXPECT_TRUE(a.LockRange(true, 0xFFFEFFFFLL - 65536, 65536));
    EXPECT_FALSE(b.LockRange(true, 0xFFFEFFFFLL - 1, 2));
    EXPECT_FALSE(a.LockRange(true, 0, 0));
    EXPECT_FALSE(a.LockRange(true, -1, 2));
}

}  // namespace
}  // namespace quarne
