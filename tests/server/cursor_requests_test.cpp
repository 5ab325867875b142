// The cursor requests byte for byte, as a raw client sends them to the real server: a
// table cursor's life cycle, and every malformed handle, name, key, bookmark and count
// refused with 11299 while the session goes on serving.
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/index_descriptor.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/navigation_test_support.h"

namespace quarne::test {
namespace {

// Sends hand-built request frames to the server and checks the reply items at their fixed
// positions. SetUp writes a table of five records through a local cursor, measures its record and
// key sizes, then logs a raw client in and keeps the database handle from which the tests make
// their cursors. Requests that need a position start with AtBegin's four items or a variant of
// them, and With appends what the request adds. StillServes reads the first record after a
// refusal, so a session or cursor damaged by a bad request shows at once.
class RawCursorRequests : public LocalOrRemote {
protected:
    void SetUp() override {
        // LocalDirectory() and Server() used below belong to the base fixture, so its own set-up
        // runs first.
        LocalOrRemote::SetUp();
        TTableLayout layout;
        // ID is auto-increment and the appends below set NAME alone, so the records get the ids 1
        // to 5 that the range and search at the end of the malformed test count on.
        layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                         Field(2, "NAME", FieldType::String, 20)};
        layout.Indexes = {TIndexLayout{"", {1}}, TIndexLayout{"ByName", {2}, {}, false}};
        CreateTable(*LocalDirectory(), "Scores", layout);
        TDataCursor writer(LocalDirectory());
        writer.SetTableName("Scores");
        writer.Open();
        // Both sizes are read while the writer is open in its opening index. The items sent later
        // must match them exactly: a key or record one byte off is refused.
        RecordSize = writer.GetCursorRecordSize();
        KeySize = writer.GetBookmarkSize();
        for (int n = 1; n <= 5; ++n)
            AppendWithKeys(writer, [&](uint8_t* image) { PutString(writer, image, 2, "N" + std::to_string(n)); });
        writer.Close(false);
        Client.Open(Server()->Port());
        // A fatal failure in SetUp makes the test framework skip the test body, so no test goes on
        // with a Database handle of 0.
        ASSERT_NE(Client.ConnectSession(), 0u);
        ASSERT_EQ(Client.Login("alice", "s3cret"), 0);
        TBytes reply;
        ASSERT_EQ(Client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
        Database = HandleOf(reply, 0);
    }
    // Reads a four-byte item as a number; the tests use it for record counts and record numbers
    // too. A missing item or one of another length gives 0, which no test accepts as a handle, and
    // the length check keeps the copy inside the item.
    static uint32_t HandleOf(const TBytes& reply, int index) {
        const TBytes item = ReplyItem(reply, index);
        uint32_t handle = 0;
        if (item.size() == 4) std::memcpy(&handle, item.data(), 4);
        return handle;
    }
    // Creates a cursor that has a handle but no table until OpenOn gives it one. The check is
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    uint32_t NewCursor() {
        TBytes reply;
        EXPECT_EQ(Client.Call(REQUEST_CREATECURSOR, {Item<uint32_t>(Database)}, &reply), 0);
        return HandleOf(reply, 0);
    }
    // Returns the result code instead of checking it, so that callers can expect a refusal as well
    // as success. The three flag items are part of the layout even when 0: an open without them is
    // refused.
    uint16_t OpenOn(uint32_t cursor, const std::string& table) {
        return Client.Call(REQUEST_OPENCURSOR, {Item<uint32_t>(cursor), TextItem(table), Item<uint8_t>(0),
                                                Item<uint8_t>(0), Item<uint8_t>(0)});
    }
    // The position items at the beginning, in the primary index's order (an open's).
    std::vector<TBytes> AtBegin(uint32_t cursor) const {
        // The third item, 1, puts the position before the first record, and the fourth is EOF. The
        // key item must have KeySize bytes even here. A position on a record sends that record's
        // key with both flags 0.
        return {Item<uint32_t>(cursor), BytesItem(TBytes(KeySize)), Item<uint8_t>(1), Item<uint8_t>(0)};
    }
    // Takes the items by value, so the list passed in stays as it was and can start several
    // requests. The added items follow in the order given, which is their order in the frame.
    static std::vector<TBytes> With(std::vector<TBytes> items, const std::vector<TBytes>& more) {
        items.insert(items.end(), more.begin(), more.end());
        return items;
    }
    // The session still serves: a read of the first record on cursor.
    void StillServes(uint32_t cursor) {
        // The position is sent with the read, so the check works wherever the last request left
        // the cursor, and it leaves the server's cursor on the first record. The call's code says
        // that the request was accepted; the reply's first item is the result of the read itself.
        TBytes reply;
        ASSERT_EQ(Client.Call(REQUEST_GETNEXTRECORD, With(AtBegin(cursor), {Item<int32_t>(1)}), &reply), 0);
        EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    }

    TRawClient Client;
    // The handle of "Games" in this session. Cursors made from it last until the session's last
    // handle of that database is closed.
    uint32_t Database = 0;
    uint32_t RecordSize = 0;
    // The length of a key in the opening index, for positions, bookmarks and search keys alike.
    // The malformed cases subtract or add 1 to it.
    uint16_t KeySize = 0;
};

// Takes handles through their states: created, open, closed, open again, freed, and gone with the
// database. A closed cursor answers QUARNE_TABLENOTOPEN because its handle is still known; a freed
// one answers QUARNE_REMOTEINVREQUEST like a handle never given out. The first cursor stays open
// throughout, to show that ending the second does not touch it.
TEST_P(RawCursorRequests, ALifeCycleByHand) {
    const uint32_t cursor = NewCursor();
    ASSERT_NE(cursor, 0u);
    TBytes reply;
    ASSERT_EQ(Client.Call(REQUEST_OPENCURSOR, {Item<uint32_t>(cursor), TextItem("Scores"), Item<uint8_t>(0),
                                               Item<uint8_t>(0), Item<uint8_t>(0)}, &reply), 0);
    // The first open brings the table information before the state; the slot ends it.
    EXPECT_EQ(ReplyItem(reply, 0).size(), 1u);  // read-only
    StillServes(cursor);
    // A second cursor's open has no table information: the state and the slot alone.
    const uint32_t second = NewCursor();
    ASSERT_EQ(Client.Call(REQUEST_OPENCURSOR, {Item<uint32_t>(second), TextItem("Scores"), Item<uint8_t>(0),
                                               Item<uint8_t>(0), Item<uint8_t>(0)}, &reply), 0);
    // With nothing before it the state fills items 0 to 9: the count is at 2, the position key at
    // 7, and the slot follows at 10. Whatever a reply puts in front moves all of these: a clone's
    // handle takes item 0, so its count is at 1 + 2 = 3.
    EXPECT_EQ(ReplyItem(reply, 2).size(), 4u);   // the record count
    EXPECT_EQ(HandleOf(reply, 2), 5u);
    EXPECT_EQ(ReplyItem(reply, 7).size(), KeySize);  // the position key
    EXPECT_EQ(ReplyItem(reply, 10), TBytes{0});       // the index slot, the last item
    EXPECT_TRUE(ReplyItem(reply, 11).empty());
    // A clone's reply: its handle, then as an open's.
    ASSERT_EQ(Client.Call(REQUEST_CLONECURSOR, AtBegin(second), &reply), 0);
    const uint32_t clone = HandleOf(reply, 0);
    EXPECT_NE(clone, 0u);
    EXPECT_EQ(HandleOf(reply, 3), 5u);
    StillServes(clone);
    // Closed, a cursor keeps its handle but moves no more: 10032 until it opens again.
    EXPECT_EQ(Client.Call(REQUEST_CLOSECURSOR, {Item<uint32_t>(second)}), 0);
    EXPECT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(second)), QUARNE_TABLENOTOPEN);
    // All five flags are there, so the code that comes back is about the closed cursor and not
    // about the layout; with four flags the request is refused as malformed.
    EXPECT_EQ(Client.Call(REQUEST_FLUSHBUFFERS, {Item<uint32_t>(second), Item<uint8_t>(0), Item<uint8_t>(0),
                                                 Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}),
              QUARNE_TABLENOTOPEN);
    // Closing a closed cursor succeeds and changes nothing, unlike freeing a freed one below.
    EXPECT_EQ(Client.Call(REQUEST_CLOSECURSOR, {Item<uint32_t>(second)}), 0);
    EXPECT_EQ(OpenOn(second, "Scores"), 0);
    // An open cursor is not opened again.
    EXPECT_EQ(OpenOn(second, "Scores"), QUARNE_TABLEOPEN);
    // Freed, its handle is gone.
    EXPECT_EQ(Client.Call(REQUEST_FREECURSOR, {Item<uint32_t>(second)}), 0);
    EXPECT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(second)), QUARNE_REMOTEINVREQUEST);
    EXPECT_EQ(Client.Call(REQUEST_FREECURSOR, {Item<uint32_t>(second)}), QUARNE_REMOTEINVREQUEST);
    StillServes(cursor);
    // The cursors go with their database's last handle: the table is free again.
    TBytes again;
    // A second handle on the same database. Closing it leaves Database open, so the cursors must
    // survive; only the close of Database after it takes them away.
    ASSERT_EQ(Client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &again), 0);
    ASSERT_EQ(Client.Call(REQUEST_CLOSEDATADIR, {Item<uint32_t>(HandleOf(again, 0))}), 0);
    StillServes(cursor);
    ASSERT_EQ(Client.Call(REQUEST_CLOSEDATADIR, {Item<uint32_t>(Database)}), 0);
    EXPECT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(cursor)), QUARNE_REMOTEINVREQUEST);
    EXPECT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(clone)), QUARNE_REMOTEINVREQUEST);
    // An exclusive open needs the table to itself. It succeeds only if the server has let go of
    // the cursors that were never closed by a request of their own, the first one and the clone.
    TDataCursor exclusive(LocalDirectory());
    exclusive.SetTableName("Scores");
    exclusive.SetExclusive(true);
    exclusive.Open();
    EXPECT_TRUE(exclusive.IsOpen());
}

TEST_P(RawCursorRequests, MalformedRequestsAreRefusedAndChangeNothing) {
    const uint32_t cursor = NewCursor();
    ASSERT_EQ(OpenOn(cursor, "Scores"), 0);
    // Created but not opened. The bad names are tried on this cursor, because an open one would
    // answer QUARNE_TABLEOPEN and hide whether the name was refused.
    const uint32_t closed = NewCursor();
    const TBytes record(RecordSize);
    // One request: the text shown when it fails, the request code, and all its items from the
    // handle on.
    struct TCase {
        const char* What;
        uint16_t Code;
        std::vector<TBytes> Items;
    };
    // Lengths are computed from KeySize and RecordSize, so these cases stay one byte off if the
    // layout changes. Some handles are real but of the wrong kind, such as the database's where a
    // cursor's is due, and cursor + 100 stands for one that was never given out.
    const TCase malformed[] = {
        {"a create on no database", REQUEST_CREATECURSOR, {Item<uint32_t>(cursor)}},
        {"a create with a cursor's handle", REQUEST_CREATECURSOR, {Item<uint32_t>(0)}},
        {"an open on the database's handle", REQUEST_OPENCURSOR,
         {Item<uint32_t>(Database), TextItem("Scores"), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"a name up the tree", REQUEST_OPENCURSOR,
         {Item<uint32_t>(closed), TextItem("../games/Scores"), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"a name with a slash", REQUEST_OPENCURSOR,
         {Item<uint32_t>(closed), TextItem("x/Scores"), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"a name with a backslash", REQUEST_OPENCURSOR,
         {Item<uint32_t>(closed), TextItem("x\\Scores"), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"an open without its flags", REQUEST_OPENCURSOR, {Item<uint32_t>(closed), TextItem("Scores")}},
        {"a handle of two bytes", REQUEST_SETTOBEGIN,
         {Item<uint16_t>(1), Item<uint32_t>(0), Item<uint8_t>(1), Item<uint8_t>(0)}},
        {"a position key a byte short", REQUEST_SETTOBEGIN,
         {Item<uint32_t>(cursor), BytesItem(TBytes(KeySize - 1u)), Item<uint8_t>(1), Item<uint8_t>(0)}},
        {"a position key a byte long", REQUEST_SETTOEND,
         {Item<uint32_t>(cursor), BytesItem(TBytes(KeySize + 1u)), Item<uint8_t>(1), Item<uint8_t>(0)}},
        {"no EOF", REQUEST_SETTOBEGIN, {Item<uint32_t>(cursor), BytesItem(TBytes(KeySize)), Item<uint8_t>(1)}},
        {"an item too many", REQUEST_REFRESH, With(AtBegin(cursor), {Item<uint8_t>(0)})},
        {"a negative read-ahead", REQUEST_GETNEXTRECORD, With(AtBegin(cursor), {Item<int32_t>(-1)})},
        {"a block beyond a frame", REQUEST_READRECORDBLOCK, With(AtBegin(cursor), {Item<int32_t>(INT32_MAX)})},
        {"a record one byte short", REQUEST_GETCURRECORD,
         With(AtBegin(cursor), {BytesItem(TBytes(RecordSize - 1)), Item<uint8_t>(0)})},
        {"a bookmark a byte short", REQUEST_SETTOBOOKMARK,
         {Item<uint32_t>(cursor), BytesItem(TBytes(KeySize - 1u)), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"a bookmark of 523 bytes", REQUEST_SETTOBOOKMARK,
         {Item<uint32_t>(cursor), BytesItem(TBytes(523)), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"a record number of 2 bytes", REQUEST_SETTORECNO, With(AtBegin(cursor), {Item<uint16_t>(2)})},
        {"four flags for five", REQUEST_FLUSHBUFFERS,
         {Item<uint32_t>(cursor), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}},
        {"a search key a byte short", REQUEST_FIND,
         With(AtBegin(cursor), {BytesItem(TBytes(KeySize - 1u)), Item<int32_t>(1), Item<uint8_t>(0),
                                Item<uint8_t>(0), Item<uint8_t>(1)})},
        {"a search key of 523 bytes", REQUEST_FIND,
         With(AtBegin(cursor), {BytesItem(TBytes(523)), Item<int32_t>(1), Item<uint8_t>(0), Item<uint8_t>(0),
                                Item<uint8_t>(1)})},
        {"a search without its record flag", REQUEST_FIND,
         With(AtBegin(cursor), {BytesItem(TBytes(KeySize)), Item<int32_t>(1), Item<uint8_t>(0), Item<uint8_t>(0)})},
        {"a range end a byte long", REQUEST_SETRANGE,
         With(AtBegin(cursor), {BytesItem(TBytes(KeySize)), Item<int32_t>(1), BytesItem(TBytes(KeySize + 1u)),
                                Item<int32_t>(1)})},
        {"a range start of no bytes", REQUEST_SETRANGE,
         With(AtBegin(cursor), {BytesItem({}), Item<int32_t>(1), BytesItem(TBytes(KeySize)), Item<int32_t>(1)})},
        {"an index name of 256 characters", REQUEST_SETINDEXNAME,
         With(AtBegin(cursor), {BytesItem(TBytes(256, 'a'))})},
        {"another cursor that is none", REQUEST_SETTOCURSOR, With(AtBegin(cursor), AtBegin(Database))},
        {"another cursor's key a byte short", REQUEST_SETTOCURSOR,
         With(AtBegin(cursor), {Item<uint32_t>(cursor), BytesItem(TBytes(KeySize - 1u)), Item<uint8_t>(1),
                                Item<uint8_t>(0)})},
        {"a record copy with an item too many", REQUEST_CLONECURRECORD, With(AtBegin(cursor), {Item<uint8_t>(0)})},
        {"a clone of an unknown handle", REQUEST_CLONECURSOR, AtBegin(cursor + 100)},
        {"a close of the database's handle", REQUEST_CLOSECURSOR, {Item<uint32_t>(Database)}},
        {"a free of the database's handle", REQUEST_FREECURSOR, {Item<uint32_t>(Database)}},
    };
    // The checks do not stop the loop, so one run reports every case that fails, by its text. The
    // valid read after each case ties any damage to the request just sent.
    for (const TCase& item : malformed) {
        EXPECT_EQ(Client.Call(item.Code, item.Items), QUARNE_REMOTEINVREQUEST) << item.What;
        StillServes(cursor);
    }
    // Keys of the right size are served: the range of ids 2..4 holds three records.
    TBytes reply;
    // Lets a local cursor build the key of an id, so that its bytes are the engine's own and not a
    // copy of the format kept here. The id goes into bytes 5 to 8 of an otherwise zeroed record
    // image.
    const auto idKey = [&](int32_t id) {
        TDataCursor probe(LocalDirectory());
        probe.SetTableName("Scores");
        probe.Open();
        std::vector<uint8_t> image(probe.GetCursorRecordSize()), key(MaxIndexKeySize);
        std::memcpy(image.data() + 5, &id, 4);
        probe.BuildKey(image.data(), key.data(), image.data());
        // The buffer is made for the longest key; cut to KeySize it has the length that the server
        // accepts.
        key.resize(KeySize);
        return BytesItem(key);
    };
    ASSERT_EQ(Client.Call(REQUEST_SETRANGE, With(AtBegin(cursor), {idKey(2), Item<int32_t>(1), idKey(4), Item<int32_t>(1)}),
                          &reply), 0);
    // Both ends belong to the range: ids 2, 3 and 4 are three of the five records.
    EXPECT_EQ(HandleOf(reply, 2), 3u);  // the record count of the state
    ASSERT_EQ(Client.Call(REQUEST_FIND, With(AtBegin(cursor), {idKey(3), Item<int32_t>(1), Item<uint8_t>(0),
                                                                Item<uint8_t>(0), Item<uint8_t>(1)}), &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), TBytes{1});                 // found
    // The found flag takes item 0 and moves the state to items 1 to 10, so the record is item 11.
    // It comes because the last flag of the request asked for it.
    EXPECT_EQ(ReplyItem(reply, 11).size(), RecordSize);        // the record, after the state
    ASSERT_EQ(Client.Call(REQUEST_RESETRANGE, AtBegin(cursor), &reply), 0);
    // With the range lifted all five records count again.
    EXPECT_EQ(HandleOf(reply, 2), 5u);

    // The closed cursor opens as it should after its refused opens.
    EXPECT_EQ(OpenOn(closed, "Scores"), 0);
    // Another session's handles are none of this one's.
    TRawClient other(Server()->Port());
    ASSERT_NE(other.ConnectSession(), 0u);
    // The same user logs in, so it is the session that makes the handle unknown and not the
    // account.
    ASSERT_EQ(other.Login("alice", "s3cret"), 0);
    EXPECT_EQ(other.Call(REQUEST_SETTOBEGIN, AtBegin(cursor)), QUARNE_REMOTEINVREQUEST);
    EXPECT_EQ(other.Call(REQUEST_FREECURSOR, {Item<uint32_t>(cursor)}), QUARNE_REMOTEINVREQUEST);
    // The other session's attempt to free the cursor had no effect on its owner.
    StillServes(cursor);
}

// The server's cursor stands where the client says before it moves, also when a request left
// it before the first record: the client's key of the first record is that record.
TEST_P(RawCursorRequests, APositionKeyPutsTheServersCursorOnItsRecord) {
    const uint32_t cursor = NewCursor();
    ASSERT_EQ(OpenOn(cursor, "Scores"), 0);
    TBytes reply;
    // A read's reply starts with its two-byte result, so the state is items 1 to 10 and the record
    // is item 11. The record number is therefore at 1 and the position key at 1 + 7 = 8.
    ASSERT_EQ(Client.Call(REQUEST_GETNEXTRECORD, With(AtBegin(cursor), {Item<int32_t>(1)}), &reply), 0);
    const TBytes first = ReplyItem(reply, 8);  // the position key of the first record
    const TBytes record = ReplyItem(reply, 11);
    ASSERT_EQ(first.size(), KeySize);
    // Moves the server's cursor off the record, so that only the key in the next request can bring
    // it back.
    ASSERT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(cursor)), 0);
    // Both flags are 0, so the position is the record that the key names and not one of the two
    // ends.
    const std::vector<TBytes> onFirst = {Item<uint32_t>(cursor), BytesItem(first), Item<uint8_t>(0),
                                         Item<uint8_t>(0)};
    ASSERT_EQ(Client.Call(REQUEST_GETCURRECORD, With(onFirst, {BytesItem(TBytes(RecordSize)), Item<uint8_t>(0)}),
                          &reply),
              0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    // The same bytes as the first read brought: the key alone led the server back to the record.
    EXPECT_EQ(ReplyItem(reply, 11), record);
    // From there the next record is the second.
    ASSERT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(cursor)), 0);
    ASSERT_EQ(Client.Call(REQUEST_GETNEXTRECORD, With(onFirst, {Item<int32_t>(1)}), &reply), 0);
    // If the server had gone on from its own place before the first record, this would be record
    // 1.
    EXPECT_EQ(HandleOf(reply, 1), 2u);  // its record number
}

// Raw frames go to the server only.
INSTANTIATE_TEST_SUITE_P(Server, RawCursorRequests, testing::Values(TWhere::Remote), WhereName);

}  // namespace
}  // namespace quarne::test
