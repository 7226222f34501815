// The integrated PLLs of the ORB chips with a built-in DAC: pixel sets A, B
// and C, the system PLL and (newest layout) the video PLL, reached as indexed
// DAC registers.
#pragma once

#include <cstdint>

#include "bench/core/machine.h"
#include "bench/devices/orb/orb_chip.h"

namespace bench {

class OrbPlls {
 public:
  OrbPlls(Machine& m, const OrbLayout& layout, const BoardFaults& faults) : m_(m), layout_(layout), faults_(faults) {}
  // True when `index` is one of the PLL registers.
  bool handles(uint8_t index) const;
  uint8_t read(uint8_t index);
  void write(uint8_t index, uint8_t value);
  // Output of pixel set 0..2 in kHz (0 when not running).
  uint32_t pixelClockKHz(int set) const;

 private:
  Machine& m_;
  OrbLayout layout_;
  BoardFaults faults_;
};

}  // namespace bench
