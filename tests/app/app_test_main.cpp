// The main of the menu's tests: a registered child runs when asked for (the record locker),
// else the tests run with widgets on Qt's offscreen platform, as the forms' tests do
// (tests/forms/modal_driver.h). ORBELIN_TEST_PLATFORM names another platform for the run
// that a test starts under Xvfb. This binary's own main: tests/support's is left out.
#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/forms/application.h"
#include "tests/support/child_process.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (quarne::test::RunChildIfRequested(argc, argv, exitCode)) return exitCode;
    const QByteArray platformName = qgetenv("ORBELIN_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platformName.isEmpty() ? QByteArray("offscreen") : platformName);
    testing::InitGoogleTest(&argc, argv);
    platform::TApplication application(argc, argv);
    application.Initialize();
    application.OnException = [](platform::TComponent*, const std::exception& error) {
        ADD_FAILURE() << "a handler raised: " << error.what();
    };
    return RUN_ALL_TESTS();
}
