/*
 * Makes a uniquely named directory under TMPDIR, or under /tmp when that is unset or empty, and
 * deletes it with the object.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace quarne::test {

TTempDir::TTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quarne-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    DirPath = pattern;
}

TTempDir::~TTempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(DirPath, ec);
}

}  // namespace quarne::test
