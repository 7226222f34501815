// The files a run names, kept safe: what it reads and what it writes are
// checked against each other before anything is opened for writing, an
// output is a regular file or nothing yet (never a pipe, a device or a
// terminal, which could block the run or swallow its report), and the
// standard streams are never taken by a file the run opens.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace plat {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so
// that a file opened later cannot take the place of a standard stream. The
// first thing a program does.
void openStandardStreams();

// Do two names reach one file? Existing files compare by identity (links
// included), others by their normalised absolute path, final links followed
// as far as they go (a link to nothing names the file it would make).
bool sameFile(const std::string& a, const std::string& b);

// Is this one of the devices that take any write and keep nothing, never
// blocking: the null, zero and full devices (/dev/null, /dev/zero,
// /dev/full)? A file that does not exist is none.
bool isDiscardDevice(const struct stat& st);
bool isDiscardDevice(const std::string& path);

// May `path` be written: a regular file, or nothing yet (a symbolic link is
// neither; with `discardOk`, a discard device is)? Never opens it; false with
// the reason otherwise.
bool outputKindOk(const std::string& path, std::string& reason, bool discardOk = false);

// Opens an output for writing, at its end (`append`) or emptied, without
// blocking on a pipe or taking a terminal, and never through a final link
// (a program run as root must not write where another user's link points):
// nullptr with the reason for a name that is not a regular file (or, with
// `discardOk`, a discard device; checked before and after opening), that is
// by now another file of the run (its identity, once opened), or that cannot
// be opened. In a folder others may write, only a file made anew or one of
// this user's own with no other name is taken. The stream is buffered as
// usual.
std::FILE* openOutput(const std::string& path, bool append, std::string& reason, bool discardOk = false);

// Opens for reading a file the run reads back before it writes it anew
// (sndcheck's loop counter and card file), under the rules of openOutput:
// a regular file (or, with `discardOk`, a discard device), never reached
// through a final link, no other file of the run, and in a folder others may
// write only one of this user's own with no other name. What another user
// planted there is not read, as it would not be written. nullptr with the
// reason ("No such file or directory" for a file not made yet).
std::FILE* openOutputToRead(const std::string& path, std::string& reason, bool discardOk = false);

// A file of the run: the key or variable that names it, the name, and
// whether the run writes it.
struct RunFile {
  std::string key;
  std::string path;
  bool written = false;
  std::string mayBe;  // the key of another file of the run this one may be (or empty)
};

// Notes a file of the run for the checks below.
void addRunFile(const std::string& key, const std::string& path, bool written, const std::string& mayBe = "");
// The noted file that writing `path` would destroy (any noted file, read or
// written), or nullptr.
const RunFile* runFileAt(const std::string& path);
// "KEY names the same file as OTHER: 'path'." without the full stop.
std::string clashMessage(const std::string& key, const RunFile& other, const std::string& path);
// Forgets the noted files (tests; one process running many scenarios).
void resetRunFiles();

// The files the environment names: DIAG_BENCH is read; DIAG_TRACE and
// DIAG_REPORT are written and must be regular files or absent, and differ
// from every file noted so far and from each other. Notes them; a refusal
// ends the process with one line on standard error and kSetupFailed, before
// anything is written.
void checkEnvironmentFiles(const char* program);

// `text` fit for one line on a terminal: control characters are written as
// escapes, as the bench file's messages are.
std::string printable(const std::string& text);

}  // namespace plat
