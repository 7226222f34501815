/*
 * Runs the palette and indexed registers as a small state machine. Writing an index restarts its
 * component count at red; data accesses then step through red, green and blue before moving to the
 * next entry. Reading and writing keep separate indices and counts, so neither disturbs the other.
 * A stuck bit is applied as entries are read, leaving the stored colours intact.
 */
#include "bench/devices/ramdac.h"

namespace bench {

namespace {
constexpr FaultKey<RamdacFaults> kFaultKeys[] = {
    integerKey<&RamdacFaults::paletteStuckBit>(
        "palette_stuck_bit", -1, 23, "that bit (0 to 23 of 0xRRGGBB) of every palette entry always reads 0; -1: none"),
};
}  // namespace

std::span<const FaultKey<RamdacFaults>> RamdacFaults::faultKeys() { return kFaultKeys; }
void Ramdac::powerOn() {
  indexed_.fill(0);
  palette_ = {};
  writeIndex_ = readIndex_ = 0;
  pixelMask_ = 0xFF;
  writeComponent_ = readComponent_ = 0;
  paletteVersion_ = 0;
  pending_ = {};
}

// With paletteStuckBit 18, 18 / 8 = 2 selects component 0 (red) and 18 % 8 = 2 clears 0x04.
uint8_t Ramdac::paletteRead(int entry, int component) const {
  uint8_t v = palette_[entry & 0xFF][component];
  // Bits 16..23 are red (component 0), 8..15 green, 0..7 blue.
  if (faults_.paletteStuckBit >= 0 && faults_.paletteStuckBit / 8 == 2 - component)
    v = static_cast<uint8_t>(v & ~(1u << (faults_.paletteStuckBit % 8)));
  return v;
}

uint8_t Ramdac::read(int reg) {
  switch (reg & 0x1F) {
    case 0x00: return writeIndex_;
    case 0x01: {
      uint8_t v = paletteRead(readIndex_, readComponent_);
      if (++readComponent_ == 3) {
        readComponent_ = 0;
        ++readIndex_;
      }
      return v;
    }
    case 0x02: return pixelMask_;
    case 0x03: return readIndex_;
    // Shares the palette write index, which is not advanced here.
    case 0x0A: return readIndexed(writeIndex_);
    default: return 0xFF;
  }
}

void Ramdac::write(int reg, uint8_t value) {
  switch (reg & 0x1F) {
    case 0x00:
      writeIndex_ = value;
      writeComponent_ = 0;
      break;
    case 0x01:
      // An entry is stored once its third component arrives.
      pending_[writeComponent_] = value;
      // Rewriting the index before the third byte abandons the partial entry, leaving the palette
      // unchanged.
      if (++writeComponent_ == 3) {
        palette_[writeIndex_] = pending_;
        ++paletteVersion_;
        board_.paletteChanged();
        writeComponent_ = 0;
        // Wraps from 255 to 0, keeping the palette subscript in range.
        ++writeIndex_;
      }
      break;
    case 0x02:
      pixelMask_ = value;
      ++paletteVersion_;
      board_.paletteChanged();
      break;
    case 0x03:
      readIndex_ = value;
      readComponent_ = 0;
      break;
    case 0x0A:
      writeIndexed(writeIndex_, value);
      board_.dacChanged();
      break;
    default: break;
  }
}

// The pixel mask is not applied here.
uint32_t Ramdac::colour(int i) const {
  i &= 0xFF;
  return static_cast<uint32_t>(paletteRead(i, 0)) << 16 | paletteRead(i, 1) << 8 | paletteRead(i, 2);
}

}  // namespace bench
