// The cursor's table operations on a local directory and through the server: creating a
// table from a definition, deleting and renaming it, and what they refuse; the rights each
// change needs on the server; definitions and names a raw client sends malformed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/wire/request_codes.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

using TableOperations = LocalOrRemote;

// Makes the test table under whatever name the cursor already has. Naming the cursor and making it
// exclusive are left to the caller, because the tests below rely on a refusal when exclusive
// access is missing. With overwrite left false an existing table is refused and not replaced;
// passing true is how a test replaces one on purpose.
void Create(TDataCursor& cursor, bool overwrite = false) {
    TTestDefinition definition = TestDefinition(true);
    // The arrays go in as bare pointers into definition, so that local must stay alive until the
    // call returns. The first false says that the table does have a primary index.
    cursor.CreateTable(definition.Info, false, definition.Indexes.data(), definition.SecondaryCount,
                       definition.Fields.data(), static_cast<int>(definition.Fields.size()), {},
                       overwrite);
}

// One table is carried through the whole test, so the steps depend on their order: each starts
// from the name and the open or closed state the one before left.
TEST_P(TableOperations, CreateDeleteAndRenameThroughTheCursor) {
    TDataDirectory* directory = Directory();
    TDataCursor cursor(directory);
    cursor.SetTableName("Games");
    cursor.SetExclusive(true);
    Create(cursor);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_TRUE(directory->TableExists("Games", false));
    EXPECT_EQ(CodeOf([&] { Create(cursor); }), QUARNE_TABLEEXISTS);
    // No refusal is expected here: CreateTable left the cursor closed, still exclusive and still
    // named "Games", so the same cursor can replace its own table.
    Create(cursor, true);

    cursor.RenameTable("Played");
    EXPECT_FALSE(directory->TableExists("Games", false));
    // Looks at the file itself and not through the directory object, so a rename known only to the
    // session would not pass.
    EXPECT_TRUE(std::filesystem::exists(Folder() + "/Played.DAT"));
    TDataCursor played(directory);
    played.SetTableName("Played");
    played.Open();
    // Two refusals are told apart here. The cursor that has the table open itself gets
    // QUARNE_TABLEOPEN; a second, closed cursor gets the access error because the first one still
    // holds the files.
    EXPECT_EQ(CodeOf([&] { played.DeleteTable(); }), QUARNE_TABLEOPEN);
    TDataCursor other(directory);
    other.SetTableName("Played");
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), QUARNE_OSEACCES) << "in use";
    // This must come before the next delete, which succeeds only once nobody has the table open.
    played.Close(false);
    other.DeleteTable();
    EXPECT_FALSE(directory->TableExists("Played", false));
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), QUARNE_OSENOENT);
}

// The cursor is shared until told otherwise, which gives the first refusal. It is then made
// exclusive before it is made read-only, so the second refusal can only come from read-only. The
// last check covers both attempts.
TEST_P(TableOperations, CreatingNeedsAnExclusiveWritableCursor) {
    TDataCursor shared(Directory());
    shared.SetTableName("Games");
    EXPECT_EQ(CodeOf([&] { Create(shared); }), QUARNE_NEEDEXCLACCESS);
    shared.SetExclusive(true);
    shared.SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { Create(shared); }), QUARNE_OSEACCES);
    EXPECT_FALSE(Directory()->TableExists("Games", false));
}

// An encrypted table's header is read before it is renamed or deleted: without its password
// the cursor asks its password callback (through the server: a callback answered by the
// client, which adds the password to its session meanwhile), and a refusal is 10498.
TEST_P(TableOperations, RenamingAndDeletingAnEncryptedTableAskForItsPassword) {
    TTableInfo info;
    info.Encrypted = true;
    info.Password = "Sesame";
    CreateTestTable(*LocalDirectory(), "Vault", info);
    TDataCursor cursor(Directory());
    cursor.SetTableName("Vault");
    // No callback is set yet and the cursor's session has not been given the password, so there is
    // nobody to ask and the rename fails at once.
    EXPECT_EQ(CodeOf([&] { cursor.RenameTable("Safe"); }), QUARNE_NOTSUFFTABLERIGHTS);
    int asked = 0;
    // The callback captures nothing, so its state travels through the untyped pointer. The cursor
    // keeps that pointer, which is why setting Supply later changes the answer without registering
    // the callback again.
    struct TAnswer {
        int* Asked;
        bool Supply;
    } answer{&asked, false};
    auto ask = [](TDataCursor& c, void* data) {
        auto& a = *static_cast<TAnswer*>(data);
        ++*a.Asked;
        // The password has to be in the session before true is returned, since the return value
        // only says whether to go on.
        if (a.Supply) c.GetSession()->AddPassword("Sesame");
        return a.Supply;
    };
    cursor.SetPasswordCallback(ask, &answer);
    EXPECT_EQ(CodeOf([&] { cursor.RenameTable("Safe"); }), QUARNE_NOTSUFFTABLERIGHTS);
    // Traces the calls: the refused rename asks once and is not retried, the successful one brings
    // the count to 2, and the delete leaves it at 2.
    EXPECT_EQ(asked, 1);
    answer.Supply = true;
    cursor.RenameTable("Safe");
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Directory()->TableExists("Safe", false));
    cursor.SetTableName("Safe");
    cursor.DeleteTable();
    EXPECT_EQ(asked, 2) << "the session holds the password now";
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/Safe.DAT"));
}

QUARNE_LOCAL_AND_REMOTE(TableOperations);

// Each table change needs the user's right on the database as the same change by a statement
// does: a user holding every right but that one is refused with 11288 and the table is left
// byte for byte as it was.
class RemoteTableRights : public testing::Test {
protected:
    // The order matters: the table is made locally before the server starts, and the configuration
    // and its users must be complete on disk by the time the server process reads them.
    void SetUp() override {
        std::filesystem::create_directory(Temp.File("games"));
        StartEngine();
        CreateTestTable(*DefaultEngineSession()->OpenDataDirectory("", Temp.File("games")),
                        "Scores", {}, false, true);
        std::ofstream config(Temp.File("quarne-server.conf"));
        config << "port = 0\nlogin-delay = 20\ndatabase Games = games\n";
        for (const auto& [user, lacking] : Users) {
            std::string words;
            // Writes each right except the missing one. For "nocreate" the line becomes "read
            // insert update delete alter drop", so a refusal can only come from the absent word.
            for (const char* right : {"read", "insert", "update", "delete", "create", "alter", "drop"})
                if (lacking != right) words += std::string(right) + " ";
            config << "rights " << user << " Games = " << words << "\n";
        }
        // Flushes the file now, because AddServerUser and the server open it by path while this
        // stream is still in scope.
        config.close();
        for (const auto& entry : Users)
            ASSERT_EQ(AddServerUser(Temp.File("quarne-server.conf"), entry.first, "s3cret"), 0);
        Process = std::make_unique<TServerProcess>(Temp, Temp.File("quarne-server.conf"));
        ASSERT_GT(Process->Port(), 0) << Process->Log();
    }
    // The sessions are freed while their server is still running, and the engine is stopped last
    // because they belong to it.
    void TearDown() override {
        for (TDataSession* session : Sessions) FreeEngineSession(session);
        Process.reset();
        StopEngine();
    }
    // Opens a new session for each call and records it for TearDown to free. The remote settings
    // must be in place before OpenDataDirectory, which is given the database's name and no folder.
    TDataDirectory* GamesAs(const std::string& user) {
        TDataSession* session = CreateEngineSession(0);
        Sessions.push_back(session);
        session->SetRemote(true);
        session->RemotePort = Process->Port();
        session->RemoteUser = user;
        session->RemotePassword = "s3cret";
        return session->OpenDataDirectory("Games", "");
    }
    // Maps each file name to its bytes, so comparing two results finds changed, added and removed
    // files alike, whatever order the folder is listed in.
    std::map<std::string, std::vector<uint8_t>> Files() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& entry : std::filesystem::directory_iterator(Temp.File("games"))) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
        }
        return files;
    }

    // The key is the user and the value is the one right withheld from that user.
    const std::map<std::string, std::string> Users = {
        {"nocreate", "create"}, {"noalter", "alter"}, {"nodrop", "drop"}, {"nodelete", "delete"}};
    TTempDir Temp;
    std::unique_ptr<TServerProcess> Process;
    std::vector<TDataSession*> Sessions;
};

TEST_F(RemoteTableRights, EachChangeNeedsItsRight) {
    // Returns an exclusive cursor that is not opened. Without exclusive access a change could be
    // refused for that reason, which would hide the refusal over rights.
    auto closed = [](TDataDirectory* games, const std::string& table) {
        auto cursor = std::make_unique<TDataCursor>(games);
        cursor->SetTableName(table);
        cursor->SetExclusive(true);
        return cursor;
    };
    // For changes made on an open table. The returned cursor is a temporary in each case, so it is
    // destroyed even when the change throws, and the table is free again for the next case.
    auto opened = [&](TDataDirectory* games) {
        auto cursor = closed(games, "Scores");
        cursor->Open();
        return cursor;
    };
    TIndexDescriptor byId;
    byId.Name = "ById";
    byId.FieldNumbers[0] = 1;
    struct TCase {
        const char* What;
        const char* User;
        std::function<void(TDataDirectory*)> Change;
    };
    // Pairs each change with the right it depends on, which is not always the obvious one: adding
    // an index needs create, deleting one needs drop, renaming and restructuring need alter, and
    // emptying the table needs delete.
    const TCase cases[] = {
        {"create", "nocreate", [&](TDataDirectory* g) { Create(*closed(g, "Fresh")); }},
        {"add an index", "nocreate", [&](TDataDirectory* g) { opened(g)->AddIndex(byId); }},
        {"restructure", "noalter",
         [&](TDataDirectory* g) {
             TTestDefinition d = TestDefinition(false);
             closed(g, "Scores")->RestructureTable(d.Info, false, d.Indexes.data(), 0,
                                                   d.Fields.data(), 3, {}, -1, true);
         }},
        {"rename", "noalter", [&](TDataDirectory* g) { closed(g, "Scores")->RenameTable("Other"); }},
        {"delete an index", "nodrop",
         [&](TDataDirectory* g) { opened(g)->DeleteIndex("ByName", true); }},
        {"delete", "nodrop", [&](TDataDirectory* g) { closed(g, "Scores")->DeleteTable(); }},
        {"empty", "nodelete", [&](TDataDirectory* g) { opened(g)->EmptyTable(); }},
    };
    // Taken once, before the first case, so damage from one case also shows in every later
    // comparison.
    const auto before = Files();
    for (const TCase& c : cases) {
        TDataDirectory* games = GamesAs(c.User);
        EXPECT_EQ(CodeOf([&] { c.Change(games); }), QUARNE_REMOTENOTAUTH) << c.What;
        EXPECT_EQ(Files(), before) << c.What;
    }
}

// What a raw client sends malformed in a table request is refused with 11299 before anything
// runs; a data-lost question answered with another request ends the restructure with 11285
// and the table as it was; the session serves on.
class RawTableRequests : public testing::Test {
protected:
    // Prepares everything up to an open server cursor. The user holds all rights, so the refusals
    // tested below come from the form of a request and not from missing permission.
    void SetUp() override {
        std::filesystem::create_directory(Temp.File("games"));
        StartEngine();
        TDataDirectory* local = DefaultEngineSession()->OpenDataDirectory("", Temp.File("games"));
        CreateTestTable(*local, "Scores", {}, false, true);
        {
            // The block ends the local cursor's life before the server starts, so nothing in this
            // process still holds "Scores" open.
            TDataCursor writer(local);
            writer.SetTableName("Scores");
            writer.Open();
            AppendRecord(writer, "Ann");
            writer.Close(false);
        }
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before AddServerUser opens it.
        std::ofstream(Temp.File("quarne-server.conf"))
            << "port = 0\nlogin-delay = 20\ndatabase Games = games\nrights alice Games = all\n";
        ASSERT_EQ(AddServerUser(Temp.File("quarne-server.conf"), "alice", "s3cret"), 0);
        Process = std::make_unique<TServerProcess>(Temp, Temp.File("quarne-server.conf"));
        ASSERT_GT(Process->Port(), 0) << Process->Log();
        // Each step needs the one before: connect, log in, open the database, then create a cursor
        // from the database's handle.
        Client.Open(Process->Port());
        ASSERT_NE(Client.ConnectSession(), 0u);
        ASSERT_EQ(Client.Login("alice", "s3cret"), 0);
        TBytes reply;
        ASSERT_EQ(Client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
        Database = HandleOf(reply);
        ASSERT_EQ(Client.Call(REQUEST_CREATECURSOR, {Item<uint32_t>(Database)}, &reply), 0);
        Cursor = HandleOf(reply);
    }
    void TearDown() override {
        Client.Close();
        Process.reset();
        StopEngine();
    }
    // A reply item that is not exactly four bytes gives handle 0, so a short reply is never read
    // past its end.
    static uint32_t HandleOf(const TBytes& reply) {
        const TBytes item = ReplyItem(reply, 0);
        uint32_t handle = 0;
        if (item.size() == 4) std::memcpy(&handle, item.data(), 4);
        return handle;
    }
    // A restructure of "Scores" to the test definition without its secondary index and
    // without NOTES (a loss the client is asked about), then edit's changes.
    std::vector<TBytes> Restructure(const std::function<void(std::vector<TBytes>&)>& edit = {}) {
        // The order of the items is the request's format, and the test edits them by position.
        // Items 0 to 11 are fixed, 12 and 13 are the fields, 14 to 16 the index count and two
        // descriptors, and 17 to 24 the rest, 25 in all.
        TTestDefinition d = TestDefinition(false);
        std::vector<TBytes> items = {Item<uint32_t>(Cursor), TextItem("Scores"), Item<uint8_t>(0),
                                     Item<uint16_t>(0), Item<uint16_t>(0), Item<int16_t>(0),
                                     Item<int16_t>(0), Item<uint8_t>(0), TextItem(""),
                                     TextItem(""), Item<uint16_t>(512), Item<uint16_t>(2)};
        // Two fields, matching the count of 2 in item 11; the two must change together or the
        // request is itself malformed.
        for (int i = 0; i < 2; ++i) {
            TBytes bytes(FieldDescriptorSize);
            d.Fields[static_cast<size_t>(i)].Store(bytes.data());
            items.push_back(BytesItem(bytes));
        }
        items.push_back(Item<uint8_t>(0));
        // Sends the primary index and the full-text index only. The secondary slots are skipped
        // because the count just before says there are none.
        for (int slot : {0, int(FullTextIndexSlot)}) {
            TBytes bytes(TIndexDescriptor::Size);
            d.Indexes[static_cast<size_t>(slot)].Store(bytes.data());
            items.push_back(BytesItem(bytes));
        }
        for (const TBytes& item : {Item<int32_t>(-1), TextItem(""), TextItem(""), Item<uint8_t>(0),
                                   Item<int32_t>(-1), Item<uint8_t>(1), Item<uint8_t>(1),
                                   Item<uint8_t>(0)})
            items.push_back(item);
        // Runs last, so an edit sees the complete list and its positions hold, including those
        // that remove or add a final item.
        if (edit) edit(items);
        return items;
    }
    std::map<std::string, std::vector<uint8_t>> Files() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& entry : std::filesystem::directory_iterator(Temp.File("games"))) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
        }
        return files;
    }

    TTempDir Temp;
    std::unique_ptr<TServerProcess> Process;
    TRawClient Client;
    // Both handles come from SetUp and go first in the requests that use them.
    uint32_t Database = 0;
    uint32_t Cursor = 0;
};

TEST_F(RawTableRequests, MalformedRequestsAreRefusedAndChangeNothing) {
    // Item positions in Restructure(): 1 name, 2 in-memory, 10 BLOB block size, 11 field
    // count, 12 the first field, 14 the index count, 15 the primary index, 17 the stop-word
    // count, 22 no-backup.
    struct TCase {
        const char* What;
        std::function<void(std::vector<TBytes>&)> Edit;
    };
    // Each edit spoils one thing in a request that is otherwise good. A field count of 3, for
    // example, makes item 14, the one-byte index count, stand where a third field descriptor is
    // due.
    const TCase cases[] = {
        {"a name out of the folder", [](auto& i) { i[1] = TextItem("../Scores"); }},
        {"a name with a path", [](auto& i) { i[1] = TextItem("sub/Scores"); }},
        {"an empty name", [](auto& i) { i[1] = TextItem(""); }},
        {"a flag of 2", [](auto& i) { i[2] = Item<uint8_t>(2); }},
        {"more fields than sent", [](auto& i) { i[11] = Item<uint16_t>(3); }},
        {"too many fields", [](auto& i) { i[11] = Item<uint16_t>(1025); }},
        {"a short field descriptor", [](auto& i) { i[12] = BytesItem(TBytes(FieldDescriptorSize - 1)); }},
        {"a field name longer than its room",
         [](auto& i) {
             TBytes bytes = i[12];
             // Offset 6 passes the four bytes in front of the item's content and the two-byte
             // field number. The item keeps its size, so only the length of the name is wrong.
             bytes[4 + 2] = 31;  // the name's length byte after the field number
             i[12] = bytes;
         }},
        {"31 secondary indexes", [](auto& i) { i[14] = Item<uint8_t>(31); }},
        {"a long index descriptor", [](auto& i) { i[15] = BytesItem(TBytes(TIndexDescriptor::Size + 1)); }},
        {"a stop-word count past the items", [](auto& i) { i[17] = Item<int32_t>(5); }},
        {"a stop-word count below -1", [](auto& i) { i[17] = Item<int32_t>(-2); }},
        {"a last item missing", [](auto& i) { i.pop_back(); }},
        {"an item after the last", [](auto& i) { i.push_back(Item<uint8_t>(0)); }},
    };
    const auto before = Files();
    for (const TCase& c : cases) {
        // Builds a new list for each case, so one edit never carries over into the next. All the
        // cases share one connection, which must survive every refusal.
        std::vector<TBytes> items = Restructure(c.Edit);
        EXPECT_EQ(Client.Call(REQUEST_RESTRUCTURETABLE, items), QUARNE_REMOTEINVREQUEST) << c.What;
        EXPECT_EQ(Files(), before) << c.What;
    }
    // The old name is good and only the new one leads out of the folder, so this shows that the
    // second name is checked too.
    EXPECT_EQ(Client.Call(REQUEST_RENAMETABLE, {Item<uint32_t>(Cursor), TextItem("Scores"),
                                                Item<uint8_t>(0), TextItem("../../Away")}),
              QUARNE_REMOTEINVREQUEST);
    EXPECT_EQ(Files(), before);
    // Still serving: the restructure as sent, whose question is answered with another
    // request, ends with 11285 and the table as it was.
    ASSERT_TRUE(Client.Send(Frame(REQUEST_RESTRUCTURETABLE, Restructure())));
    const std::optional<TBytes> question = Client.Receive();
    ASSERT_TRUE(question.has_value());
    EXPECT_EQ(ResultOf(*question), QUARNE_REMOTECALLBACK);
    // The question's kind is a two-byte number with the low byte first, here 8.
    EXPECT_EQ(ReplyItem(*question, 0), (TBytes{8, 0})) << "a data-lost question";
    // This request is well formed and is accepted further down; it is refused here only because an
    // answer to the question was due.
    ASSERT_TRUE(Client.Send(Frame(REQUEST_TABLEEXISTS, {Item<uint32_t>(Database), TextItem("Scores"),
                                                         Item<uint8_t>(0)})));
    // Passes over any further callbacks until the restructure's own result arrives, and also stops
    // if the connection yields nothing more.
    std::optional<TBytes> reply = Client.Receive();
    while (reply && ResultOf(*reply) == QUARNE_REMOTECALLBACK) reply = Client.Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(ResultOf(*reply), QUARNE_REMOTECALLBACKERR);
    EXPECT_EQ(Files(), before);
    TBytes exists;
    // Uses the same connection and database handle as before, so a good answer shows that the
    // session outlived the broken restructure.
    EXPECT_EQ(Client.Call(REQUEST_TABLEEXISTS, {Item<uint32_t>(Database), TextItem("Scores"), Item<uint8_t>(0)},
                          &exists),
              0);
    EXPECT_EQ(ReplyItem(exists, 0), (TBytes{1}));
}

}  // namespace
}  // namespace quarne::test
