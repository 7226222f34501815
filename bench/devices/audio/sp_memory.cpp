#include "bench/devices/audio/sp_memory.h"

namespace bench {

namespace {
constexpr uint32_t kData0 = 0x00000, kData1 = 0x10000, kProgram = 0x20000, kControl = 0x30000;
constexpr uint32_t kData0Bytes = 0x3000, kData1Bytes = 0x3800, kProgramBytes = 0x7000;
constexpr uint32_t kSpcrReset = 0x40;
constexpr uint32_t kDmaIdle = 0x07;  // every DMA engine finished
}  // namespace

SpMemory::SpMemory(const AudioFaults& faults)
    : faults_(faults), data0_(kData0Bytes / 4), data1_(kData1Bytes / 4), program_(kProgramBytes / 4) {}

uint32_t* SpMemory::word(uint32_t offset) {
  auto in = [offset](uint32_t base, std::vector<uint32_t>& mem) {
    return offset >= base && offset - base < mem.size() * 4 ? &mem[(offset - base) / 4] : nullptr;
  };
  if (uint32_t* w = in(kData0, data0_)) return w;
  if (uint32_t* w = in(kData1, data1_)) return w;
  return in(kProgram, program_);
}

uint32_t SpMemory::read(uint32_t offset) {
  offset &= ~3u;
  if (offset >= kControl) {
    switch (offset - kControl) {
      case 0x00: return spcr_;
      case 0x04: return debugIndex_;
      case 0x2C: return kDmaIdle;
      case 0x30: return frameTimer_;
      default: return 0;
    }
  }
  const uint32_t* w = word(offset);
  if (!w) return 0;
  uint32_t v = *w;
  if (offset >= kData1 && offset < kProgram && faults_.sampleRamBit >= 0) v &= ~(1u << faults_.sampleRamBit);
  return v;
}

void SpMemory::write(uint32_t offset, uint32_t value) {
  offset &= ~3u;
  if (offset >= kControl) return control(offset - kControl, value);
  if (uint32_t* w = word(offset)) *w = value;
}

void SpMemory::control(uint32_t reg, uint32_t value) {
  switch (reg) {
    case 0x00:
      spcr_ = value;
      if (value & kSpcrReset) {
        traps_.fill(0);
        debugIndex_ = 0;
      }
      break;
    case 0x04: debugIndex_ = value; break;
    case 0x0C:  // trap write port: the trap register the debug index names
      if (debugIndex_ >= 0x500 && debugIndex_ < 0x508) traps_[debugIndex_ - 0x500] = value;
      break;
    case 0x30: frameTimer_ = value; break;
    default: break;
  }
}

}  // namespace bench
