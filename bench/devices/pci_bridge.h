// A PCI-to-PCI bridge (class 6). Function 1, when present, reports a bus
// number of its own in dword 0x18.
#pragma once

#include "bench/core/machine.h"

namespace bench {

class PciBridge : public Device, public ConfigSpace {
 public:
  // Function `function` of the bridge at `device` on bus `primary`.
  PciBridge(uint16_t vendor, uint16_t deviceId, int primary, int device, int function, int secondary,
            bool multiFunction);
  void attach(Attachment& to) override { to.function(primary_, device_, function_, this); }
  // The registers as the firmware left them at boot (bus numbers assigned).
  void powerOn() override { bytes_ = boot_; }

 private:
  int primary_, device_, function_;
  std::array<uint8_t, 256> boot_;
};

}  // namespace bench
