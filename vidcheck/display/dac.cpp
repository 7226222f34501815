/*
 * Sets up the DAC for high-resolution or VGA use, routes the outputs to their display controllers
 * and loads the palette. Both set-ups read a group of registers into a DacSetup, change bits there
 * and write the group back, after powerUpDac has switched the units on. Output changes are
 * collected in a Routing first, so a refused request leaves the two routing registers as they
 * were. The standard palette is built in memory apart from its loading, which lets the reference
 * picture use the same colours.
 */
#include "vidcheck/display/dac.h"

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/crtc2.h"
#include "vidcheck/display/dac_regs.h"
#include "vidcheck/display/vga_regs.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {


// The DAC of Quartz from revision 0x80 on and of Topaz.
bool newDac() { return isTopazClass(currentBoard->chipId, currentBoard->revision); }
bool cobaltGarnet() { return isCobaltGarnet(currentBoard->chipId); }

// Clearing comes last, so a bit named in both masks ends up clear.
uint8_t setBits(uint8_t v, uint8_t set, uint8_t clear) { return static_cast<uint8_t>((v | set) & ~clear); }

// The registers both set-ups change, read and written as one group.
struct DacSetup {
  uint8_t r06, r1D, r2A, r2B, r19, r1E, r1A, r18;
  void read(bool withR18) {
    r06 = rdDacReg(DAC_CURSOR_CTRL);
    r1D = rdDacReg(DAC_GENERAL_CTRL);
    r2A = rdDacReg(DAC2_CURRENT_A);
    r2B = rdDacReg(DAC2_CURRENT_B);
    r19 = rdDacReg(DAC_MUX_CTRL2);
    r1E = rdDacReg(DAC_MISC_CTRL);
    r1A = rdDacReg(DAC_PIXCLK_CTRL);
    if (withR18) r18 = rdDacReg(DAC_MUX_CTRL1);
  }
  // Pass the same `withR18` as to read(): after read(false) the r18 field does not hold the
  // register's value, and writing it would lose the current setting.
  void write(bool withR18) const {
    wrDacReg(PIXEL_MASK, 0xFF);
    wrDacReg(DAC_CURSOR_CTRL, r06);
    wrDacReg(DAC_GENERAL_CTRL, r1D);
    wrDacReg(DAC2_CURRENT_B, r2B);
    wrDacReg(DAC2_CURRENT_A, r2A);
    wrDacReg(DAC_MUX_CTRL2, r19);
    wrDacReg(DAC_MISC_CTRL, r1E);
    wrDacReg(DAC_PIXCLK_CTRL, r1A);
    if (withR18) wrDacReg(DAC_MUX_CTRL1, r18);
  }
  // Boards with SDRAM hold the DDC0 line low.
  void ddcAndCobalt() {
    if (currentBoard->hardpwmsk == 0) {
      r2A |= 0x01;
      r2B &= ~0x01;
    }
    if (cobaltGarnet()) r2A &= ~0x20;
  }
};

// Splits the index into 3 bits of red, 3 of green and 2 of blue, scaled towards 255: 0xE3 gives
// red 7 * 36 = 252, green 0 and blue 3 * 85 = 255.
void cube332(DacEntry* t) {
  for (int i = 0; i < 256; ++i)
    t[i] = {static_cast<uint8_t>(((i >> 5) & 7) * 36), static_cast<uint8_t>(((i >> 2) & 7) * 36),
            static_cast<uint8_t>((i & 3) * 85)};
}

void greyRamp(DacEntry* t) {
  for (int i = 0; i < 256; ++i) t[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
}

}  // namespace

int setIntegratedDacMode(int vga) {
  powerUpDac();
  return vga == 0 ? enableHiResDac() : enableVgaDac();
}

int powerUpDac() {
  traceMsg(1, "powerUpDac()\n");
  if (newDac()) wrDacReg(DAC_NEW_POWER, 0);
  wrConfigReg(OPTION, rdConfigReg(OPTION) | OPTION_SYSPLL_SEQUENCE);
  uint8_t r1A = static_cast<uint8_t>(rdDacReg(DAC_PIXCLK_CTRL) | 0x08);
  wrDacReg(DAC_PIXCLK_CTRL, r1A);
  wrDacReg(DAC_MISC_CTRL, rdDacReg(DAC_MISC_CTRL) | 0x11);
  if (features().hasDac2) wrDacReg(DAC_VIDEO_PLL_CTRL, rdDacReg(DAC_VIDEO_PLL_CTRL) | DAC2_POWER);
  if (features().hasThirdOutput) wrDacReg(DAC_VIDEO_PLL_CTRL, rdDacReg(DAC_VIDEO_PLL_CTRL) | THIRD_OUTPUT_POWER);
  // Bit 2 is cleared after the units above have been powered, using the value saved earlier with
  // bit 3 set. The screen is turned on last.
  wrDacReg(DAC_PIXCLK_CTRL, r1A & ~0x04);
  wrSeq(1, rdSeq(1) & ~SEQ1_SCREEN_OFF);
  return 0;
}

int enableHiResDac() {
  traceMsg(1, "enableHiResDac()\n");
  const bool old = !newDac();
  int result = 0;
  DacSetup d{};
  d.read(old);
  if (old) d.r18 |= 0x03;
  d.r06 &= features().dac06ThreeBits ? ~0x07 : ~0x03;
  d.ddcAndCobalt();
  uint8_t depth = 0;
  switch (currentBoard->pw) {
    case 8: depth = 0; break;
    case 15: depth = 1; break;
    case 16: depth = 2; break;
    case 24: depth = 3; break;
    case 32: depth = 7; break;
    // An unknown width keeps depth 0, the 8-bit code, and the set-up still runs to its end; the
    // caller learns of it from the result 1.
    default:
      reportMsg("enableHiResDac(): unknown PW (%ld) set 8BPP\n", static_cast<long>(currentBoard->pw));
      result = 1;
  }
  d.r19 = static_cast<uint8_t>((d.r19 & ~0x0F) | depth);
  d.r1E |= 0x01;
  if (old) d.r1E = setBits(d.r1E, 0x06, 0xE0);
  d.r1E |= 0x18;
  d.r1A = setBits(d.r1A, 0x08, 0x04);
  d.write(old);
  return result;
}

int enableVgaDac() {
  traceMsg(1, "enableVgaDac()\n");
  DacSetup d{};
  d.read(false);
  d.r06 &= ~0x03;
  d.ddcAndCobalt();
  d.r19 &= ~0x0F;
  wrConfigReg(OPTION, rdConfigReg(OPTION) & ~OPTION_BIT13);
  d.r1E |= 0x01;
  if (cobaltGarnet()) d.r1E &= ~0x06;
  // Unlike the high-resolution set-up, which sets both bits 3 and 4 here, VGA use needs bit 3
  // clear.
  d.r1E = setBits(d.r1E, 0x10, 0x08);
  d.r1A = setBits(d.r1A, 0x08, 0x04);
  d.write(false);
  return 0;
}

namespace {

// What an output change leaves to write: the routing register and the CRTC2
// control register.
struct Routing {
  uint8_t routing;
  uint32_t control;
};

// Output 0: the first DAC from CRTC1 (source 0) or CRTC2 (1; 2 with its
// second pixel path).
bool routeFirstDac(Routing& r, int source) {
  if (source == 0) {
    r.routing &= ~ROUTE_DAC1_FROM_CRTC2;
    return true;
  }
  if (source != 1 && source != 2) return false;
  // Source 2 sets the path bit and source 1 clears it. Source 0 returns earlier and leaves it as
  // it was.
  r.control = (r.control & ~CRTC2_CTRL_PATH2) | (source == 2 ? CRTC2_CTRL_PATH2 : 0);
  r.routing |= ROUTE_DAC1_FROM_CRTC2;
  return true;
}

// Output 1: the second DAC from source 0 to 3, at the higher current for 3.
bool routeSecondDac(Routing& r, int source, const GeFeatures& f) {
  if (!f.hasDac2 || source > 3) return false;
  r.routing = static_cast<uint8_t>((r.routing & ~ROUTE_DAC2_MASK) | source << ROUTE_DAC2_SHIFT);
  // This writes the current registers at once, ahead of the routing register that crtcDacSelect
  // writes at the end.
  dac2CurrentIntensity(source == 3 ? 1 : 0);
  return true;
}

// Output 2: the third output from source 0 to 3.
bool routeThirdOutput(Routing& r, int source, const GeFeatures& f) {
  if (!f.hasThirdOutput || source > 3) return false;
  r.routing = static_cast<uint8_t>((r.routing & ~ROUTE_THIRD_MASK) | source << ROUTE_THIRD_SHIFT);
  return true;
}

bool route(Routing& r, int output, int source, const GeFeatures& f) {
  // Negative sources stop here, so the `source > 3` tests further down are enough to keep the
  // shifted value within 0 to 3.
  if (source < 0) return false;
  switch (output) {
    case 0: return routeFirstDac(r, source);
    case 1: return routeSecondDac(r, source, f);
    case 2: return routeThirdOutput(r, source, f);
    default: return false;
  }
}

}  // namespace

int crtcDacSelect(int output, int source) {
  traceMsg(1, "crtcDacSelect(%d, %d)\n", output, source);
  const GeFeatures& f = features();
  // A chip without a second controller has nothing to route, which counts as success.
  if (!f.hasCrtc2) return 0;
  Routing r{};
  r.routing = f.hasDac2 ? rdDacReg(DAC_OUTPUT_ROUTING) : 0;
  r.control = rdCrtc2Reg(CRTC2_CTRL);
  if (!route(r, output, source, f)) {
    reportMsg("\nInternal ERROR in crtcDacSelect(%d, %d)", output, source);
    return 1;
  }
  wrCrtc2Reg(CRTC2_CTRL, r.control);
  if (f.hasDac2) wrDacReg(DAC_OUTPUT_ROUTING, r.routing);
  return 0;
}

int dac2CurrentIntensity(int level) {
  if (!features().hasDac2Intensity) return 0;
  uint8_t r2A = rdDacReg(DAC2_CURRENT_A), r2B = rdDacReg(DAC2_CURRENT_B);
  const uint32_t id = currentBoard->chipId;
  const uint8_t rev = currentBoard->revision;
  // The early revisions choose the level with bit 6 of register B while bit 6 of A stays set. The
  // later ones choose it with bit 6 of A while that of B stays clear. Level 1 therefore means A =
  // 1, B = 1 on early chips and A = 1, B = 0 on later ones.
  const bool early = (isQuartz(id) && rev == 0x80) || (isTopaz(id) && rev < 0x81);
  if (level == 0) {
    r2B &= ~0x40;
    r2A = early ? r2A | 0x40 : r2A & ~0x40;
  } else if (level == 1) {
    r2A |= 0x40;
    r2B = early ? r2B | 0x40 : r2B & ~0x40;
  } else {
    reportMsg("Invalid parameter: dac2CurrentIntensity(%d)\n", level);
    return 1;
  }
  wrDacReg(DAC2_CURRENT_B, r2B);
  wrDacReg(DAC2_CURRENT_A, r2A);
  return 0;
}

void wrDacLut(uint32_t start, const DacEntry* table, uint32_t patternLength, uint32_t count) {
  wrDacReg(PAL_WRITE_INDEX, static_cast<uint8_t>(start));
  uint8_t j = 0;
  for (uint16_t i = 0; i < static_cast<uint16_t>(count); ++i) {
    // Repeats the first `patternLength` entries until `count` are written, so a length of 1 fills
    // the range with one colour. At length 256 this test never matches, and the 8-bit `j` wraps
    // from 255 to 0 by itself.
    if (j == patternLength) j = 0;
    wrDacReg(PAL_DATA, table[j].red);
    wrDacReg(PAL_DATA, table[j].green);
    wrDacReg(PAL_DATA, table[j].blue);
    ++j;
  }
}

void rdDacLut(uint32_t start, uint8_t* buffer, uint32_t count) {
  wrDacReg(PAL_READ_INDEX, static_cast<uint8_t>(start));
  // The buffer needs 3 * count bytes and receives red, green and blue for each entry, in that
  // order.
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) buffer[3 * i + c] = rdDacReg(PAL_DATA);
}

void buildLutStd(DacEntry* t, uint32_t pw, uint8_t dacType) {
  // The grey ramp is the fallback: it stays for 24 and 32 bits and for the 15 and 16-bit cases
  // below that do not replace it.
  greyRamp(t);
  if (pw == 8) {
    cube332(t);
  } else if (pw == 15 || pw == 16) {
    if (dacType == DAC_TVP3026_26 || dacType == DAC_TVP3026_27) {
      uint8_t latch = rdDacReg(DAC_LATCH_CTRL);
      if (latch == 0x86 || latch == 0xC6) cube332(t);
    } else if (dacType == DAC_BUILT_IN) {
      // Widens 5-bit and 6-bit components to 8 bits: index 31 gives 31 << 3 = 248, and green index
      // 63 at 16 bits gives 63 << 2 = 252. Higher indexes lose their top bits in the cast, so the
      // ramp repeats.
      for (int i = 0; i < 256; ++i)
        t[i] = {static_cast<uint8_t>(i << 3), static_cast<uint8_t>(pw == 15 ? i << 3 : i << 2),
                static_cast<uint8_t>(i << 3)};
    } else if (dacType != DAC_EXTERNAL_33) {
      reportMsg("initLutStd(): unknown RAMDAC type\n");
    }
  }
}

void initLutStd() {
  traceMsg(1, "initLutStd()\n");
  if (isQuartz(currentBoard->chipId) && currentBoard->revision == 2)
    wrDacReg(DAC_PIXCLK_CTRL, rdDacReg(DAC_PIXCLK_CTRL) | 0x40);
  DacEntry table[256];
  buildLutStd(table, currentBoard->pw, currentBoard->dacType);
  wrDacLut(0, table, 256, 256);
}
