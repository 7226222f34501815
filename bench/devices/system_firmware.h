// The system firmware's 32-bit services: the BIOS32 service directory in the
// ROM area 0xE0000..0xFFFFF and the PCI BIOS behind its "$PCI" service, which
// answers find-device and the configuration reads and writes over the same
// configuration space as the host bridge.
#pragma once

#include <string>
#include <vector>

#include "bench/core/machine.h"
#include "bench/devices/low_memory.h"

namespace bench {

// The BIOS services a bench file describes.
struct FirmwareConfig {
  std::string bios32 = "valid";
  bool pciBios = true;
};

class SystemFirmware : public Device {
 public:
  // Lays out the directory as `[firmware]` says.
  SystemFirmware(Machine& m, LowMemory& low, const FirmwareConfig& config);
  // The entry points of the directory and the PCI BIOS.
  void attach(Attachment& to) override;
  // Its directory lies in the write-protected ROM area and it keeps no
  // state of its own: nothing to reset.
  void powerOn() override {}

 private:
  void placeDirectory(LowMemory& low, uint32_t header, int lengthUnits, uint32_t entry, bool goodChecksum);
  void directoryCall(FirmwareRegs& r, uint32_t pciEntry) const;
  void pciBiosCall(FirmwareRegs& r);
  bool findDevice(uint16_t deviceId, uint16_t vendorId, int index, uint8_t& bus, uint8_t& devFn) const;
  Machine& m_;
  FirmwareConfig config_;
};

}  // namespace bench
