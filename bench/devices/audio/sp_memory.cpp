/*
 * Keeps the three memories end to end in one word array, with a decoded copy of the program beside
 * it. Host accesses arrive as byte offsets and are placed by indexOf, while the processor's data
 * accesses arrive as word addresses. Writes store the full word; a stuck bit is masked only on
 * reading or decoding, so the stored contents survive a change of fault. Writes also widen the
 * span that powerOn clears.
 */
#include "bench/devices/audio/sp_memory.h"

namespace bench {

namespace {
constexpr FaultKey<SpMemoryFaults> kFaultKeys[] = {
    integerKey<&SpMemoryFaults::sampleRamBit>("sample_ram_bit", -1, 31,
                                              "that bit (0 to 31) of the sample memory reads 0; -1: none"),
    integerKey<&SpMemoryFaults::programRamBit>(
        "program_ram_bit", -1, 31,
        "that bit (0 to 31) of the signal processor's program memory reads 0: the loaded program is damaged; -1: none"),
};
}  // namespace

std::span<const FaultKey<SpMemoryFaults>> SpMemoryFaults::faultKeys() { return kFaultKeys; }

namespace {
struct Memory {
  uint32_t base, bytes;
};
constexpr Memory kMemories[] = {{0x00000, 0x3000}, {0x10000, 0x3800}, {0x20000, 0x7000}};
constexpr uint32_t kData1 = 0x10000, kProgram = 0x20000;
constexpr uint32_t kTotalWords = (0x3000 + 0x3800 + 0x7000) / 4;
uint32_t stuckLow(uint32_t v, int bit) { return bit >= 0 ? v & ~(1u << bit) : v; }
}  // namespace

// The extra last step keeps its default illegal opcode, since decoding fills only the first
// kProgramWords.
SpMemory::SpMemory(const SpMemoryFaults& faults) : faults_(faults), words_(kTotalWords), decoded_(kProgramWords + 1) {}

void SpMemory::powerOn() {
  if (writtenFirst_ < writtenEnd_) {
    std::fill(words_.begin() + static_cast<std::ptrdiff_t>(writtenFirst_),
              words_.begin() + static_cast<std::ptrdiff_t>(writtenEnd_), 0u);
    // programMask() clears at most one bit and so is never 0: the next program() call sees a
    // mismatch and decodes everything.
    if (writtenEnd_ > kProgramFirstWord) decodedMask_ = 0;  // decoded again at the next fetch
  }
  writtenFirst_ = SIZE_MAX;
  writtenEnd_ = 0;
}

SpMemory::Step SpMemory::step(uint32_t word) {
  const sp::Instruction i = sp::decode(word);
  Step s{i.op, i.rd, i.ra, i.rb, i.rd != 0 ? i.rd : kSink, i.imm};
  switch (i.op) {
    case sp::kAddi:
    case sp::kLd:
    case sp::kSt: s.operand = static_cast<uint32_t>(i.signedImm()); break;
    case sp::kShli:
    case sp::kShri:
    case sp::kSari: s.operand = i.imm & 31; break;
    case sp::kBeq:
    case sp::kBne:
    case sp::kBlt:
    case sp::kBge:
    // Target 0x2000 becomes 0x1C00, the index of the illegal step, so the fetch stays inside
    // decoded_.
    case sp::kJmp: s.operand = std::min(i.imm, kProgramWords); break;
    default: break;
  }
  return s;
}

void SpMemory::decodeProgram() {
  decodedMask_ = programMask();
  for (uint32_t i = 0; i < kProgramWords; ++i) decoded_[i] = step(words_[kProgramFirstWord + i] & decodedMask_);
}

// Offset 0x10004 skips the 3072 words of data memory 0 and gives 3073. The low two offset bits are
// dropped.
int64_t SpMemory::indexOf(uint32_t offset) {
  int64_t first = 0;
  for (const Memory& m : kMemories) {
    if (offset >= m.base && offset - m.base < m.bytes) return first + (offset - m.base) / 4;
    first += m.bytes / 4;
  }
  return -1;
}

uint32_t SpMemory::read(uint32_t offset) const {
  int64_t i = indexOf(offset);
  if (i < 0) return 0;
  if (offset >= kProgram) return stuckLow(words_[i], faults_.programRamBit);
  if (offset >= kData1) return stuckLow(words_[i], faults_.sampleRamBit);
  return words_[i];
}

void SpMemory::write(uint32_t offset, uint32_t value) {
  if (int64_t i = indexOf(offset); i >= 0) {
    words_[i] = value;
    written(static_cast<size_t>(i));
    // While decodedMask_ is 0 this stores an illegal step, which the full decode in program()
    // replaces before any fetch.
    if (i >= kProgramFirstWord) decoded_[i - kProgramFirstWord] = step(value & decodedMask_);
  }
}

// The processor's data addresses reach data memory 0 from 0 and data memory
// 1 from kData1 / 4; their words lie one after the other in words_.
uint32_t SpMemory::data1Word(uint32_t address) const {
  // The subtraction is unsigned: an address below 0x4000 wraps to a huge value, so one comparison
  // rejects both sides.
  if (address - kData1 / 4 >= kMemories[1].bytes / 4) return 0;
  return stuckLow(words_[kMemories[0].bytes / 4 + (address - kData1 / 4)], faults_.sampleRamBit);
}

void SpMemory::setData1Word(uint32_t address, uint32_t value) {
  if (address - kData1 / 4 >= kMemories[1].bytes / 4) return;
  const size_t i = kMemories[0].bytes / 4 + (address - kData1 / 4);
  words_[i] = value;
  written(i);
}

// The header repeats these sizes as its own numbers, and dataWord indexes words_ directly by them.
static_assert(SpMemory::kProgramFirstWord == (kMemories[0].bytes + kMemories[1].bytes) / 4 &&
              sp::kData0Words == kMemories[0].bytes / 4 && sp::kData1Base == kData1 / 4 &&
              SpMemory::kProgramWords == kMemories[2].bytes / 4);

}  // namespace bench
