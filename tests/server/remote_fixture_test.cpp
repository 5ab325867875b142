// The local-or-remote fixture itself: both directories see the same database.
#include "tests/server/remote_fixture.h"

#include "engine/session/data_directory.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

using RemoteFixture = LocalOrRemote;

TEST_P(RemoteFixture, SeesTheTablesOfTheDatabaseFolder) {
    CreateTestTable(*LocalDirectory(), "Players");
    EXPECT_TRUE(Directory()->TableExists("Players", false));
    EXPECT_FALSE(Directory()->TableExists("Nobody", false));
    EXPECT_TRUE(SecondDirectory()->TableExists("Players", false));
}

QUARNE_LOCAL_AND_REMOTE(RemoteFixture);

}  // namespace
}  // namespace quarne::test
