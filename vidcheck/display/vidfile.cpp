/*
 * Turns a display mode into register values and writes them to the board. loadModeTiming fills
 * videoParams from the timing table and the board's resolution, calculCrtcParam derives
 * interleave, pitch, origin and the CRTC images from it, and writeVidPar sends the images out and
 * then sets pitch, origin, pixel width and clock. crtcTab and crtcExt are shared by these steps:
 * the setters read the registers they change back into them, patch their own bits and write them
 * out. calculCrtcParam must therefore run before writeVidPar.
 */
#include "vidcheck/display/vidfile.h"

#include <cstdio>

#include "vidcheck/bios/config.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/clock/clocks.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/dac.h"
#include "vidcheck/display/dac_regs.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/tvp3026.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/memory/mctl.h"
#include "vidcheck/platform/msg.h"

namespace {
constexpr VideoParams kInitialParams = {100000, 24, 136, 144, 0, 1024, 3, 6, 29, 0, 768, 8};
constexpr uint32_t FOUR_MB = 4194304;
}  // namespace

uint16_t vRefresh = DEFAULT_V_REFRESH;
uint8_t resIndex = 0;
VideoParams videoParams = kInitialParams;
// Image of CRTC registers 0x00 to 0x18; the index is the register number.
uint8_t crtcTab[25] = {};
// Image of the CRTC extension registers, likewise by number. Index 8 reaches the hardware only on
// chips that have it.
uint8_t crtcExt[9] = {};
// Divides the horizontal character counts. It is 2 for Flint in DUAL_INTERLEAVE at 8 or 24 bits,
// otherwise 1.
uint32_t hCharDivider = 1;

// Porches and sync widths per resolution: H front, sync, back, overscan;
// V front, sync, back, overscan.
const uint16_t modeTimingTable[7][8] = {
    {32, 32, 128, 0, 9, 3, 28, 0},    {24, 72, 80, 0, 7, 7, 35, 0},    {64, 128, 64, 0, 33, 6, 19, 0},
    {32, 128, 160, 0, 3, 6, 29, 0},   {32, 128, 128, 0, 4, 10, 24, 0}, {64, 128, 256, 0, 10, 6, 42, 0},
    {32, 160, 256, 0, 10, 8, 48, 0},
};

namespace {

// Bytes per pixel; 0 for a width the boards do not know.
uint32_t bppOf(uint32_t pw) {
  switch (pw) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// CRTCEXT3 scale as the CRTC computation chooses it.
uint8_t crtcScale(uint8_t interleave, uint32_t pw) {
  const uint32_t bpp = bppOf(pw) ? bppOf(pw) : 1;
  return static_cast<uint8_t>(interleave == INTERLEAVE ? bpp - 1 : 2 * bpp - 1);
}

// These two use the colour addresses, so bit 0 of the miscellaneous output register must be set;
// writeVidPar sees to that first.
uint8_t rdCrtc(uint8_t i) { return inVga(i, 0x3D4, 0x3D5, VGA_CRT_L); }
void wrCrtc(uint8_t i, uint8_t v) { outVga(i, 0x3D4, 0x3D5, v, VGA_CRT_L); }

// Takes just bit 0 of value, so callers shift the wanted bit down and need no mask.
void setBit(uint8_t& byte, int bit, uint32_t value) {
  byte = static_cast<uint8_t>((byte & ~(1u << bit)) | ((value & 1) << bit));
}

bool hasExt8(uint32_t id) { return genFacts(id).hasCrtcExt8; }

// A first choice from memory size and chip; choosePitch may still change it for the mode. Up to 2
// MB, WRAM boards run without interleave.
void chooseInterleave(BoardConfig& b) {
  if (b.fbSize > 4 * MB && b.dacType == DAC_EXTERNAL_33) b.interleave = DUAL_INTERLEAVE;
  else if (b.fbSize > 2 * MB) b.interleave = INTERLEAVE;
  else b.interleave = genFacts(b.chipId).wram ? NONE_INTERLEAVE : INTERLEAVE;
}

// Works in characters of 8 pixels, rounded to the nearest. For 1024 pixels with porches 32 and 160
// and sync 128, D = 128, F = 4, S = 16, B = 20 and T = 168, so the total is stored as 163, display
// end as 127 and sync start as 131. The subtracted constants are the register conventions: 5 for
// the total, 1 for the rest.
void horizontalRegisters(const VideoParams& p) {
  const uint32_t k = hCharDivider;
  const uint32_t D = (p.hDisp + 4) / 8, F = (p.hFrontPorch + 4) / 8, S = (p.hSync + 4) / 8,
                 B = (p.hBackPorch + 4) / 8;
  const uint32_t T = (p.hDisp + p.hFrontPorch + p.hSync + p.hBackPorch + 4) / 8;
  const uint32_t htotal = T / k - 5, hdispEnd = D / k - 1, hblankStart = D / k - 1;
  const uint32_t hblankEnd = (D + F + S + B) / k - 1, hsyncStart = (D + F) / k - 1, hsyncEnd = (D + F + S) / k - 1;
  crtcTab[0x00] = static_cast<uint8_t>(htotal);
  crtcTab[0x01] = static_cast<uint8_t>(hdispEnd);
  crtcTab[0x02] = static_cast<uint8_t>(hblankStart);
  crtcTab[0x03] = static_cast<uint8_t>(hblankEnd & 0x1F);
  crtcTab[0x04] = static_cast<uint8_t>(hsyncStart);
  // The end positions are kept by their low bits. In the example blank end is 167: its low five
  // bits, 7, go here, bit 5 goes to bit 7 of register 5, and bit 6 to extension register 1.
  crtcTab[0x05] = static_cast<uint8_t>((hsyncEnd & 0x1F) | ((hblankEnd >> 5) & 1) << 7);
  crtcExt[1] = static_cast<uint8_t>(((htotal >> 8) & 1) | ((hblankStart >> 8) & 1) << 1 |
                                    ((hsyncStart >> 8) & 1) << 2 | ((hblankEnd >> 6) & 1) << 6);
}

// The vertical values outgrow a byte: bits 8 and 9 go to the overflow register and higher ones to
// extension register 2. For 768 lines with porches 3 and 29 and sync 6, the total is 806, stored
// as 804, display end is 767 and sync start 770, which makes the overflow register 0xF1.
void verticalRegisters(const VideoParams& p) {
  const uint32_t vt = p.vDisp + p.vFrontPorch + p.vSync + p.vBackPorch;
  const uint32_t vtotal = vt - 2, vdispEnd = p.vDisp - 1, vsyncStart = p.vDisp + p.vFrontPorch - 1;
  const uint32_t vblankStart = p.vDisp - 1;
  uint8_t ovf = 0x10;  // line compare bit 8
  uint8_t ext2 = 0x80;  // line compare bit 10
  crtcTab[0x06] = static_cast<uint8_t>(vtotal);
  setBit(ovf, 0, vtotal >> 8);
  setBit(ovf, 5, vtotal >> 9);
  ext2 |= (vtotal >> 10) & 3;
  crtcTab[0x12] = static_cast<uint8_t>(vdispEnd);
  setBit(ovf, 1, vdispEnd >> 8);
  setBit(ovf, 6, vdispEnd >> 9);
  setBit(ext2, 2, vdispEnd >> 10);
  crtcTab[0x10] = static_cast<uint8_t>(vsyncStart);
  setBit(ovf, 2, vsyncStart >> 8);
  setBit(ovf, 7, vsyncStart >> 9);
  ext2 |= ((vsyncStart >> 10) & 3) << 5;
  // Sync end keeps four bits. Bit 7 stays clear, as it would write-protect CRTC registers 0 to 7.
  crtcTab[0x11] = static_cast<uint8_t>(((p.vDisp + p.vFrontPorch + p.vSync - 1) & 0x0F) | 0x20);
  crtcTab[0x15] = static_cast<uint8_t>(vblankStart);
  setBit(ovf, 3, vblankStart >> 8);
  ext2 |= ((vblankStart >> 10) & 3) << 3;
  crtcTab[0x16] = static_cast<uint8_t>((vt - 1) & 0xFF);
  crtcTab[0x07] = ovf;
  // Bit 6 is line compare bit 9, bit 5 is bit 9 of blank start.
  crtcTab[0x09] = static_cast<uint8_t>(0x40 | ((vblankStart >> 9) & 1) << 5);
  crtcExt[2] = ext2;
  crtcTab[0x08] = 0;
  crtcTab[0x0A] = 0x20;
  crtcTab[0x0B] = 0;
  crtcTab[0x0E] = crtcTab[0x0F] = 0;
  crtcTab[0x14] = 0;
  crtcTab[0x17] = 0xC3;
  crtcTab[0x18] = 0xFF;
}

// A picture that crosses the 4 MB boundary gets its origin moved so that the
// boundary falls between two lines, on the alignment the interleave needs.
void checkMemory(BoardConfig& b, uint32_t bpp) {
  const uint32_t need = b.pitch * b.yRes * bpp;
  // Only a warning; the mode is still set up.
  if (need > b.fbSize)
    std::printf(
        "WARNING: YOU DON'T HAVE ENOUGHT MEMORY FOR THIS MODE\n               YOU WILL LOST BOTTOM OF SCREEN\n");
  if (need <= FOUR_MB) return;
  // a is the alignment in pixels, bytes the one in bytes; the origin has to meet both.
  uint32_t a = 128, bytes = bpp == 3 ? 24 : 8;
  if (b.interleave == NONE_INTERLEAVE) a = 64, bytes = bpp == 3 ? 12 : 4;
  else if (b.interleave == DUAL_INTERLEAVE) a = 128, bytes = bpp == 3 ? 48 : 16;
  const uint32_t lineBytes = b.pitch * bpp;
  const uint32_t lines = FOUR_MB / lineBytes;
  // r starts as the bytes left over after the whole lines that fit below 4 MB. With 1280 pixels at
  // 32 bits a line is 5120 bytes, 819 lines fit and r is 1024, which already meets 8 bytes and 128
  // pixels for INTERLEAVE, so the drawing origin becomes pixel 256.
  uint32_t r = FOUR_MB - lines * lineBytes;
  // A suitable r lies within one alignment period (at most a x bytes x bpp).
  for (uint32_t guard = 0; guard < (1u << 20) && (r % bytes || (r / bpp) % a); ++guard) ++r;
  shadowOf(YDSTORG) = r / bpp;
  if (b.iOrigin != r) {
    // The old origin is kept so that calculCrtcParam can undo the move before it computes the next
    // mode.
    b.savedOrigin = b.iOrigin;
    b.originMoved = 1;
    b.iOrigin = r;
  }
}

void extension3(const BoardConfig& b, uint32_t pw) {
  // Starts from the live register, so bits not set here survive. Bit 7 selects the board's own
  // mode.
  uint8_t e3 = rdCrtcExt(3);
  e3 = static_cast<uint8_t>((e3 | 0x80) & ~0x40);
  if (genFacts(b.chipId).wram) {
    // Depends on the memory size and goes into bits 3-4, on WRAM boards only; an unexpected size
    // is reported and keeps 1.
    uint8_t viddelay = 1;
    switch (b.fbSize) {
      case 2 * MB: viddelay = 1; break;
      case 4 * MB: viddelay = 0; break;
      case 8 * MB:
      case 10 * MB:
      case 12 * MB:
      case 14 * MB:
      case 16 * MB: viddelay = 2; break;
      default: reportMsg("calculCrtcParam(): invalid memory size (%ld) for viddelay\n", static_cast<long>(b.fbSize));
    }
    e3 = static_cast<uint8_t>((e3 & ~0x18) | viddelay << 3);
  }
  crtcExt[3] = static_cast<uint8_t>((e3 & ~7) | crtcScale(b.interleave, pw));
  crtcExt[4] = crtcExt[5] = crtcExt[8] = 0;
}

}  // namespace

// resIndex must be 0 to 6, the rows of the table, and the board's xRes, yRes and pw must be set.
// The clock is the whole frame, blanking included, times the refresh rate, in kHz: row 3 with 1024
// x 768 gives 1344 x 806, and at 60 Hz 64995.
void loadModeTiming() {
  const uint16_t* row = modeTimingTable[resIndex];
  VideoParams& p = videoParams;
  p.hFrontPorch = row[0];
  p.hSync = row[1];
  p.hBackPorch = row[2];
  p.hOverscan = row[3];
  p.vFrontPorch = row[4];
  p.vSync = row[5];
  p.vBackPorch = row[6];
  p.vOverscan = row[7];
  p.hDisp = currentBoard->xRes;
  p.vDisp = currentBoard->yRes;
  p.pixelWidth = currentBoard->pw;
  uint32_t h = p.hFrontPorch + p.hSync + p.hBackPorch + p.hOverscan + p.hDisp;
  uint32_t v = p.vFrontPorch + p.vSync + p.vBackPorch + p.vOverscan + p.vDisp;
  p.clock = vRefresh * h * v / 1000;
  sysInfo.pixelClock = p.clock;
}

namespace {

bool w8or24(uint32_t pw) { return pw == 8 || pw == 24; }
bool w15or16(uint32_t pw) { return pw == 15 || pw == 16; }

// Chips with the built-in DAC keep their interleave.
uint32_t builtInDacPitch(uint32_t xRes, uint32_t pw) {
  if (xRes == 800 && w8or24(pw)) return 960;
  if (xRes == 1600 && pw == 24) return 1920;
  return xRes;
}

// Basalt: modes whose lines do not fit the interleaved layout run without it.
uint32_t basaltPitch(uint32_t xRes, uint32_t pw, uint8_t& interleave) {
  if ((xRes == 800 && (w8or24(pw) || w15or16(pw))) || (xRes == 1600 && pw == 8)) {
    interleave = NONE_INTERLEAVE;
    return xRes == 800 && w8or24(pw) ? 960 : xRes;
  }
  if (xRes == 1600 && pw == 24) return 1920;
  return xRes;
}

// Flint in DUAL_INTERLEAVE: the modes that fall back to single interleave.
bool flintSingleInterleave(uint32_t xRes, uint32_t pw) {
  switch (xRes) {
    case 640: return w8or24(pw);
    case 800: return pw == 32;
    // A nonzero bppOf stands for a width the boards know.
    case 1152: return bppOf(pw) != 0;
    case 1280: return pw != 32 && bppOf(pw) != 0;
    case 1600: return w15or16(pw);
    default: return false;
  }
}

uint32_t flintPitch(uint32_t xRes, uint32_t pw, uint8_t& interleave) {
  // This fallback comes first; the cases below can then drop interleave altogether. 1600 pixels at
  // 24 bits is not a fallback mode, so DUAL_INTERLEAVE can survive to the 2048 pitch.
  if (interleave == DUAL_INTERLEAVE && flintSingleInterleave(xRes, pw)) interleave = INTERLEAVE;
  if ((xRes == 800 && w15or16(pw)) || (xRes == 1600 && pw == 8)) {
    interleave = NONE_INTERLEAVE;
    return xRes;
  }
  if (xRes == 800 && w8or24(pw)) {
    interleave = NONE_INTERLEAVE;
    return 960;
  }
  if (xRes == 1600 && pw == 24) return interleave == DUAL_INTERLEAVE ? 2048 : 1920;
  return xRes;
}

}  // namespace

// The pitch for the mode; Basalt and Flint may change the board's interleave.
uint32_t choosePitch(uint32_t chipId, uint32_t xRes, uint32_t pw) {
  // A reference into the board's configuration, so the changes made by the Basalt and Flint rules
  // take effect there directly.
  uint8_t& interleave = currentBoard->interleave;
  if (genFacts(chipId).builtInDac) return builtInDacPitch(xRes, pw);
  if (isBasalt(chipId)) return basaltPitch(xRes, pw, interleave);
  if (isFlint(chipId)) return flintPitch(xRes, pw, interleave);
  reportMsg("calculCrtcParam() unknow chipset\n");
  return xRes;
}

void calculCrtcParam() {
  traceMsg(1, "calculCrtcParam()\n");
  BoardConfig& b = *currentBoard;
  VideoParams& p = videoParams;
  // Undoes the move made by checkMemory for the previous mode, so that origins do not pile up from
  // one mode to the next.
  if (b.originMoved == 1) {
    b.iOrigin = b.savedOrigin;
    b.originMoved = 0;
  }
  sysInfo.pixelClock = p.clock;
  chooseInterleave(b);
  if (!bppOf(p.pixelWidth)) {
    reportMsg("INTERNAL ERROR: calculCrtcParam() invalid pwidth (%d) FORCE 8\n", static_cast<int>(p.pixelWidth));
    p.pixelWidth = b.pw = 8;
  }
  const uint32_t pw = p.pixelWidth, bpp = bppOf(pw);
  // Must come before the character divider, the scale and the offset, which all depend on the
  // interleave it may change.
  const uint32_t pitch = choosePitch(b.chipId, b.xRes, pw);
  hCharDivider = isFlint(b.chipId) && b.interleave == DUAL_INTERLEAVE && (pw == 8 || pw == 24) ? 2 : 1;
  b.pitch = pitch;
  horizontalRegisters(p);
  verticalRegisters(p);
  checkMemory(b, bpp);
  // The line offset counts units of 8 bytes, or 16 with INTERLEAVE: 1024 pixels at 8 bits give
  // 128, then 64. Its low byte goes to register 0x13, bits 8-9 to bits 4-5 of extension register
  // 0.
  uint32_t offset = (pitch / 8) * bpp;
  if (b.interleave == INTERLEAVE) offset /= 2;
  crtcTab[0x13] = static_cast<uint8_t>(offset);
  crtcExt[0] = static_cast<uint8_t>(((offset >> 8) & 3) << 4);
  extension3(b, pw);
  uint32_t x, y, w, interlaced;
  // Called for its side effect of copying the resolution and width into the board's configuration;
  // the four results are not used.
  getVidRes(&x, &y, &w, &interlaced);
}

void getVidRes(uint32_t* x, uint32_t* y, uint32_t* pw, uint32_t* interlaced) {
  *x = currentBoard->xRes = videoParams.hDisp;
  *y = currentBoard->yRes = videoParams.vDisp;
  *pw = currentBoard->pw = videoParams.pixelWidth;
  *interlaced = 0;
}

// Needs the images from calculCrtcParam. The screen is blanked while the CRTC registers change;
// pitch, origin, width and clock follow once it is back on. A board type of 0 leaves the hardware
// alone.
void writeVidPar(int) {
  traceMsg(1, "writeVidPar()\n");
  BoardConfig& b = *currentBoard;
  if (b.boardType == 0) return;
  uint8_t misc = inVga(0x3CC, 0, 0, VGA_IO);
  // Bit 0 puts the CRTC at the colour addresses that wrCrtc uses; bits 6-7, the sync polarities,
  // are cleared.
  outVga(0x3C2, 0, 0, (misc & 0x3F) | 0x01, VGA_IO);
  uint8_t seq1 = rdSeq(1) | 0x01;
  wrSeq(1, seq1);
  seq1 |= 0x20;
  wrSeq(1, seq1);
  // Bit 7 of register 0x11 write-protects registers 0 to 7, so it has to go before the loop.
  // Clearing it in the image keeps the loop from setting it again.
  wrCrtc(0x11, rdCrtc(0x11) & 0x7F);
  crtcTab[0x11] &= 0x7F;
  for (uint8_t i = 0; i <= 0x18; ++i) wrCrtc(i, crtcTab[i]);
  if (hasExt8(b.chipId)) wrCrtcExt(8, crtcExt[8]);
  for (uint8_t i = 0; i <= 5; ++i) wrCrtcExt(i, crtcExt[i]);
  if (genFacts(b.chipId).hasCrtcExt6) wrCrtcExt(6, crtcExt6Default);
  wrSeq(1, rdSeq(1) & ~0x20);
  verifyPixelClockFromPins(videoParams.clock, b.pw);
  setVirtualPitch(b.pitch);
  setOrigin(b.iOrigin, b.zOrigin);
  // Has to follow setVirtualPitch: both write the offset and scale, but only setScaleFactor,
  // called from here, has values of its own for DUAL_INTERLEAVE.
  setPwidth(b.pw);
  setClockFreq(static_cast<int32_t>(videoParams.clock), 2, 0);
  sysInfo.pixelClock = videoParams.clock;
  if (b.dacType == DAC_BUILT_IN) {
    // Done after setPwidth, because the DAC set-up it triggers can write this register too.
    wrDacReg(DAC_GENERAL_CTRL, static_cast<uint8_t>((rdDacReg(DAC_GENERAL_CTRL) | 0x20) & ~0x10));
  } else if (b.dacType == DAC_TVP3026_26 || b.dacType == DAC_EXTERNAL_33) {
    wrDacReg(DAC_GENERAL_CTRL, static_cast<uint8_t>(rdDacReg(DAC_GENERAL_CTRL) & ~0x33));
  }
  applyPinsDefaults();
}

// Both checks only warn and make the result 1; the origin is programmed all the same.
int setOrigin(uint32_t origin, uint32_t zOrigin) {
  traceMsg(1, "setOrigin(%lXh, %lXh)\n", origin, zOrigin);
  BoardConfig& b = *currentBoard;
  int result = 0;
  const uint32_t align = b.interleave == INTERLEAVE ? 8 : b.interleave == DUAL_INTERLEAVE ? 16 : 4;
  if (origin % align) {
    reportMsg("WARNING: The CRTC start address must be aligned on %d bytes frontier\n", static_cast<int>(align));
    result = 1;
  }
  b.iOrigin = origin;
  b.zOrigin = zOrigin;
  // The CRTC counts in units of 4, 8 or 16 bytes, the same steps as the alignment above. An origin
  // of 8 MB with INTERLEAVE becomes 0x100000, so of the start address only bit 20 is set, which
  // lands in bit 6 of extension register 0.
  uint32_t start = origin / 4;
  if (b.interleave == INTERLEAVE) start /= 2;
  else if (b.interleave == DUAL_INTERLEAVE) start /= 4;
  crtcExt[0] = rdCrtcExt(0);
  if (hasExt8(b.chipId)) crtcExt[8] = rdCrtcExt(8);
  crtcTab[0x0D] = static_cast<uint8_t>(start);
  crtcTab[0x0C] = static_cast<uint8_t>(start >> 8);
  crtcExt[0] = static_cast<uint8_t>((crtcExt[0] & ~0x4F) | ((start >> 16) & 0xF) | ((start >> 20) & 1) << 6);
  setBit(crtcExt[8], 0, start >> 21);
  // Bit 0 of the miscellaneous output register tells whether the CRTC answers at the colour or the
  // monochrome addresses.
  const bool colour = rdB(b.vgaRegs, 0x3CC) & 1;
  const uint16_t ip = colour ? 0x3D4 : 0x3B4, dp = colour ? 0x3D5 : 0x3B5;
  outVga(0x0D, ip, dp, crtcTab[0x0D], VGA_CRT_L);
  outVga(0x0C, ip, dp, crtcTab[0x0C], VGA_CRT_L);
  if (hasExt8(b.chipId)) wrCrtcExt(8, crtcExt[8]);
  wrCrtcExt(0, crtcExt[0]);
  // The size of 32 pixels in bytes: 64 at 15 or 16 bits, 96 at 24. An origin of 1000 at 16 bits is
  // reported with 1024 as the next valid one. Widths below 8 give 0 and skip the check.
  const uint32_t m = 32 * ((b.pw == 15 ? 16 : b.pw) / 8);
  if (m && origin % m) {
    reportMsg("WARNING: Value of YDSTORG register is NOT a multiple of 32 !\n         The next valid IORIGIN "
              "satisfying YDSTORG is %lxh.\n",
              static_cast<unsigned long>((origin / m + 1) * m));
    result = 1;
  }
  return result;
}

int setVirtualPitch(uint32_t pitch) {
  BoardConfig& b = *currentBoard;
  if (!bppOf(b.pw)) {
    reportMsg("INTERNAL ERROR: setVirtualPitch() invalid pwidth (%d) FORCE 8\n", static_cast<int>(b.pw));
    b.pw = 8;
  }
  const uint32_t bpp = bppOf(b.pw);
  b.pitch = pitch;
  uint32_t& pitchReg = shadowOf(PITCH);
  // The pitch fills the low 13 bits of the shadow; the others are kept.
  pitchReg = (pitchReg & ~0x1FFFu) | (pitch & 0x1FFF);
  uint32_t offset = (pitch / 8) * bpp;
  if (b.interleave == INTERLEAVE) offset /= 2;
  crtcTab[0x13] = rdCrtc(0x13);
  crtcExt[0] = rdCrtcExt(0);
  crtcExt[3] = rdCrtcExt(3);
  crtcTab[0x13] = static_cast<uint8_t>(offset);
  crtcExt[0] = static_cast<uint8_t>((crtcExt[0] & ~0x30) | ((offset >> 8) & 3) << 4);
  crtcExt[3] = static_cast<uint8_t>((crtcExt[3] & ~7) | crtcScale(b.interleave, b.pw));
  wrCrtc(0x13, crtcTab[0x13]);
  wrCrtcExt(0, crtcExt[0]);
  wrCrtcExt(3, crtcExt[3]);
  // YDSTORG counts pixels, the origin bytes. It is updated before setDrawOrigin so that the
  // drawing origin matches the display.
  shadowOf(YDSTORG) = b.iOrigin / bpp;
  if (shadowOf(YDSTORG) & 0x1F) reportMsg("YDSTORG must be a multiple of 32 pixels\n");
  setDrawOrigin();
  writeShadow(PITCH);
  return 0;
}

// Programs the line offset and scale for a width without changing the board's pw. For a pitch of
// 1280 at 32 bits the offset is 640, 320 with INTERLEAVE and 160 with DUAL_INTERLEAVE.
void setScaleFactor(uint32_t pixelWidth) {
  BoardConfig& b = *currentBoard;
  uint32_t bpp = bppOf(pixelWidth);
  if (!bpp) {
    reportMsg("setScaleFactor(): invalide pwidth (%d) FORCE 8\n", static_cast<int>(pixelWidth));
    bpp = 1;
  }
  uint32_t offset = (b.pitch / 8) * bpp;
  if (b.interleave == INTERLEAVE) offset /= 2;
  else if (b.interleave == DUAL_INTERLEAVE) offset /= 4;
  crtcTab[0x13] = rdCrtc(0x13);
  crtcExt[0] = rdCrtcExt(0);
  crtcExt[3] = rdCrtcExt(3);
  crtcTab[0x13] = static_cast<uint8_t>(offset);
  crtcExt[0] = static_cast<uint8_t>((crtcExt[0] & ~0x30) | ((offset >> 8) & 3) << 4);
  // Scale codes for 8, 15/16, 24 and 32 bits per pixel.
  static const uint8_t kScale[3][4] = {{1, 3, 5, 7}, {0, 1, 2, 3}, {0, 0, 2, 1}};
  int column = 0;
  switch (pixelWidth) {
    case 8: column = 0; break;
    case 15:
    case 16: column = 1; break;
    case 24: column = 2; break;
    case 32: column = 3; break;
    default:
      reportMsg("INTERNAL ERROR: setScaleFactor() invalid pwidth (%d) FORCE 8\n", static_cast<int>(pixelWidth));
  }
  // The interleave code picks the row; a code beyond DUAL_INTERLEAVE falls back to row 0.
  const int row = b.interleave <= DUAL_INTERLEAVE ? static_cast<int>(b.interleave) : 0;
  crtcExt[3] = static_cast<uint8_t>((crtcExt[3] & ~7) | kScale[row][column]);
  wrCrtc(0x13, crtcTab[0x13]);
  wrCrtcExt(0, crtcExt[0]);
  wrCrtcExt(3, crtcExt[3]);
}

int setPwidth(uint32_t pixelWidth) {
  BoardConfig& b = *currentBoard;
  // Stored first, because the DAC set-up below reads the width from the board.
  b.pw = pixelWidth;
  setScaleFactor(pixelWidth);
  setDacForMode();
  initLutStd();
  // Adding 1 makes 15 bits count as two bytes like 16. Widths below 7 give 0, and the origin is
  // then taken undivided.
  const uint32_t divisor = (pixelWidth + 1) / 8;
  shadowOf(YDSTORG) = divisor ? b.iOrigin / divisor : b.iOrigin;
  if (shadowOf(YDSTORG) & 0x1F) reportMsg("YDSTORG must be a multiple of 32 pixels\n");
  setDrawOrigin();
  return 0;
}

// Chooses the clock code by DAC and passes its result on. Other DAC types return 1 without
// touching a clock.
int setClockFreq(int32_t kHz, int clockSelector, int) {
  switch (currentBoard->dacType) {
    case DAC_TVP3026_26:
    case DAC_TVP3026_27: return setTVP3026Freq(kHz, clockSelector);
    case DAC_BUILT_IN: return setGarnetFreq(kHz, clockSelector);
    default: return 1;
  }
}

// vRefresh and resIndex keep their values, so the chosen mode outlives the reset.
void resetVidfile() {
  videoParams = kInitialParams;
  for (uint8_t& v : crtcTab) v = 0;
  for (uint8_t& v : crtcExt) v = 0;
  hCharDivider = 1;
}
