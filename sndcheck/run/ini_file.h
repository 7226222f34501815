// The initialisation file: which tests run, in which order, with which
// limits, and how the run logs.
#pragma once

#include <climits>
#include <cstdint>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The whole file, read before any output file is opened, cut into the lines a
// 100-byte line buffer reads (the rest of a longer line is a further line).
// Key look-ups cost a binary search, so parsing takes time linear in the
// file's size however its sections and keys are arranged.
class IniText {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // The most characters of a line the reader takes; a longer line is cut.
  static constexpr size_t kLineChars = 99;

  explicit IniText(std::string_view bytes);

  size_t lineCount() const { return lineNumber_.size(); }
  // A line as the C string functions see it (up to its first NUL byte).
  std::string_view line(size_t i) const { return std::string_view(text_).substr(start_[i], start_[i + 1] - start_[i]); }
  // The first line at or after `from`, and before the next section begins,
  // whose text before any ';' contains `key`; npos when there is none. A
  // piece of a cut line also holds a key that its whole line holds (the name
  // may straddle the cut).
  size_t findKey(const char* key, size_t from) const;
  // Is line i a piece of a line longer than kLineChars (not counting its end)?
  bool cut(size_t i) const { return longLine_[i] != kNone; }
  // The number of the file's line that line i is (a piece of), from 1.
  size_t lineNumber(size_t i) const { return lineNumber_[i]; }

  // Where the key readers start: the line after the section header just read.
  size_t position = 0;

 private:
  // Per line a few bytes only, so that a file of many short lines costs
  // little more memory than its own size.
  static constexpr uint32_t kNone = UINT32_MAX;
  std::string text_;                  // the lines one after the other
  std::vector<size_t> start_;         // per line: where it begins in text_; one more for the end
  std::vector<uint8_t> keyEnd_;       // per line: length of its text before the first ';' (at most kLineChars)
  std::vector<size_t> sectionEnd_;    // per line: the first line at or after it that holds a '[' before any ';'
  std::vector<size_t> lineNumber_;    // per line: the number of the file's line it is a piece of
  std::vector<uint32_t> longLine_;    // per piece of a cut line: its whole text before any ';' in longText_; else kNone
  std::vector<std::string> longText_;
  mutable std::map<std::string, std::vector<size_t>, std::less<>> keyLines_;  // per key, the lines holding it
};

// Reads the file named on the command line (default "sndcheck.ini"), fills
// runSettings, builds the test list and opens the logs. 0, or the run's exit
// code (1, 2, 4, 5).
int parseIniFile(int argc, char** argv);
// The name of the initialisation file the command line asks for.
const char* iniFileName(int argc, char** argv);
// Everything of parseIniFile but the file itself and the logs: the settings
// and the test list from the text. `path` names the file in messages.
int parseIniText(IniText& ini, const char* path);

// Outcomes of the key readers. A refused value leaves out unchanged and has
// printed a message naming the key: the run ends with status 5 for a value
// outside its range or form, 1 for a line or a word that does not fit.
constexpr int kKeyRead = 0, kKeyAbsent = 1, kValueRefused = 2, kValueTooLong = 3;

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
  explicit KeyReader(const IniText& file) : file_(file) {}
  void integer(const char* key, int& field, int lo = INT_MIN, int hi = INT_MAX) {
    if (ok()) keep(readIniIntIn(key, file_, field, lo, hi));
  }
  void number(const char* key, float& field) {
    if (ok()) keep(readIniFloat(key, file_, field));
  }
  void word(const char* key, char* field, size_t size) {
    if (ok()) keep(readIniString(key, file_, field, size));
  }
  bool ok() const { return outcome_ != kValueRefused && outcome_ != kValueTooLong; }
  int status() const { return ok() ? 0 : outcome_ == kValueTooLong ? 1 : 5; }

 private:
  void keep(int outcome) {
    if (outcome == kValueRefused || outcome == kValueTooLong) outcome_ = outcome;
  }
  const IniText& file_;
  int outcome_ = kKeyRead;
};

// The longest tone of the audible test, in delay units of 1194 microseconds:
// 100000 units are just under two minutes.
constexpr int kMaxToneUnits = 100000;

// The path opened for `name`: the current directory joined with it by "/",
// or `name` itself when absolute. False when it does not fit in `size`.
bool composeIniPath(const char* name, char* path, size_t size);
