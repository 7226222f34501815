// The pictures of the drawing tests. Their display signatures are in the
// expected table, so every coordinate, colour, raster operation and drawing
// order here is part of the test.
#pragma once

#include <cstdint>

struct SoftPicture;

// Background and 48 lines of line kind `kind` (0..3) fanning to the centre.
void drawLinesPattern(uint32_t kind);
// Background and 22 trapezoids in four colour bands.
void drawTrapezoidsPattern();
// 16 bands, one per raster operation of 0x66666666 over 0xAAAAAAAA.
void drawRasterPattern();
// The closed-autoline picture, its centre square blitted over a grid.
void drawBlitPattern();
// The closed-autoline picture, its centre square dumped and loaded over a grid.
void drawImagePattern();
// Draws the picture `draw(argument)` draws, with the processor into
// `picture` (host memory) instead of with the engine. The drawing registers
// are set up as for the engine; no drawing is started.
void drawReference(SoftPicture& picture, void (*draw)(uint32_t), uint32_t argument);
