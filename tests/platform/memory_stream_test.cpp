// The memory stream: growth, seeking, size changes, whole-buffer reads and writes, files.
#include "platform/classes/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/classes/exception.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// The length comes from the string, so text with zero bytes inside has to arrive as
// std::string(text, length); a plain literal would end at its first zero.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(MemoryStreamTest, GrowsSeeksAndResizes) {
    TMemoryStream stream;
    stream.WriteBuffer("hello", 5);
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(stream.Seek(-2, soEnd), 3);
    // Position 3 is two back from the end of "hello", so these bytes replace "lo" and carry the
    // size from 5 to 6.
    stream.WriteBuffer("LOW", 3);
    EXPECT_EQ(stream.Bytes(), Bytes("helLOW"));

    // Writing past the end leaves a gap of zeros.
    stream.Seek(2, soCurrent);
    // The seek went from 6 to 8 without changing the size. The byte written at 8 makes the size 9,
    // and offsets 6 and 7 become the gap.
    stream.WriteBuffer("!", 1);
    EXPECT_EQ(stream.Size(), 9);
    EXPECT_EQ(stream.Bytes(), Bytes(std::string("helLOW\0\0!", 9)));

    // The position stood at 9, past the new end, so the cut pulls it back to 4.
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4);
    // Offsets 4 and 5 held "OW" before the cut; growing again must show zeros there, not the old
    // bytes.
    stream.SetSize(6);
    EXPECT_EQ(stream.Bytes(), Bytes(std::string("helL\0\0", 6)));

    // With size 6, seven back from the end would be -1. A refused seek leaves the position at 4.
    EXPECT_THROW(stream.Seek(-1, soBeginning), EStreamError);
    EXPECT_THROW(stream.Seek(-7, soEnd), EStreamError);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_THROW(stream.SetSize(-1), EStreamError);

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStreamTest, ShortReadsAndWritesRaise) {
    TMemoryStream stream;
    stream.LoadFromBytes(Bytes("abc"));
    char buffer[8] = {};
    // Read reports how many bytes it delivered, down to 0 at the end, while ReadBuffer below
    // treats a shortfall as an error.
    EXPECT_EQ(stream.Read(buffer, 8), 3);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    stream.SetPosition(1);
    try {
        // From position 1 just "bc" is left, one byte short of the three demanded.
        stream.ReadBuffer(buffer, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    // A position beyond any size a memory stream holds cannot be written at.
    stream.Seek(int64_t{1} << 40, soBeginning);
    // The seek past the end was accepted; it is the write that raises, and the size stays 3.
    try {
        stream.WriteBuffer("x", 1);
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(stream.Size(), 3);
}

TEST(MemoryStreamTest, CopiesAndFiles) {
    quarne::test::TTempDir dir;
    TMemoryStream source;
    source.LoadFromBytes(Bytes("0123456789"));
    TMemoryStream copy;
    // A count of 0 copies the whole source, not nothing.
    EXPECT_EQ(copy.CopyFrom(source, 0), 10);
    source.SetPosition(7);
    // Only three bytes follow position 7.
    EXPECT_THROW(copy.CopyFrom(source, 4), EReadError);

    std::string file = dir.File("blob.bin");
    // The source was last positioned at 7, yet the file gets all ten bytes.
    source.SaveToFile(file);
    TMemoryStream loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.Bytes(), source.Bytes());
    EXPECT_EQ(loaded.Position(), 0);

    EXPECT_THROW(loaded.LoadFromFile(dir.File("missing")), EFOpenError);
    EXPECT_THROW(loaded.SaveToFile(dir.File("no/such/dir")), EFCreateError);
    // Neither the failed load nor the failed save may disturb what the stream already held.
    EXPECT_EQ(loaded.Bytes(), source.Bytes());
}

}  // namespace
}  // namespace platform
