// A remote cursor's BLOBs and full-text parameters against the scripted peer, byte for byte:
// a server before 31100 keeps the open BLOBs and gets every operation as a request (reads and
// writes larger than a piece in pieces); from 31100 an open brings the value and the server's
// handle; the parameters come from 30400 on; replies that do not fit raise 15002.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/session/data_cursor.h"
#include "engine/session/text_words.h"
#include "engine/storage/byte_order.h"
#include "tests/session/remote_peer_test_support.h"

namespace quarne {
namespace {

using test::BytesItem;
using test::Frame;
using test::Item;
using test::TBytes;
using test::TextItem;
using TItems = std::vector<TBytes>;

// The scripted replies hand out this handle and the next one, and the later requests must carry
// them back. Any values would do as long as script and expectations agree.
constexpr uint32_t DatabaseHandle = 9;
constexpr uint32_t CursorHandle = 21;
constexpr uint16_t NotesNumber = 3;  // the test table's memo

// Joins two item lists for one frame. A braced list cannot be an operand of +, so the callers
// spell out TItems{...} on the right.
TItems operator+(TItems a, const TItems& b) { return test::With(std::move(a), b); }

// The peer works through a script in order, so a test queues its whole exchange first: ScriptOpen,
// its own frames, ScriptEnd, then Peer.Start. After that OpenRemote, the cursor calls and Finish
// must produce those requests in exactly that sequence.
class RemoteCursorBlobs : public test::RemotePeerTest {
protected:
    void SetUp() override {
        RemotePeerTest::SetUp();
        test::CreateTestTable(*Directory, "Scores");
        auto local = OpenCursor("Scores");
        // The images are built from a real local table, so the scripted table description and the
        // record size match what a cursor would find on disk. The optional is there because they
        // need an open table, which exists only from here on.
        Images.emplace(*local->GetTable());
        NotesOffset = local->GetTableFieldDescriptor(NotesNumber).Offset;
    }
    void TearDown() override {
        // A failed ASSERT leaves a test before Finish, so the cursor may still exist here. It must
        // go before the base class takes the session down.
        Cursor.reset();
        RemotePeerTest::TearDown();
    }
    TBytes Request(uint16_t code, const TItems& items) const { return Frame(code, items, Compressed()); }
    TItems State() const { return test::TRemoteTableImages::State(0, 8, true, false); }
    // Session, database, create and open of "Scores" on a server of version.
    void ScriptOpen(int64_t version) {
        ScriptSession(version);
        Peer.Expect(OpenFrame("Games"));
        Peer.Send(Ok({Item<uint32_t>(DatabaseHandle)}));
        Peer.Expect(Request(REQUEST_CREATECURSOR, {Item<uint32_t>(DatabaseHandle)}));
        Peer.Send(Ok({Item<uint32_t>(CursorHandle)}));
        Peer.Expect(Request(REQUEST_OPENCURSOR, {Item<uint32_t>(CursorHandle), TextItem("Scores"),
                                                 Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}));
        // The table description depends on the server version, so the version scripted for the
        // session must be the one passed here.
        Peer.Send(Ok(Images->TableInfo(version) + State() + TItems{Item<uint8_t>(255)}));
    }
    // Mirrors Finish: destroying the cursor sends the close and then the free, and Disconnect
    // sends the logout.
    void ScriptEnd() {
        Peer.Expect(Request(REQUEST_CLOSECURSOR, {Item<uint32_t>(CursorHandle)}));
        Peer.Send(Ok());
        Peer.Expect(Request(REQUEST_FREECURSOR, {Item<uint32_t>(CursorHandle)}));
        Peer.Send(Ok());
        ScriptLogout();
    }
    // The returned reference points into the fixture's Cursor and is valid until Finish or
    // TearDown resets it.
    TDataCursor& OpenRemote() {
        Remote->Connect();
        Cursor = std::make_unique<TDataCursor>(Remote->OpenDataDirectory("Games", "", false));
        Cursor->SetTableName("Scores");
        Cursor->Open();
        return *Cursor;
    }
    void Finish() {
        Cursor.reset();
        Remote->Disconnect();
    }
    // A record whose NOTES holds reference.
    TBytes WithNotes(int32_t reference) const {
        TBytes record(Images->RecordSize, 0);
        // The field is a flag byte followed by a little-endian 32-bit reference. WithNotes(5)
        // writes 01 05 00 00 00 and WithNotes(-3) writes 01 FD FF FF FF, while 0 leaves the field
        // all zero, which is an empty memo. In these tests a positive reference is one stored in
        // the table and a negative one names a BLOB open on the server.
        record[NotesOffset] = reference != 0 ? 1 : 0;
        StoreI32LE(record.data() + NotesOffset + 1, reference);
        return record;
    }
    // The items every BLOB request begins with.
    static TItems Head(const TBytes& record) {
        return {Item<uint32_t>(CursorHandle), Item<uint16_t>(NotesNumber), BytesItem(record)};
    }

    std::optional<test::TRemoteTableImages> Images;
    uint16_t NotesOffset = 0;
    std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(RemoteCursorBlobs, AServerBefore31100GetsEveryOperation) {
    const TBytes stored = WithNotes(5);
    const TBytes opened = WithNotes(-3);
    const TBytes grown = WithNotes(-3);
    ScriptOpen(31000);
    // This older open has its own layout and does not begin with Head. Of the last three items, 2
    // is the final argument of OpenBlob and the closing 1 is the true passed after size.
    Peer.Expect(Request(REQUEST_OPENBLOB, TItems{Item<uint32_t>(CursorHandle), Item<int32_t>(0), Item<uint8_t>(1),
                                                 Item<uint8_t>(0), Item<uint16_t>(NotesNumber), BytesItem(stored),
                                                 Item<uint8_t>(2), Item<uint8_t>(0), Item<uint8_t>(1)}));
    Peer.Send(Ok(TItems{Item<int16_t>(0), BytesItem(opened)} + State()));
    Peer.Expect(Request(REQUEST_GETBLOBSIZE, Head(opened) + TItems{Item<uint8_t>(0)}));
    Peer.Send(Ok({Item<int16_t>(0), Item<uint32_t>(12)}));
    // The request carries the offset first and then the count, 5 and 10, although GetBlob takes
    // them the other way round. Of the 12 bytes reported above, 12 - 5 = 7 remain, so the reply
    // brings 7 bytes with the end-of-BLOB result.
    Peer.Expect(Request(REQUEST_GETBLOB, Head(opened) + TItems{Item<uint32_t>(5), Item<uint32_t>(10),
                                                               Item<uint8_t>(0)}));
    Peer.Send(Ok({Item<int16_t>(QUARNE_ENDOFBLOB), Item<uint32_t>(7), BytesItem(TBytes(7, 'g'))}));
    // Position 20 comes before length 3 here too, the reverse of the PutBlob arguments.
    Peer.Expect(Request(REQUEST_PUTBLOB, Head(opened) + TItems{Item<uint32_t>(20), Item<uint32_t>(3),
                                                               BytesItem({1, 2, 3}), Item<uint8_t>(0)}));
    Peer.Send(Ok({Item<int16_t>(0), BytesItem(grown)}));
    Peer.Expect(Request(REQUEST_TRUNCATEBLOB, Head(grown) + TItems{Item<uint32_t>(4), Item<uint8_t>(0)}));
    Peer.Send(Ok({Item<int16_t>(0), BytesItem(grown)}));
    // The free sends the buffer as the last reply left it and gets the stored reference back,
    // which is why the caller's record ends equal to stored.
    Peer.Expect(Request(REQUEST_FREEBLOB, Head(grown) + TItems{Item<uint8_t>(0), Item<uint8_t>(1)}));
    Peer.Send(Ok({Item<int16_t>(0), BytesItem(stored)}));
    // Sent even though the cursor counts no open BLOB of its own, because on this version the
    // server holds them.
    Peer.Expect(Request(REQUEST_FREEALLBLOBS, {Item<uint32_t>(CursorHandle), Item<uint8_t>(1)}));
    Peer.Send(Ok());
    ScriptEnd();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    TBytes buffer = stored;
    // Starts at a value no reply contains, so the 0 expected below proves that OpenBlob wrote it.
    uint32_t size = 99;
    ASSERT_EQ(cursor.OpenBlob(NotesNumber, buffer.data(), false, size, true, false, 2), 0);
    EXPECT_EQ(size, 0u) << "the size stays the server's";
    EXPECT_EQ(buffer, opened);
    EXPECT_EQ(cursor.GetOpenBlobCount(), 0) << "nothing is kept here";
    ASSERT_EQ(cursor.GetBlobSize(NotesNumber, buffer.data(), false, size), 0);
    EXPECT_EQ(size, 12u);
    TBytes target(10, 0);
    uint32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(NotesNumber, buffer.data(), false, read, 10, target.data(), 5),
              QUARNE_ENDOFBLOB);
    EXPECT_EQ(read, 7u);
    // The end-of-BLOB result is returned, not raised, and the 7 bytes are still delivered. The
    // last three bytes of the target stay untouched.
    EXPECT_EQ(target, (TBytes{'g', 'g', 'g', 'g', 'g', 'g', 'g', 0, 0, 0}));
    const uint8_t tail[3] = {1, 2, 3};
    ASSERT_EQ(cursor.PutBlob(NotesNumber, buffer.data(), false, 3, tail, 20), 0);
    ASSERT_EQ(cursor.TruncateBlob(NotesNumber, buffer.data(), false, 4), 0);
    ASSERT_EQ(cursor.FreeBlob(NotesNumber, buffer.data(), true, false), 0);
    EXPECT_EQ(buffer, stored);
    cursor.FreeAllBlobs(false);
    Finish();
}

TEST_F(RemoteCursorBlobs, FromVersion31100AnOpenBringsTheValueAndTheLastFreeTellsTheServer) {
    const TBytes stored = WithNotes(5);
    ScriptOpen(31100);
    Peer.Expect(Request(REQUEST_OPENBLOB, Head(stored) + TItems{Item<uint8_t>(1), Item<uint8_t>(0),
                                                                Item<uint8_t>(0)}));
    Peer.Send(Ok({Item<int16_t>(0), BytesItem(WithNotes(-40)), Item<uint32_t>(5), BytesItem({'h', 'e', 'l', 'l', 'o'})}));
    // The last free names the server's BLOB; the reply's buffer holds the stored reference.
    Peer.Expect(Request(REQUEST_FREEBLOB, Head(WithNotes(-40)) + TItems{Item<uint8_t>(0), Item<uint8_t>(1)}));
    Peer.Send(Ok({Item<int16_t>(0), BytesItem(WithNotes(6))}));
    // Every BLOB freed, the server's too.
    Peer.Expect(Request(REQUEST_OPENBLOB, Head(WithNotes(0)) + TItems{Item<uint8_t>(2), Item<uint8_t>(0),
                                                                      Item<uint8_t>(1)}));
    // This reply stops after the buffer, with neither size nor value, and the open must then
    // report a size of 0.
    Peer.Send(Ok({Item<int16_t>(0), BytesItem(WithNotes(-41))}));
    Peer.Expect(Request(REQUEST_FREEALLBLOBS, {Item<uint32_t>(CursorHandle), Item<uint8_t>(1)}));
    Peer.Send(Ok());
    ScriptEnd();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    TBytes buffer = stored;
    uint32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(NotesNumber, buffer.data(), false, size, false, false, 1), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(cursor.GetOpenBlobCount(), 1);
    // Held here: the second open, the reads and the size send nothing.
    ASSERT_EQ(cursor.OpenBlob(NotesNumber, buffer.data(), false, size, false, false, 1), 0);
    TBytes value(5);
    uint32_t read = 0;
    ASSERT_EQ(cursor.GetBlob(NotesNumber, buffer.data(), false, read, 5, value.data(), 0), 0);
    EXPECT_EQ(value, (TBytes{'h', 'e', 'l', 'l', 'o'}));
    // Two opens need two frees. The first sends nothing and the second sends the one scripted
    // REQUEST_FREEBLOB, whose reply puts reference 6 into the buffer.
    ASSERT_EQ(cursor.FreeBlob(NotesNumber, buffer.data(), true, false), 0);
    ASSERT_EQ(cursor.FreeBlob(NotesNumber, buffer.data(), true, false), 0);
    EXPECT_EQ(buffer, WithNotes(6));
    TBytes empty = WithNotes(0);
    ASSERT_EQ(cursor.OpenBlob(NotesNumber, empty.data(), false, size, true, false, 2), 0);
    EXPECT_EQ(size, 0u);
    // The BLOB opened as -41 is still open, and this single request releases it without a
    // REQUEST_FREEBLOB of its own.
    cursor.FreeAllBlobs(false);
    EXPECT_EQ(cursor.GetOpenBlobCount(), 0);
    Finish();
}

TEST_F(RemoteCursorBlobs, TheFullTextParametersComeFromServersOf30400On) {
    ScriptOpen(30400);
    Peer.Expect(Request(REQUEST_TEXTINDEXPARAMS, {Item<uint32_t>(CursorHandle)}));
    // The count covers the stop words alone; the space characters and the include characters
    // follow them.
    Peer.Send(Ok({Item<int32_t>(2), TextItem("ZED"), TextItem("abc"), TextItem(" #"), TextItem("abcxyz")}));
    ScriptEnd();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    const TLanguageStringList& words = cursor.GetTextIndexStopWords();
    ASSERT_EQ(words.Count(), 2);
    // The server sent ZED first, so the list has been sorted, and not by byte value: Z is 0x5A and
    // a is 0x61, which would have kept ZED in front.
    EXPECT_EQ(words.Strings(0), "abc");
    EXPECT_EQ(cursor.GetTextIndexSpaceChars(), StringToCharSet(" #"));
    EXPECT_EQ(cursor.GetTextIndexIncludeChars(), StringToCharSet("abcxyz"));
    // The words split by them, asked once per open.
    EXPECT_TRUE(cursor.TextSearch("abc", "zz"));  // only a stop word
    // The # is a space character, so the text splits into abc and xyz, and the second word
    // matches.
    EXPECT_TRUE(cursor.TextSearch("xyz", "abc#xyz"));
    // The text gives the words x and y. Neither equals xy, which would match if # were simply
    // dropped.
    EXPECT_FALSE(cursor.TextSearch("xy", "x#y"));
    Finish();
}

// Replies that do not fit, on a server before 31100 (false) and from 31100 (true): every one
// raises 15002 and closes the connection (the next case reconnects).
class RemoteBlobReplies : public RemoteCursorBlobs, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteBlobReplies, ThatDoNotFitRaise15002AndCloseTheConnection) {
    struct TCase {
        const char* Name;
        uint16_t Code;
        TItems Reply;
        std::function<void(TDataCursor&)> Call;
    };
    auto open = [this](TDataCursor& cursor) {
        TBytes buffer = WithNotes(5);
        uint32_t size = 0;
        cursor.OpenBlob(NotesNumber, buffer.data(), false, size, false, false, 1);
    };
    // Each reply breaks one length rule: a buffer of 3 bytes instead of a whole record, 11 bytes
    // for a target that holds 10, and a count of 3 words followed by one.
    const std::vector<TCase> before31100 = {
        {"an open whose buffer is short", REQUEST_OPENBLOB, {Item<int16_t>(0), BytesItem(TBytes(3))}, open},
        {"a read of more bytes than asked", REQUEST_GETBLOB,
         {Item<int16_t>(0), Item<uint32_t>(11), BytesItem(TBytes(11))},
         [this](TDataCursor& cursor) {
             TBytes buffer = WithNotes(-3), target(10);
             uint32_t read = 0;
             cursor.GetBlob(NotesNumber, buffer.data(), false, read, 10, target.data(), 0);
         }},
        {"parameters cut short", REQUEST_TEXTINDEXPARAMS, {Item<int32_t>(3), TextItem("one")},
         [](TDataCursor& cursor) { cursor.LoadTextIndexParams(); }},
    };
    // The first reply announces 5 bytes and brings 2. The second returns the positive reference 7,
    // where a BLOB open on the server has a negative one.
    const std::vector<TCase> from31100 = {
        {"an open whose value is shorter than its size", REQUEST_OPENBLOB,
         {Item<int16_t>(0), BytesItem(WithNotes(-1)), Item<uint32_t>(5), BytesItem({1, 2})}, open},
        {"an open that names no BLOB of the server", REQUEST_OPENBLOB,
         {Item<int16_t>(0), BytesItem(WithNotes(7)), Item<uint32_t>(0)}, open},
    };
    const bool newer = GetParam();
    const std::vector<TCase>& cases = newer ? from31100 : before31100;
    ScriptOpen(newer ? 31100 : 31000);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The first case uses the connection made by OpenRemote. Each later one finds it closed by
        // the case before, so its call first has to reconnect.
        if (i > 0) {
            Peer.Drop();
            Peer.Expect(ReconnectFrame());
            Peer.Send(Frame(0, {}));
        }
        const uint16_t code = cases[i].Code;
        // The code is captured by value because the check runs after this loop has ended. Only
        // bytes 4 and 5, the little-endian request code, are compared, so the cases need not spell
        // out the request's items.
        Peer.ExpectFrame([code](const TBytes& frame) {
            ASSERT_GE(frame.size(), 6u);
            EXPECT_EQ(frame[4] | frame[5] << 8, code);
        });
        Peer.Send(Ok(cases[i].Reply));
        Peer.ExpectClosed();
    }
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    // One cursor serves all cases, in the order in which their replies were queued.
    for (const TCase& c : cases) {
        EXPECT_EQ(test::CodeOf([&] { c.Call(cursor); }), QUARNE_UNCOMPRESS) << c.Name;
        EXPECT_FALSE(Remote->Connected) << c.Name;
    }
    // The reverse of the order in Finish: the connection is already closed and the script holds no
    // close, free or logout, so the cursor must go without sending anything.
    Remote->Disconnect();  // nothing left to tell the server
    Cursor.reset();
}

INSTANTIATE_TEST_SUITE_P(ServerVersions, RemoteBlobReplies, ::testing::Bool());

}  // namespace
}  // namespace quarne
