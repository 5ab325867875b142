// Runs the components guide's example in the directory given and prints what it found, one
// line a step.
#include <cstdio>
#include <string>
#include <vector>

std::vector<std::string> ComponentsExample(const std::string& path);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: components_example DIRECTORY\n");
        return 2;
    }
    for (const std::string& line : ComponentsExample(std::string(argv[1]) + "/"))
        std::printf("%s\n", line.c_str());
    return 0;
}
