// The rights a server's session installs in its engine session, as the SQL engine meets
// them: every statement kind needs its right on the database it changes, and a statement
// reaches only the databases the server serves and the user may read.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/session/server_hooks.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/file_list.h"
#include "server/server_session.h"
#include "tests/session/session_test_support.h"
#include "tests/support/temp_dir.h"

namespace quarne {
namespace {

using server::TServerConfig;

class StatementRights : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(Folder.File("games"));
        std::filesystem::create_directory(Folder.File("other"));
        Config.Databases = {{"Games", Folder.File("games")}, {"Other", Folder.File("other")}};
        StartEngine();
        // The tables the statements work on, made with every right.
        Run(server::ParseRights("all"), {"CREATE TABLE t (id INTEGER, v INTEGER)",
                                         "CREATE INDEX byv ON t (v)",
                                         "INSERT INTO t VALUES (1, 10)"});
    }
    void TearDown() override { StopEngine(); }

    // Runs the statements on Games as a user holding rights there (and read on Other);
    // the code the last one raised, 0 when all ran.
    uint16_t Run(uint8_t rights, const std::vector<std::string>& statements) {
        Config.Rights["alice"]["GAMES"] = rights;
        Config.Rights["alice"]["OTHER"] = drRead;
        server::TServerSession session(1, "127.0.0.1", true, Config, Gate);
        session.LogIn("alice");
        TDataSession* engine = session.EngineSession();
        TDataDirectory* games = engine->OpenDataDirectory("Games", Folder.File("games"));
        uint16_t code = 0;
        for (const std::string& text : statements) {
            code = test::CodeOf([&] {
                TQueryStatement statement(games);
                statement.Prepare(text);
                statement.Execute();
            });
            if (code != 0) break;
        }
        engine->CloseDataDirectory(games);
        return code;
    }

    test::TTempDir Folder;
    TServerConfig Config;
    server::TEngineGate Gate;
};

TEST_F(StatementRights, EveryStatementKindNeedsItsRightAndRunsWithIt) {
    struct TCase {
        const char* Text;
        uint8_t Needed;
    };
    const TCase cases[] = {
        {"INSERT INTO t VALUES (2, 20)", drInsert},
        {"UPDATE t SET v = 11 WHERE id = 1", drUpdate},
        {"DELETE FROM t WHERE id = 2", drDelete},
        {"SELECT * INTO copy FROM t", drCreate},
        {"CREATE TABLE u (a INTEGER)", drCreate},
        {"CREATE INDEX byid ON t (id)", drCreate},
        {"ALTER TABLE t ADD COLUMN w INTEGER", drAlter},
        {"DROP INDEX t.byv", drDrop},
    };
    for (const TCase& item : cases) {
        const uint8_t allButNeeded = static_cast<uint8_t>(AllDatabaseRights & ~item.Needed);
        EXPECT_EQ(Run(allButNeeded, {item.Text}), QUARNE_REMOTENOTAUTH) << item.Text;
        EXPECT_EQ(GetErrorContext(ecUser), "alice") << item.Text;
        EXPECT_EQ(GetErrorContext(ecDatabase), "Games") << item.Text;
        EXPECT_EQ(Run(drRead | item.Needed, {item.Text}), 0) << item.Text;
    }
    EXPECT_EQ(Run(drRead, {"SELECT * FROM t"}), 0);
    EXPECT_EQ(Run(AllDatabaseRights & ~drDrop, {"DROP TABLE copy"}), QUARNE_REMOTENOTAUTH);
}

TEST_F(StatementRights, AStatementReachesOnlyServedDatabasesItsUserMayRead) {
    const std::string outside = Folder.File("outside");
    std::filesystem::create_directory(outside);
    struct TCase {
        std::string Text;
        uint16_t Code;
    };
    const TCase cases[] = {
        {"SELECT * INTO \"" + outside + "/stolen\" FROM t", QUARNE_REMOTENODB},
        {"SELECT * INTO \"" + outside + "\\stolen\" FROM t", QUARNE_REMOTENODB},
        {"SELECT * FROM \"" + outside + "/t\"", QUARNE_REMOTENODB},
        {"SELECT * INTO \"Other\\copy\" FROM t", QUARNE_REMOTENOTAUTH},
        {"SELECT * INTO \"Nowhere\\copy\" FROM t", QUARNE_REMOTENODB},
    };
    for (const TCase& item : cases)
        EXPECT_EQ(Run(AllDatabaseRights, {item.Text}), item.Code) << item.Text;
    EXPECT_FALSE(std::filesystem::exists(outside + "/stolen.DAT"));
    EXPECT_TRUE(std::filesystem::is_empty(Folder.File("other")));
}

TEST_F(StatementRights, AClientsInMemoryTablesAreItsOwnAndGoWithItsSession) {
    // Read on Games is all it takes.
    Config.Rights["alice"]["GAMES"] = drRead;
    server::TServerSession first(1, "127.0.0.1", true, Config, Gate);
    server::TServerSession second(2, "127.0.0.1", true, Config, Gate);
    first.LogIn("alice");
    second.LogIn("alice");
    // The code the statement raised, 0 when it ran; rows its result's record count.
    auto run = [&](server::TServerSession& session, const std::string& text, int32_t* rows = nullptr) {
        TDataDirectory* games = session.EngineSession()->OpenDataDirectory("Games", Folder.File("games"));
        const uint16_t code = test::CodeOf([&] {
            TQueryStatement statement(games);
            statement.Prepare(text);
            TDataCursor* result = statement.Execute();
            if (rows != nullptr) *rows = result != nullptr ? result->GetRecordCount() : -1;
        });
        session.EngineSession()->CloseDataDirectory(games);
        return code;
    };
    EXPECT_EQ(run(first, "CREATE TABLE MEMORY m (id INTEGER)"), 0);
    EXPECT_EQ(run(first, "INSERT INTO MEMORY m VALUES (1)"), 0);
    EXPECT_EQ(run(first, "SELECT * INTO MEMORY copy FROM t"), 0);
    // The other client has none of them, and may have its own of the same name.
    EXPECT_NE(run(second, "SELECT * FROM MEMORY m"), 0);
    EXPECT_EQ(run(second, "CREATE TABLE MEMORY m (id INTEGER)"), 0);
    int32_t rows = -1;
    EXPECT_EQ(run(second, "SELECT * FROM MEMORY m", &rows), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(run(first, "SELECT * FROM MEMORY m", &rows), 0);
    EXPECT_EQ(rows, 1);
    // Nor does a program's own session see them.
    TDataDirectory* memory = DefaultEngineSession()->OpenDataDirectory("Memory", "");
    EXPECT_FALSE(memory->TableExists("m", true));
    DefaultEngineSession()->CloseDataDirectory(memory);

    first.Close();
    for (const char* name : {"m.DAT", "m.IDX", "copy.DAT"})
        EXPECT_FALSE(EngineFileExists(first.InMemoryPrefix() + name, true)) << name;
    EXPECT_TRUE(EngineFileExists(second.InMemoryPrefix() + "m.DAT", true));
    second.Close();
    EXPECT_FALSE(EngineFileExists(second.InMemoryPrefix() + "m.DAT", true));
}

TEST(ServerLockWait, NoClientSettingMakesALockWaitLongerThanTheServerAllows) {
    using server::TLockWait;
    struct TCase {
        uint8_t Retries;
        uint16_t WaitMs;
        TLockWait Bounded;
    };
    const TCase cases[] = {
        {15, 100, {15, 100}},      // the defaults stand
        {255, 65535, {1, 10000}},  // the longest a client can ask for
        {255, 100, {100, 100}},
        {0, 0, {0, 0}},
        {200, 0, {200, 0}},
    };
    for (const TCase& item : cases)
        EXPECT_EQ(server::BoundedLockWait(item.Retries, item.WaitMs), item.Bounded)
            << int(item.Retries) << " x " << item.WaitMs;
}

}  // namespace
}  // namespace quarne
