#include "sndcheck/run/card_files.h"

#include <cstdio>
#include <cstdlib>

#include "sndcheck/run/run_settings.h"

namespace {
constexpr uint8_t kCommandReg = 0x04, kBar0Reg = 0x10, kBar1Reg = 0x14, kInterruptLineReg = 0x3C;
}

uint32_t readLoopCount() {
  std::FILE* f = std::fopen(runSettings.countFile, "r");
  if (!f) return 0;
  char token[32] = "";
  uint32_t count = 0;
  if (std::fscanf(f, "%31s", token) == 1) count = static_cast<uint32_t>(std::strtoul(token, nullptr, 10));
  std::fclose(f);
  return count;
}

void writeLoopCount(uint32_t count) {
  std::FILE* f = std::fopen(runSettings.countFile, "w");
  if (!f) return;
  std::fprintf(f, "%u", count);
  std::fflush(f);
  std::fclose(f);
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
  bool written = writeConfigDword(bus, devFn, kBar0Reg, static_cast<uint32_t>(ba0)) &&
                 writeConfigDword(bus, devFn, kBar1Reg, static_cast<uint32_t>(ba1)) &&
                 writeConfigByte(bus, devFn, kCommandReg, static_cast<uint8_t>(command)) &&
                 writeConfigByte(bus, devFn, kInterruptLineReg, static_cast<uint8_t>(line));
  return written ? 0 : 1;
}

void saveCardConfig(const PciDevice& device, uint32_t ba0, uint32_t ba1) {
  std::FILE* f = std::fopen(runSettings.configFile, "w");
  if (!f) return;
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(ba0));
  std::fprintf(f, "%lx\n", static_cast<unsigned long>(ba1));
  std::fprintf(f, "%x\n", device.command);
  std::fprintf(f, "%d\n", device.interruptLine);
  std::fclose(f);
}
