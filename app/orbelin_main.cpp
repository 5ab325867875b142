// orbelin [--screenshot FILE]: the game menu. Start-up in this order: the program's paths
// (its folder becomes the current directory), the engine's process-wide state, the session
// list with its session "Default"; then the application object and the menu form, until
// the form is closed; then the same undone in reverse.
//
// --screenshot FILE shows the menu, saves a PNG picture of its window once the window has
// been activated and its buttons filled, and ends; it is how the menu is seen on a machine
// without a screen (under Xvfb).
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <QPixmap>
#include <QTimer>

#include "app/f_main.h"
#include "app/util.h"
#include "components/password_dialog.h"
#include "components/quarne_session.h"
#include "engine/storage/engine_library.h"
#include "platform/forms/application.h"

namespace {

// Takes "--screenshot FILE" out of the arguments (Qt reads the rest); empty without it.
std::string TakeScreenshotOption(int& argc, char** argv) {
    std::string file;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            file = argv[++i];
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return file;
}

// Polls until the form's activation has filled the buttons (the window system activates
// the window some time after it shows); a window that is never activated is filled here,
// so a screen without a window manager still gets a picture.
void ScheduleScreenshot(platform::TApplication& application, orbelin::TfMain& form,
                        const std::string& file, int& result) {
    auto* timer = new QTimer(form.FormWidget());
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [&application, &form, &result, file, timer, tries] {
        if (!form.Visible()) return;
        if (!form.dbGameList->Active() && ++*tries < 40) return;
        timer->stop();
        if (!form.dbGameList->Active()) platform::CallHandled(&form, [&form] { form.FormActivate(form); });
        application.ProcessMessages();
        if (!form.FormWidget()->grab().save(QString::fromLocal8Bit(file.c_str()), "PNG")) {
            std::fprintf(stderr, "orbelin: cannot write %s\n", file.c_str());
            result = 1;
        }
        application.Terminate();
    });
    timer->start(50);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string screenshot = TakeScreenshotOption(argc, argv);
    try {
        orbelin::InitAppPaths();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orbelin: %s\n", error.what());
        return 1;
    }
    quarne::QuarneenInitialization();
    quarne::Sessions();
    int result = 0;
    try {
        platform::TApplication application(argc, argv);
        application.Initialize();
        quarne::InstallPasswordDialog();
        application.SetTitle("Orbelin");
        orbelin::TfMain* form = application.CreateForm<orbelin::TfMain>();
        if (!screenshot.empty()) ScheduleScreenshot(application, *form, screenshot, result);
        application.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orbelin: %s\n", error.what());
        result = 1;
    }
    quarne::FreeSessionList();
    quarne::QuarneenFinalization();
    return result;
}
