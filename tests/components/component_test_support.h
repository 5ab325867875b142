// Shared pieces of the component tests: a fresh session list per test (so "Default" and the
// engine start from nothing), a small table made directly through the engine, and a check
// that an operation raises a given message (tests/support/error_message.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/quarne_database.h"
#include "components/quarne_session.h"
#include "engine/session/table_definition.h"
#include "tests/support/error_message.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

class ComponentTest : public ::testing::Test {
protected:
    ComponentTest();
    ~ComponentTest() override;

    // Creates table name (ID integer, NAME string 20, primary index on ID) in directory,
    // with the options of info (an encrypted table and its password, ...).
    static void CreateTable(TDataDirectory& directory, const std::string& name,
                            const TTableInfo& info = {});

    TTempDir Dir;
};

}  // namespace quarne::test
