// orbelin-demo FOLDER [SECONDS]: makes the demo folder the menu is started from (see
// demo_folder.h); SECONDS is how long each demo game plays.
#include <cstdio>
#include <exception>
#include <string>

#include "app/demo_folder.h"
#include "components/quarne_session.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [SECONDS]\n", argv[0]);
        return 2;
    }
    int result = 0;
    try {
        orbelin::MakeDemoFolder(argv[1], argc == 3 ? std::stoi(argv[2]) : 2);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orbelin-demo: %s\n", error.what());
        result = 1;
    }
    quarne::FreeSessionList();
    return result;
}
