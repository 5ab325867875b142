// The BLOB file: header and block layouts on disk, the encrypted form, change detection,
// verification, limits, the block cache and the lock bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/cipher.h"
#include "tests/storage/blob_test_support.h"
#include "tests/support/child_process.h"

namespace quarne {
namespace {

using test::RaisedCode;
using test::TBlobTest;
using test::TFakeBlobCursor;
using test::TTransferCounter;

// A header as stored (plain).
std::vector<uint8_t> HeaderBytes(uint8_t version, int32_t freeHead, int32_t next) {
    // Bytes 0 to 3 hold the change counter and byte 17 the dirty flag. Both stay 0 here, as in a
    // header that was never changed.
    std::vector<uint8_t> header(BlobFileHeaderSize, 0);
    header[8] = version;
    StoreI32LE(header.data() + 9, freeHead);
    StoreI32LE(header.data() + 13, next);
    return header;
}

class BlobFileTest : public TBlobTest {};

TEST_F(BlobFileTest, NewHeaderLayout) {
    TBlobFile& file = MakeFile(0, true);
    EXPECT_EQ(file.GetBlockSize(), 512);
    EXPECT_EQ(file.GetBlockDataSize(), 494);
    EXPECT_EQ(file.GetReadAheadCount(), 32);
    EXPECT_EQ(file.GetBlockCount(), 0);
    EXPECT_EQ(file.NextFreeBlock(), 1);
    // A new header is dirty, so the unforced call writes it and returns true. The second call
    // finds it clean, writes nothing and returns false.
    ASSERT_TRUE(file.WriteHeader(false));
    EXPECT_FALSE(file.WriteHeader(false));

    std::vector<uint8_t> expected = HeaderBytes(5, 0, 1);
    StoreI32LE(expected.data(), 1);  // change counter after one write
    expected[17] = 1;                // dirty as held when written
    // The whole file is compared, so this also shows that a file without blocks is just its
    // 512-byte header.
    EXPECT_EQ(test::ReadFileBytes(file.FileName), expected);

    // Forcing writes a clean header too. The counter still goes up, from 1 to 2, and the dirty
    // byte is stored as 0 this time.
    ASSERT_TRUE(file.WriteHeader(true));
    const std::vector<uint8_t> forced = test::ReadFileBytes(file.FileName);
    EXPECT_EQ(LoadI32LE(forced.data()), 2);
    EXPECT_EQ(forced[17], 0);
    EXPECT_TRUE(Table.Written);
}

TEST_F(BlobFileTest, BlockLayoutOnDisk) {
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    const std::vector<uint8_t> value = test::Pattern(100);
    const int32_t first = SaveValue(cursor, 77, value);
    ASSERT_EQ(first, 1);
    Flush(file);

    const std::vector<uint8_t> bytes = test::ReadFileBytes(file.FileName);
    ASSERT_EQ(bytes.size(), 512u + 3 * 64);
    EXPECT_EQ(LoadI32LE(bytes.data() + 13), 4);  // next block number
    EXPECT_EQ(LoadI32LE(bytes.data() + 9), 0);   // no free blocks
    // 100 bytes fill two blocks of 46 and leave 8 for the third. The total size stands in the
    // first block alone, while the links run both ways and end in 0.
    struct {
        int32_t prior, next;
        uint16_t used;
        int32_t total;
    } const expected[] = {{0, 2, 46, 100}, {1, 3, 46, 0}, {2, 0, 8, 0}};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b + 1);
        // Block numbers start at 1, so block 1 lies directly behind the 512-byte header; b counts
        // from 0 here.
        const uint8_t* block = bytes.data() + 512 + b * 64;
        EXPECT_EQ(LoadI32LE(block + 0), expected[b].prior);
        EXPECT_EQ(LoadI32LE(block + 4), expected[b].next);
        EXPECT_EQ(LoadU16LE(block + 8), expected[b].used);
        EXPECT_EQ(LoadI32LE(block + 10), 77);
        EXPECT_EQ(LoadI32LE(block + 14), expected[b].total);
        // The data follows the 18 header bytes, and block b + 1 continues the value at byte b *
        // 46.
        EXPECT_EQ(0, std::memcmp(block + 18, value.data() + b * 46, expected[b].used));
    }
}

TEST_F(BlobFileTest, EncryptedFileScramblesHeaderAndBlockPartsApart) {
    Table.Encrypted = true;
    // A block of 128 bytes holds 110 bytes of data, so 300 bytes take three blocks with 110, 110
    // and 80.
    const std::vector<uint8_t> value = test::Pattern(300, 7);
    {
        TBlobFile& file = MakeFile(128, true);
        TFakeBlobCursor cursor(file);
        ASSERT_EQ(SaveValue(cursor, 5, value), 1);
        Flush(file);
        file.Close();
    }
    const std::string path = Dir.File("T.BLB");
    std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 512u + 3 * 128);

    std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 512);
    UnscrambleWithDataKey(header.data(), 512);
    // Without this check a header stored plain could go unnoticed if unscrambling did nothing.
    EXPECT_NE(header, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512));
    EXPECT_EQ(header[8], 5);
    EXPECT_EQ(LoadI32LE(header.data() + 13), 4);

    // Each block: its 18 header bytes and its 110 data bytes are two scrambled buffers.
    uint8_t* block = bytes.data() + 512;
    // The stored data must be compared before the next lines, which unscramble the same bytes in
    // place.
    EXPECT_NE(0, std::memcmp(block + 18, value.data(), 110));
    UnscrambleWithDataKey(block, 18);
    UnscrambleWithDataKey(block + 18, 110);
    EXPECT_EQ(LoadI32LE(block + 4), 2);
    EXPECT_EQ(LoadU16LE(block + 8), 110);
    EXPECT_EQ(LoadI32LE(block + 10), 5);
    EXPECT_EQ(LoadI32LE(block + 14), 300);
    EXPECT_EQ(0, std::memcmp(block + 18, value.data(), 110));

    // The last step goes through the engine's own reading path, which must undo both parts of the
    // scrambling in all three blocks.
    TBlobFile& reopened = MakeFile(128, false);
    TFakeBlobCursor cursor(reopened);
    EXPECT_EQ(LoadValue(cursor, 5, 1), value);
}

// Two file objects on one file stand for two users: one writes, and the other learns of it from
// the counter in the stored header.
TEST_F(BlobFileTest, HeaderChangedFollowsTheChangeCounter) {
    CreateClosed(0);
    TBlobFile& writer = MakeFile(0, false);
    TBlobFile& reader = MakeFile(0, false);
    EXPECT_EQ(reader.GetChangeCount(), 1);
    EXPECT_FALSE(reader.HeaderChanged());

    TFakeBlobCursor cursor(writer);
    // 1000 bytes are 494 + 494 + 12, so the reader must find 3 blocks once it has taken over the
    // new header.
    SaveValue(cursor, 1, test::Pattern(1000));
    Flush(writer);
    EXPECT_EQ(writer.GetChangeCount(), 2);
    // HeaderChanged does more than compare: when the counter differs it also takes over the stored
    // header, so the reader's values are new afterwards and a second call answers false.
    EXPECT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetChangeCount(), 2);
    EXPECT_EQ(reader.GetBlockCount(), 3);
    EXPECT_FALSE(reader.IsHeaderDirty());
    EXPECT_FALSE(reader.HeaderChanged());

    // Touching counts as a change at the next write, even of a clean header.
    writer.TouchHeader();
    EXPECT_TRUE(writer.WriteHeader(false));
    // The counter goes from 2 to 4 and not to 3, because the touch counts in addition to the
    // write.
    EXPECT_EQ(writer.GetChangeCount(), 4);
    EXPECT_TRUE(reader.HeaderChanged());
}

TEST_F(BlobFileTest, VerifyChecksVersionAndFreeHead) {
    // The next block number must be at least 1, and the free head must be 0 or a block below it:
    // head 4 with next 5 is valid, head 5 with next 5 is not. CheckVersion looks at the version
    // and lets the damaged numbers pass.
    struct {
        uint8_t version;
        int32_t freeHead, next;
        uint16_t verify, check;
    } const cases[] = {
        {5, 0, 1, 0, 0},
        {5, 4, 5, 0, 0},
        {4, 0, 1, QUARNE_OLDVERSION, QUARNE_OLDVERSION},
        {5, 3, 1, QUARNE_HEADERCORRUPT, 0},
        {5, 5, 5, QUARNE_HEADERCORRUPT, 0},
        {5, -1, 5, QUARNE_HEADERCORRUPT, 0},
        {5, 0, 0, QUARNE_HEADERCORRUPT, 0},
        {5, 0, -7, QUARNE_HEADERCORRUPT, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "V" + std::to_string(n++) + ".BLB";
        // The header is written as raw bytes because the engine would not produce most of these
        // combinations itself. A name per case keeps the files apart.
        test::WriteFileBytes(Dir.File(name), HeaderBytes(c.version, c.freeHead, c.next));
        TBlobFile& file = MakeFile(0, false, name);
        EXPECT_EQ(RaisedCode([&] { file.Verify(); }), c.verify);
        EXPECT_EQ(RaisedCode([&] { file.CheckVersion(); }), c.check);
    }
}

TEST_F(BlobFileTest, EmptyFileStartsOver) {
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    // 500 bytes take 11 blocks, and saving an empty value over them moves all of them to the free
    // chain, so there is something to reset.
    const int32_t first = SaveValue(cursor, 1, test::Pattern(500));
    SaveValue(cursor, 2, {}, first);
    Flush(file);
    ASSERT_NE(file.GetFreeHead(), 0);
    file.EmptyFile();
    EXPECT_EQ(file.GetCachedCount(), 0);
    EXPECT_EQ(file.GetBlockCount(), 0);
    EXPECT_EQ(file.GetFreeHead(), 0);
    EXPECT_TRUE(file.IsHeaderDirty());
    // The blocks are cut from the file on disk, while the reset header in memory still counts as
    // dirty.
    EXPECT_EQ(test::ReadFileBytes(file.FileName).size(), 512u);
}

TEST_F(BlobFileTest, BlockNumbersOutsideTheFile) {
    TBlobFile& file = MakeFile(0, true);
    TFakeBlobCursor cursor(file);
    SaveValue(cursor, 1, test::Pattern(1000));  // blocks 1..3
    TBlock* block = nullptr;
    // With three blocks in the file, 4 is the next number and 5 the first one that would leave a
    // gap.
    for (int32_t b : {0, -1, 5, 1 << 30}) {
        SCOPED_TRACE(b);
        EXPECT_EQ(RaisedCode([&] { file.GetBlock(&cursor, b, 1, false, block); }),
                  QUARNE_MEMOCORRUPT);
        EXPECT_EQ(block, nullptr);
    }
    // Block 4 is the next one at the end.
    ASSERT_TRUE(file.GetBlock(&cursor, 4, 1, false, block));
    EXPECT_EQ(file.GetBlockCount(), 4);
    file.ReleaseBlock(block);
}

TEST_F(BlobFileTest, NoBlockEndsBeyondFourBillionBytes) {
    // With Z = 64 the block ending exactly at byte 4,000,000,000 is number 62,499,992.
    struct {
        int32_t next;
        uint16_t code;
    } const cases[] = {{62499992, 0}, {62499993, QUARNE_TABLEFULL}, {2000000001, QUARNE_TABLEFULL}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        const std::string name = "F" + std::to_string(n++) + ".BLB";
        // A header alone is enough, since the limit is computed from the next number: 512 +
        // 62,499,992 * 64 is exactly 4,000,000,000. No file of that size is needed.
        test::WriteFileBytes(Dir.File(name), HeaderBytes(5, 0, c.next));
        TBlobFile& file = MakeFile(64, false, name);
        TBlock* block = nullptr;
        EXPECT_EQ(RaisedCode([&] { block = file.NewBlock(nullptr); }), c.code);
        // A refused block must not use up a number, so the next number moves on only when NewBlock
        // succeeds.
        EXPECT_EQ(file.GetNextBlockNumber(), c.code == 0 ? c.next + 1 : c.next);
        // In the refused cases block is still null here, and the release has to accept that.
        file.ReleaseBlock(block);
        file.ClearCache();  // never written
    }
}

TEST_F(BlobFileTest, BlockSizeBelowTheMinimumIsRefused) {
    TBlobFile file(Table);
    // 17 bytes could not even hold the 18-byte block header; 63 is the largest size still refused.
    // The check comes with the setting of the size, before any file is opened.
    EXPECT_EQ(RaisedCode([&] { file.SetBlockSize(17); }), QUARNE_HEADERCORRUPT);
    EXPECT_EQ(RaisedCode([&] { file.SetBlockSize(63); }), QUARNE_HEADERCORRUPT);
    file.SetBlockSize(64);
    EXPECT_EQ(file.GetBlockDataSize(), 46);
}

// Two limits apply to a block. A range outside its 46 data bytes raises an error, while a range
// inside them but beyond the used bytes is shortened.
TEST_F(BlobFileTest, BlockDataStaysInsideTheBlock) {
    TBlobFile& file = MakeFile(64, true);
    TBlock* block = file.NewBlock(nullptr);
    ASSERT_NE(block, nullptr);
    const std::vector<uint8_t> data = test::Pattern(47);
    uint8_t out[64] = {};
    EXPECT_EQ(RaisedCode([&] { block->WriteData(0, 47, data.data()); }), QUARNE_INVALIDBLOBLEN);
    // Offset and count each fit alone, but 10 + 40 = 50 passes the 46 data bytes, so their sum has
    // to be checked.
    EXPECT_EQ(RaisedCode([&] { block->WriteData(10, 40, data.data()); }), QUARNE_INVALIDBLOBLEN);
    EXPECT_EQ(RaisedCode([&] { block->ReadData(0, 47, out); }), QUARNE_INVALIDBLOBLEN);
    EXPECT_EQ(block->WriteData(0, 20, data.data()), 20);
    EXPECT_EQ(block->GetUsed(), 20);
    EXPECT_EQ(block->ReadData(0, 46, out), 20);  // at most the used bytes
    EXPECT_EQ(block->ReadData(5, 10, out), 10);
    EXPECT_EQ(0, std::memcmp(out, data.data() + 5, 10));
    // Reading exactly at the end of the used bytes gives 0 bytes and no error.
    EXPECT_EQ(block->ReadData(20, 5, out), 0);
    file.ReleaseBlock(block);
}

TEST_F(BlobFileTest, SettersMarkDirtyOnlyOnChange) {
    TBlobFile& file = MakeFile(64, true);
    TBlock* block = file.NewBlock(nullptr);
    Flush(file);
    // Write-back leaves out blocks in use, so the block is released and flushed again to become
    // clean.
    file.ReleaseBlock(block);
    Flush(file);
    ASSERT_TRUE(file.GetBlock(nullptr, 1, 1, false, block));
    ASSERT_FALSE(block->IsDirty());
    // The fields of a new block are 0, so these four calls change nothing. Marking the block dirty
    // anyway would cause needless writes.
    block->SetBlobId(0);
    block->SetTotalSize(0);
    block->SetPriorBlock(0);
    block->SetNextBlock(0);
    EXPECT_FALSE(block->IsDirty());
    block->SetNextBlock(9);
    EXPECT_TRUE(block->IsDirty());
    file.ReleaseBlock(block);
}

// ---- The block cache ----

class BlobCacheTest : public TBlobTest {
protected:
    // A flushed file of Z = 64 with one value of the given number of blocks, reopened so
    // that nothing is cached.
    TBlobFile& FileWithBlocks(int blocks) {
        {
            TBlobFile& file = MakeFile(64, true);
            TFakeBlobCursor cursor(file);
            // 46 bytes per block fill them exactly, so the value takes the number of blocks asked
            // for, numbered from 1.
            SaveValue(cursor, 1, test::Pattern(static_cast<size_t>(blocks) * 46));
            Flush(file);
            file.Close();
        }
        return MakeFile(64, false);
    }
};

TEST_F(BlobCacheTest, MissTakesTheReadLockAndAnswersNotOkOnAChange) {
    TBlobFile& file = FileWithBlocks(4);
    TFakeBlobCursor cursor(file);
    cursor.ChangeOnReadLock = 1;
    TBlock* block = nullptr;
    // False is no error but a request to start over: another user changed the file, so whatever
    // the caller read before may be stale. No block is handed out, and a repeated call succeeds.
    EXPECT_FALSE(file.GetBlock(&cursor, 2, 1, false, block));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(cursor.ReadLocks, 1);

    ASSERT_TRUE(file.GetBlock(&cursor, 2, 1, false, block));
    EXPECT_EQ(cursor.ReadLocks, 2);
    EXPECT_EQ(block->GetBlockNumber(), 2);
    file.ReleaseBlock(block);
    // A hit takes no lock.
    ASSERT_TRUE(file.GetBlock(&cursor, 2, 1, false, block));
    EXPECT_EQ(cursor.ReadLocks, 2);
    file.ReleaseBlock(block);
    // With strict change detection the cursor holds the read lock already.
    Table.Settings.StrictChangeDetection = true;
    // Block 3 was not read before, so this is a miss, and yet the count of read locks stays at 2.
    ASSERT_TRUE(file.GetBlock(&cursor, 3, 1, false, block));
    EXPECT_EQ(cursor.ReadLocks, 2);
    file.ReleaseBlock(block);
}

TEST_F(BlobCacheTest, ReadAheadReadsARunInOneCall) {
    TBlobFile& file = FileWithBlocks(20);
    TFakeBlobCursor cursor(file);
    // The counts are static members, and they start at 0 with a new counter object.
    TTransferCounter counter;
    TBlock* block = nullptr;
    // The run covers blocks 3 to 12. The asked block alone is handed out and needs a release; the
    // others just lie in the cache.
    ASSERT_TRUE(file.GetBlock(&cursor, 3, 10, true, block));
    file.ReleaseBlock(block);
    EXPECT_EQ(TTransferCounter::Reads, 1);
    EXPECT_EQ(file.GetCachedCount(), 10);
    for (int32_t b = 3; b <= 12; ++b)
        EXPECT_NE(file.FindCachedBlock(b), nullptr) << b;
    EXPECT_EQ(file.FindCachedBlock(13), nullptr);
    // A count of 0 asked with read-ahead reads one block; the run stops at the last block.
    ASSERT_TRUE(file.GetBlock(&cursor, 14, 0, true, block));
    file.ReleaseBlock(block);
    EXPECT_EQ(file.FindCachedBlock(15), nullptr);
    // From block 18 a run of 100 would pass the end of the file, so it is cut to the three blocks
    // 18, 19 and 20.
    ASSERT_TRUE(file.GetBlock(&cursor, 18, 100, true, block));
    file.ReleaseBlock(block);
    EXPECT_EQ(TTransferCounter::Reads, 3);
    EXPECT_NE(file.FindCachedBlock(20), nullptr);
}

TEST_F(BlobCacheTest, BlocksInUseSurviveTrimmingAndClearing) {
    Table.Settings.BlobBufferSize = 2 * 64;  // room for two blocks
    TBlobFile& file = FileWithBlocks(8);
    TFakeBlobCursor cursor(file);
    EXPECT_EQ(file.GetCacheCapacity(), 2);
    TBlock* held[3] = {};
    // These blocks are not released, so the pointers in held must stay valid through everything
    // that follows.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(file.GetBlock(&cursor, i + 1, 1, false, held[i]));
    // The cache grew past its capacity rather than give up a block in use.
    for (int32_t b = 4; b <= 8; ++b) {
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(&cursor, b, 1, false, block));
        file.ReleaseBlock(block);
    }
    file.TrimCache();
    // Trimming aims at two blocks but can give up just the released ones, so the three in use
    // remain.
    EXPECT_EQ(file.GetCachedCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(file.FindCachedBlock(i + 1), held[i]);
        EXPECT_EQ(held[i]->GetBlockNumber(), i + 1);
    }
    // Dropped from the cache, a held block stays usable until it is released.
    file.ClearCache();
    EXPECT_EQ(file.GetCachedCount(), 0);
    uint8_t out[46];
    EXPECT_EQ(held[1]->ReadData(0, 46, out), 46);
    // held[1] is block 2, whose data are bytes 46 to 91 of the value.
    EXPECT_EQ(0, std::memcmp(out, test::Pattern(8 * 46).data() + 46, 46));
    for (TBlock* block : held)
        file.ReleaseBlock(block);
    TBlock* again = nullptr;
    // The cache was emptied, so block 2 is read from the file again, as an entry separate from the
    // one just released.
    ASSERT_TRUE(file.GetBlock(&cursor, 2, 1, false, again));
    EXPECT_EQ(again->ReadData(0, 46, out), 46);
    file.ReleaseBlock(again);
}

TEST_F(BlobCacheTest, WriteBackWritesRunsOfConsecutiveBlocks) {
    TBlobFile& file = FileWithBlocks(10);
    TFakeBlobCursor cursor(file);
    const uint8_t mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    TBlock* held = nullptr;
    // Block 9 comes first, so the runs must come from the block numbers and not from the order of
    // the changes.
    for (int32_t b : {9, 1, 2, 3, 5, 6, 7}) {
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(&cursor, b, 1, false, block));
        block->WriteData(0, 4, mark);
        if (b == 7)
            held = block;
        else
            file.ReleaseBlock(block);
    }
    {
        TTransferCounter counter;
        EXPECT_TRUE(file.WriteDirtyBlocks());
        EXPECT_EQ(TTransferCounter::Writes, 3);  // 1-3, 5-6, 9; block 7 is in use
        EXPECT_TRUE(held->IsDirty());
        // Block 7 is still dirty, but nothing can be written while it is in use, and the answer is
        // false.
        EXPECT_FALSE(file.WriteDirtyBlocks());
        EXPECT_EQ(TTransferCounter::Writes, 3);
    }
    file.ReleaseBlock(held);
    EXPECT_TRUE(file.WriteDirtyBlocks());
    const std::vector<uint8_t> bytes = test::ReadFileBytes(file.FileName);
    for (int32_t b = 1; b <= 10; ++b) {
        const bool marked = b != 4 && b != 8 && b != 10;
        EXPECT_EQ(marked, 0 == std::memcmp(bytes.data() + 512 + (b - 1) * 64 + 18, mark, 4)) << b;
    }
}

// A transaction's write-back of thousands of blocks, changed in no particular order, takes
// them by number from the map's leaves: in runs between the block still in use and the one
// left clean, and nothing else.
TEST_F(BlobCacheTest, ALargeWriteBackWritesRunsAroundBlocksInUseAndCleanOnes) {
    constexpr int32_t Count = 9000;
    TBlobFile& file = FileWithBlocks(Count);
    TFakeBlobCursor cursor(file);
    const uint8_t mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The lock lets the cache grow instead of writing back during the loop, so all changes wait
    // for the one call that is counted.
    Table.TransactionLock = true;
    TBlock* held = nullptr;
    for (int32_t i = 0; i < Count; ++i) {
        // 7919 and 9000 have no common factor, so the loop meets each block from 1 to 9000 once,
        // in scattered order: 1, 7920, 6839 and so on.
        const int32_t b = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % Count) + 1;
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(&cursor, b, 1, false, block));
        // Block 4500 is loaded but not changed, so it must break a run just as the block in use
        // does.
        if (b != 4500) block->WriteData(0, 4, mark);
        if (b == 3000)
            held = block;
        else
            file.ReleaseBlock(block);
    }
    Table.TransactionLock = false;
    {
        TTransferCounter counter;
        EXPECT_TRUE(file.WriteDirtyBlocks());
        EXPECT_EQ(TTransferCounter::Writes, 3);  // 1-2999, 3001-4499, 4501-9000
        EXPECT_TRUE(held->IsDirty());
        EXPECT_FALSE(file.FindCachedBlock(2999)->IsDirty());
    }
    file.ReleaseBlock(held);
    // Block 3000 is the last dirty one. Once it is written, the next call has nothing left to do
    // and answers false.
    EXPECT_TRUE(file.WriteDirtyBlocks());
    EXPECT_FALSE(file.WriteDirtyBlocks());
    const std::vector<uint8_t> bytes = test::ReadFileBytes(file.FileName);
    for (int32_t b = 1; b <= Count; ++b) {
        const bool marked = 0 == std::memcmp(bytes.data() + 512 + (b - 1) * 64 + 18, mark, 4);
        ASSERT_EQ(marked, b != 4500) << b;
    }
}

TEST_F(BlobCacheTest, ADirtyBlockInsideARunKeepsItsChanges) {
    Table.Settings.BlobBufferSize = 3 * 64;
    TBlobFile& file = FileWithBlocks(10);
    TFakeBlobCursor cursor(file);
    const uint8_t mark[4] = {1, 2, 3, 4};
    TBlock* held = nullptr;
    // Blocks 2 and 8 are dirty and released, and 9 is in use, so the three places of the cache are
    // taken.
    for (int32_t b : {2, 8, 9}) {
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(&cursor, b, 1, false, block));
        if (b == 9) {
            held = block;
            continue;
        }
        block->WriteData(0, 4, mark);
        file.ReleaseBlock(block);
    }
    // The run 1..3 finds the cache full of dirty and held blocks and writes back to make
    // room, but not block 2, whose old image the run has just read.
    TBlock* block = nullptr;
    ASSERT_TRUE(file.GetBlock(&cursor, 1, 3, true, block));
    file.ReleaseBlock(block);
    TBlock* second = file.FindCachedBlock(2);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->IsDirty());
    // Writing 4 bytes at offset 0 set the used count to 4. The image on disk still says 46, so
    // this shows which version survived.
    EXPECT_EQ(second->GetUsed(), 4);
    EXPECT_EQ(0, std::memcmp(second->GetData(), mark, 4));
    file.ReleaseBlock(held);
    Flush(file);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(file.FileName);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 512 + 64 + 18, mark, 4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 512 + 7 * 64 + 18, mark, 4));
}

TEST_F(BlobCacheTest, TransactionLockGrowsTheCacheInsteadOfWriting) {
    Table.Settings.BlobBufferSize = 2 * 64;
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    Table.TransactionLock = true;
    {
        TTransferCounter counter;
        // Ten blocks go into a cache meant for two. Changes of an open transaction must not reach
        // the file, so the cache grows for them.
        SaveValue(cursor, 1, test::Pattern(10 * 46));
        file.TrimCache();
        EXPECT_EQ(TTransferCounter::Writes, 0);
    }
    EXPECT_EQ(file.GetCachedCount(), 10);
    EXPECT_GE(file.GetCacheCapacity(), 10);

    Table.TransactionLock = false;
    // The lock is gone, so trimming may write the dirty blocks first and then give up all but two.
    TTransferCounter counter;
    file.TrimCache();
    EXPECT_EQ(TTransferCounter::Writes, 1);  // one run of ten blocks, then eviction
    EXPECT_EQ(file.GetCachedCount(), 2);
    EXPECT_EQ(file.GetCacheCapacity(), 2);
}

TEST_F(BlobCacheTest, AFullCacheWritesBackToMakeRoom) {
    Table.Settings.BlobBufferSize = 3 * 64;
    TBlobFile& file = MakeFile(64, true);
    TFakeBlobCursor cursor(file);
    const std::vector<uint8_t> value = test::Pattern(12 * 46, 3);
    TTransferCounter counter;
    // Twelve blocks pass through a cache of three, so parts of the chain are written while the
    // save is still going on. The reload at the end checks that their links and data came out
    // whole.
    const int32_t first = SaveValue(cursor, 1, value);
    EXPECT_GT(TTransferCounter::Writes, 0);
    EXPECT_LE(file.GetCachedCount(), 3);
    Flush(file);
    file.Close();
    TBlobFile& reopened = MakeFile(64, false);
    TFakeBlobCursor other(reopened);
    EXPECT_EQ(LoadValue(other, 1, first), value);
}

// ---- Lock bytes ----

class BlobLockTest : public TBlobTest {
protected:
    // Several locks in these tests are meant to be refused, and the retry setting decides how long
    // that takes. It is set outside any file object, so TearDown has to put it back for later
    // tests.
    void SetUp() override {
        TBlobTest::SetUp();
        SetBlobFileLockRetryForTests(3, 0);
    }
    void TearDown() override {
        ResetBlobFileLockRetry();
        TBlobTest::TearDown();
    }
};

TEST_F(BlobLockTest, ReadersAndTheWriterExcludeEachOtherInOneProgram) {
    CreateClosed(0);
    TBlobFile& a = MakeFile(0, false);
    TBlobFile& b = MakeFile(0, false);
    int32_t slot = 0;
    // A reader gets one slot from 1 to 65535 and must give back that same number. 0 means no lock,
    // which is why a failed attempt leaves it at 0.
    ASSERT_TRUE(a.LockSharedSlot(slot));
    EXPECT_GE(slot, 1);
    EXPECT_LE(slot, 65535);
    // The locks also have to work between two file objects of the same program, not just between
    // programs.
    EXPECT_FALSE(b.LockExclusive());
    EXPECT_TRUE(a.UnlockSharedSlot(slot));
    // A slot can be given back once; the second call returns false and has no other effect to rely
    // on.
    EXPECT_FALSE(a.UnlockSharedSlot(slot));
    ASSERT_TRUE(b.LockExclusive());
    int32_t other = 0;
    EXPECT_FALSE(a.LockSharedSlot(other));
    EXPECT_EQ(other, 0);
    EXPECT_TRUE(b.UnlockExclusive());
    EXPECT_FALSE(b.UnlockExclusive());
    EXPECT_FALSE(a.UnlockSharedSlot(0));
}

// Commands: "shared" (answers the slot or 0), "unshare", "exclusive" (1 or 0), "unexclusive".
QUARNE_TEST_CHILD(blob_locker) {
    CreateFileList();
    // The child is a process of its own, so the setting made in SetUp does not reach it.
    SetBlobFileLockRetryForTests(3, 0);
    test::TFakeTableContext table;
    // The slot outlives a single command, because "unshare" must release the one that "shared" was
    // given.
    int32_t slot = 0;
    {
        TBlobFile file(table);
        file.FileName = args.at(0);
        file.Open();
        std::string line;
        // The loop ends when the parent closes the input. The inner scope then destroys the file
        // object before FreeFileList runs.
        while (test::ChildReceive(line)) {
            if (line == "shared") {
                test::ChildSend(file.LockSharedSlot(slot) ? std::to_string(slot) : "0");
            } else if (line == "unshare") {
                test::ChildSend(file.UnlockSharedSlot(slot) ? "1" : "0");
            } else if (line == "exclusive") {
                test::ChildSend(file.LockExclusive() ? "1" : "0");
            } else if (line == "unexclusive") {
                test::ChildSend(file.UnlockExclusive() ? "1" : "0");
            }
        }
    }
    FreeFileList();
    return 0;
}

TEST_F(BlobLockTest, ReadersShareAndTheWriterExcludesAcrossPrograms) {
    CreateClosed(0);
    TBlobFile& file = MakeFile(0, false);
    test::TChildProcess child("blob_locker", {file.FileName});

    child.Send("shared");
    // The answer comes after the child has its lock, so waiting for it fixes the order of the
    // steps in the two programs.
    EXPECT_NE(child.Expect(), "0");
    int32_t slot = 0;
    ASSERT_TRUE(file.LockSharedSlot(slot));  // a reader beside the other program's reader
    ASSERT_TRUE(file.UnlockSharedSlot(slot));
    // This object's own slot was released just before, so the refusal is due to the child's
    // reader.
    EXPECT_FALSE(file.LockExclusive());
    child.Send("unshare");
    EXPECT_EQ(child.Expect(), "1");

    ASSERT_TRUE(file.LockExclusive());
    child.Send("shared");
    EXPECT_EQ(child.Expect(), "0");
    child.Send("exclusive");
    EXPECT_EQ(child.Expect(), "0");
    ASSERT_TRUE(file.UnlockExclusive());
    child.Send("exclusive");
    EXPECT_EQ(child.Expect(), "1");
    // The child still holds the exclusive lock here. Closing its input ends the command loop, and
    // it must exit with 0.
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace quarne
