// A fresh temporary directory per test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace quarne::test {

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The directory, without a trailing '/'.
    const std::string& Path() const { return DirPath; }
    // The full name of a file in the directory.
    std::string File(const std::string& name) const { return DirPath + "/" + name; }

private:
    std::string DirPath;
};

}  // namespace quarne::test
