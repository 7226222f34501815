// A palette DAC as the ORB boards present it at window offset 0x3C00:
// register 0 palette write index (also the index of the indexed registers),
// 1 palette data (red, green, blue per entry), 2 pixel read mask, 3 palette
// read index, 0x0A the indexed register at the current index.
// The built-in DAC and the external RAMDACs extend it with their own indexed
// registers.
#pragma once

#include <array>
#include <cstdint>

#include "bench/core/fault_keys.h"
#include "bench/core/internal.h"

namespace bench {

struct RamdacFaults {
  int paletteStuckBit = -1;  // a bit of every palette entry (0..23 of 0xRRGGBB) that always reads 0
  static std::span<const FaultKey<RamdacFaults>> faultKeys();
};

class Ramdac {
 public:
  static constexpr uint8_t kCrcBitSelect = 0x3E;

  // What the DAC reaches outside itself, supplied by the board.
  class Board {
   public:
    virtual ~Board() = default;
    // Any register change that may change what the screen shows.
    virtual void dacChanged() = 0;
    // A palette entry or the pixel mask changed.
    virtual void paletteChanged() = 0;
    // What the CRC registers hold: the CRC of the last frame over the
    // selected bit.
    virtual uint16_t frameCrc() = 0;
    // A clock the DAC gives the board (memory, engine, pixel data) started,
    // stopped or changed.
    virtual void dacClocksChanged() {}
  };

  explicit Ramdac(Board& board) : board_(board) {}
  virtual ~Ramdac() = default;
  // Power-on: palette and indexed registers as a new DAC's (the board is
  // told by its own power-on); a stuck palette bit stays stuck.
  virtual void powerOn();
  uint8_t read(int reg);
  void write(int reg, uint8_t value);

  // The colour of palette entry i as 0xRRGGBB, as the display path sees it.
  uint32_t colour(int i) const;
  uint8_t pixelMask() const { return pixelMask_; }
  uint8_t indexed(int i) const { return indexed_[i & 0xFF]; }
  // The faults of the DAC, from power-on.
  void setFaults(const RamdacFaults& faults) { faults_ = faults; }
  // Counts the changes of the palette and the pixel mask.
  uint64_t paletteVersion() const { return paletteVersion_; }

  // The pixel clock this DAC produces for the board's own display mode, in
  // kHz (0: stopped), given the miscellaneous output register.
  virtual uint32_t pixelClockKHz(uint8_t misc) { return (void)misc, 0; }
  // Bits per pixel of the high-resolution pixel path (8, 15, 16, 24, 32).
  virtual int pixelBits() const { return 8; }
  // Whether pixels wider than 8 bits pass the palette (the external RAMDAC
  // widens their components instead).
  virtual bool widePixelsBypassPalette() const { return false; }
  // The clock memory and engine run on when the DAC supplies it, in kHz
  // (0: stopped); only the external RAMDACs do.
  virtual uint32_t memoryClockKHz() const { return 0; }
  // Whether pixel data from the frame buffer reaches the DAC; when not, every
  // visible pixel shows palette entry 0.
  virtual bool receivesPixels() const { return true; }
  // The pixel bit (of 0xRRGGBB) the display CRC covers.
  int crcBitSelect() const { return indexed_[kCrcBitSelect] & 0x1F; }

 protected:
  Board& board_;
  virtual uint8_t readIndexed(uint8_t index) { return indexed_[index]; }
  virtual void writeIndexed(uint8_t index, uint8_t value) { indexed_[index] = value; }
  uint8_t paletteRead(int entry, int component) const;
  std::array<uint8_t, 256> indexed_{};
  std::array<std::array<uint8_t, 3>, 256> palette_{};

 private:
  uint8_t writeIndex_ = 0, readIndex_ = 0, pixelMask_ = 0xFF;
  int writeComponent_ = 0, readComponent_ = 0;
  RamdacFaults faults_;
  uint64_t paletteVersion_ = 0;
  std::array<uint8_t, 3> pending_{};
};

}  // namespace bench
