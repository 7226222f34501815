/*
 * Hands out conventional memory by first fit over a map of blocks keyed by physical address; the
 * gaps are not stored but worked out between neighbours. Each block is tied to a window in the
 * caller's table, so taking, freeing and resizing update both together. Sizes are compared only
 * after rounding up to paragraphs.
 */
#include "platform/dos_memory.h"

#include <algorithm>

namespace plat {

namespace {
constexpr uint32_t kParagraph = 16;
// `bytes` rounded up to whole paragraphs.
uint64_t wholeParagraphs(uint32_t bytes) { return (uint64_t{bytes} + kParagraph - 1) / kParagraph * kParagraph; }
}  // namespace

uint32_t DosMemory::roomFrom(uint32_t at) const {
  // upper_bound skips the block that starts at `at`, so a block's own bytes count as room.
  auto next = blocks_.upper_bound(at);
  return (next == blocks_.end() ? kDosPoolEnd : next->first) - at;
}

int DosMemory::alloc(WindowTable& table, uint32_t bytes, uint16_t* segment, Handle* selector, uint32_t* largest) {
  const uint64_t size = wholeParagraphs(bytes);
  uint32_t at = kDosPoolFirst, biggest = 0;
  for (auto it = blocks_.begin();; ++it) {
    const uint32_t gapEnd = it == blocks_.end() ? kDosPoolEnd : it->first;
    // A size of zero fits nowhere, so such a request walks every gap and ends by reporting the
    // largest.
    if (size && gapEnd - at >= size) break;
    biggest = std::max(biggest, gapEnd - at);
    if (it == blocks_.end()) {
      if (largest) *largest = biggest;
      return kNoMemory;
    }
    at = it->first + it->second.size;
  }
  Handle h = table.alloc();
  if (!h) return kNoMemory;
  table.map(h, at, static_cast<uint32_t>(size));
  blocks_[at] = {h, static_cast<uint32_t>(size)};
  *segment = static_cast<uint16_t>(at / kParagraph);
  *selector = h;
  return 0;
}

std::map<uint32_t, DosMemory::Block>::iterator DosMemory::blockOf(Handle selector) {
  auto it = blocks_.begin();
  while (it != blocks_.end() && it->second.selector != selector) ++it;
  return it;
}

int DosMemory::free(WindowTable& table, Handle selector) {
  auto it = blockOf(selector);
  if (it == blocks_.end()) return kBadBlock;
  blocks_.erase(it);
  table.release(selector);
  return 0;
}

int DosMemory::resize(WindowTable& table, Handle selector, uint32_t bytes, uint32_t* largest) {
  auto it = blockOf(selector);
  if (it == blocks_.end()) return kBadBlock;
  const uint64_t size = wholeParagraphs(bytes);
  // The block grows only in place, so its segment stays valid; the room includes what it already
  // holds.
  const uint32_t room = roomFrom(it->first);
  if (!size || size > room) {
    if (largest) *largest = room;
    return kNoMemory;
  }
  it->second.size = static_cast<uint32_t>(size);
  table.allocated(selector)->size = static_cast<uint32_t>(size);
  return 0;
}

int DosMemory::segmentBase(WindowTable& table, Handle selector, uint32_t* base) {
  const Window* w = table.allocated(selector);
  if (!w) return 0x8022;  // invalid selector
  *base = w->physical;
  return 0;
}

}  // namespace plat
