// The initialisation file: which tests run, in which order, with which
// limits, and how the run logs.
#pragma once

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

  explicit IniText(std::string_view bytes);

  size_t lineCount() const { return lines_.size(); }
  // A line as the C string functions see it (up to its first NUL byte).
  const std::string& line(size_t i) const { return lines_[i]; }
  // The first line at or after `from`, and before the next section begins,
  // whose text before any ';' contains `key`; npos when there is none.
  size_t findKey(const char* key, size_t from) const;

  // Where the key readers start: the line after the section header just read.
  size_t position = 0;

 private:
  std::vector<std::string> lines_;
  std::vector<size_t> keyEnd_;      // per line: length of its text before the first ';'
  std::vector<size_t> sectionEnd_;  // per line: the first line at or after it that holds a '[' before any ';'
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

// Key readers: search the current section from the file's position for a
// line holding `key` and store its value; the position stays where it was.
// 0 when the value was stored, 1 when not (out unchanged); readIniFloat
// returns 2, with a message naming the key and the value, for a value that is
// not a decimal number a float can hold.
int readIniInt(const char* key, const IniText& file, int& out);
int readIniFloat(const char* key, const IniText& file, float& out);
int readIniString(const char* key, const IniText& file, char* out, size_t size);

// 0..7 for the eight record source names, 15 for an empty or unknown name.
int inputSourceCode(const char* name);

// The path opened for `name`: the current directory joined with it by "/",
// or `name` itself when absolute. False when it does not fit in `size`.
bool composeIniPath(const char* name, char* path, size_t size);
