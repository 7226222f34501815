// The TVP3026, the external RAMDAC of the oldest ORB boards that synthesises
// the clocks: three PLLs (pixel, memory clock, loop clock) behind the PLL
// address register 0x2C and the data registers 0x2D, 0x2E, 0x2F. Its pixel PLL
// is the clock at Misc Output selects 2 and 3. Memory and engine run on its
// memory clock, which clock-control bits 3-4 take from the pixel PLL (01) or
// the memory-clock PLL (11); 00 and 10 keep the source before. The loop PLL
// clocks the pixel data of the board's own modes into the DAC. A PLL that is
// not locked gives no clock.
#pragma once

#include <array>

#include "bench/core/clock.h"
#include "bench/devices/external_ramdac.h"
#include "bench/devices/orb/orb_plls.h"

namespace bench {

class Tvp3026 : public ExternalRamdac {
 public:
  enum Pll { kPixel = 0, kMemory = 1, kLoop = 2 };
  static constexpr uint32_t kRefKHz = 14318;
  static constexpr uint32_t kVcoMinKHz = 110000, kVcoMaxKHz = 220000;
  static constexpr uint64_t kLockNs = 500000;  // 0.5 ms after programming
  // What the video BIOS leaves at boot: the memory clock on its PLL.
  static constexpr uint32_t kPostMemoryKHz = 50000;

  // `faults` must outlive the DAC.
  Tvp3026(Board& board, Clock& clock, uint8_t id, uint8_t revision, const PllFaults& faults);
  // As at boot again, its fault events scheduled anew.
  void powerOn() override;

  // VCO and output of a PLL as programmed, in kHz (output 0 when disabled or
  // not running).
  uint32_t vcoKHz(Pll pll) const;
  uint32_t outputKHz(Pll pll) const;
  bool locked(Pll pll) const;
  uint8_t pllRegister(Pll pll, int which) const { return plls_[pll].reg[which]; }
  uint32_t memoryClockKHz() const override;
  bool receivesPixels() const override { return locked(kLoop); }

 protected:
  uint32_t synthesisedKHz() const override { return outputKHz(kPixel); }
  uint8_t readIndexed(uint8_t index) override;
  void writeIndexed(uint8_t index, uint8_t value) override;

 private:
  struct PllState {
    std::array<uint8_t, 3> reg{};  // N, M, P
    bool settled = false;          // kLockNs have passed since the last write
    EventId settling = 0;
    bool neverLocks = false;
  };
  // What the video BIOS leaves at boot, and the losses of lock to come.
  void boot();
  // A PLL register was written: the loop settles kLockNs later.
  void startSettling(PllState& pll);
  // The N, M, P nearest `kHz`, enabled and settled.
  void programPost(Pll pll, uint32_t kHz);
  // The output as programmed, locked or not (0 when it cannot run).
  uint32_t programmedKHz(Pll pll) const;
  static constexpr uint8_t kPllAddress = 0x2C, kClockCtl = 0x39;
  int pointer(int pll) const { return (indexed_[kPllAddress] >> (2 * pll)) & 3; }
  void setPointer(int pll, int value);
  bool running(Pll pll) const;
  Clock& clock_;
  const PllFaults& faults_;
  std::array<PllState, 3> plls_;
  // Clock-control bits 3-4 last chose the pixel PLL for the memory clock.
  bool memoryOnPixelPll_ = false;
};

}  // namespace bench
