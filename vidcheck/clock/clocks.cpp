/*
 * Programs the pixel, system and video PLLs and selects the sources and dividers of the clocks
 * they feed. setGarnetFreq sets the VCO limits, runs the search and hands the result to the
 * matching program function. Topaz-class boards branch to setTopazFreq, whose search calls the
 * same program functions for each candidate it tries. Everything works on currentBoard, which must
 * be set first. Dividers are handled in ninetieths, so the ratios in use stay whole numbers.
 */
#include "vidcheck/clock/clocks.h"

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/dac_regs.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"
#include "vidcheck/platform/timing.h"

const char* const clockNames[12] = {"PLLA", "PLLB", "PLLC", "SYSCLK", "PCI",    "PIXCLK",
                                    "MCLK", "GCLK", "VDCLK", "WCLK",  "AGPDLL", "VIDPLL"};

namespace {

constexpr uint8_t MISC_PLL_SET = 0x0C;
constexpr int LOCK_READINGS = 100;

// Quartz (both revisions) and Topaz keep their clock sources in OPTION3.
bool sourcesInOption3() { return genFacts(currentBoard->chipId).sourcesInOption3; }
bool topazPll() { return currentBoard->features->pllNewB != 0; }

// Returns the earlier register value, so screenRestore leaves a screen that was already blank
// still blank.
uint8_t screenOff() {
  const uint8_t seq1 = rdSeq(1);
  wrSeq(1, seq1 | SEQ1_SCREEN_OFF);
  return seq1;
}
void screenRestore(uint8_t seq1) { wrSeq(1, seq1); }

uint8_t miscOutput() { return inVga(MISC_OUT_READ, 0, 0, VGA_IO); }

// OPTION3 source field of a clock: GCLK bits 0-1, MCLK 10-11, WCLK 20-21.
uint32_t option3Shift(int clock) {
  return clock == CLK_MCLK ? OPTION3_MCLK_SHIFT : clock == CLK_WCLK ? OPTION3_WCLK_SHIFT : OPTION3_GCLK_SHIFT;
}

// Divider codes of OPTION3 in ninetieths: 1/3, 1/2.5, 1/2.25, 1/2, 1/1.5, 1.
uint32_t option3Ratio(uint32_t code) {
  static const uint32_t ratios[] = {30, 36, 40, 45, 60};
  return code < 5 ? ratios[code] : 90;
}

}  // namespace

// The meaning of p differs by family. Elsewhere it is the divisor minus one and goes in unchanged;
// for Topaz-class it is a power of two, stored less one, with bit 6 for no division. With s = 2
// and p = 3 the byte is 0x13, or 0x12 on Topaz-class.
uint8_t pllPByte(uint32_t p, uint32_t s) {
  uint8_t filter = static_cast<uint8_t>((s & 7) << 3);
  if (!topazPll()) return static_cast<uint8_t>(filter | (p & 7));
  if (p == 0) return static_cast<uint8_t>(filter | 0x40);  // post divider bypassed
  return static_cast<uint8_t>(filter | ((p - 1) & 7));
}

int setGarnetFreq(int32_t kHz, int clock) {
  traceMsg(1, "setGarnetFreq(%ld, %d)\n", kHz, clock);
  if (topazPll()) return setTopazFreq(kHz, clock);
  if (kHz == 0) {
    // Nothing to search for: the request only selects the pixel set.
    selectPixelPllSet(clock);
    return 0;
  }
  // Must come before the search, which reads vcoMin and vcoMax as globals.
  setVcoLimits(clock);
  if (kHz < 0) {
    // -1 marks a clock PINS does not program: scaled as a frequency it would
    // land on the VCO maximum, so the clock keeps its setting instead.
    delayMs(10);
    return 0;
  }
  uint32_t wanted = static_cast<uint32_t>(kHz);
  // The request names the graphics clock; the PLL runs at the undivided rate.
  if (clock == PLL_SYSTEM) wanted = wanted * 90 / clockDividerRatio(CLK_GCLK);
  const PllResult r = calculateGarnetPllReg(wanted);
  // When the search finds nothing, the PLL keeps its present values; the return value is 0 either
  // way.
  if (r.found) {
    if (clock >= PLL_A && clock <= PLL_C) programPixelPll(r.m, r.n, r.p, r.s, clock);
    else if (clock == PLL_SYSTEM) programSystemPll(r.m, r.n, r.p, r.s);
    else if (clock == PLL_VIDEO) programVideoPll(r.m, r.n, r.p, r.s);
  }
  delayMs(10);
  return 0;
}

int setTopazFreq(int32_t kHz, int clock) {
  traceMsg(1, "setTopazFreq(%ld, %d)\n", kHz, clock);
  if (kHz == 0) selectPixelPllSet(clock);
  setVcoLimits(clock);
  // The result can be dropped because the search leaves the candidate it accepts programmed in the
  // PLL.
  calculateTopazNewWay(static_cast<uint32_t>(kHz), clock);
  return 0;
}

int programPixelPll(uint32_t m, uint32_t n, uint32_t p, uint32_t s, int set) {
  if (set < PLL_A || set > PLL_C) return 0;
  const uint8_t seq1 = screenOff();
  uint8_t ctrl = rdDacReg(DAC_PIXCLK_CTRL);
  // The pixel clock is off and marked not ready while M, N and P change, so no half-written
  // setting reaches the display.
  wrDacReg(DAC_PIXCLK_CTRL, static_cast<uint8_t>((ctrl | PIXCLK_OFF) & ~PIXCLK_PLL_READY));
  // The sets lie four registers apart: set C starts at DAC_PIXEL_PLL_M + 8.
  const uint32_t base = DAC_PIXEL_PLL_M + 4 * static_cast<uint32_t>(set);
  wrDacReg(base, static_cast<uint8_t>(m));
  wrDacReg(base + 1, static_cast<uint8_t>(n));
  wrDacReg(base + 2, pllPByte(p, s));
  ctrl = rdDacReg(DAC_PIXCLK_CTRL);
  wrDacReg(DAC_PIXCLK_CTRL, static_cast<uint8_t>((ctrl & ~PIXCLK_OFF) | PIXCLK_PLL_READY));
  // Runs after the off bit is cleared, because selectPixelPllSet hands back the off state it finds
  // on entry.
  selectPixelPllSet(set);
  screenRestore(seq1);
  return 0;
}

// Moves the pixel clock to the PLL and picks the set while the clock is off. A number outside sets
// A to C still switches the source but leaves the misc output register alone.
int selectPixelPllSet(int set) {
  const uint8_t saved = rdDacReg(DAC_PIXCLK_CTRL);
  const uint8_t onPll = static_cast<uint8_t>((saved & ~PIXCLK_SOURCE_MASK) | PIXCLK_FROM_PLL);
  wrDacReg(DAC_PIXCLK_CTRL, saved | PIXCLK_OFF);
  wrDacReg(DAC_PIXCLK_CTRL, onPll | PIXCLK_OFF);
  const uint8_t misc = miscOutput();
  if (set >= PLL_A && set <= PLL_C) {
    // The set number sits in bits 2-3, so set C (2) writes 0x08; getClockSource decodes the same
    // bits.
    outVga(MISC_OUT_WRITE, 0, 0, (misc & ~MISC_PLL_SET) | static_cast<uint8_t>(set << 2), VGA_IO);
    delayMs(1);
  }
  // Puts the off bit back as found: a clock that was stopped before the call stays stopped.
  wrDacReg(DAC_PIXCLK_CTRL, static_cast<uint8_t>((onPll & ~PIXCLK_OFF) | (saved & PIXCLK_OFF)));
  return 0;
}

int programSystemPll(uint32_t m, uint32_t n, uint32_t p, uint32_t s) {
  const bool integrated = currentBoard->dacType == DAC_BUILT_IN;
  uint8_t seq1 = 0;
  if (integrated) {
    seq1 = screenOff();
    delayMs(1);
  }
  wrConfigReg(OPTION, rdConfigReg(OPTION) | OPTION_SYSCLK_STOP | OPTION_SYSPLL_SEQUENCE);
  const bool separate = sourcesInOption3();
  // The sources are read before the move to the bus clock, since afterwards getClockSource would
  // report CLK_PCI for each of them.
  const int gclk = getClockSource(CLK_GCLK);
  const int mclk = separate ? getClockSource(CLK_MCLK) : CLK_SYSCLK;
  const int wclk = separate ? getClockSource(CLK_WCLK) : CLK_SYSCLK;
  // Everything the PLL feeds runs on the bus clock while it changes.
  selectSystemClockSource(CLK_PCI, WHICH_ALL);
  wrDacReg(DAC_SYSTEM_PLL_M, static_cast<uint8_t>(m));
  wrDacReg(DAC_SYSTEM_PLL_N, static_cast<uint8_t>(n));
  wrDacReg(DAC_SYSTEM_PLL_P, pllPByte(p, s));
  wrConfigReg(OPTION, (rdConfigReg(OPTION) & ~OPTION_SYSCLK_STOP) | OPTION_SYSPLL_SEQUENCE);
  if (separate) {
    selectSystemClockSource(gclk, WHICH_GCLK);
    selectSystemClockSource(wclk, WHICH_WCLK);
    selectSystemClockSource(mclk, WHICH_MCLK);
  } else {
    // Without OPTION3 fields one source serves all the clocks, and it ends on the system PLL
    // whatever it was before.
    selectSystemClockSource(CLK_SYSCLK, WHICH_ALL);
  }
  if (integrated) screenRestore(seq1);
  return 0;
}

int programVideoPll(uint32_t m, uint32_t n, uint32_t p, uint32_t s) {
  // The PLL is stopped for the three writes and started again only when M, N and P belong
  // together.
  wrDacReg(DAC_VIDEO_PLL_CTRL, rdDacReg(DAC_VIDEO_PLL_CTRL) & ~VIDEO_PLL_RUN);
  wrDacReg(DAC_VIDEO_PLL_M, static_cast<uint8_t>(m));
  wrDacReg(DAC_VIDEO_PLL_N, static_cast<uint8_t>(n));
  wrDacReg(DAC_VIDEO_PLL_P, pllPByte(p, s));
  wrDacReg(DAC_VIDEO_PLL_CTRL, rdDacReg(DAC_VIDEO_PLL_CTRL) | VIDEO_PLL_RUN);
  return 0;
}

// Sets the stop bit first, changes the source field and clears the stop bit last, so the switch
// happens with the clock halted. `which` matters only on chips with OPTION3 fields; elsewhere one
// field covers all clocks.
void selectSystemClockSource(int source, int which) {
  uint32_t option = rdConfigReg(OPTION) | OPTION_SYSCLK_STOP;
  wrConfigReg(OPTION, option);
  const bool known = source == CLK_SYSCLK || source == CLK_PCI || source == CLK_PIXCLK || source == CLK_VIDPLL ||
                     (source == CLK_AGPDLL && sourcesInOption3());
  if (!known) reportMsg("INTERNAL ERROR: unknown param. selectSystemClockSource(%d,%d)\n", source, which);
  uint32_t code = 0;
  if (source == CLK_SYSCLK) code = 1;
  else if (source == CLK_PIXCLK) code = 2;
  else if (source == CLK_AGPDLL || source == CLK_VIDPLL) code = 3;
  if (sourcesInOption3()) {
    uint32_t option3 = rdConfigReg(OPTION3);
    // Edits a local copy, so all the chosen clocks change source in the single OPTION3 write
    // below.
    auto put = [&](int clock) {
      const uint32_t shift = option3Shift(clock);
      option3 = (option3 & ~(OPTION3_SOURCE << shift)) | code << shift;
    };
    if (which & WHICH_MCLK) put(CLK_MCLK);
    if (which & WHICH_GCLK) put(CLK_GCLK);
    if (which & WHICH_WCLK) put(CLK_WCLK);
    wrConfigReg(OPTION3, option3);
  } else {
    // An unknown source keeps the old field, as its code is still 0 and would otherwise select the
    // bus clock.
    if (known) option = (option & ~OPTION_SYSCLK_SOURCE) | code;
    wrConfigReg(OPTION, option);
  }
  wrConfigReg(OPTION, option & ~OPTION_SYSCLK_STOP);
}

// The reverse of selectSystemClockSource, except that code 2 is reported as the pixel PLL set now
// selected, not as CLK_PIXCLK. A misc output value of 0x08 gives set 2, so CLK_PLLC.
int getClockSource(int clock) {
  const bool separate = sourcesInOption3();
  const uint32_t field = separate ? rdConfigReg(OPTION3) >> option3Shift(clock) & OPTION3_SOURCE
                                 : rdConfigReg(OPTION) & OPTION_SYSCLK_SOURCE;
  switch (field) {
    case 0: return CLK_PCI;
    case 2: {
      const uint32_t set = miscOutput() >> 2 & 3;
      return set == 0 ? CLK_PLLA : set == 1 ? CLK_PLLB : CLK_PLLC;
    }
    case 3:
      // Code 3 is shared by two sources; the board's pllNewA feature tells which one it means.
      if (separate) return currentBoard->features->pllNewA ? CLK_VIDPLL : CLK_AGPDLL;
      return CLK_SYSCLK;
    default: return CLK_SYSCLK;
  }
}

namespace {

// One clock's divider where OPTION (and OPTION2) keep it: undivided (90) when
// `full` of OPTION2 is set, else `whenSet` or `whenClear` by `bit` of OPTION
// (of OPTION2 with `bitInOption2`).
struct DividerRow {
  uint32_t full, bit;
  bool bitInOption2;
  uint8_t whenSet, whenClear;
};

// By ClockDividers (Cobalt, Jasper, Marble), then GCLK, MCLK, WCLK.
constexpr DividerRow kDividers[3][3] = {
    {{0, OPTION_GCLK_DIV, false, 90, 30}, {0, OPTION_MCLK_DIV, false, 90, 45}, {0, 0, false, 90, 90}},
    {{0, OPTION_GCLK_DIV, false, 30, 45}, {0, OPTION_MCLK_DIV, false, 90, 45}, {0, 0, false, 90, 90}},
    {{OPTION2_GCLK_FULL, OPTION_GCLK_DIV, false, 60, 45},
     {OPTION2_MCLK_FULL, OPTION_MCLK_DIV, false, 60, 45},
     {OPTION2_WCLK_FULL, OPTION2_WCLK_DIV, true, 60, 45}},
};

uint32_t option3DividerRatio(int clock) {
  const int shift = clock == CLK_GCLK   ? OPTION3_GCLK_DIV_SHIFT
                    : clock == CLK_MCLK ? OPTION3_MCLK_DIV_SHIFT
                                        : OPTION3_WCLK_DIV_SHIFT;
  return option3Ratio(rdConfigReg(OPTION3) >> shift & OPTION3_DIV);
}

uint32_t optionDividerRatio(ClockDividers kind, int clock) {
  // The index relies on the Cobalt, Jasper and Marble enumerators being consecutive and in the
  // order of the table rows.
  const DividerRow& row = kDividers[kind - DIVIDERS_COBALT][clock == CLK_GCLK ? 0 : clock == CLK_MCLK ? 1 : 2];
  const uint32_t option = rdConfigReg(OPTION);
  const uint32_t option2 = kind == DIVIDERS_MARBLE ? rdConfigReg(OPTION2) : 0;
  if (option2 & row.full) return 90;
  // A row whose bit is 0 takes whenClear in every case, which is how WCLK on Cobalt and Jasper
  // stays at 90.
  return ((row.bitInOption2 ? option2 : option) & row.bit) ? row.whenSet : row.whenClear;
}

}  // namespace

// Clocks other than MCLK, GCLK and WCLK count as undivided. A Cobalt GCLK with its OPTION bit
// clear gives 30, a third of its source. The result is not 0 on any path, so setGarnetFreq can
// divide by it.
uint32_t clockDividerRatio(int clock) {
  if (clock != CLK_MCLK && clock != CLK_GCLK && clock != CLK_WCLK) return 90;
  const ClockDividers kind = genFacts(currentBoard->chipId).dividers;
  switch (kind) {
    case DIVIDERS_OPTION3: return option3DividerRatio(clock);
    case DIVIDERS_COBALT:
    case DIVIDERS_JASPER:
    case DIVIDERS_MARBLE: return optionDividerRatio(kind, clock);
    case DIVIDERS_NONE: break;
  }
  return 90;
}

// Samples the status repeatedly, since a single reading could miss a PLL that drifts in and out of
// lock. 0 means locked on every reading and 100 on none; the Topaz search accepts fewer than 10.
// The three pixel sets share one status register.
int pllTopazLockState(int clock) {
  const uint32_t status = clock == PLL_SYSTEM  ? DAC_SYSTEM_PLL_STATUS
                          : clock == PLL_VIDEO ? DAC_VIDEO_PLL_STATUS
                                               : DAC_PIXEL_PLL_STATUS;
  int unlocked = 0;
  for (int i = 0; i < LOCK_READINGS; ++i)
    if (!(rdDacReg(status) & PLL_LOCKED)) ++unlocked;
  return unlocked;
}
