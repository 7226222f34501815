#include "sndcheck/run/ini_file.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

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

// The value token of `key` in the current section.
int findKey(const char* key, std::FILE* file, char* out, size_t size) {
  const long start = std::ftell(file);
  int result = 1;
  char line[kLineSize];
  while (std::fgets(line, sizeof line, file)) {
    if (char* comment = std::strchr(line, ';')) *comment = '\0';
    if (std::strchr(line, '[')) break;  // the next section begins
    if (!std::strstr(line, key)) continue;
    result = valueToken(line, out, size) ? 0 : 1;
    break;
  }
  std::fseek(file, start, SEEK_SET);
  return result;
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

void readGeneral(std::FILE* f) {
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
    s.resultsStream = std::fopen(s.resultsFile, s.appendResults ? "a" : "w");
    if (!s.resultsStream) {
      std::printf(s.appendResults ? "Can not open '%s' for appending.\n" : "Can not open '%s' for output.\n",
                  s.resultsFile);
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

// The FFT_LEFT_ / FFT_RIGHT_ keys of a loopback section, in reading order.
void readLoopbackNumbers(std::FILE* f, AudioDataParams& p, bool withFrequencies) {
  if (withFrequencies) {
    readIniFloat("FFT_LEFT_FREQ", f, p.left.targetFreq);
    readIniFloat("FFT_RIGHT_FREQ", f, p.right.targetFreq);
  }
  readIniFloat("FFT_LEFT_FREQ_MARGIN", f, p.left.freqMargin);
  readIniFloat("FFT_RIGHT_FREQ_MARGIN", f, p.right.freqMargin);
  readIniFloat("FFT_LEFT_LEVEL_TARGET", f, p.left.levelTarget);
  readIniFloat("FFT_RIGHT_LEVEL_TARGET", f, p.right.levelTarget);
  readIniFloat("FFT_LEFT_LEVEL_MARGIN", f, p.left.levelMargin);
  readIniFloat("FFT_RIGHT_LEVEL_MARGIN", f, p.right.levelMargin);
  readIniFloat("FFT_LEFT_THDN_TARGET", f, p.left.thdnTarget);
  readIniFloat("FFT_RIGHT_THDN_TARGET", f, p.right.thdnTarget);
}

// Creates the record of a section with its defaults and keys; none when out
// of memory (after the section's message).
TestHeader* readSection(const SectionInfo& section, std::FILE* f) {
  TestHeader* t = nullptr;
  switch (section.type) {
    case kDigitalTest: t = new (std::nothrow) DIGITAL_TEST{}; break;
    case kJoystickTest:
      if (auto* j = new (std::nothrow) JOYSTICK_TEST{}) {
        j->run = 1;
        j->joystickRate = 1;
        j->adapterType = 1;
        t = j;
      }
      break;
    case kMidiTest: t = new (std::nothrow) MIDI_TEST{}; break;
    case kAudibleTest: t = new (std::nothrow) AUDIBLE_TEST{}; break;
    default: t = new (std::nothrow) LOOPBACK_TEST{}; break;
  }
  if (!t) {
    std::printf("%s", section.noMemory);
    return nullptr;
  }
  t->type = section.type;
  readIniInt("RUN", f, t->run);
  switch (section.type) {
    case kJoystickTest: {
      auto* j = static_cast<JOYSTICK_TEST*>(t);
      readIniInt("JOYSTICK_RATE", f, j->joystickRate);
      readIniInt("ADAPTER_TYPE", f, j->adapterType);
      break;
    }
    case kMidiTest: readIniInt("EXTERNAL", f, static_cast<MIDI_TEST*>(t)->external); break;
    case kAudibleTest: {
      auto* a = static_cast<AUDIBLE_TEST*>(t);
      readIniInt("LEFT_DURATION", f, a->leftDuration);
      readIniInt("RIGHT_DURATION", f, a->rightDuration);
      readIniInt("SIMULTANEOUS", f, a->simultaneous);
      readIniString("OUTPUT", f, a->output, sizeof a->output);
      readIniInt("OUTPUT_VOLUME", f, a->outputVolume);
      break;
    }
    case kLoopbackTest:
    case kCdLoopbackTest: {
      auto* l = static_cast<LOOPBACK_TEST*>(t);
      l->params = new (std::nothrow) AudioDataParams;
      if (!l->params) {
        std::printf("Not enough RAM memory available for Audio Data Input Parameter Buffer\n");
        releaseTest(t);
        return nullptr;
      }
      initAudioDataParams(l->params);
      readLoopbackNumbers(f, *l->params, section.type == kCdLoopbackTest);
      readIniString("INPUT", f, l->input, sizeof l->input);
      readIniInt("INPUT_VOLUME", f, l->inputVolume);
      if (section.type == kLoopbackTest) {
        readIniString("OUTPUT", f, l->output, sizeof l->output);
        readIniInt("OUTPUT_VOLUME", f, l->outputVolume);
      }
      break;
    }
    default: break;
  }
  return t;
}

// Reads every line for section headers and builds the test list.
int readTests(std::FILE* f) {
  std::rewind(f);
  char line[kLineSize];
  while (std::fgets(line, sizeof line, f)) {
    const SectionInfo* section = nullptr;
    for (const SectionInfo& s : kSections)
      if (std::strstr(line, s.name)) {
        section = &s;
        break;
      }
    if (!section) continue;
    TestHeader* t = readSection(*section, f);
    if (!t) return 2;
    if (t->type == kAudibleTest && runSettings.silent && t->run) {
      std::printf("Can not run Audible Test in SILENT mode. \n");
      std::printf("Please correct initialization file. \n");
      releaseTest(t);
      return 5;
    }
    if (t->run) appendTest(t);
    else releaseTest(t);
  }
  return 0;
}

bool findGeneral(std::FILE* f) {
  char line[kLineSize];
  while (std::fgets(line, sizeof line, f))
    if (std::strstr(line, "[General]")) return true;
  return false;
}

}  // namespace

int readIniInt(const char* key, std::FILE* file, int& out) {
  char token[kLineSize];
  if (findKey(key, file, token, sizeof token) != 0) return 1;
  long v = std::strtol(token, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return 0;
}

int readIniFloat(const char* key, std::FILE* file, float& out) {
  char token[kLineSize];
  if (findKey(key, file, token, sizeof token) != 0) return 1;
  out = static_cast<float>(std::trunc(std::strtod(token, nullptr)));
  return 0;
}

int readIniString(const char* key, std::FILE* file, char* out, size_t size) {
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

int parseIniFile(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : kDefaultName;
  char path[PATH_MAX] = "";
  const bool composed = composeIniPath(name, path, sizeof path);
  std::FILE* f = composed ? std::fopen(path, "r") : nullptr;
  if (!f) {
    std::printf("Can not open '%s'.\n", composed ? path : name);
    printUsage();
    return 1;
  }
  int result = 0;
  if (!findGeneral(f)) {
    std::printf("No [General] Section found in '%s'.", path);
    result = 4;
  } else {
    readGeneral(f);
    result = openLogs();
    if (result == 0) result = readTests(f);
  }
  std::fclose(f);
  return result;
}
