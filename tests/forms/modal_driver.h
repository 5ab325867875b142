// Driving modal windows from a test: the steps run one by one on the modal window showing
// once it is active, inside its own message loop, each once the events the one before it caused are done (a
// modal result, a focus change). A step waits for a modal window when none is showing, so
// the steps may span several showings one after another. Once the steps are over, a modal
// window still showing fails the test and is hidden, so a broken test ends instead of
// waiting for a person; steps that never ran are dropped with the driver and fail the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

namespace platform::test {

using TModalStep = std::function<void(QWidget& window)>;

class TModalDriver {
public:
    explicit TModalDriver(std::vector<TModalStep> steps);
    ~TModalDriver();
    TModalDriver(const TModalDriver&) = delete;
    TModalDriver& operator=(const TModalDriver&) = delete;

private:
    void RunNext();

    std::vector<TModalStep> FSteps;
    // A zero timer fires once the events waiting are done, and only in a running loop.
    QTimer FTimer;
    size_t FDone = 0;
};

// Steps of the usual kinds: typing into the focused widget, pressing a key there, clicking
// the push button of a caption (its "&" included) on the window.
TModalStep Type(const std::string& text);
TModalStep Press(int key);
TModalStep ClickButton(const std::string& caption);

// The main of a test binary that needs widgets: Qt's offscreen platform (set before Qt's
// application is made, so no display is needed), one application object for every test,
// and an exception that a handler lets out failing the test instead of opening a box.
int RunFormsTests(int argc, char** argv);

}  // namespace platform::test
