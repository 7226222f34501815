// What both programs answer beside their own command lines: --help and
// --version, and a line on standard error as each test starts, so that a long
// silent run shows it is alive. Standard output stays the programs' report.
#pragma once

#include <string>

namespace plat {

// The package's version, shared by both programs and their manual pages.
const char* packageVersion();

// When the only argument is --help or --version: prints `usage` and the
// common options, or the program's name, revision and the package's version,
// to standard output, and returns true (the caller exits with 0). Any other
// command line is left to the program.
bool answerStandardOption(int argc, char** argv, const char* program, const char* revision, void (*usage)());

// True when progress lines are wanted: DIAG_PROGRESS=1, or standard error is
// a terminal and DIAG_PROGRESS is not 0.
bool progressWanted();
// "program: test NAME (board time 1.234 s)" on standard error, when wanted.
void progress(const char* program, const std::string& test);

}  // namespace plat
