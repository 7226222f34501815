#include "sndcheck/run/ini_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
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

// What the reader said last, for the run's report.
std::string said;

// Set once a refusal has been said: the reader goes on only to open the logs.
bool quiet = false;

// Prints a message of the reader and keeps it.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
  if (quiet) return;
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  std::fputs(text.c_str(), stdout);
  said += text;
}

void refuse(const char* key, const char* token, const char* reason) {
  say("%s=%s %s.\n", key, plat::printable(token).c_str(), reason);
  say("Please correct initialization file. \n");
}

// A line's value token (the first run after the first '=' free of '=',
// space and line end, in its text before any ';'); empty when it has none.
std::string valueToken(std::string_view line) {
  const std::string_view text = line.substr(0, line.find(';'));
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  const size_t start = text.find_first_not_of(kValueEnd, equals);
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_first_of(kValueEnd, start) - start));
}

// The value token of `key` in the current section into out: kKeyRead,
// kKeyAbsent, or kValueRefused, after a message, when it does not fit in
// `size` bytes or a line longer than the line buffer reads changes what the
// key says. The key is looked up as the line buffer reads the file; a line cut
// in a key or its value, or whose rest reads as a key line of its own, gives
// another value (or none) than the file's own lines do, and only then is
// refused. A long line whose rest is only comment reads as it stands.
int findKey(const char* key, const IniText& file, char* out, size_t size) {
  const size_t at = file.findKey(key, file.position);
  const size_t fileLine = file.findKeyInFileLines(key, file.position);
  const std::string token = at == IniText::npos ? std::string() : valueToken(file.line(at));
  const std::string meant = fileLine == IniText::npos ? std::string() : valueToken(file.fileLine(fileLine));
  if (token != meant) {
    const size_t number = at != IniText::npos && file.cut(at) ? file.lineNumber(at)
                          : fileLine != IniText::npos && file.fileLineCut(fileLine)
                              ? fileLine
                              : file.firstCutFrom(file.position);
    say("%s: line %zu is longer than %zu characters.\n", key, number, IniText::kLineChars);
    say("Please correct initialization file. \n");
    return kValueRefused;
  }
  if (token.empty()) return kKeyAbsent;
  if (token.size() >= size) {
    char reason[48];
    std::snprintf(reason, sizeof reason, "is longer than %zu characters", size - 1);
    refuse(key, token.c_str(), reason);
    return kValueRefused;
  }
  std::memcpy(out, token.c_str(), token.size() + 1);
  return kKeyRead;
}

// The decimal number a token begins with, as a decimal reader takes it:
// white space, a sign, digits with a fraction and an exponent, up to the first
// other character ("1500Hz" is 1500, "0x10" is 0, no digits at all 0). False
// for "nan" and "inf", which are no number a limit can be compared with.
bool decimalNumber(const char* token, double& value) {
  const char* p = token;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  if (strncasecmp(p, "nan", 3) == 0 || strncasecmp(p, "inf", 3) == 0) return false;
  size_t digits = std::strspn(p, "0123456789");
  p += digits;
  if (*p == '.') {
    size_t fraction = std::strspn(p + 1, "0123456789");
    digits += fraction;
    p += 1 + fraction;
  }
  value = 0;
  if (digits == 0) return true;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (size_t exponent = std::strspn(e, "0123456789")) p = e + exponent;
  }
  value = std::strtod(std::string(start, p).c_str(), nullptr);
  return true;
}

// 0, or the status of a refused value. The keys after a refused one are
// read on without a word, so that the logs the file asks for still get the
// summary of the failed run; a log whose own key was refused stays shut.
int readGeneral(const IniText& f) {
  RunSettings& s = runSettings;
  int status = 0;
  bool resultsKnown = true, errorsKnown = true;
  const auto read = [&](int outcome, bool* known) {
    if (outcome != kValueRefused) return;
    if (!status) status = 5;
    quiet = true;
    if (known) *known = false;
  };
  read(readIniInt("SILENT", f, s.silent), nullptr);
  read(readIniInt("ERR_ON_NO_AUDIO", f, s.errOnNoAudio), nullptr);
  read(readIniInt("EXIT_ON_FAILURE", f, s.exitOnFailure), nullptr);
  read(readIniInt("LOG_RESULTS", f, s.logResults), &resultsKnown);
  read(readIniInt("APPEND_RESULTS", f, s.appendResults), &resultsKnown);
  read(readIniString("RESULTS_FILE", f, s.resultsFile, sizeof s.resultsFile), &resultsKnown);
  read(readIniInt("LOG_ERRORS", f, s.logErrors), &errorsKnown);
  read(readIniInt("APPEND_ERRORS", f, s.appendErrors), &errorsKnown);
  read(readIniString("ERROR_FILE", f, s.errorFile, sizeof s.errorFile), &errorsKnown);
  read(readIniInt("CONFIG_CARDS", f, s.configCards), nullptr);
  read(readIniString("CONFIG_FILE", f, s.configFile, sizeof s.configFile), nullptr);
  read(readIniInt("COUNT_LOOPS", f, s.countLoops), nullptr);
  read(readIniString("COUNT_FILE", f, s.countFile, sizeof s.countFile), nullptr);
  if (!resultsKnown) s.logResults = 0;
  if (!errorsKnown) s.logErrors = 0;
  return status;
}

// Step 4 and 5 of the run's start: the results file and the error buffer.
int openLogs() {
  RunSettings& s = runSettings;
  if (s.logResults) {
    std::string reason;
    if (!runOutputRefused("RESULTS_FILE", reason))
      s.resultsStream = plat::openOutput(s.resultsFile, s.appendResults != 0, reason, true);
    if (!s.resultsStream) {
      say(s.appendResults ? "Can not open '%s' for appending.\n" : "Can not open '%s' for output.\n",
          plat::printable(s.resultsFile).c_str());
      if (!quiet) std::fprintf(stderr, "sndcheck: '%s': %s\n", plat::printable(s.resultsFile).c_str(), reason.c_str());
      return 1;
    }
  }
  if (s.logErrors) {
    s.errorBuffer = new (std::nothrow) char[kErrorBufferSize];
    if (!s.errorBuffer) {
      say("Can not get memory for ErrorMessageBuffer.\n");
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
// The results and the error file may be one, as the error log holds the whole
// report; the discard devices (/dev/null) take any number of outputs. A
// refused output is a file that cannot be opened: the results file ends the
// run with status 1 when the logs are opened, the others are passed over with
// a line on standard error when the run would open them.
void checkOutputNames(const char* iniPath) {
  const RunSettings& s = runSettings;
  const struct {
    const char* key;
    const char* name;
    bool used;
  } outputs[] = {{"RESULTS_FILE", s.resultsFile, s.logResults != 0},
                 {"ERROR_FILE", s.errorFile, s.logErrors != 0},
                 {"CONFIG_FILE", s.configFile, s.configCards != 0},
                 {"COUNT_FILE", s.countFile, s.countLoops != 0}};
  const auto mayShare = [](size_t a, size_t b) { return a + b == 1; };  // RESULTS_FILE and ERROR_FILE
  for (size_t i = 0; i < std::size(outputs); ++i) {
    if (!outputs[i].used || plat::isDiscardDevice(outputs[i].name)) continue;
    const std::string shown = plat::printable(outputs[i].name);
    std::string reason;
    if (plat::sameFile(outputs[i].name, iniPath)) {
      reason = std::string(outputs[i].key) + " names the initialisation file '" + shown + "'";
    } else if (const plat::RunFile* other = plat::runFileAt(outputs[i].name);
               other && other->key != "the initialisation file") {
      reason = plat::clashMessage(outputs[i].key, *other, outputs[i].name);
    } else {
      for (size_t j = 0; j < i && reason.empty(); ++j) {
        std::string refused;
        if (outputs[j].used && !mayShare(i, j) && !runOutputRefused(outputs[j].key, refused) &&
            !plat::isDiscardDevice(outputs[j].name) && plat::sameFile(outputs[i].name, outputs[j].name))
          reason = std::string(outputs[i].key) + " names the same file as " + outputs[j].key + ": '" + shown + "'";
      }
    }
    if (!reason.empty()) refuseRunOutput(outputs[i].key, reason);
  }
  // Pictures and the other outputs opened later must spare these too. A
  // refused output is never opened, so it is no file of the run: the file
  // its name reaches is noted under its own key, or is none of the run's
  // (a results file must not be refused because a refused count file's link
  // now reaches it).
  // The results and the error log may be one file: the error log holds the whole report.
  for (size_t i = 0; i < std::size(outputs); ++i) {
    std::string refused;
    if (outputs[i].used && !runOutputRefused(outputs[i].key, refused))
      plat::addRunFile(outputs[i].key, outputs[i].name, true, i < 2 ? outputs[1 - i].key : "");
  }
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
    const TestKind* kind = testKindInLine(f.line(i));
    if (!kind) continue;
    f.position = i + 1;
    TestHeader* t = nullptr;
    if (int result = readSection(*kind, f, t)) return result;
    if (kind->inSilentMode && runSettings.silent && t->run) {
      say("%s", kind->inSilentMode);
      say("Please correct initialization file. \n");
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

IniText::IniText(std::string bytes) : bytes_(std::move(bytes)) {
  startLow_.reserve(static_cast<size_t>(std::count(bytes_.begin(), bytes_.end(), '\n')) + 2);
  const auto addStart = [&](size_t at) {
    while ((static_cast<uint64_t>(at) >> 32) > startSteps_.size()) startSteps_.push_back(startLow_.size());
    startLow_.push_back(static_cast<uint32_t>(at));
  };
  size_t extra = 0;  // pieces beyond the first of the long lines so far
  for (size_t at = 0; at < bytes_.size();) {
    const size_t newline = bytes_.find('\n', at);
    const size_t end = newline == std::string::npos ? bytes_.size() : newline + 1;
    const size_t pieces = (end - at + kLineChars - 1) / kLineChars;
    if (pieces > 1) {
      long_.push_back({startLow_.size(), startLow_.size() + extra});
      extra += pieces - 1;
    }
    addStart(at);
    at = end;
  }
  addStart(bytes_.size());
  readCount_ = fileLineCount() + extra;
}

size_t IniText::start(size_t fileLine) const {
  const auto high = std::upper_bound(startSteps_.begin(), startSteps_.end(), fileLine) - startSteps_.begin();
  return static_cast<size_t>(static_cast<uint64_t>(high) << 32 | startLow_[fileLine]);
}

IniText::Piece IniText::locate(size_t i) const {
  auto after = std::upper_bound(long_.begin(), long_.end(), i,
                                [](size_t at, const LongLine& l) { return at < l.firstRead; });
  if (after == long_.begin()) return {i, 0};
  const LongLine& l = *--after;
  const size_t pieces = (start(l.fileLine + 1) - start(l.fileLine) + kLineChars - 1) / kLineChars;
  if (i < l.firstRead + pieces) return {l.fileLine, i - l.firstRead};
  return {l.fileLine + 1 + (i - l.firstRead - pieces), 0};
}

std::string_view IniText::text(size_t from, size_t to) const {
  const std::string_view all(bytes_.data() + from, to - from);
  return all.substr(0, all.find('\0'));
}

std::string_view IniText::line(size_t i) const {
  const Piece p = locate(i);
  const size_t from = start(p.fileLine) + p.piece * kLineChars;
  return text(from, std::min(from + kLineChars, start(p.fileLine + 1)));
}

std::string_view IniText::fileLine(size_t number) const { return text(start(number - 1), start(number)); }

bool IniText::fileLineCut(size_t number) const {
  std::string_view whole(bytes_.data() + start(number - 1), start(number) - start(number - 1));
  if (whole.ends_with('\n')) whole.remove_suffix(1);
  if (whole.ends_with('\r')) whole.remove_suffix(1);
  return whole.size() > kLineChars;
}

namespace {

// A line's text before any ';'.
std::string_view keyText(std::string_view line) { return line.substr(0, line.find(';')); }

// Does a line begin a section (a '[' before any ';') or hold `key`?
bool endsKeySearch(std::string_view line, const char* key) {
  const std::string_view text = keyText(line);
  return text.find('[') != std::string_view::npos || text.find(key) != std::string_view::npos;
}

}  // namespace

size_t IniText::fileLineAt(size_t offset) const {
  size_t lo = 0, hi = fileLineCount();  // the line sought is in lo..hi - 1
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (start(mid) <= offset ? lo : hi) = mid;
  }
  return lo;
}

size_t IniText::firstRead(size_t fileLine) const {
  auto after = std::upper_bound(long_.begin(), long_.end(), fileLine,
                                [](size_t at, const LongLine& l) { return at < l.fileLine; });
  if (after == long_.begin()) return fileLine;
  const LongLine& l = *--after;
  if (l.fileLine == fileLine) return l.firstRead;
  const size_t pieces = (start(l.fileLine + 1) - start(l.fileLine) + kLineChars - 1) / kLineChars;
  return l.firstRead + pieces + (fileLine - l.fileLine - 1);
}

template <class Reading>
size_t IniText::search(Searches& searches, const char* key, size_t from, size_t count, const Reading& reading) const {
  if (from >= count) return npos;
  auto known = searches.find(std::string_view(key));
  if (known == searches.end()) known = searches.emplace(key, Search{npos, 0}).first;
  Search& s = known->second;
  // No line of s.from..s.stop - 1 ends a search, so one from any of them
  // stops where that one did; the reader's searches go forward and so read
  // each line once per key.
  if (s.from == npos || from < s.from || from > s.stop) {
    s.from = s.stop = from;
    // A line's text is a piece of the file: only one where the file next holds
    // the key or a '[' can end the search.
    size_t keyAt = 0, bracketAt = 0;
    for (bool first = true; s.stop < count; first = false) {
      const size_t at = reading.offsetOf(s.stop);
      if (first || keyAt < at) keyAt = bytes_.find(key, at);
      if (first || bracketAt < at) bracketAt = bytes_.find('[', at);
      const size_t hit = std::min(keyAt, bracketAt);
      if (hit == std::string::npos) {
        s.stop = count;
        break;
      }
      s.stop = std::max(s.stop, reading.indexAt(hit));
      if (endsKeySearch(reading.lineAt(s.stop), key)) break;
      ++s.stop;
    }
  }
  if (s.stop == count) return npos;
  return keyText(reading.lineAt(s.stop)).find('[') == std::string_view::npos ? s.stop : npos;
}

size_t IniText::findKey(const char* key, size_t from) const {
  struct {
    const IniText& t;
    size_t offsetOf(size_t i) const {
      const Piece p = t.locate(i);
      return t.start(p.fileLine) + p.piece * kLineChars;
    }
    size_t indexAt(size_t offset) const {
      const size_t k = t.fileLineAt(offset);
      return t.firstRead(k) + (offset - t.start(k)) / kLineChars;
    }
    std::string_view lineAt(size_t i) const { return t.line(i); }
  } lines{*this};
  return search(readSearches_, key, from, lineCount(), lines);
}

size_t IniText::findKeyInFileLines(const char* key, size_t from) const {
  if (from >= lineCount()) return npos;
  struct {
    const IniText& t;
    size_t offsetOf(size_t i) const { return t.start(i); }
    size_t indexAt(size_t offset) const { return t.fileLineAt(offset); }
    std::string_view lineAt(size_t i) const { return t.fileLine(i + 1); }
  } lines{*this};
  // A search from the rest of a cut line starts on the file's next line.
  const Piece p = locate(from);
  const size_t found = search(fileSearches_, key, p.fileLine + (p.piece > 0 ? 1 : 0), fileLineCount(), lines);
  return found == npos ? npos : found + 1;
}

size_t IniText::firstCutFrom(size_t i) const {
  if (i >= lineCount()) return npos;
  // Only a line the buffer reads as several can be longer than it takes.
  const size_t from = locate(i).fileLine;
  auto l = std::lower_bound(long_.begin(), long_.end(), from,
                            [](const LongLine& line, size_t at) { return line.fileLine < at; });
  for (; l != long_.end(); ++l)
    if (fileLineCut(l->fileLine + 1)) return l->fileLine + 1;
  return npos;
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

int parseIniText(IniText& ini, const char* path, bool withLogs) {
  quiet = false;
  if (!findGeneral(ini)) {
    say("No [General] Section found in '%s'.", plat::printable(path).c_str());
    return 4;
  }
  const int general = readGeneral(ini);
  if (withLogs) {
    checkOutputNames(path);
    if (int result = openLogs(); result && !general) return result;
  }
  return general ? general : readTests(ini);
}

const char* iniFileName(int argc, char** argv) { return argc > 1 ? argv[1] : kDefaultName; }

const std::string& iniMessages() { return said; }

int parseIniFile(int argc, char** argv) {
  said.clear();
  quiet = false;
  const char* name = iniFileName(argc, argv);
  char path[PATH_MAX] = "";
  const bool composed = composeIniPath(name, path, sizeof path);
  std::string bytes;
  if (!composed || !readIniBytes(path, bytes)) {
    say("Can not open '%s'.\n", plat::printable(composed ? path : name).c_str());
    printUsage();
    return 1;
  }
  IniText ini(std::move(bytes));
  return parseIniText(ini, path, true);
}
