// The drawing engine's lines, autolines, trapezoids and blits.
#include "bench/devices/orb/drawing_engine.h"

#include <algorithm>

#include "bench/devices/orb/engine_regs.h"

namespace bench {

using namespace engine_regs;

// Draws `pixels` pixels from (x, line), stepping as the error term says:
// draw; when the error is 0 or more step along the minor axis and add AR2,
// otherwise add AR0; then step along the major axis.
void DrawingEngine::drawLine(int64_t x, int64_t line, bool xMajor, int xStep, int yStep, int64_t err, int64_t ar0,
                             int64_t ar2, uint32_t pixels) {
  const uint32_t dwg = regs_[DWGCTL];
  const bool solid = dwg & kSolid;
  const uint32_t fg = regs_[FGCOLOR], bg = regs_[BGCOLOR];
  // A styled line takes bit `count` of the 128-bit style for each pixel,
  // counting down and starting again at the style length.
  const uint32_t shift = (dwg & kShiftZero) ? 0 : regs_[PATSHIFT];
  uint32_t count = shift & 0x7F;
  const uint32_t length = (shift >> 16) & 0x7F;
  for (uint32_t i = 0; i < pixels; ++i) {
    if (solid) {
      plot(x, line, fg);
    } else {
      const bool on = (regs_[PATTERN0 + count / 32] >> (count % 32)) & 1;
      if (on) plot(x, line, fg);
      else if (!s_.transparent) plot(x, line, bg);
      else ++touched_;
      count = count == 0 ? length : count - 1;
    }
    if (err >= 0) {
      if (xMajor) line += yStep;
      else x += xStep;
      err += ar2;
    } else {
      err += ar0;
    }
    if (xMajor) x += xStep;
    else line += yStep;
  }
}

// Pixels of a line of `len` steps: the end point is drawn on closed lines
// only, unless a fault drops or draws it.
uint32_t DrawingEngine::pixelsOf(uint32_t len, bool closed) const {
  if (closed) return endPoint_ < 0 ? len : len + 1;
  return endPoint_ > 0 ? len + 1 : len;
}

void DrawingEngine::line() {
  const uint32_t dwg = regs_[DWGCTL];
  const uint32_t signs = (dwg & kSignsZero) ? 0 : regs_[SIGNS];
  const bool arZero = dwg & kArZero;
  const int64_t ar0 = arZero ? 0 : signExtend(regs_[AR0], 24), ar1 = arZero ? 0 : signExtend(regs_[AR1], 24),
                ar2 = arZero ? 0 : signExtend(regs_[AR2], 24);
  const uint32_t len = regs_[LEN] & 0xFFFF;
  const bool closed = (dwg & 0xF) == kLineClosed;
  const int yStep = static_cast<int>(s_.pitch) * ((signs & 4) ? -1 : 1);
  drawLine(s16(regs_[XDEST]), firstLine(), signs & 1, (signs & 2) ? -1 : 1, yStep, ar1, ar0, ar2,
           pixelsOf(len, closed));
}

// The same terms a program computes for a line, from the two end points.
// On chips with the continuation latch, an autoline after another starts
// where that one ended.
void DrawingEngine::autoline() {
  const uint32_t from = autolineLatched_ ? autolineEnd_ : regs_[XYSTART];
  if (w_.quirks.autolineLatch) {
    autolineLatched_ = true;
    autolineEnd_ = regs_[XYSTOP];
  }
  const int64_t x0 = s16(from), y0 = s16(from >> 16);
  const int64_t x1 = s16(regs_[XYSTOP]), y1 = s16(regs_[XYSTOP] >> 16);
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const bool xMajor = dx >= dy, up = y1 < y0;
  const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  const bool closed = (regs_[DWGCTL] & 0xF) == kAutoClosed;
  const int yStep = static_cast<int>(s_.pitch) * (up ? -1 : 1);
  drawLine(x0, s_.origin + y0 * s_.pitch, xMajor, x1 < x0 ? -1 : 1, yStep, 2 * minor - major - (up ? 1 : 0),
           2 * minor, 2 * minor - 2 * major, pixelsOf(static_cast<uint32_t>(major), closed));
}

// LEN lines from YDEST down, each filled from its left edge (included) to its
// right edge (excluded); then each edge moves while its error is negative,
// and its error grows by its step.
void DrawingEngine::trapezoid() {
  const uint32_t dwg = regs_[DWGCTL];
  const bool arZero = dwg & kArZero;
  const uint32_t signs = (dwg & kSignsZero) ? 0 : regs_[SIGNS];
  auto ar = [&](uint32_t r, int bits) { return arZero ? 0 : signExtend(regs_[r], bits); };
  struct Edge {
    int64_t x, err, count, step;
    int dir;
    void move() {
      if (err < 0 && count > 0) {
        const int64_t n = (-err + count - 1) / count;
        x += dir * n;
        err += n * count;
      }
      err += step;
    }
  };
  Edge left{s16(regs_[FILLLEFT]), ar(AR1, 24), ar(AR0, 24), ar(AR2, 24), (signs & 2) ? -1 : 1};
  Edge right{s16(regs_[FILLRIGHT]), ar(AR4, 24), ar(AR6, 24), ar(AR5, 18), (signs & 0x20) ? -1 : 1};
  const bool solid = dwg & kSolid;
  const uint32_t fg = regs_[FGCOLOR], bg = regs_[BGCOLOR];
  const uint64_t pattern = regs_[PATTERN0] | static_cast<uint64_t>(regs_[PATTERN0 + 1]) << 32;
  int64_t line = firstLine(), y = signExtend(regs_[YDEST], 22);
  const uint32_t lines = regs_[LEN] & 0xFFFF;
  for (uint32_t k = 0; k < lines && !pastHorizon(); ++k, ++y, line += s_.pitch) {
    const int64_t end = right.x + endPoint_;
    if (solid) {
      fillSpan(left.x, end, line, fg);
    } else if (!s_.transparent && end > left.x && wholeRow(left.x, line, static_cast<uint32_t>(end - left.x))) {
      // An 8 x 8 pattern: bit (y mod 8) x 8 + (x mod 8) of PATTERN0..1.
      rowValues_.resize(static_cast<size_t>(end - left.x));
      const auto bits = static_cast<uint8_t>(pattern >> ((y & 7) << 3));
      for (int64_t x = left.x; x < end; ++x) rowValues_[static_cast<size_t>(x - left.x)] = (bits >> (x & 7)) & 1 ? fg : bg;
      plotRow(left.x, line, rowValues_.data(), static_cast<uint32_t>(end - left.x));
    } else {
      const auto [from, to] = clipSpan(left.x, end, line);
      for (int64_t x = from; x < to; ++x) {
        if ((pattern >> (((y & 7) << 3) | (x & 7))) & 1) plot(x, line, fg);
        else if (!s_.transparent) plot(x, line, bg);
        else ++touched_;
      }
    }
    left.move();
    right.move();
  }
}

// LEN lines FILLLEFT..FILLRIGHT wide from the linear source address AR3 (AR5
// from one source line to the next) to (FILLLEFT, YDEST); SIGNS bit 0 copies
// right to left, bit 2 bottom to top.
void DrawingEngine::blit() {
  const uint32_t dwg = regs_[DWGCTL];
  const uint32_t signs = (dwg & kSignsZero) ? 0 : regs_[SIGNS];
  const bool arZero = dwg & kArZero;
  const int64_t left = s16(regs_[FILLLEFT]), right = s16(regs_[FILLRIGHT]);
  const bool rightToLeft = signs & 1, bottomUp = signs & 4;
  int64_t src = arZero ? 0 : signExtend(regs_[AR3], 24);
  const int64_t srcStep = arZero ? 0 : signExtend(regs_[AR5], 18);
  int64_t line = firstLine();
  const int64_t lineStep = bottomUp ? -static_cast<int64_t>(s_.pitch) : s_.pitch;
  const uint32_t lines = regs_[LEN] & 0xFFFF;
  if (w_.quirks.rplBlitFills && ((dwg >> 4) & 7) == 0) {
    // These chips fill a replace blit's destination with the foreground colour.
    for (uint32_t k = 0; k < lines && !pastHorizon(); ++k, line += lineStep) {
      const auto [from, to] = clipSpan(left, right + 1, line);
      for (int64_t x = from; x < to; ++x) plot(x, line, regs_[FGCOLOR]);
    }
    return;
  }
  const auto n = static_cast<uint32_t>(std::max<int64_t>(right - left + 1, 0));
  for (uint32_t k = 0; k < lines && !pastHorizon(); ++k, src += srcStep, line += lineStep) {
    if (rightToLeft ? blitRowBackwards(src, right, line, n) : blitRow(src, left, line, n)) continue;
    // Source pixels whose destination lies outside the clip are read and
    // touched without drawing anything: counted, not walked.
    const auto [x0, x1] = clipSpan(left, right + 1, line);
    if (right >= left) read_ += static_cast<uint64_t>((right - left + 1) - (x1 - x0));
    const int64_t first = rightToLeft ? right - (x1 - 1) : x0 - left;
    for (int64_t i = first; i < first + (x1 - x0); ++i) {
      const int64_t from = rightToLeft ? src - i : src + i;
      const uint32_t v = loadPixel(static_cast<uint32_t>(s_.srcBase + static_cast<uint64_t>(from) * s_.bytes));
      ++read_;
      if (s_.transparent && v == s_.transparentColour) {
        ++touched_;
        continue;
      }
      plot(rightToLeft ? right - i : left + i, line, v);
    }
  }
}

// A left-to-right row of a blit copied whole: its source one run of plain
// memory apart from its destination (so that no pixel reads one the row
// wrote), nothing transparent.
bool DrawingEngine::blitRow(int64_t src, int64_t left, int64_t line, uint32_t n) {
  if (s_.transparent || !wholeRow(left, line, n) || !w_.memory->plain()) return false;
  const uint32_t bytes = s_.bytes, nb = n * bytes;
  const uint64_t from = s_.srcBase + static_cast<uint64_t>(src) * bytes;
  if (!oneRun(from, nb)) return false;
  const auto srcA = static_cast<uint32_t>(from);
  const auto dstA = static_cast<uint32_t>(s_.dstBase + static_cast<uint64_t>(line + left) * bytes);
  if (srcA < dstA + nb && dstA < srcA + nb) return false;
  const uint8_t* p = w_.memory->span(srcA, nb);
  if (!p) return false;
  read_ += n;
  rowValues_.resize(n);
  uint32_t* const values = rowValues_.data();
  // Each pixel width in a loop of its own, several pixels a step.
  const auto unpack = [&]<uint32_t B>() {
    for (size_t i = 0; i < n; ++i) values[i] = pixelAt(p + B * i, B);
  };
  switch (bytes) {
    case 4: unpack.template operator()<4>(); break;
    case 3: unpack.template operator()<3>(); break;
    case 2: unpack.template operator()<2>(); break;
    default: unpack.template operator()<1>(); break;
  }
  plotRow(left, line, values, n);
  return true;
}

// A right-to-left row of a blit whose source and destination are runs of
// plain memory apart from each other, nothing transparent: pixel by pixel
// as plot() draws them (each its own journal entry, as the addresses fall),
// without looking either pixel up again.
bool DrawingEngine::blitRowBackwards(int64_t src, int64_t right, int64_t line, uint32_t n) {
  if (s_.transparent || !n || !w_.memory->plain()) return false;
  const int64_t left = right - (n - 1);
  if (line < s_.clipTop || line > s_.clipBottom || left < s_.clipLeft || right > s_.clipRight) return false;
  const uint32_t bytes = s_.bytes, nb = n * bytes;
  const uint64_t from = s_.srcBase + static_cast<uint64_t>(src - (n - 1)) * bytes;
  const uint64_t to = s_.dstBase + static_cast<uint64_t>(line + left) * bytes;
  if (!oneRun(from, nb) || !oneRun(to, nb)) return false;
  const auto srcA = static_cast<uint32_t>(from), dstA = static_cast<uint32_t>(to);
  if (srcA < dstA + nb && dstA < srcA + nb) return false;
  const uint8_t* source = w_.memory->span(srcA, nb);
  const uint8_t* target = w_.memory->span(dstA, nb);
  if (!source || !target) return false;
  // Each pixel is its own journal entry, as plot() would make it; the row's
  // bytes are put together first (in address order) and journalled at once.
  rowBytes_.resize(nb);
  const uint64_t step = kPixelNs + (s_.rstr ? 2 : 1) * kReadNs, firstWork = workSoFar() + step;
  const auto copy = [&]<uint32_t B>() {
    for (size_t i = n; i-- > 0;) {
      const size_t at = i * B;
      uint32_t v = pixelAt(source + at, B);
      if (s_.rstr) v = (rop(s_.bop, v, pixelAt(target + at, B)) & ropAnd_) | ropOr_;
      uint8_t* out = rowBytes_.data() + at;
      putPixel<B>(out, (v & s_.pixelMask & stuckAnd_) | stuckOr_);
      if (s_.planeMask != ~0u)
        for (uint32_t k = 0; k < B; ++k) {
          const auto keep = static_cast<uint8_t>(~(s_.planeMask >> (8 * ((dstA + at + k) & 3))));
          out[k] = static_cast<uint8_t>((out[k] & ~keep) | (target[at + k] & keep));
        }
    }
  };
  switch (bytes) {
    case 4: copy.template operator()<4>(); break;
    case 3: copy.template operator()<3>(); break;
    case 2: copy.template operator()<2>(); break;
    default: copy.template operator()<1>(); break;
  }
  read_ += uint64_t{n} * (s_.rstr ? 2 : 1);
  touched_ += n;
  written_ += n;
  journalBackwards(dstA, n, bytes, firstWork, step);
  return true;
}

}  // namespace bench
