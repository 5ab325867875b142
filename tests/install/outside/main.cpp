// Runs the cursor guide's example in the directory given and prints the names it walked,
// one a line.
#include <cstdio>
#include <string>
#include <vector>

std::vector<std::string> Example(const std::string& path);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: guide_example DIRECTORY\n");
        return 2;
    }
    for (const std::string& name : Example(std::string(argv[1]) + "/"))
        std::printf("%s\n", name.c_str());
    return 0;
}
