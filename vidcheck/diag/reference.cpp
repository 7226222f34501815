#include "vidcheck/diag/reference.h"

#include "vidcheck/board/board.h"
#include "vidcheck/display/dac.h"
#include "vidcheck/engine/regs.h"

namespace {

constexpr uint32_t ATYPE_RSTR = 1;

uint32_t storedMask(uint32_t pw) {
  switch (pw) {
    case 8: return 0xFF;
    case 15:
    case 16: return 0xFFFF;
    case 24: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
  }
}

// Bit (2s + d) of the raster operation, for every bit of the two words.
uint32_t rasterOp(uint32_t bop, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (bop & 1) r |= ~s & ~d;
  if (bop & 2) r |= ~s & d;
  if (bop & 4) r |= s & ~d;
  if (bop & 8) r |= s & d;
  return r;
}

// Writes pixel (x, y) as a solid operation does: the foreground colour
// combined with the destination by the access type, under the plane mask,
// inside the clip rectangle.
void plot(SoftPicture& p, int32_t x, int32_t y) {
  const auto left = static_cast<int32_t>(shadowOf(CLIPLEFT)), right = static_cast<int32_t>(shadowOf(CLIPRIGHT));
  if (x < left || x > right || y < 0 || y >= static_cast<int32_t>(p.height)) return;
  const int64_t at = int64_t{y} * p.pitch + x;
  if (at < 0 || at >= static_cast<int64_t>(p.pixels.size())) return;
  const uint32_t dwg = shadowOf(DWGCTL), mask = storedMask(p.pw) & shadowOf(PLNWT);
  const uint32_t fg = shadowOf(FGCOLOR), old = p.pixels[static_cast<size_t>(at)];
  const uint32_t value = ((dwg >> 4) & 7) == ATYPE_RSTR ? rasterOp((dwg >> 16) & 0xF, fg, old) : fg;
  p.pixels[static_cast<size_t>(at)] = (value & mask) | (old & ~mask & storedMask(p.pw));
}

int32_t sext16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// One edge of a trapezoid: x, error term, step and line count as the
// program loads them, and the direction of its sign bit.
struct Edge {
  int32_t x, error, step, count, direction;
  void next() {
    while (error < 0) {
      x += direction;
      error += count;
    }
    error += step;
  }
};

// The edge terms drawTrap loads for an edge from xTop to xBottom over dy lines.
Edge edgeOf(int32_t xTop, int32_t xBottom, int32_t dy) {
  const int32_t d = static_cast<int16_t>(xBottom - xTop);
  if (d < 0) return {xTop, sext16(static_cast<uint32_t>(d + dy - 1)), d, dy, -1};
  return {xTop, -d, -d, dy, 1};
}

}  // namespace

uint32_t bytesPerPixel(uint32_t pw) { return pw == 8 ? 1 : pw <= 16 ? 2 : pw == 24 ? 3 : 4; }

SoftPicture newSoftPicture() {
  const BoardConfig& b = *currentBoard;
  SoftPicture p;
  p.width = b.xRes;
  p.height = b.yRes;
  p.pitch = b.pitch;
  p.pw = b.pw;
  p.pixels.assign(static_cast<size_t>(p.pitch) * p.height, 0);
  return p;
}

void softLine(SoftPicture& p, uint32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The terms a program loads for a line, and those the engine derives for
  // an autoline: the same.
  const int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const bool xMajor = dx >= dy, up = y1 < y0;
  const int32_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  const int32_t ar0 = 2 * minor, ar2 = 2 * minor - 2 * major;
  int32_t error = 2 * minor - major - (up ? 1 : 0);
  const int32_t sx = x1 < x0 ? -1 : 1, sy = up ? -1 : 1;
  const bool closed = kind == 2 || kind == 3;
  int32_t x = x0, y = y0;
  for (int32_t n = major + (closed ? 1 : 0); n > 0; --n) {
    plot(p, x, y);
    if (error >= 0) {
      if (xMajor) y += sy;
      else x += sx;
      error += ar2;
    } else {
      error += ar0;
    }
    if (xMajor) x += sx;
    else y += sy;
  }
}

void softTrap(SoftPicture& p, uint32_t kind, int32_t xLeftTop, int32_t yTop, int32_t xRightBottom, int32_t yBottom,
              int32_t xLeftBottom, int32_t xRightTop) {
  const int32_t dy = static_cast<int16_t>(static_cast<int16_t>(yBottom) - static_cast<int16_t>(yTop));
  if (dy <= 0) return;
  Edge left = edgeOf(xLeftTop, xLeftBottom, dy), right = edgeOf(xRightTop, xRightBottom, dy);
  for (int32_t y = yTop; y < yTop + dy; ++y) {
    for (int32_t x = left.x; x < right.x; ++x) plot(p, x, y);
    if (kind == 1) continue;  // a rectangle: the edges stay where they start
    left.next();
    right.next();
  }
}

void softCopy(SoftPicture& p, uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width,
              uint32_t height) {
  const auto left = static_cast<int64_t>(shadowOf(CLIPLEFT)), right = static_cast<int64_t>(shadowOf(CLIPRIGHT));
  // Every source pixel is read before any is overwritten.
  std::vector<uint32_t> source(static_cast<size_t>(width) * height, 0);
  for (uint32_t j = 0; j < height; ++j)
    for (uint32_t i = 0; i < width; ++i)
      if (const uint64_t from = (uint64_t{srcY} + j) * p.pitch + srcX + i; from < p.pixels.size())
        source[static_cast<size_t>(j) * width + i] = p.pixels[from];
  for (uint32_t j = 0; j < height; ++j)
    for (uint32_t i = 0; i < width; ++i) {
      const int64_t x = int64_t{dstX} + i, y = int64_t{dstY} + j;
      if (x < left || x > right || y >= p.height) continue;
      if (const auto to = static_cast<uint64_t>(y) * p.pitch + static_cast<uint64_t>(x); to < p.pixels.size())
        p.pixels[to] = source[static_cast<size_t>(j) * width + i];
    }
}

std::vector<uint32_t> packedLine(const SoftPicture& p, uint32_t y) {
  const uint32_t bpp = bytesPerPixel(p.pw);
  std::vector<uint32_t> words((p.width * bpp + 3) / 4, 0);
  for (uint32_t x = 0; x < p.width; ++x) {
    const uint32_t v = p.pixels[static_cast<size_t>(y) * p.pitch + x];
    for (uint32_t k = 0; k < bpp; ++k) {
      const uint32_t at = x * bpp + k;
      words[at / 4] |= ((v >> (8 * k)) & 0xFF) << (8 * (at % 4));
    }
  }
  return words;
}

uint32_t standardColour(uint32_t pw, uint32_t v) {
  switch (pw) {
    case 8: {
      static DacEntry table[256];
      static bool built = false;
      if (!built) buildLutStd(table, 8, 11), built = true;
      const DacEntry& e = table[v & 0xFF];
      return uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue;
    }
    case 15: return ((v >> 10) & 0x1F) << 19 | ((v >> 5) & 0x1F) << 11 | (v & 0x1F) << 3;
    case 16: return ((v >> 11) & 0x1F) << 19 | ((v >> 5) & 0x3F) << 10 | (v & 0x1F) << 3;
    default: return v & 0xFFFFFF;
  }
}

std::array<uint32_t, 24> modelPlaneCrcs(const SoftPicture& p) {
  // The 16 CRC bits of all 24 planes side by side: bit s of reg[(base + j)
  // & 15] is bit j of plane s's CRC, so a shift only moves `base`.
  uint32_t reg[16] = {};
  uint32_t base = 0;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t d = standardColour(p.pw, p.pixels[static_cast<size_t>(y) * p.pitch + x]);
      const uint32_t feedback = reg[(base + 15) & 15] ^ d;
      base = (base - 1) & 15;  // bit j becomes bit j + 1; the old bit 15 is gone
      reg[base] = feedback;    // bit 0, then taps 5 and 12 of 0x1021
      reg[(base + 5) & 15] ^= feedback;
      reg[(base + 12) & 15] ^= feedback;
    }
  std::array<uint32_t, 24> crcs{};
  // A capture rebuilds the bit-reversed CRC: CRC bit j lands at bit 15 - j.
  for (uint32_t s = 0; s < 24; ++s)
    for (uint32_t j = 0; j < 16; ++j) crcs[s] |= ((reg[(base + j) & 15] >> s) & 1) << (15 - j);
  return crcs;
}

std::vector<uint32_t> pixelBitsOfPlane(uint32_t pw, uint32_t s) {
  const uint32_t bits = pw == 32 ? 24 : pw == 15 ? 15 : pw;
  std::vector<uint32_t> out;
  const uint32_t values = pw <= 16 ? 1u << (pw == 15 ? 16 : pw) : 0;
  for (uint32_t j = 0; j < bits; ++j) {
    bool reaches = false;
    if (!values) reaches = j == s;
    for (uint32_t v = 0; v < values && !reaches; ++v)
      reaches = ((standardColour(pw, v) ^ standardColour(pw, v ^ (1u << j))) >> s) & 1;
    if (reaches) out.push_back(j);
  }
  return out;
}
