/*
 * Takes path and file-name strings apart and puts them together, returning new strings and leaving
 * the arguments as they were. The functions that add or strip delimiters look for PathDelim alone,
 * so text with '\' has to pass through NormalizePathDelimiters first. ContainsPath and the
 * extension functions accept both kinds of delimiter. FileExtension decides what counts as an
 * extension for the functions that remove or replace one.
 */
#include "engine/storage/path_names.h"

#include <algorithm>

#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

bool IsDelimiter(char c) {
    return c == PathDelim || c == '\\';
}

// Position of the last path delimiter, npos when none.
size_t LastDelimiter(const std::string& path) {
    return path.find_last_of("/\\");
}

}  // namespace

std::string NormalizePathDelimiters(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', PathDelim);
    return result;
}

std::string AddTrailingBackslash(const std::string& path) {
    std::string result = TrimBlanks(path);
    // An empty path stays empty; with a delimiter added it would turn into the root.
    if (!result.empty() && result.back() != PathDelim) result += PathDelim;
    return result;
}

std::string RemoveLeadingBackslashes(const std::string& path) {
    std::string result = TrimBlanks(path);
    size_t n = 0;
    while (n < result.size() && result[n] == PathDelim)
        ++n;
    result.erase(0, n);
    return result;
}

std::string RemoveTrailingBackslashes(const std::string& path) {
    std::string result = TrimBlanks(path);
    size_t n = result.size();
    while (n > 0 && result[n - 1] == PathDelim)
        --n;
    // "/" (or "//") is the root directory; without its delimiter it would name none.
    if (n == 0 && !result.empty()) n = 1;
    result.resize(n);
    return result;
}

// Inner delimiters stay: "//a/b/" gives "a/b". A path of delimiters alone comes out empty, as the
// leading pass has already taken them all.
std::string TrimBackslashes(const std::string& path) {
    std::string result = RemoveLeadingBackslashes(path);
    size_t n = result.size();
    while (n > 0 && result[n - 1] == PathDelim)
        --n;
    result.resize(n);
    return result;
}

bool ContainsPath(const std::string& name) {
    if (name.empty()) return true;
    for (char c : name)
        if (c == ':' || IsDelimiter(c)) return true;
    return false;
}

std::string FileExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    const size_t delimiter = LastDelimiter(name);
    // The dot belongs to a directory: in "dir.d/file" it stands at 3, before the delimiter at 5.
    if (delimiter != std::string::npos && dot < delimiter) return {};
    return name.substr(dot);
}

std::string RemoveFileExtension(const std::string& name, const std::string& extension) {
    const std::string current = FileExtension(name);
    if (current.empty()) return name;
    if (!extension.empty() && !SameText(current, extension)) return name;
    return name.substr(0, name.size() - current.size());
}

std::string ForceFileExtension(const std::string& name, const std::string& expected,
                               const std::string& newExtension) {
    std::string result = TrimBlanks(name);
    const std::string current = FileExtension(result);
    // With expected ".dat" and newExtension ".idx", "a.dat" becomes "a.idx" and "a.txt" becomes
    // "a.txt.idx".
    if (SameText(current, expected)) result.resize(result.size() - current.size());
    return result + newExtension;
}

std::string FileBaseName(const std::string& path, const std::string& extension) {
    const size_t delimiter = LastDelimiter(path);
    const std::string name = delimiter == std::string::npos ? path : path.substr(delimiter + 1);
    return RemoveFileExtension(name, extension);
}

}  // namespace quarne
