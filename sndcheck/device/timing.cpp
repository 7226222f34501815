#include "sndcheck/device/timing.h"

#include "platform/platform.h"

namespace {
constexpr uint16_t kTimerCommand = 0x43, kTimerChannel0 = 0x40, kPicCommand = 0x20;
constexpr uint8_t kReadBackChannel0 = 0xC2, kReadIrr = 0x0A;
constexpr uint8_t kStatusOutput = 0x80, kStatusNullCount = 0x40;
constexpr uint8_t kSquareWaveMode = 3;
constexpr uint32_t kNsPerCount = 838;
constexpr uint32_t kUnitUs = 1194;
// A freshly loaded counter reports a null count for one timer clock; more
// unusable readings than this in a row mean the timer is not counting.
constexpr int kMaxUnusableReadings = 1000;
}  // namespace

uint16_t readTimerPhase() {
  uint16_t result = 0;
  plat::disableInterrupts();
  for (int tries = 0;; ++tries) {
    plat::outByte(kTimerCommand, kReadBackChannel0);
    uint8_t status = plat::inByte(kTimerChannel0);
    uint16_t count = plat::inByte(kTimerChannel0);
    count = static_cast<uint16_t>(count | plat::inByte(kTimerChannel0) << 8);
    plat::outByte(kPicCommand, kReadIrr);
    if (plat::inByte(kPicCommand) & 0x01) {  // a timer interrupt is pending
      result = 0xFFFF;
      break;
    }
    if (((status & kStatusNullCount) || count <= 2) && tries < kMaxUnusableReadings) continue;
    result = static_cast<uint16_t>(0 - count);
    // In square-wave mode the counter runs down twice per period in steps
    // of 2; the output bit tells the halves apart.
    if (((status >> 1) & 7) == kSquareWaveMode) {
      result >>= 1;
      if (!(status & kStatusOutput)) result |= 0x8000;
    }
    break;
  }
  plat::enableInterrupts();
  return result;
}

void delayMicroseconds(uint32_t us) {
  const uint32_t target = static_cast<uint32_t>(uint64_t{us} * 1000 / kNsPerCount);
  const uint16_t first = readTimerPhase();
  uint16_t previous = first;
  uint32_t elapsed = 0, wraps = 0;
  while (elapsed < target) {
    uint16_t phase = readTimerPhase();
    if (phase < previous) ++wraps;
    previous = phase;
    elapsed = wraps * 65535 + phase - first;
  }
}

void delayUnits(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) delayMicroseconds(kUnitUs);
}
