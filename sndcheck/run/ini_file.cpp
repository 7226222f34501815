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

namespace {

constexpr const char* kDefaultName = "sndcheck.ini";
constexpr size_t kLineSize = 100;  // a longer line is read as several
// Characters that end a value. A DOS text file read here keeps its carriage
// returns, which end the line as well.
constexpr const char* kValueEnd = "= \r\n";

// Copies the value token of `line`: the first run after the first '=' free of
// '=', space and line end. False when the line has none.
bool valueToken(const char* line, char* out, size_t size) {
  const char* p = std::strchr(line, '=');
  if (!p) return false;
  p += std::strspn(p, kValueEnd);
  size_t n = std::strcspn(p, kValueEnd);
  if (n == 0) return false;
  if (n >= size) n = size - 1;  // cut to the field
  std::memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

// The value token of `key` in the current section: 0 when found, else 1.
int findKey(const char* key, const IniText& file, char* out, size_t size) {
  const size_t at = file.findKey(key, file.position);
  if (at == IniText::npos) return 1;
  std::string text = file.line(at);
  text.resize(std::min(text.size(), text.find(';')));
  return valueToken(text.c_str(), out, size) ? 0 : 1;
}

int toInt(const char* token) {
  long v = std::strtol(token, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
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

void refuse(const char* key, const char* token, const char* reason) {
  std::printf("%s=%s %s.\n", key, plat::printable(token).c_str(), reason);
  std::printf("Please correct initialization file. \n");
}

// An integer key whose values are documented as lo..hi: 2 for any other.
int readIniIntIn(const char* key, const IniText& file, int& out, int lo, int hi) {
  char token[kLineSize];
  if (findKey(key, file, token, sizeof token) != 0) return 1;
  const int v = toInt(token);
  if (v < lo || v > hi) {
    char range[32];
    std::snprintf(range, sizeof range, "is out of range %d..%d", lo, hi);
    refuse(key, token, range);
    return 2;
  }
  out = v;
  return 0;
}

struct SectionInfo {
  const char* name;
  uint32_t type;
  const char* noMemory;
};

constexpr SectionInfo kSections[] = {
    {"[Digital Functionality Test]", kDigitalTest, "Can not get memory for PDIGITAL_TEST.\n"},
    {"[Joystick Test]", kJoystickTest, "Can not get memory for PJOYSTICK_TEST.\n"},
    {"[MIDI Loopback Test]", kMidiTest, "Can not get memory for PMIDI_TEST.\n"},
    {"[Audible Test]", kAudibleTest, "Can not get memory for PAUDIBLE_TEST.\n"},
    {"[Audio Loopback Test]", kLoopbackTest, "Can not get memory for PLOOPBACK_TEST.\n"},
    {"[CD Loopback Test]", kCdLoopbackTest, "Can not get memory for CD_LOOPBACK_TEST.\n"},
};

void readGeneral(const IniText& f) {
  RunSettings& s = runSettings;
  readIniInt("SILENT", f, s.silent);
  readIniInt("ERR_ON_NO_AUDIO", f, s.errOnNoAudio);
  readIniInt("EXIT_ON_FAILURE", f, s.exitOnFailure);
  readIniInt("LOG_RESULTS", f, s.logResults);
  readIniInt("APPEND_RESULTS", f, s.appendResults);
  readIniString("RESULTS_FILE", f, s.resultsFile, sizeof s.resultsFile);
  readIniInt("LOG_ERRORS", f, s.logErrors);
  readIniInt("APPEND_ERRORS", f, s.appendErrors);
  readIniString("ERROR_FILE", f, s.errorFile, sizeof s.errorFile);
  readIniInt("CONFIG_CARDS", f, s.configCards);
  readIniString("CONFIG_FILE", f, s.configFile, sizeof s.configFile);
  readIniInt("COUNT_LOOPS", f, s.countLoops);
  readIniString("COUNT_FILE", f, s.countFile, sizeof s.countFile);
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

// The FFT_LEFT_ / FFT_RIGHT_ keys of a loopback section, in reading order.
// False after a value that is not a decimal number.
bool readLoopbackNumbers(const IniText& f, AudioDataParams& p, bool withFrequencies) {
  bool ok = true;
  auto number = [&](const char* key, float& field) { ok = ok && readIniFloat(key, f, field) != 2; };
  if (withFrequencies) {
    number("FFT_LEFT_FREQ", p.left.targetFreq);
    number("FFT_RIGHT_FREQ", p.right.targetFreq);
  }
  number("FFT_LEFT_FREQ_MARGIN", p.left.freqMargin);
  number("FFT_RIGHT_FREQ_MARGIN", p.right.freqMargin);
  number("FFT_LEFT_LEVEL_TARGET", p.left.levelTarget);
  number("FFT_RIGHT_LEVEL_TARGET", p.right.levelTarget);
  number("FFT_LEFT_LEVEL_MARGIN", p.left.levelMargin);
  number("FFT_RIGHT_LEVEL_MARGIN", p.right.levelMargin);
  number("FFT_LEFT_THDN_TARGET", p.left.thdnTarget);
  number("FFT_RIGHT_THDN_TARGET", p.right.thdnTarget);
  return ok;
}

TestHeader* newRecord(uint32_t type) {
  switch (type) {
    case kDigitalTest: return new (std::nothrow) DIGITAL_TEST{};
    case kJoystickTest:
      if (auto* j = new (std::nothrow) JOYSTICK_TEST{}) {
        j->run = 1;
        j->joystickRate = 1;
        j->adapterType = 1;
        return j;
      }
      return nullptr;
    case kMidiTest: return new (std::nothrow) MIDI_TEST{};
    case kAudibleTest: return new (std::nothrow) AUDIBLE_TEST{};
    default: return new (std::nothrow) LOOPBACK_TEST{};
  }
}

// The keys after RUN; false after a value out of its documented range or form.
bool readTestKeys(TestHeader* t, const IniText& f) {
  switch (t->type) {
    case kJoystickTest: {
      auto* j = static_cast<JOYSTICK_TEST*>(t);
      if (readIniIntIn("JOYSTICK_RATE", f, j->joystickRate, 0, 3) == 2) return false;
      readIniInt("ADAPTER_TYPE", f, j->adapterType);
      return true;
    }
    case kMidiTest: readIniInt("EXTERNAL", f, static_cast<MIDI_TEST*>(t)->external); return true;
    case kAudibleTest: {
      auto* a = static_cast<AUDIBLE_TEST*>(t);
      readIniInt("LEFT_DURATION", f, a->leftDuration);
      readIniInt("RIGHT_DURATION", f, a->rightDuration);
      readIniInt("SIMULTANEOUS", f, a->simultaneous);
      readIniString("OUTPUT", f, a->output, sizeof a->output);
      readIniInt("OUTPUT_VOLUME", f, a->outputVolume);
      return true;
    }
    case kLoopbackTest:
    case kCdLoopbackTest: {
      auto* l = static_cast<LOOPBACK_TEST*>(t);
      if (!readLoopbackNumbers(f, *l->params, t->type == kCdLoopbackTest)) return false;
      readIniString("INPUT", f, l->input, sizeof l->input);
      if (readIniIntIn("INPUT_VOLUME", f, l->inputVolume, 0, 15) == 2) return false;
      if (t->type == kLoopbackTest) {
        readIniString("OUTPUT", f, l->output, sizeof l->output);
        readIniInt("OUTPUT_VOLUME", f, l->outputVolume);
      }
      return true;
    }
    default: return true;
  }
}

// Creates the record of a section with its defaults and keys: 0, 2 when out
// of memory (after the section's message), 1 after a refused value.
int readSection(const SectionInfo& section, const IniText& f, TestHeader*& record) {
  record = nullptr;
  TestHeader* t = newRecord(section.type);
  if (!t) {
    std::printf("%s", section.noMemory);
    return 2;
  }
  t->type = section.type;
  if (section.type == kLoopbackTest || section.type == kCdLoopbackTest) {
    auto* l = static_cast<LOOPBACK_TEST*>(t);
    l->params = new (std::nothrow) AudioDataParams;
    if (!l->params) {
      std::printf("Not enough RAM memory available for Audio Data Input Parameter Buffer\n");
      releaseTest(t);
      return 2;
    }
    initAudioDataParams(l->params);
  }
  readIniInt("RUN", f, t->run);
  if (!readTestKeys(t, f)) {
    releaseTest(t);
    return 1;
  }
  record = t;
  return 0;
}

const SectionInfo* sectionOf(const std::string& line) {
  for (const SectionInfo& s : kSections)
    if (line.find(s.name) != std::string::npos) return &s;
  return nullptr;
}

// Reads every line for section headers and builds the test list.
int readTests(IniText& f) {
  TestHeader** end = &runSettings.tests;  // appended in O(1), so many sections stay cheap
  while (*end) end = &(*end)->next;
  for (size_t i = 0; i < f.lineCount(); ++i) {
    const SectionInfo* section = sectionOf(f.line(i));
    if (!section) continue;
    f.position = i + 1;
    TestHeader* t = nullptr;
    if (int result = readSection(*section, f, t)) return result;
    if (t->type == kAudibleTest && runSettings.silent && t->run) {
      std::printf("Can not run Audible Test in SILENT mode. \n");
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
    if (f.line(i).find("[General]") != std::string::npos) {
      f.position = i + 1;
      return true;
    }
  return false;
}

}  // namespace

IniText::IniText(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    size_t n = 0;
    while (n < kLineSize - 1 && at + n < bytes.size())
      if (bytes[at + n++] == '\n') break;
    std::string line(bytes.substr(at, n));
    line.resize(std::strlen(line.c_str()));
    keyEnd_.push_back(std::min(line.size(), line.find(';')));
    lines_.push_back(std::move(line));
    at += n;
  }
  sectionEnd_.assign(lines_.size() + 1, lines_.size());
  for (size_t i = lines_.size(); i-- > 0;)
    sectionEnd_[i] = lines_[i].find('[') < keyEnd_[i] ? i : sectionEnd_[i + 1];
}

size_t IniText::findKey(const char* key, size_t from) const {
  if (from >= lines_.size()) return npos;
  auto known = keyLines_.find(std::string_view(key));
  if (known == keyLines_.end()) {
    std::vector<size_t> holding;
    for (size_t i = 0; i < lines_.size(); ++i)
      if (std::string_view(lines_[i]).substr(0, keyEnd_[i]).find(key) != std::string_view::npos) holding.push_back(i);
    known = keyLines_.emplace(key, std::move(holding)).first;
  }
  auto it = std::lower_bound(known->second.begin(), known->second.end(), from);
  return it != known->second.end() && *it < sectionEnd_[from] ? *it : npos;
}

int readIniInt(const char* key, const IniText& file, int& out) {
  char token[kLineSize];
  if (findKey(key, file, token, sizeof token) != 0) return 1;
  out = toInt(token);
  return 0;
}

int readIniFloat(const char* key, const IniText& file, float& out) {
  char token[kLineSize];
  if (findKey(key, file, token, sizeof token) != 0) return 1;
  double v = 0;
  if (!decimalNumber(token, v)) {
    refuse(key, token, "is not a decimal number");
    return 2;
  }
  v = std::trunc(v);
  if (!(std::fabs(v) <= FLT_MAX)) {
    refuse(key, token, "is out of range");
    return 2;
  }
  out = static_cast<float>(v);
  return 0;
}

int readIniString(const char* key, const IniText& file, char* out, size_t size) {
  return findKey(key, file, out, size);
}

int inputSourceCode(const char* name) {
  static const char* const kSources[] = {"MIC", "CD", "VIDEO", "AUX", "LINE_IN", "STEREO_MIX", "MONO_MIX", "PHONE"};
  for (int i = 0; i < 8; ++i)
    if (std::strcmp(name, kSources[i]) == 0) return i;
  return 15;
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
  readGeneral(ini);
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
