// orbelin-game NAME RRGGBB SECONDS [--screenshot FILE]: a demo game. It shows its window
// (f_demo_game.h) until the window is closed, its "End game" button is pressed or SECONDS
// have passed (0: no set time), and ends with exit code 0. With --screenshot it saves a PNG
// picture of its window once shown, and ends.
//
// Without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) the window is drawn
// offscreen, so the game still plays its time for the menu that started it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <QPixmap>
#include <QTimer>

#include "app/f_demo_game.h"
#include "platform/forms/application.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s NAME RRGGBB SECONDS [--screenshot FILE]\n", program);
    return 2;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string screenshot;
    if (argc == 6 && std::strcmp(argv[4], "--screenshot") == 0) {
        screenshot = argv[5];
        argc = 4;
    }
    if (argc != 4) return Usage(argv[0]);
    uint32_t colour = 0;
    char* end = nullptr;
    const long seconds = std::strtol(argv[3], &end, 10);
    if (!orbelin::ParseColour(argv[2], colour) || *end != '\0' || seconds < 0 || seconds > 86400)
        return Usage(argv[0]);
    if (!HasDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = 0;
    try {
        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        platform::TApplication application(qtArgc, qtArgv);
        application.Initialize();
        application.SetTitle(argv[1]);
        auto* form = application.CreateForm<orbelin::TfDemoGame>(std::string(argv[1]), colour,
                                                                 static_cast<int>(seconds));
        if (!screenshot.empty()) {
            QTimer::singleShot(300, form->FormWidget(), [&application, form, &screenshot, &result] {
                if (!form->FormWidget()->grab().save(QString::fromLocal8Bit(screenshot.c_str()), "PNG")) {
                    std::fprintf(stderr, "orbelin-game: cannot write %s\n", screenshot.c_str());
                    result = 1;
                }
                application.Terminate();
            });
        }
        application.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orbelin-game: %s\n", error.what());
        result = 1;
    }
    return result;
}
