// PINS defaults of Quartz and the Topaz-class boards: clock sets switched
// through OPTION3 and the memory configuration.
#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

uint8_t topazClockMode = NO_CLOCK;
uint8_t crtc2ClockChoicePending = 1;

namespace {


bool onVgaBoard() { return sysInfo.currentIndex == sysInfo.vgaBoardIndex; }

// What a clock-set change programs.
struct ClockSet {
  // -1 stands for a clock that was not given; clockSwitch leaves the video PLL alone for it.
  int32_t system = -1, video = -1;
  uint32_t option3 = 0;
};

// Stops the system clocks while their sources go to the bus clock, programs
// the PLLs, then puts the new sources in place and OPTION back as it was.
void clockSwitch(uint32_t option, const ClockSet& set, bool withVideo) {
  // Both OPTION3 writes happen with the system clocks stopped, so a source never changes under a
  // running clock. In between, the clocks run again from the bus clock while the PLLs are
  // reprogrammed.
  wrConfigReg(OPTION, option | OPTION_SYSCLK_STOP);
  wrConfigReg(OPTION3, set.option3 & ~OPTION3_SOURCES);
  wrConfigReg(OPTION, option & ~OPTION_SYSCLK_STOP);
  setClockFreq(set.system, PLL_SYSTEM, 0);
  if (withVideo && set.video != -1 && set.video != 0) setClockFreq(set.video, PLL_VIDEO, 0);
  wrConfigReg(OPTION, option | OPTION_SYSCLK_STOP);
  wrConfigReg(OPTION3, set.option3);
  wrConfigReg(OPTION, option);
}

// The VGA set only for the board that drives VGA; no set twice in a row.
bool setWanted(int mode, uint8_t clockState) {
  // A board that does not drive VGA keeps its present clocks when the VGA set is asked for.
  if (mode == CLOCK_VGA) return onVgaBoard() && clockState != CLOCK_VGA;
  if (mode == CLOCK_SINGLE_HEAD || mode == CLOCK_DUAL_HEAD) return clockState != mode;
  // A mode outside the three sets, such as NO_CLOCK, passes; changeClockSet then keeps the OPTION3
  // value it read and leaves clockState unchanged.
  return true;
}

// Quartz shares Marble's choice, falling back to the 2D set when the VGA set
// is not programmed.
int quartzMode(const PINS_DEFAULT& r) {
  const BoardConfig& b = *currentBoard;
  int mode = (b.pw == 15 || b.pw == 16 || (b.pw == 32 && b.xRes <= 1024)) ? CLOCK_DUAL_HEAD : CLOCK_SINGLE_HEAD;
  if (b.hiResActive == 0) mode = CLOCK_VGA;
  // 255000 is what the version 4 loader stores for a GCLK byte of 0xFF, that is, one not
  // programmed.
  if (mode == CLOCK_VGA && r.v.vga.gclk == 255000) mode = CLOCK_SINGLE_HEAD;
  return mode;
}

// Works on the program-wide mode, so an earlier choice matters: outside VGA mode a dual-head
// choice survives, and only VGA or no choice at all turns into single-head. In VGA mode the VGA
// set needs a system clock, or single-head takes its place.
void selectTopazMode(const PINS_TOPZ_DEFAULT& r) {
  if (currentBoard->hiResActive == 0)
    topazClockMode = r.v.vga.sysClk == -1 ? CLOCK_SINGLE_HEAD : CLOCK_VGA;
  else if (topazClockMode == CLOCK_VGA || topazClockMode == NO_CLOCK)
    topazClockMode = CLOCK_SINGLE_HEAD;
}

// The record's clock set for `mode` (null for no set).
template <typename Record>
auto clockSetFor(Record& r, int mode) -> decltype(&r.v.vga) {
  // Both record layouts name their three sets alike, which lets one template serve them and return
  // the matching set type.
  if (mode == CLOCK_VGA) return &r.v.vga;
  if (mode == CLOCK_SINGLE_HEAD) return &r.v.singleHead;
  if (mode == CLOCK_DUAL_HEAD) return &r.v.dualHead;
  return nullptr;
}

// Switches a Quartz or Topaz-class board to the clock set of `mode` when it
// is wanted; `take` copies the record's clocks into the change.
template <typename Record, typename Take>
int changeClockSet(Record& r, int mode, bool withVideo, Take take) {
  // The reference is refreshed before the test below, so it follows the record even when the clock
  // set is already in place.
  setFrefValue(r.v.fRef);
  const uint32_t option3 = rdConfigReg(OPTION3);
  const uint32_t option = rdConfigReg(OPTION);
  if (!setWanted(mode, r.clockState)) return 0;
  ClockSet set;
  set.option3 = option3;
  if (const auto* chosen = clockSetFor(r, mode)) {
    // `take` supplies the PLL frequencies and may also update the board's gclk; the two register
    // images are common to both layouts and are handled here.
    take(*chosen, set);
    set.option3 = static_cast<uint32_t>(chosen->option3);
    currentBoard->mctlwtst = static_cast<uint32_t>(chosen->mctlwtst);
    // Remembering the mode is what makes setWanted turn down the next request for the same set.
    r.clockState = static_cast<uint8_t>(mode);
  }
  clockSwitch(option, set, withVideo);
  return 0;
}

// The first missing value of a Topaz-class record, by message; null when
// everything the clock state needs is there.
const char* missingTopazValue(const PINS_TOPZ_DEFAULT& r) {
  // Looks at the already-set flags, not the values, since without PINS only values marked as set
  // count. The result is the first gap found, so messages come one at a time.
  static const char* const kMctl = "MCTLWTST is not set and no default Value!\n";
  static const char* const kMemmisc = "MMEMISC in PCI is not set and no default Value!\n";
  static const char* const kMemrdbk = "MEMRDBK is not set and no default Value!\n";
  if (!r.set.option) return "You Must specify PCI OPTION register for INIT!!!\n";
  if (!r.set.option2) return "You Must specify PCI OPTION2 register for INIT!!!\n";
  const TopazClockSetT<uint32_t>* set = nullptr;
  switch (r.clockState) {
    case CLOCK_SINGLE_HEAD:
      set = &r.set.singleHead;
      if (!set->sysClk) return "No System PLL Single Head Clock is set!!!\n";
      if (!set->vidClk) return "No Video PLL Single Head Clock is set!!!\n";
      break;
    case CLOCK_DUAL_HEAD:
      set = &r.set.dualHead;
      if (!set->sysClk) return "No System PLL Dual Head Clock is set!!!\n";
      break;
    case CLOCK_VGA:
      set = &r.set.vga;
      if (!set->sysClk) return "No System PLL Vga Clock is set!!!\n";
      // The message is nearly empty but not null, so a missing OPTION3 still counts as a failure.
      if (!set->option3) return "\n";
      break;
    // With no clock set active, only OPTION and OPTION2 are required.
    default: return nullptr;
  }
  if (!set->mctlwtst) return kMctl;
  if (!set->memmisc) return kMemmisc;
  if (!set->memrdbk) return kMemrdbk;
  return nullptr;
}

}  // namespace

int crtc2ClockSource = -1;

void selectCrtc2ClockSource(int source) {
  traceMsg(1, "selectCrtc2ClockSource(%d)\n", source);
  crtc2ClockSource = source;
}

int checkTopazDefaultsSet() {
  const PINS_TOPZ_DEFAULT* r = pinsTopazDefault();
  // A board without a record counts as incomplete, without a message.
  if (!r) return 1;
  if (const char* message = missingTopazValue(*r)) {
    reportMsg(message);
    return 1;
  }
  return 0;
}

int setDefaultFromBiosPinsTopaz() {
  PINS_TOPZ_DEFAULT* r = currentBoard->defaultFromPins ? pinsTopazDefault() : nullptr;
  if (!r) {
    reportMsg("***INTERNAL ERROR*** NO PINS_TOPZ_DEFAULT existe setDefaultFromBiosPinsTopaz()\n");
    return 1;
  }
  loadDefaulFromPinsTopaz();
  // When no PINS block was decoded, the values marked as set must suffice on their own; otherwise
  // the function gives up before it touches the clocks.
  if (r->pinsLoaded == 0 && checkTopazDefaultsSet() != 0) return 1;
  // The mode has to be settled first, as the next call switches to whatever topazClockMode then
  // holds.
  selectTopazMode(*r);
  setClockAndDividersTopaz(topazClockMode);
  setMemoryConfigTopaz();
  return 0;
}

int setClockAndDividersTopaz(int mode) {
  // The dual-head set carries no video clock, so for it the video PLL is kept out of the switch.
  return changeClockSet(*pinsTopazDefault(), mode, mode != CLOCK_DUAL_HEAD,
                        [mode](const TopazClockSetT<int32_t>& chosen, ClockSet& set) {
                          set.system = chosen.sysClk;
                          set.video = mode == CLOCK_DUAL_HEAD ? -1 : chosen.vidClk;
                          // The VGA set leaves the board's gclk at its previous value, unlike the
                          // Quartz version below.
                          if (mode != CLOCK_VGA) currentBoard->gclk = static_cast<uint32_t>(chosen.sysClk);
                        });
}

void setMemoryConfigTopaz() {
  const PINS_TOPZ_DEFAULT& r = *pinsTopazDefault();
  BoardConfig& b = *currentBoard;
  b.memChipSize = static_cast<uint32_t>(r.v.memSize);
  b.memType = static_cast<uint8_t>(r.v.memType);
  // Of the types the version 5 loader can store (0, 1 and 5), only type 1 turns this on.
  b.hardpwmsk = b.memType == 1 ? 1 : 0;
}

int setDefaultFromBiosPinsQuartz() {
  PINS_DEFAULT* r = currentBoard->defaultFromPins ? pinsDefault() : nullptr;
  if (!r) {
    reportMsg("***INTERNAL ERROR*** NO PINS_DEFAULT existe setDefaultFromBiosPinsQuartz()\n");
    return 1;
  }
  loadDefaulFromPins();
  // Values marked as set do not help here: without a decoded block the Quartz path stops with 1
  // and leaves clocks and memory configuration alone.
  if (r->pinsLoaded == 0) return 1;
  setClockAndDividers(quartzMode(*r));
  setMemoryConfigQuartz();
  return 0;
}

// Quartz switches only the system PLL, and gclk follows the chosen set in every mode, VGA
// included.
int setClockAndDividers(int mode) {
  return changeClockSet(*pinsDefault(), mode, false, [](const PinsClockSetT<int32_t>& chosen, ClockSet& set) {
    set.system = chosen.gclk;
    currentBoard->gclk = static_cast<uint32_t>(chosen.gclk);
  });
}

void setMemoryConfigQuartz() {
  const PINS_DEFAULT& r = *pinsDefault();
  BoardConfig& b = *currentBoard;
  uint32_t option = rdConfigReg(OPTION);
  b.memChipSize = static_cast<uint32_t>(r.v.chipSize);
  b.memType = static_cast<uint8_t>(r.v.memType);
  // The sense is inverted: a noHardPwMask of 1 clears the register bit, and any other value sets
  // it.
  option = r.v.noHardPwMask == 1 ? option & ~OPTION_HARDPWMSK : option | OPTION_HARDPWMSK;
  b.hardpwmsk = r.v.noBlockWrite == 1 ? 0 : 1;
  option = (option & ~OPTION_MEMCONFIG) | (static_cast<uint32_t>(r.v.memconfig) & 7) << OPTION_MEMCONFIG_SHIFT;
  wrConfigReg(OPTION, option);
  // The register is read first so that bits outside MEMRDBK_FIELDS keep their present value.
  const uint32_t memrdbk = rdHostReg(MEMRDBK);
  wrD(currentBoard->hostRegs, MEMRDBK,
      (memrdbk & ~MEMRDBK_FIELDS) | (static_cast<uint32_t>(r.v.memrdbk) & MEMRDBK_FIELDS));
}

// Returns the program-wide state to its starting values, so the next applyPinsDefaults on a
// Topaz-class board chooses the CRTC2 source anew.
void resetConfig() {
  topazClockMode = NO_CLOCK;
  crtc2ClockChoicePending = 1;
  crtc2ClockSource = -1;
}
