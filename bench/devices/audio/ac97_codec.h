// The AC97 codec on the accelerator's AC-link: mixer registers with their
// implemented bits, and the Powerdown Ctrl/Stat register (0x26) whose ready
// bits follow the power-down bits after the sections have settled.
#pragma once

#include <array>
#include <cstdint>

#include "bench/core/clock.h"

namespace bench {

class Ac97Codec {
 public:
  static constexpr uint64_t kNever = ~0ull;
  // Time a powered-up section (ADC, DAC, mixer, reference) needs to settle.
  static constexpr uint64_t kSectionSettleNs = 1'000'000;

  explicit Ac97Codec(const Clock& clock);
  // Cold or register reset: every register to its default, all sections
  // powering up.
  void reset();
  // In line: the analog path reads a dozen registers every frame.
  uint16_t read(uint8_t index) const {
    if (index & 1 || index >= 0x80) return 0;
    return index == kPowerdown ? powerdownStatus() : regs_[index / 2];
  }
  void write(uint8_t index, uint16_t value);
  // When the ADC is (or will be) ready; kNever while it is powered down.
  uint64_t adcReadyAt() const { return readyAt_[0]; }

 private:
  static constexpr uint8_t kPowerdown = 0x26;
  // Powerdown Ctrl/Stat: its control bits, and a ready bit for each section settled.
  uint16_t powerdownStatus() const;

  const Clock& clock_;
  std::array<uint16_t, 64> regs_{};
  // Ready time of: ADC, DAC, analog mixer, reference voltage.
  std::array<uint64_t, 4> readyAt_{};
};

}  // namespace bench
