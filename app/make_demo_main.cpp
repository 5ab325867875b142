// orbelin-demo [--keep] FOLDER [SECONDS]: makes the demo folder the menu is started from (see
// demo_folder.h). SECONDS is how long each demo game plays by itself (30 by default; 0 until
// its window is closed). --keep keeps the tables of a folder made before, with the play time
// recorded in it, and makes only what is missing. The demo games show the window of the
// program orbelin-game that lies beside this one; without it they only wait.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/demo_folder.h"
#include "app/util.h"
#include "components/quarne_session.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--keep] FOLDER [SECONDS]\n", program);
    return 2;
}

// orbelin-game beside this program, or empty.
std::string GameProgramBesideMe() {
    try {
        const std::string path = orbelin::ExtractFilePath(orbelin::ReadProgramPath()) + "orbelin-game";
        return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

int main(int argc, char** argv) {
    orbelin::TDemoOptions options;
    options.PlaySeconds = 30;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--keep") == 0) {
        options.KeepTables = true;
        first = 2;
    }
    if (argc - first < 1 || argc - first > 2) return Usage(argv[0]);
    int result = 0;
    try {
        if (argc - first == 2) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[first + 1], &end, 10);
            if (*argv[first + 1] == '\0' || *end != '\0' || seconds < 0 || seconds > 86400) return Usage(argv[0]);
            options.PlaySeconds = static_cast<int>(seconds);
        }
        options.GameProgram = GameProgramBesideMe();
        if (options.GameProgram.empty())
            std::fprintf(stderr, "orbelin-demo: no orbelin-game beside me, so the games show no window\n");
        const bool made = orbelin::MakeDemoFolder(argv[first], options);
        std::printf("%s %s\n", made ? "made" : "kept", argv[first]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orbelin-demo: %s\n", error.what());
        result = 1;
    }
    quarne::FreeSessionList();
    return result;
}
