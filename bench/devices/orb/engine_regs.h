// Drawing register indexes, DWGCTL fields and the bit helpers the files of
// the drawing engine share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/devices/orb/frame_buffer.h"

namespace bench::engine_regs {

// Drawing register indexes.
enum : uint32_t {
  DWGCTL = 0x00,
  MACCESS = 0x01,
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
  START = 0x40,
  MACCESS_COMMIT = 0x93,
  SRCORG = 0xAD,
  DSTORG = 0xAE,
};

// DWGCTL fields.
constexpr uint32_t kLinear = 1u << 7, kSolid = 1u << 11, kArZero = 1u << 12, kSignsZero = 1u << 13,
                   kShiftZero = 1u << 14, kTransparent = 1u << 30;
enum Opcode { kLineOpen = 0, kAutoOpen = 1, kLineClosed = 2, kAutoClosed = 3, kTrap = 4, kBlit = 8, kLoad = 9, kDump = 10 };

inline int64_t signExtend(uint32_t v, int bits) {
  const uint32_t m = bits == 32 ? ~0u : (1u << bits) - 1;
  v &= m;
  return (v & (1u << (bits - 1))) ? static_cast<int64_t>(v) - (int64_t{1} << bits) : static_cast<int64_t>(v);
}
inline int64_t s16(uint32_t v) { return signExtend(v, 16); }

// Bit (2s + d) of the raster operation is the result for source bit s and
// destination bit d.
inline uint32_t rop(uint32_t bop, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (bop & 1) r |= ~s & ~d;
  if (bop & 2) r |= ~s & d;
  if (bop & 4) r |= s & ~d;
  if (bop & 8) r |= s & d;
  return r;
}

// A colour 0xRRGGBB in the pixel format MACCESS selects.
inline uint32_t colourIn(uint32_t maccess, uint32_t rgb) {
  switch (maccess & 3) {
    case 0: return ((rgb >> 16) & 0xE0) | ((rgb >> 11) & 0x1C) | ((rgb >> 6) & 0x03);
    case 1:
      if (maccess & 0x80000000u) return ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x3E0) | ((rgb >> 3) & 0x1F);
      return ((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x7E0) | ((rgb >> 3) & 0x1F);
    default: return rgb & 0xFFFFFF;
  }
}

// A 5-6-5 colour widened to 0xRRGGBB.
inline uint32_t from565(uint32_t raw) { return (raw >> 11 & 0x1F) << 19 | (raw >> 5 & 0x3F) << 10 | (raw & 0x1F) << 3; }

// A pixel of `bytes` bytes (1 to 4), without a call per pixel.
inline uint32_t pixelAt(const uint8_t* p, uint32_t bytes) {
  switch (bytes) {
    case 4: return loadLe(p, 4);
    case 3: return p[0] | p[1] << 8 | p[2] << 16;
    case 2: return loadLe(p, 2);
    default: return loadLe(p, 1);
  }
}

// Stores the low `B` bytes of `v` at `p`, without a call per pixel.
template <uint32_t B>
inline void putPixel(uint8_t* p, uint32_t v) {
  if constexpr (B == 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  } else {
    storeLe(p, B, v);
  }
}

// `bits` bits of a little-endian word stream from bit `at` on.
inline uint32_t streamBits(const std::vector<uint32_t>& words, uint64_t at, uint32_t bits) {
  uint32_t v = 0;
  for (uint32_t got = 0; got < bits;) {
    const uint64_t p = at + got;
    const uint32_t inWord = static_cast<uint32_t>(p % 32), take = std::min(bits - got, 32 - inWord);
    const uint32_t part = static_cast<uint32_t>((uint64_t{words[p / 32]} >> inWord) & ((uint64_t{1} << take) - 1));
    v |= part << got;
    got += take;
  }
  return v;
}


// A byte address of the surface taken modulo 2^32, as plot() takes each.
inline bool oneRun(uint64_t firstByte, uint64_t bytes) { return (firstByte & 0xFFFFFFFFu) + bytes <= (1ull << 32); }

}  // namespace bench::engine_regs
