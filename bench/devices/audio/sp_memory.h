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
#include "bench/devices/audio/sp_isa.h"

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
  // The program memory as the processor fetches it, one instruction every
  // cycle, kept decoded: each word is decoded when it is written (or when
  // the bit a fault holds at 0 changes), not every time it is fetched.
  struct Program {
    const sp::Instruction* decoded;
    sp::Instruction instruction(uint32_t index) const { return index < kProgramWords ? decoded[index] : sp::Instruction{}; }
  };
  Program program() {
    if (programMask() != decodedMask_) decodeProgram();
    return {decoded_.data()};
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
  uint32_t programMask() const {
    const int bit = faults_.programRamBit;
    return bit >= 0 ? ~(1u << bit) : ~0u;
  }
  void decodeProgram();
  std::vector<uint32_t> words_;  // data memory 0, data memory 1, program memory
  std::vector<sp::Instruction> decoded_;  // the program words as last decoded, under decodedMask_
  uint32_t decodedMask_ = 0;  // none yet
  size_t writtenFirst_ = SIZE_MAX, writtenEnd_ = 0;  // the words written since power-on
};

}  // namespace bench
