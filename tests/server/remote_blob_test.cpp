// BLOB access through the cursor, on a local directory and through the server: values of many
// sizes (one of megabytes) read back in chunks, reads at and past the end, one BLOB shared by
// two opens, the result codes of fields that hold no open BLOB, writes that grow a value and
// truncations, the limit of 128 open BLOBs and the server's BLOBs freed with them; and, byte
// for byte against the server, every malformed BLOB request refused with 11299.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "engine/wire/wire_channel.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/editing_test_support.h"
#include "tests/session/navigation_test_support.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

using TItems = std::vector<TBytes>;
using editing::BlobReference;
using editing::DataField;
using editing::NameField;
using editing::NewBuffer;
using editing::NotesField;
using editing::Pattern;
using editing::ReadBlob;
using editing::ScoreField;
using editing::WriteBlob;

// ID (auto-increment, primary index), NAME string 20, SCORE integer, NOTES memo, DATA binary
// BLOB; blocks of blockSize bytes.
TTableLayout BlobsLayout(uint16_t blockSize) {
    TTableLayout layout;
    // Five fields, of which 4 and 5 are BLOBs. Field number 6 is therefore the first past the
    // record, which a malformed open uses, and a post can carry two BLOBs at most.
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "NAME", FieldType::String, 20), Field(3, "SCORE", FieldType::Integer),
                     Field(4, "NOTES", FieldType::Blob, 0, FieldSubType::Memo),
                     Field(5, "DATA", FieldType::Blob, 0, FieldSubType::Binary)};
    layout.Indexes = {TIndexLayout{"", {1}}};
    // The size of the blocks that values are stored in. MakeBlobs takes 64 unless told otherwise,
    // and the test with megabytes takes 4096.
    layout.Info.BlobBlockSize = blockSize;
    return layout;
}

// Tables are written through a local directory and then opened through Directory(), which is the
// local one or the server's by the test's parameter. The same expectations therefore hold the
// remote cursor to the local one's results. Record buffers matter throughout: a BLOB field in a
// buffer holds the stored reference, or the handle of an open BLOB after OpenBlob.
class RemoteBlobs : public LocalOrRemote {
protected:
    // The table with one record per value (NOTES holds it), written through a local directory.
    void MakeBlobs(const std::vector<std::vector<uint8_t>>& values, uint16_t blockSize = 64) {
        CreateTable(*LocalDirectory(), "Blobs", BlobsLayout(blockSize));
        TDataCursor writer(LocalDirectory());
        writer.SetTableName("Blobs");
        writer.Open();
        for (const auto& value : values) {
            // The buffer carries the open BLOB's handle from WriteBlob to the append, so each
            // record gets a new one.
            auto buffer = NewBuffer(writer);
            editing::SetString(writer, buffer, NameField, "n");
            ASSERT_EQ(WriteBlob(writer, buffer, NotesField, value, 4096), 0);
            writer.AppendRecord(buffer.data(), true);
        }
        writer.Close(false);
    }
    // Each call gives a cursor of its own, owned by the caller, on the directory under test.
    std::unique_ptr<TDataCursor> Open() {
        auto cursor = std::make_unique<TDataCursor>(Directory());
        cursor->SetTableName("Blobs");
        cursor->Open();
        return cursor;
    }
    // The n-th record (from 1) in the order of the primary index.
    static std::vector<uint8_t> Nth(TDataCursor& cursor, int n) {
        // Starts at the beginning each time, so the result does not depend on where the cursor
        // was, but the cursor is left on record n. The buffer comes back with the stored
        // references in its BLOB fields, ready for OpenBlob.
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        cursor.SetToBegin();
        for (int i = 0; i < n; ++i) EXPECT_EQ(cursor.GetNextRecord(buffer.data()), 0) << n;
        return buffer;
    }
};

TEST_P(RemoteBlobs, ValuesOfManySizesReadBackInChunks) {
    // Value i goes into record i + 1. The sizes run from nothing through 45, 46 and 47 to values
    // of many blocks, and 45 and 46 come back below as chunk sizes, so that chunks end just
    // before, at and just after the end of a value.
    const std::vector<size_t> sizes = {0, 1, 45, 46, 47, 500, 4096, 70000};
    std::vector<std::vector<uint8_t>> values;
    for (size_t i = 0; i < sizes.size(); ++i) values.push_back(Pattern(sizes[i], static_cast<int>(i)));
    MakeBlobs(values);
    auto cursor = Open();
    for (size_t chunk : {size_t{1}, size_t{45}, size_t{46}, size_t{4096}}) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The record is read anew for each pass, so each ReadBlob starts from the stored
            // reference and not from what the last pass left in the buffer.
            auto buffer = Nth(*cursor, static_cast<int>(i) + 1);
            EXPECT_EQ(ReadBlob(*cursor, buffer, NotesField, chunk), values[i])
                << "size " << sizes[i] << " chunk " << chunk;
            // Four chunk sizes times eight values make 32 reads, too few to reach the limit of
            // 128. A BLOB left open would go unnoticed without this count.
            EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
        }
    }
    // An empty value has no chain and its field is NULL.
    auto empty = Nth(*cursor, 1);
    // Reference 0 means that nothing is stored, which sets it apart from a stored reference above
    // 0 and a handle below 0.
    EXPECT_EQ(BlobReference(*cursor, empty, NotesField), 0);
    EXPECT_TRUE(editing::IsNull(*cursor, empty, NotesField));
}

TEST_P(RemoteBlobs, AValueOfMegabytesReadsBackWhole) {
    // 3145745 bytes: read in chunks of 1 MiB that is three full chunks and a last one of 17 bytes.
    const auto value = Pattern(3 * 1024 * 1024 + 17, 9);
    MakeBlobs({value}, 4096);
    auto cursor = Open();
    auto buffer = Nth(*cursor, 1);
    EXPECT_EQ(ReadBlob(*cursor, buffer, NotesField, 1024 * 1024), value);
    uint32_t size = 0;
    // The last argument is 1 to open for reading and 2 for writing. The open replaces the
    // reference in the buffer by a handle, which the calls after it need.
    ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1), 0);
    EXPECT_EQ(size, value.size());
    std::vector<uint8_t> whole(value.size());
    uint32_t read = 0;
    // One call asks for the whole value here, where ReadBlob above took it in four.
    EXPECT_EQ(cursor->GetBlob(NotesField, buffer.data(), false, read,
                              static_cast<uint32_t>(whole.size()), whole.data(), 0),
              0);
    EXPECT_EQ(whole, value);
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), true, false), 0);
}

TEST_P(RemoteBlobs, ReadsAtAndPastTheEnd) {
    const auto value = Pattern(12, 3);
    MakeBlobs({value});
    auto cursor = Open();
    auto buffer = Nth(*cursor, 1);
    uint32_t size = 0;
    ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1), 0);
    ASSERT_EQ(size, 12u);
    // A read of Count bytes at Offset, the result code expected and the number of bytes that must
    // arrive.
    struct TCase {
        uint32_t Offset, Count;
        uint16_t Result;
        uint32_t Read;
    };
    // A read that ends exactly at byte 12 is a success; QUARNE_ENDOFBLOB means that fewer bytes
    // came than were asked for. At offset 5 a count of 7 gives 7 and 0, while a count of 10 gives
    // the same 7 bytes with the code. A count of 0 at the end misses nothing and succeeds.
    for (const TCase& c :
         {TCase{0, 12, 0, 12}, TCase{5, 7, 0, 7}, TCase{5, 10, QUARNE_ENDOFBLOB, 7},
          TCase{11, 10, QUARNE_ENDOFBLOB, 1}, TCase{11, 1, 0, 1}, TCase{12, 1, QUARNE_ENDOFBLOB, 0},
          TCase{40, 1, QUARNE_ENDOFBLOB, 0}, TCase{12, 0, 0, 0}}) {
        // At most 12 of the 16 bytes are filled, so there is a marker byte left to look at after
        // the last one read.
        std::vector<uint8_t> target(16, 0xEE);
        // A value that no case expects, so a call that leaves it unset fails the test.
        uint32_t read = 99;
        EXPECT_EQ(cursor->GetBlob(NotesField, buffer.data(), false, read, c.Count, target.data(),
                                  c.Offset),
                  c.Result)
            << c.Offset << "+" << c.Count;
        // Fatal, because read is the length of the comparison and the index into target below; a
        // wrong one would run past the buffers.
        ASSERT_EQ(read, c.Read) << c.Offset << "+" << c.Count;
        EXPECT_TRUE(std::equal(target.begin(), target.begin() + read, value.begin() + c.Offset));
        EXPECT_EQ(target[read], 0xEE) << "nothing beyond the bytes read";
    }
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), true, false), 0);
}

TEST_P(RemoteBlobs, OpeningTwiceSharesOneBlobUntilTheSecondFree) {
    MakeBlobs({Pattern(300, 1)});
    auto cursor = Open();
    auto buffer = Nth(*cursor, 1);
    // The sign tells the two meanings of the field apart: a stored reference is above 0, and the
    // handle that an open puts in its place is below 0.
    const int32_t stored = BlobReference(*cursor, buffer, NotesField);
    ASSERT_GT(stored, 0);
    uint32_t size = 0;
    ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1), 0);
    const int32_t handle = BlobReference(*cursor, buffer, NotesField);
    EXPECT_LT(handle, 0);
    // Opened through the same buffer, the field already holds a handle, so this open joins the
    // BLOB instead of making another, even though it asks for writing and the first for reading.
    ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 2), 0);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(BlobReference(*cursor, buffer, NotesField), handle);

    // Two opens need two frees. The first leaves the handle in the buffer and the BLOB usable; the
    // second puts the stored reference back.
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), true, false), 0);
    EXPECT_EQ(BlobReference(*cursor, buffer, NotesField), handle);
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), true, false), 0);
    EXPECT_EQ(BlobReference(*cursor, buffer, NotesField), stored);
    // A field starts at Offset with its flag byte, 1 when it holds a value, and the four bytes of
    // the reference or handle follow at Offset + 1.
    EXPECT_EQ(buffer[cursor->GetTableFieldDescriptor(NotesField).Offset], 1);
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
    // The handle is gone with it.
    StoreI32LE(buffer.data() + cursor->GetTableFieldDescriptor(NotesField).Offset + 1, handle);
    // One stale value, two codes: a free looks for an open BLOB and finds none, while an open
    // takes the field for a stored reference and refuses it as such.
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), true, false), QUARNE_INVALIDBLOBHANDLE);
    EXPECT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1),
              QUARNE_INVALIDBLOBOFFSET);
}

// A field of another type, a BLOB field that was not opened and a field that does not exist each
// have their own code.
TEST_P(RemoteBlobs, ResultCodesOfFieldsThatHoldNoOpenBlob) {
    MakeBlobs({});
    auto cursor = Open();
    // A new record in which no BLOB was opened, so the handle is what NOTES lacks in the calls
    // below.
    auto buffer = NewBuffer(*cursor);
    uint32_t size = 0, read = 0;
    uint8_t bytes[4] = {};
    EXPECT_EQ(cursor->OpenBlob(NameField, buffer.data(), false, size, false, false, 1),
              QUARNE_NOTABLOB);
    EXPECT_EQ(cursor->GetBlob(ScoreField, buffer.data(), false, read, 4, bytes, 0), QUARNE_NOTABLOB);
    EXPECT_EQ(cursor->GetBlob(NotesField, buffer.data(), false, read, 4, bytes, 0),
              QUARNE_INVALIDBLOBHANDLE);
    EXPECT_EQ(cursor->PutBlob(NotesField, buffer.data(), false, 4, bytes, 0),
              QUARNE_INVALIDBLOBHANDLE);
    EXPECT_EQ(cursor->TruncateBlob(NotesField, buffer.data(), false, 0), QUARNE_INVALIDBLOBHANDLE);
    EXPECT_EQ(cursor->GetBlobSize(NotesField, buffer.data(), false, size), QUARNE_INVALIDBLOBHANDLE);
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), false, false), QUARNE_INVALIDBLOBHANDLE);
    // A field number outside the table is raised as an error and not returned as a result, so
    // CodeOf has to catch it.
    EXPECT_EQ(CodeOf([&] { cursor->GetBlob(99, buffer.data(), false, read, 4, bytes, 0); }),
              QUARNE_OUTOFRANGE);
}

TEST_P(RemoteBlobs, WritesAndTruncationsChangeTheValueInMemoryUntilAPost) {
    MakeBlobs({Pattern(10, 4)});
    auto cursor = Open();
    auto buffer = Nth(*cursor, 1);
    uint32_t size = 0;
    ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 2), 0);
    const uint8_t tail[3] = {7, 8, 9};
    // Writes at offset 20 of a value of 10 bytes. Bytes 10 to 19 are filled with zeros and the
    // size becomes 20 + 3 = 23.
    ASSERT_EQ(cursor->PutBlob(NotesField, buffer.data(), false, 3, tail, 20), 0);
    ASSERT_EQ(cursor->GetBlobSize(NotesField, buffer.data(), false, size), 0);
    EXPECT_EQ(size, 23u);
    std::vector<uint8_t> all(23);
    uint32_t read = 0;
    ASSERT_EQ(cursor->GetBlob(NotesField, buffer.data(), false, read, 23, all.data(), 0), 0);
    auto expected = Pattern(10, 4);
    expected.resize(20, 0);
    expected.insert(expected.end(), tail, tail + 3);
    EXPECT_EQ(all, expected);

    // The flag byte must follow the BLOB's size while it is open, because the record is posted
    // from this buffer.
    const uint16_t flag = cursor->GetTableFieldDescriptor(NotesField).Offset;
    // A length beyond the end makes the value longer: from 23 to 30 here, and from 0 to 5 below.
    ASSERT_EQ(cursor->TruncateBlob(NotesField, buffer.data(), false, 30), 0);
    ASSERT_EQ(cursor->GetBlobSize(NotesField, buffer.data(), false, size), 0);
    EXPECT_EQ(size, 30u);
    // An empty value clears the flag, and the next growth has to set it again.
    ASSERT_EQ(cursor->TruncateBlob(NotesField, buffer.data(), false, 0), 0);
    EXPECT_EQ(buffer[flag], 0) << "flag follows size";
    ASSERT_EQ(cursor->TruncateBlob(NotesField, buffer.data(), false, 5), 0);
    EXPECT_EQ(buffer[flag], 1);
    // Not posted: freed, the record keeps its value.
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffer.data(), true, false), 0);
    // Read into a new buffer, the record shows what is stored: the ten bytes from before the
    // edits.
    auto again = Nth(*cursor, 1);
    EXPECT_EQ(ReadBlob(*cursor, again, NotesField, 100), Pattern(10, 4));
}

TEST_P(RemoteBlobs, TheOpenBlobLimitIs128) {
    MakeBlobs({});
    auto cursor = Open();
    std::vector<std::vector<uint8_t>> buffers;
    uint32_t size = 0;
    for (int i = 0; i < TDataCursor::MaxOpenBlobs; ++i) {
        // Every BLOB needs its own buffer; opening one buffer again would join its BLOB and not
        // count towards the limit.
        buffers.push_back(NewBuffer(*cursor));
        ASSERT_EQ(cursor->OpenBlob(NotesField, buffers.back().data(), false, size, false, false, 2),
                  0)
            << i;
    }
    // The 129th BLOB is refused, and the buffer must not be left with a handle that names nothing.
    auto last = NewBuffer(*cursor);
    EXPECT_EQ(cursor->OpenBlob(NotesField, last.data(), false, size, false, false, 2),
              QUARNE_OPENBLOBLIMIT);
    EXPECT_EQ(BlobReference(*cursor, last, NotesField), 0) << "the field is left alone";
    // Opening one already open again is no new BLOB.
    EXPECT_EQ(cursor->OpenBlob(NotesField, buffers[3].data(), false, size, false, false, 2), 0);
    // This BLOB was opened twice, so the first free releases nothing; only the second makes room
    // for the open after it.
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffers[3].data(), true, false), 0);
    EXPECT_EQ(cursor->FreeBlob(NotesField, buffers[3].data(), true, false), 0);
    EXPECT_EQ(cursor->OpenBlob(NotesField, last.data(), false, size, false, false, 2), 0);
    // Every handle is distinct.
    std::vector<int32_t> handles;
    // The BLOB of buffers[3] was freed, so its field holds no handle and is passed over. That
    // leaves 127 handles, and last's makes 128.
    for (auto& b : buffers)
        if (BlobReference(*cursor, b, NotesField) < 0)
            handles.push_back(BlobReference(*cursor, b, NotesField));
    handles.push_back(BlobReference(*cursor, last, NotesField));
    // Sorted, equal handles would stand next to each other, which is what adjacent_find looks for.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    cursor->FreeAllBlobs(false);
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
}

// Freeing all, and closing the cursor, free the server's BLOBs too: as many open again.
TEST_P(RemoteBlobs, FreeingAllAndClosingGiveEveryBlobBack) {
    // One record with a NOTES value, for the open of a stored BLOB that is tried when the limit is
    // reached.
    MakeBlobs({Pattern(5, 1)});
    auto cursor = Open();
    std::vector<std::vector<uint8_t>> buffers;
    // Fills the limit exactly: 128 opens succeed and the next is refused. Run again after a
    // release, it fails early if even one BLOB stayed open, on this side or on the server, which
    // the cursor's own count alone could not show.
    auto openAll = [&] {
        // The buffers of the last round hold handles that were freed since, so they are thrown
        // away and not opened again.
        buffers.clear();
        uint32_t size = 0;
        for (int i = 0; i < TDataCursor::MaxOpenBlobs; ++i) {
            buffers.push_back(NewBuffer(*cursor));
            ASSERT_EQ(cursor->OpenBlob(DataField, buffers.back().data(), false, size, false, false, 2), 0)
                << i;
        }
        auto stored = Nth(*cursor, 1);
        EXPECT_EQ(cursor->OpenBlob(NotesField, stored.data(), false, size, false, false, 1),
                  QUARNE_OPENBLOBLIMIT);
    };
    openAll();
    cursor->FreeAllBlobs(false);
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
    openAll();
    // Closed with all 128 BLOBs still open, so here it is the close that has to release them.
    cursor->Close(false);
    cursor->Open();
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
    openAll();
}

// Values written in pieces, overwritten inside and emptied, each posted and read back through
// the cursor and through a local directory on the same files.
TEST_P(RemoteBlobs, PostedValuesReadBackEverywhere) {
    MakeBlobs({});
    auto cursor = Open();
    // Reads both fields through the cursor that posted them, then through a new local cursor, so
    // that the value is checked in the files and not only as the posting cursor sees it. The chunk
    // sizes differ from those used to write.
    auto readBack = [&](const std::vector<uint8_t>& notes, const std::vector<uint8_t>& data) {
        auto buffer = Nth(*cursor, 1);
        EXPECT_EQ(ReadBlob(*cursor, buffer, NotesField, 1000), notes);
        EXPECT_EQ(ReadBlob(*cursor, buffer, DataField, 7), data);
        TDataCursor local(LocalDirectory());
        local.SetTableName("Blobs");
        local.Open();
        auto stored = Nth(local, 1);
        EXPECT_EQ(ReadBlob(local, stored, NotesField, 4096), notes);
        EXPECT_EQ(ReadBlob(local, stored, DataField, 4096), data);
        local.Close(false);
    };
    auto buffer = NewBuffer(*cursor);
    editing::SetString(*cursor, buffer, NameField, "n");
    // Pieces that do not divide the value: 5000 bytes are 15 pieces of 333 and a last one of 5,
    // and DATA's ten bytes are 3, 3, 3 and 1.
    ASSERT_EQ(WriteBlob(*cursor, buffer, NotesField, Pattern(5000, 1), 333), 0);
    ASSERT_EQ(WriteBlob(*cursor, buffer, DataField, Pattern(10, 2), 3), 0);
    cursor->AppendRecord(buffer.data(), true);
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0) << "the auto-free BLOBs went with the post";
    readBack(Pattern(5000, 1), Pattern(10, 2));

    // Overwritten inside without a change of size.
    auto changed = Nth(*cursor, 1);
    uint32_t size = 0;
    // The first true asks for auto-free: the post below releases the BLOB, so no FreeBlob follows.
    ASSERT_EQ(cursor->OpenBlob(NotesField, changed.data(), false, size, true, false, 2), 0);
    const uint8_t patch[4] = {1, 2, 3, 4};
    // Replaces bytes 100 to 103 and leaves the size at 5000; the bytes around them must come back
    // as they were.
    ASSERT_EQ(cursor->PutBlob(NotesField, changed.data(), false, 4, patch, 100), 0);
    cursor->ModifyRecord(changed.data(), true, true);
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
    auto expected = Pattern(5000, 1);
    std::copy(patch, patch + 4, expected.begin() + 100);
    // DATA was not opened for this change, so the post must keep its stored value.
    readBack(expected, Pattern(10, 2));

    // Emptied: the field holds no reference and is NULL.
    auto emptied = Nth(*cursor, 1);
    ASSERT_EQ(WriteBlob(*cursor, emptied, DataField, {}, 1), 0);
    cursor->ModifyRecord(emptied.data(), true, true);
    auto stored = Nth(*cursor, 1);
    EXPECT_EQ(BlobReference(*cursor, stored, DataField), 0);
    EXPECT_TRUE(editing::IsNull(*cursor, stored, DataField));
    readBack(expected, {});
}

// A reader left open on a field, then opened again for writing with auto-free (as a BLOB
// stream does): every post frees the BLOB, here and on the server, so that edits without end
// never reach the limit of open BLOBs.
TEST_P(RemoteBlobs, AReaderOpenedAgainForWritingGoesWithThePost) {
    MakeBlobs({Pattern(20, 3)});
    auto cursor = Open();
    // 132 rounds, four more than the limit: if a post left its BLOB open, the opens would be
    // refused from the 129th round on.
    for (int i = 0; i < TDataCursor::MaxOpenBlobs + 4; ++i) {
        // Read anew in each round, because the buffer must hold the reference that the last post
        // stored.
        auto buffer = Nth(*cursor, 1);
        uint32_t size = 0;
        // Opened without auto-free first and with it second. The BLOB then counts two opens, yet
        // one post has to release it whole.
        ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, false, false, 1), 0) << i;
        ASSERT_EQ(cursor->OpenBlob(NotesField, buffer.data(), false, size, true, false, 2), 0) << i;
        const auto byte = static_cast<uint8_t>(i);
        ASSERT_EQ(cursor->PutBlob(NotesField, buffer.data(), false, 1, &byte, 0), 0);
        cursor->ModifyRecord(buffer.data(), true, true);
        ASSERT_EQ(cursor->GetOpenBlobCount(), 0) << i;
    }
    auto buffer = Nth(*cursor, 1);
    // The last round has i = 131, which still fits a byte, so the first byte shows that the last
    // post was kept.
    EXPECT_EQ(ReadBlob(*cursor, buffer, NotesField, 100)[0], TDataCursor::MaxOpenBlobs + 3);
}

TEST_P(RemoteBlobs, AStaleHandleInAPostIsRefusedAndChangesNothing) {
    MakeBlobs({});
    auto cursor = Open();
    auto buffer = NewBuffer(*cursor);
    ASSERT_EQ(WriteBlob(*cursor, buffer, NotesField, Pattern(100, 16), 100), 0);
    // Frees the BLOB without touching the buffer, whose NOTES field goes on holding the old
    // handle.
    cursor->FreeAllBlobs(false);
    // Taken before the append, so that a record slot left behind by the refused post would show in
    // the comparison.
    const int32_t records = cursor->GetTable()->GetPhysicalRecordCount();
    const TRaised raised = RaisedBy([&] { cursor->AppendRecord(buffer.data(), true); });
    EXPECT_EQ(raised.Code, QUARNE_INVALIDBLOBHANDLE);
    // The error names the field, so a caller can tell which BLOB of the record was at fault.
    EXPECT_EQ(raised.Field(), "NOTES");
    cursor->Refresh();
    EXPECT_EQ(cursor->GetTable()->GetPhysicalRecordCount(), records);
    // The table started empty, so no deleted record sets the two counts apart.
    EXPECT_EQ(cursor->GetTable()->GetRecordCount(), records);
}

QUARNE_LOCAL_AND_REMOTE(RemoteBlobs);

// The BLOB requests as a raw client sends them, on a cursor of "Blobs" whose one record holds
// a NOTES value of 100 bytes.
class RawBlobRequests : public RemoteBlobs {
protected:
    void SetUp() override {
        RemoteBlobs::SetUp();
        // The table has to exist before the client's open request at the end of this set-up.
        MakeBlobs({Value});
        {
            // Measures the sizes and takes the stored record through a local cursor, which is
            // closed and gone before the client connects.
            TDataCursor reader(LocalDirectory());
            reader.SetTableName("Blobs");
            reader.Open();
            RecordSize = reader.GetCursorRecordSize();
            NotesOffset = reader.GetTableFieldDescriptor(NotesField).Offset;
            KeySize = reader.GetBookmarkSize();
            Stored = Nth(reader, 1);
            reader.Close(false);
        }
        Client.Open(Server()->Port());
        ASSERT_NE(Client.ConnectSession(), 0u);
        ASSERT_EQ(Client.Login("alice", "s3cret"), 0);
        TBytes reply;
        ASSERT_EQ(Client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
        Database = Number<uint32_t>(ReplyItem(reply, 0));
        ASSERT_EQ(Client.Call(REQUEST_CREATECURSOR, {Item<uint32_t>(Database)}, &reply), 0);
        Cursor = Number<uint32_t>(ReplyItem(reply, 0));
        ASSERT_EQ(Client.Call(REQUEST_OPENCURSOR, {Item<uint32_t>(Cursor), TextItem("Blobs"), Item<uint8_t>(0),
                                                   Item<uint8_t>(0), Item<uint8_t>(0)}),
                  0);
    }
    template <class T>
    static T Number(const TBytes& item) {
        // Gives 0 for an item of another length, so a missing item is never read past its end and
        // cannot pass for a handle.
        T value{};
        if (item.size() == sizeof value) std::memcpy(&value, item.data(), sizeof value);
        return value;
    }
    // The items a BLOB request begins with.
    std::vector<TBytes> Head(const TBytes& buffer, uint16_t field = NotesField) const {
        // The cursor, a two-byte field number and the record buffer. An open is sent the stored
        // record; the later requests need the buffer that the open gave back, because the handle
        // is in it.
        return {Item<uint32_t>(Cursor), Item<uint16_t>(field), BytesItem(buffer)};
    }
    static std::vector<TBytes> With(std::vector<TBytes> items, const std::vector<TBytes>& more) {
        items.insert(items.end(), more.begin(), more.end());
        return items;
    }
    // Opens NOTES of the stored record for writing: the buffer the server gave back.
    TBytes OpenNotes() {
        // The value is opened for writing (2), without auto-free. The call's code and the reply's
        // first item are checked apart: the first says that the request was well formed, the
        // second is the result of the open.
        TBytes reply;
        EXPECT_EQ(Client.Call(REQUEST_OPENBLOB,
                              With(Head(Stored), {Item<uint8_t>(2), Item<uint8_t>(0), Item<uint8_t>(0)}),
                              &reply),
                  0);
        EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
        return ReplyItem(reply, 1);
    }
    int32_t FieldValue(const TBytes& buffer) const {
        // Above 0 it is a stored reference, below 0 a server handle. A buffer of the wrong length
        // gives 0, which is neither.
        return buffer.size() == RecordSize ? LoadI32LE(buffer.data() + NotesOffset + 1) : 0;
    }

    // The bytes that SetUp stores. The tests compare with them to show that refused requests left
    // the BLOB alone.
    const std::vector<uint8_t> Value = Pattern(100, 5);
    // NOTES's flag byte in the record.
    uint32_t NotesOffset = 0;
    TRawClient Client;
    uint32_t Database = 0;
    uint32_t Cursor = 0;
    uint32_t RecordSize = 0;
    uint16_t KeySize = 0;
    // The record as it is stored, with its reference in NOTES. Opens are sent this one and answer
    // with a changed copy, so it stays good for the next.
    std::vector<uint8_t> Stored;
};

TEST_P(RawBlobRequests, AnOpenBringsTheValueAndTheServersHandle) {
    ASSERT_GT(FieldValue(Stored), 0);
    TBytes reply;
    ASSERT_EQ(Client.Call(REQUEST_OPENBLOB,
                          With(Head(Stored), {Item<uint8_t>(1), Item<uint8_t>(0), Item<uint8_t>(0)}),
                          &reply),
              0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    const TBytes opened = ReplyItem(reply, 1);
    EXPECT_LT(FieldValue(opened), 0) << "the server's handle";
    // The size and the value follow the record in the same reply, so a client has the bytes
    // without a separate read.
    EXPECT_EQ(Number<uint32_t>(ReplyItem(reply, 2)), Value.size());
    EXPECT_EQ(ReplyItem(reply, 3), Value);
    EXPECT_TRUE(ReplyItem(reply, 4).empty());
    // A field with no stored value opens empty, and no value follows.
    TBytes empty(RecordSize);
    ASSERT_EQ(Client.Call(REQUEST_OPENBLOB,
                          With(Head(empty, DataField), {Item<uint8_t>(2), Item<uint8_t>(0), Item<uint8_t>(0)}),
                          &reply),
              0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    // Not even a size comes: the reply ends after the record.
    EXPECT_TRUE(ReplyItem(reply, 2).empty());
    // The server frees its BLOB and gives the stored reference back.
    ASSERT_EQ(Client.Call(REQUEST_FREEBLOB, With(Head(opened), {Item<uint8_t>(0), Item<uint8_t>(1)}), &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    EXPECT_EQ(FieldValue(ReplyItem(reply, 1)), FieldValue(Stored));
    // The request is well formed, so the call succeeds; that the handle is no longer known is told
    // in the reply's first item. A layout error would give QUARNE_REMOTEINVREQUEST as the call's
    // own code.
    ASSERT_EQ(Client.Call(REQUEST_GETBLOBSIZE, With(Head(opened), {Item<uint8_t>(0)}), &reply), 0);
    EXPECT_EQ(Number<int16_t>(ReplyItem(reply, 0)), static_cast<int16_t>(QUARNE_INVALIDBLOBHANDLE));
}

TEST_P(RawBlobRequests, MalformedRequestsAreRefusedAndChangeNothing) {
    // Most of the cases use this open BLOB, so what is refused is their count, offset or layout
    // and not a missing handle.
    const TBytes opened = OpenNotes();
    const TBytes shortRecord(RecordSize - 1);
    struct TCase {
        const char* What;
        uint16_t Code;
        std::vector<TBytes> Items;
    };
    // Numbers are checked as well as lengths. A read of 100 bytes at 0x7FFFFFF0 would end at
    // 2147483732, past 2 GiB (2147483648); a write that announces 10 bytes brings 9; and a write
    // or truncation at 1 << 30 would blow a value of 100 bytes up to a gigabyte.
    const TCase malformed[] = {
        {"an open of a short record", REQUEST_OPENBLOB,
         With(Head(shortRecord), {Item<uint8_t>(1), Item<uint8_t>(0), Item<uint8_t>(0)})},
        {"an open of field 0", REQUEST_OPENBLOB,
         With(Head(Stored, 0), {Item<uint8_t>(1), Item<uint8_t>(0), Item<uint8_t>(0)})},
        {"an open of a field past the record", REQUEST_OPENBLOB,
         With(Head(Stored, 6), {Item<uint8_t>(1), Item<uint8_t>(0), Item<uint8_t>(0)})},
        {"an open without its auto-free flag", REQUEST_OPENBLOB,
         With(Head(Stored), {Item<uint8_t>(1), Item<uint8_t>(0)})},
        {"an open with an item too many", REQUEST_OPENBLOB,
         With(Head(Stored), {Item<uint8_t>(1), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)})},
        {"a field number of four bytes", REQUEST_GETBLOBSIZE,
         {Item<uint32_t>(Cursor), Item<uint32_t>(NotesField), BytesItem(opened), Item<uint8_t>(0)}},
        {"a read of more than a frame", REQUEST_GETBLOB,
         With(Head(opened), {Item<uint32_t>(0), Item<uint32_t>(MaxFrameSize), Item<uint8_t>(0)})},
        {"a read past 2 GiB", REQUEST_GETBLOB,
         With(Head(opened), {Item<uint32_t>(0x7FFFFFF0u), Item<uint32_t>(100), Item<uint8_t>(0)})},
        {"a write shorter than its count", REQUEST_PUTBLOB,
         With(Head(opened), {Item<uint32_t>(0), Item<uint32_t>(10), BytesItem(TBytes(9)), Item<uint8_t>(0)})},
        {"a write far past the end", REQUEST_PUTBLOB,
         With(Head(opened), {Item<uint32_t>(1u << 30), Item<uint32_t>(1), BytesItem(TBytes(1)), Item<uint8_t>(0)})},
        {"a truncation that grows by a gigabyte", REQUEST_TRUNCATEBLOB,
         With(Head(opened), {Item<uint32_t>(1u << 30), Item<uint8_t>(0)})},
        {"a free without its internal flag", REQUEST_FREEBLOB, With(Head(opened), {Item<uint8_t>(0)})},
        {"a free of all without its flag", REQUEST_FREEALLBLOBS, {Item<uint32_t>(Cursor)}},
        {"a BLOB of the database's handle", REQUEST_GETBLOBSIZE,
         {Item<uint32_t>(Database), Item<uint16_t>(NotesField), BytesItem(opened), Item<uint8_t>(0)}},
        {"parameters with an item too many", REQUEST_TEXTINDEXPARAMS, {Item<uint32_t>(Cursor), Item<uint8_t>(0)}},
    };
    for (const TCase& c : malformed)
        EXPECT_EQ(Client.Call(c.Code, c.Items), QUARNE_REMOTEINVREQUEST) << c.What;
    // The BLOB is as it was opened, and the session serves on.
    TBytes reply;
    // Asks for 1000 bytes of a value of 100, so bytes added by a refused write or truncation would
    // show too. The read comes up short and reports QUARNE_ENDOFBLOB along with all the bytes
    // there are.
    ASSERT_EQ(Client.Call(REQUEST_GETBLOB,
                          With(Head(opened), {Item<uint32_t>(0), Item<uint32_t>(1000), Item<uint8_t>(0)}),
                          &reply),
              0);
    EXPECT_EQ(Number<int16_t>(ReplyItem(reply, 0)), static_cast<int16_t>(QUARNE_ENDOFBLOB));
    EXPECT_EQ(Number<uint32_t>(ReplyItem(reply, 1)), Value.size());
    EXPECT_EQ(ReplyItem(reply, 2), Value);
}

// Handles belong to the cursor that opened them, also within one session and on the same table.
TEST_P(RawBlobRequests, AnotherCursorsHandleIsNoneOfThisOnes) {
    const TBytes opened = OpenNotes();
    TBytes reply;
    ASSERT_EQ(Client.Call(REQUEST_CREATECURSOR, {Item<uint32_t>(Database)}, &reply), 0);
    const uint32_t other = Number<uint32_t>(ReplyItem(reply, 0));
    ASSERT_EQ(Client.Call(REQUEST_OPENCURSOR, {Item<uint32_t>(other), TextItem("Blobs"), Item<uint8_t>(0),
                                               Item<uint8_t>(0), Item<uint8_t>(0)}),
              0);
    std::vector<TBytes> items = With(Head(opened), {Item<uint8_t>(0)});
    // Only the cursor changes. The field and the buffer with the handle stay the same, so the
    // cursor alone decides the answer.
    items[0] = Item<uint32_t>(other);
    ASSERT_EQ(Client.Call(REQUEST_GETBLOBSIZE, items, &reply), 0);
    EXPECT_EQ(Number<int16_t>(ReplyItem(reply, 0)), static_cast<int16_t>(QUARNE_INVALIDBLOBHANDLE));
    // Its own cursor still has it.
    ASSERT_EQ(Client.Call(REQUEST_GETBLOBSIZE, With(Head(opened), {Item<uint8_t>(0)}), &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    EXPECT_EQ(Number<uint32_t>(ReplyItem(reply, 1)), Value.size());
}

// The BLOB list of a post names the server's BLOBs that the record holds, once each, with
// exactly their bytes; any other is refused and neither the table nor the BLOB changes.
TEST_P(RawBlobRequests, APostsBlobListIsCheckedBeforeAnythingChanges) {
    const TBytes opened = OpenNotes();
    // The list names a BLOB by the positive number, while the record's field holds it negated.
    const int32_t handle = -FieldValue(opened);
    // A complete append except for its BLOB list: the position items, the record and one flag.
    // Sent as it is, it is the case without a list.
    const TItems append = {Item<uint32_t>(Cursor), BytesItem(TBytes(KeySize)), Item<uint8_t>(1),
                           Item<uint8_t>(0), BytesItem(opened), Item<uint8_t>(0)};
    // The same record with a handle that the session never opened. The list of that case names 99
    // to match, so record and list agree and only the open BLOB is missing.
    TBytes foreign = opened;
    StoreI32LE(foreign.data() + NotesOffset + 1, -99);
    struct TCase {
        const char* What;
        TItems Items;
    };
    // A list is a count, then for each BLOB its handle, its size and, unless the size is 0, its
    // bytes. The record has two BLOB fields, so a count of 3 is too many, while the case of one
    // BLOB twice keeps to 2 and is refused for the repeated handle. A size of 5 with three bytes
    // does not match either.
    const TCase malformed[] = {
        {"more BLOBs than the record's fields",
         With(append, {Item<uint32_t>(3), Item<int32_t>(handle), Item<uint32_t>(0), Item<int32_t>(handle),
                       Item<uint32_t>(0), Item<int32_t>(handle), Item<uint32_t>(0)})},
        {"a BLOB the record does not hold",
         With(append, {Item<uint32_t>(1), Item<int32_t>(handle + 1), Item<uint32_t>(1), BytesItem({1})})},
        {"a value shorter than its size",
         With(append, {Item<uint32_t>(1), Item<int32_t>(handle), Item<uint32_t>(5), BytesItem({1, 2, 3})})},
        {"one BLOB twice",
         With(append, {Item<uint32_t>(2), Item<int32_t>(handle), Item<uint32_t>(1), BytesItem({1}),
                       Item<int32_t>(handle), Item<uint32_t>(1), BytesItem({2})})},
        {"a BLOB the session never opened",
         {Item<uint32_t>(Cursor), BytesItem(TBytes(KeySize)), Item<uint8_t>(1), Item<uint8_t>(0),
          BytesItem(foreign), Item<uint8_t>(0), Item<uint32_t>(1), Item<int32_t>(99), Item<uint32_t>(1),
          BytesItem({1})}},
        {"no list", append},
    };
    for (const TCase& c : malformed)
        EXPECT_EQ(Client.Call(REQUEST_APPENDRECORD, c.Items), QUARNE_REMOTEINVREQUEST) << c.What;
    // Counts through a new local cursor each time, so the number comes from the table's files and
    // not from the session under test.
    auto records = [&] {
        TDataCursor local(LocalDirectory());
        local.SetTableName("Blobs");
        local.Open();
        const int32_t count = local.GetRecordCount();
        local.Close(false);
        return count;
    };
    // Still the one record that SetUp wrote: none of the refused posts left a record behind.
    EXPECT_EQ(records(), 1);
    TBytes reply;
    ASSERT_EQ(Client.Call(REQUEST_GETBLOB,
                          With(Head(opened), {Item<uint32_t>(0), Item<uint32_t>(100), Item<uint8_t>(0)}),
                          &reply),
              0);
    EXPECT_EQ(ReplyItem(reply, 2), Value) << "the BLOB is as it was opened";
    // A list that fits posts the value.
    ASSERT_EQ(Client.Call(REQUEST_APPENDRECORD,
                          With(append, {Item<uint32_t>(1), Item<int32_t>(handle), Item<uint32_t>(3),
                                        BytesItem({7, 8, 9})})),
              0);
    EXPECT_EQ(records(), 2);
    auto cursor = Open();
    auto posted = Nth(*cursor, 2);
    // The posted value is the three bytes of the list and not the 100 that the server's BLOB held
    // when it was opened.
    EXPECT_EQ(ReadBlob(*cursor, posted, NotesField, 10), (std::vector<uint8_t>{7, 8, 9}));
}

// Raw frames go to the server only.
INSTANTIATE_TEST_SUITE_P(Server, RawBlobRequests, testing::Values(TWhere::Remote), WhereName);

}  // namespace
}  // namespace quarne::test
