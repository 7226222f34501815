// The initialisation file: which tests run, in which order, with which
// limits, and how the run logs.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The whole file, read at once and seen two ways: cut into the lines a
// 100-byte line buffer reads (the rest of a longer line is a further line),
// which is how sections and keys are found, and as the file's own lines, which
// is what a longer line means. A key whose reading the cut changes is refused
// (see findKey in ini_file.cpp). Both readings are views of the one copy of
// the file: per line only where it starts is kept, and the pieces of the
// lines the buffer cuts are found from the few lines that are longer, so a
// file of many short lines costs little more than itself. A key search goes
// on from where the last search for that key stopped, so parsing takes time
// linear in the file's size however its sections and keys are arranged.
class IniText {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // The most characters of a line the reader takes; a longer line is cut.
  static constexpr size_t kLineChars = 99;

  explicit IniText(std::string bytes);

  // The lines as the line buffer reads them.
  size_t lineCount() const { return readCount_; }
  // A line as the C string functions see it (up to its first NUL byte).
  std::string_view line(size_t i) const;
  // The first line at or after `from`, and before the next section begins,
  // whose text before any ';' contains `key`; npos when there is none.
  size_t findKey(const char* key, size_t from) const;
  // Is line i a piece of a line longer than kLineChars (not counting its end)?
  bool cut(size_t i) const { return fileLineCut(lineNumber(i)); }
  // The number of the file's line that line i is (a piece of), from 1.
  size_t lineNumber(size_t i) const { return locate(i).fileLine + 1; }
  // The same search over the file's own lines, from the line a key search
  // from `from` starts on: the number of the file's line (from 1), or npos.
  size_t findKeyInFileLines(const char* key, size_t from) const;
  // The file's line `number` (from 1), up to its first NUL byte.
  std::string_view fileLine(size_t number) const;
  bool fileLineCut(size_t number) const;
  // The number of the first line longer than kLineChars at or after line i
  // (of the line buffer's lines); npos when there is none.
  size_t firstCutFrom(size_t i) const;

  // Where the key readers start: the line after the section header just read.
  size_t position = 0;

 private:
  // A line of the file the line buffer reads as more than one line.
  struct LongLine {
    size_t fileLine;   // its index among the file's lines
    size_t firstRead;  // the index of its first piece among the lines read
  };
  struct Piece {
    size_t fileLine, piece;  // the file's line (an index) and which piece of it
  };
  // Where a key search stopped: from `from`, the first line that holds the
  // key or begins a section is `stop` (the line count when there is none).
  struct Search {
    size_t from, stop;
  };
  using Searches = std::map<std::string, Search, std::less<>>;

  size_t fileLineCount() const { return startLow_.size() - 1; }
  size_t start(size_t fileLine) const;  // where a file line starts in the text
  Piece locate(size_t i) const;         // which piece of which file line line i is
  std::string_view text(size_t from, size_t to) const;  // up to its first NUL byte
  size_t fileLineAt(size_t offset) const;  // the file line holding a byte of the text
  size_t firstRead(size_t fileLine) const;  // the index of its first piece among the lines read
  template <class Reading>
  size_t search(Searches& searches, const char* key, size_t from, size_t count, const Reading& reading) const;

  std::string bytes_;
  // Per file line, and one past the last: the low 32 bits of where it starts.
  std::vector<uint32_t> startLow_;
  // The file lines where the high bits of the start go up, once per step
  // (empty for a file below 4 GiB).
  std::vector<size_t> startSteps_;
  std::vector<LongLine> long_;  // in the file's order
  size_t readCount_ = 0;
  mutable Searches readSearches_, fileSearches_;
};

// Reads the file named on the command line (default "sndcheck.ini"), fills
// runSettings, builds the test list and opens the logs. 0, or the run's exit
// code (1, 2, 4, 5).
int parseIniFile(int argc, char** argv);
// What parseIniFile printed to say why it stopped (the usage text aside).
const std::string& iniMessages();
// The name of the initialisation file the command line asks for.
const char* iniFileName(int argc, char** argv);
// Everything of parseIniFile but the file itself: the settings and the test
// list from the text. `path` names the file in messages. With `openLogs` the
// logs are opened once [General] is read, before the test sections.
int parseIniText(IniText& ini, const char* path, bool openLogs = false);

// Outcomes of the key readers. A refused value leaves out unchanged and has
// printed a message naming the key: the run ends with status 5, as for any
// value the file must correct (out of its range or form, a word longer than
// its field, a line cut where the cut changes what it says).
constexpr int kKeyRead = 0, kKeyAbsent = 1, kValueRefused = 2;

// Key readers: search the current section from the file's position for a
// line holding `key` and store its value; the position stays where it was.
// readIniInt refuses a number an int cannot hold, readIniIntIn one outside
// lo..hi; readIniFloat a value that is not a decimal number a float can hold;
// readIniString a word longer than size - 1 characters.
int readIniInt(const char* key, const IniText& file, int& out);
int readIniIntIn(const char* key, const IniText& file, int& out, int lo, int hi);
int readIniFloat(const char* key, const IniText& file, float& out);
int readIniString(const char* key, const IniText& file, char* out, size_t size);

// Reads a section's keys in order until one is refused; status() is then
// the code the run ends with. A key refused earlier leaves later ones unread.
class KeyReader {
 public:
  // `asked`, when given, collects every key a section reads (so the
  // documents that list them can be checked against the readers).
  explicit KeyReader(const IniText& file, std::vector<std::string>* asked = nullptr) : file_(file), asked_(asked) {}
  void integer(const char* key, int& field, int lo = INT_MIN, int hi = INT_MAX) {
    note(key);
    if (ok()) keep(readIniIntIn(key, file_, field, lo, hi));
  }
  void number(const char* key, float& field) {
    note(key);
    if (ok()) keep(readIniFloat(key, file_, field));
  }
  void word(const char* key, char* field, size_t size) {
    note(key);
    if (ok()) keep(readIniString(key, file_, field, size));
  }
  bool ok() const { return outcome_ != kValueRefused; }
  int status() const { return ok() ? 0 : 5; }

 private:
  void keep(int outcome) {
    if (outcome == kValueRefused) outcome_ = outcome;
  }
  void note(const char* key) {
    if (asked_) asked_->push_back(key);
  }
  const IniText& file_;
  std::vector<std::string>* asked_;
  int outcome_ = kKeyRead;
};

// The path opened for `name`: the current directory joined with it by "/",
// or `name` itself when absolute. False when it does not fit in `size`.
bool composeIniPath(const char* name, char* path, size_t size);
