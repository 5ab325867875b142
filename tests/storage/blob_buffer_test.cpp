// Open BLOBs: values saved into chains, reloaded by another file object, rewritten shorter
// and longer, freed; the checks on ids; restarts after a change; reads and writes in
// memory; the remote items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/blob_test_support.h"

namespace quarne {
namespace {

using test::RaisedCode;
using test::TBlobTest;
using test::TFakeBlobCursor;

class BlobBufferTest : public TBlobTest {};

// Each block size is tried with lengths on both sides of a block boundary. One file object writes
// the values and a second one reads them back, so blocks cached by the writer cannot hide a fault
// in what reached the disk.
TEST_F(BlobBufferTest, ValuesOfEverySizeRoundTrip) {
    for (uint16_t z : {uint16_t{0}, uint16_t{64}, uint16_t{1000}}) {
        // A block spends 18 bytes on its own header, so d is the data one block holds: 46 bytes
        // for a size of 64, and 494 when z is 0 and the default of 512 applies.
        const int32_t d = (z == 0 ? 512 : z) - 18;
        SCOPED_TRACE(z);
        // For d = 46 the lengths are 0, 1, 45, 46, 47, 325 and 3220 bytes, taking 0, 1, 1, 1, 2, 8
        // and 70 blocks, 83 in all.
        const std::vector<size_t> sizes = {0,
                                           1,
                                           static_cast<size_t>(d - 1),
                                           static_cast<size_t>(d),
                                           static_cast<size_t>(d + 1),
                                           static_cast<size_t>(7 * d + 3),
                                           static_cast<size_t>(70 * d)};
        const std::string name = "R" + std::to_string(z) + ".BLB";
        std::vector<int32_t> firsts;
        std::vector<std::vector<uint8_t>> values;
        int32_t blocks = 0;
        {
            TBlobFile& file = MakeFile(z, true, name);
            TFakeBlobCursor cursor(file);
            for (size_t i = 0; i < sizes.size(); ++i) {
                values.push_back(test::Pattern(sizes[i], static_cast<uint32_t>(i + 1)));
                // Ids start at 1 because 0 is an id no value may have; a load that meets it
                // reports damage.
                firsts.push_back(SaveValue(cursor, static_cast<int32_t>(i + 1), values.back()));
                blocks += file.CalcBlockCount(static_cast<int64_t>(sizes[i]));
            }
            EXPECT_EQ(firsts[0], 0);  // an empty value has no blocks
            // Nothing was freed in this new file, so its block count must equal the plain sum over
            // the values.
            EXPECT_EQ(file.GetBlockCount(), blocks);
            Flush(file);
            file.Close();
        }
        TBlobFile& reopened = MakeFile(z, false, name);
        reopened.Verify();
        EXPECT_EQ(reopened.GetBlockCount(), blocks);
        TFakeBlobCursor cursor(reopened);
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(sizes[i]);
            EXPECT_EQ(LoadValue(cursor, static_cast<int32_t>(i + 1), firsts[i]), values[i]);
        }
        // The list includes the 0 of the empty value, which stands for no chain.
        ExpectNoLeakedBlocks(reopened, firsts);
    }
}

// 494 bytes fill one default block exactly and one more byte needs a second. 988 is twice 494, so
// the cursor must answer 2 and not round up to 3.
TEST_F(BlobBufferTest, BlocksPerValueAtTheEdges) {
    TBlobFile& file = MakeFile(0, true);
    EXPECT_EQ(file.CalcBlockCount(0), 0);
    EXPECT_EQ(file.CalcBlockCount(494), 1);
    EXPECT_EQ(file.CalcBlockCount(495), 2);
    TFakeBlobCursor cursor(file);
    EXPECT_EQ(cursor.CalcBlobBlockCount(988), 2);
}

// The block count is followed through one history: 10 + 2 blocks, a rewrite that frees 7, a new
// value that takes those 7, then growth by 4. Rewrites keep the first block number while the value
// gets a new id.
TEST_F(BlobBufferTest, RewritingReusesTheChainAndFreesOnlyTheSurplus) {
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    const int32_t d = 46;
    int32_t a = SaveValue(cursor, 1, test::Pattern(10 * d));
    const int32_t b = SaveValue(cursor, 2, test::Pattern(2 * d));
    ASSERT_EQ(file.GetBlockCount(), 12);

    // Same length: nothing is allocated or freed.
    ASSERT_EQ(SaveValue(cursor, 3, test::Pattern(10 * d, 9), a), a);
    EXPECT_EQ(file.GetBlockCount(), 12);
    EXPECT_EQ(file.GetFreeHead(), 0);

    // Shorter: the seven surplus blocks join the free chain.
    const std::vector<uint8_t> shorter = test::Pattern(3 * d - 5, 4);
    ASSERT_EQ(SaveValue(cursor, 4, shorter, a), a);
    EXPECT_EQ(file.GetBlockCount(), 12);
    EXPECT_EQ(ChainBlocks(file, file.GetFreeHead()).size(), 7u);
    EXPECT_EQ(LoadValue(cursor, 4, a), shorter);
    ExpectNoLeakedBlocks(file, {a, b});

    // A new value takes the freed blocks before the file grows.
    const int32_t c = SaveValue(cursor, 5, test::Pattern(7 * d, 5));
    EXPECT_EQ(file.GetBlockCount(), 12);
    EXPECT_EQ(file.GetFreeHead(), 0);
    ExpectNoLeakedBlocks(file, {a, b, c});

    // Longer: the chain is kept and extended at the end of the file.
    const std::vector<uint8_t> longer = test::Pattern(6 * d + 1, 6);
    ASSERT_EQ(SaveValue(cursor, 6, longer, a), a);
    EXPECT_EQ(file.GetBlockCount(), 16);
    ExpectNoLeakedBlocks(file, {a, b, c});

    Flush(file);
    file.Close();
    TBlobFile& reopened = MakeFile(64, false);
    TFakeBlobCursor other(reopened);
    EXPECT_EQ(LoadValue(other, 6, a), longer);
    EXPECT_EQ(LoadValue(other, 2, b), test::Pattern(2 * d));
    EXPECT_EQ(LoadValue(other, 5, c), test::Pattern(7 * d, 5));

    // Rewriting back and forth keeps the file bounded.
    for (int round = 0; round < 20; ++round) {
        // Round 0 cuts the chain from 7 blocks to 1 and frees 6. Round 1 needs 8 more, takes those
        // 6 and adds 2 at the end, giving 18. From then on 8 blocks move to the free chain and
        // back.
        const size_t size = static_cast<size_t>((round % 2 == 0 ? 1 : 9) * d);
        a = SaveValue(other, 100 + round, test::Pattern(size, round), a);
    }
    // The last round leaves 9 blocks in the first value, beside 2 and 7 in the others, so the free
    // chain is empty again.
    EXPECT_EQ(reopened.GetBlockCount(), 18);
    ExpectNoLeakedBlocks(reopened, {a, b, c});
}

TEST_F(BlobBufferTest, FreeingAValueJoinsItsChainToTheFreeChain) {
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    const int32_t a = SaveValue(cursor, 1, test::Pattern(5 * 46));
    const int32_t b = SaveValue(cursor, 2, test::Pattern(46));

    TBlobBuffer buffer(cursor);
    buffer.BlobId = 1;
    buffer.FirstBlock = a;
    buffer.Load();
    // Shrinking works on the value in memory and marks it modified. FirstBlock becomes 0 with
    // SaveEmpty, which gives the chain back.
    buffer.SetSize(0);
    EXPECT_TRUE(buffer.Modified);
    buffer.SaveEmpty();
    EXPECT_EQ(buffer.FirstBlock, 0);
    EXPECT_FALSE(buffer.Modified);
    EXPECT_EQ(ChainBlocks(file, file.GetFreeHead()).size(), 5u);
    ExpectNoLeakedBlocks(file, {b});

    // Four of the five freed blocks are taken again, so the file stays at 5 + 1 blocks and one
    // block remains free.
    SaveValue(cursor, 3, test::Pattern(4 * 46));
    EXPECT_EQ(file.GetBlockCount(), 6);
    EXPECT_EQ(ChainBlocks(file, file.GetFreeHead()).size(), 1u);
}

// The error code tells two situations apart: a plausible id of another value means the record was
// changed meanwhile, while an impossible id or a wrong place in the chain means damage.
TEST_F(BlobBufferTest, BlobIdsAreChecked) {
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    const int32_t a = SaveValue(cursor, 1, test::Pattern(3 * 46));

    // Another id in the first block: the value was replaced by another user.
    EXPECT_EQ(RaisedCode([&] { LoadValue(cursor, 2, a); }), QUARNE_KEYORRECDELETED);
    // A reference into the middle of its own chain is no first block: damage.
    EXPECT_EQ(RaisedCode([&] { LoadValue(cursor, 1, a + 1); }), QUARNE_MEMOCORRUPT);
    // Another value's id in a following block: taken again after a replacement.
    TBlock* block = nullptr;
    ASSERT_TRUE(file.GetBlock(&cursor, a + 1, 1, false, block));
    // The id is changed in the cached block, where the next load finds it. The block is in use
    // after GetBlock and must be released once changed.
    block->SetBlobId(9);
    file.ReleaseBlock(block);
    EXPECT_EQ(RaisedCode([&] { LoadValue(cursor, 1, a); }), QUARNE_KEYORRECDELETED);
    // An id no value has (0, negative, or above the last the table gave out): damage.
    for (int32_t id : {0, -7}) {
        ASSERT_TRUE(file.GetBlock(&cursor, a + 1, 1, false, block));
        block->SetBlobId(id);
        file.ReleaseBlock(block);
        EXPECT_EQ(RaisedCode([&] { LoadValue(cursor, 1, a); }), QUARNE_MEMOCORRUPT) << id;
    }

    // Freeing checks the ids unless forced, which overwrites them.
    int32_t first = a;
    // The loop left -7 in the second block. The first block matches id 1, so the check has to go
    // on along the chain to find the damage.
    EXPECT_EQ(RaisedCode([&] { file.FreeBlobChain(&cursor, first, false, 1); }),
              QUARNE_MEMOCORRUPT);
    // FreeBlobChain takes the block number by reference and sets it to 0 on success, so it is set
    // again before the next attempt.
    first = a;
    EXPECT_EQ(RaisedCode([&] { file.FreeBlobChain(&cursor, first, false, 7); }),
              QUARNE_MEMOCORRUPT);
    EXPECT_EQ(first, a);
    // Forced, the call frees all three blocks although neither id 1 nor -7 matches the 7 passed
    // in.
    ASSERT_TRUE(file.FreeBlobChain(&cursor, first, true, 7));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(ChainBlocks(file, file.GetFreeHead()).size(), 3u);
    ExpectNoLeakedBlocks(file, {});
}

TEST_F(BlobBufferTest, LoadStartsOverAfterAChange) {
    const std::vector<uint8_t> value = test::Pattern(6 * 46, 2);
    int32_t first = 0;
    {
        TBlobFile& file = MakeFile(64, true);
        TFakeBlobCursor cursor(file);
        first = SaveValue(cursor, 1, value);
        Flush(file);
        file.Close();
    }
    // The new file object has no cached blocks, so the load must miss, and a miss is what takes
    // the read lock.
    TBlobFile& file = MakeFile(64, false);
    TFakeBlobCursor cursor(file);
    // The first block's miss finds nothing; the second block's finds a change while the
    // first block is held.
    cursor.ChangeOnReadLock = 2;
    EXPECT_EQ(LoadValue(cursor, 1, first), value);
    // Locks 1 and 2 belong to the attempt that is given up. The restart needs just 2 more for six
    // blocks, because the later ones come by read-ahead and a hit takes no lock.
    EXPECT_EQ(cursor.ReadLocks, 4);
}

TEST_F(BlobBufferTest, SaveStartsOverAfterAChange) {
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    const int32_t first = SaveValue(cursor, 1, test::Pattern(4 * 46));
    Flush(file);
    // With the chain still cached the save would find its blocks without a read lock, and the
    // change set for the second lock would not be met.
    file.ClearCache();
    cursor.ChangeOnReadLock = 2;
    const std::vector<uint8_t> value = test::Pattern(4 * 46, 8);
    EXPECT_EQ(SaveValue(cursor, 2, value, first), first);
    EXPECT_GE(cursor.ReadLocks, 3);
    EXPECT_EQ(LoadValue(cursor, 2, first), value);
}

TEST_F(BlobBufferTest, ReadsCopyFromTheOffsetToTheEnd) {
    TBlobFile& file = MakeFile(0, true);
    TFakeBlobCursor cursor(file);
    TBlobBuffer buffer(cursor);
    const std::vector<uint8_t> value = test::Pattern(12);
    buffer.Write(0, 12, value.data());
    // A read that passes the end copies what there is and returns QUARNE_ENDOFBLOB: offset 5 with
    // count 10 gives 12 - 5 = 7 bytes. The last row would wrap in 32 bits, as 0xFFFFFFFF + 2 is 1,
    // and look like a range inside the value.
    struct {
        uint32_t offset, count, read;
        uint16_t result;
    } const cases[] = {
        {0, 12, 12, 0},
        {5, 7, 7, 0},
        {5, 10, 7, QUARNE_ENDOFBLOB},
        {11, 5, 1, QUARNE_ENDOFBLOB},  // the last byte is still read
        {12, 1, 0, QUARNE_ENDOFBLOB},
        {40, 1, 0, QUARNE_ENDOFBLOB},
        {12, 0, 0, 0},
        {0xFFFFFFFFu, 2, 0, QUARNE_ENDOFBLOB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        uint8_t out[16];
        std::memset(out, 0xAA, sizeof out);
        // 99 is no expected count, so a call that leaves the result unset is noticed.
        uint32_t read = 99;
        EXPECT_EQ(buffer.Read(c.offset, c.count, out, read), c.result);
        EXPECT_EQ(read, c.read);
        // For offsets beyond the value, such as 40, the source address would lie outside the
        // vector, so nothing is compared.
        if (c.read > 0) {
            EXPECT_EQ(0, std::memcmp(out, value.data() + c.offset, c.read));
        }
        // The fill byte just after the copied part must survive, which shows that no byte too many
        // was written.
        EXPECT_EQ(out[c.read], 0xAA);
    }
}

TEST_F(BlobBufferTest, WritesAndSizesInMemory) {
    TBlobFile& file = MakeFile(0, true);
    TFakeBlobCursor cursor(file);
    TBlobBuffer buffer(cursor);
    buffer.Write(0, 10, test::Pattern(10).data());
    buffer.Modified = false;
    const uint8_t three[3] = {1, 2, 3};
    // The write starts 10 bytes past the end, so the value grows to 23 bytes and the gap from 10
    // to 19 must read as zeros.
    buffer.Write(20, 3, three);
    EXPECT_TRUE(buffer.Modified);
    ASSERT_EQ(buffer.GetSize(), 23);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(buffer.GetData()[i], 0) << i;
    EXPECT_EQ(0, std::memcmp(buffer.GetData() + 20, three, 3));

    buffer.Modified = false;
    buffer.SetSize(23);
    EXPECT_FALSE(buffer.Modified);
    // The saved original is a copy of its own: after the cut to 5 bytes it still has all 23, with
    // the 1 from the write at offset 20.
    buffer.SaveOriginal();
    buffer.SetSize(5);
    EXPECT_TRUE(buffer.Modified);
    EXPECT_EQ(buffer.GetOriginalSize(), 23);
    EXPECT_EQ(buffer.GetOriginalData()[20], 1);
    EXPECT_EQ(RaisedCode([&] { buffer.SetSize(-1); }), QUARNE_INVALIDBLOBLEN);
    // The end would be 0x7FFFFFFF + 1, which does not fit a signed 32-bit length, so the write is
    // refused before it reaches memory.
    EXPECT_EQ(RaisedCode([&] { buffer.Write(0x7FFFFFFF, 1, three); }), QUARNE_INVALIDBLOBLEN);

    buffer.AddOpenRef();
    buffer.ReleaseOpenRef();
    // One release more than there were references leaves the count at 0 and does not make it
    // negative.
    buffer.ReleaseOpenRef();
    EXPECT_EQ(buffer.OpenCount, 0);
}

TEST_F(BlobBufferTest, RemoteValuesTravelAsItems) {
    TBlobFile& file = MakeFile(0, true);
    TFakeBlobCursor cursor(file);
    cursor.Remote = true;
    auto sizeItem = [](int32_t size) {
        std::vector<uint8_t> item(4);
        StoreI32LE(item.data(), size);
        return item;
    };
    const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};

    TBlobBuffer buffer(cursor);
    // A value arrives as two items, a 4-byte little-endian length and then the data; an empty
    // value arrives as the length alone.
    cursor.Reply = {sizeItem(5), hello};
    buffer.Load();
    EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize()), hello);
    cursor.Reply = {sizeItem(0)};
    buffer.Load();
    EXPECT_EQ(buffer.GetSize(), 0);

    // Every length the server sends is checked.
    const std::deque<std::vector<uint8_t>> bad[] = {
        {{1, 0}},
        {sizeItem(-1)},
        {sizeItem(5), {'h', 'e', 'l', 'l'}},
        {sizeItem(2), hello},
    };
    // The replies are a length item of 2 bytes, a negative length, 4 bytes where 5 were announced
    // and 5 where 2 were announced.
    for (const auto& reply : bad) {
        cursor.Reply = reply;
        EXPECT_EQ(RaisedCode([&] { buffer.Load(); }), QUARNE_INVALIDBLOBLEN);
    }

    // The four bytes of the handle differ, so their order shows: the low byte 4 goes first.
    buffer.RemoteHandle = 0x01020304;
    buffer.Write(0, 5, hello.data());
    buffer.Save();
    ASSERT_EQ(cursor.Request.size(), 3u);
    EXPECT_EQ(cursor.Request[0], (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(cursor.Request[1], sizeItem(5));
    EXPECT_EQ(cursor.Request[2], hello);
    EXPECT_FALSE(buffer.Modified);
    cursor.Request.clear();
    buffer.SetSize(0);
    // An emptied value sends its handle and a length of 0, with no data item.
    buffer.SaveEmpty();
    ASSERT_EQ(cursor.Request.size(), 2u);
    EXPECT_EQ(cursor.Request[1], sizeItem(0));
    // Remote values pass the local file by, which gets no blocks at all.
    EXPECT_EQ(file.GetBlockCount(), 0);
}

}  // namespace
}  // namespace quarne
