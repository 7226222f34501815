/*
 * Finds the 32-bit PCI BIOS in the firmware area and uses it for access to a device's
 * configuration space. The scan checks each candidate directory, asks it for the PCI service and
 * keeps the entry address in pciBiosEntry, which the later calls share; a call made while that is
 * still 0 starts the scan itself. Reads and writes of all widths pass through one register-level
 * call that reports failure by the carry flag. openPciDevice builds on this to record the device's
 * state, from which restorePciDevice later writes two bytes back.
 */
#include "sndcheck/pcibios/pcibios.h"

#include <cstdio>
#include <new>

#include "platform/platform.h"

uint32_t pciBiosEntry = 0;

namespace {

constexpr uint32_t kScanStart = 0xE0000, kScanEnd = 0xFFFF0, kFirmwareEnd = 0x100000;
constexpr uint32_t kSignature = 0x5F32335F;  // "_32_"
constexpr uint32_t kServicePci = 0x49435024;  // "$PCI"

constexpr uint16_t kFindDevice = 0xB102, kReadByte = 0xB108, kReadWord = 0xB109, kReadDword = 0xB10A,
                   kWriteByte = 0xB10B, kWriteWord = 0xB10C, kWriteDword = 0xB10D;
constexpr uint8_t kCommandReg = 0x04, kBar0Reg = 0x10, kBar1Reg = 0x14, kInterruptLineReg = 0x3C;
constexpr uint8_t kMemorySpace = 0x02, kBusMaster = 0x04;

// Firmware code is only ever called inside the system firmware area.
bool inFirmwareArea(uint32_t address) { return address >= kScanStart && address < kFirmwareEnd; }

// A header counts when its signature and checksum hold and it lies, with the
// entry it names, inside the firmware area.
bool validHeader(uint32_t p) {
  if (plat::peekDword(plat::kLowMemory, p) != kSignature) return false;
  // Byte 9 counts 16-byte units, so 1 means a 16-byte header. A length of 0 has to be refused,
  // because an empty sum would pass the checksum.
  uint32_t length = plat::peekByte(plat::kLowMemory, p + 9) * 16u;
  if (length == 0 || p + length > kFirmwareEnd) return false;
  // The sum is kept to 8 bits: the header's bytes, checksum included, must add up to a multiple of
  // 256.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + plat::peekByte(plat::kLowMemory, p + i));
  return sum == 0 && inFirmwareArea(plat::peekDword(plat::kLowMemory, p + 4));
}

// Asks the directory at `p` for the "$PCI" service; 0 when it has none.
uint32_t pciEntryFrom(uint32_t p) {
  plat::Regs32 r;
  r.eax = kServicePci;
  r.ebx = 0;
  plat::farCall32(plat::peekDword(plat::kLowMemory, p + 4), r);
  uint8_t al = r.eax & 0xFF;
  if (al == 0x80 || al == 0x81) {
    std::printf("\tPCI BIOS 32-Bit Services are not present\n");
    return 0;
  }
  // The directory returns a base in EBX and an offset in EDX: 0xF0000 + 0x1234 gives 0xF1234. The
  // sum is range-checked because configCall and findPciDevice will call it.
  uint32_t entry = r.ebx + r.edx;
  return inFirmwareArea(entry) ? entry : 0;
}

bool biosReady() { return pciBiosEntry != 0 || locatePciBios(); }

// ECX works both ways: it carries the data of a write in and the result of a read out, and stays
// unchanged on failure. Bus 1, device 9, function 0 has devFn 0x48 and so goes out as EBX 0x0148.
bool configCall(uint16_t function, uint8_t bus, uint8_t devFn, uint8_t reg, uint32_t& ecx) {
  if (!biosReady()) return false;
  plat::Regs32 r;
  r.eax = function;
  r.ebx = static_cast<uint32_t>(bus) << 8 | devFn;
  r.ecx = ecx;
  r.edi = reg;
  plat::farCall32(pciBiosEntry, r);
  if (r.carry) return false;
  ecx = r.ecx;
  return true;
}

template <typename T>
bool readConfig(uint16_t function, uint8_t bus, uint8_t devFn, uint8_t reg, T& value) {
  uint32_t ecx = 0;
  if (!configCall(function, bus, devFn, reg, ecx)) return false;
  // The cast keeps the low 8, 16 or 32 bits of ECX, according to the type of the caller's
  // variable.
  value = static_cast<T>(ecx);
  return true;
}

// Reads the command byte first so that its other bits survive: turning bus mastering on makes 0x03
// into 0x07. If the read fails, nothing is written.
bool changeCommandBit(const PciDevice& d, uint8_t bit, int on) {
  uint8_t command = 0;
  if (!readConfigByte(d.bus, d.devFn, kCommandReg, command)) return false;
  command = on ? static_cast<uint8_t>(command | bit) : static_cast<uint8_t>(command & ~bit);
  return writeConfigByte(d.bus, d.devFn, kCommandReg, command);
}

// A failed read gives 0, the same answer as a clear bit.
int commandBitSet(const PciDevice& d, uint8_t bit) {
  uint8_t command = 0;
  return readConfigByte(d.bus, d.devFn, kCommandReg, command) && (command & bit) ? 1 : 0;
}

}  // namespace

int locatePciBios() {
  int result = 0;
  uint32_t found = 0;
  bool seen = false;
  for (uint32_t p = kScanStart; p < kScanEnd; p += 16) {
    if (!validHeader(p)) continue;
    seen = true;
    uint32_t entry = pciEntryFrom(p);
    if (entry == 0) {
      std::printf("\tROROder Error:  Unable To Determine Entry Address\n");
      continue;
    }
    // A further directory that names the same entry leaves the result at 1. A different entry sets
    // it to 0 for good, since 1 is assigned only when the first entry is found.
    if (found != 0) {
      if (entry != found) {
        std::printf("\tROROder Error:  Multiple Entry Addresses For 32-Bit PCI Bios\n");
        result = 0;
      }
      std::printf("Done.\n");
      continue;
    }
    found = entry;
    result = 1;
  }
  pciBiosEntry = found;
  if (!seen) std::printf("ROROder Error:  Unable To Find BIOS32 Service Directory\n");
  return result;
}

bool findPciDevice(uint16_t deviceId, uint16_t vendorId, uint8_t& bus, uint8_t& devFn) {
  if (!biosReady()) return false;
  plat::Regs32 r;
  r.eax = kFindDevice;
  r.ecx = deviceId;
  r.edx = vendorId;
  r.esi = 0;
  plat::farCall32(pciBiosEntry, r);
  if (r.carry) return false;
  // EBX comes back in the form that configCall sends: bus in bits 15..8, devFn in bits 7..0.
  bus = static_cast<uint8_t>(r.ebx >> 8);
  devFn = static_cast<uint8_t>(r.ebx);
  return true;
}

bool readConfigByte(uint8_t bus, uint8_t devFn, uint8_t reg, uint8_t& value) {
  return readConfig(kReadByte, bus, devFn, reg, value);
}
bool readConfigWord(uint8_t bus, uint8_t devFn, uint8_t reg, uint16_t& value) {
  return readConfig(kReadWord, bus, devFn, reg, value);
}
bool readConfigDword(uint8_t bus, uint8_t devFn, uint8_t reg, uint32_t& value) {
  return readConfig(kReadDword, bus, devFn, reg, value);
}
bool writeConfigByte(uint8_t bus, uint8_t devFn, uint8_t reg, uint8_t value) {
  uint32_t ecx = value;
  return configCall(kWriteByte, bus, devFn, reg, ecx);
}
bool writeConfigWord(uint8_t bus, uint8_t devFn, uint8_t reg, uint16_t value) {
  uint32_t ecx = value;
  return configCall(kWriteWord, bus, devFn, reg, ecx);
}
bool writeConfigDword(uint8_t bus, uint8_t devFn, uint8_t reg, uint32_t value) {
  uint32_t ecx = value;
  return configCall(kWriteDword, bus, devFn, reg, ecx);
}

// The caller owns the returned record. The chain stops at the first failing step, and the record
// is then deleted, so a partly filled one never gets out. The command byte and interrupt line are
// saved here for restorePciDevice, so open the device before changing either.
PciDevice* openPciDevice(uint16_t deviceId, uint16_t vendorId) {
  PciDevice* d = new (std::nothrow) PciDevice{};
  if (!d) return nullptr;
  d->deviceId = deviceId;
  d->vendorId = vendorId;
  bool ok = locatePciBios() && findPciDevice(deviceId, vendorId, d->bus, d->devFn) &&
            readConfigDword(d->bus, d->devFn, kBar0Reg, d->bar0) &&
            readConfigDword(d->bus, d->devFn, kBar1Reg, d->bar1) &&
            readConfigByte(d->bus, d->devFn, kCommandReg, d->command) &&
            readConfigByte(d->bus, d->devFn, kInterruptLineReg, d->interruptLine);
  if (ok) return d;
  delete d;
  return nullptr;
}

int memorySpaceEnabled(const PciDevice& device) { return commandBitSet(device, kMemorySpace); }
int busMasterEnabled(const PciDevice& device) { return commandBitSet(device, kBusMaster); }
// The result tells whether the change went through, not the state of the bit: switching it off
// also returns 1.
int setMemorySpace(const PciDevice& device, int on) { return changeCommandBit(device, kMemorySpace, on) ? 1 : 0; }
int setBusMaster(const PciDevice& device, int on) { return changeCommandBit(device, kBusMaster, on) ? 1 : 0; }

int restorePciDevice(const PciDevice& device) {
  // Both writes are made before the results are combined, so a failed command write does not keep
  // the interrupt line from being restored.
  bool command = writeConfigByte(device.bus, device.devFn, kCommandReg, device.command);
  bool line = writeConfigByte(device.bus, device.devFn, kInterruptLineReg, device.interruptLine);
  return command && line ? 1 : 0;
}
