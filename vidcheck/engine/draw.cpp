/*
 * Draws trapezoids and lines by turning their corner points into the engine's slope, error and
 * bound registers. Both functions first edit the DWGCTL shadow, then load the geometry and end
 * with a START write that sets the engine off. Because DWGCTL and SIGNS are edited in place, bits
 * not touched here carry over from earlier drawing, including the access type that drawTrap tests.
 */
#include "vidcheck/engine/draw.h"

#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/platform/msg.h"

namespace {

void setBits(uint32_t& word, uint32_t mask, uint32_t shift, uint32_t value) {
  word = (word & ~(mask << shift)) | ((value & mask) << shift);
}

// Keeps the low 16 bits and extends their sign to 32, so 0xFFFF becomes 0xFFFFFFFF.
uint32_t sext16(int32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// One edge: its slope term and its error term, with the sign bit of SIGNS.
void edge(int32_t top, int32_t bottom, int32_t dy, uint32_t signBit, uint32_t& delta, uint32_t& error) {
  // The slope term is never positive; the direction is in the sign bit. Over 20 lines, an edge
  // from 100 to 90 sets the bit with delta -10 and error -10 + 20 - 1 = 9, while 90 to 100 clears
  // it with both at -10.
  int16_t d = static_cast<int16_t>(bottom - top);
  uint32_t& signs = shadowOf(SIGNS);
  if (d < 0) {
    signs |= 1u << signBit;
    error = sext16(d + dy - 1);
    delta = sext16(d);
  } else {
    signs &= ~(1u << signBit);
    error = sext16(-d);
    delta = sext16(-d);
  }
}

}  // namespace

void drawTrap(uint32_t kind, uint32_t shading, int32_t xLeftTop, int32_t yTop, int32_t, int32_t xRightBottom,
              int32_t yBottom, int32_t, int32_t xLeftBottom, int32_t, int32_t xRightTop) {
  const int16_t dy = static_cast<int16_t>(static_cast<int16_t>(yBottom) - static_cast<int16_t>(yTop));
  // The height is taken in 16 bits, and an empty or inverted shape returns before a shadow is
  // changed.
  if (dy <= 0) return;
  uint32_t& dwg = shadowOf(DWGCTL);
  setBits(dwg, 0xF, 0, 4);
  setBits(dwg, 0xF, 25, 0);
  setBits(dwg, 1, 29, 0);
  setBits(dwg, 7, 11, 0);
  setBits(dwg, 1, 7, 0);
  shadowOf(SIGNS) &= ~1u;
  if (((dwg >> 4) & 7) == 4) {  // block mode: no translucency, source copy
    setBits(dwg, 0xF, 20, 0);
    setBits(dwg, 0xF, 16, 0xC);
  }
  // Kind 1 has no sloped edges: it sets bits 12 and 13 and zeroes the edge terms in the shadows
  // without writing those registers.
  if (kind == 1) {
    setBits(dwg, 3, 12, 3);
    for (uint32_t r : {AR0, AR1, AR2, AR4, AR5, AR6, SIGNS}) shadowOf(r) = 0;
  } else {
    uint32_t dl, el, dr, er;
    // The left edge uses sign bit 1 and the right edge bit 5; each runs from its top corner to its
    // bottom corner.
    edge(xLeftTop, xLeftBottom, dy, 1, dl, el);
    edge(xRightTop, xRightBottom, dy, 5, dr, er);
    shadowOf(AR0) = sext16(dy);
    shadowOf(AR1) = el;
    shadowOf(AR2) = dl;
    shadowOf(AR4) = er;
    shadowOf(AR5) = dr;
    shadowOf(AR6) = sext16(dy);
    writeShadow(DWGCTL);
    for (uint32_t r : {AR0, AR1, AR2, AR4, AR5, AR6, SIGNS}) writeShadow(r);
  }
  // Shading 0 is a solid fill, so the pattern shadows are cleared as well.
  if (shading == 0) {
    setBits(dwg, 1, 11, 1);
    setBits(dwg, 1, 14, 1);
    writeShadow(DWGCTL);
    for (uint32_t i = 0; i < 4; ++i) shadowOf(PATTERN0 + i) = 0;
    shadowOf(PATSHIFT) = 0;
  }
  shadowOf(YDSTCOUNT) = static_cast<uint32_t>(yTop) << 16 | (static_cast<uint32_t>(dy) & 0xFFFF);
  shadowOf(LEN) = static_cast<uint32_t>(dy) & 0xFFFF;
  shadowOf(YDEST) = static_cast<uint32_t>(yTop);
  writeShadow(YDSTCOUNT);
  // The starting span comes from the top corners, right in the upper half and left in the lower:
  // 10 and 20 give 0x0014000A.
  shadowOf(FILLXBOUND) = static_cast<uint32_t>(xRightTop) << 16 | (static_cast<uint32_t>(xLeftTop) & 0xFFFF);
  shadowOf(FILLLEFT) = static_cast<uint32_t>(xLeftTop);
  shadowOf(FILLRIGHT) = static_cast<uint32_t>(xRightTop);
  // Here DWGCTL triggers the drawing, so FILLXBOUND is written first; elsewhere FILLXBOUND is
  // itself the trigger and must come last.
  if (jasperRev0()) {
    writeShadow(FILLXBOUND);
    for (int i = 0; i < 4; ++i) writeShadow(PLNWT);
    writeShadow(START + DWGCTL);
    for (int i = 0; i < 4; ++i) writeShadow(PLNWT);
  } else {
    writeShadow(START + FILLXBOUND);
  }
}

void drawLine(uint32_t kind, uint32_t style, int32_t x0, int32_t y0, int32_t, int32_t x1, int32_t y1, int32_t) {
  uint32_t& dwg = shadowOf(DWGCTL);
  if (kind > 3) {
    reportMsg("ERROR: Line type not suported (opcod = %Xh)\n", static_cast<unsigned>(dwg & 0xF));
    return;
  }
  // The kind is used directly as the opcode. Kinds 0 and 2 get line terms computed below; 1 and 3
  // pass only their end points.
  setBits(dwg, 0xF, 0, kind);
  setBits(dwg, 1, 7, 0);
  setBits(dwg, 0xF, 11, 0);
  setBits(dwg, 0xF, 25, 2);
  setBits(dwg, 1, 29, 0);
  if (style == 0) {  // solid: no style, no transparency
    setBits(dwg, 7, 8, 0);
    setBits(dwg, 1, 11, 1);
    setBits(dwg, 1, 14, 1);
    setBits(dwg, 1, 30, 0);
    for (uint32_t i = 0; i < 4; ++i) shadowOf(PATTERN0 + i) = 0;
    shadowOf(PATSHIFT) = 0;
  }
  if (kind == 0 || kind == 2) {
    writeShadow(DWGCTL);
    const int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    // A 45-degree line counts as x-major.
    const bool xMajor = dx >= dy, up = y1 < y0;
    setShadowBits(SIGNS, 1, 1, x1 < x0);
    setShadowBits(SIGNS, 1, 2, up);
    setShadowBits(SIGNS, 1, 0, xMajor);
    const int32_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    setShadowBits(XDEST, 0xFFFF, 0, static_cast<uint32_t>(x0));
    // Bresenham terms: from (0,0) to (10,4) the major distance is 10 and the minor 4, giving AR0 =
    // 8, AR1 = -2 and AR2 = -12. An upward line starts with an error one lower, -3.
    shadowOf(AR0) = static_cast<uint32_t>(2 * minor);
    shadowOf(AR1) = static_cast<uint32_t>(2 * minor - major - (up ? 1 : 0));
    shadowOf(AR2) = static_cast<uint32_t>(2 * minor - 2 * major);
    for (uint32_t r : {SIGNS, XDEST, AR0, AR1, AR2}) writeShadow(r);
    // The length is the distance between the end points along the major axis, 10 in that example,
    // not a count of both ends.
    shadowOf(YDSTCOUNT) = static_cast<uint32_t>(y0) << 16 | (static_cast<uint32_t>(major) & 0xFFFF);
    shadowOf(YDEST) = static_cast<uint32_t>(y0);
    shadowOf(LEN) = static_cast<uint32_t>(major);
    writeShadow(YDSTCOUNT);
  } else {
    // Quartz and Topaz: LEN 0xCAFE clears the engine's autoline toggle first.
    if (genFacts(currentBoard->chipId).autolineLenReset) {
      shadowOf(LEN) = 0xCAFE;
      writeShadow(LEN);
    }
    writeShadow(DWGCTL);
    shadowOf(XYSTART) = static_cast<uint32_t>(y0) << 16 | (static_cast<uint32_t>(x0) & 0xFFFF);
    shadowOf(XYSTOP) = static_cast<uint32_t>(y1) << 16 | (static_cast<uint32_t>(x1) & 0xFFFF);
    writeShadow(XYSTART);
    writeShadow(XYSTOP);
  }
  // Shared by both paths, so all the geometry must be written before this point.
  writeShadow(START + DWGCTL);
}
