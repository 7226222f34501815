// The VGA register set of an ORB chip: sequencer, CRTC with the chip's
// extension registers, graphics and attribute controllers, miscellaneous
// output and input status. Reached through ports 0x3B0..0x3DF (the board that
// drives VGA) or through the register window at 0x1C00 + port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bench/core/internal.h"

namespace bench {

class VgaCore {
 public:
  // What the registers reach outside themselves, supplied by the board.
  class Board {
   public:
    virtual ~Board() = default;
    // Vertical retrace now (input status 1, bit 3).
    virtual bool inRetrace() const = 0;
    // The palette ports 0x3C6..0x3C9 reach the DAC's registers 2, 3, 0, 1.
    virtual uint8_t dacRead(int reg) = 0;
    virtual void dacWrite(int reg, uint8_t value) = 0;
    // After every register write: what the screen shows may have changed.
    virtual void vgaChanged() = 0;
  };

  // Starts in the 80 x 25 colour text mode.
  explicit VgaCore(Board& board);
  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);

  uint8_t misc() const { return misc_; }
  uint8_t seq(int i) const { return seq_[i & 7]; }
  uint8_t crtc(int i) const { return crtc_[i & 0x3F]; }
  uint8_t ext(int i) const { return ext_[i & 0xF]; }
  uint8_t gdc(int i) const { return gdc_[i & 0xF]; }
  uint8_t atc(int i) const { return atc_[i & 0x1F]; }
  // Sets the registers of the 80 x 25 colour text mode, as the video BIOS does.
  void setTextMode();
  // Back in the text mode with every index and the attribute flip-flop at 0
  // (the board is told by its own power-on).
  void powerOn();

 private:
  void loadTextMode();
  bool colour() const { return misc_ & 1; }
  uint8_t status1();
  Board& board_;
  uint8_t misc_ = 0x67;
  uint8_t feature_ = 0;
  uint8_t seqIndex_ = 0, crtcIndex_ = 0, extIndex_ = 0, gdcIndex_ = 0, atcIndex_ = 0;
  bool atcData_ = false;  // attribute flip-flop: false = next write is an index
  std::array<uint8_t, 8> seq_{};
  std::array<uint8_t, 64> crtc_{};
  std::array<uint8_t, 16> ext_{};
  std::array<uint8_t, 16> gdc_{};
  std::array<uint8_t, 32> atc_{};
};

}  // namespace bench
