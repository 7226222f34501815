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
  uint32_t dataWord(uint32_t address) const {
    return address < sp::kData0Words ? words_[address] : data1Word(address);
  }
  void setDataWord(uint32_t address, uint32_t value) {
    if (address >= sp::kData0Words) return setData1Word(address, value);
    words_[address] = value;
    written(address);
  }
  // Program memory is the last of the three: its words follow those of the
  // data memories.
  static constexpr uint32_t kProgramFirstWord = (0x3000 + 0x3800) / 4, kProgramWords = 0x7000 / 4;
  // An instruction as the processor runs it, its operand ready for its use:
  // ADDI, LD and ST take the immediate sign-extended, the logical
  // immediates take it as it is, shifts its low 5 bits, IN and OUT it as the
  // port; branch and jump targets are held at kProgramWords, the illegal
  // word behind program memory (a fetch beyond the memory stops the
  // processor as that word does). Writes to r0 go to kSink, a register
  // nothing reads.
  static constexpr uint8_t kSink = sp::kRegisters;
  struct Step {
    uint8_t op = sp::kIllegal;
    uint8_t rd = 0, ra = 0, rb = 0;  // the registers read
    uint8_t written = kSink;
    uint32_t operand = 0;
  };
  static Step step(uint32_t word);
  // The program memory as the processor fetches it, one instruction every
  // cycle, kept decoded: each word is decoded when it is written (or when
  // the bit a fault holds at 0 changes), not every time it is fetched.
  // Its kProgramWords + 1 steps end with the illegal one, so that a fetch
  // needs no bounds check.
  const Step* program() {
    if (programMask() != decodedMask_) decodeProgram();
    return decoded_.data();
  }
  // Power-on: every word 0 again (only the span written is cleared).
  void powerOn();

 private:
  // Index into words_ of the word at a BA1 offset, or -1 when no memory is there.
  static int64_t indexOf(uint32_t offset);
  // Data memory 1, or nothing, at a processor address beyond data memory 0.
  uint32_t data1Word(uint32_t address) const;
  void setData1Word(uint32_t address, uint32_t value);
  const SpMemoryFaults& faults_;
  void written(size_t i) {
    writtenFirst_ = std::min(writtenFirst_, i);
    writtenEnd_ = std::max(writtenEnd_, i + 1);
  }
  uint32_t programMask() const {
    const int bit = faults_.programRamBit;
    return bit >= 0 ? ~(1u << bit) : ~0u;
  }
  void decodeProgram();
  std::vector<uint32_t> words_;  // data memory 0, data memory 1, program memory
  std::vector<Step> decoded_;  // the program words as last decoded, under decodedMask_
  uint32_t decodedMask_ = 0;  // none yet
  size_t writtenFirst_ = SIZE_MAX, writtenEnd_ = 0;  // the words written since power-on
};

}  // namespace bench
