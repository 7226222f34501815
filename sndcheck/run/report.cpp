/*
 * Sends report text to the screen, the results log and an error buffer in memory, and ends the
 * run. The buffer reaches the error file only in closeRun, and only after a failure, so a passing
 * run leaves that file alone. The settings and open streams are shared through runSettings, which
 * closeRun empties by way of releaseRun. The refused outputs are kept in a map of their own, which
 * openRunOutput asks before it touches a file.
 */
#include "sndcheck/run/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/output_files.h"
#include "sndcheck/run/recorder.h"
#include "sndcheck/run/run_settings.h"

// The three destinations are independent: silent mode stops the screen alone, and the logs still
// get the text.
void reportLine(const char* text) {
  RunSettings& s = runSettings;
  if (!s.silent) std::fputs(text, stdout);
  if (s.logResults && s.resultsStream) std::fputs(text, s.resultsStream);
  if (s.logErrors && s.errorBuffer) {
    size_t length = std::strlen(text);
    // One byte is kept for the terminator. With 5000 bytes used, a text of 119 still fits in 5120
    // and one of 120 is dropped whole. A shorter text that comes later can still be added.
    if (length + s.errorUsed >= kErrorBufferSize) {
      s.errorOverflow = 1;
      return;
    }
    // The terminator is copied but not counted, so the next text overwrites it.
    std::memcpy(s.errorBuffer + s.errorUsed, text, length + 1);
    s.errorUsed += static_cast<uint32_t>(length);
  }
}

namespace {
// The report of a failed run goes to the error file, with a note when the
// buffer could not hold all of it.
void writeErrorLog() {
  RunSettings& s = runSettings;
  s.errorStream = openRunOutput("ERROR_FILE", s.errorFile, s.appendErrors != 0);
  if (!s.errorStream) return;
  std::fwrite(s.errorBuffer, 1, s.errorUsed, s.errorStream);
  if (s.errorOverflow) std::fputs("\nMORE DATA! NEED LARGER ERROR BUFFER!\n", s.errorStream);
  closeOutput(s.errorStream, s.errorFile);
  s.errorStream = nullptr;
}
}  // namespace

namespace {
// The refused outputs by their key, with the reason.
std::map<std::string, std::string, std::less<>> refusedOutputs;
}  // namespace

// A second refusal of the same key replaces the reason.
void refuseRunOutput(const char* key, const std::string& reason) { refusedOutputs[key] = reason; }

bool runOutputRefused(const char* key, std::string& reason) {
  auto it = refusedOutputs.find(std::string_view(key));
  if (it == refusedOutputs.end()) return false;
  reason = it->second;
  return true;
}

void resetRunOutputs() { refusedOutputs.clear(); }

std::FILE* openRunOutput(const char* key, const char* name, bool append) {
  std::string reason;
  // Either call fills `reason` on failure, so the message below has one in both cases.
  std::FILE* file = runOutputRefused(key, reason) ? nullptr : plat::openOutput(name, append, reason, true);
  if (!file) std::fprintf(stderr, "sndcheck: cannot open '%s': %s\n", plat::printable(name).c_str(), reason.c_str());
  return file;
}

bool closeOutput(std::FILE* file, const char* name) {
  // Cleared so that an old error is not reported as the cause. The flush and the close stand
  // before the `||` because they must run even after an earlier failure, and errno is saved
  // between them since fclose may change it.
  errno = 0;
  bool failed = std::ferror(file) != 0;
  failed = std::fflush(file) != 0 || failed;
  int reason = errno;
  failed = std::fclose(file) != 0 || failed;
  if (!reason) reason = errno;
  if (failed) {
    const std::string shown = plat::printable(name);
    if (reason) std::fprintf(stderr, "sndcheck: writing '%s' failed: %s\n", shown.c_str(), std::strerror(reason));
    else std::fprintf(stderr, "sndcheck: writing '%s' failed\n", shown.c_str());
  }
  return !failed;
}

// The order matters: the summary must go out while the results log is open and before the error
// buffer is written, and releaseRun frees that buffer. The stream is set to null after closing, so
// releaseRun does not close it twice.
int closeRun(int code) {
  RunSettings& s = runSettings;
  reportLine(code ? "\n- ONE OR MORE TESTS FAILED!!\n" : "\n- ALL TESTS PASSED!!\n");
  if (s.resultsStream) {
    closeOutput(s.resultsStream, s.resultsFile);
    s.resultsStream = nullptr;
  }
  if (code && s.logErrors && s.errorBuffer) writeErrorLog();
  releaseRun();
  std::fflush(stdout);
  return code;
}

void finishRun(int code) {
  const int status = closeRun(code);
  // Must come before std::exit, whose handlers write the run report from this status.
  recordExit(status);
  std::exit(status);
}

void printUsage() {
  std::printf(" \n\n");
  std::printf(" %s %s\n", kProgramTitle, kProgramVersion);
  std::printf(" Audio accelerator bench diagnostic\n");
  std::printf(" Copyright (c) 2026 the SNDCHECK authors. MIT (Expat) licence.\n");
  std::printf(" SYNTAX\n");
  std::printf(" SNDCHECK  [test.ini]\n");
  std::printf(" Where,\n");
  std::printf(" [test.ini] ... This is the name of the .ini file which specifies\n");
  std::printf("                which tests are to be run and any parameters for said tests.\n");
  std::printf("                If this file is not specified, the file SNDCHECK.INI in the\n");
  std::printf("                current directory will be used if present.\n");
  std::printf(" Example:\n");
  std::printf(" SNDCHECK test.ini \n\n");
}

void printPciConfig(const PciDevice& d) {
  char line[80];
  // One format with one value per line; the casts below give each value the exact type its format
  // expects.
  auto report = [&line](const char* format, auto value) {
    std::snprintf(line, sizeof line, format, value);
    reportLine(line);
  };
  reportLine("----------------------------------\n");
  reportLine("PCI Accelerator Configuration Data\n");
  reportLine("----------------------------------\n");
  report("   PCI Bus Number .......... %xh\n", static_cast<unsigned>(d.bus));
  report("   PCI Device Number ....... %xh\n", static_cast<unsigned>(d.devFn >> 3));
  report("   PCI Function Number ..... %xh\n", static_cast<unsigned>(d.devFn & 7));
  report("   Device ID ............... %xh\n", static_cast<unsigned>(d.deviceId));
  report("   Vendor ID ............... %xh\n", static_cast<unsigned>(d.vendorId));
  report("   Base Address 0 .......... %lxh\n", static_cast<unsigned long>(d.bar0));
  report("   Base Address 1 .......... %lxh\n", static_cast<unsigned long>(d.bar1));
  report("   Interrupt Line .......... %d\n", static_cast<int>(d.interruptLine));
  reportLine("\n");
}
