// The external RAMDAC of the oldest ORB boards (Basalt and Flint), known by
// its identification byte (indexed 0x3F) and silicon revision (indexed 0x01),
// both read-only. Its multiplex control register 0x18 sets the pixel path;
// pixels wider than 8 bits pass its palette widened; its CRC register pair
// holds the frame's CRC in the opposite bit order to the built-in DAC.
// Its pixel clock is the board's crystal that Misc Output bits 2-3 select, as
// in VGA (0: 25.175 MHz, 1: 28.322 MHz); selects 2 and 3 take the DAC's own
// clock synthesiser, which a plain DAC does not have: no clock. Without a
// synthesiser the board's own oscillator clocks memory, engine and the pixel
// data.
#pragma once

#include "bench/devices/ramdac.h"

namespace bench {

class ExternalRamdac : public Ramdac {
 public:
  static constexpr uint32_t kCrystalKHz[2] = {25175, 28322};
  // The memory clock of a board whose DAC has no synthesiser.
  static constexpr uint32_t kBoardMemoryKHz = 90000;
  ExternalRamdac(Board& board, uint8_t id, uint8_t revision);
  void powerOn() override;
  uint32_t pixelClockKHz(uint8_t misc) final;
  int pixelBits() const final;
  bool widePixelsBypassPalette() const final { return true; }
  uint32_t memoryClockKHz() const override { return kBoardMemoryKHz; }

 protected:
  static constexpr uint8_t kRevision = 0x01, kId = 0x3F;
  // The clock at Misc Output selects 2 and 3, in kHz (0: none).
  virtual uint32_t synthesisedKHz() const { return 0; }
  uint8_t readIndexed(uint8_t index) override;
  void writeIndexed(uint8_t index, uint8_t value) override;

 private:
  uint8_t id_, revision_;
};

}  // namespace bench
