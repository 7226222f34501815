/*
 * Holds the board's frame-buffer cells and works alias, stopped clock, lost refresh and stuck bits
 * into the accesses to them. cell() maps an offset to a memory cell, and while refresh is stopped
 * keep() ages the rows an access touches before its bytes move. Stuck bits leave the cells alone:
 * readDword() lays them over the value read, and span() gives no pointer while one is set. read(),
 * write() and span() settle a holder first; poke() and fill() neither settle nor count a write, so
 * version() stays put until touch() is called.
 */
#include "bench/devices/orb/frame_buffer.h"

#include <algorithm>
#include <cstring>

namespace bench {

namespace {
void readStuckBits(FaultSource& s, FrameBufferFaults& f) {
  s.eachTable("fb_stuck", "{ offset, mask, value }", [&](FaultSource& e, size_t) {
    StuckBits b;
    b.offset = static_cast<uint32_t>(e.integer("offset", b.offset, 0, 0x7FFFFFFC));
    b.mask = static_cast<uint32_t>(e.integer("mask", b.mask, 0, 0xFFFFFFFF));
    b.value = static_cast<uint32_t>(e.integer("value", b.value, 0, 0xFFFFFFFF));
    b.afterMs = static_cast<uint64_t>(e.integer("after_ms", b.afterMs, 0, kLatestFaultMs));
    e.finish();
    // readDword() looks stuck bits up by the dword's own offset, so an entry at an unaligned
    // offset would never match.
    if (b.offset & 3) e.refuse(e.keyPath("offset"), "must be a multiple of 4 (a dword)");
    f.fbStuck.push_back(b);
  });
}

constexpr FaultKey<FrameBufferFaults> kFaultKeys[] = {
    {.name = "fb_stuck",
     .help = "the bits mask of the frame-buffer dword at offset (a multiple of 4 within the board's memory) "
             "read as in value, from board time after_ms on (0: from power-on)",
     .shape = "[{ offset, mask, value, after_ms = 0 }]",
     .example = "[{ offset = 0x123454, mask = 0x00000001, value = 0, after_ms = 100 }]",
     .read = readStuckBits},
};
}  // namespace

std::span<const FaultKey<FrameBufferFaults>> FrameBufferFaults::faultKeys() { return kFaultKeys; }

FrameBuffer::FrameBuffer(uint32_t installedBytes, uint32_t aliasBytes, const std::vector<StuckBits>& stuck,
                         const Clock* clock)
    : memory_(installedBytes), bytes_(memory_.data()), size_(installedBytes), alias_(aliasBytes), clock_(clock) {
  // Bits with a later time are not kept here; they take effect only through a call of addStuck().
  for (const StuckBits& s : stuck)
    if (!s.afterMs) stuckFromStart_.push_back(s);
  for (const StuckBits& s : stuckFromStart_) addStuck(s);
}

// The holder is dropped before addStuck() runs, because its settle() would otherwise have the
// holder release old writes into the zeroed cells. Sharing in place outlasts a power-on.
void FrameBuffer::powerOn() {
  // Writes an engine still held go with the memory they were in; the engine
  // that held them is made anew.
  holder_ = nullptr;
  memory_.zero();
  stuck_.clear();
  writes_ = {};
  running_ = refreshed_ = true;
  rowNs_.clear();
  losses_ = 0;
  for (const StuckBits& s : stuckFromStart_) addStuck(s);
}

// Entries for one dword apply in order: a later one wins on its bits.
void FrameBuffer::addStuck(const StuckBits& s) {
  settle();
  Stuck& e = stuck_[s.offset];
  // With mask 1, value 0 already set, adding mask 3, value 2 gives value 2 under mask 3.
  e.value = (e.value & ~s.mask) | (s.value & s.mask);
  e.mask |= s.mask;
  ++writes_.count;
}

void FrameBuffer::setRunning(bool running) {
  if (running == running_) return;
  // Settled under the old state: once the clock is stopped, poke() would lose the pixels that had
  // already landed.
  settle();
  running_ = running;
  ++writes_.count;  // what reads (and the screen) see changed
}

// Without a clock this does nothing, so the memory counts as refreshed for good. Stopping gives
// each row the present time as its last access; restarting wipes the rows idle for 64 ms or more
// and drops the times.
void FrameBuffer::setRefresh(bool on) {
  if (on == refreshed_ || !clock_) return;
  settle();
  const uint64_t now = clock_->ns();
  if (on) {
    for (size_t row = 0; row < rowNs_.size(); ++row)
      if (now - rowNs_[row] >= kRetentionNs) lose(row);
    rowNs_.clear();
  } else {
    // Rounded up so that a partial last row has an entry too: 10000 bytes make 3 rows.
    rowNs_.assign((size_ + kRowBytes - 1) / kRowBytes, now);
  }
  refreshed_ = on;
  ++writes_.count;  // the bus no longer (or again) reaches the cells in place
}

void FrameBuffer::keep(int64_t c, uint32_t n) const {
  if (refreshed_ || c < 0 || !n) return;
  const uint64_t now = clock_->ns();
  // Clamped because a write may run past the installed end, where no row has a time.
  const size_t last = std::min<size_t>((static_cast<uint64_t>(c) + n - 1) / kRowBytes, rowNs_.size() - 1);
  for (size_t row = static_cast<size_t>(c) / kRowBytes; row <= last; ++row) {
    if (now - rowNs_[row] >= kRetentionNs) lose(row);
    rowNs_[row] = now;
  }
}

// The last row may be shorter than kRowBytes, hence the smaller size. The loss counts towards
// version(), since the picture changes without a write.
void FrameBuffer::lose(size_t row) const {
  const size_t at = row * kRowBytes;
  std::memset(bytes_ + at, 0xFF, std::min<size_t>(kRowBytes, size_ - at));
  ++losses_;
}

namespace {

// A run of cells written, what they held kept in `old` when given.
[[gnu::noinline]] void copyRun(uint8_t* to, const uint8_t* bytes, uint32_t n, uint8_t* old) {
  if (old) std::memcpy(old, to, n);
  std::memcpy(to, bytes, n);
}

}  // namespace

void FrameBuffer::poke(uint32_t offset, const uint8_t* bytes, uint32_t n, uint8_t* old) {
  // The common write: plain cells of a running, refreshed memory without an
  // alias, as the rest would write them, with nothing to save for a loop.
  if (running_ && refreshed_ && !alias_ && offset < size_ && uint64_t{offset} + n <= size_) {
    uint8_t* to = bytes_ + offset;
    const auto copy = [&]<uint32_t N>() {
      if (old) std::memcpy(old, to, N);
      std::memcpy(to, bytes, N);
    };
    switch (n) {
      case 4: return copy.template operator()<4>();
      case 2: return copy.template operator()<2>();
      case 3: return copy.template operator()<3>();
      case 1: return copy.template operator()<1>();
      default: return copyRun(to, bytes, n, old);
    }
  }
  pokeOther(offset, bytes, n, old);
}

void FrameBuffer::pokeOther(uint32_t offset, const uint8_t* bytes, uint32_t n, uint8_t* old) {
  if (!running_) {
    // What the cells held is reported as all ones, as a read gives while the clock is stopped.
    if (old) std::memset(old, 0xFF, n);
    return;
  }
  const int64_t c = cell(offset);
  // A run must not cross the point where the memory repeats. With 8 MB installed and a 4 MB alias,
  // 4 bytes at 0x3FFFFE fail this test, and the loop below puts the last two in cells 0 and 1.
  const uint64_t end = alias_ && alias_ < size_ ? alias_ : size_;
  if (c >= 0 && static_cast<uint64_t>(c) + n <= end) {
    keep(c, n);
    // A pixel of a right-to-left blit: no library call per pixel.
    const auto copy = [&]<uint32_t N>() {
      if (old) std::memcpy(old, bytes_ + c, N);
      std::memcpy(bytes_ + c, bytes, N);
    };
    switch (n) {
      case 4: return copy.template operator()<4>();
      case 2: return copy.template operator()<2>();
      case 3: return copy.template operator()<3>();
      case 1: return copy.template operator()<1>();
      default:
        if (old) std::memcpy(old, bytes_ + c, n);
        std::memcpy(bytes_ + c, bytes, n);
        return;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t b = cell(offset + i);
    keep(b, 1);
    // A byte without a cell reports 0xFF as its old value and is dropped.
    if (old) old[i] = b < 0 ? 0xFF : bytes_[b];
    if (b >= 0) bytes_[b] = bytes[i];
  }
}

void FrameBuffer::fill(uint32_t offset, uint32_t n, const uint8_t* pattern, uint32_t patternBytes) {
  if (!running_ || !n || !patternBytes) return;
  const int64_t c = cell(offset);
  const uint64_t end = alias_ && alias_ < size_ ? alias_ : size_;
  if (c >= 0 && static_cast<uint64_t>(c) + n <= end) {
    keep(c, n);
    uint8_t* p = bytes_ + c;
    const uint32_t first = std::min(n, patternBytes);
    std::memcpy(p, pattern, first);
    // Doubles the part already filled. The copied length is a whole number of patterns until the
    // last step, so the phase holds: 10 bytes of a 3-byte pattern grow 3, 6, 10.
    for (uint32_t filled = first; filled < n; filled *= 2) std::memcpy(p + filled, p, std::min(filled, n - filled));
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t b = cell(offset + i);
    keep(b, 1);
    if (b >= 0) bytes_[b] = pattern[i % patternBytes];
  }
}

// The alias applies before the size check, so an alias larger than the installed memory leaves a
// hole that gives -1.
int64_t FrameBuffer::cell(uint32_t offset) const {
  if (alias_) offset %= alias_;
  return offset < size_ ? static_cast<int64_t>(offset) : -1;
}

uint32_t FrameBuffer::readDword(uint32_t c) const {
  if (c + 4 > size_) return 0xFFFFFFFFu;
  uint32_t v;
  std::memcpy(&v, bytes_ + c, 4);
  if (!stuck_.empty()) {
    auto it = stuck_.find(c);
    if (it != stuck_.end()) v = (v & ~it->second.mask) | (it->second.value & it->second.mask);
  }
  return v;
}

// Bits above the width are not cleared: one byte read at offset 1 also carries the next two bytes
// of the dword.
uint32_t FrameBuffer::read(uint32_t offset, int width) const {
  settle();
  if (!running_) return 0xFFFFFFFFu;
  const int64_t c = cell(offset);
  if (c < 0) return 0xFFFFFFFFu;
  keep(c, 1);
  uint32_t v = readDword(static_cast<uint32_t>(c) & ~3u) >> (8 * (c & 3));
  // An access that crosses into the next dword takes its bytes from there
  // (the bus splits it in two).
  const int inFirst = 4 - static_cast<int>(c & 3);
  // Four bytes at offset 2 take two from dword 0, then read(4, 2) shifted left by 16. The second
  // part goes through cell() again, so it follows the alias.
  if (width > inFirst) v |= read(offset + static_cast<uint32_t>(inFirst), width - inFirst) << (8 * inFirst);
  return v;
}

const uint8_t* FrameBuffer::span(uint32_t offset, uint32_t bytes) const {
  settle();
  // One stuck bit anywhere rules out every span, not just those covering it. With refresh stopped
  // there is none either, as accesses through a pointer would bypass keep().
  if (!stuck_.empty() || !running_ || !refreshed_) return nullptr;
  const int64_t c = cell(offset);
  if (c < 0) return nullptr;
  const uint64_t end = alias_ && alias_ < size_ ? alias_ : size_;
  if (static_cast<uint64_t>(c) + bytes > end) return nullptr;
  return bytes_ + c;
}

uint8_t* FrameBuffer::span(uint32_t offset, uint32_t bytes) {
  return const_cast<uint8_t*>(static_cast<const FrameBuffer*>(this)->span(offset, bytes));
}

void FrameBuffer::write(uint32_t offset, int width, uint32_t value) {
  // Settled first so that pixels already landed lie beneath this newer write.
  settle();
  if (!running_) return;
  const int64_t c = cell(offset);
  if (c < 0) return;
  keep(c, static_cast<uint32_t>(width));
  ++writes_.count;
  if (c + width <= size_) {
    std::memcpy(bytes_ + c, &value, static_cast<size_t>(width));
    return;
  }
  // Bytes past the installed end are dropped and the ones before it are stored.
  for (int i = 0; i < width && c + i < size_; ++i) bytes_[c + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace bench
