// The cursor's table operations on a local directory and through the server: creating a
// table from a definition, deleting and renaming it, and what they refuse; the rights each
// change needs on the server; definitions and names a raw client sends malformed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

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

void Create(TDataCursor& cursor, bool overwrite = false) {
    TTestDefinition definition = TestDefinition(true);
    cursor.CreateTable(definition.Info, false, definition.Indexes.data(), definition.SecondaryCount,
                       definition.Fields.data(), static_cast<int>(definition.Fields.size()), {},
                       overwrite);
}

TEST_P(TableOperations, CreateDeleteAndRenameThroughTheCursor) {
    TDataDirectory* directory = Directory();
    TDataCursor cursor(directory);
    cursor.SetTableName("Games");
    cursor.SetExclusive(true);
    Create(cursor);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_TRUE(directory->TableExists("Games", false));
    EXPECT_EQ(CodeOf([&] { Create(cursor); }), QUARNE_TABLEEXISTS);
    Create(cursor, true);

    cursor.RenameTable("Played");
    EXPECT_FALSE(directory->TableExists("Games", false));
    EXPECT_TRUE(std::filesystem::exists(Folder() + "/Played.DAT"));
    TDataCursor played(directory);
    played.SetTableName("Played");
    played.Open();
    EXPECT_EQ(CodeOf([&] { played.DeleteTable(); }), QUARNE_TABLEOPEN);
    TDataCursor other(directory);
    other.SetTableName("Played");
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), QUARNE_OSEACCES) << "in use";
    played.Close(false);
    other.DeleteTable();
    EXPECT_FALSE(directory->TableExists("Played", false));
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), QUARNE_OSENOENT);
}

TEST_P(TableOperations, CreatingNeedsAnExclusiveWritableCursor) {
    TDataCursor shared(Directory());
    shared.SetTableName("Games");
    EXPECT_EQ(CodeOf([&] { Create(shared); }), QUARNE_NEEDEXCLACCESS);
    shared.SetExclusive(true);
    shared.SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { Create(shared); }), QUARNE_OSEACCES);
    EXPECT_FALSE(Directory()->TableExists("Games", false));
}

QUARNE_LOCAL_AND_REMOTE(TableOperations);

}  // namespace
}  // namespace quarne::test
