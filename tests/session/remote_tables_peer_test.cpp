// The table requests of a remote cursor against the scripted peer: a definition item by item
// for servers before and after full-text parameters, and the flag that tells the server the
// client answers data-lost questions.
#include <gtest/gtest.h>

#include "engine/session/remote_callbacks.h"
#include "tests/session/remote_peer_test_support.h"

namespace quarne {
namespace {

using test::BytesItem;
using test::Item;
using test::TBytes;
using test::TextItem;
using TItems = std::vector<TBytes>;

// The peer hands out these two handles in its replies, and the requests that follow must carry
// them back. They differ, so a request sent with the wrong one does not match.
constexpr uint32_t DatabaseHandle = 9;
constexpr uint32_t CursorHandle = 21;

class RemoteTables : public test::RemotePeerTest {
protected:
    // Adds no handle of its own: the caller puts the database or cursor handle first among the
    // items.
    TBytes Request(uint16_t code, const TItems& items) const {
        return test::Frame(code, items, Compressed());
    }
    // Follows the order in which NewCursor makes the client talk: session, database, cursor. The
    // version also shapes the settings frame, which has a lock protocol item only from 30400 on.
    void ScriptCursor(int64_t version) {
        ScriptSession(version);
        Peer.Expect(OpenFrame("Games"));
        Peer.Send(Ok({Item<uint32_t>(DatabaseHandle)}));
        Peer.Expect(Request(REQUEST_CREATECURSOR, {Item<uint32_t>(DatabaseHandle)}));
        Peer.Send(Ok({Item<uint32_t>(CursorHandle)}));
    }
    // The free is expected when the test resets its cursor, the logout when TearDown frees the
    // session.
    void ScriptFreeAndLogout() {
        Peer.Expect(Request(REQUEST_FREECURSOR, {Item<uint32_t>(CursorHandle)}));
        Peer.Send(Ok());
        ScriptLogout();
    }
    std::unique_ptr<TDataCursor> NewCursor() {
        Remote->Connect();
        auto cursor = std::make_unique<TDataCursor>(Remote->OpenDataDirectory("Games", "", false));
        cursor->SetTableName("Scores");
        cursor->SetExclusive(true);
        return cursor;
    }
    // What every definition carries after the cursor's handle, name and in-memory flag, as
    // the cursor normalised it.
    static TItems DefinitionItems(const test::TTestDefinition& d, int64_t version) {
        // The last item counts the field descriptors that follow, so it must stay equal to the
        // size of d.Fields; 512 is the value the test also passes to ValidateTableDefinition.
        TItems items = {Item<uint16_t>(0),  Item<uint16_t>(0), Item<int16_t>(1), Item<int16_t>(2),
                        Item<uint8_t>(0),   TextItem(""),      TextItem("Scores"),
                        Item<uint16_t>(512), Item<uint16_t>(3)};
        for (const TFieldDescriptor& field : d.Fields) {
            TBytes bytes(FieldDescriptorSize);
            field.Store(bytes.data());
            items.push_back(BytesItem(bytes));
        }
        // Counts the secondary indexes only: with 1, two descriptors follow, slot 0 and slot 1.
        items.push_back(Item<uint8_t>(1));
        auto index = [&](int slot) {
            TBytes bytes(TIndexDescriptor::Size);
            d.Indexes[static_cast<size_t>(slot)].Store(bytes.data());
            items.push_back(BytesItem(bytes));
        };
        index(0);
        index(1);
        // For 30300 the definition ends with slot 1; for 30400 the full-text descriptor and three
        // more items follow.
        if (version >= 30400) {
            index(FullTextIndexSlot);
            // No stop-word list, the default sets.
            items.push_back(Item<int32_t>(-1));
            items.push_back(TextItem(""));
            items.push_back(TextItem(""));
        }
        return items;
    }
};

class RemoteTableDefinition : public RemoteTables, public ::testing::WithParamInterface<int64_t> {};

TEST_P(RemoteTableDefinition, CreateAndRestructureSendTheDefinitionItemByItem) {
    const int64_t version = GetParam();
    // Validation writes into the definition it is given, so these copies serve only to build the
    // expected frames; the calls below start from fresh ones and must reach the same bytes by
    // themselves.
    test::TTestDefinition created = test::TestDefinition(true);
    test::TTestDefinition changed = test::TestDefinition(true);
    // The definitions as the cursor leaves them once it checked them.
    {
        TDataCursor checker(Directory);
        for (test::TTestDefinition* d : {&created, &changed})
            checker.ValidateTableDefinition(0, 0, false, false, d->Indexes.data(), 1,
                                            d->Fields.data(), 3, 0, 512, "", false);
    }
    // Both requests begin with these items, but a create has one more byte before the definition
    // and a restructure has none.
    const TItems table = {Item<uint32_t>(CursorHandle), TextItem("Scores"), Item<uint8_t>(0)};
    ScriptCursor(version);
    Peer.Expect(Request(REQUEST_CREATETABLE,
                        test::With(test::With(table, {Item<uint8_t>(0)}),
                                   test::With(DefinitionItems(created, version),
                                              {Item<uint8_t>(0), Item<uint8_t>(1)}))));
    Peer.Send(Ok());
    // A cursor with a data-lost handler sets the first server flag.
    for (const uint8_t asks : {0, 1}) {
        // After the definition, -1 and the 1 behind it match the last two arguments of the
        // RestructureTable call below.
        Peer.Expect(Request(REQUEST_RESTRUCTURETABLE,
                            test::With(test::With(table, DefinitionItems(changed, version)),
                                       {Item<uint8_t>(0), Item<int32_t>(-1), Item<uint8_t>(1),
                                        Item<uint8_t>(asks), Item<uint8_t>(0)})));
        Peer.Send(Ok());
    }
    ScriptFreeAndLogout();
    Peer.Start();

    auto cursor = NewCursor();
    test::TTestDefinition d = test::TestDefinition(true);
    cursor->CreateTable(d.Info, false, d.Indexes.data(), 1, d.Fields.data(), 3, {}, true);
    // Runs in the order of the scripted asks values, 0 then 1. The handler stays set on the
    // cursor, so the pass without it has to come first.
    for (const bool handler : {false, true}) {
        // The handler can be empty because the peer answers at once and asks nothing; only its
        // being set changes the frame.
        if (handler)
            cursor->OnDataLost = {[](TDataCursor&, void*, uint8_t, const std::string&, uint8_t&,
                                     uint8_t&) {},
                                  nullptr};
        test::TTestDefinition r = test::TestDefinition(true);
        cursor->RestructureTable(r.Info, false, r.Indexes.data(), 1, r.Fields.data(), 3, {}, -1,
                                 true);
    }
    // Frees the cursor while its session still exists, so that the free request precedes the
    // logout.
    cursor.reset();
}

// One version on each side of the 30400 limit tested in DefinitionItems and ScriptSession.
INSTANTIATE_TEST_SUITE_P(ServerVersions, RemoteTableDefinition, ::testing::Values(30300, 30400));

}  // namespace
}  // namespace quarne
