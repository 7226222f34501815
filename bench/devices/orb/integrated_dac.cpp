#include "bench/devices/orb/integrated_dac.h"

namespace bench {

uint8_t IntegratedDac::reg(uint8_t index) { return plls_.handles(index) ? plls_.read(index) : indexed_[index]; }

uint8_t IntegratedDac::readIndexed(uint8_t index) {
  // The CRC registers hold the value latched at the end of the last frame.
  if (index == kCrcLow) return static_cast<uint8_t>(board_.frameCrc());
  if (index == kCrcHigh) return static_cast<uint8_t>(board_.frameCrc() >> 8);
  return reg(index);
}

void IntegratedDac::writeIndexed(uint8_t index, uint8_t value) {
  if (plls_.handles(index)) plls_.write(index, value);
  else indexed_[index] = value;
}

uint32_t IntegratedDac::pixelClockKHz(uint8_t misc) {
  const uint8_t ctl = reg(kPixelClockCtl);
  if (ctl & 0x04) return 0;
  switch (ctl & 3) {
    case 0: return busKHz_;
    case 1: {
      const int set = (misc >> 2) & 3;
      return plls_.pixelClockKHz(set > 2 ? 2 : set);
    }
    default: return 0;  // no external clock on these boards
  }
}

int IntegratedDac::pixelBits() const {
  switch (indexed_[kPixelDepth] & 7) {
    case 1: return 15;
    case 2: return 16;
    case 3: return 24;
    case 7: return 32;
    default: return 8;
  }
}

}  // namespace bench
