// A remote cursor against the scripted peer: the frames of its requests byte for byte, the
// cursor state it takes from the replies, its read-ahead, the items an SQL result cursor
// reads, and replies whose counts and sizes do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "engine/expr/exp_token.h"
#include "engine/session/remote_callbacks.h"
#include "engine/session/remote_client.h"
#include "engine/storage/field_descriptor.h"
#include "tests/session/remote_peer_test_support.h"
#include "tests/support/scripted_peer.h"

namespace quarne {
namespace {

using test::BytesItem;
using test::Frame;
using test::Item;
using test::TBytes;
using test::TextItem;
using TItems = std::vector<TBytes>;

// The scripted replies hand these handles out, and the requests the cursor sends afterwards must
// carry them. Tests that need a second cursor use other numbers, 22 for the clone and 31 for the
// SQL result, so a request sent with the wrong handle fails its frame comparison.
constexpr uint32_t DatabaseHandle = 9;
constexpr uint32_t CursorHandle = 21;
// The last byte of an open or clone reply, in the place where the reply to a set index name
// request has the slot number. With 255 the cursor reports natural order.
constexpr uint8_t NaturalOrder = 255;

// Joins item lists in wire order, so that a frame reads as its position followed by the items of
// its own. The left list is taken by value, and named lists such as at3 stay unchanged for the
// next frame.
TItems operator+(TItems a, const TItems& b) { return test::With(std::move(a), b); }

// Scripts come first and calls second: a test queues the expected requests and their replies on
// Peer, starts it, and only then drives a real TDataCursor through Remote. The sequence of the
// calls, destruction of cursors included, must therefore match the sequence of the script.
class RemoteCursor : public test::RemotePeerTest {
protected:
    void SetUp() override {
        RemotePeerTest::SetUp();
        // What a server sends of the table: the images of a local one.
        test::CreateTestTable(*Directory, "Scores");
        auto local = OpenCursor("Scores");
        // The local cursor ends with this function; Images and RecordSize stay for the test, so
        // the scripted replies describe the same table layout the local engine uses.
        Images.emplace(*local->GetTable());
        RecordSize = Images->RecordSize;
    }
    void TearDown() override {
        // The cursors were built on a data directory of Remote, so they must go before the base
        // class tears the connection down. Most tests have emptied the list themselves by now;
        // this covers one that ended early.
        Cursors.clear();
        RemotePeerTest::TearDown();
    }

    TBytes Request(uint16_t code, const TItems& items) const {
        return Frame(code, items, Compressed());
    }
    TItems TableInfo(int64_t version) const { return Images->TableInfo(version); }
    // The cursor state that ends or follows the result of most replies. Tests alter single items
    // by index: 6 is the table's live record count and 7 the position key.
    static TItems State(int32_t recNo, int32_t count, bool bof, bool eof) {
        return test::TRemoteTableImages::State(recNo, count, bof, eof);
    }
    // The four items that open a request depending on where the cursor stands. In natural order
    // the key is the record number as four bytes. The values are those of the last state the
    // cursor took: after a reply with State(5, 8, false, true) the next request starts with
    // Position(5, false, true).
    static TItems Position(int32_t key, bool bof, bool eof) {
        return {Item<uint32_t>(CursorHandle), Item<int32_t>(key), Item<uint8_t>(bof),
                Item<uint8_t>(eof)};
    }
    TBytes Record(uint8_t mark) const { return Images->Record(mark); }
    // One read-ahead entry. Its last item is the record, which is present even when the result is
    // QUARNE_EOF or QUARNE_BOF.
    TItems Entry(int16_t result, int32_t recNo, uint8_t mark) const {
        return Images->Entry(result, recNo, mark);
    }

    // The counterpart of Games(): the session's start, then the open of the database. The default
    // version lies below 30500, 30800, 30900 and 31100, where the tests expect the protocol to
    // change.
    void ScriptDatabase(int64_t version = 30400) {
        ScriptSession(version);
        Peer.Expect(OpenFrame("Games"));
        Peer.Send(Ok({Item<uint32_t>(DatabaseHandle)}));
    }
    // Create and open, the cursor at BOF in natural order.
    void ScriptOpen(int64_t version = 30400) {
        Peer.Expect(Request(REQUEST_CREATECURSOR, {Item<uint32_t>(DatabaseHandle)}));
        Peer.Send(Ok({Item<uint32_t>(CursorHandle)}));
        Peer.Expect(Request(REQUEST_OPENCURSOR, {Item<uint32_t>(CursorHandle), TextItem("Scores"),
                                                 Item<uint8_t>(0), Item<uint8_t>(0),
                                                 Item<uint8_t>(0)}));
        // The reply's items are in the order the cursor reads them: table information, state,
        // index byte. Record number 0 of 8 with BOF set is why the first request after an open
        // carries Position(0, true, false).
        Peer.Send(Ok(TableInfo(version) + State(0, 8, true, false) +
                     TItems{Item<uint8_t>(NaturalOrder)}));
    }
    // What the destruction of an open cursor sends. The handle is a parameter because a clone is
    // closed and freed under its own.
    void ScriptCloseAndFree(uint32_t handle = CursorHandle) {
        Peer.Expect(Request(REQUEST_CLOSECURSOR, {Item<uint32_t>(handle)}));
        Peer.Send(Ok());
        Peer.Expect(Request(REQUEST_FREECURSOR, {Item<uint32_t>(handle)}));
        Peer.Send(Ok());
    }
    TDataDirectory* Games() {
        Remote->Connect();
        return Remote->OpenDataDirectory("Games", "", false);
    }
    // Needs a started Peer scripted with ScriptDatabase and ScriptOpen. The returned reference
    // stays valid when Cursors grows, since the vector moves only the pointers; it ends with
    // Cursors.clear().
    TDataCursor& OpenRemote() {
        TDataDirectory* games = Games();
        Cursors.push_back(std::make_unique<TDataCursor>(games));
        TDataCursor& cursor = *Cursors.back();
        cursor.SetTableName("Scores");
        cursor.Open();
        return cursor;
    }
    // The cast is unchecked and holds only while the remote side of Remote is a TRemoteClient.
    TRemoteClient& Client() { return static_cast<TRemoteClient&>(*Remote->GetRemoteSide()); }

    std::optional<test::TRemoteTableImages> Images;
    uint16_t RecordSize = 0;
    std::vector<std::unique_ptr<TDataCursor>> Cursors;
};

// The table's information comes with the first open of a table, by the rule of the server's
// version; a clone opens with the handle and information of the clone's reply.
class RemoteCursorOpen : public RemoteCursor, public ::testing::WithParamInterface<int64_t> {};

TEST_P(RemoteCursorOpen, OpensClonesClosesAndFreesFrameByFrame) {
    const int64_t version = GetParam();
    ScriptDatabase(version);
    ScriptOpen(version);
    // The clone request is sent under the original's handle and with its position, here still BOF;
    // the new handle 22 comes back as the first item of the reply.
    Peer.Expect(Request(REQUEST_CLONECURSOR, Position(0, true, false)));
    // Only a server below 30500 sends the information for a second open of the table.
    Peer.Send(Ok(TItems{Item<uint32_t>(22)} + (version < 30500 ? TableInfo(version) : TItems{}) +
                 State(0, 8, true, false) + TItems{Item<uint8_t>(NaturalOrder)}));
    // The clone goes first, matching clone.reset() before Cursors.clear() below. Swapping either
    // pair alone would send handle 21 where the peer expects 22.
    ScriptCloseAndFree(22);
    ScriptCloseAndFree();
    ScriptLogout();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    EXPECT_EQ(cursor.GetRemoteHandle(), CursorHandle);
    EXPECT_TRUE(cursor.IsOpen());
    EXPECT_EQ(cursor.GetCursorFieldCount(), 3);
    EXPECT_EQ(cursor.GetCursorRecordSize(), RecordSize);
    EXPECT_TRUE(cursor.IsNaturalOrder());
    // The cursor state: the cursor's position and count, the table's counters.
    EXPECT_TRUE(cursor.IsBof());
    EXPECT_FALSE(cursor.IsEof());
    EXPECT_EQ(cursor.GetRecNo(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 8);
    // The table holds 10 physical records of which 8 are live. Both counters come with the state,
    // apart from the cursor's own count, which a range can make smaller.
    EXPECT_EQ(cursor.GetTable()->GetPhysicalRecordCount(), 10);
    EXPECT_EQ(cursor.GetTable()->GetRecordCount(), 8);

    std::unique_ptr<TDataCursor> clone = cursor.Clone();
    EXPECT_EQ(clone->GetRemoteHandle(), 22u);
    EXPECT_TRUE(clone->IsOpen());
    EXPECT_EQ(clone->GetCursorFieldCount(), 3);
    clone.reset();
    Cursors.clear();
    Remote->Disconnect();
}

// One version below the limit of 30500, one exactly on it and one above.
INSTANTIATE_TEST_SUITE_P(ServerVersions, RemoteCursorOpen, ::testing::Values(30300, 30500, 30800));

// Next and prior read ahead: one request for the read-ahead count of records, kept across
// a request that does not move the cursor, dropped by one that does and by a read in the
// other direction.
TEST_F(RemoteCursor, ReadsAheadByTheSavedRequestHeader) {
    ScriptDatabase();
    ScriptOpen();
    // The count of 3 is the one given to SetReadAheadCount. The position sent is where the cursor
    // stands before the read.
    Peer.Expect(Request(REQUEST_GETNEXTRECORD, Position(0, true, false) + TItems{Item<int32_t>(3)}));
    Peer.Send(Ok(Entry(0, 1, 'a') + Entry(0, 2, 'b') + Entry(0, 3, 'c')));
    Peer.Expect(Request(REQUEST_FLUSHBUFFERS, {Item<uint32_t>(CursorHandle), Item<uint8_t>(0),
                                               Item<uint8_t>(0), Item<uint8_t>(1),
                                               Item<uint8_t>(0), Item<uint8_t>(0)}));
    Peer.Send(Ok());
    // The position is 2 although record 3 was already received: the cursor stands on the last
    // entry handed to the caller, not on the last one buffered. Sending 3 here would tell the
    // server of a record the caller has not seen.
    Peer.Expect(Request(REQUEST_SETTOBEGIN, Position(2, false, false)));
    Peer.Send(Ok(State(0, 8, true, false)));
    Peer.Expect(Request(REQUEST_GETNEXTRECORD, Position(0, true, false) + TItems{Item<int32_t>(3)}));
    // Two entries for three asked: the server stops at the end of the table and says so with an
    // entry of its own. It is still in the buffer when the prior read comes.
    Peer.Send(Ok(Entry(0, 1, 'a') + Entry(QUARNE_EOF, 1, 0)));
    Peer.Expect(Request(REQUEST_GETPRIORRECORD, Position(1, false, false) + TItems{Item<int32_t>(3)}));
    Peer.Send(Ok(Entry(QUARNE_BOF, 0, 0)));
    ScriptCloseAndFree();
    ScriptLogout();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    cursor.SetReadAheadCount(3);
    // The filler differs from all the scripted records, so the comparison after a read shows that
    // the whole buffer was written.
    TBytes record(RecordSize, 0xEE);
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
    EXPECT_EQ(record, Record('a'));
    EXPECT_EQ(cursor.GetRecNo(), 1);
    cursor.FlushBuffers(false, false, true, false, false);
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);  // from the buffer
    EXPECT_EQ(record, Record('b'));
    EXPECT_EQ(cursor.GetPhysicalRecNo(), 2);
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.IsBof());
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);  // 'c' was dropped: asked again
    EXPECT_EQ(record, Record('a'));
    // The other direction asks although the buffer still holds an entry.
    record.assign(RecordSize, 0xEE);
    EXPECT_EQ(cursor.GetPriorRecord(record.data()), QUARNE_BOF);
    // Even a read that ends at BOF fills the caller's buffer, here with the zeros of the entry's
    // record; none of the 0xEE bytes remain.
    EXPECT_EQ(record, TBytes(RecordSize, 0));
    EXPECT_TRUE(cursor.IsBof());
    Cursors.clear();
    Remote->Disconnect();
    // Three reads forward but two requests, since the second read was served from the buffer.
    EXPECT_EQ(CountOf(REQUEST_GETNEXTRECORD), 2);
}

TEST_F(RemoteCursor, PositionsReadsAndBookmarksFrameByFrame) {
    ScriptDatabase();
    ScriptOpen();
    Peer.Expect(Request(REQUEST_SETTORECNO, Position(0, true, false) + TItems{Item<int32_t>(5)}));
    Peer.Send(Ok(State(5, 8, false, false)));
    // A bookmark request names its target itself, so it carries the handle but no position. The
    // reply starts with a byte for whether the bookmark was found, ahead of the state.
    Peer.Expect(Request(REQUEST_SETTOBOOKMARK, {Item<uint32_t>(CursorHandle), Item<int32_t>(3),
                                                Item<uint8_t>(1), Item<uint8_t>(0)}));
    Peer.Send(Ok(TItems{Item<uint8_t>(1)} + State(3, 8, false, false)));
    // The caller's buffer travels with the request, hence Record('x'), and the reply replaces it
    // with Record('c'). The final 1 asks for the lock.
    Peer.Expect(Request(REQUEST_GETCURRECORD, Position(3, false, false) +
                                                  TItems{BytesItem(Record('x')), Item<uint8_t>(1)}));
    Peer.Send(Ok(TItems{Item<int16_t>(0)} + State(3, 8, false, false) +
                 TItems{BytesItem(Record('c'))}));
    // Two records laid end to end, with different bytes so that a wrong offset for the second
    // would show.
    TBytes block = Record('d');
    block.insert(block.end(), RecordSize, 'e');
    Peer.Expect(Request(REQUEST_READRECORDBLOCK, Position(3, false, false) + TItems{Item<int32_t>(4)}));
    Peer.Send(Ok(TItems{Item<int16_t>(QUARNE_EOF)} + State(5, 8, false, true) +
                 TItems{Item<int32_t>(2), BytesItem(block)}));
    Peer.Expect(Request(REQUEST_SETTOEND, Position(5, false, true)));
    Peer.Send(Ok(State(9, 9, false, true)));
    Peer.Expect(Request(REQUEST_REFRESH, Position(9, false, true)));
    Peer.Send(Ok(State(9, 12, false, true)));
    ScriptCloseAndFree();
    ScriptLogout();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    EXPECT_TRUE(cursor.SetToRecNo(5));
    EXPECT_EQ(cursor.GetRecNo(), 5);
    uint8_t bookmark[4] = {};
    // Taken from the cursor's state without a request. In natural order it is the record number in
    // four bytes, and the first of them is 5.
    cursor.GetBookmark(bookmark);
    EXPECT_EQ(bookmark[0], 5);
    const int32_t three = 3;
    EXPECT_TRUE(cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(&three), true, false));
    TBytes record = Record('x');
    EXPECT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    EXPECT_EQ(record, Record('c'));
    EXPECT_EQ(cursor.GetLockedRecordNo(), 3);  // the server's lock, marked here
    TBytes buffers(4u * RecordSize, 0);
    // The count goes in as the room in the buffers and comes out as the records read: 4 asked, 2
    // returned together with QUARNE_EOF. Only those two are compared afterwards.
    int32_t count = 4;
    EXPECT_EQ(cursor.ReadRecordBlock(count, buffers.data()), QUARNE_EOF);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buffers.begin()));
    EXPECT_TRUE(cursor.IsEof());
    cursor.SetToEnd();
    cursor.Refresh();
    // The refresh reply raises the count from 9 to 12 while the position stays at record 9.
    EXPECT_EQ(cursor.GetRecordCount(), 12);
    Cursors.clear();
    Remote->Disconnect();
}

// The index by name, a search, a range and the copy of the current record, each one
// request; the keys are built here, as a local cursor of the table builds them.
TEST_F(RemoteCursor, IndexSearchAndRangeFrameByFrame) {
    auto local = OpenCursor("Scores");
    const uint16_t keySize = local->GetKeySize();
    TBytes image(RecordSize, 0);
    image[4] = 1;
    image[5] = 7;
    TBytes key(MaxIndexKeySize), high(MaxIndexKeySize);
    // The same image is later given to Find and SetRange, so the key built here is the one their
    // requests must contain. The buffers start at the largest key size because the builder is
    // given no length; they are cut to keySize, the length that is sent.
    local->BuildKey(image.data(), key.data(), image.data());
    local->SetHighestKey(high.data());
    key.resize(keySize);
    high.resize(keySize);
    const TBytes none(keySize);
    // With an index active, the position key is an index key of keySize bytes instead of the
    // four-byte record number, so Position() no longer fits.
    const auto at = [&](const TBytes& k, bool bof, bool eof) {
        return TItems{Item<uint32_t>(CursorHandle), BytesItem(k), Item<uint8_t>(bof), Item<uint8_t>(eof)};
    };
    const auto state = [&](int32_t recNo, int32_t count, const TBytes& k, bool bof, bool eof) {
        TItems items = State(recNo, count, bof, eof);
        // State() puts a natural-order key into item 7; under an index the server returns the key
        // of the current entry there, and the next request must send it back.
        items[7] = BytesItem(k);
        return items;
    };
    ScriptDatabase();
    ScriptOpen();
    // This request still uses the natural-order position, because the old order holds until the
    // reply. The reply's first byte is the new index slot, and its state brings the first index
    // key, all zeros here.
    Peer.Expect(Request(REQUEST_SETINDEXNAME, Position(0, true, false) + TItems{TextItem("")}));
    Peer.Send(Ok(TItems{Item<uint8_t>(0)} + state(0, 8, none, true, false)));
    Peer.Expect(Request(REQUEST_FIND, at(none, true, false) + TItems{BytesItem(key), Item<int32_t>(1),
                                                                      Item<uint8_t>(0), Item<uint8_t>(0),
                                                                      Item<uint8_t>(1)}));
    Peer.Send(Ok(TItems{Item<uint8_t>(1)} + state(3, 8, key, false, false) + TItems{BytesItem(Record('f'))}));
    // The end not given: the highest key.
    Peer.Expect(Request(REQUEST_SETRANGE, at(key, false, false) + TItems{BytesItem(key), Item<int32_t>(1),
                                                                          BytesItem(high), Item<int32_t>(0)}));
    // Inside the range the count is 4 instead of 8, and the reset brings 8 back. The position key
    // stays the same in both states, so the requests that follow all start with at(key, false,
    // false).
    Peer.Send(Ok(state(1, 4, key, false, false)));
    Peer.Expect(Request(REQUEST_RESETRANGE, at(key, false, false)));
    Peer.Send(Ok(state(3, 8, key, false, false)));
    Peer.Expect(Request(REQUEST_CLONECURRECORD, at(key, false, false)));
    Peer.Send(Ok(TItems{Item<int16_t>(0)} + state(3, 8, key, false, false) + TItems{BytesItem(Record('g'))}));
    ScriptCloseAndFree();
    ScriptLogout();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    cursor.SetIndexName("");
    EXPECT_EQ(cursor.GetIndexSlotNumber(), 0);
    // The bookmark size follows the active order: the key size here, in place of the four bytes of
    // natural order.
    EXPECT_EQ(cursor.GetBookmarkSize(), keySize);
    TBytes out(RecordSize);
    EXPECT_TRUE(cursor.Find(false, image.data(), 1, false, 0, out.data()));
    EXPECT_EQ(out, Record('f'));
    EXPECT_EQ(cursor.GetRecNo(), 3);
    cursor.SetRange(false, image.data(), 1, nullptr, 0);
    EXPECT_TRUE(cursor.IsRangeActive());
    EXPECT_EQ(cursor.GetRecordCount(), 4);
    cursor.ResetRange();
    EXPECT_FALSE(cursor.IsRangeActive());
    EXPECT_EQ(cursor.CloneCurrentRecord(out.data()), 0);
    EXPECT_EQ(out, Record('g'));
    Cursors.clear();
    Remote->Disconnect();
}

// The server's callbacks during a cursor's request reach that cursor's handlers.
TEST_F(RemoteCursor, CallbacksOfARequestReachTheCursorsHandlers) {
    // Builds a callback frame: the common callback code, with the sub code as first item. The
    // items are taken by value because the sub code is inserted in front of them.
    auto callback = [this](uint16_t subCode, TItems items) {
        items.insert(items.begin(), Item<uint16_t>(subCode));
        return Request(QUARNE_REMOTECALLBACK, items);
    };
    ScriptDatabase();
    ScriptOpen();
    Peer.Expect(Request(REQUEST_SETTOBEGIN, Position(0, true, false)));
    // Progress expects no response, while the password and data-lost callbacks each wait for one
    // before the peer goes on. The state that follows them is the real reply to the set-to-begin
    // request.
    Peer.Send(callback(rcIndexProgress, {Item<uint16_t>(40)}));
    Peer.Send(callback(rcPassword, {}));
    Peer.Expect(Request(REQUEST_CALLBACKRESPONSE, {Item<uint8_t>(1)}));
    Peer.Send(callback(rcDataLost, {Item<uint8_t>(2), TextItem("Scores"), Item<uint8_t>(1),
                                    Item<uint8_t>(0)}));
    // The callback offers 1 and 0 as its last two bytes. The handler changes the first to 0 and
    // leaves the second, so the response is 0 and 0.
    Peer.Expect(Request(REQUEST_CALLBACKRESPONSE, {Item<uint8_t>(0), Item<uint8_t>(0)}));
    Peer.Send(Ok(State(0, 8, true, false)));
    ScriptCloseAndFree();
    ScriptLogout();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    // The handlers get this object by address, so it must outlive the request. Percent starts at
    // -1, which no progress value equals, to show a handler that was not called.
    struct TSeen {
        int Percent = -1;
        int Passwords = 0;
        std::string Lost;
    } seen;
    cursor.OnIndexProgress = {[](TDataCursor&, void* data, uint16_t percent) {
                                  static_cast<TSeen*>(data)->Percent = percent;
                              },
                              &seen};
    cursor.SetPasswordCallback(
        [](TDataCursor&, void* data) {
            ++static_cast<TSeen*>(data)->Passwords;
            return true;
        },
        &seen);
    cursor.OnDataLost = {[](TDataCursor&, void* data, uint8_t, const std::string& context,
                            uint8_t& goOn, uint8_t&) {
                             static_cast<TSeen*>(data)->Lost = context;
                             goOn = 0;
                         },
                         &seen};
    cursor.SetToBegin();
    // The handlers have run by the time SetToBegin returns, so their results can be checked
    // without waiting.
    EXPECT_EQ(seen.Percent, 40);
    EXPECT_EQ(seen.Passwords, 1);
    EXPECT_EQ(seen.Lost, "Scores");
    Cursors.clear();
    Remote->Disconnect();
}

// Replies whose counts and sizes do not fit what the client asked for: each is out of step,
// raises 15002 and closes the connection; the next request resumes the session.
TEST_F(RemoteCursor, RepliesThatDoNotFitRaise15002AndCloseTheConnection) {
    // Reply is called while the script is written, Call only after the peer has started. Both must
    // stand for the same request code, since the two loops below walk the list in the same order.
    struct TCase {
        const char* Name;
        uint16_t Code;
        std::function<TItems()> Reply;
        std::function<void(TDataCursor&, uint16_t recordSize)> Call;
    };
    auto current = [](TDataCursor& cursor, uint16_t size) {
        TBytes record(size);
        cursor.GetCurrentRecord(record.data(), false);
    };
    const std::vector<TCase> cases = {
        {"a record one byte short", REQUEST_GETCURRECORD,
         [this] {
             TBytes shortRecord = Record('s');
             shortRecord.pop_back();
             return TItems{Item<int16_t>(0)} + State(4, 8, false, false) +
                    TItems{BytesItem(shortRecord)};
         },
         current},
        {"a state item of the wrong width", REQUEST_SETTOBEGIN,
         [] {
             TItems state = State(4, 8, false, false);
             // The value 8 is unchanged and only its width differs, so the reply can be refused by
             // the item's size alone.
             state[2] = Item<int16_t>(8);
             return state;
         },
         [](TDataCursor& cursor, uint16_t) { cursor.SetToBegin(); }},
        {"a position key longer than its buffer", REQUEST_SETTOEND,
         [] {
             TItems state = State(4, 8, false, false);
             // One byte more than the largest key: copied as it is, it would run past the cursor's
             // key buffer.
             state[7] = BytesItem(TBytes(MaxIndexKeySize + 1, 1));
             return state;
         },
         [](TDataCursor& cursor, uint16_t) { cursor.SetToEnd(); }},
        {"table counters the table refuses", REQUEST_REFRESH,
         [] {
             TItems state = State(4, 8, false, false);
             // The table has 10 physical records, so 11 live ones contradict the other counter in
             // the same state.
             state[6] = Item<int32_t>(11);  // more live records than slots
             return state;
         },
         [](TDataCursor& cursor, uint16_t) { cursor.Refresh(); }},
        {"more records in a block than asked for", REQUEST_READRECORDBLOCK,
         [this] {
             // The count of 3 and the block of three records agree with each other. Only the
             // comparison with the 2 records asked for shows the mismatch, and it must come before
             // the copy, as the caller's buffer holds just two.
             TBytes three(3u * RecordSize, 'r');
             return TItems{Item<int16_t>(0)} + State(4, 8, false, false) +
                    TItems{Item<int32_t>(3), BytesItem(three)};
         },
         [](TDataCursor& cursor, uint16_t size) {
             TBytes buffers(2u * size);
             int32_t count = 2;
             cursor.ReadRecordBlock(count, buffers.data());
         }},
        {"read-ahead entries that end early", REQUEST_GETNEXTRECORD,
         [this] {
             TItems entries = Entry(0, 1, 'a') + Entry(0, 2, 'b');
             entries.pop_back();  // the second record is missing
             return entries;
         },
         [](TDataCursor& cursor, uint16_t size) {
             TBytes record(size);
             // The first entry is complete and is returned; the error comes with the second read,
             // because entries are decoded one at a time as the caller takes them.
             EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
             cursor.GetNextRecord(record.data());
         }},
    };
    ScriptDatabase();
    ScriptOpen();
    // The first case runs on the connection just opened. Each later one finds it closed by the
    // case before, so the peer first takes the reconnect and answers it, then receives the
    // request.
    for (size_t i = 0; i < cases.size(); ++i) {
        if (i > 0) {
            Peer.Drop();
            Peer.Expect(ReconnectFrame());
            Peer.Send(Frame(0, {}));
        }
        const uint16_t code = cases[i].Code;
        // Only the request code is compared, at bytes 4 and 5 with the low byte first. The
        // position in the frame depends on how much of the previous bad state the cursor had
        // taken. The code is captured by value because the check runs after this loop has ended.
        Peer.ExpectFrame([code](const TBytes& frame) {
            ASSERT_GE(frame.size(), 6u);
            EXPECT_EQ(frame[4] | frame[5] << 8, code);
        });
        Peer.Send(Ok(cases[i].Reply()));
        Peer.ExpectClosed();
    }
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    // Matches the two entries in the last case's reply.
    cursor.SetReadAheadCount(2);
    // One cursor serves all the cases, which shows that it stays usable after each failure: its
    // next call resumes the session and sends the request.
    for (const TCase& c : cases) {
        EXPECT_EQ(test::CodeOf([&] { c.Call(cursor, RecordSize); }), QUARNE_UNCOMPRESS) << c.Name;
        EXPECT_FALSE(Remote->Connected) << c.Name;
    }
    // Disconnecting before the cursors are destroyed keeps them from sending a close and free,
    // which the script does not contain. The other tests with an open cursor do it the other way
    // round.
    Remote->Disconnect();  // nothing left to tell the server
    Cursors.clear();
}

// An SQL result cursor reads its parameters, opens with the information of the same reply
// and takes the field descriptors, with the expressions of computed fields from 30800.
class RemoteResultCursor : public RemoteCursor, public ::testing::WithParamInterface<int64_t> {
protected:
    // Lists the reply in the order it is read: the cursor's parameters, the table information with
    // state and index byte, then the descriptor count and the descriptors. descriptorCount must
    // count the computed field too, so three table fields need 4.
    TItems ResultItems(int64_t version, uint16_t descriptorCount) const {
        TItems items = {Item<uint32_t>(31), TextItem("Scores"), Item<uint8_t>(0),
                        Item<uint8_t>(0),   Item<uint8_t>(1),   Item<uint8_t>(1),
                        Item<uint8_t>(0)};
        items = items + TableInfo(version) + State(0, 8, true, false) +
                TItems{Item<uint8_t>(NaturalOrder), Item<uint16_t>(descriptorCount)};
        for (const TBytes& d : Images->Descriptors) items.push_back(BytesItem(d));
        TFieldDescriptor computed;
        // The computed field starts as a copy of the table's second descriptor, the list being
        // counted from 0, and gets the next free field number after the table's three.
        computed.Load(Images->Descriptors[1].data());
        computed.FieldNumber = 4;
        computed.Name.Assign("LOUD_NAME");
        computed.Computed = 1;
        TBytes bytes(FieldDescriptorSize);
        computed.Store(bytes.data());
        items.push_back(BytesItem(bytes));
        // The expression follows its own descriptor as a length and the bytes of the tree.
        // Ordinary fields have no such items, so the reader must know from the descriptor whether
        // to expect them.
        if (version >= 30800) {
            TTokenTreePtr constant(NewToken());
            constant->Kind = ExpNodeKind::Constant;
            std::vector<uint8_t> tree;
            WriteTokenTreeWithLists(constant.get(), tree);
            items.push_back(Item<uint32_t>(static_cast<uint32_t>(tree.size())));
            items.push_back(BytesItem(tree));
        }
        return items;
    }
    // The reply to a request of the statements: the result cursor's items.
    void Exchange() {
        TWireChannel& wire = Client().Wire();
        wire.SetRequestCode(REQUEST_EXECUTESTMT);
        wire.ResetRequest();
        wire.FinishRequest();
        Client().SendAndReceive();
        Client().CheckReply();
    }
};

TEST_P(RemoteResultCursor, ReadsItsParametersInformationAndDescriptorsFromOneReply) {
    const int64_t version = GetParam();
    ScriptDatabase(version);
    Peer.Expect(Request(REQUEST_EXECUTESTMT, {}));
    Peer.Send(Ok(ResultItems(version, 4)));
    ScriptLogout();
    Peer.Start();

    TDataDirectory* games = Games();
    Cursors.push_back(std::make_unique<TDataCursor>(games, true));  // nothing sent
    TDataCursor& cursor = *Cursors.back();
    Exchange();
    // The next three reading calls share one reply and must keep this order, because each starts
    // where the one before stopped. Another request between them would replace the items still to
    // be read.
    cursor.ReadCursorParams();
    EXPECT_EQ(cursor.GetRemoteHandle(), 31u);
    EXPECT_TRUE(cursor.IsResultCursor());
    cursor.Open(true);
    cursor.ReadRemoteFieldDescriptors();
    // Nothing left over shows that the reader followed the version's layout: for 30700 no
    // expression was expected, for 30800 its length and bytes were taken.
    EXPECT_EQ(Client().Wire().ReplyBytesLeft(), 0u);
    EXPECT_EQ(cursor.GetCursorFieldCount(), 4);
    EXPECT_EQ(cursor.GetFieldDescriptor(4).Computed, 1);
    Cursors.clear();  // a result cursor sends no close and no free
    Remote->Disconnect();
}

// The last version tested without expressions and the first with them.
INSTANTIATE_TEST_SUITE_P(ServerVersions, RemoteResultCursor, ::testing::Values(30700, 30800));

TEST_F(RemoteCursor, MoreThan1024FieldDescriptorsRaise15002) {
    ScriptDatabase();
    Peer.Expect(Request(REQUEST_TABLEEXISTS, {Item<uint32_t>(DatabaseHandle), TextItem("T"),
                                              Item<uint8_t>(0)}));
    // The table-exists call reads only the leading byte. The 1025 stays unread on the wire, and
    // ReadRemoteFieldDescriptors then takes it as its descriptor count, one above the limit. No
    // descriptors follow it, so the count alone has to raise the error.
    Peer.Send(Ok({Item<uint8_t>(1), Item<uint16_t>(1025)}));
    Peer.ExpectClosed();
    Peer.Start();
    TDataDirectory* games = Games();
    Cursors.push_back(std::make_unique<TDataCursor>(games, true));
    EXPECT_TRUE(games->TableExists("T", false));
    EXPECT_EQ(test::CodeOf([&] { Cursors.back()->ReadRemoteFieldDescriptors(); }),
              QUARNE_UNCOMPRESS);
    EXPECT_FALSE(Remote->Connected);
    Remote->Disconnect();
    Cursors.clear();
}

// Posts and locks frame by frame, by the server's version: a post's BLOB list from 31100, the
// cancel request from 30900 (before it the edited record's unlock); the record marks follow
// the server's lock, and an append's identity comes from the state.
class RemoteCursorPosts : public RemoteCursor, public ::testing::WithParamInterface<int64_t> {};

TEST_P(RemoteCursorPosts, PostsAndLocksFrameByFrame) {
    const int64_t version = GetParam();
    // From 31100 the list is sent even when it is empty, as a count of 0; older servers get no
    // item at all.
    const TItems blobs = version >= 31100 ? TItems{Item<uint32_t>(0)} : TItems{};
    // The replies below all leave the cursor on record 3, so one position serves each request that
    // carries one.
    const TItems at3 = Position(3, false, false);
    ScriptDatabase(version);
    ScriptOpen(version);
    Peer.Expect(Request(REQUEST_SETTORECNO, Position(0, true, false) + TItems{Item<int32_t>(3)}));
    Peer.Send(Ok(State(3, 8, false, false)));
    Peer.Expect(Request(REQUEST_GETCURRECORD, at3 + TItems{BytesItem(Record('x')), Item<uint8_t>(1)}));
    Peer.Send(Ok(TItems{Item<int16_t>(0)} + State(3, 8, false, false) + TItems{BytesItem(Record('c'))}));
    Peer.Expect(Request(REQUEST_MODIFYRECORD, at3 + TItems{BytesItem(Record('c')), Item<uint8_t>(0),
                                                           Item<uint8_t>(1)} + blobs));
    Peer.Send(Ok(State(3, 8, false, false)));
    if (version >= 30900) {
        Peer.Expect(Request(REQUEST_CANCELRECORD, {Item<uint32_t>(CursorHandle)}));
    } else {
        // The older form names the record to unlock and carries the position; the newer cancel
        // request needs only the handle.
        Peer.Expect(Request(REQUEST_WRITEUNLOCKRECORD, at3 + TItems{Item<int32_t>(3)}));
    }
    Peer.Send(Ok());
    Peer.Expect(Request(REQUEST_APPENDRECORD, at3 + TItems{BytesItem(Record('a')), Item<uint8_t>(1)} + blobs));
    Peer.Send(Ok(State(3, 9, false, false)));
    Peer.Expect(Request(REQUEST_SUPPRESSAUTOINC, {Item<uint32_t>(CursorHandle), Item<uint8_t>(1)}));
    Peer.Send(Ok());
    Peer.Expect(Request(REQUEST_DELETERECORD, at3 + TItems{BytesItem(Record('c')), Item<uint8_t>(0)}));
    Peer.Send(Ok(State(3, 8, false, false)));
    Peer.Expect(Request(REQUEST_WRITELOCKTABLE, at3));
    Peer.Send(Ok(TItems{Item<uint8_t>(1)} + State(3, 8, false, false)));
    Peer.Expect(Request(REQUEST_WRITEUNLOCKTABLE, {Item<uint32_t>(CursorHandle)}));
    Peer.Send(Ok());
    ScriptCloseAndFree();
    ScriptLogout();
    Peer.Start();

    TDataCursor& cursor = OpenRemote();
    EXPECT_TRUE(cursor.SetToRecNo(3));
    TBytes record = Record('x');
    EXPECT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
    EXPECT_EQ(cursor.GetLockedRecordNo(), 3);
    cursor.ModifyRecord(record.data(), false, true);
    // The edit flag and the lock mark are separate: posting without unlock leaves both set for
    // record 3, and the cancel clears both, whichever of the two requests the version uses.
    EXPECT_EQ(cursor.GetLockedRecordNo(), 3) << "kept without unlock";
    EXPECT_TRUE(cursor.GetTable()->IsRecordInEdit(3));
    cursor.CancelRecord();
    EXPECT_EQ(cursor.GetLockedRecordNo(), 0);
    EXPECT_FALSE(cursor.GetTable()->IsRecordInEdit(3));
    TBytes fresh = Record('a');
    cursor.AppendRecord(fresh.data(), true);
    // The append writes into the caller's buffer. The request carried Record('a') as it was, and
    // the identity 10 was stored in it only after the reply.
    EXPECT_EQ(TDataCursor::GetRecordAutoInc(fresh.data()), 10) << "the state's last identity";
    cursor.SuppressAutoInc(true);
    EXPECT_TRUE(cursor.IsAutoIncSuppressed());
    cursor.DeleteRecord(record.data(), false);
    EXPECT_TRUE(cursor.LockTable());
    cursor.UnlockTable();
    Cursors.clear();
    Remote->Disconnect();
}

// 30800 has neither change, 30900 the cancel request alone, and 31100 the cancel request and the
// BLOB list.
INSTANTIATE_TEST_SUITE_P(ServerVersions, RemoteCursorPosts, ::testing::Values(30800, 30900, 31100));

}  // namespace
}  // namespace quarne
