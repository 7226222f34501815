#include "bench/devices/audio/ac97_codec.h"

namespace bench {

namespace {

struct RegisterInfo {
  uint8_t index;
  uint16_t resetValue;
  uint16_t writable;
};

// The mixer registers this codec implements (the others read 0).
constexpr RegisterInfo kRegisters[] = {
    {0x02, 0x8000, 0xBF3F},  // Master Volume
    {0x04, 0x8000, 0xBF3F},  // Headphone Volume (alternate line out)
    {0x06, 0x8000, 0x803F},  // Master Volume Mono
    {0x0A, 0x0000, 0x801E},  // PC Beep
    {0x0C, 0x8008, 0x801F},  // Phone
    {0x0E, 0x8008, 0x805F},  // Mic
    {0x10, 0x8808, 0x9F1F},  // Line In
    {0x12, 0x8808, 0x9F1F},  // CD
    {0x14, 0x8808, 0x9F1F},  // Video
    {0x16, 0x8808, 0x9F1F},  // Aux
    {0x18, 0x8808, 0x9F1F},  // PCM Out
    {0x1A, 0x0000, 0x0707},  // Record Select
    {0x1C, 0x8000, 0x8F0F},  // Record Gain
    {0x20, 0x0000, 0xB380},  // General Purpose
    {0x26, 0x0000, 0xFF00},  // Powerdown Ctrl/Stat: control bits only
};

const RegisterInfo* info(uint8_t index) {
  for (const RegisterInfo& r : kRegisters)
    if (r.index == index) return &r;
  return nullptr;
}

// The power-down bits that keep each section off: PR0 the ADC, PR1 the DAC,
// PR2/PR3 the analog mixer, PR3 the reference.
constexpr uint16_t kSectionOff[4] = {0x0100, 0x0200, 0x0C00, 0x0800};

}  // namespace

Ac97Codec::Ac97Codec(const Clock& clock) : clock_(clock) { reset(); }

void Ac97Codec::reset() {
  regs_.fill(0);
  for (const RegisterInfo& r : kRegisters) regs_[r.index / 2] = r.resetValue;
  for (uint64_t& t : readyAt_) t = clock_.ns() + kSectionSettleNs;
}

uint16_t Ac97Codec::powerdownStatus() const {
  uint16_t v = regs_[kPowerdown / 2];
  for (int s = 0; s < 4; ++s)
    if (clock_.ns() >= readyAt_[s]) v |= static_cast<uint16_t>(1u << s);
  return v;
}

void Ac97Codec::write(uint8_t index, uint16_t value) {
  if (index == 0x00) return reset();  // a write to the reset register
  const RegisterInfo* r = info(index);
  if (!r) return;
  uint16_t old = regs_[index / 2];
  regs_[index / 2] = (value & r->writable) | (r->resetValue & ~r->writable);
  if (index != kPowerdown) return;
  for (int s = 0; s < 4; ++s) {
    bool wasOff = old & kSectionOff[s], isOff = value & kSectionOff[s];
    if (isOff) readyAt_[s] = kNever;
    else if (wasOff) readyAt_[s] = clock_.ns() + kSectionSettleNs;
  }
}

}  // namespace bench
