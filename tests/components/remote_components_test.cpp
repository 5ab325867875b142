// The session and database components of a remote session, against the real quarne-server
// on loopback: the session connects and logs in when it opens, the database opens the
// server's database by its remote name, and a table component creates and restructures a
// table there, its data-lost handler answering the server's questions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "components/quarne_table.h"
#include "platform/data/data_source.h"
#include "platform/data/typed_fields.h"
#include "tests/components/component_test_support.h"
#include "tests/server/server_test_support.h"

namespace quarne::test {
namespace {

using VS = std::vector<std::string>;

class RemoteComponents : public ComponentTest {
protected:
    void SetUp() override {
        std::filesystem::create_directory(Dir.File("games"));
        std::ofstream(Dir.File("quarne-server.conf"))
            << "port = 0\nlogin-delay = 20\ndatabase Games = games\nrights alice Games = all\n";
        ASSERT_EQ(AddServerUser(Dir.File("quarne-server.conf"), "alice", "s3cret"), 0);
        Process = std::make_unique<TServerProcess>(Dir, Dir.File("quarne-server.conf"));
        ASSERT_GT(Process->Port(), 0) << Process->Log();
        Session = std::make_unique<TQUARNESession>(nullptr);
        Session->SetSessionName("Net");
        Session->SetSessionType(stRemote);
        Session->SetRemotePort(Process->Port());
        Session->SetRemoteUser("alice");
        Session->SetRemotePassword("s3cret");
        Database = std::make_unique<TQUARNEDatabase>(nullptr);
        Database->SetDatabaseName("NetGames");
        Database->SetSessionName("Net");
        Database->SetRemoteDatabase("Games");
    }
    void TearDown() override {
        Database.reset();
        Session.reset();
        Process.reset();
    }
    // A table component of the remote database.
    static std::unique_ptr<TQUARNETable> RemoteTable(const std::string& name) {
        auto table = std::make_unique<TQUARNETable>(nullptr);
        table->SetSessionName("Net");
        table->SetDatabaseName("NetGames");
        table->SetTableName(name);
        return table;
    }
    static VS Column(TQUARNETable& table, const std::string& field) {
        VS values;
        table.Open();
        for (table.First(); !table.Eof(); table.Next())
            values.push_back(table.FieldByName(field)->AsString());
        table.Close();
        return values;
    }

    std::unique_ptr<TServerProcess> Process;
    std::unique_ptr<TQUARNESession> Session;
    std::unique_ptr<TQUARNEDatabase> Database;
};

TEST_F(RemoteComponents, ATableIsCreatedAndRestructuredOnTheServer) {
    Database->Open();
    EXPECT_TRUE(Session->Active());
    EXPECT_TRUE(Database->Connected());
    auto table = RemoteTable("Scores");
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("NAME", platform::ftString, 20, false);
    table->FieldDefs().Add("POINTS", platform::ftInteger, 0, false);
    table->IndexDefs().Add("", "ID", {platform::ixPrimary, platform::ixUnique});
    table->CreateTable();
    EXPECT_TRUE(std::filesystem::exists(Dir.File("games") + "/Scores.DAT"));
    {
        // The records, written by a table component of this program on the folder.
        TQUARNETable local(nullptr);
        local.SetDatabaseName(Dir.File("games"));
        local.SetTableName("Scores");
        local.Open();
        for (const auto& [name, points] :
             std::vector<std::pair<std::string, int>>{{"Ann", 30}, {"Bob", 10}}) {
            local.Append();
            local.FieldByName("NAME")->SetAsString(name);
            local.FieldByName("POINTS")->SetAsInteger(points);
            local.Post();
        }
        local.Close();
    }
    EXPECT_EQ(Column(*table, "POINTS"), (VS{"30", "10"}));

    // Dropping a field: without the handler's consent the table stays as it was.
    table->FieldDefs().Clear();
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("NAME", platform::ftString, 20, false);
    EXPECT_THROW(table->RestructureTable(), std::exception);
    EXPECT_EQ(Column(*table, "POINTS"), (VS{"30", "10"}));
    table->FieldDefs().Clear();
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("NAME", platform::ftString, 20, false);
    std::vector<TDataLossCause> causes;
    table->OnDataLost = [&](platform::TComponent&, TDataLossCause cause, const std::string& field,
                            bool& goOn, bool& stopAsking) {
        causes.push_back(cause);
        EXPECT_EQ(field, "POINTS");
        EXPECT_TRUE(goOn);
        stopAsking = true;
    };
    table->RestructureTable();
    EXPECT_EQ(causes, std::vector<TDataLossCause>{dlTruncation}) << "asked once, then no more";
    EXPECT_EQ(Column(*table, "NAME"), (VS{"Ann", "Bob"}));
    EXPECT_EQ(table->FieldDefs().Count(), 2);
    Database->Close();
}

// A dataset fills its buffers with one read-ahead request of as many records as they hold
// (a scroll past them reads on one record a request, as the dataset asks for one).
TEST_F(RemoteComponents, ADatasetFillsItsBuffersInOneRequest) {
    Database->Open();
    auto table = RemoteTable("Scores");
    table->FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    table->FieldDefs().Add("NAME", platform::ftString, 20, false);
    table->IndexDefs().Add("", "ID", {platform::ixPrimary, platform::ixUnique});
    table->CreateTable();
    table->Open();
    for (int n = 1; n <= 25; ++n) {
        table->Append();
        table->FieldByName("NAME")->SetAsString("N" + std::to_string(n));
        table->Post();
    }
    table->Close();
    int requests = 0;
    Session->SetRemoteTrace(true);
    Session->OnRemoteTrace = [&](TQUARNESession&, const std::string& line) {
        if (line.find("Send request - Code: REQUEST_GETNEXTRECORD ") != std::string::npos ||
            line.find("Send request - Code: REQUEST_GETPRIORRECORD ") != std::string::npos)
            ++requests;
    };
    platform::TDataSource source(nullptr);
    source.SetDataSet(table.get());
    platform::TDataLink grid;
    grid.SetBufferCount(10);
    grid.SetDataSource(&source);
    table->Open();
    // The first record, then the rest of the grid's rows in one request.
    EXPECT_EQ(grid.RecordCount(), 10);
    EXPECT_LE(requests, 2);
    table->Last();
    requests = 0;
    table->First();
    EXPECT_EQ(grid.RecordCount(), 10);
    EXPECT_EQ(table->FieldByName("NAME")->AsString(), "N1");
    EXPECT_LE(requests, 2) << "the refilled rows in one request";
    VS names;
    for (table->First(); !table->Eof(); table->Next()) names.push_back(table->FieldByName("NAME")->AsString());
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "N1");
    EXPECT_EQ(names.back(), "N25");
    grid.SetDataSource(nullptr);
    table->Close();
    Session->SetRemoteTrace(false);
    Database->Close();
}

}  // namespace
}  // namespace quarne::test
