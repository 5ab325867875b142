// One fixture for the cases that must behave alike on a local directory and through a
// remote session: each case runs twice, once on a directory of this program and once on
// the same folder served by the real quarne-server on loopback (the engine's remote
// session, user "alice" with every right on the database "Games"). A case asks for
// Directory() and works only through it; Folder() is the database's folder, for what a
// case checks in the files themselves (through LocalDirectory(), a directory of this
// program on the same folder, opened on first use).
//
// A case that cannot apply remotely says why with GTEST_SKIP() when IsRemote().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/server/server_test_support.h"
#include "tests/support/temp_dir.h"

namespace quarne {
class TDataDirectory;
class TDataSession;
}  // namespace quarne

namespace quarne::test {

enum class TWhere { Local, Remote };

class LocalOrRemote : public testing::TestWithParam<TWhere> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool IsRemote() const { return GetParam() == TWhere::Remote; }
    // The directory the case works on (local or remote).
    TDataDirectory* Directory();
    // A directory of this program on the database's folder.
    TDataDirectory* LocalDirectory();
    // A second, independent client on the same database (its own remote session, or its
    // own local session): for contention between two clients.
    TDataDirectory* SecondDirectory();
    std::string Folder() const;
    // The server (nullptr for a local case).
    TServerProcess* Server() { return Process.get(); }

private:
    TDataSession* NewSession();

    TTempDir Temp;
    std::unique_ptr<TServerProcess> Process;
    std::vector<TDataSession*> Sessions;
    TDataDirectory* Main = nullptr;
    TDataDirectory* Local = nullptr;
    TDataDirectory* Second = nullptr;
};

std::string WhereName(const testing::TestParamInfo<TWhere>& info);

}  // namespace quarne::test

// Runs every case of fixture on a local directory and through the server.
#define QUARNE_LOCAL_AND_REMOTE(fixture)                                                   \
    INSTANTIATE_TEST_SUITE_P(Both, fixture,                                                \
                             testing::Values(quarne::test::TWhere::Local,                  \
                                             quarne::test::TWhere::Remote),                \
                             quarne::test::WhereName)
