/*
 * Carries two small text files from one run to the next: a decimal loop count, and a card
 * configuration of two base addresses and a command byte in hexadecimal and an interrupt line in
 * decimal. configureCardFromFile scans those four values in the order and number bases in which
 * saveCardConfig prints them, so the two must change together. The file names come from
 * runSettings, which must be filled in first.
 */
#include "sndcheck/run/card_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
}

uint32_t readLoopCount() {
  std::FILE* f = std::fopen(runSettings.countFile, "r");
  if (!f) return 0;
  char token[32] = "";
  const bool any = std::fscanf(f, "%31s", token) == 1;
  std::fclose(f);
  if (!any) return 0;
  // Only digits, and a count below the largest, so that the next one fits.
  const size_t digits = std::strspn(token, "0123456789");
  // strtoull sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // count.
  errno = 0;
  const unsigned long long count = std::strtoull(token, nullptr, 10);
  // strtoull alone would accept a sign or stop quietly at a letter. Here "-1" has no leading digit
  // and "12x" has an 'x' after its two digits, so both are refused; 4294967294 still passes.
  if (digits == 0 || token[digits] != '\0' || errno == ERANGE || count >= UINT32_MAX) {
    std::printf("Count file '%s' does not hold a loop count: counting starts again at 1.\n", runSettings.countFile);
    return 0;
  }
  return static_cast<uint32_t>(count);
}

void writeLoopCount(uint32_t count) {
  std::FILE* f = openRunOutput(runSettings.countFile, false);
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
  std::FILE* f = std::fopen(runSettings.configFile, "r");
  if (!f) return 1;
  unsigned long ba0 = 0, ba1 = 0;
  unsigned command = 0;
  int line = 0;
  bool read = std::fscanf(f, "%lx", &ba0) == 1 && std::fscanf(f, "%lx", &ba1) == 1 &&
              std::fscanf(f, "%x", &command) == 1 && std::fscanf(f, "%d", &line) == 1;
  std::fclose(f);
  if (!read) return 1;
  // All four values are checked before the first write, so a bad interrupt line cannot leave the
  // base addresses already programmed.
  if (!inRange("base address 0", ba0, 0xFFFFFFFFul, true) || !inRange("base address 1", ba1, 0xFFFFFFFFul, true) ||
      !inRange("command byte", command, 0xFF, true) ||
      !inRange("interrupt line", static_cast<unsigned long>(line), 0xFF, false))
    return 1;
  // The windows go in before the command byte, whose bits can switch on decoding of those
  // addresses. A failed write skips the rest but does not undo the ones before it.
  bool written = writeConfigDword(bus, devFn, kBar0Reg, static_cast<uint32_t>(ba0)) &&
                 writeConfigDword(bus, devFn, kBar1Reg, static_cast<uint32_t>(ba1)) &&
                 writeConfigByte(bus, devFn, kCommandReg, static_cast<uint8_t>(command)) &&
                 writeConfigByte(bus, devFn, kInterruptLineReg, static_cast<uint8_t>(line));
  return written ? 0 : 1;
}

void saveCardConfig(const PciDevice& device, uint32_t ba0, uint32_t ba1) {
  std::FILE* f = openRunOutput(runSettings.configFile, false);
  if (!f) return;
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(ba0));
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(ba1));
  std::fprintf(f, "%x\n", device.command);
  std::fprintf(f, "%d\n", device.interruptLine);
  closeOutput(f, runSettings.configFile);
}
