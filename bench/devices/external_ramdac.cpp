/*
 * Answers for the identity, CRC and pixel format registers on top of Ramdac's indexed register
 * array. The identity bytes sit in that array too, so writeIndexed must drop writes to them.
 */
#include "bench/devices/external_ramdac.h"

namespace bench {

namespace {
constexpr uint8_t kMuxCtl1 = 0x18, kCrcLow = 0x3C, kCrcHigh = 0x3D;

uint16_t reverse16(uint16_t v) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | ((v >> i) & 1) << (15 - i));
  return r;
}
}  // namespace

ExternalRamdac::ExternalRamdac(Board& board, uint8_t id, uint8_t revision)
    : Ramdac(board), id_(id), revision_(revision) {
  indexed_[kId] = id;
  indexed_[kRevision] = revision;
}

void ExternalRamdac::powerOn() {
  // The base class runs first, so the identity holds whatever it does to the registers.
  Ramdac::powerOn();
  indexed_[kId] = id_;
  indexed_[kRevision] = revision_;
}

uint8_t ExternalRamdac::readIndexed(uint8_t index) {
  if (index == kCrcLow || index == kCrcHigh) {
    // The pair reads as the bit reversal of the frame's CRC.
    const uint16_t crc = reverse16(board_.frameCrc());
    // A CRC of 0x0001 reverses to 0x8000: the low register reads 0x00, the high one 0x80.
    return static_cast<uint8_t>(index == kCrcLow ? crc : crc >> 8);
  }
  return indexed_[index];
}

void ExternalRamdac::writeIndexed(uint8_t index, uint8_t value) {
  if (index != kId && index != kRevision) indexed_[index] = value;
}

uint32_t ExternalRamdac::pixelClockKHz(uint8_t misc) {
  const int select = (misc >> 2) & 3;
  return select < 2 ? kCrystalKHz[select] : synthesisedKHz();
}

// The whole register value must match; any other gives 8 bits.
int ExternalRamdac::pixelBits() const {
  switch (indexed_[kMuxCtl1]) {
    case 0x44: return 15;
    case 0x45: return 16;
    case 0x56: return 24;
    case 0x46: return 32;
    default: return 8;
  }
}

}  // namespace bench
