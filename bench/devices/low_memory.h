// The first megabyte: conventional RAM, the legacy graphics window, and the
// shadowed ROM area (option ROMs at 0xC0000, system firmware at 0xE0000), which
// is read-only once the system has booted.
#pragma once

#include <utility>
#include <vector>

#include "bench/core/machine.h"
#include "bench/core/zeroed_memory.h"

namespace bench {

class LowMemory : public Device, public MemTarget {
 public:
  LowMemory();
  void attach(Attachment& to) override;
  uint32_t memRead(int tag, uint32_t offset, int width) override;
  void memWrite(int tag, uint32_t offset, int width, uint32_t value) override;
  // Boot-time contents (firmware, shadowed video BIOS).
  void load(uint32_t physical, const std::vector<uint8_t>& bytes);
  // Power-on: the writable part as at boot again (zeros and what was loaded
  // there); the ROM area cannot have changed.
  void powerOn() override;

 private:
  ZeroedMemory memory_;
  uint8_t* bytes_;
  MemRegion ram_, graphics_, rom_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writableLoads_;  // boot contents below the ROM area
};

}  // namespace bench
