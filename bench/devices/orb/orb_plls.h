// The integrated PLLs of the ORB chips with a built-in DAC: pixel sets A, B
// and C, the system PLL and (newest layout) the video PLL, reached as indexed
// DAC registers; and the system clocks (GCLK, MCLK, WCLK) they feed through
// the sources and dividers of the board's OPTION registers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_chip.h"

namespace bench {

class OrbPlls {
 public:
  OrbPlls(Machine& m, const OrbChip& chip, const OrbLayout& layout, const BoardFaults& faults);
  // True when `index` is one of the PLL registers.
  bool handles(uint8_t index) const;
  uint8_t read(uint8_t index);
  void write(uint8_t index, uint8_t value);
  // Output of pixel set 0..2 in kHz (0 when not running).
  uint32_t pixelClockKHz(int set) const;
  uint32_t systemPllKHz() const { return output(system_); }
  uint32_t videoPllKHz() const { return layout_.pllNew ? output(video_) : 0; }
  // The reference oscillator of the board.
  uint32_t referenceKHz() const { return fRef_; }

  struct SystemClocks {
    uint32_t gclk = 0, mclk = 0, wclk = 0;
    bool operator==(const SystemClocks&) const = default;
  };
  // What the graphics, memory and window clocks run at now.
  SystemClocks systemClocks() const;
  // Re-evaluates the running clocks after a register change and notes them
  // in the trace when they changed.
  void clocksMayHaveChanged();

  // Configuration dwords as the video BIOS leaves them at boot (clock sources
  // on the system PLL).
  std::vector<std::pair<uint8_t, uint32_t>> postConfig() const;

  // Supplied by the board: its configuration dwords, its Misc Output register
  // and its PCI address for the trace notes.
  std::function<uint32_t(uint8_t)> configDword = [](uint8_t) { return 0u; };
  std::function<uint8_t()> miscOutput = [] { return uint8_t{0}; };
  std::string where;

 private:
  struct Pll {
    uint8_t m = 0, n = 0, p = 0;
    uint64_t programmedNs = 0;
    bool neverLocks = false;
  };
  uint32_t vcoKHz(const Pll& pll) const;
  bool vcoInRange(const Pll& pll) const;
  bool locked(const Pll& pll) const;
  uint32_t output(const Pll& pll) const;
  Pll* pllAt(uint8_t index, int& field);
  Pll& selectedPixelPll() { return pixel_[pixelSet()]; }
  int pixelSet() const;
  uint32_t sourceKHz(uint32_t code) const;
  uint32_t ratioNinetieths(int clock) const;  // 0 GCLK, 1 MCLK, 2 WCLK
  void programPost(Pll& pll, uint32_t kHz);

  Machine& m_;
  OrbChip chip_;
  OrbLayout layout_;
  uint32_t fRef_;
  uint32_t vcoMinKHz_, vcoMaxKHz_;
  Pll pixel_[3], system_, video_;
  SystemClocks shown_;
};

}  // namespace bench
