// The spack command: writes, lists and extracts SPack archives.
//
//   spack create OUT.spa FILE[=NAME]...   pack files (NAME defaults to the file's base name)
//   spack list ARCHIVE                    one line per entry: name (escaped), a tab, size in bytes
//   spack extract ARCHIVE NAME OUTFILE    write one entry (NAME ignores letter case) to OUTFILE
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace spack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a file could not be read or written
inline constexpr int kExitUsage = 2;    // the command line is wrong

// One FILE[=NAME] argument: split at the last "=" (entry names never hold one); without it the
// name is the file's base name.
struct PackItem {
    std::string sourcePath;
    std::string entryName;
};
PackItem parsePackItem(std::string_view argument);

// An entry name as `list` prints it: control characters (a line break, a tab, the escape that
// starts a terminal sequence) as \xNN and a backslash as \\, so that an archive cannot forge lines
// of the listing or drive the terminal. Other bytes are printed as they are.
std::string printableName(std::string_view name);

// Runs the command given by `arguments` (without the program name). Output goes to `out`,
// messages to `err`; returns the exit code. Nothing is thrown.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace spack
