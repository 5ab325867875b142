// Starting a file on this system, for the launcher component (st_spawn_application.h).
//
// A program (a regular file we may execute) is started directly with posix_spawn: no shell
// and no command string, its arguments split from the parameter text by SplitRunParameters.
// Anything else (a document, a directory) is handed to xdg-open, printing to lp, with the
// absolute path as their one argument; the parameter text does not apply to them. Either way
// the new process starts in the given directory (the caller's current one when empty) with
// default signal handling, an empty signal mask and no descriptor above standard error, so a
// started game inherits neither table files nor their locks nor our wait descriptors.
//
// Names: a path with a '/' is taken as it stands, relative to the caller's current directory.
// A bare name is looked for in the current directory first and then in the absolute
// directories of PATH, as a user typing it would expect.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Splits a parameter text into arguments: blanks (space, tab, line breaks) separate them; a
// double quote starts a part, which may hold blanks, up to the next lone double quote; inside
// such a part a doubled quote ("") stands for one quote. Quoted and plain parts next to each
// other make one argument ("a"b is ab), a lone "" is an empty argument, and a quote left open
// runs to the end of the text. Every other character, the backslash and the single quote
// included, is taken as it is.
std::vector<std::string> SplitRunParameters(const std::string& text);

enum class TLaunchVerb { Open, Print };

struct TLaunchResult {
    pid_t Pid = 0;  // the new process; 0 when the launch failed
    int Error = 0;  // the errno of the failing call when it failed
};

// Starts fileName as described above. An empty file name, one that names nothing (stat's
// errno), a missing xdg-open or lp (ENOENT), a directory that cannot be entered or a program
// that cannot be executed (posix_spawn's error) are failures; nothing is started then.
TLaunchResult LaunchFile(TLaunchVerb verb, const std::string& fileName,
                         const std::string& parameters, const std::string& directory);

// Why starting fileName failed with error (an errno), in words for the person at the
// screen, looked at now: the file is missing, is a folder or not executable (and so went to
// xdg-open), is a script whose interpreter is missing, or else what the system said ("the
// system reports: ..." with the error's text and number). Empty for error 0.
std::string LaunchErrorReason(const std::string& fileName, int error);

}  // namespace platform
