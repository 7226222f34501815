#include "sndcheck/run/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/output_files.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_settings.h"
#include "sndcheck/run/test_kinds.h"

namespace {

constexpr const char* kDefaultName = "sndcheck.ini";
constexpr size_t kLineSize = 100;  // a longer line is read as several
// Characters that end a value. A DOS text file read here keeps its carriage
// returns, which end the line as well.
constexpr const char* kValueEnd = "= \r\n";

void refuse(const char* key, const char* token, const char* reason) {
  std::printf("%s=%s %s.\n", key, plat::printable(token).c_str(), reason);
  std::printf("Please correct initialization file. \n");
}

// The value token of `key` in the current section (the first run after the
// first '=' free of '=', space and line end) into out: kKeyRead, kKeyAbsent,
// or kValueTooLong, after a message, when its line was cut or the token does
// not fit in `size` bytes. Nothing is ever cut short.
int findKey(const char* key, const IniText& file, char* out, size_t size) {
  const size_t at = file.findKey(key, file.position);
  if (at == IniText::npos) return kKeyAbsent;
  if (file.cut(at)) {
    std::printf("%s: line %zu is longer than %zu characters.\n", key, file.lineNumber(at), IniText::kLineChars);
    std::printf("Please correct initialization file. \n");
    return kValueTooLong;
  }
  std::string text(file.line(at));
  text.resize(std::min(text.size(), text.find(';')));
  const char* p = std::strchr(text.c_str(), '=');
  if (!p) return kKeyAbsent;
  p += std::strspn(p, kValueEnd);
  const size_t n = std::strcspn(p, kValueEnd);
  if (n == 0) return kKeyAbsent;
  if (n >= size) {
    char reason[48];
    std::snprintf(reason, sizeof reason, "is longer than %zu characters", size - 1);
    refuse(key, std::string(p, n).c_str(), reason);
    return kValueTooLong;
  }
  std::memcpy(out, p, n);
  out[n] = '\0';
  return kKeyRead;
}

// A decimal number, the whole token (leading white space allowed): no
// hexadecimal, no "nan" or "inf", nothing behind the digits.
bool decimalNumber(const char* token, double& value) {
  const char* p = token;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  size_t digits = std::strspn(p, "0123456789");
  p += digits;
  if (*p == '.') {
    size_t fraction = std::strspn(p + 1, "0123456789");
    digits += fraction;
    p += 1 + fraction;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    size_t exponent = std::strspn(e, "0123456789");
    if (exponent == 0) return false;
    p = e + exponent;
  }
  if (*p != '\0') return false;
  value = std::strtod(start, nullptr);
  return true;
}

// 0, or the status of a refused value.
int readGeneral(const IniText& f) {
  RunSettings& s = runSettings;
  KeyReader r(f);
  r.integer("SILENT", s.silent);
  r.integer("ERR_ON_NO_AUDIO", s.errOnNoAudio);
  r.integer("EXIT_ON_FAILURE", s.exitOnFailure);
  r.integer("LOG_RESULTS", s.logResults);
  r.integer("APPEND_RESULTS", s.appendResults);
  r.word("RESULTS_FILE", s.resultsFile, sizeof s.resultsFile);
  r.integer("LOG_ERRORS", s.logErrors);
  r.integer("APPEND_ERRORS", s.appendErrors);
  r.word("ERROR_FILE", s.errorFile, sizeof s.errorFile);
  r.integer("CONFIG_CARDS", s.configCards);
  r.word("CONFIG_FILE", s.configFile, sizeof s.configFile);
  r.integer("COUNT_LOOPS", s.countLoops);
  r.word("COUNT_FILE", s.countFile, sizeof s.countFile);
  return r.status();
}

int openLogs() {
  RunSettings& s = runSettings;
  if (s.logResults) {
    std::string reason;
    s.resultsStream = plat::openOutput(s.resultsFile, s.appendResults != 0, reason);
    if (!s.resultsStream) {
      std::printf(s.appendResults ? "Can not open '%s' for appending.\n" : "Can not open '%s' for output.\n",
                  plat::printable(s.resultsFile).c_str());
      std::fprintf(stderr, "sndcheck: '%s': %s\n", plat::printable(s.resultsFile).c_str(), reason.c_str());
      return 1;
    }
  }
  if (s.logErrors) {
    s.errorBuffer = new (std::nothrow) char[kErrorBufferSize];
    if (!s.errorBuffer) {
      std::printf("Can not get memory for ErrorMessageBuffer.\n");
      return 2;
    }
    s.errorBuffer[0] = '\0';
    s.errorUsed = 0;
    s.errorOverflow = 0;
    s.errorStream = nullptr;
  }
  return 0;
}

// No file the run writes may be the initialisation file, a file the
// environment names (the bench file, the trace, the report) or another file
// of the run: writing one would destroy the other while it is still needed.
// Nor may it be anything but a regular file: a pipe or a device would block
// the run or swallow its log.
int checkOutputNames(const char* iniPath) {
  const RunSettings& s = runSettings;
  const struct {
    const char* key;
    const char* name;
    bool used;
  } outputs[] = {{"RESULTS_FILE", s.resultsFile, s.logResults != 0},
                 {"ERROR_FILE", s.errorFile, s.logErrors != 0},
                 {"CONFIG_FILE", s.configFile, s.configCards != 0},
                 {"COUNT_FILE", s.countFile, s.countLoops != 0}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    if (!outputs[i].used) continue;
    const std::string shown = plat::printable(outputs[i].name);
    if (plat::sameFile(outputs[i].name, iniPath)) {
      std::printf("%s names the initialisation file '%s'.\n", outputs[i].key, shown.c_str());
      return 1;
    }
    if (const plat::RunFile* other = plat::runFileAt(outputs[i].name); other && other->key != "the initialisation file") {
      std::printf("%s.\n", plat::clashMessage(outputs[i].key, *other, outputs[i].name).c_str());
      return 1;
    }
    for (size_t j = 0; j < i; ++j)
      if (outputs[j].used && plat::sameFile(outputs[i].name, outputs[j].name)) {
        std::printf("%s names the same file as %s: '%s'.\n", outputs[i].key, outputs[j].key, shown.c_str());
        return 1;
      }
    if (std::string reason; !plat::outputKindOk(outputs[i].name, reason)) {
      std::printf("%s names '%s': %s.\n", outputs[i].key, shown.c_str(), reason.c_str());
      return 1;
    }
  }
  // Pictures written later must spare these too.
  for (const auto& o : outputs)
    if (o.used) plat::addRunFile(o.key, o.name, true);
  return 0;
}

// The whole initialisation file; only a readable regular file counts (a
// directory or a pipe is refused without waiting on it).
bool readIniBytes(const char* path, std::string& bytes) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Creates the record of a section with its defaults and keys: 0, 2 when out
// of memory (after a message), or the status of a refused value.
int readSection(const TestKind& kind, const IniText& f, TestHeader*& record) {
  record = nullptr;
  TestHeader* t = kind.newRecord(kind);
  if (!t) return 2;
  KeyReader r(f);
  r.integer("RUN", t->run);
  kind.readKeys(t, r);
  if (!r.ok()) {
    kind.release(t);
    return r.status();
  }
  record = t;
  return 0;
}

// Reads every line for section headers and builds the test list.
int readTests(IniText& f) {
  TestHeader** end = &runSettings.tests;  // appended in O(1), so many sections stay cheap
  while (*end) end = &(*end)->next;
  for (size_t i = 0; i < f.lineCount(); ++i) {
    const TestKind* kind = testKindInLine(std::string(f.line(i)));
    if (!kind) continue;
    f.position = i + 1;
    TestHeader* t = nullptr;
    if (int result = readSection(*kind, f, t)) return result;
    if (kind->inSilentMode && runSettings.silent && t->run) {
      std::printf("%s", kind->inSilentMode);
      std::printf("Please correct initialization file. \n");
      releaseTest(t);
      return 5;
    }
    if (!t->run) {
      releaseTest(t);
      continue;
    }
    t->next = nullptr;
    *end = t;
    end = &t->next;
  }
  return 0;
}

bool findGeneral(IniText& f) {
  for (size_t i = 0; i < f.lineCount(); ++i)
    if (f.line(i).find("[General]") != std::string_view::npos) {
      f.position = i + 1;
      return true;
    }
  return false;
}

}  // namespace

IniText::IniText(std::string_view bytes) {
  size_t number = 0;
  for (size_t at = 0; at < bytes.size();) {
    // One line of the file, then the pieces the line buffer reads of it.
    const size_t newline = bytes.find('\n', at);
    const size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
    std::string_view whole = bytes.substr(at, end - at);
    std::string_view text = whole;  // without its line end
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    ++number;
    uint32_t longIndex = kNone;
    if (text.size() > kLineChars) {
      longIndex = static_cast<uint32_t>(longText_.size());
      longText_.emplace_back(text.substr(0, text.find(';')));
    }
    for (size_t piece = 0; piece < whole.size(); piece += kLineChars) {
      std::string_view line = whole.substr(piece, kLineChars);
      line = line.substr(0, line.find('\0'));
      start_.push_back(text_.size());
      text_.append(line);
      keyEnd_.push_back(static_cast<uint8_t>(std::min(line.size(), line.find(';'))));
      lineNumber_.push_back(number);
      longLine_.push_back(longIndex);
    }
    at = end;
  }
  start_.push_back(text_.size());
  const size_t lines = lineNumber_.size();
  sectionEnd_.assign(lines + 1, lines);
  for (size_t i = lines; i-- > 0;)
    sectionEnd_[i] = line(i).find('[') < keyEnd_[i] ? i : sectionEnd_[i + 1];
}

size_t IniText::findKey(const char* key, size_t from) const {
  if (from >= lineCount()) return npos;
  auto known = keyLines_.find(std::string_view(key));
  if (known == keyLines_.end()) {
    std::vector<size_t> holding;
    uint32_t searched = kNone;  // the cut line last searched whole, once for all its pieces
    bool wholeHolds = false;
    for (size_t i = 0; i < lineCount(); ++i) {
      if (cut(i) && longLine_[i] != searched) {
        searched = longLine_[i];
        wholeHolds = longText_[searched].find(key) != std::string::npos;
      }
      if ((cut(i) && wholeHolds) || line(i).substr(0, keyEnd_[i]).find(key) != std::string_view::npos)
        holding.push_back(i);
    }
    known = keyLines_.emplace(key, std::move(holding)).first;
  }
  auto it = std::lower_bound(known->second.begin(), known->second.end(), from);
  return it != known->second.end() && *it < sectionEnd_[from] ? *it : npos;
}

int readIniInt(const char* key, const IniText& file, int& out) {
  return readIniIntIn(key, file, out, INT_MIN, INT_MAX);
}

int readIniIntIn(const char* key, const IniText& file, int& out, int lo, int hi) {
  char token[kLineSize];
  if (int found = findKey(key, file, token, sizeof token); found != kKeyRead) return found;
  errno = 0;
  const long v = std::strtol(token, nullptr, 10);
  if (errno == ERANGE || v < lo || v > hi) {
    char range[48];
    std::snprintf(range, sizeof range, "is out of range %d..%d", lo, hi);
    refuse(key, token, range);
    return kValueRefused;
  }
  out = static_cast<int>(v);
  return kKeyRead;
}

int readIniFloat(const char* key, const IniText& file, float& out) {
  char token[kLineSize];
  if (int found = findKey(key, file, token, sizeof token); found != kKeyRead) return found;
  double v = 0;
  if (!decimalNumber(token, v)) {
    refuse(key, token, "is not a decimal number");
    return kValueRefused;
  }
  v = std::trunc(v);
  if (!(std::fabs(v) <= FLT_MAX)) {
    refuse(key, token, "is out of range");
    return kValueRefused;
  }
  out = static_cast<float>(v);
  return kKeyRead;
}

int readIniString(const char* key, const IniText& file, char* out, size_t size) {
  return findKey(key, file, out, size);
}

bool composeIniPath(const char* name, char* path, size_t size) {
  if (name[0] == '/') return std::snprintf(path, size, "%s", name) < static_cast<int>(size);
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return false;
  size_t n = std::strlen(cwd);
  const char* joint = n > 0 && cwd[n - 1] == '/' ? "" : "/";
  int written = std::snprintf(path, size, "%s%s%s", cwd, joint, name);
  return written >= 0 && written < static_cast<int>(size);
}

int parseIniText(IniText& ini, const char* path) {
  if (!findGeneral(ini)) {
    std::printf("No [General] Section found in '%s'.", plat::printable(path).c_str());
    return 4;
  }
  if (int result = readGeneral(ini)) return result;
  return readTests(ini);
}

const char* iniFileName(int argc, char** argv) { return argc > 1 ? argv[1] : kDefaultName; }

int parseIniFile(int argc, char** argv) {
  const char* name = iniFileName(argc, argv);
  char path[PATH_MAX] = "";
  const bool composed = composeIniPath(name, path, sizeof path);
  std::string bytes;
  if (!composed || !readIniBytes(path, bytes)) {
    std::printf("Can not open '%s'.\n", plat::printable(composed ? path : name).c_str());
    printUsage();
    return 1;
  }
  IniText ini(bytes);
  if (int result = parseIniText(ini, path)) return result;
  if (int result = checkOutputNames(path)) return result;
  return openLogs();
}
