// A PCI-to-PCI bridge (class 6). Function 1, when present, reports a bus
// number of its own in dword 0x18.
#pragma once

#include "bench/core/machine.h"

namespace bench {

class PciBridge : public Device, public ConfigSpace {
 public:
  PciBridge(uint16_t vendor, uint16_t deviceId, int primary, int secondary, bool multiFunction);
};

}  // namespace bench
