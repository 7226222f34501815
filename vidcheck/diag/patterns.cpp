/*
 * Draws the test pictures at the current board's resolution from lines, trapezoids, rectangles and
 * 50 x 50 copies. Each of these goes to the engine or, while `reference` is set, to its processor
 * counterpart, so both routes share the same coordinates. The geSet calls are made on both routes,
 * because the processor versions take their colour, raster operation and clipping from the
 * register shadow. The blit and image pictures draw the line fans first, then spread the centre
 * square over a grid that leaves that square untouched.
 */
#include "vidcheck/diag/patterns.h"

#include "vidcheck/board/board.h"
#include "vidcheck/diag/reference.h"
#include "vidcheck/engine/blit.h"
#include "vidcheck/engine/draw.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/platform/msg.h"

namespace {

// Set while a reference picture is drawn by the processor instead of the engine.
SoftPicture* reference = nullptr;

void trap(uint32_t kind, int32_t xLeftTop, int32_t yTop, int32_t xRightBottom, int32_t yBottom, int32_t xLeftBottom,
          int32_t xRightTop) {
  if (reference) softTrap(*reference, kind, xLeftTop, yTop, xRightBottom, yBottom, xLeftBottom, xRightTop);
  else drawTrap(kind, 0, xLeftTop, yTop, 0, xRightBottom, yBottom, 0, xLeftBottom, 0, xRightTop);
}

// Kind 1 keeps both edges vertical. x1 and y1 lie just outside the fill, so (0, 0, X, Y) ends at
// column X - 1 and row Y - 1.
void rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { trap(1, x0, y0, x1, y1, x0, x1); }

int32_t screenX() { return static_cast<int32_t>(currentBoard->xRes); }
int32_t screenY() { return static_cast<int32_t>(currentBoard->yRes); }

// A coordinate of the trapezoid table: size x num / den + add.
struct Term {
  int32_t num, den, add;
  // Multiplies before dividing so that the fraction survives integer arithmetic: {7, 16, 2} at
  // size 640 gives 4480 / 16 + 2 = 282.
  int32_t of(int32_t size) const { return size * num / den + add; }
};

struct Trapezoid {
  uint32_t colour;
  Term yTop, yBottom, xLeftTop, xRightTop, xLeftBottom, xRightBottom;
};

constexpr Term Z{0, 1, 0};
// Neighbours are kept 2 apart: at X = 640 the first top edge ends at 80 and the second starts at
// 82. Rows of one colour stay together because the drawing loop sets the colour when it changes.
const Trapezoid kTrapezoids[22] = {
    {0xFF0000, Z, {1, 4, 0}, Z, {1, 8, 0}, Z, Z},
    {0xFF0000, Z, {1, 4, 0}, {1, 8, 2}, {7, 16, 0}, {0, 1, 2}, {3, 8, 0}},
    {0xFF0000, Z, {1, 4, 0}, {7, 16, 2}, {3, 4, 0}, {3, 8, 2}, {13, 16, 0}},
    {0xFF0000, Z, {1, 4, 0}, {3, 4, 2}, {1, 1, 0}, {13, 16, 2}, {1, 1, 0}},
    {0x00FF00, {1, 4, 2}, {1, 2, 0}, Z, Z, Z, {7, 16, 0}},
    {0x00FF00, {1, 4, 2}, {1, 2, 0}, {0, 1, 2}, {9, 16, 0}, {7, 16, 2}, {7, 16, 2}},
    {0x00FF00, {1, 4, 2}, {1, 2, 0}, {9, 16, 2}, {9, 16, 2}, {7, 16, 4}, {11, 16, 0}},
    {0x00FF00, {1, 4, 2}, {1, 2, 0}, {9, 16, 4}, {1, 1, -6}, {11, 16, 2}, {11, 16, 2}},
    {0x00FF00, {1, 4, 2}, {1, 2, 0}, {1, 1, -4}, {1, 1, -2}, {11, 16, 4}, {15, 16, 0}},
    {0x00FF00, {1, 4, 2}, {1, 2, 0}, {1, 1, 0}, {1, 1, 0}, {15, 16, 2}, {1, 1, 0}},
    {0x0000FF, {1, 2, 2}, {3, 4, 0}, Z, {5, 16, 0}, Z, Z},
    {0x0000FF, {1, 2, 2}, {3, 4, 0}, {5, 16, 2}, {1, 2, 0}, {0, 1, 2}, {1, 4, 0}},
    {0x0000FF, {1, 2, 2}, {3, 4, 0}, {1, 2, 2}, {1, 2, 2}, {1, 4, 2}, {7, 16, 0}},
    {0x0000FF, {1, 2, 2}, {3, 4, 0}, {1, 2, 4}, {1, 2, 4}, {7, 16, 2}, {1, 1, -2}},
    {0x0000FF, {1, 2, 2}, {3, 4, 0}, {1, 2, 6}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
    {0xFFFFFF, {3, 4, 2}, {15, 16, 0}, Z, {3, 8, 0}, Z, Z},
    {0xFFFFFF, {3, 4, 2}, {15, 16, 0}, {3, 8, 2}, {3, 8, 2}, {0, 1, 2}, {3, 16, 0}},
    {0xFFFFFF, {3, 4, 2}, {15, 16, 0}, {3, 8, 4}, {3, 8, 4}, {3, 16, 2}, {5, 8, 0}},
    {0xFFFFFF, {3, 4, 2}, {15, 16, 0}, {3, 8, 6}, {1, 2, 0}, {5, 8, 2}, {3, 4, 0}},
    {0xFFFFFF, {3, 4, 2}, {15, 16, 0}, {1, 2, 2}, {1, 1, -2}, {3, 4, 2}, {3, 4, 2}},
    {0xFFFFFF, {3, 4, 2}, {15, 16, 0}, {1, 1, 0}, {1, 1, 0}, {3, 4, 4}, {1, 1, 0}},
    {0xFFFFFF, {15, 16, 2}, {1, 1, 0}, Z, {1, 1, 0}, Z, {1, 1, 0}},
};

void background() {
  geResetRegs();
  geSetScaleColor(0x444444, 0);
  rectangle(0, 0, screenX(), screenY());
}

// Calls `square(i, j)` for every 50 x 50 square of the grid but the nine
// round the centre, where the source lies.
template <typename F>
void forGridSquares(F square) {
  const int32_t X = screenX(), Y = screenY();
  for (int32_t i = 0; i <= X / 50; ++i)
    for (int32_t j = 0; j <= Y / 50; ++j) {
      // At 640 x 480 this skips i = 5..7 and j = 3..5, pixels 250..399 by 150..299, which enclose
      // the source at 295..344 by 215..264. A copy landing on the source would change what later
      // squares receive.
      const bool centre = X / 100 - 1 <= i && i <= X / 100 + 1 && Y / 100 - 1 <= j && j <= Y / 100 + 1;
      if (!centre) square(i, j);
    }
}

}  // namespace

void drawLinesPattern(uint32_t kind) {
  traceMsg(1, "drawLinesPattern(%d)\n", kind);
  const int32_t X = screenX(), Y = screenY();
  background();
  geResetRegs();
  auto line = [kind](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (reference) softLine(*reference, kind, x0, y0, x1, y1);
    else drawLine(kind, 0, x0, y0, 0, x1, y1, 0);
  };
  geSetScaleColor(0xFF0000, 0);
  // The index ranges give each screen corner to one fan: this one runs 0..11 and leaves (X, 0) to
  // the next, while the last two run 1..12. The inner ends move one pixel per line along a
  // 12-pixel square round the centre.
  for (int32_t i = 0; i <= 11; ++i) line(i * X / 12, 0, X / 2 + i - 6, Y / 2 - 6);
  geSetScaleColor(0x00FF00, 0);
  for (int32_t i = 0; i <= 11; ++i) line(X, i * Y / 12, X / 2 + 6, Y / 2 + i - 6);
  geSetScaleColor(0x0000FF, 0);
  for (int32_t i = 1; i <= 12; ++i) line(i * X / 12, Y, X / 2 + i - 6, Y / 2 + 6);
  geSetScaleColor(0xFFFFFF, 0);
  for (int32_t i = 1; i <= 12; ++i) line(0, i * Y / 12, X / 2 - 6, Y / 2 + i - 6);
}

void drawTrapezoidsPattern() {
  traceMsg(1, "drawTrapezoidsPattern()\n");
  const int32_t X = screenX(), Y = screenY();
  background();
  geResetRegs();
  uint32_t colour = 0;
  for (const Trapezoid& t : kTrapezoids) {
    if (t.colour != colour) geSetScaleColor(colour = t.colour, 0);
    trap(0, t.xLeftTop.of(X), t.yTop.of(Y), t.xRightBottom.of(X), t.yBottom.of(Y), t.xLeftBottom.of(X),
         t.xRightTop.of(X));
  }
}

void drawRasterPattern() {
  traceMsg(1, "drawRasterPattern()\n");
  const int32_t X = screenX(), Y = screenY();
  geResetRegs();
  geSetColors(0xAAAAAAAA, 0);
  rectangle(0, 0, X, Y);
  // Access type 1 makes the fill combine with the pixels already there; without it the raster
  // operation would not show.
  geSetAtype(1);
  geSetColors(0x66666666, 0);
  // The nibbles 6 and A pair source and destination bits in all four ways, so the 16 operations
  // give 16 different results: operation 6, exclusive or, turns 0110 and 1010 into 1100.
  for (int32_t bop = 0; bop < 16; ++bop) {
    geSetBop(static_cast<uint32_t>(bop));
    rectangle(0, bop * Y / 16, X, (bop + 1) * Y / 16);
  }
}

void drawBlitPattern() {
  traceMsg(1, "drawBlitPattern()\n");
  const int32_t X = screenX(), Y = screenY();
  drawLinesPattern(3);
  geResetRegs();
  geSetBLin(0);
  geSetSgn(0);
  const auto cx = static_cast<uint32_t>(X / 2 - 25), cy = static_cast<uint32_t>(Y / 2 - 25);
  forGridSquares([&](int32_t i, int32_t j) {
    const auto x = static_cast<uint32_t>(i * 50), y = static_cast<uint32_t>(j * 50);
    if (reference) softCopy(*reference, cx, cy, x, y, 50, 50);
    else doBlit(0, cx, cy, x, y, 50, 50);
  });
}

void drawImagePattern() {
  traceMsg(1, "drawImagePattern()\n");
  const int32_t X = screenX(), Y = screenY();
  drawLinesPattern(3);
  geResetRegs();
  forGridSquares([&](int32_t i, int32_t j) {
    if (reference) {  // the square goes to host memory and back unchanged
      softCopy(*reference, static_cast<uint32_t>(X / 2 - 25), static_cast<uint32_t>(Y / 2 - 25),
               static_cast<uint32_t>(i * 50), static_cast<uint32_t>(j * 50), 50, 50);
      return;
    }
    // The load names no source of its own, so the dump has to come before it.
    doIdump(7, X / 2 - 25, Y / 2 - 25, X / 2 + 25, Y / 2 + 25);
    doIload(0, 0, 0xC, 2, i * 50, j * 50, i * 50 + 50, j * 50 + 50);
  });
}

void drawReference(SoftPicture& picture, void (*draw)(uint32_t), uint32_t argument) {
  reference = &picture;
  draw(argument);
  reference = nullptr;
}
