// The drawing engine's image load (words written through the DMA window)
// and image dump (words read back through it).
#include "bench/devices/orb/drawing_engine.h"

#include <algorithm>
#include <cstring>

#include "bench/devices/orb/engine_regs.h"

namespace bench {

using namespace engine_regs;

// Bits per pixel of a source format (DWGCTL bltmod) for a load or a dump.
uint32_t DrawingEngine::formatBits(uint32_t format, bool forLoad) const {
  switch (format) {
    case 0:
    case 4: return forLoad ? 1 : 8 * s_.bytes;
    case 3: return 32;
    case 7: return forLoad ? 32 : 8 * s_.bytes;
    case 11:
    case 15: return 24;
    case 14: return 16;
    default: return 8 * s_.bytes;
  }
}

// The image load waits for its words; each line arrives packed in the
// source format and padded to a whole word (not padded with DWGCTL linear).
void DrawingEngine::beginLoad() {
  const uint32_t dwg = regs_[DWGCTL];
  load_ = {};
  load_.left = s16(regs_[FILLLEFT]);
  load_.right = s16(regs_[FILLRIGHT]);
  load_.line = firstLine();
  load_.lines = regs_[LEN] & 0xFFFF;
  load_.format = (dwg >> 25) & 0xF;
  load_.bits = formatBits(load_.format, true);
  load_.linear = dwg & kLinear;
  const int64_t width = load_.right - load_.left + 1;
  if (width <= 0 || load_.lines == 0) {
    finishAfter(kSetupNs);
    return;
  }
  const uint64_t lineBits = static_cast<uint64_t>(width) * load_.bits;
  load_.wordsLeft = load_.linear ? (lineBits * load_.lines + 31) / 32 : load_.lines * ((lineBits + 31) / 32);
  load_.needWords = (lineBits + 31) / 32;
  state_ = kLoading;
}

void DrawingEngine::loadWord(uint32_t word) {
  // The words' store grows out of line, so that the common word saves no
  // registers for it.
  std::vector<uint32_t>& words = load_.words;
  if (words.size() == words.capacity()) [[unlikely]]
    growWords(word);
  else
    words.push_back(word);
  ++words_;
  // Most words complete neither a line nor the load: only counted, on a
  // path that saves nothing for the calls of the rest.
  if (load_.words.size() < load_.needWords && load_.wordsLeft > 1) {
    --load_.wordsLeft;
    return;
  }
  loadWordTaken();
}

void DrawingEngine::growWords(uint32_t word) { load_.words.push_back(word); }

void DrawingEngine::loadWordTaken() {
  bool wrote = false;
  if (load_.words.size() >= load_.needWords) {
    // The load's own look at the memory settles nothing of its writes.
    if (held_) w_.memory->hold(nullptr);
    wrote = loadLines();
    if (held_) w_.memory->hold(this);
  }
  if (--load_.wordsLeft == 0) {
    load_.words.clear();
    finishAfter(workSoFar());
    return;
  }
  if (wrote) schedule();
}

// A pixel of the load in the surface's format: monochrome data selects the
// foreground or background colour, colour formats are converted, format 2
// is taken as it is. Transparency skips background and BGCOLOR pixels.
uint32_t DrawingEngine::loadedPixel(uint32_t raw, bool& skip) {
  uint32_t v = raw;
  switch (load_.format) {
    case 0:
    case 4:
      skip = !raw && s_.transparent;
      return raw ? regs_[FGCOLOR] : regs_[BGCOLOR];
    case 3:
    case 7:
    case 11:
    case 15: v = colourToPixel(raw); break;
    case 14: v = colourToPixel(from565(raw)); break;
    default: break;
  }
  skip = s_.transparent && (v & s_.pixelMask) == s_.transparentColour;
  return v;
}

template <typename Raw>
void DrawingEngine::loadedRow(Raw raw, uint32_t* out, uint32_t n) const {
  const uint32_t maccess = maccess_;
  switch (load_.format) {
    case 0:
    case 4: {
      const uint32_t fg = regs_[FGCOLOR], bg = regs_[BGCOLOR];
      for (uint32_t i = 0; i < n; ++i) out[i] = raw(i) ? fg : bg;
      return;
    }
    case 3:
    case 7:
    case 11:
    case 15:
      for (uint32_t i = 0; i < n; ++i) out[i] = colourIn(maccess, raw(i));
      return;
    case 14:
      for (uint32_t i = 0; i < n; ++i) out[i] = colourIn(maccess, from565(raw(i)));
      return;
    default:
      for (uint32_t i = 0; i < n; ++i) out[i] = raw(i);
  }
}

// The lines whose words have all come go in (applied, then held or taken
// back to land over time); true when any pixel was written.
bool DrawingEngine::loadLines() {
  const size_t batch = pending_.size();
  const int64_t width = load_.right - load_.left + 1;
  const uint64_t lineBits = static_cast<uint64_t>(width) * load_.bits;
  while (load_.doneLines < load_.lines && load_.words.size() * 32 >= load_.at + lineBits) {
    if (!s_.transparent && wholeRow(load_.left, load_.line, static_cast<uint32_t>(width))) {
      // Nothing is skipped: the line goes in whole.
      const auto n = static_cast<uint32_t>(width);
      rowValues_.resize(n);
      uint32_t* out = rowValues_.data();
      if (load_.bits == 32 && load_.at % 32 == 0) {  // whole words, one a pixel
        const uint32_t* raw = load_.words.data() + load_.at / 32;
        loadedRow([raw](uint32_t i) { return raw[i]; }, out, n);
      } else if (load_.bits % 8 == 0 && load_.at % 8 == 0) {  // whole bytes: the words' bytes in stream order
        const auto* raw = reinterpret_cast<const uint8_t*>(load_.words.data()) + load_.at / 8;
        const auto unpack = [&]<uint32_t B>() { loadedRow([raw](uint32_t i) { return pixelAt(raw + size_t{B} * i, B); }, out, n); };
        switch (load_.bits) {
          case 24:
            // A dword a pixel, the next pixel's first byte dropped; the last
            // pixel its three bytes alone (the words may end with it).
            loadedRow([raw, last = n - 1](uint32_t i) {
              return i < last ? loadLe(raw + size_t{3} * i, 4) & 0xFFFFFFu : pixelAt(raw + size_t{3} * i, 3);
            }, out, n);
            break;
          case 16: unpack.template operator()<2>(); break;
          case 8: unpack.template operator()<1>(); break;
          default: unpack.template operator()<4>(); break;
        }
      } else {
        const std::vector<uint32_t>& words = load_.words;
        const uint64_t at = load_.at;
        const uint32_t bits = load_.bits;
        loadedRow([&words, at, bits](uint32_t i) { return streamBits(words, at + uint64_t{i} * bits, bits); }, out, n);
      }
      plotRow(load_.left, load_.line, rowValues_.data(), static_cast<uint32_t>(width));
    } else {
      for (int64_t i = 0; i < width; ++i) {
        bool skip = false;
        const uint32_t v = loadedPixel(streamBits(load_.words, load_.at + i * load_.bits, load_.bits), skip);
        if (skip) {
          ++touched_;
          continue;
        }
        plot(load_.left + i, load_.line, v);
      }
    }
    load_.at += load_.linear ? lineBits : (lineBits + 31) / 32 * 32;
    load_.line += s_.pitch;
    ++load_.doneLines;
    // The words of the lines done are not needed again.
    const uint64_t spent = load_.at / 32;
    load_.words.erase(load_.words.begin(), load_.words.begin() + static_cast<std::ptrdiff_t>(spent));
    load_.at -= spent * 32;
  }
  load_.needWords = load_.doneLines < load_.lines ? (load_.at + lineBits + 31) / 32 : ~0ull;
  if (pending_.size() == batch) return false;
  holdOrTakeBack(batch);
  return true;
}

// The dump reads the rectangle line by line (AR3 the first source pixel,
// AR5 from line to line) and offers it as words, each line packed in the
// format and padded to a whole word.
void DrawingEngine::beginDump() {
  const int64_t width = s16(regs_[FILLRIGHT]) - s16(regs_[FILLLEFT]) + 1;
  dump_ = {};
  dump_.bits = formatBits((regs_[DWGCTL] >> 25) & 0xF, false);
  dump_.width = width > 0 ? width : 0;
  dump_.linesLeft = width > 0 ? regs_[LEN] & 0xFFFF : 0;
  dump_.src = signExtend(regs_[AR3], 24);
  dump_.step = signExtend(regs_[AR5], 18);
  if (!nextDumpLine()) {
    finishAfter(kSetupNs);
    return;
  }
  state_ = kDumping;
  dump_.readyAt = opStart_ + kSetupNs;
}

// The words of the dump's next line, read from the surface when the host has
// taken the line before (a rectangle can be 65536 x 65535 pixels: it is never
// held whole). False when no line is left.
bool DrawingEngine::nextDumpLine() {
  std::vector<uint32_t>& words = dump_.words;
  words.clear();
  dump_.next = 0;
  if (!dump_.linesLeft) return false;
  --dump_.linesLeft;
  const int64_t width = dump_.width, src = dump_.src;
  dump_.src += dump_.step;
  std::vector<uint8_t>& bytes = dump_.bytes;
  bytes.clear();
  const uint64_t from = s_.srcBase + static_cast<uint64_t>(src) * s_.bytes, rowBytes = uint64_t(width) * s_.bytes;
  const uint8_t* row = dump_.bits == 8 * s_.bytes && oneRun(from, rowBytes)
                           ? w_.memory->span(static_cast<uint32_t>(from), static_cast<uint32_t>(rowBytes))
                           : nullptr;
  if (row) {  // the words carry the pixels' own bytes: the row as memory holds it
    bytes.assign(row, row + rowBytes);
    read_ += static_cast<uint64_t>(width);
  } else {
    for (int64_t i = 0; i < width; ++i) {
      const uint32_t v = loadPixel(static_cast<uint32_t>(s_.srcBase + static_cast<uint64_t>(src + i) * s_.bytes));
      ++read_;
      for (uint32_t b = 0; b < dump_.bits / 8; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  }
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  for (size_t b = 0; b < bytes.size(); b += 4) {
    uint32_t word;
    std::memcpy(&word, &bytes[b], 4);
    words.push_back((word & stuckAnd_) | stuckOr_);
  }
  if (w_.quirks.dumpLosesFirstWord) {
    // The first word of the line is lost: the rest move up, a 0 ends it.
    words.erase(words.begin());
    words.push_back(0);
  }
  return !words.empty();
}

uint32_t DrawingEngine::readData() {
  if (!dumpWordReady()) return 0;
  const uint32_t word = dump_.words[dump_.next++];
  ++dump_.taken;
  if (dump_.next == dump_.words.size()) [[unlikely]]
    dumpLineTaken();
  return word;
}

void DrawingEngine::dumpLineTaken() {
  if (!nextDumpLine()) finishAfter(0);
}

}  // namespace bench
