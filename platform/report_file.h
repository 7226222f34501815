// Files written whole or not at all, for the machine-readable report
// (DIAG_REPORT): the path is checked once at start, and the text is written
// to a temporary file beside it and renamed into place at the end, so that a
// reader never sees half a report and a run that dies leaves none.
#pragma once

#include <string>

namespace plat {

// The report file named by DIAG_REPORT, checked: nullptr when none is asked
// for. A path that cannot be written ends the process with one line on
// standard error and kSetupFailed, before anything else happens.
const char* reportPath(const char* program);

// The one check of an output path: false with the reason when a file could
// not be put there (its folder is missing or not writable, or the path names
// something that is not a regular file).
bool checkOutputPath(const std::string& path, std::string& reason);

// Writes `text` to `path` through a temporary file in the same folder and a
// rename; on failure nothing is left behind and `reason` says why.
bool writeWhole(const std::string& path, const std::string& text, std::string& reason);

}  // namespace plat
