// The drawing-register model: the per-board shadow of every drawing register,
// the default state of the engine and the setters that change one field each.
// A setter changes the shadow word and then writes the whole word.
#pragma once

#include <cstdint>

// Drawing register indexes (window offset 0x1C00 + 4 x index, or 0x2A00 +
// 4 x index from 0x80). Adding 0x40 to an index below 0x40 starts the engine.
enum EngineReg : uint32_t {
  DWGCTL = 0x00,
  MACCESS = 0x01,
  MCTLWTST = 0x02,
  ZORG = 0x03,
  PLNWT = 0x07,
  BGCOLOR = 0x08,
  FGCOLOR = 0x09,
  PATTERN0 = 0x0C,
  XYSTART = 0x10,
  XYSTOP = 0x11,
  PATSHIFT = 0x14,
  SIGNS = 0x16,
  LEN = 0x17,
  AR0 = 0x18,
  AR1 = 0x19,
  AR2 = 0x1A,
  AR3 = 0x1B,
  AR4 = 0x1C,
  AR5 = 0x1D,
  AR6 = 0x1E,
  CLIPXBOUND = 0x20,
  FILLXBOUND = 0x21,
  YDSTCOUNT = 0x22,
  PITCH = 0x23,
  YDEST = 0x24,
  YDSTORG = 0x25,
  CLIPTOP = 0x26,
  CLIPBOTTOM = 0x27,
  CLIPLEFT = 0x28,
  CLIPRIGHT = 0x29,
  FILLLEFT = 0x2A,
  FILLRIGHT = 0x2B,
  XDEST = 0x2C,
  FOGCOLOR = 0x3D,
  START = 0x40,
  MACCESS_COMMIT = 0x93,
  ALPHACTRL = 0x9F,
  SRCORG = 0xAD,
  DSTORG = 0xAE,
};

// The shadow word of a drawing register of currentBoard.
uint32_t& shadowOf(uint32_t index);
// Sets bits shift .. of the shadow of `index` to `value` AND `mask` (shadow only).
void setShadowBits(uint32_t index, uint32_t mask, uint32_t shift, uint32_t value);
// The AGP Jasper of revision 0, whose DWGCTL is written only as a start write.
bool jasperRev0();
// MACCESS pixel-width code of currentBoard's engine (0 8, 1 16, 2 32, 3 24 bits).
inline uint32_t maccessCode() { return shadowOf(0x01) & 3; }
// Writes the shadow of `index` to the register (start writes: index + 0x40
// carries the base register's shadow). Honours the Jasper revision-0 rule for
// DWGCTL.
void writeShadow(uint32_t index);
// MACCESS from its shadow, then register 0x93 := 1 on chips that latch it.
void writeMaccess();
// MCTLWTST := value, shadow first.
void writeMctlwtst(uint32_t value);

void geShadowReset(uint32_t* shadow);
void geSetShadow(uint32_t* shadow);
int geSetBLin(uint32_t n);
int geSetAtype(uint32_t a);
int geSetBop(uint32_t b);
int geSetTlucid(uint32_t t);
int geSetBMode(uint32_t m);
int geSetPatMode(uint32_t p);
int geSetTransc(uint32_t t);
int geSetSgn(uint32_t n);
int geSetColors(uint32_t fg, uint32_t bg);
int geSetScaleColor(uint32_t fg, uint32_t bg);
int geSetPat(uint32_t shift, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3);
int geSetLinePat(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t len);
int geSetPlnwt(uint32_t mask);
int geSetPitch(uint32_t p);
int geSetylin(uint32_t y);
int geSetPwidth(uint32_t w);
int geSetAluColor(uint32_t mode, uint32_t enable, uint32_t c1, uint32_t c2, uint32_t c3);
int geSetClip(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
int geSetZwidth(uint32_t z);
int geSetFog(uint32_t enable, uint32_t colour, uint32_t f1, uint32_t f2, uint32_t f3);
int setDrawOrigin();
uint32_t scaleColor(uint32_t pw, uint32_t rgb);
void geResetRegs();
