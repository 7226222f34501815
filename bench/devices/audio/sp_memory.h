// The signal processor's side of the accelerator (the BA1 window): data
// memory 0 at 0x00000, data memory 1 (also the sample RAM) at 0x10000,
// program memory at 0x20000, and its control registers from 0x30000.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bench/config/bench_config.h"

namespace bench {

class SpMemory {
 public:
  static constexpr uint32_t kWindowSize = 0x40000;
  explicit SpMemory(const AudioFaults& faults);
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);

 private:
  uint32_t* word(uint32_t offset);
  void control(uint32_t reg, uint32_t value);
  const AudioFaults& faults_;
  std::vector<uint32_t> data0_, data1_, program_;
  uint32_t spcr_ = 0, debugIndex_ = 0, frameTimer_ = 0;
  std::array<uint32_t, 8> traps_{};
};

}  // namespace bench
