// The drawing engine's write journal and its timing: an operation's writes
// are applied at once (so that it reads what it wrote), taken back, and land
// in the frame buffer as the graphics clock does the work.
#include "bench/devices/orb/drawing_engine.h"

#include <algorithm>
#include <cstring>

#include "bench/devices/orb/engine_regs.h"

namespace bench {

using namespace engine_regs;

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
    const size_t at = logBytes(bytes, n);
    w_.memory->poke(address, bytes, n, oldBytes_.data() + at);
    last.bytes += n;
    last.work = work;
    return;
  }
  const uint32_t stored = patternBytes ? patternBytes : n;
  fills_ = fills_ || !apply;
  const size_t at = logBytes(bytes, stored);
  pending_.push_back({address, n, work, at, patternBytes, apply});
  if (apply) w_.memory->poke(address, bytes, n, oldBytes_.data() + at);
}

// Room for `n` more bytes of the journal (new and old side by side), the
// new ones copied in: where they start. Grown without clearing (every byte
// is written at once), small writes without a library call and, while the
// journal has room, on a path that saves no registers.
size_t DrawingEngine::logBytes(const uint8_t* bytes, size_t n) {
  const size_t at = logged_;
  if (n > 4 || at + n > newBytes_.size()) [[unlikely]]
    return logRun(bytes, n);
  logged_ += n;
  uint8_t* to = newBytes_.data() + at;
  switch (n) {
    case 4: std::memcpy(to, bytes, 4); break;
    case 3: std::memcpy(to, bytes, 3); break;
    case 2: std::memcpy(to, bytes, 2); break;
    case 1: *to = *bytes; break;
    default: break;
  }
  return at;
}

size_t DrawingEngine::logRun(const uint8_t* bytes, size_t n) {
  const size_t at = logged_;
  if (at + n > newBytes_.size()) {
    const size_t room = std::max(2 * newBytes_.size(), at + n);
    newBytes_.resize(room);
    oldBytes_.resize(room);
  }
  logged_ += n;
  uint8_t* to = newBytes_.data() + at;
  if (n <= 4) {
    for (size_t i = 0; i < n; ++i) to[i] = bytes[i];
  } else {
    std::memcpy(to, bytes, n);
  }
  return at;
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
  const size_t data = logBytes(rowBytes_.data(), size_t{n} * bytes);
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
         last.data + last.bytes == logged_;
}

// Whether applied entries of plain bytes `a` and `b` lie side by side, `b`
// just after `a` in memory and in the journal's bytes, so that they go into
// memory in one piece with the `sofar` bytes already in it (pieces stay
// small: a piece never wraps around an aliased memory).
bool DrawingEngine::follows(const Pending& a, const Pending& b, uint32_t sofar) {
  return a.applied && b.applied && !a.patternBytes && !b.patternBytes && b.address == a.address + a.bytes &&
         b.data == a.data + a.bytes && sofar < kPieceBytes;
}

// Held writes cost nothing more until someone looks: an operation that
// no one watches is written once.
void DrawingEngine::holdOrTakeBack(size_t from) {
  if (held_) return;
  const bool readsLater = loading_ && (s_.rstr || s_.planeMask != ~0u);
  if (from > 0 || pending_.empty() || readsLater || !w_.memory->mayHold()) {
    takeBack(from);
    return;
  }
  held_ = true;
  w_.memory->hold(this);
  if (w_.heldChanged) w_.heldChanged();
}

// The memory dropped its holder already. Taking the writes not landed back
// (last first) leaves those before them; when fills are among those, all of
// them go in again in order, as they landed.
void DrawingEngine::release() {
  held_ = false;
  takeBack(landed_);
  if (fills_) writeEntries(0, landed_);
  w_.memory->touch();
  if (w_.heldChanged) w_.heldChanged();
}

void DrawingEngine::finishHold() {
  held_ = false;
  w_.memory->hold(nullptr);
  if (fills_) writeEntries(0, pending_.size());
  w_.memory->touch();
  if (w_.heldChanged) w_.heldChanged();
}

void DrawingEngine::writeEntries(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const Pending& e = pending_[i];
    if (e.patternBytes) {
      w_.memory->fill(e.address, e.bytes, newBytes_.data() + e.data, e.patternBytes);
      continue;
    }
    // The pixels of a right-to-left row that land together land in one piece.
    uint32_t bytes = e.bytes;
    while (i + 1 < to && follows(pending_[i + 1], pending_[i], bytes)) bytes += pending_[++i].bytes;
    const Pending& first = pending_[i];
    w_.memory->poke(first.address, newBytes_.data() + first.data, bytes);
  }
}

void DrawingEngine::land(size_t upTo) {
  if (upTo <= landed_) return;
  if (!held_) writeEntries(landed_, upTo);
  landed_ = upTo;
  w_.memory->touch();
  // The operation is named once (an image load once per line it writes);
  // every later landing still changes the picture.
  if (!named_ || loading_) w_.drew(name_);
  else if (w_.landed) w_.landed();
  named_ = true;
}

// The operation's work is all known: it ends when the clock has done it.
void DrawingEngine::finishAfter(uint64_t work) {
  state_ = kRunning;
  totalWork_ = work;
  workKnown_ = true;
  progress();
}

void DrawingEngine::done() {
  if (held_) finishHold();
  state_ = kIdle;
  pending_.clear();
  logged_ = 0;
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

}  // namespace bench
