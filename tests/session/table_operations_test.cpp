// The cursor's table operations: creating a table from a definition, deleting and renaming
// it, and what they refuse.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

using TableOperations = SessionTest;

// Sets neither name nor access mode: the caller prepares the cursor first, and a refusal is raised
// from here for CodeOf to catch.
void Create(TDataCursor& cursor, bool overwrite = false) {
    TTestDefinition definition = TestDefinition(true);
    cursor.CreateTable(definition.Info, false, definition.Indexes.data(), definition.SecondaryCount,
                       definition.Fields.data(), static_cast<int>(definition.Fields.size()), {},
                       overwrite);
}

TEST_F(TableOperations, CreateDeleteAndRenameThroughTheCursor) {
    TDataCursor cursor(Directory);
    cursor.SetTableName("Games");
    cursor.SetExclusive(true);
    Create(cursor);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_TRUE(Directory->TableExists("Games", false));
    // The table now exists and overwrite defaults to false, so the same create is refused; passing
    // true below replaces the table.
    EXPECT_EQ(CodeOf([&] { Create(cursor); }), QUARNE_TABLEEXISTS);
    Create(cursor, true);

    cursor.RenameTable("Played");
    EXPECT_FALSE(Directory->TableExists("Games", false));
    // Looks at the disk itself, so the rename must have moved the data file and not just the name
    // the directory reports.
    EXPECT_TRUE(std::filesystem::exists(Path + "Played.DAT"));
    TDataCursor played(Directory);
    played.SetTableName("Played");
    played.Open();
    // The code depends on who holds the table: the cursor's own open gives QUARNE_TABLEOPEN,
    // another cursor's gives QUARNE_OSEACCES until that one closes.
    EXPECT_EQ(CodeOf([&] { played.DeleteTable(); }), QUARNE_TABLEOPEN);
    TDataCursor other(Directory);
    other.SetTableName("Played");
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), QUARNE_OSEACCES) << "in use";
    played.Close(false);
    other.DeleteTable();
    EXPECT_FALSE(Directory->TableExists("Played", false));
    EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), QUARNE_OSENOENT);
}

TEST_F(TableOperations, CreatingNeedsAnExclusiveWritableCursor) {
    TDataCursor shared(Directory);
    shared.SetTableName("Games");
    EXPECT_EQ(CodeOf([&] { Create(shared); }), QUARNE_NEEDEXCLACCESS);
    shared.SetExclusive(true);
    // Exclusive access stays on, leaving read-only as the one reason for the second refusal.
    shared.SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { Create(shared); }), QUARNE_OSEACCES);
    EXPECT_FALSE(Directory->TableExists("Games", false));
}

}  // namespace
}  // namespace quarne::test
