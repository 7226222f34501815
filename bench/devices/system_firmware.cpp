#include "bench/devices/system_firmware.h"

namespace bench {

namespace {

constexpr uint32_t kServicePci = 0x49435024;  // "$PCI"
constexpr uint32_t kBiosBase = 0xF0000;       // the 64 KB segment the services live in

// Where this firmware keeps its directories and service entries. A second
// copy of the directory, as some firmware carries, sits lower in the area.
constexpr uint32_t kHeader = 0xFC6E0, kDirectoryEntry = 0xFC700, kPciEntry = 0xFC9B0;
constexpr uint32_t kSecondHeader = 0xE4F30, kSecondDirectoryEntry = 0xE4F60;
constexpr uint32_t kSecondBase = 0xE0000, kSecondPciEntry = 0xE5100;

// PCI BIOS return codes (in AH).
constexpr uint8_t kSuccessful = 0x00, kFuncNotSupported = 0x81, kBadVendorId = 0x83, kDeviceNotFound = 0x86,
                  kBadRegisterNumber = 0x87;

void setAh(FirmwareRegs& r, uint8_t ah) {
  r.eax = (r.eax & 0xFFFF00FF) | static_cast<uint32_t>(ah) << 8;
  r.carry = ah != kSuccessful;
}

}  // namespace

SystemFirmware::SystemFirmware(Machine& m, LowMemory& low, const FirmwareConfig& config) : m_(m), config_(config) {
  if (config_.bios32 == "none") return;
  placeDirectory(low, kHeader, 1, kDirectoryEntry, config_.bios32 != "bad-checksum");
  if (config_.bios32 == "twice-same") {
    placeDirectory(low, kSecondHeader, 1, kDirectoryEntry, true);
  } else if (config_.bios32 == "twice-different") {
    // A two-paragraph header whose own directory names another PCI entry.
    placeDirectory(low, kSecondHeader, 2, kSecondDirectoryEntry, true);
  }
}

void SystemFirmware::attach(Attachment& to) {
  if (config_.bios32 == "none") return;
  to.firmwareEntry(kDirectoryEntry, [this](FirmwareRegs& r) { directoryCall(r, kPciEntry); });
  to.firmwareEntry(kPciEntry, [this](FirmwareRegs& r) { pciBiosCall(r); });
  if (config_.bios32 == "twice-different") {
    to.firmwareEntry(kSecondDirectoryEntry, [this](FirmwareRegs& r) { directoryCall(r, kSecondPciEntry); });
    to.firmwareEntry(kSecondPciEntry, [this](FirmwareRegs& r) { pciBiosCall(r); });
  }
}

void SystemFirmware::placeDirectory(LowMemory& low, uint32_t header, int lengthUnits, uint32_t entry,
                                    bool goodChecksum) {
  std::vector<uint8_t> h(16 * lengthUnits, 0);
  h[0] = '_', h[1] = '3', h[2] = '2', h[3] = '_';
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(entry >> (8 * i));
  h[8] = 0;  // revision
  h[9] = static_cast<uint8_t>(lengthUnits);
  // Vendor bytes in the second paragraph, so that the first alone does not sum to 0.
  for (size_t i = 16; i < h.size(); ++i) h[i] = static_cast<uint8_t>(0x30 + i);
  uint8_t sum = 0;
  for (uint8_t b : h) sum = static_cast<uint8_t>(sum + b);
  h[10] = static_cast<uint8_t>(-sum);
  if (!goodChecksum) h[10] = static_cast<uint8_t>(h[10] + 1);
  low.load(header, h);
}

// The directory: EAX = service identifier, EBX = 0. AL = 0 with EBX = base,
// ECX = length and EDX = entry offset; AL = 0x80 for an unknown service.
void SystemFirmware::directoryCall(FirmwareRegs& r, uint32_t pciEntry) const {
  if ((r.ebx & 0xFF) != 0) {
    r.eax = (r.eax & 0xFFFFFF00) | 0x81;
    return;
  }
  if (r.eax != kServicePci || !config_.pciBios) {
    r.eax = (r.eax & 0xFFFFFF00) | 0x80;
    return;
  }
  uint32_t base = pciEntry >= kBiosBase ? kBiosBase : kSecondBase;
  r.eax &= 0xFFFFFF00;
  r.ebx = base;
  r.ecx = 0x10000;
  r.edx = pciEntry - base;
}

bool SystemFirmware::findDevice(uint16_t deviceId, uint16_t vendorId, int index, uint8_t& bus, uint8_t& devFn) const {
  // The firmware answers from the device table it made when it enumerated
  // the buses at boot.
  for (int b = 0; b < 256; ++b)
    for (int d = 0; d < 32; ++d)
      for (int f = 0; f < 8; ++f) {
        PciFunction* fn = m_.pci.find(b, d, f);
        if (!fn) continue;
        uint32_t id = fn->cfgRead(0);
        if ((id & 0xFFFF) != vendorId || (id >> 16) != deviceId || index-- > 0) continue;
        bus = static_cast<uint8_t>(b);
        devFn = static_cast<uint8_t>(d << 3 | f);
        return true;
      }
  return false;
}

// The PCI BIOS: AH = 0xB1, AL = function; BH = bus, BL = device/function,
// DI = register for the configuration calls. AH returns the status, carry
// set on failure.
void SystemFirmware::pciBiosCall(FirmwareRegs& r) {
  const uint8_t ah = (r.eax >> 8) & 0xFF, al = r.eax & 0xFF;
  if (ah != 0xB1) return setAh(r, kFuncNotSupported);
  const int bus = (r.ebx >> 8) & 0xFF, dev = (r.ebx >> 3) & 0x1F, fn = r.ebx & 7;
  const int reg = r.edi & 0xFF;
  const int width = al == 0x08 || al == 0x0B ? 1 : al == 0x09 || al == 0x0C ? 2 : 4;
  switch (al) {
    case 0x01:  // installation check: mechanism 1, interface 2.10, last bus
      r.edx = 0x20494350;  // "PCI "
      r.ebx = (r.ebx & 0xFFFF0000) | 0x0210;
      r.ecx = (r.ecx & 0xFFFFFF00) | 0xFF;
      r.eax = (r.eax & 0xFFFFFF00) | 0x01;
      return setAh(r, kSuccessful);
    case 0x02: {
      if ((r.edx & 0xFFFF) == 0xFFFF) return setAh(r, kBadVendorId);
      uint8_t b = 0, df = 0;
      if (!findDevice(r.ecx & 0xFFFF, r.edx & 0xFFFF, r.esi & 0xFFFF, b, df)) return setAh(r, kDeviceNotFound);
      r.ebx = (r.ebx & 0xFFFF0000) | static_cast<uint32_t>(b) << 8 | df;
      return setAh(r, kSuccessful);
    }
    case 0x08:
    case 0x09:
    case 0x0A: {
      if (reg % width) return setAh(r, kBadRegisterNumber);
      uint32_t v = m_.configRead(bus, dev, fn, reg, width);
      r.ecx = width == 4 ? v : (r.ecx & ~allOnes(width)) | v;
      return setAh(r, kSuccessful);
    }
    case 0x0B:
    case 0x0C:
    case 0x0D:
      if (reg % width) return setAh(r, kBadRegisterNumber);
      m_.configWrite(bus, dev, fn, reg, width, r.ecx & allOnes(width));
      return setAh(r, kSuccessful);
    default:
      return setAh(r, kFuncNotSupported);
  }
}

}  // namespace bench
