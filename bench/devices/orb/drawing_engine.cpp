#include "bench/devices/orb/drawing_engine.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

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

int64_t signExtend(uint32_t v, int bits) {
  const uint32_t m = bits == 32 ? ~0u : (1u << bits) - 1;
  v &= m;
  return (v & (1u << (bits - 1))) ? static_cast<int64_t>(v) - (int64_t{1} << bits) : static_cast<int64_t>(v);
}
int64_t s16(uint32_t v) { return signExtend(v, 16); }

// Bit (2s + d) of the raster operation is the result for source bit s and
// destination bit d.
uint32_t rop(uint32_t bop, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (bop & 1) r |= ~s & ~d;
  if (bop & 2) r |= ~s & d;
  if (bop & 4) r |= s & ~d;
  if (bop & 8) r |= s & d;
  return r;
}

// A pixel of `bytes` bytes, without a call per pixel.
inline uint32_t pixelAt(const uint8_t* p, uint32_t bytes) {
  switch (bytes) {
    case 4: return loadLe(p, 4);
    case 2: return loadLe(p, 2);
    case 1: return loadLe(p, 1);
    default: return loadLe(p, static_cast<int>(bytes));
  }
}

// `bits` bits of a little-endian word stream from bit `at` on.
uint32_t streamBits(const std::vector<uint32_t>& words, uint64_t at, uint32_t bits) {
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

}  // namespace

DrawingEngine::DrawingEngine(Wiring wiring) : w_(std::move(wiring)) {
  if (!w_.clock || !w_.memory || !w_.drew) throw std::invalid_argument("drawing engine without its clock, memory or display");
}

DrawingEngine::~DrawingEngine() {
  if (event_) w_.clock->cancel(event_);
}

void DrawingEngine::writeRegister(uint32_t index, uint32_t value) {
  enqueue({false, static_cast<uint8_t>(index), value});
}

void DrawingEngine::writeData(uint32_t word) { enqueue({true, 0, word}); }

// A write into a full FIFO holds the bus until the engine frees an entry; when
// nothing will ever free one (the engine waits for the host), the write is lost.
void DrawingEngine::enqueue(Entry e) {
  if (fifo_.empty() && accepts(e)) {
    take(e);
    return;
  }
  while (fifo_.size() >= kFifoEntries) {
    if (!event_) return;
    w_.clock->advanceTo(std::max(eventAt_, w_.clock->ns()));
  }
  if (fifo_.empty() && accepts(e)) take(e);
  else fifo_.push_back(e);
}

bool DrawingEngine::accepts(const Entry& e) const {
  if (state_ == kIdle) return true;
  return state_ == kLoading && e.data;
}

void DrawingEngine::take(const Entry& e) {
  if (!e.data) applyRegister(e.index, e.value);
  else if (state_ == kLoading) loadWord(e.value);
  // Data words outside an image load are dropped.
}

void DrawingEngine::drain() {
  while (!fifo_.empty() && accepts(fifo_.front())) {
    const Entry e = fifo_.front();
    fifo_.pop_front();
    take(e);
  }
}

void DrawingEngine::applyRegister(uint32_t index, uint32_t value) {
  bool startWrite = index >= START && index < 0x80;
  const uint32_t r = startWrite ? index - START : index;
  regs_[r] = value;
  if (r == DWGCTL && w_.quirks.dwgctlStarts) startWrite = true;
  if (r == MACCESS && !w_.quirks.maccessCommit) maccess_ = value;
  if (r == MACCESS_COMMIT && w_.quirks.maccessCommit && (value & 1)) maccess_ = regs_[MACCESS];
  if (r == LEN && (value & 0xFFFF) == 0xCAFE) autolineLatched_ = false;
  switch (r) {
    case CLIPXBOUND:
      regs_[CLIPLEFT] = value & 0x7FF;
      regs_[CLIPRIGHT] = (value >> 16) & 0x7FF;
      break;
    case FILLXBOUND:
      regs_[FILLLEFT] = value & 0xFFFF;
      regs_[FILLRIGHT] = value >> 16;
      break;
    case YDSTCOUNT:
      regs_[YDEST] = static_cast<uint32_t>(s16(value >> 16));
      regs_[LEN] = value & 0xFFFF;
      break;
    default: break;
  }
  if (startWrite) start();
}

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
  const uint8_t* p = w_.memory->span(a, s_.bytes);
  uint8_t out[4];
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

// A write of the operation. Applied ones reach the memory now, so that the
// operation reads what it wrote; the others (fills of an operation that
// reads nothing) wait for their landing. A write that continues the last
// one joins it.
void DrawingEngine::journal(uint32_t address, const uint8_t* bytes, uint32_t n, uint32_t patternBytes, bool apply) {
  journalAt(address, bytes, n, workSoFar(), patternBytes, apply);
}

void DrawingEngine::journalAt(uint32_t address, const uint8_t* bytes, uint32_t n, uint64_t work, uint32_t patternBytes,
                              bool apply) {
  if (apply && extendsLast(address)) {
    Pending& last = pending_.back();
    newBytes_.insert(newBytes_.end(), bytes, bytes + n);
    oldBytes_.resize(newBytes_.size());
    w_.memory->poke(address, bytes, n, oldBytes_.data() + oldBytes_.size() - n);
    last.bytes += n;
    last.work = work;
    return;
  }
  const uint32_t stored = patternBytes ? patternBytes : n;
  pending_.push_back({address, n, work, newBytes_.size(), patternBytes, apply});
  newBytes_.insert(newBytes_.end(), bytes, bytes + stored);
  oldBytes_.resize(newBytes_.size());
  if (apply) w_.memory->poke(address, bytes, n, oldBytes_.data() + oldBytes_.size() - n);
}

// A right-to-left row of `n` pixels of `bytes` each, the row's new bytes in
// rowBytes_ in address order: one applied entry per pixel, rightmost first,
// the k-th with work firstWork + k x step, as journal() would make them one
// by one. The row goes into memory in one piece (its pixels do not overlap).
void DrawingEngine::journalBackwards(uint32_t left, uint32_t n, uint32_t bytes, uint64_t firstWork, uint64_t step) {
  if (extendsLast(left + (n - 1) * bytes)) {
    // The first pixel would extend the entry before it: one by one.
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t at = (n - 1 - k) * bytes;
      journalAt(left + at, rowBytes_.data() + at, bytes, firstWork + k * step);
    }
    return;
  }
  const size_t data = newBytes_.size();
  newBytes_.insert(newBytes_.end(), rowBytes_.begin(), rowBytes_.begin() + size_t{n} * bytes);
  oldBytes_.resize(newBytes_.size());
  w_.memory->poke(left, rowBytes_.data(), n * bytes, oldBytes_.data() + data);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t at = (n - 1 - k) * bytes;
    pending_.push_back({left + at, bytes, firstWork + k * step, data + at, 0, true});
  }
}

// The applied writes from `from` on go back out of the memory, last first.
void DrawingEngine::takeBack(size_t from) {
  for (size_t i = pending_.size(); i-- > from;) {
    const Pending& e = pending_[i];
    if (!e.applied) continue;
    // Entries before it that continue it to the right (a right-to-left
    // row) go back with it in one piece.
    uint32_t bytes = e.bytes;
    while (i > from && follows(pending_[i], pending_[i - 1], bytes)) bytes += pending_[--i].bytes;
    w_.memory->poke(e.address, oldBytes_.data() + e.data, bytes);
  }
}

// Whether the last entry is an applied one of plain bytes that ends at
// `address`, its bytes the last journalled: a write there joins it.
bool DrawingEngine::extendsLast(uint32_t address) const {
  if (pending_.empty()) return false;
  const Pending& last = pending_.back();
  return last.applied && !last.patternBytes && last.address + last.bytes == address &&
         last.data + last.bytes == newBytes_.size();
}

// Whether applied entries of plain bytes `a` and `b` lie side by side, `b`
// just after `a` in memory and in the journal's bytes, so that they go into
// memory in one piece with the `sofar` bytes already in it (pieces stay
// small: a piece never wraps around an aliased memory).
bool DrawingEngine::follows(const Pending& a, const Pending& b, uint32_t sofar) {
  return a.applied && b.applied && !a.patternBytes && !b.patternBytes && b.address == a.address + a.bytes &&
         b.data == a.data + a.bytes && sofar < kPieceBytes;
}

void DrawingEngine::land(size_t upTo) {
  if (upTo <= landed_) return;
  for (; landed_ < upTo; ++landed_) {
    const Pending& e = pending_[landed_];
    if (e.patternBytes) {
      w_.memory->fill(e.address, e.bytes, newBytes_.data() + e.data, e.patternBytes);
      continue;
    }
    // The pixels of a right-to-left row that land together land in one piece.
    uint32_t bytes = e.bytes;
    while (landed_ + 1 < upTo && follows(pending_[landed_ + 1], pending_[landed_], bytes))
      bytes += pending_[++landed_].bytes;
    const Pending& first = pending_[landed_];
    w_.memory->poke(first.address, newBytes_.data() + first.data, bytes);
  }
  w_.memory->touch();
  // The operation is named once (an image load once per line it writes);
  // every later landing still changes the picture.
  if (!named_ || loading_) w_.drew(name_);
  else if (w_.landed) w_.landed();
  named_ = true;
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

// A byte address of the surface taken modulo 2^32, as plot() takes each.
namespace {
bool oneRun(uint64_t firstByte, uint64_t bytes) { return (firstByte & 0xFFFFFFFFu) + bytes <= (1ull << 32); }
}  // namespace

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
  // Pixels of one, two or four bytes without a step per byte.
  const bool whole = bytes == 1 || bytes == 2 || bytes == 4;
  const auto pack = [&]<int B>() {
    const uint32_t keep = s_.pixelMask & stuckAnd_;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = values[i];
      if (s_.rstr) v = (rop(s_.bop, v, loadLe(old + B * i, B)) & ropAnd_) | ropOr_;
      storeLe(out + B * i, B, (v & keep) | stuckOr_);
    }
  };
  if (bytes == 4) pack.template operator()<4>();
  else if (bytes == 2) pack.template operator()<2>();
  else if (bytes == 1) pack.template operator()<1>();
  for (uint32_t i = 0; i < (whole ? 0 : n); ++i, out += bytes) {
    uint32_t v = values[i];
    if (s_.rstr) v = (rop(s_.bop, v, pixelAt(old + i * bytes, bytes)) & ropAnd_) | ropOr_;
    v = (v & s_.pixelMask & stuckAnd_) | stuckOr_;
    for (uint32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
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

uint32_t DrawingEngine::colourToPixel(uint32_t rgb) const {
  switch (maccess_ & 3) {
    case 0: return ((rgb >> 16) & 0xE0) | ((rgb >> 11) & 0x1C) | ((rgb >> 6) & 0x03);
    case 1:
      if (maccess_ & 0x80000000u) return ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x3E0) | ((rgb >> 3) & 0x1F);
      return ((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x7E0) | ((rgb >> 3) & 0x1F);
    default: return rgb & 0xFFFFFF;
  }
}

void DrawingEngine::start() {
  opStart_ = anchorNs_ = w_.clock->ns();
  anchorWork_ = 0;
  clockKHz_ = clockKHz();
  touched_ = read_ = written_ = words_ = 0;
  pending_.clear();
  newBytes_.clear();
  oldBytes_.clear();
  landed_ = 0;
  workKnown_ = false;
  named_ = false;
  loading_ = (regs_[DWGCTL] & 0xF) == kLoad;
  s_ = surface();
  const uint32_t opcode = regs_[DWGCTL] & 0xF;
  opFaults(opcode);
  std::string name;
  switch (opcode) {
    case kLineOpen:
    case kLineClosed:
      line();
      name = opcode == kLineOpen ? "line" : "line-closed";
      break;
    case kAutoOpen:
    case kAutoClosed:
      autoline();
      name = opcode == kAutoOpen ? "autoline" : "autoline-closed";
      break;
    case kTrap:
      trapezoid();
      name = (regs_[DWGCTL] & (kArZero | kSignsZero)) == (kArZero | kSignsZero) ? "rect" : "trap";
      break;
    case kBlit:
      blit();
      name = "blit";
      break;
    case kLoad:
      name_ = s_.rstr ? "iload-rstr" : "iload";
      beginLoad();
      return;
    case kDump: beginDump(); return;
    default:  // not a 2D operation: nothing is drawn
      finishAfter(kSetupNs);
      return;
  }
  if (s_.rstr) name += "-rstr";
  name_ = name;
  takeBack(0);
  finishAfter(workSoFar());
}

// The operation's work is all known: it ends when the clock has done it.
void DrawingEngine::finishAfter(uint64_t work) {
  state_ = kRunning;
  totalWork_ = work;
  workKnown_ = true;
  progress();
}

void DrawingEngine::done() {
  state_ = kIdle;
  pending_.clear();
  newBytes_.clear();
  oldBytes_.clear();
  landed_ = 0;
  drain();
}

uint32_t DrawingEngine::clockKHz() const { return w_.graphicsKHz ? w_.graphicsKHz() : kReferenceKHz; }

uint64_t DrawingEngine::workSoFar() const { return kSetupNs + touched_ * kPixelNs + read_ * kReadNs + words_ * kWordNs; }

bool DrawingEngine::pastHorizon() const {
  const uint64_t horizon = w_.clock->horizon();
  if (horizon == Clock::kNever) return false;
  if (!clockKHz_) return true;  // a stopped clock never reaches the work
  return opStart_ + workSoFar() * kReferenceKHz / clockKHz_ > horizon;
}

uint64_t DrawingEngine::workDoneAt(uint64_t ns) const {
  return anchorWork_ + (ns - anchorNs_) * clockKHz_ / kReferenceKHz;
}

void DrawingEngine::clockChanged() {
  const uint32_t now = clockKHz();
  if (now == clockKHz_) return;
  if (state_ == kIdle) {
    clockKHz_ = now;
    return;
  }
  anchorWork_ = workDoneAt(w_.clock->ns());
  anchorNs_ = w_.clock->ns();
  clockKHz_ = now;
  schedule();
}

void DrawingEngine::progress() {
  const uint64_t work = workDoneAt(w_.clock->ns());
  size_t upTo = landed_;
  while (upTo < pending_.size() && pending_[upTo].work <= work) ++upTo;
  land(upTo);
  if (state_ == kRunning && workKnown_ && work >= totalWork_ && landed_ == pending_.size()) {
    done();
    return;
  }
  schedule();
}

// The next step: the next write landing (a line of a fill, a run of pixels)
// or the end. Nothing while the clock stands.
void DrawingEngine::schedule() {
  if (event_) w_.clock->cancel(event_);
  event_ = 0;
  if (!clockKHz_ || state_ == kIdle || state_ == kDumping) return;
  const uint64_t done = workDoneAt(w_.clock->ns());
  uint64_t target;
  if (landed_ < pending_.size()) target = pending_[landed_].work;
  else if (workKnown_) target = totalWork_;
  else return;  // an image load waiting for its words
  // Runs of single pixels (lines, blits) land a few hundred at a time.
  if (!loading_) target = std::max(target, done + kLandingStepNs);
  if (workKnown_) target = std::min(target, totalWork_);
  target = std::max(target, done);
  const uint64_t wait = ((target - done) * kReferenceKHz + clockKHz_ - 1) / clockKHz_;
  eventAt_ = w_.clock->ns() + wait;
  event_ = w_.clock->schedule(eventAt_, [this] {
    event_ = 0;
    progress();
  });
}

// The faults of the unit that runs `opcode`, as they stand at its start.
void DrawingEngine::opFaults(uint32_t opcode) {
  stuckAnd_ = ropAnd_ = ~0u;
  stuckOr_ = ropOr_ = 0;
  endPoint_ = 0;
  const char* unit = opcode == kLineOpen || opcode == kLineClosed   ? "lines"
                     : opcode == kAutoOpen || opcode == kAutoClosed ? "autolines"
                     : opcode == kTrap                              ? "trapezoids"
                     : opcode == kBlit                              ? "blits"
                     : opcode == kLoad                              ? "image-load"
                     : opcode == kDump                              ? "image-dump"
                                                                    : "";
  const bool line = opcode <= kAutoClosed;
  if (line && w_.dropsLastPixel) endPoint_ = -1;
  for (const EngineFault& f : w_.faults) {
    if (w_.clock->ns() < f.afterMs * 1'000'000) continue;
    const bool raster = f.unit == "raster" && s_.rstr;
    if (f.unit != unit && !raster) continue;
    if (f.kind == "stuck-bit") {
      const uint32_t bit = 1u << (f.bit & 31);
      uint32_t& a = raster ? ropAnd_ : stuckAnd_;
      uint32_t& o = raster ? ropOr_ : stuckOr_;
      a &= ~bit;
      if (f.value) o |= bit;
    } else if (f.kind == "end-point-dropped") {
      endPoint_ = -1;
    } else if (f.kind == "end-point-drawn") {
      endPoint_ = 1;
    }
  }
}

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
  for (uint32_t i = 0; i < n; ++i) rowValues_[i] = pixelAt(p + i * bytes, bytes);
  plotRow(left, line, rowValues_.data(), n);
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
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t at = i * bytes;
    uint32_t v = pixelAt(source + at, bytes);
    ++read_;
    ++touched_;
    if (s_.rstr) {
      ++read_;
      v = (rop(s_.bop, v, pixelAt(target + at, bytes)) & ropAnd_) | ropOr_;
    }
    v = (v & s_.pixelMask & stuckAnd_) | stuckOr_;
    uint8_t* out = rowBytes_.data() + at;
    for (uint32_t k = 0; k < bytes; ++k) {
      out[k] = static_cast<uint8_t>(v >> (8 * k));
      const auto keep = static_cast<uint8_t>(~(s_.planeMask >> (8 * ((dstA + at + k) & 3))));
      if (keep) out[k] = static_cast<uint8_t>((out[k] & ~keep) | (target[at + k] & keep));
    }
    ++written_;
  }
  journalBackwards(dstA, n, bytes, firstWork, step);
  return true;
}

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
  load_.words.push_back(word);
  ++words_;
  const bool wrote = load_.words.size() >= load_.needWords && loadLines();
  if (--load_.wordsLeft == 0) {
    load_.words.clear();
    finishAfter(workSoFar());
    return;
  }
  if (wrote) schedule();
}

// The lines whose words have all come go in (applied, then taken back to
// land over time); true when any pixel was written.
bool DrawingEngine::loadLines() {
  const size_t batch = pending_.size();
  const int64_t width = load_.right - load_.left + 1;
  const uint64_t lineBits = static_cast<uint64_t>(width) * load_.bits;
  while (load_.doneLines < load_.lines && load_.words.size() * 32 >= load_.at + lineBits) {
    if (!s_.transparent && wholeRow(load_.left, load_.line, static_cast<uint32_t>(width))) {
      // Nothing is skipped: the line goes in whole.
      rowValues_.resize(static_cast<size_t>(width));
      bool skip = false;
      if (load_.bits == 32 && load_.at % 32 == 0) {  // whole words, one a pixel
        const uint32_t* raw = load_.words.data() + load_.at / 32;
        for (int64_t i = 0; i < width; ++i) rowValues_[static_cast<size_t>(i)] = loadedPixel(raw[i], skip);
      } else {
        for (int64_t i = 0; i < width; ++i)
          rowValues_[static_cast<size_t>(i)] =
              loadedPixel(streamBits(load_.words, load_.at + i * load_.bits, load_.bits), skip);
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
  takeBack(batch);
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
    case 14: v = colourToPixel((raw >> 11 & 0x1F) << 19 | (raw >> 5 & 0x3F) << 10 | (raw & 0x1F) << 3); break;
    default: break;
  }
  skip = s_.transparent && (v & s_.pixelMask) == s_.transparentColour;
  return v;
}

uint32_t DrawingEngine::readData() {
  if (!dumpWordReady()) return 0;
  const uint32_t word = dump_.words[dump_.next++];
  ++dump_.taken;
  if (dump_.next == dump_.words.size() && !nextDumpLine()) finishAfter(0);
  return word;
}

// A word of the dump is ready once the engine has had the time to read it.
bool DrawingEngine::dumpWordReady() const {
  return state_ == kDumping && dump_.next < dump_.words.size() && clockKHz() &&
         w_.clock->ns() >= dump_.readyAt + dump_.taken * kWordNs;
}

uint32_t DrawingEngine::fifoStatus() const {
  uint32_t v = static_cast<uint32_t>(kFifoEntries - fifo_.size());
  if (dumpWordReady()) v |= 1u << 9;
  return v;
}

}  // namespace bench
