// The integrated PLLs of the ORB chips with a built-in DAC: pixel sets A, B
// and C, the system PLL and (newest layout) the video PLL, reached as indexed
// DAC registers; and the system clocks (GCLK, MCLK, WCLK) they feed through
// the sources and dividers of the board's OPTION registers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/core/fault_keys.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_chip.h"

namespace bench {

// A PLL that locks as it should until board time afterMs, and never again.
struct PllLoss {
  std::string pll;
  uint64_t afterMs = 0;
};

// Faults of a board's PLLs: those of the chip, or of its clock-synthesising
// external DAC. The names are "pixel", "system", "video", "loop", "memory";
// the bench file reader refuses a name the board does not have.
struct PllFaults {
  std::vector<std::string> pllNeverLocks;
  std::vector<PllLoss> pllLosesLock;
  static std::span<const FaultKey<PllFaults>> faultKeys();
};

class OrbPlls {
 public:
  // What the clocks depend on outside the PLLs, supplied by the board.
  class Board {
   public:
    virtual ~Board() = default;
    // The board's configuration dwords (OPTION, OPTION2, OPTION3).
    virtual uint32_t configDword(uint8_t reg) const = 0;
    // Misc Output: bits 2-3 select the pixel set.
    virtual uint8_t miscOutput() const = 0;
    // The system clocks changed.
    virtual void clocksChanged() {}
    // A PLL locked after programming (a pixel clock may run again).
    virtual void pllSettled() {}
  };

  // `where` names the board (its PCI address) in the trace notes; `faults`
  // must outlive the PLLs.
  OrbPlls(Machine& m, Board& board, const OrbLayout& layout, const PllFaults& faults,
          std::string where);
  // As the video BIOS left them at boot again (the clock back at 0), the
  // losses of lock to come scheduled anew; the clocks shown are taken from
  // the board's configuration as it stands.
  void powerOn();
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

 private:
  struct Pll {
    uint8_t m = 0, n = 0, p = 0;
    bool settled = false;  // LOCK_TIME has passed since the last write
    EventId settling = 0;
    bool neverLocks = false;
  };
  // The faults' losses of lock, each at its board time.
  void scheduleLosses();
  // A register of `pll` was written: its loop settles LOCK_TIME later.
  void startSettling(Pll& pll);
  uint32_t vcoKHz(const Pll& pll) const;
  bool vcoInRange(const Pll& pll) const;
  bool locked(const Pll& pll) const;
  uint32_t output(const Pll& pll) const;
  // The post divider's output as programmed, locked or not.
  uint32_t divided(const Pll& pll) const;
  Pll* pllAt(uint8_t index, int& field);
  Pll& selectedPixelPll() { return pixel_[pixelSet()]; }
  int pixelSet() const;
  uint32_t sourceKHz(uint32_t code) const;
  uint32_t ratioNinetieths(int clock) const;  // 0 GCLK, 1 MCLK, 2 WCLK
  void programPost(Pll& pll, uint32_t kHz);

  Machine& m_;
  Board& board_;
  const PllFaults& faults_;
  std::string where_;
  OrbLayout layout_;
  uint32_t fRef_;
  uint32_t vcoMinKHz_, vcoMaxKHz_;
  Pll pixel_[3], system_, video_;
  // The same as the video BIOS left them (found once: the search for the
  // settings takes a while).
  Pll bootPixel_[3], bootSystem_, bootVideo_;
  SystemClocks shown_;
};

}  // namespace bench
