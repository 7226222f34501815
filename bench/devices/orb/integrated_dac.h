// The DAC built into the ORB chips from Cobalt on: palette, indexed control
// registers, the CRC of the displayed frame, and the integrated PLLs behind
// some of its indexes.
#pragma once

#include "bench/devices/orb/orb_plls.h"
#include "bench/devices/ramdac.h"

namespace bench {

class IntegratedDac : public Ramdac {
 public:
  // Pixel clock control: bits 0-1 source, bit 2 clock off.
  static constexpr uint8_t kPixelClockCtl = 0x1A;
  // Pixel depth: bits 0-2 (0 8, 1 15, 2 16, 3 24, 7 32 bits).
  static constexpr uint8_t kPixelDepth = 0x19;
  static constexpr uint8_t kCrcLow = 0x3C, kCrcHigh = 0x3D;
  // `busKHz`: the bus clock, the pixel clock's source 0.
  IntegratedDac(Board& board, OrbPlls& plls, uint32_t busKHz) : Ramdac(board), plls_(plls), busKHz_(busKHz) {}
  uint32_t pixelClockKHz(uint8_t misc) override;
  int pixelBits() const override;

 protected:
  uint8_t readIndexed(uint8_t index) override;
  void writeIndexed(uint8_t index, uint8_t value) override;

 private:
  uint8_t reg(uint8_t index);
  OrbPlls& plls_;
  uint32_t busKHz_;
};

}  // namespace bench
