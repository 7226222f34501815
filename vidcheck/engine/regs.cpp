#include "vidcheck/engine/regs.h"

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/engine/blend.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

namespace {

bool latchesMaccess() { return genFacts(currentBoard->chipId).latchesMaccess; }
// Jasper boards with SDRAM have no usable plane write mask.
bool noPlaneMask() { return isJasper(currentBoard->chipId) && currentBoard->hardpwmsk == 0; }

// On the revision 0 AGP Jasper just the shadow changes here; the value reaches the engine with the
// next start write.
void setDwgctl(uint32_t mask, uint32_t shift, uint32_t value) {
  setShadowBits(DWGCTL, mask, shift, value);
  writeShadow(DWGCTL);
}

void commitMaccess() {
  // This write goes straight to the register and leaves no trace in the shadow.
  if (latchesMaccess()) wrEngineReg(MACCESS_COMMIT, 1);
}

// 15 and 16 bits share code 1, and geSetPwidth tells them apart with bit 31. Width 8 and unknown
// widths give 0.
uint32_t pwCode(uint32_t w) {
  switch (w) {
    case 15:
    case 16: return 1;
    case 32: return 2;
    case 24: return 3;
    default: return 0;
  }
}

}  // namespace

// Indexes wrap at 256, and those from 0x80 live in a second array: 0x93 is entry 0x13 there. The
// reference belongs to the board that is current at the time of the call.
uint32_t& shadowOf(uint32_t index) {
  index &= 0xFF;
  if (index >= 0x80) return currentBoard->shadowDrawing2[index - 0x80];
  return currentBoard->shadowReg[index];
}

void setShadowBits(uint32_t index, uint32_t mask, uint32_t shift, uint32_t value) {
  uint32_t& s = shadowOf(index);
  s = (s & ~(mask << shift)) | ((value & mask) << shift);
}

// The AGP Jasper of revision 0 loses DWGCTL writes that are not start writes.
bool jasperRev0() { return currentBoard->chipId == CHIP_JASPER_AGP && currentBoard->revision == 0; }

void writeShadow(uint32_t index) {
  index &= 0xFF;
  // The test sees the index before START is removed, so a start write of DWGCTL (0x40) passes
  // while the plain one (0x00) is dropped.
  if (index == DWGCTL && jasperRev0()) return;
  uint32_t base = index >= START && index < 0x80 ? index - START : index;
  wrEngineReg(index, shadowOf(base));
}

void writeMaccess() {
  writeShadow(MACCESS);
  commitMaccess();
}

void writeMctlwtst(uint32_t value) {
  shadowOf(MCTLWTST) = value;
  writeShadow(MCTLWTST);
}

// The gaps between the ranges keep their old values. Index 1, MACCESS, is one of them, which lets
// geResetRegs carry a bit of it over the reset.
void geShadowReset(uint32_t* shadow) {
  static const uint8_t kZeroed[][2] = {{0, 0}, {3, 5}, {7, 9}, {12, 17}, {20, 20}, {22, 30}, {32, 44}, {48, 63}};
  for (const auto& r : kZeroed)
    for (int i = r[0]; i <= r[1]; ++i) shadow[i] = 0;
}

// Writes the 64 base registers in rising order; as these indexes lie below START, none of the
// writes starts a drawing. MCTLWTST is among the skipped ones, so a reset does not touch the
// memory timing.
void geSetShadow(uint32_t* shadow) {
  static const uint8_t kSkipped[] = {2, 6, 10, 11, 18, 19, 21, 31, 45, 46, 47};
  for (uint32_t i = 0; i < 0x40; ++i) {
    bool skip = false;
    for (uint8_t s : kSkipped) skip = skip || s == i;
    // wrEngineReg is called directly below, so the chip rules of writeShadow and geSetPlnwt have
    // to be repeated here.
    if (i == DWGCTL && jasperRev0()) skip = true;
    if (i == PLNWT && noPlaneMask()) skip = true;
    if (i == YDSTORG && features().usesDstorg) skip = true;
    if (!skip) wrEngineReg(i, shadow[i]);
  }
}

int geSetBLin(uint32_t n) {
  setDwgctl(1, 7, n);
  return 0;
}

// A rejected value leaves the field as it was, yet the result is still 0. The block mode messages
// are warnings: the field is set after them.
int geSetAtype(uint32_t a) {
  if (a != 0 && a != 1 && a != 3 && a != 4 && a != 7) {
    reportMsg("ATYPE field cannot contain the value: %d\n", static_cast<int>(a));
    return 0;
  }
  if (a == 4 && isCobaltGarnet(currentBoard->chipId)) {
    uint32_t option = rdConfigReg(OPTION);
    if (currentBoard->hardpwmsk == 1 && !(option & OPTION_HARDPWMSK))
      reportMsg("\n\nBlock mode not supported when hardpwmsk is 0 !\n\n");
    else if (currentBoard->hardpwmsk == 0)
      reportMsg("\n\nBlock mode not supported !\n\n");
  }
  setDwgctl(7, 4, a);
  return 0;
}

int geSetBop(uint32_t b) {
  setDwgctl(0xF, 16, b);
  return 0;
}

int geSetTlucid(uint32_t t) {
  setDwgctl(0xF, 20, t);
  return 0;
}

int geSetBMode(uint32_t m) {
  setDwgctl(0xF, 25, m);
  return 0;
}

int geSetPatMode(uint32_t p) {
  setDwgctl(1, 29, p);
  return 0;
}

int geSetTransc(uint32_t t) {
  setDwgctl(1, 30, t);
  return 0;
}

// Bit 0 of n goes to SIGNS bit 2 and bit 1 to SIGNS bit 0, so n = 2 sets bit 0 and clears bit 2.
// Above 3 the current shadow is simply written again.
int geSetSgn(uint32_t n) {
  if (n <= 3) {
    setShadowBits(SIGNS, 1, 2, n & 1);
    setShadowBits(SIGNS, 1, 0, n >> 1);
  }
  writeShadow(SIGNS);
  return 0;
}

int geSetColors(uint32_t fg, uint32_t bg) {
  shadowOf(FGCOLOR) = fg;
  shadowOf(BGCOLOR) = bg;
  writeShadow(FGCOLOR);
  writeShadow(BGCOLOR);
  return 0;
}

int geSetScaleColor(uint32_t fg, uint32_t bg) {
  const uint32_t pw = currentBoard->pw;
  return geSetColors(scaleColor(pw, fg), scaleColor(pw, bg));
}

int geSetPat(uint32_t shift, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  shadowOf(PATSHIFT) = shift;
  const uint32_t p[4] = {p0, p1, p2, p3};
  writeShadow(PATSHIFT);
  for (uint32_t i = 0; i < 4; ++i) {
    shadowOf(PATTERN0 + i) = p[i];
    writeShadow(PATTERN0 + i);
  }
  return 0;
}

int geSetLinePat(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t len) {
  // The length is stored twice in the word: 0x77 gives 0x00770077.
  return geSetPat(((len & 0x7F) << 16) | len, p0, p1, p2, p3);
}

// Without a usable plane mask the value is remembered in the shadow but not sent.
int geSetPlnwt(uint32_t mask) {
  shadowOf(PLNWT) = mask;
  if (!noPlaneMask()) writeShadow(PLNWT);
  return 0;
}

// A pitch that is not a multiple of 32 is reported and still programmed. Bit 15, owned by
// geSetylin, is outside the mask and survives.
int geSetPitch(uint32_t p) {
  if (p % 32) reportMsg("\n\nInvalid pitch (%ld).  Must be a multiple of 32 !\n\n", static_cast<long>(p));
  setShadowBits(PITCH, latchesMaccess() ? 0x1FFF : 0xFFF, 0, p);
  writeShadow(PITCH);
  return 0;
}

int geSetylin(uint32_t y) {
  setShadowBits(PITCH, 1, 15, y);
  writeShadow(PITCH);
  return 0;
}

int geSetPwidth(uint32_t w) {
  setShadowBits(MACCESS, 3, 0, pwCode(w));
  setShadowBits(MACCESS, 1, 31, w == 15 ? 1 : 0);
  writeMaccess();
  return 0;
}

int geSetAluColor(uint32_t, uint32_t enable, uint32_t, uint32_t, uint32_t) {
  // The bit is a disable bit, hence the inversion: enable 1 clears it. The other arguments are
  // ignored.
  setShadowBits(MACCESS, 1, 30, ~enable & 1);
  writeMaccess();
  return 0;
}

// Right and bottom are exclusive. With pitch 640 and origin 0, a 640 x 480 area gives CLIPRIGHT
// 639 and CLIPBOTTOM 307199. The pitch and, on chips without DSTORG, the origin must already be in
// the shadow. A right of 0 wraps to all ones.
int geSetClip(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  setShadowBits(CLIPXBOUND, 0x7FF, 0, left);
  setShadowBits(CLIPXBOUND, 0x7FF, 16, right - 1);
  shadowOf(CLIPLEFT) = left;
  shadowOf(CLIPRIGHT) = right - 1;
  const uint32_t p = shadowOf(PITCH) & 0x1FFF;
  const uint32_t org = features().usesDstorg ? 0 : shadowOf(YDSTORG);
  shadowOf(CLIPTOP) = p * top + org;
  shadowOf(CLIPBOTTOM) = p * bottom - 1 + org;
  writeShadow(CLIPLEFT);
  writeShadow(CLIPRIGHT);
  writeShadow(CLIPTOP);
  writeShadow(CLIPBOTTOM);
  return 0;
}

int geSetZwidth(uint32_t z) {
  if (z == 16) {
    setShadowBits(MACCESS, 1, 3, 0);
  } else if (z == 32) {
    if (!features().z32Allowed) {
      reportMsg("\nERROR: 32-bit Z not allowed on this board. Setting Z 16-bit\n");
      setShadowBits(MACCESS, 1, 3, 0);
    } else {
      setShadowBits(MACCESS, 1, 3, 1);
    }
  } else {
    reportMsg("\nERROR: Invalid zwidth value (%ld) for geSetZwidth().\n", static_cast<long>(z));
    return 0;
  }
  const bool z32 = shadowOf(MACCESS) & 8;
  uint32_t k = currentBoard->zOrigin;
  uint32_t& zorg = shadowOf(ZORG);
  // The Z buffer must start on a 512-byte boundary: move it up until it does
  // (bounded: one boundary is at most 512 steps away).
  for (int step = 0; step < 4096; ++step, ++k) {
    if (features().usesDstorg) {
      // The two low bits are kept apart from the address. With iOrigin 0 and zOrigin 0x1100 the
      // search ends at 0x1200, after 256 steps.
      zorg = (zorg & 3) | (((currentBoard->iOrigin + k) >> 2) << 2);
      if (!(zorg & 0x1FC)) break;
    } else {
      // YDSTORG counts pixels, so it is scaled by the Z size in bytes before it is taken off.
      zorg = currentBoard->iOrigin + k - shadowOf(YDSTORG) * (z32 ? 4 : 2);
      if (!(zorg & 0x1FF)) break;
    }
  }
  writeShadow(ZORG);
  writeMaccess();
  return 0;
}

// Returns -1 without touching anything when the chip has no fog. An enable other than 0 or 1
// switches fog off, clears the colour and returns 1.
int geSetFog(uint32_t enable, uint32_t colour, uint32_t, uint32_t, uint32_t) {
  if (!features().hasFog) return -1;
  int result = 0;
  if (enable == 0 || enable == 1) {
    setShadowBits(MACCESS, 1, 26, enable);
    shadowOf(FOGCOLOR) = colour & 0xFFFFFF;
  } else {
    setShadowBits(MACCESS, 1, 26, 0);
    shadowOf(FOGCOLOR) = 0;
    reportMsg("\nINTERNAL ERROR: Invalid FogEnable value (%d) for geSetFog().\n", static_cast<int>(enable));
    result = 1;
  }
  writeMaccess();
  writeShadow(FOGCOLOR);
  return result;
}

// On chips without DSTORG this sends the YDSTORG shadow as it stands, so the caller has to fill it
// first.
int setDrawOrigin() {
  if (features().usesDstorg) {
    shadowOf(DSTORG) = currentBoard->iOrigin;
    writeShadow(DSTORG);
  } else {
    writeShadow(YDSTORG);
  }
  return 0;
}

// Packs 8 bits per channel into the pixel format and repeats the pixel to fill 32 bits. Red
// 0xFF0000 becomes 0xE0E0E0E0 at 8 bits, 0x7C007C00 at 15 and 0xF800F800 at 16; at 15 bits, bit 31
// also moves to bit 15. Other depths pass unchanged.
uint32_t scaleColor(uint32_t pw, uint32_t rgb) {
  uint32_t c;
  switch (pw) {
    case 8:
      c = ((rgb & 0xE00000) >> 16) | ((rgb & 0xE000) >> 11) | ((rgb & 0xC0) >> 6);
      return c | c << 8 | c << 16 | c << 24;
    case 15:
      c = ((rgb & 0x80000000) >> 16) | ((rgb & 0xF80000) >> 9) | ((rgb & 0xF800) >> 6) | ((rgb & 0xF8) >> 3);
      return c | c << 16;
    case 16:
      c = ((rgb & 0xF80000) >> 8) | ((rgb & 0xFC00) >> 5) | ((rgb & 0xF8) >> 3);
      return c | c << 16;
    default: return rgb;
  }
}

void geResetRegs() {
  BoardConfig& b = *currentBoard;
  geShadowReset(b.shadowReg);
  geSetShadow(b.shadowReg);

  uint32_t& maccess = shadowOf(MACCESS);
  // Bit 14 is the one memory/init.cpp drives as JEDECRST. Boards with power modes keep its state,
  // and Jasper has it set.
  uint32_t keep = features().hasPowerModes ? maccess & (1u << 14) : 0;
  maccess = keep;
  if (isJasper(b.chipId)) maccess |= 1u << 14;
  writeMaccess();

  // A 15-bit pixel occupies 16 bits. The origin is turned from bytes into pixels: 0x1000 at 32
  // bits becomes 0x400. This must precede geSetZwidth, which reads YDSTORG.
  const uint32_t w = b.pw == 15 ? 16 : b.pw;
  shadowOf(YDSTORG) = w >= 8 ? b.iOrigin / (w / 8) : b.iOrigin;
  setDrawOrigin();

  geSetZwidth(16);
  if (features().usesDstorg) shadowOf(ZORG) &= ~3u;

  // The pitch goes first because geSetClip multiplies by it.
  geSetPitch(b.pitch);
  geSetPwidth(b.pw);
  geSetClip(0, 0, b.xRes, b.yRes);
  geSetPlnwt(0xFFFFFFFF);
  geSetAluColor(0, 1, 0, 0xFFFFFF, 0);
  geSetPatMode(0);
  geSetLinePat(0x33333333, 0x0F0F0F0F, 0x00FF00FF, 0x0000FFFF, 0x77);
  geSetTransc(0);
  geSetTlucid(0);
  geSetylin(0);
  geSetScaleColor(0xFFFFFFFF, 0);
  geSetBMode(0);
  geSetBop(0xC);

  if (features().hasAlphaStipple && isJasper(b.chipId)) geSetAlphaStipple(0, 1, 0xFF, 0xFF, 0xFF);
  if (features().hasAlphaBlend) {
    setAlphaBlending(0, 1, 0);
    alphaControl(0, 0, 0, 0, 0, 0, 0, 0);
  }
  if (features().hasSpecular) TMAP_setSpecularLighting(0, -1, -1, -1);
  if (features().hasFog2 || features().hasFog) geSetFog(0, 0, 0xFF, 0xFF, 0xFF);
}
