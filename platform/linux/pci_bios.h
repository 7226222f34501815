// The PCI BIOS as the provider answers it: a BIOS32 service directory in the
// firmware area and the "$PCI" service behind it, both served from the same
// configuration access as the configuration ports. No firmware runs, so it
// works on machines booted without a legacy BIOS.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/config_ports.h"
#include "platform/platform.h"

namespace plat::linuxhw {

class PciBios {
 public:
  static constexpr uint32_t kAreaBase = 0xE0000, kAreaSize = 0x20000;
  static constexpr uint32_t kHeader = 0xF0000, kDirectoryEntry = 0xF0010, kPciEntry = 0xF0020;

  // A function the service can find: its place and its identity.
  struct Entry {
    uint8_t bus, devFn;
    uint16_t vendor, device;
    uint32_t classCode;  // dword 8 >> 8
  };

  // The firmware area 0xE0000..0xFFFFF holding the directory header.
  static std::vector<uint8_t> firmwareArea();
  // Answers a far call to `entry` over `entries` (in bus order) and `cfg`;
  // an address that is neither entry returns at once with carry set.
  static void call(uint32_t entry, Regs32& r, const std::vector<Entry>& entries, ConfigTarget& cfg);
};

}  // namespace plat::linuxhw
