#include "sndcheck/run/card_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/output_files.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_settings.h"

namespace {
constexpr uint8_t kCommandReg = 0x04, kBar0Reg = 0x10, kBar1Reg = 0x14, kInterruptLineReg = 0x3C;

// A value of the card file that its register cannot hold is not cut to fit:
// the card is left as it is. (A negative interrupt line arrives here huge.)
bool inRange(const char* what, unsigned long value, unsigned long highest, bool hex) {
  if (value <= highest) return true;
  std::printf(hex ? "Card configuration file '%s': %s %lx out of range 0..%lx, card not configured.\n"
                  : "Card configuration file '%s': %s %ld out of range 0..%ld, card not configured.\n",
              plat::printable(runSettings.configFile).c_str(), what, value, highest);
  return false;
}

// Opens a file the run reads back (count, card file) without blocking: a
// regular file or a discard device; nullptr for anything else, for a name
// refused as an output of the run, or for a file that cannot be opened.
std::FILE* openRunInput(const char* key, const char* name) {
  std::string refused;
  if (runOutputRefused(key, refused)) return nullptr;
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || plat::isDiscardDevice(st))) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

uint32_t readLoopCount() {
  std::FILE* f = openRunInput("COUNT_FILE", runSettings.countFile);
  if (!f) return 0;
  // One unsigned decimal number, read as the C library reads one: white space,
  // a sign, the digits up to the first other character. No digits: count 0.
  int c = std::fgetc(f);
  while (c != EOF && std::isspace(c)) c = std::fgetc(f);
  const bool negative = c == '-';
  if (c == '+' || c == '-') c = std::fgetc(f);
  uint64_t count = 0;
  size_t digits = 0;
  for (; c != EOF && std::isdigit(c) && digits < 32; c = std::fgetc(f), ++digits)
    count = std::min<uint64_t>(count * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
  std::fclose(f);
  // A count the next run's cannot follow (negative, or 4294967295 and more)
  // would wrap round to 0: counting starts again, and says so.
  if ((negative && count != 0) || count >= UINT32_MAX) {
    std::fprintf(stderr, "sndcheck: count file '%s' does not hold a loop count that can go on: counting starts again at 1\n",
                 plat::printable(runSettings.countFile).c_str());
    return 0;
  }
  return static_cast<uint32_t>(count);
}

void writeLoopCount(uint32_t count) {
  std::FILE* f = openRunOutput("COUNT_FILE", runSettings.countFile, false);
  if (!f) return;
  std::fprintf(f, "%u", count);
  closeOutput(f, runSettings.countFile);
}

int configureCardFromFile() {
  uint8_t bus = 0, devFn = 0;
  uint32_t bar0 = 0;
  if (!findPciDevice(kAudioDeviceId, kAudioVendorId, bus, devFn)) return 1;
  if (!readConfigDword(bus, devFn, kBar0Reg, bar0)) return 1;
  if (bar0 != 0) return 0;  // the system configured the card
  std::FILE* f = openRunInput("CONFIG_FILE", runSettings.configFile);
  if (!f) return 1;
  unsigned long ba0 = 0, ba1 = 0;
  unsigned command = 0;
  int line = 0;
  bool read = std::fscanf(f, "%lx", &ba0) == 1 && std::fscanf(f, "%lx", &ba1) == 1 &&
              std::fscanf(f, "%x", &command) == 1 && std::fscanf(f, "%d", &line) == 1;
  std::fclose(f);
  if (!read) return 1;
  if (!inRange("base address 0", ba0, 0xFFFFFFFFul, true) || !inRange("base address 1", ba1, 0xFFFFFFFFul, true) ||
      !inRange("command byte", command, 0xFF, true) ||
      !inRange("interrupt line", static_cast<unsigned long>(line), 0xFF, false))
    return 1;
  bool written = writeConfigDword(bus, devFn, kBar0Reg, static_cast<uint32_t>(ba0)) &&
                 writeConfigDword(bus, devFn, kBar1Reg, static_cast<uint32_t>(ba1)) &&
                 writeConfigByte(bus, devFn, kCommandReg, static_cast<uint8_t>(command)) &&
                 writeConfigByte(bus, devFn, kInterruptLineReg, static_cast<uint8_t>(line));
  return written ? 0 : 1;
}

void saveCardConfig(const PciDevice& device, uint32_t ba0, uint32_t ba1) {
  std::FILE* f = openRunOutput("CONFIG_FILE", runSettings.configFile, false);
  if (!f) return;
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(ba0));
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(ba1));
  std::fprintf(f, "%x\n", device.command);
  std::fprintf(f, "%d\n", device.interruptLine);
  closeOutput(f, runSettings.configFile);
}
