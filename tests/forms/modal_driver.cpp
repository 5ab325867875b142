#include "tests/forms/modal_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "platform/forms/application.h"

namespace platform::test {

TModalDriver::TModalDriver(std::vector<TModalStep> steps) : FSteps(std::move(steps)) {
    FTimer.setSingleShot(true);
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { RunNext(); });
    FTimer.start();
}

TModalDriver::~TModalDriver() {
    EXPECT_EQ(FDone, FSteps.size()) << "the modal windows did not take every step";
}

void TModalDriver::RunNext() {
    QWidget* window = QApplication::activeModalWidget();
    if (FDone < FSteps.size()) {
        // Steps act as a person would, on the window once it is active and has its focus.
        if (window != nullptr && window->isActiveWindow()) {
            FSteps[FDone](*window);
            ++FDone;
        }
        FTimer.start();
        return;
    }
    if (window != nullptr && window->isVisible()) {
        ADD_FAILURE() << "a modal window is still showing after the last step";
        window->hide();
    }
}

TModalStep Type(const std::string& text) {
    return [text](QWidget&) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "no widget has the focus";
        QTest::keyClicks(focused, QString::fromStdString(text));
    };
}

TModalStep Press(int key) {
    return [key](QWidget& window) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : &window, static_cast<Qt::Key>(key));
    };
}

TModalStep ClickButton(const std::string& caption) {
    return [caption](QWidget& window) {
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (button->text() == QString::fromStdString(caption)) {
                button->click();
                return;
            }
        ADD_FAILURE() << "no button \"" << caption << "\"";
    };
}

int RunFormsTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    application.Initialize();
    application.OnException = [](TComponent*, const std::exception& error) {
        ADD_FAILURE() << "a handler raised: " << error.what();
    };
    return RUN_ALL_TESTS();
}

}  // namespace platform::test
