// BLOB access through the cursor: values of many sizes written and read back in chunks
// around the block size, growth, truncation, replacement, the chains freed with their record
// or when replaced, and values copied from another record's chain. The handles in record
// buffers, reads at and past the end, the limit of open BLOBs, posts of written values and a
// stale handle in a post are cases of
// tests/server/remote_blob_test.cpp, which runs them on a local directory and through the
// server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "engine/storage/blob_file.h"

#include "tests/session/editing_test_support.h"

namespace quarne::test::editing {
namespace {

// Runs BLOB values through one shared Cursor on a fresh table for each test. A value is written
// into a record buffer, where an open BLOB shows as a negative reference; the post of that buffer
// then saves it as a chain of blocks, and a record read back holds the chain's first block number,
// or 0 for an empty value. Tests compare the bytes read back, count the blocks in the file to see
// whether freed ones are used again, and often end with a check of block ownership. That check
// moves Cursor, so nothing after it may count on the current record.
class BlobTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        CreateTable("Blobs", BlobTableLayout());
        Cursor = OpenCursor("Blobs");
    }
    // The cursor goes before the base class takes down what it set up, since a cursor must not
    // outlive the directory it works on.
    void TearDown() override {
        Cursor.reset();
        EditingTest::TearDown();
    }

    // Appends a record with the value in NOTES; its physical record number.
    int32_t AppendWithNotes(const std::vector<uint8_t>& notes, size_t chunk = 100) {
        auto buffer = NewBuffer(*Cursor);
        SetString(*Cursor, buffer, NameField, "n");
        // EXPECT and not ASSERT: a fatal assertion returns without a value, so it can't be used in
        // a function that returns one.
        EXPECT_EQ(WriteBlob(*Cursor, buffer, NotesField, notes, chunk), 0);
        Cursor->AppendRecord(buffer.data(), true);
        // The count is the new record's number only while an append adds its record at the end of
        // the table. After a delete the tests therefore ignore this result.
        return Cursor->GetTable()->GetPhysicalRecordCount();
    }
    // Reads the record anew by its number, so the value comes from the stored reference and not
    // from a buffer the test has edited.
    std::vector<uint8_t> Notes(int32_t recordNo, size_t chunk = 100) {
        auto buffer = ReadRecord(*Cursor, recordNo);
        return ReadBlob(*Cursor, buffer, NotesField, chunk);
    }
    int32_t BlocksInFile() { return Cursor->GetTable()->GetBlobBlockCount(); }

    // Every block of the BLOB file is on the free chain or in the chain of one live record's
    // value, exactly once.
    void ExpectSoundBlobFile() {
        TDataTable& table = *Cursor->GetTable();
        const int32_t count = table.GetBlobBlockCount();
        // One counter per block, with slot 0 left unused because blocks are numbered from 1 and 0
        // ends a chain.
        std::vector<int> owners(static_cast<size_t>(count) + 1, 0);
        // Follows one chain and marks its blocks. A failed ASSERT leaves only this lambda, not the
        // calling test.
        auto walk = [&](int32_t b, bool free) {
            while (b != 0) {
                ASSERT_GE(b, 1);
                ASSERT_LE(b, count);
                // Tests and marks in one step. A block met a second time, in another chain or
                // through a loop in its own, fails here and ends the walk, so a circular chain
                // can't run forever.
                ASSERT_EQ(owners[static_cast<size_t>(b)]++, 0) << "block " << b << " twice";
                TBlock* block = nullptr;
                ASSERT_TRUE(table.GetBlock(Cursor.get(), b, 1, false, block));
                // The link is taken before the release, because the block must not be used once it
                // is given back.
                const int32_t next = block->GetNextBlock();
                table.ReleaseBlock(block);
                b = next;
                if (free && b == 0) break;
            }
        };
        walk(table.GetBlobFile().GetFreeHead(), true);
        // Natural order reaches the records without relying on a key index. Both BLOB fields of a
        // record are walked; an empty one has reference 0 and marks nothing.
        Cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        Cursor->SetToBegin();
        auto buffer = NewBuffer(*Cursor);
        while (Cursor->GetNextRecord(buffer.data()) == 0) {
            for (int field : {NotesField, DataField})
                walk(BlobReference(*Cursor, buffer, field), false);
        }
        // Double use has failed above already, so a counter that isn't 1 here is a 0: a block that
        // neither the free chain nor a record leads to.
        EXPECT_EQ(std::count(owners.begin() + 1, owners.end(), 1), count) << "blocks lost";
    }

    std::unique_ptr<TDataCursor> Cursor;
};

// The sizes lie around multiples of the 46 value bytes a block holds: 45 to 47 for one block, 91
// to 93 for two, 137 for one byte less than three, and 919 and 920 for twenty. Errors at a block's
// edge show up there first.
TEST_F(BlobTest, ValuesOfManySizesReadBackInChunksAroundTheBlockSize) {
    const std::vector<size_t> sizes = {0,   1,   45,  46,  47,   91,   92,   93,
                                       137, 500, 919, 920, 4096, 9999, 70000};
    // Each value gets its own pattern number, so a value read from the wrong record is noticed.
    // Writes alternate between chunks one byte short of a block, whose edges drift across the
    // blocks, and chunks of 1000 bytes that span many.
    std::vector<int32_t> records;
    for (size_t i = 0; i < sizes.size(); ++i)
        records.push_back(AppendWithNotes(Pattern(sizes[i], static_cast<int>(i)),
                                          i % 2 == 0 ? BlobBlockBytes - 1 : 1000));
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);

    // Closed and opened again: the values come from the file.
    Cursor->Close(false);
    Cursor->Open();
    for (size_t chunk : {size_t{1}, size_t{BlobBlockBytes - 1}, size_t{BlobBlockBytes},
                         size_t{BlobBlockBytes + 1}, size_t{4096}}) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(Notes(records[i], chunk), Pattern(sizes[i], static_cast<int>(i)))
                << "size " << sizes[i] << " chunk " << chunk;
        }
    }
    // An empty value has no chain and its field is NULL.
    auto empty = ReadRecord(*Cursor, records[0]);
    EXPECT_EQ(BlobReference(*Cursor, empty, NotesField), 0);
    EXPECT_TRUE(IsNull(*Cursor, empty, NotesField));
    EXPECT_FALSE(IsNull(*Cursor, ReadRecord(*Cursor, records[1]), NotesField));
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
    ExpectSoundBlobFile();
}

// Follows one unsaved value through its sizes: 10, 23, 30, 0 and 5 bytes. Only the last state is
// posted.
TEST_F(BlobTest, WritesGrowTheValueWithZerosAndTruncationSetsTheSize) {
    auto buffer = NewBuffer(*Cursor);
    ASSERT_EQ(WriteBlob(*Cursor, buffer, NotesField, Pattern(10, 4), 10), 0);
    const uint8_t tail[3] = {7, 8, 9};
    // Three bytes at position 20 of a 10-byte value: the size becomes 20 + 3 = 23, and the gap
    // from 10 to 19 must read as zeros.
    ASSERT_EQ(Cursor->PutBlob(NotesField, buffer.data(), false, 3, tail, 20), 0);
    uint32_t size = 0;
    ASSERT_EQ(Cursor->GetBlobSize(NotesField, buffer.data(), false, size), 0);
    EXPECT_EQ(size, 23u);
    std::vector<uint8_t> all(23);
    uint32_t read = 0;
    ASSERT_EQ(Cursor->GetBlob(NotesField, buffer.data(), false, read, 23, all.data(), 0), 0);
    auto expected = Pattern(10, 4);
    expected.resize(20, 0);
    expected.insert(expected.end(), tail, tail + 3);
    EXPECT_EQ(all, expected);

    // Truncation also enlarges: 23 bytes become 30.
    ASSERT_EQ(Cursor->TruncateBlob(NotesField, buffer.data(), false, 30), 0);
    ASSERT_EQ(Cursor->GetBlobSize(NotesField, buffer.data(), false, size), 0);
    EXPECT_EQ(size, 30u);
    ASSERT_EQ(Cursor->TruncateBlob(NotesField, buffer.data(), false, 0), 0);
    // The byte at the field's offset is its flag, 0 for NULL. It has to change with the size at
    // once, before any post, since the buffer is what the caller looks at.
    EXPECT_EQ(buffer[Cursor->GetTableFieldDescriptor(NotesField).Offset], 0) << "flag follows size";
    // Growing again from 0 must give five zeros; the bytes the value held before it was cut must
    // not come back.
    ASSERT_EQ(Cursor->TruncateBlob(NotesField, buffer.data(), false, 5), 0);
    EXPECT_EQ(buffer[Cursor->GetTableFieldDescriptor(NotesField).Offset], 1);
    Cursor->AppendRecord(buffer.data(), true);
    EXPECT_EQ(Notes(Cursor->GetTable()->GetPhysicalRecordCount()), std::vector<uint8_t>(5, 0));
}

TEST_F(BlobTest, OverwritingInsideAValueIsSavedByTheNextPost) {
    const int32_t recordNo = AppendWithNotes(Pattern(200, 5));
    auto buffer = ReadRecord(*Cursor, recordNo);
    const int32_t oldChain = BlobReference(*Cursor, buffer, NotesField);
    uint32_t size = 0;
    ASSERT_EQ(Cursor->OpenBlob(NotesField, buffer.data(), false, size, true, false, 2), 0);
    const uint8_t patch[4] = {1, 2, 3, 4};
    ASSERT_EQ(Cursor->PutBlob(NotesField, buffer.data(), false, 4, patch, 100), 0);
    // Counted after the write but before the post. The 200 bytes take 5 blocks, and the file must
    // have 10 after the post: the whole value is written again, though only bytes 100 to 103
    // changed.
    const int32_t blocks = BlocksInFile();
    Cursor->ModifyRecord(buffer.data(), true, true);
    // Into a chain of its own: the stored chain stays whole until the record no longer
    // refers to it, and is free afterwards.
    EXPECT_EQ(BlocksInFile(), 2 * blocks);
    EXPECT_NE(BlobReference(*Cursor, ReadRecord(*Cursor, recordNo), NotesField), oldChain);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
    auto expected = Pattern(200, 5);
    std::copy(patch, patch + 4, expected.begin() + 100);
    Cursor->Close(false);
    Cursor->Open();
    EXPECT_EQ(Notes(recordNo), expected);
    ExpectSoundBlobFile();
    // The old chain is free: a value of its size takes it instead of growing the file.
    AppendWithNotes(Pattern(200, 6));
    EXPECT_EQ(BlocksInFile(), 2 * blocks);
    ExpectSoundBlobFile();
}

TEST_F(BlobTest, TruncatedToZeroAndPostedFreesTheBlocksForTheNextValue) {
    const int32_t recordNo = AppendWithNotes(Pattern(1000, 6));
    const int32_t blocks = BlocksInFile();
    // Rounded up to whole blocks: (1000 + 45) / 46 = 22.
    EXPECT_EQ(blocks, (1000 + BlobBlockBytes - 1) / BlobBlockBytes);
    auto buffer = ReadRecord(*Cursor, recordNo);
    ASSERT_EQ(WriteBlob(*Cursor, buffer, NotesField, {}, 1), 0);
    Cursor->ModifyRecord(buffer.data(), true, true);
    auto stored = ReadRecord(*Cursor, recordNo);
    EXPECT_EQ(BlobReference(*Cursor, stored, NotesField), 0);
    EXPECT_TRUE(IsNull(*Cursor, stored, NotesField));
    // The freed blocks are handed out again, each once, before the file grows.
    const int32_t first = AppendWithNotes(Pattern(1000, 7));
    EXPECT_EQ(BlocksInFile(), blocks);
    // The first value has used up the 22 freed blocks, so this one must add 22 of its own. A count
    // below 44 would mean that two values share blocks.
    const int32_t second = AppendWithNotes(Pattern(1000, 8));
    EXPECT_EQ(BlocksInFile(), 2 * blocks);
    EXPECT_EQ(Notes(first), Pattern(1000, 7));
    EXPECT_EQ(Notes(second), Pattern(1000, 8));
    ExpectSoundBlobFile();
}

// Traced in blocks: 2000 bytes take 44. The 100 bytes add 3 (47 in the file) and free the 44. The
// 2500 bytes need 55, so they use those 44 and add 11 (58), then free the 3. The 46 bytes take 1
// of these and free the 55, from which the 1999 bytes take 44. The file ends at 55 + 3 = 58.
TEST_F(BlobTest, ReplacedValuesReuseFreedChainsAndFreeWhatTheyNoLongerNeed) {
    const int32_t recordNo = AppendWithNotes(Pattern(2000, 8));
    const int32_t blocks = BlocksInFile();
    for (size_t size : {size_t{100}, size_t{2500}, size_t{46}, size_t{1999}}) {
        auto buffer = ReadRecord(*Cursor, recordNo);
        ASSERT_EQ(WriteBlob(*Cursor, buffer, NotesField, Pattern(size, 9), 333), 0);
        Cursor->ModifyRecord(buffer.data(), true, true);
        EXPECT_EQ(Notes(recordNo), Pattern(size, 9)) << size;
    }
    // A value goes into a new chain and frees its old one after the record is written:
    // never more blocks than the largest value and the one it replaced (100 bytes) need.
    EXPECT_EQ(BlocksInFile(), (2500 + BlobBlockBytes - 1) / BlobBlockBytes +
                                  (100 + BlobBlockBytes - 1) / BlobBlockBytes);
    EXPECT_GE(BlocksInFile(), blocks);
    ExpectSoundBlobFile();
}

TEST_F(BlobTest, ClearingTheFieldWithoutOpeningItFreesTheOldChain) {
    const int32_t recordNo = AppendWithNotes(Pattern(500, 10));
    const int32_t blocks = BlocksInFile();
    auto buffer = ReadRecord(*Cursor, recordNo);
    // A null value clears the field in the buffer only, with no BLOB open. The post has to notice
    // that the stored record still refers to a chain and free it.
    Cursor->SetFieldData(NotesField, buffer.data(), false, false, nullptr);
    Cursor->ModifyRecord(buffer.data(), true, true);
    EXPECT_EQ(BlobReference(*Cursor, ReadRecord(*Cursor, recordNo), NotesField), 0);
    AppendWithNotes(Pattern(500, 11));
    EXPECT_EQ(BlocksInFile(), blocks) << "the old chain was given back";
    ExpectSoundBlobFile();
}

TEST_F(BlobTest, DeletingARecordFreesItsBlobs) {
    const int32_t first = AppendWithNotes(Pattern(700, 12));
    auto buffer = ReadRecord(*Cursor, first);
    ASSERT_EQ(WriteBlob(*Cursor, buffer, DataField, Pattern(300, 13), 50), 0);
    Cursor->ModifyRecord(buffer.data(), true, true);
    // NOTES takes 16 blocks for 700 bytes and DATA 7 for 300, 23 together. The 1000 bytes appended
    // after the delete need 22, more than either chain alone, so the file keeps its size only if
    // the chains of both fields were freed.
    const int32_t blocks = BlocksInFile();
    const int32_t second = AppendWithNotes(Pattern(10, 14));
    const int32_t withSecond = BlocksInFile();

    auto current = ReadRecord(*Cursor, first);
    Cursor->DeleteRecord(current.data(), true);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
    AppendWithNotes(Pattern(1000, 15));
    EXPECT_EQ(BlocksInFile(), withSecond) << "the deleted record's blocks are reused";
    EXPECT_GE(blocks, 1000 / BlobBlockBytes);
    // The record in between keeps its value, so the delete freed no chain but its own record's.
    EXPECT_EQ(Notes(second), Pattern(10, 14));
    ExpectSoundBlobFile();
}

// A BLOB file damaged by hand (four bytes of one block overwritten, the table closed): a
// chain that does not hold together is damage (8963), for a person to look at the file, not
// a change by another program (8708), which would send the user to retry.
TEST_F(BlobTest, AChainThatDoesNotHoldTogetherIsDamageNotAnotherUsersChange) {
    const int32_t recordNo = AppendWithNotes(Pattern(300, 2));  // blocks 1 to 7
    ASSERT_EQ(BlocksInFile(), 7);
    Cursor->Close(false);
    const std::string file = Dir.File("Blobs.BLB");
    // One damage: Value is written over the four bytes at Offset within block Block, and What
    // names the case in a failure message.
    struct TCase {
        const char* What;
        int32_t Block;
        int Offset;
        int32_t Value;
    };
    // The offsets used are 0 for the link back, 4 for the link onward, 10 for the id and 14 for
    // the value's total size. In a chain of blocks 1 to 7, block 3 links back to 2, so a 5 there
    // contradicts the chain although block 5 exists.
    for (const TCase& c : {TCase{"first block's id beyond any given", 1, 10, 99999},
                           TCase{"a later block's id 0", 3, 10, 0},
                           TCase{"a later block's id negative", 5, 10, -3},
                           TCase{"not linked back", 3, 0, 5},
                           TCase{"a link out of the file", 2, 4, 4000},
                           TCase{"a total size beyond the file", 1, 14, 1 << 20}}) {
        // A 512-byte header comes first, then blocks of 64 bytes numbered from 1. Block 3 at
        // offset 10 lies at 512 + 2 * 64 + 10 = 650.
        const int64_t at = 512 + (c.Block - 1) * 64 + c.Offset;
        // The original bytes are put back at the end of each round, so every case meets a file
        // with just its own damage.
        uint8_t saved[4];
        {
            // The stream lives in a block of its own: it must be closed, and its bytes written
            // out, before the cursor opens the table.
            std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
            f.seekg(at);
            f.read(reinterpret_cast<char*>(saved), 4);
            uint8_t bytes[4];
            StoreI32LE(bytes, c.Value);
            f.seekp(at);
            f.write(reinterpret_cast<const char*>(bytes), 4);
        }
        // Opening the table succeeds in spite of the damage; the error is raised by the read of
        // the value.
        Cursor->Open();
        EXPECT_EQ(Raise([&] { Notes(recordNo); }).Code, QUARNE_MEMOCORRUPT) << c.What;
        Cursor->Close(false);
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(at);
        f.write(reinterpret_cast<const char*>(saved), 4);
    }
    Cursor->Open();
    // With the last bytes restored the value reads whole, so the failed reads changed nothing in
    // its chain.
    EXPECT_EQ(Notes(recordNo), Pattern(300, 2));
}

TEST_F(BlobTest, AValueCopiedFromAnotherRecordGetsAChainOfItsOwn) {
    const int32_t original = AppendWithNotes(Pattern(400, 17));
    // A buffer read from one record and appended as another, once as it stands and once
    // with its BLOB open and unchanged.
    auto copy = ReadRecord(*Cursor, original);
    // The buffer still holds the original's block number. Stored as it stands, it would make two
    // records own one chain, and deleting either would free the other's value.
    Cursor->AppendRecord(copy.data(), true);
    const int32_t plainCopy = Cursor->GetTable()->GetPhysicalRecordCount();
    auto opened = ReadRecord(*Cursor, original);
    uint32_t size = 0;
    ASSERT_EQ(Cursor->OpenBlob(NotesField, opened.data(), false, size, true, false, 2), 0);
    Cursor->AppendRecord(opened.data(), true);
    const int32_t openCopy = Cursor->GetTable()->GetPhysicalRecordCount();

    const int32_t references[] = {
        BlobReference(*Cursor, ReadRecord(*Cursor, original), NotesField),
        BlobReference(*Cursor, ReadRecord(*Cursor, plainCopy), NotesField),
        BlobReference(*Cursor, ReadRecord(*Cursor, openCopy), NotesField)};
    EXPECT_NE(references[0], references[1]);
    EXPECT_NE(references[0], references[2]);
    EXPECT_NE(references[1], references[2]);

    auto current = ReadRecord(*Cursor, original);
    // The original's blocks are freed and then filled with another pattern. A copy that still
    // pointed at them would now read wrong bytes or fail.
    Cursor->DeleteRecord(current.data(), true);
    AppendWithNotes(Pattern(400, 18));  // takes the freed blocks
    EXPECT_EQ(Notes(plainCopy), Pattern(400, 17));
    EXPECT_EQ(Notes(openCopy), Pattern(400, 17));
    ExpectSoundBlobFile();
}

TEST_F(BlobTest, AChangedBlobOfAnotherBufferIsNotSavedWithThisPost) {
    const int32_t first = AppendWithNotes(Pattern(100, 19));
    const int32_t second = AppendWithNotes(Pattern(100, 20));
    // Not auto-free, so that the post does not free it either.
    auto other = ReadRecord(*Cursor, second);
    uint32_t size = 0;
    // Opened for writing without auto-free, so it stays open until the FreeBlob at the end,
    // whatever is posted in the meantime.
    ASSERT_EQ(Cursor->OpenBlob(NotesField, other.data(), false, size, false, false, 2), 0);
    const auto value = Pattern(50, 21);
    ASSERT_EQ(Cursor->TruncateBlob(NotesField, other.data(), false, 0), 0);
    ASSERT_EQ(Cursor->PutBlob(NotesField, other.data(), false, 50, value.data(), 0), 0);

    auto buffer = ReadRecord(*Cursor, first);
    SetString(*Cursor, buffer, NameField, "renamed");
    Cursor->ModifyRecord(buffer.data(), true, true);
    EXPECT_EQ(Notes(first), Pattern(100, 19));
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 1) << "the other buffer's BLOB stays open, unsaved";
    EXPECT_EQ(Notes(second), Pattern(100, 20));

    auto current = ReadRecord(*Cursor, second);
    // Moves the open BLOB's handle into the buffer to be posted: the field's flag byte and the 8
    // bytes behind it. A post saves the BLOBs its own buffer refers to, so this one now saves the
    // 50 bytes.
    std::memcpy(current.data() + Cursor->GetTableFieldDescriptor(NotesField).Offset,
                other.data() + Cursor->GetTableFieldDescriptor(NotesField).Offset, 9);
    Cursor->ModifyRecord(current.data(), true, true);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 1) << "saved, and still open";
    EXPECT_EQ(Cursor->FreeBlob(NotesField, other.data(), true, false), 0);
    EXPECT_EQ(Notes(second), Pattern(50, 21));
    ExpectSoundBlobFile();
}

TEST_F(BlobTest, CopiesOfARecordsBlobsAreSavedAsValuesOfTheirOwn) {
    const int32_t original = AppendWithNotes(Pattern(300, 22));
    auto source = ReadRecord(*Cursor, original);
    auto target = NewBuffer(*Cursor);
    // The copy is an open BLOB that belongs to the target buffer, hence the negative reference
    // below. It gets a chain only when the target is appended.
    Cursor->CopyRecordBlobs(source.data(), target.data());
    EXPECT_LT(BlobReference(*Cursor, target, NotesField), 0);
    EXPECT_EQ(BlobReference(*Cursor, target, DataField), 0) << "an empty value stays empty";
    uint32_t size = 0;
    ASSERT_EQ(Cursor->GetBlobSize(NotesField, target.data(), false, size), 0);
    EXPECT_EQ(size, 300u);
    SetString(*Cursor, target, NameField, "copy");
    Cursor->AppendRecord(target.data(), true);
    const int32_t copy = Cursor->GetTable()->GetPhysicalRecordCount();
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);

    // The same through a clone of the current record, as a dataset's copy on append.
    ReadRecord(*Cursor, original);
    auto clone = NewBuffer(*Cursor);
    // Works on the cursor's current record, which the read just above has set to the original.
    ASSERT_EQ(Cursor->CloneCurrentRecord(clone.data()), 0);
    EXPECT_LT(BlobReference(*Cursor, clone, NotesField), 0);
    EXPECT_EQ(GetString(*Cursor, clone, NameField), "n");
    Cursor->AppendRecord(clone.data(), true);
    const int32_t cloned = Cursor->GetTable()->GetPhysicalRecordCount();

    auto current = ReadRecord(*Cursor, original);
    Cursor->DeleteRecord(current.data(), true);
    AppendWithNotes(Pattern(300, 23));
    EXPECT_EQ(Notes(copy), Pattern(300, 22));
    EXPECT_EQ(Notes(cloned), Pattern(300, 22));
    ExpectSoundBlobFile();
}

TEST_F(BlobTest, FreeingABuffersBlobsGivesItsFieldsTheirReferencesBack) {
    const int32_t recordNo = AppendWithNotes(Pattern(120, 24));
    auto buffer = ReadRecord(*Cursor, recordNo);
    const int32_t stored = BlobReference(*Cursor, buffer, NotesField);
    uint32_t size = 0;
    ASSERT_EQ(Cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1), 0);
    // Opening the same field of the same buffer again adds no second BLOB, so these four opens
    // count as 3: NOTES and DATA of this buffer, and DATA of the other.
    ASSERT_EQ(Cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1), 0);
    ASSERT_EQ(Cursor->OpenBlob(DataField, buffer.data(), false, size, false, false, 2), 0);
    auto other = NewBuffer(*Cursor);
    ASSERT_EQ(Cursor->OpenBlob(DataField, other.data(), false, size, false, false, 2), 0);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 3);
    Cursor->FreeRecordBlobs(buffer.data());
    // DATA was empty: its flag byte is 0, so the record's own free leaves it open.
    EXPECT_EQ(BlobReference(*Cursor, buffer, NotesField), stored);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 2);
    // Not tied to a buffer: it frees the DATA BLOB left open here and the one in the other buffer.
    Cursor->FreeAllBlobs(false);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
}

TEST_F(BlobTest, AnEncryptedTablesBlobsReadBack) {
    TTableLayout layout = BlobTableLayout();
    layout.Info.Encrypted = true;
    layout.Info.Password = "secret";
    Session->AddPassword("secret");
    CreateTable("Vault", layout);
    // Replaces the fixture's cursor, so the helpers below work on the encrypted table.
    Cursor = OpenCursor("Vault");
    const int32_t recordNo = AppendWithNotes(Pattern(777, 25));
    Cursor->Close(false);
    Cursor->Open();
    EXPECT_EQ(Notes(recordNo, 64), Pattern(777, 25));
}

// Applies the same random edits to the table and to a map from record ID to the expected NOTES
// bytes, and compares the two after every batch of 30 steps.
TEST_F(BlobTest, ARandomSequenceOfBlobPostsMatchesAModel) {
    std::map<int32_t, std::vector<uint8_t>> model;
    // A fixed seed gives the same sequence on each run, so a failure can be repeated. Adding,
    // removing or reordering a call of next changes all the steps after it.
    uint32_t seed = 77;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto value = [&] {
        // One time in six the value is empty, and one time in six it fills whole blocks exactly
        // (0, 46, 92 or 138 bytes). Otherwise it has up to 699 bytes.
        const uint32_t kind = next(6);
        const size_t size = kind == 0 ? 0 : kind == 1 ? BlobBlockBytes * next(4) : next(700);
        return Pattern(size, static_cast<int>(next(1000)));
    };
    // Finds the record by its ID in the primary index, then reads it with a lock, ready to be
    // modified or deleted. It must be called anew for each step, as check leaves the cursor in
    // natural order.
    auto edit = [&](int32_t id) {
        Cursor->SwitchIndex(PrimaryIndexSlot);
        auto buffer = NewBuffer(*Cursor);
        TDataCursor::SetRecordAutoInc(buffer.data(), id);
        EXPECT_TRUE(Cursor->Find(false, buffer.data(), 1, false, 0, buffer.data()));
        EXPECT_EQ(Cursor->GetCurrentRecord(buffer.data(), true), 0);
        return buffer;
    };
    auto check = [&](const std::string& when) {
        std::map<int32_t, std::vector<uint8_t>> found;
        Cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        Cursor->SetToBegin();
        auto buffer = NewBuffer(*Cursor);
        // The walk over the records ends before the first BLOB is opened, and each value is then
        // read through its record's own buffer.
        std::vector<std::vector<uint8_t>> buffers;
        while (Cursor->GetNextRecord(buffer.data()) == 0)
            buffers.push_back(buffer);
        for (auto& b : buffers)
            found[TDataCursor::GetRecordAutoInc(b.data())] = ReadBlob(*Cursor, b, NotesField, 97);
        EXPECT_EQ(found, model) << when;
        ExpectSoundBlobFile();
    };
    for (int batch = 0; batch < 6; ++batch) {
        for (int step = 0; step < 30; ++step) {
            // An empty model forces an append, since there is no record to pick. Otherwise, out of
            // eight: 0 to 2 append, 3 and 4 replace the value, 5 changes a byte or clears the
            // field, 6 renames and 7 deletes.
            const uint32_t what = model.empty() ? 0 : next(8);
            if (what < 3) {
                auto buffer = NewBuffer(*Cursor);
                auto bytes = value();
                ASSERT_EQ(WriteBlob(*Cursor, buffer, NotesField, bytes, 1 + next(200)), 0);
                Cursor->AppendRecord(buffer.data(), true);
                // The append has put the new ID into the buffer, which makes it the key in the
                // model.
                model[TDataCursor::GetRecordAutoInc(buffer.data())] = bytes;
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(next(static_cast<uint32_t>(model.size()))));
                const int32_t id = it->first;
                auto buffer = edit(id);
                if (what < 5) {
                    auto bytes = value();
                    ASSERT_EQ(WriteBlob(*Cursor, buffer, NotesField, bytes, 1 + next(200)), 0);
                    Cursor->ModifyRecord(buffer.data(), true, true);
                    model[id] = bytes;
                } else if (what == 5) {
                    // Changed in place, or set NULL without opening it.
                    if (!it->second.empty() && next(2) == 0) {
                        uint32_t size = 0;
                        ASSERT_EQ(Cursor->OpenBlob(NotesField, buffer.data(), false, size, true,
                                                   false, 2),
                                  0);
                        const uint8_t byte = static_cast<uint8_t>(next(256));
                        // The value isn't empty in this branch, so next never divides by zero, and
                        // the position lies inside the value, so its size stays the same.
                        const uint32_t at = next(static_cast<uint32_t>(size));
                        ASSERT_EQ(Cursor->PutBlob(NotesField, buffer.data(), false, 1, &byte, at),
                                  0);
                        it->second[at] = byte;
                    } else {
                        Cursor->SetFieldData(NotesField, buffer.data(), false, false, nullptr);
                        it->second.clear();
                    }
                    Cursor->ModifyRecord(buffer.data(), true, true);
                } else if (what == 6) {
                    // The model is left alone: a post that touches another field must keep the
                    // value as it was.
                    SetString(*Cursor, buffer, NameField, "renamed");
                    Cursor->ModifyRecord(buffer.data(), true, true);
                } else {
                    Cursor->DeleteRecord(buffer.data(), true);
                    model.erase(id);
                }
            }
            // Whatever the step did, its post or delete must leave no BLOB open, or the open ones
            // would pile up over the 180 steps.
            ASSERT_EQ(Cursor->GetOpenBlobCount(), 0);
        }
        check(std::string("batch ").append(std::to_string(batch)));
        // A failed assertion inside check returns only from the lambda. Without this test the
        // later batches would run on and bury the first failure under others.
        if (HasFailure()) return;
    }
    Cursor->Close(false);
    Cursor->Open();
    check("reopened");
}

}  // namespace
}  // namespace quarne::test::editing
