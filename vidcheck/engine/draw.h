// Lines, autolines, filled trapezoids and rectangles drawn by the engine.
#pragma once

#include <cstdint>

// Fills lines yTop .. yBottom - 1 between the left edge xLeftTop..xLeftBottom
// and the right edge xRightTop..xRightBottom; kind 1 is a rectangle.
void drawTrap(uint32_t kind, uint32_t shading, int32_t xLeftTop, int32_t yTop, int32_t z0, int32_t xRightBottom,
              int32_t yBottom, int32_t z1, int32_t xLeftBottom, int32_t y2, int32_t xRightTop);

// Draws from (x0, y0) to (x1, y1): kind 0 line, 1 autoline (both open: the
// end point is not drawn), 2 line, 3 autoline (closed). Style 0 is solid.
void drawLine(uint32_t kind, uint32_t style, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1);
