#include "sndcheck/run/card_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/output_files.h"
#include "sndcheck/run/report.h"
#include "sndcheck/run/run_settings.h"

namespace {
// Offsets in the standard PCI configuration header.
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

// Opens a file the run reads back and then writes anew (count, card file)
// under the rules of its write, without blocking: a regular file or a
// discard device, never through a final link, in a folder others may write
// only the user's own file with no other name (what another user planted
// there is neither read nor written). nullptr for a name refused as an
// output of the run or a file that cannot be opened, with the reason; the
// reason is empty when the file simply is not there yet.
std::FILE* openRunInput(const char* key, const char* name, std::string& reason) {
  reason.clear();
  if (runOutputRefused(key, reason)) return nullptr;
  std::FILE* f = plat::openOutputToRead(name, reason, true);
  struct stat st {};
  if (!f && ::lstat(name, &st) != 0 && errno == ENOENT) reason.clear();
  return f;
}

}  // namespace

uint32_t readLoopCount() {
  // A count file that cannot be read counts 0; the write that follows
  // takes the same rules and names the reason.
  std::string reason;
  std::FILE* f = openRunInput("COUNT_FILE", runSettings.countFile, reason);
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
  std::string reason;
  std::FILE* f = openRunInput("CONFIG_FILE", runSettings.configFile, reason);
  if (!f) {
    // The card stays unconfigured and the run ends before the file would be
    // written: the reason is said now.
    if (!reason.empty())
      std::fprintf(stderr, "sndcheck: cannot open '%s': %s\n", plat::printable(runSettings.configFile).c_str(),
                   reason.c_str());
    return 1;
  }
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
