// The reference picture: a drawing test's picture drawn by the processor
// from the engine's drawing rules, in host memory, and the display
// signature the DAC would give of it through the standard palette.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The visible surface of the current mode as the engine addresses it: line y
// starts at pixel y x pitch; a pixel holds the low `pw` bits of its word.
struct SoftPicture {
  uint32_t width = 0, height = 0, pitch = 0, pw = 8;
  std::vector<uint32_t> pixels;  // pitch x height pixels
};

// An empty picture the size and pixel width of the current mode.
SoftPicture newSoftPicture();
// Bytes per pixel in the frame buffer (1, 2, 3 or 4).
uint32_t bytesPerPixel(uint32_t pw);

// The engine's operations, drawn by the processor with the colour, raster
// operation, access type, plane mask and clip rectangle held in the drawing
// registers' shadow (the values the engine would have used).
void softLine(SoftPicture& p, uint32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void softTrap(SoftPicture& p, uint32_t kind, int32_t xLeftTop, int32_t yTop, int32_t xRightBottom, int32_t yBottom,
              int32_t xLeftBottom, int32_t xRightTop);
// Copies the width x height rectangle at (srcX, srcY) to (dstX, dstY); the
// destination is clipped.
void softCopy(SoftPicture& p, uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
              uint32_t height);

// Line y's visible pixels as frame-buffer bytes, padded to whole dwords.
std::vector<uint32_t> packedLine(const SoftPicture& p, uint32_t y);

// The 24-bit colour a pixel value leaves the standard palette with.
uint32_t standardColour(uint32_t pw, uint32_t pixel);
// The 24 values a capture of each colour bit s (0..23: blue 0-7, green 8-15,
// red 16-23) would rebuild for this picture through the standard palette.
std::array<uint32_t, 24> modelPlaneCrcs(const SoftPicture& p);
// For colour bit s, the pixel bits that reach it through the standard palette.
std::vector<uint32_t> pixelBitsOfPlane(uint32_t pw, uint32_t s);
