// The drawing engine's pixel pipeline: the surface of an operation, the
// clip, raster operations, plane mask and unit faults of each pixel, and
// rows written whole.
#include "bench/devices/orb/drawing_engine.h"

#include <algorithm>
#include <cassert>

#include "bench/devices/orb/engine_regs.h"

namespace bench {

namespace {

// `n` pixels of `B` bytes each, bits forced as the unit's faults say; the
// row's bytes and its values never overlap, so the loop goes several pixels
// a step.
template <uint32_t B>
void packRow(uint8_t* __restrict out, const uint32_t* __restrict values, uint32_t n, uint32_t keep, uint32_t force) {
  if constexpr (B == 3) {
    // A dword a pixel, its fourth byte the next pixel's first (written
    // next); the last pixel its three bytes alone.
    if (!n) return;
    for (size_t i = 0; i + 1 < n; ++i) storeLe(out + 3 * i, 4, (values[i] & keep) | force);
    engine_regs::putPixel<3>(out + 3 * (size_t{n} - 1), (values[n - 1] & keep) | force);
  } else {
    for (size_t i = 0; i < n; ++i) engine_regs::putPixel<B>(out + B * i, (values[i] & keep) | force);
  }
}

}  // namespace

using namespace engine_regs;

DrawingEngine::Surface DrawingEngine::surface() const {
  Surface s;
  static const uint32_t kBytes[4] = {1, 2, 4, 3};
  s.bytes = kBytes[maccess_ & 3];
  s.pixelMask = s.bytes == 4 ? ~0u : (1u << (8 * s.bytes)) - 1;
  s.pitch = regs_[PITCH] & w_.pitchMask;
  s.origin = regs_[YDSTORG] & 0xFFFFFF;
  if (w_.byteOrigins) {
    s.dstBase = regs_[DSTORG];
    s.srcBase = regs_[SRCORG];
  }
  s.planeMask = regs_[PLNWT];
  const uint32_t dwg = regs_[DWGCTL];
  s.rstr = ((dwg >> 4) & 7) == 1;
  s.bop = (dwg >> 16) & 0xF;
  s.transparent = dwg & kTransparent;
  s.transparentColour = regs_[BGCOLOR] & s.pixelMask;
  s.clipLeft = signExtend(regs_[CLIPLEFT], 12);
  s.clipRight = signExtend(regs_[CLIPRIGHT], 12);
  s.clipTop = signExtend(regs_[CLIPTOP], 24);
  s.clipBottom = signExtend(regs_[CLIPBOTTOM], 24);
  return s;
}

// Linear pixel address of pixel 0 of the first line (YDEST, or with ylin
// the line's address / 32).
int64_t DrawingEngine::firstLine() const {
  const int64_t y = signExtend(regs_[YDEST], 22);
  const bool ylin = regs_[PITCH] & 0x8000;
  return s_.origin + (ylin ? y * 32 : y * s_.pitch);
}

uint32_t DrawingEngine::loadPixel(uint32_t a) const {
  uint32_t v = 0;
  if (const uint8_t* p = w_.memory->span(a, s_.bytes)) {
    for (uint32_t k = 0; k < s_.bytes; ++k) v |= static_cast<uint32_t>(p[k]) << (8 * k);
    return v;
  }
  for (uint32_t k = 0; k < s_.bytes; ++k) v |= (w_.memory->read(a + k, 1) & 0xFF) << (8 * k);
  return v;
}

void DrawingEngine::writePixelBytes(uint32_t a, uint32_t value) {
  ++written_;
  value = (value & stuckAnd_) | stuckOr_;
  uint8_t out[4];
  if (s_.planeMask == ~0u) {
    // Every byte written whole: nothing of the cells is kept, none is read
    // (the memory still settles, as a look at it would).
    w_.memory->settle();
    for (uint32_t k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(value >> (8 * k));
    journal(a, out, s_.bytes, 0, true);
    return;
  }
  const uint8_t* p = w_.memory->span(a, s_.bytes);
  for (uint32_t k = 0; k < s_.bytes; ++k) {
    auto b = static_cast<uint8_t>(value >> (8 * k));
    const auto keep = static_cast<uint8_t>(~(s_.planeMask >> (8 * ((a + k) & 3))));
    if (keep) {
      const uint8_t old = p ? p[k] : static_cast<uint8_t>(w_.memory->read(a + k, 1));
      b = static_cast<uint8_t>((b & ~keep) | (old & keep));
    }
    out[k] = b;
  }
  journal(a, out, s_.bytes, 0, true);
}

void DrawingEngine::plot(int64_t x, int64_t line, uint32_t value) {
  ++touched_;
  if (x < s_.clipLeft || x > s_.clipRight || line < s_.clipTop || line > s_.clipBottom) return;
  const auto a = static_cast<uint32_t>(s_.dstBase + static_cast<uint64_t>(line + x) * s_.bytes);
  if (s_.rstr) {
    ++read_;
    value = (rop(s_.bop, value, loadPixel(a)) & ropAnd_) | ropOr_;
  }
  writePixelBytes(a, value & s_.pixelMask);
}

// The part of pixels x0 .. x1 - 1 of a line that lies inside the clip
// (empty for a line outside it). The pixels outside count as touched, as
// plot() counts them, without a step each: a span's edges can run far
// beyond any screen.
std::pair<int64_t, int64_t> DrawingEngine::clipSpan(int64_t x0, int64_t x1, int64_t line) {
  if (x1 <= x0) return {x0, x0};
  int64_t from = x0, to = x0;
  if (line >= s_.clipTop && line <= s_.clipBottom) {
    from = std::max(x0, s_.clipLeft);
    to = std::max(from, std::min(x1, s_.clipRight + 1));
  }
  touched_ += static_cast<uint64_t>((x1 - x0) - (to - from));
  return {from, to};
}

bool DrawingEngine::wholeRow(int64_t x0, int64_t line, uint32_t n) const {
  if (!n || line < s_.clipTop || line > s_.clipBottom || x0 < s_.clipLeft || x0 + n - 1 > s_.clipRight) return false;
  const uint64_t first = s_.dstBase + static_cast<uint64_t>(line + x0) * s_.bytes, bytes = uint64_t{n} * s_.bytes;
  if (!oneRun(first, bytes)) return false;
  // A raster operation or a plane mask needs what the row holds, as one run.
  return (!s_.rstr && s_.planeMask == ~0u) || w_.memory->span(static_cast<uint32_t>(first), static_cast<uint32_t>(bytes));
}

void DrawingEngine::plotRow(int64_t x0, int64_t line, const uint32_t* values, uint32_t n) {
  if (!wholeRow(x0, line, n)) {
    for (uint32_t i = 0; i < n; ++i) plot(x0 + i, line, values[i]);
    return;
  }
  const uint32_t bytes = s_.bytes, nb = n * bytes;
  const auto a = static_cast<uint32_t>(s_.dstBase + static_cast<uint64_t>(line + x0) * bytes);
  const uint8_t* old = s_.rstr || s_.planeMask != ~0u ? w_.memory->span(a, nb) : nullptr;
  assert(old || (!s_.rstr && s_.planeMask == ~0u));
  rowBytes_.resize(nb);
  uint8_t* out = rowBytes_.data();
  // Each pixel width without a step per byte; what the loop needs held in
  // locals (its byte stores could reach any member).
  const auto pack = [&]<uint32_t B>() {
    const uint32_t keep = s_.pixelMask & stuckAnd_, force = stuckOr_;
    if (!s_.rstr) return packRow<B>(out, values, n, keep, force);
    const uint32_t bop = s_.bop, ropAnd = ropAnd_, ropOr = ropOr_;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = (rop(bop, values[i], pixelAt(old + B * i, B)) & ropAnd) | ropOr;
      putPixel<B>(out + B * i, (v & keep) | force);
    }
  };
  switch (bytes) {
    case 4: pack.template operator()<4>(); break;
    case 3: pack.template operator()<3>(); break;
    case 2: pack.template operator()<2>(); break;
    default: pack.template operator()<1>(); break;
  }
  if (s_.planeMask != ~0u)
    for (uint32_t j = 0; j < nb; ++j) {
      const auto keep = static_cast<uint8_t>(~(s_.planeMask >> (8 * ((a + j) & 3))));
      rowBytes_[j] = static_cast<uint8_t>((rowBytes_[j] & ~keep) | (old[j] & keep));
    }
  touched_ += n;
  written_ += n;
  if (s_.rstr) read_ += n;
  journal(a, rowBytes_.data(), nb, 0, true);
}

// Pixels x0 .. x1 - 1 of one line in one colour.
void DrawingEngine::fillSpan(int64_t x0, int64_t x1, int64_t line, uint32_t value) {
  if (x1 <= x0) return;
  if (s_.rstr || s_.planeMask != ~0u || line < s_.clipTop || line > s_.clipBottom) {
    const auto [from, to] = clipSpan(x0, x1, line);
    const auto n = static_cast<uint32_t>(to - from);
    if (wholeRow(from, line, n)) {
      rowValues_.assign(n, value);
      plotRow(from, line, rowValues_.data(), n);
      return;
    }
    for (int64_t x = from; x < to; ++x) plot(x, line, value);
    return;
  }
  touched_ += static_cast<uint64_t>(x1 - x0);
  x0 = std::max(x0, s_.clipLeft);
  x1 = std::min(x1, s_.clipRight + 1);
  if (x1 <= x0) return;
  const auto a = static_cast<uint32_t>(s_.dstBase + static_cast<uint64_t>(line + x0) * s_.bytes);
  const auto n = static_cast<uint32_t>(x1 - x0) * s_.bytes;
  written_ += static_cast<uint64_t>(x1 - x0);
  value = (value & stuckAnd_) | stuckOr_;
  uint8_t pattern[4];
  for (uint32_t k = 0; k < s_.bytes; ++k) pattern[k] = static_cast<uint8_t>(value >> (8 * k));
  journal(a, pattern, n, s_.bytes, false);
}

uint32_t DrawingEngine::colourToPixel(uint32_t rgb) const { return colourIn(maccess_, rgb); }

}  // namespace bench
