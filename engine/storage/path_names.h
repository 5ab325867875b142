// The engine's path and file-name rules. The path delimiter is the platform's PathDelim
// '/'; the names that speak of backslashes keep the engine's names but work with PathDelim,
// and paths from data or callers of the original platform have their '\' turned into it.
#pragma once

#include <string>

namespace quarne {

constexpr char PathDelim = '/';

// Every '\' becomes PathDelim, for paths that come from data or callers of the original
// platform.
std::string NormalizePathDelimiters(const std::string& path);
// Trimmed; a non-empty result gets a trailing PathDelim unless it has one.
std::string AddTrailingBackslash(const std::string& path);
// Trimmed, then without any leading (or trailing) delimiters. A path made only of
// delimiters keeps one in RemoveTrailingBackslashes: the root stays the root.
std::string RemoveLeadingBackslashes(const std::string& path);
std::string RemoveTrailingBackslashes(const std::string& path);
std::string TrimBackslashes(const std::string& path);
// True when the name is empty or holds ':' or a delimiter ('/' or '\'): it then names a
// directory or file of its own, not a bare table name.
bool ContainsPath(const std::string& name);
// The extension with its dot: the text from the last '.' after the last delimiter on;
// empty when there is none.
std::string FileExtension(const std::string& name);
// Without its extension; when extension is not empty, only when it matches (ignoring case).
std::string RemoveFileExtension(const std::string& name, const std::string& extension);
// Trimmed; an extension equal to expected (ignoring case) is replaced by newExtension,
// otherwise newExtension is appended.
std::string ForceFileExtension(const std::string& name, const std::string& expected,
                               const std::string& newExtension);
// The name after the last delimiter, then RemoveFileExtension with the extension.
std::string FileBaseName(const std::string& path, const std::string& extension);

}  // namespace quarne
