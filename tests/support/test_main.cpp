// The main of every test binary: runs a registered child when started as one, else the tests.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (quarne::test::RunChildIfRequested(argc, argv, exitCode)) return exitCode;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
