// A remote session's table: no files, its information taken from server reply items whose
// lengths are all checked, and record locks that only mark the table's bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/storage/byte_order.h"
#include "tests/storage/data_table_test_support.h"

namespace quarne {
namespace {

using test::CodeOf;
using TItem = std::vector<uint8_t>;

// Plays the server's side of a reply from memory. Next is both the read position and the number of
// items taken, so a test can compare it with Items.size() to see that nothing was left over.
class TFakeReply : public TReplyItemReader {
public:
    std::vector<TItem> Items;
    size_t Next = 0;
    bool NextItem(const uint8_t*& data, uint32_t& length) override {
        // At the end data and length stay as they were, so the caller must look at the result
        // before using them.
        if (Next >= Items.size()) return false;
        // The pointer leads into Items, so it holds only as long as that item is not changed or
        // destroyed.
        data = Items[Next].data();
        length = static_cast<uint32_t>(Items[Next].size());
        ++Next;
        return true;
    }
};

// Builds the server's items from a real local table once, and then lets each test open a second,
// remote table that is fed with copies of them.
class DataTableRemote : public test::DataTableTest {
protected:
    void SetUp() override {
        test::DataTableTest::SetUp();
        test::CreateTable(Owner, "T", true);
        // What a server sends for T: taken from the local table.
        TDataTable& local = OpenTable("T");
        // One record makes the header differ from that of an empty table, so the count of 1 found
        // later must have come from the reply.
        test::WriteRecord(local, "Alpha");
        // GetDataHeader fills the buffer it is given, so the buffer needs its full size first.
        Header.resize(DataHeaderSize);
        local.GetDataHeader(Header.data());
        for (int i = 1; i <= local.GetFieldCount(); ++i) {
            TItem descriptor(FieldDescriptorSize);
            // Fields are numbered from 1 up to and including the count.
            local.GetFieldDescriptor(i)->Store(descriptor.data());
            Descriptors.push_back(descriptor);
        }
        IndexHeader.resize(4096);
        local.GetIndexFile().GetHeaderImage(IndexHeader.data());
        BlobHeader.assign(local.GetBlobFile().GetHeaderImage(),
                          local.GetBlobFile().GetHeaderImage() + BlobFileHeaderSize);
        // With this flag MakeRemoteTable returns a TFakeRemoteTable instead of null, which is what
        // makes a table of this owner a remote one.
        Remote.Remote = true;
    }

    // The order is fixed: the optional read-only flag, the flag for the files, the data header,
    // one item per field, the index header and the BLOB header. The reply is returned by value, so
    // a test may damage it without touching the fixture.
    TFakeReply OpenReply(bool withReadOnlyItem, uint8_t readOnly, uint8_t readOnlyFiles) {
        TFakeReply reply;
        if (withReadOnlyItem) reply.Items.push_back({readOnly});
        reply.Items.push_back({readOnlyFiles});
        reply.Items.push_back(Header);
        for (const TItem& d : Descriptors)
            reply.Items.push_back(d);
        reply.Items.push_back(IndexHeader);
        reply.Items.push_back(BlobHeader);
        return reply;
    }

    TItem Header, IndexHeader, BlobHeader;
    std::vector<TItem> Descriptors;
    test::TFakeTableOwner Remote;
};

TEST_F(DataTableRemote, OpenStateFillsTheHeadersWithoutAnyFile) {
    TDataTable& table = OpenTable("T", false, &Remote);
    EXPECT_TRUE(table.IsOpen());
    EXPECT_FALSE(table.GetDataFile().Opened);
    TFakeReply reply = OpenReply(true, 1, 0);
    table.ReadRemoteOpenState(reply, 30800);
    // Every item was used, so the reader and the reply agree on the number of items as well as on
    // their sizes.
    EXPECT_EQ(reply.Next, reply.Items.size());
    EXPECT_TRUE(table.IsReadOnly());
    EXPECT_FALSE(table.HasReadOnlyFiles());
    EXPECT_EQ(table.GetFieldCount(), 3);
    EXPECT_EQ(table.GetBlobFieldCount(), 1);
    EXPECT_EQ(table.GetPhysicalRecordCount(), 1);
    EXPECT_EQ(table.GetRecordCount(), 1);
    EXPECT_EQ(table.FindFieldPosition("NOTES"), 3);
}

TEST_F(DataTableRemote, OlderServersSendNoReadOnlyItem) {
    TDataTable& table = OpenTable("T", false, &Remote);
    TFakeReply reply = OpenReply(false, 0, 1);
    // With 30700 the first item has to be taken as the flag for the files. Reading it as the
    // table's own flag would shift all the items after it by one.
    table.ReadRemoteOpenState(reply, 30700);
    EXPECT_EQ(reply.Next, reply.Items.size());
    // Read-only files make the table read-only as well.
    EXPECT_TRUE(table.HasReadOnlyFiles());
    EXPECT_TRUE(table.IsReadOnly());
}

TEST_F(DataTableRemote, EveryItemLengthIsChecked) {
    // For the three fields of T this gives 8 items, so the loops below try 16 damaged replies,
    // each on a newly opened table.
    const size_t itemCount = OpenReply(true, 0, 0).Items.size();
    for (size_t damaged = 0; damaged < itemCount; ++damaged) {
        for (int change : {-1, 1}) {
            TDataTable& table = OpenTable("T", false, &Remote);
            TFakeReply reply = OpenReply(true, 0, 0);
            TItem& item = reply.Items[damaged];
            // An item of one byte becomes empty here, so a length of zero is tried too.
            if (change < 0 && !item.empty()) item.pop_back();
            if (change > 0) item.push_back(0);
            EXPECT_EQ(CodeOf([&] { table.ReadRemoteOpenState(reply, 31100); }),
                      QUARNE_HEADERCORRUPT)
                << "item " << damaged << " change " << change;
        }
    }
    // A reply that ends early.
    TDataTable& table = OpenTable("T", false, &Remote);
    TFakeReply reply = OpenReply(true, 0, 0);
    // Only the BLOB header is missing, so all items before it are still right and the fault shows
    // at the very end.
    reply.Items.pop_back();
    EXPECT_EQ(CodeOf([&] { table.ReadRemoteOpenState(reply, 31100); }), QUARNE_HEADERCORRUPT);
}

TEST_F(DataTableRemote, CountersComeFromFourItems) {
    TDataTable& table = OpenTable("T", false, &Remote);
    TFakeReply open = OpenReply(true, 0, 0);
    table.ReadRemoteOpenState(open, 30800);
    TFakeReply counters;
    // The sizes are 4, 4, 8 and 4 bytes. The three counters differ from each other, 7, 12 and 5,
    // so a mix-up of their places would show.
    counters.Items = {TItem(4), TItem(4), TItem(8), TItem(4)};
    StoreI32LE(counters.Items[0].data(), 7);
    StoreI32LE(counters.Items[1].data(), 12);
    StoreDoubleLE(counters.Items[2].data(), 693594.0 + 45000.5);
    StoreI32LE(counters.Items[3].data(), 5);
    table.ReadRemoteCounters(counters);
    EXPECT_EQ(table.GetPhysicalRecordCount(), 7);
    EXPECT_EQ(table.GetLastAutoInc(), 12);
    EXPECT_EQ(table.GetRecordCount(), 5);

    TFakeReply shortReply;
    // The total is wrong in the third item only, which has 4 bytes where 8 are needed.
    shortReply.Items = {TItem(4), TItem(4), TItem(4), TItem(4)};
    EXPECT_EQ(CodeOf([&] { table.ReadRemoteCounters(shortReply); }), QUARNE_HEADERCORRUPT);
    TFakeReply negative;
    // Four bytes of 0xFF are -1 as a signed number: the length is right, but the count is refused
    // for its value.
    negative.Items = {TItem(4, 0xFF), TItem(4), TItem(8), TItem(4)};
    EXPECT_EQ(CodeOf([&] { table.ReadRemoteCounters(negative); }), QUARNE_HEADERCORRUPT);
    // The refused replies must not have touched the count taken from the good one.
    EXPECT_EQ(table.GetPhysicalRecordCount(), 7);
}

TEST_F(DataTableRemote, RecordLocksOnlyMarkTheBitmaps) {
    TDataTable& table = OpenTable("T", false, &Remote);
    // False is not a failure here, as the mark on the next line shows.
    EXPECT_FALSE(table.LockRecord(1));
    EXPECT_TRUE(table.IsRecordLocked(1));
    EXPECT_FALSE(table.HoldsReadLock());
    // The local table's record byte is free: nothing was locked on the file.
    TDataTable& local = OpenTable("T");
    // This would raise an error if the remote lock had reached the file.
    local.LockRecord(1);
    local.EndRead();
    table.UnlockRecord(1);
    EXPECT_FALSE(table.IsRecordLocked(1));
    // The first unlock removed the mark, so the second finds nothing to release and is an error,
    // not a silent success.
    EXPECT_EQ(CodeOf([&] { table.UnlockRecord(1); }), QUARNE_UNLOCKFAILED);
    table.Close(false);
    EXPECT_FALSE(table.IsOpen());
}

}  // namespace
}  // namespace quarne
