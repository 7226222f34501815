/*
 * Programs the clocks and pixel multiplexing of an external RAMDAC through its indexed registers.
 * A frequency request goes from setTVP3026Freq to setFreq, which limits it, searches for N, M and
 * P, and passes them to pixelClock or memoryClock. The pixel clock needs two PLLs, since the loop
 * PLL is set up from the pixel PLL's result; a memory-clock change re-enters setTVP3026Freq to
 * borrow the pixel PLL, and inClockSwitch marks that time. Frequencies are in kHz. The
 * initialisation functions set the multiplexer and latch per pixel width and read the width,
 * interleave and pixel clock stored beforehand.
 */
#include "vidcheck/display/tvp3026.h"

#include <cstdlib>

#include "vidcheck/board/board.h"
#include "vidcheck/display/access.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/timing.h"

uint8_t miscOutput = 0;
uint8_t inClockSwitch = 0;
uint8_t pllUnlockFlag = 0;

namespace {

enum : uint32_t {
  REVISION = 0x01,
  CURSOR = 0x06,
  LATCH = 0x0F,
  V_MUX_CTL1 = 0x18,
  V_MUX_CTL2 = 0x19,
  V_ICLK = 0x1A,
  GENERAL = 0x1D,
  MISC_CTL = 0x1E,
  GP_CTL = 0x2A,
  GP_DATA = 0x2B,
  PLL_ADDR = 0x2C,
  PIXEL_PLL = 0x2D,
  MEM_PLL = 0x2E,
  LOOP_PLL = 0x2F,
  REG38 = 0x38,
  CLOCK_CTL = 0x39,
};
// Compared with f * 3 / k in setFreq, so the highest pixel clock depends on the pixel format.
constexpr int32_t LOOP_LIMIT = 70000;

uint8_t rd(uint32_t i) { return rdDacReg(i); }
void wr(uint32_t i, uint32_t v) { wrDacReg(i, static_cast<uint8_t>(v)); }

// Replaces bits 2-3 of the register copy and writes the whole byte, so miscOutput must hold the
// current value; setFreq reloads it from the hardware on entry.
void writeMisc(uint8_t clockBits) {
  miscOutput = static_cast<uint8_t>((miscOutput & ~0x0C) | (clockBits & 3) << 2);
  outVga(0x3C2, 0, 0, miscOutput, VGA_IO);
}

// A PLL that did not lock counts only while bit 3 of pllFlags is set.
int unlocked() {
  if (!(sysInfo.pllFlags & 0x08)) return 0;
  pllUnlockFlag = 1;
  return 1;
}

uint8_t nByte(int32_t n) { return static_cast<uint8_t>((n & 0x3F) | 0xC0); }
uint8_t mByte(int32_t m) { return static_cast<uint8_t>(m & 0x3F); }
uint8_t pByte(int32_t p, uint8_t form) { return static_cast<uint8_t>((p & 3) | form); }

// Clearing bits 0-1 of PLL_ADDR points the pixel PLL at N. The three writes to the same data
// register then deliver N, M and P because the pointer moves on after each, so their order is
// fixed, and it ends on the status that waitLock polls.
void programPixel(const TvpPll& s, int32_t m, uint8_t form) {
  wr(PLL_ADDR, rd(PLL_ADDR) & 0xFC);
  wr(PIXEL_PLL, nByte(s.n));
  wr(PIXEL_PLL, mByte(m));
  wr(PIXEL_PLL, pByte(s.p, form));
}

// The timer has to start here, as pollDacLock only reads it and stops it.
bool waitLock(uint32_t index) {
  timerStart();
  return pollDacLock(index) == 1;
}

// bits is the storage size of a pixel (15-bit pixels take 16). k is 96 / bits, doubled with
// interleave, and serves the frequency limit in setFreq.
struct PixelFormat {
  uint32_t bits, k;
};

PixelFormat pixelFormat() {
  PixelFormat f{8, 12};
  switch (currentBoard->pw) {
    case 8: break;
    case 15:
    case 16: f = {16, 6}; break;
    case 24: f = {24, 4}; break;
    case 32: f = {32, 3}; break;
    default: reportMsg("setTVP3026Freq(): unknown PW (%ld) set 8BPP\n", static_cast<long>(currentBoard->pw));
  }
  if (currentBoard->interleave == 1) f.k *= 2;
  return f;
}

// The loop PLL runs with the pixel clock and feeds the memory interface; its
// codes depend on how many pixels one bus transfer carries.
struct LoopPll {
  uint32_t n, m, p, q;
};

constexpr uint32_t LOOP_N_HIGH = 0xC0, LOOP_P_HIGH = 0xF0;  // bits always set in N and P
constexpr uint32_t LOOP_N_FAST = 0x40;
constexpr uint32_t LOOP_P_PACKED24 = 0x08;
constexpr uint32_t LOOP_P_BIT6 = 0x40;
constexpr uint8_t CLOCK_CTL_KEEP_Q = 0x38, CLOCK_CTL_KEEP = 0x3F, CLOCK_CTL_SLOW640 = 0x40;
constexpr uint32_t LOOP_ADDR_MASK = 0xCF;  // PLL_ADDR bits 4-5: the loop PLL's pointer
constexpr uint8_t REVISION_NEW_LOOP = 0x20;

// N and M: 24 bits packed have their own; otherwise N follows the pixels
// per transfer.
LoopPll loopCodes(const PixelFormat& fmt, bool il) {
  // With interleave, 8 bits give N = 65 - 256 / 8 = 33 and 32 bits give 57; without it, 8 bits
  // give 65 - 128 / 8 = 49.
  if (currentBoard->pw != 24) return {65 - (4 * (il ? 64u : 32u)) / fmt.bits, 0x3D, 0, 0};
  if (il) return {0xF9, 0xBE, 0, 0};
  return {0xFD, rd(REVISION) < REVISION_NEW_LOOP ? 0xBEu : 0x3Eu, 0, 0};
}

// P and Q from the ratio of the loop codes to the target in whole MHz.
void loopDividers(LoopPll& l, int32_t f) {
  // At least 1, so that a request below 1000 kHz does not divide by zero.
  const int32_t mhz = f / 1000 > 0 ? f / 1000 : 1;
  // For 8 bits with interleave, N = 33 and M = 61 give 32 * 11000 / 4 = 88000. At 135 MHz z is
  // 651, so P is 2; at 50 MHz z is 1760, so P stays 3 and Q becomes 1.
  const int32_t z = (static_cast<int32_t>(65 - (l.n & 0x3F)) * 11000 / static_cast<int32_t>(65 - (l.m & 0x3F))) / mhz;
  l.p = 3;
  l.q = 0;
  if (z <= 200) l.p = 0;
  else if (z <= 400) l.p = 1;
  else if (z <= 800) l.p = 2;
  else if (z > 1600) l.q = static_cast<uint32_t>(z / 1600);
}

// Whether N loses LOOP_N_FAST: above the pixel clock (fout) that the width
// and interleave can follow with it.
bool loopNSlow(uint32_t pw, bool il, int32_t fout) {
  if (fout > 130000 && ((pw == 32 && il) || ((pw == 16 || pw == 15) && !il))) return true;
  return !il && pw == 24 && fout > 47000;
}

// Whether P loses bit 6: on the 0x27 RAMDAC at 15 and 16 bits (not at 800
// and 1024 pixels) and at 32 bits without interleave.
bool loopPBit6Cleared(const BoardConfig& b, bool il) {
  if (b.dacType != DAC_TVP3026_27) return false;
  if (b.pw == 15 || b.pw == 16) return b.xRes != 800 && b.xRes != 1024;
  return b.pw == 32 && !il;
}

// f is the requested clock and sets the dividers, while fout is what the pixel PLL really delivers
// and decides the speed-dependent bits. The pixel PLL must already be programmed.
int programLoopPll(int32_t f, int32_t fout, const PixelFormat& fmt) {
  const BoardConfig& b = *currentBoard;
  const bool il = b.interleave == INTERLEAVE;
  LoopPll l = loopCodes(fmt, il);
  loopDividers(l, f);
  l.n |= LOOP_N_HIGH;
  if (loopNSlow(b.pw, il, fout)) l.n &= ~LOOP_N_FAST;
  l.p |= LOOP_P_HIGH | (b.pw == 24 ? LOOP_P_PACKED24 : 0);
  if (loopPBit6Cleared(b, il)) l.p &= ~LOOP_P_BIT6;
  // Q sits in the low three bits of the clock control register, apart from N, M and P, and is in
  // place before the loop PLL gets its codes.
  wr(CLOCK_CTL, (rd(CLOCK_CTL) & CLOCK_CTL_KEEP_Q) | (l.q & 7));
  wr(PLL_ADDR, rd(PLL_ADDR) & LOOP_ADDR_MASK);
  wr(LOOP_PLL, l.n);
  wr(LOOP_PLL, l.m);
  wr(LOOP_PLL, l.p);
  const int result = waitLock(LOOP_PLL) ? 0 : unlocked();
  // The final clock control value is written only after the wait for lock; bits 6 and 7 are
  // dropped, then bit 6 is set again for the one mode named below.
  uint8_t cc = rd(CLOCK_CTL) & CLOCK_CTL_KEEP;
  if (b.dacType == DAC_TVP3026_27 && b.pw == 32 && !il && b.xRes == 640 && fout > 45000) cc |= CLOCK_CTL_SLOW640;
  wr(CLOCK_CTL, cc);
  return result;
}

int pixelClock(int32_t f, const TvpPll& s, const PixelFormat& fmt) {
  wr(CLOCK_CTL, rd(CLOCK_CTL) | 0x20);
  writeMisc(3);
  // Clearing bit 0 takes a pointer left at 3 by the last programming back to 2, the P byte; bit 4
  // does the same for the loop PLL. Zeros there shut both PLLs down before new codes arrive.
  wr(PLL_ADDR, rd(PLL_ADDR) & 0xFE);
  wr(PIXEL_PLL, 0);
  wr(PLL_ADDR, rd(PLL_ADDR) & 0xEF);
  wr(LOOP_PLL, 0);
  programPixel(s, s.m, 0xF0);
  int result = 0;
  if (!waitLock(PIXEL_PLL)) {
    // One retry: a neighbouring M first, then the setting itself again.
    programPixel(s, s.m - 1, 0xB0);
    delayMs(10);
    programPixel(s, s.m, 0xB0);
    if (!waitLock(PIXEL_PLL)) result = unlocked();
  }
  // While a memory-clock change borrows the pixel PLL no pixel format has to be served, so the
  // loop PLL stays down.
  if (!inClockSwitch) result |= programLoopPll(f, s.fout, fmt);
  return result;
}

// The memory clock moves to the pixel PLL while its own PLL is reprogrammed,
// then back; the pixel clock is restored afterwards.
int memoryClock(int32_t f, const TvpPll& s) {
  BoardConfig& b = *currentBoard;
  uint8_t savedIclk = 0;
  // Outside high resolution the input clock selection is replaced for the duration of the change
  // and put back at the very end.
  if (!b.hiResActive) {
    savedIclk = rd(V_ICLK);
    wr(V_ICLK, 0x75);
  }
  const uint8_t savedMisc = inVga(0x3CC, 0, 0, VGA_IO);
  wr(V_ICLK, (rd(V_ICLK) & 0xF8) | 5);
  writeMisc(2);
  // Read before the pixel PLL is borrowed, because its own registers are the source for restoring
  // the pixel clock.
  const int32_t old = readTvp3026Freq(2);
  // The flag lifts the pixel-clock limit in setFreq, as f is a memory clock here, and skips the
  // loop PLL. The call below re-enters setFreq, which takes the pixel branch.
  inClockSwitch = 1;
  setTVP3026Freq(f, 2);
  inClockSwitch = 0;
  wr(V_ICLK, (rd(V_ICLK) & 0xF8) | 5);
  writeMisc(2);
  int result = 0;
  wr(PLL_ADDR, rd(PLL_ADDR) & 0xFE);
  wr(PIXEL_PLL, pByte(s.p, 0x30));
  wr(PLL_ADDR, rd(PLL_ADDR) & 0xFE);
  wr(PIXEL_PLL, pByte(s.p, 0xB0));
  wr(PLL_ADDR, rd(PLL_ADDR));
  traceText("MCLK switch (STEP 2)");
  if (!waitLock(PIXEL_PLL)) result = unlocked();
  // Bits 3-4 of the clock control register are stepped around the change: cleared, then 0x08
  // before the memory PLL is stopped, and 0x10 and 0x18 once it has been reprogrammed and polled.
  const uint8_t v = rd(CLOCK_CTL) & 0xE7;
  wr(CLOCK_CTL, v);
  wr(CLOCK_CTL, v | 0x08);
  // 0x2A is 10 10 10 in binary: all three PLL pointers stand at P, so the zero written next stops
  // the memory PLL. Clearing bits 2-3 afterwards returns its pointer to N.
  wr(PLL_ADDR, 0x2A);
  wr(MEM_PLL, 0);
  wr(PLL_ADDR, rd(PLL_ADDR) & 0xF3);
  wr(MEM_PLL, nByte(s.n));
  wr(MEM_PLL, mByte(s.m));
  wr(MEM_PLL, pByte(s.p, 0xB0));
  traceText("set MCLK (STEP 4)");
  if (!waitLock(MEM_PLL)) result = unlocked();
  wr(CLOCK_CTL, v | 0x10);
  wr(CLOCK_CTL, v | 0x18);
  if (!b.hiResActive) {
    inClockSwitch = 1;
    setTVP3026Freq(old, 2);
    inClockSwitch = 0;
  } else {
    // In high resolution the flag is already down, so this call also rebuilds the loop PLL, which
    // the borrowing had stopped.
    setTVP3026Freq(old, 2);
  }
  outVga(0x3C2, 0, 0, savedMisc, VGA_IO);
  if (!b.hiResActive) wr(V_ICLK, savedIclk);
  return result;
}

int setFreq(int32_t f, int32_t clock) {
  miscOutput = inVga(0x3CC, 0, 0, VGA_IO);
  const uint8_t entryMisc = miscOutput;
  const PixelFormat fmt = pixelFormat();
  // A pixel clock that is too fast is lowered, not refused. For 32 bits without interleave k is 3
  // and the ceiling is 70000 kHz; for 8 bits k is 12 and it is 280000 kHz. Interleave doubles
  // both.
  if (!inClockSwitch && clock == 2 && f * 3 / static_cast<int32_t>(fmt.k) > LOOP_LIMIT)
    f = static_cast<int32_t>(fmt.k) * LOOP_LIMIT / 3;
  // A frequency of 0 selects a clock source without programming a PLL.
  if (f == 0) {
    if (clock == 0 || clock == 1) writeMisc(static_cast<uint8_t>(clock));
    else if (clock == 2) writeMisc(3);
    return 0;
  }
  TvpPll s{};
  if (!searchTvpPll(f, s)) {
    outVga(0x3C2, 0, 0, entryMisc, VGA_IO);
    return 1;
  }
  switch (clock) {
    case 0:
    case 1: writeMisc(static_cast<uint8_t>(clock)); return 0;
    case 2: return pixelClock(f, s, fmt);
    case 3: return memoryClock(f, s);
    default: return 1;
  }
}

void muxTable(uint8_t mux1, uint8_t mux2, uint8_t latch) {
  wr(V_MUX_CTL1, mux1);
  wr(V_MUX_CTL2, mux2);
  wr(LATCH, latch);
}

}  // namespace

// Doubles f until it reaches the VCO minimum, at most three times: 65000 becomes 130000 with p =
// 1, and 25175 becomes 201400 with p = 3. Below 13750 three doublings cannot reach 110000, so the
// limit is 8 * f and p ends at 3.
int32_t calculP(int32_t f, int32_t& p) {
  p = 0;
  const int32_t limit = f < 13750 ? 8 * f : tvpVcoMin;
  while (f < limit && p < 3) {
    f *= 2;
    ++p;
  }
  return f > tvpVcoMax ? tvpVcoMax : f;
}

// Tries each N from 62 down to 40 with the nearest M and keeps the pair whose divided output is
// closest to f. For 25175 the VCO target is 201400; N = 61 gives M = 58, a VCO of 200452 and an
// output of 25056, an error of 119. A request such as 10000 fails, since its VCO stays below the
// minimum. On failure out is not touched.
bool searchTvpPll(int32_t f, TvpPll& out) {
  int32_t p;
  const int64_t vco = calculP(f, p);
  int64_t best = 5000000;
  bool found = false;
  for (int32_t n = 62; n >= 40; --n) {
    // Adding 4 * tvpRef, half the divisor, rounds to the nearest M.
    const int64_t m = 65 - static_cast<int64_t>(static_cast<uint64_t>(vco * (65 - n) + 4 * tvpRef) / (8 * tvpRef));
    if (m == 63) continue;
    const int64_t fvco = 8LL * tvpRef * (65 - m) / (65 - n);
    const int64_t error = std::llabs((fvco >> p) - f);
    // The strict comparison keeps the earlier, larger N when two settings are equally close.
    if (error < best && m >= 1 && m <= 62 && fvco >= tvpVcoMin && fvco <= tvpVcoMax) {
      best = error;
      out.n = n;
      out.m = static_cast<int32_t>(m);
      found = true;
    }
  }
  if (!found) return false;
  out.p = p;
  out.fout = static_cast<int32_t>(8LL * tvpRef * (65 - out.m) / ((65 - out.n) << p));
  return true;
}

// Expects a running timer. The status is read before the time is checked, so a lock seen in the
// last pass still counts.
int pollDacLock(uint32_t index) {
  uint8_t v;
  uint32_t t;
  do {
    v = rdDacReg(index);
    t = timerRead();
  } while ((v & 0x40) != 0x40 && t < TICKS_PLL_LOCK);
  timerStop();
  return (v & 0x40) ? 1 : 0;
}

int setTVP3026Freq(int32_t kHz, int32_t clock) {
  traceMsg(1, "setTVP3026Freq(%ld, %ld)\n", kHz, clock);
  int result = setFreq(kHz, clock);
  // The pause follows failures too, and also applies to the inner calls made by memoryClock.
  delayMs(10);
  return result;
}

// Reads N, M and P back and inverts the search formula: N = 61, M = 58, P = 3 give 8 * 14318 * 7 /
// 4 = 200452, shifted right by 3 to 25056 kHz. An unknown clock number returns 0. The pointer is
// set before each read.
int32_t readTvp3026Freq(int32_t clock) {
  uint32_t data;
  uint8_t select[3];
  if (clock == 0 || clock == 1 || clock == 2 || clock == 5) {
    data = PIXEL_PLL;
    select[0] = 0xFC, select[1] = 0xFD, select[2] = 0xFE;
  } else if (clock == 3 || clock == 7) {
    data = MEM_PLL;
    select[0] = 0xF3, select[1] = 0xF7, select[2] = 0xFB;
  } else {
    reportMsg("readTvp3026Freq(): unknown parameter %ld\n", static_cast<long>(clock));
    return 0;
  }
  wr(PLL_ADDR, select[0]);
  const int32_t n = rd(data) & 0x3F;
  wr(PLL_ADDR, select[1]);
  const int32_t m = rd(data) & 0x3F;
  wr(PLL_ADDR, select[2]);
  const int32_t p = rd(data) & 3;
  return static_cast<int32_t>((8LL * tvpRef * (65 - m) / (65 - n)) >> p);
}

int initTVP3026Interleave() {
  const BoardConfig& b = *currentBoard;
  wr(V_ICLK, 0x75);
  switch (b.pw) {
    case 8: muxTable(0x80, 0x4C, 0x06); break;
    case 15: muxTable(0x44, 0x54, 0x06); break;
    case 16: muxTable(0x45, 0x54, 0x06); break;
    case 24: {
      const bool early = rd(REVISION) >= 0x20 || (b.dacType == DAC_TVP3026_27 && b.xRes != 800);
      muxTable(0x56, 0x5C, early ? 0x06 : 0x07);
      break;
    }
    case 32: muxTable(0x46, 0x5C, 0x07); break;
    default: break;
  }
  return 0;
}

int initTVP3026NonInterleave() {
  const BoardConfig& b = *currentBoard;
  wr(V_ICLK, 0x75);
  // Relies on sysInfo.pixelClock, which must therefore hold the new mode's clock before the DAC is
  // set up.
  const uint8_t latch16 = b.dacType == DAC_TVP3026_27 && b.xRes == 1152 && sysInfo.pixelClock > 100000 ? 0x06 : 0x07;
  switch (b.pw) {
    case 8: muxTable(0x80, 0x4B, 0x06); break;
    case 15: muxTable(0x44, 0x53, latch16); break;
    case 16: muxTable(0x45, 0x53, latch16); break;
    case 24: muxTable(0x56, 0x5B, rd(REVISION) >= 0x20 ? 0x08 : 0x07); break;
    case 32: muxTable(0x46, 0x5B, 0x06); break;
    default: break;
  }
  return 0;
}

int initTVP3026(int mode) {
  traceMsg(1, "initTVP3026(%d)\n", mode);
  const BoardConfig& b = *currentBoard;
  if (mode == 1) {
    wr(GENERAL, 0);
    wr(CURSOR, 0);
    wr(REG38, 0);
    wr(V_ICLK, 0x07);
    wr(V_MUX_CTL1, 0x80);
    wr(V_MUX_CTL2, 0x98);
    // Points the pixel and loop PLLs at P and keeps the memory PLL's pointer, so the two zeros
    // below stop the display PLLs and leave the memory clock running.
    wr(PLL_ADDR, (rd(PLL_ADDR) & 0xCC) | 0x22);
    wr(LOOP_PLL, 0);
    wr(PIXEL_PLL, 0);
    wr(MISC_CTL, 0x0C);
    wr(MISC_CTL, 0x04);
    wr(CLOCK_CTL, (rd(CLOCK_CTL) & 0xC7) | 0x18);
    return 0;
  }
  if (b.interleave == 1) initTVP3026Interleave();
  else initTVP3026NonInterleave();
  wr(MISC_CTL, 0x0C);
  const bool slow32 = b.dacType == DAC_TVP3026_27 && b.pw == 32 && b.interleave == 0 && sysInfo.pixelClock < 45000;
  wr(CLOCK_CTL, (rd(CLOCK_CTL) & 0xC7) | (slow32 ? 0x18 : 0x38));
  wr(GP_CTL, 0);
  wr(GP_DATA, 0);
  wr(GENERAL, 0);
  wr(CURSOR, 0);
  wr(REG38, 0x10);
  return 0;
}

// pllUnlockFlag is left as it is, so a missed lock remains visible after a reset.
void resetTvp3026() {
  miscOutput = 0;
  inClockSwitch = 0;
}
