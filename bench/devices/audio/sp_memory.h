// The signal processor's memories in the BA1 window: data memory 0 at
// 0x00000, data memory 1 (also the sample RAM) at 0x10000, program memory at
// 0x20000. The processor's control registers from 0x30000 belong to the
// processor itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/core/fault_keys.h"

namespace bench {

struct SpMemoryFaults {
  int sampleRamBit = -1;   // that bit of the sample memory reads 0
  int programRamBit = -1;  // that bit of the program memory reads 0
  static std::span<const FaultKey<SpMemoryFaults>> faultKeys();
};

class SpMemory {
 public:
  static constexpr uint32_t kWindowSize = 0x40000;
  static constexpr uint32_t kControl = 0x30000;
  explicit SpMemory(const SpMemoryFaults& faults);
  // Host access at a BA1 offset below kControl.
  uint32_t read(uint32_t offset) const;
  void write(uint32_t offset, uint32_t value);
  // The processor's access: a data word by its processor address (BA1
  // offset / 4), an instruction by its number.
  uint32_t dataWord(uint32_t address) const;
  void setDataWord(uint32_t address, uint32_t value);
  // Program memory is the last of the three: its words follow those of the
  // data memories.
  static constexpr uint32_t kProgramFirstWord = (0x3000 + 0x3800) / 4, kProgramWords = 0x7000 / 4;
  // The program memory as the processor fetches it, one word every cycle:
  // taken once per run of the program (the words stay where they are),
  // `mask` clearing the bit a fault holds at 0.
  struct Program {
    const uint32_t* words;
    uint32_t mask;
    uint32_t instruction(uint32_t index) const { return index < kProgramWords ? words[index] & mask : 0; }
  };
  Program program() const {
    const int bit = faults_.programRamBit;
    return {words_.data() + kProgramFirstWord, bit >= 0 ? ~(1u << bit) : ~0u};
  }
  // Power-on: every word 0 again (only the span written is cleared).
  void powerOn();

 private:
  // Index into words_ of the word at a BA1 offset, or -1 when no memory is there.
  static int64_t indexOf(uint32_t offset);
  const SpMemoryFaults& faults_;
  void written(int64_t i) {
    writtenFirst_ = std::min(writtenFirst_, static_cast<size_t>(i));
    writtenEnd_ = std::max(writtenEnd_, static_cast<size_t>(i) + 1);
  }
  std::vector<uint32_t> words_;  // data memory 0, data memory 1, program memory
  size_t writtenFirst_ = SIZE_MAX, writtenEnd_ = 0;  // the words written since power-on
};

}  // namespace bench
