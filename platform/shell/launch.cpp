/*
 * Starts a program directly, or hands a document, a folder or a print job to a helper program, and
 * puts the reason into words when that fails. LaunchFile resolves the name to an absolute path,
 * builds an argument list that depends on the verb and on what the file is, and gives it to Spawn,
 * which prepares attributes and file actions for a single posix_spawn call. Failures travel back
 * as errno numbers in the results, and the first one ends the launch. LaunchErrorReason takes such
 * a number later and looks at the disk again. No state is kept between calls.
 */
#include "platform/shell/launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

extern char** environ;

namespace platform {

namespace {

// The C locale's white space, which splits a command line into its words.
bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What a file name stands for: its absolute path and whether it is a program to run.
struct TTarget {
    std::string Path;
    bool Program = false;
    // Zero once the name was found; otherwise the errno that ended the search, with Program still
    // false.
    int Error = 0;
};

// Directories usually carry the execute bit too, so the regular-file test keeps them from counting
// as programs.
bool IsProgram(const struct stat& info, const std::string& path) {
    return S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// PATH's absolute directories only: a relative entry would mean something else again once
// the child has changed into its own directory.
std::string FindProgramOnPath(const std::string& name) {
    const char* value = std::getenv("PATH");
    // Only an unset PATH gets this default; one that is set but empty yields no directory at all.
    const std::string dirs = value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // For "/bin:/opt" start goes 0, 5, 10, which is past the size of 9 and ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && IsProgram(info, candidate)) return candidate;
    }
    return {};
}

TTarget Resolve(const std::string& fileName) {
    TTarget target;
    if (fileName.empty()) {
        target.Error = ENOENT;
        return target;
    }
    target.Path = fileName;
    if (fileName[0] != '/') {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            target.Error = error.value();
            return target;
        }
        // Must be absolute before the spawn, because the child changes directory first: "game"
        // called from /home/a stays /home/a/game wherever the child starts.
        target.Path = (current / fileName).string();
    }
    struct stat info;
    if (stat(target.Path.c_str(), &info) == 0) {
        target.Program = IsProgram(info, target.Path);
        return target;
    }
    // Saved before the PATH search, whose own stat calls overwrite errno. Only an absent bare name
    // is searched for; a search that finds nothing leaves ENOENT standing.
    target.Error = errno;
    if (target.Error == ENOENT && fileName.find('/') == std::string::npos) {
        const std::string found = FindProgramOnPath(fileName);
        if (!found.empty()) target = TTarget{found, true, 0};
    }
    return target;
}

// The attributes and file actions of one spawn, released however the spawn ends.
class TSpawnSetup {
public:
    explicit TSpawnSetup(const std::string& directory) {
        Keep(posix_spawnattr_init(&Attributes));
        Keep(posix_spawn_file_actions_init(&Actions));
        // The calls below need both objects initialised.
        if (Error != 0) return;
        // Dispositions we ignore and signals we block would otherwise pass on to the game.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        Keep(posix_spawnattr_setsigdefault(&Attributes, &all));
        Keep(posix_spawnattr_setsigmask(&Attributes, &none));
        // Without these flags the spawn would ignore the two signal sets stored above.
        Keep(posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
        // The child performs file actions in the order they are added: first the directory, then
        // closing every descriptor from 3 up.
        if (!directory.empty())
            Keep(posix_spawn_file_actions_addchdir_np(&Actions, directory.c_str()));
        // Our own descriptors are close-on-exec; this also covers one a library opened without.
        Keep(posix_spawn_file_actions_addclosefrom_np(&Actions, STDERR_FILENO + 1));
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    posix_spawnattr_t Attributes;
    posix_spawn_file_actions_t Actions;
    int Error = 0;

private:
    // These functions return the error number itself instead of setting errno. The first failure
    // is kept, and Spawn tests it before it uses the setup.
    void Keep(int result) {
        if (Error == 0) Error = result;
    }
};

// posix_spawn's error number, or 0 with pid set.
int Spawn(const std::vector<std::string>& args, const std::string& directory, bool searchPath,
          pid_t& pid) {
    // The pointers lead into args, which must stay unchanged until the spawn returns; args needs
    // at least the program's name, as argv[0] is what gets started.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    TSpawnSetup setup(directory);
    if (setup.Error != 0) return setup.Error;
    if (searchPath)
        return posix_spawnp(&pid, argv[0], &setup.Actions, &setup.Attributes, argv.data(),
                            environ);
    return posix_spawn(&pid, argv[0], &setup.Actions, &setup.Attributes, argv.data(), environ);
}

}  // namespace

std::vector<std::string> SplitRunParameters(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    // Tells an empty argument from no argument: "" sets it without adding a character, while a run
    // of blanks leaves it false.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                current += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                // Steps over the second quote of the pair, so "a""b" becomes a"b and the quoted
                // part goes on.
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            // What was collected so far is kept, so x"y z" is the one argument xy z.
            quoted = true;
            inArgument = true;
        } else if (IsAsciiSpace(c)) {
            if (inArgument) args.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) args.push_back(std::move(current));
    return args;
}

TLaunchResult LaunchFile(TLaunchVerb verb, const std::string& fileName,
                         const std::string& parameters, const std::string& directory) {
    const TTarget target = Resolve(fileName);
    if (target.Error != 0) return {0, target.Error};
    std::vector<std::string> args;
    bool searchPath = true;
    // Tested before Program, so printing an executable file sends it to lp instead of running it.
    if (verb == TLaunchVerb::Print) {
        args = {"lp", target.Path};
    } else if (target.Program) {
        args = SplitRunParameters(parameters);
        args.insert(args.begin(), target.Path);
        searchPath = false;
    } else {
        args = {"xdg-open", target.Path};
    }
    pid_t pid = 0;
    const int error = Spawn(args, directory, searchPath, pid);
    if (error != 0) return {0, error};
    return {pid, 0};
}

namespace {

// The interpreter a script's first line names ("#!/bin/sh -e" names /bin/sh); empty for a
// file that is no script.
std::string ScriptInterpreter(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.rfind("#!", 0) != 0) return {};
    // In "#! /bin/sh -e" start moves to 3 and end stops at 10, which gives /bin/sh.
    size_t start = 2;
    while (start < line.size() && IsAsciiSpace(line[start]))
        ++start;
    size_t end = start;
    while (end < line.size() && !IsAsciiSpace(line[end]))
        ++end;
    return line.substr(start, end - start);
}

std::string SystemReport(int error) {
    return "the system reports: " + std::string(std::strerror(error)) + " (error " + std::to_string(error) + ")";
}

}  // namespace

std::string LaunchErrorReason(const std::string& fileName, int error) {
    if (error == 0) return {};
    if (fileName.empty()) return "no file is named";
    struct stat info;
    if (stat(fileName.c_str(), &info) != 0) {
        const int missing = errno;
        // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist
        // either.
        if (missing == ENOENT || missing == ENOTDIR) return "the file " + fileName + " is missing";
        return "the file " + fileName + " cannot be reached: " + SystemReport(missing);
    }
    // Such files went to xdg-open: missing, that is ENOENT.
    if (S_ISDIR(info.st_mode))
        return fileName + " is a folder" +
               (error == ENOENT ? std::string(", and xdg-open, which opens folders, is missing")
                                : " (" + SystemReport(error) + ")");
    if (S_ISREG(info.st_mode) && access(fileName.c_str(), X_OK) != 0)
        return "the file " + fileName + " is not executable" +
               (error == ENOENT ? std::string(", and xdg-open, which opens documents, is missing")
                                : " (" + SystemReport(error) + ")");
    // The file exists, yet the start reported ENOENT: the system gives the same number when a
    // script's interpreter is absent, so the first line is consulted.
    if (S_ISREG(info.st_mode) && error == ENOENT) {
        const std::string interpreter = ScriptInterpreter(fileName);
        if (!interpreter.empty() && access(interpreter.c_str(), X_OK) != 0)
            return "the program " + interpreter + " that runs " + fileName + " is missing";
    }
    return SystemReport(error);
}

}  // namespace platform
