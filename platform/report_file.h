// Files written whole or not at all, for the machine-readable report
// (DIAG_REPORT) and the picture index: the path is checked once at start,
// and the text is written to an unnamed file in the same folder, which gets
// its name only when it is complete, so that a reader never sees half a
// report and a run that dies while writing leaves nothing behind.
#pragma once

#include <signal.h>

#include <string>

namespace plat {

// The report file named by DIAG_REPORT, checked: nullptr when none is asked
// for. A path that cannot be written ends the process with one line on
// standard error and kSetupFailed, before anything else happens.
const char* reportPath(const char* program);

// The one check of an output path: false with the reason when a file could
// not be put there (its folder is missing or not writable, the path names
// something that is not a regular file, or a file the user may not write).
bool checkOutputPath(const std::string& path, std::string& reason);

// A file written in full but not yet in place: staged files are put in
// place one right after the other, so that two files of a run (a report and
// its picture index) change together.
struct StagedFile {
  std::string path;
  int fd = -1;             // the unnamed file, or -1
  std::string temporary;   // a named temporary where the folder has no unnamed files
};

// Writes `text` for `path` without touching `path`: false with the reason,
// nothing left behind.
bool stageWhole(const std::string& path, const std::string& text, StagedFile& staged, std::string& reason);
// Puts a staged file in place of `path` (replacing what was there): false
// with the reason, nothing left behind. The staged file is used up.
bool commitStaged(StagedFile& staged, std::string& reason);
// Forgets a staged file that will not be put in place.
void discardStaged(StagedFile& staged);

// A kill that cannot be held (SIGKILL) in the moment between naming a staged
// file and moving it over an earlier one leaves it under a temporary name
// (".diag-" and six letters or digits). Removes such leftovers of this user's
// killed runs from `folder`; a staged file of a run still going is locked
// and kept.
void removeLeftoverTemporaries(const std::string& folder);

// stageWhole and commitStaged at once.
bool writeWhole(const std::string& path, const std::string& text, std::string& reason);

// Holds every signal that can be held while it lives (the two moves of a
// report and its index); one that arrived takes effect afterwards.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace plat
