// Conventional memory for bus masters, 0x20000..0x9FFFF, kept as DOS keeps
// it: blocks of whole paragraphs in address order, never overlapping, the
// first gap that fits taken. Each block is a window of its own.
#pragma once

#include <cstdint>
#include <map>

#include "platform/windows.h"

namespace plat {

constexpr uint32_t kDosPoolFirst = 0x20000, kDosPoolEnd = 0xA0000;

class DosMemory {
 public:
  static constexpr int kNoMemory = 8, kBadBlock = 9;

  void reset() { blocks_.clear(); }
  // The Ops entries of the same names, on the windows of `table`.
  int alloc(WindowTable& table, uint32_t bytes, uint16_t* segment, Handle* selector, uint32_t* largest);
  int free(WindowTable& table, Handle selector);
  int resize(WindowTable& table, Handle selector, uint32_t bytes, uint32_t* largest);
  static int segmentBase(WindowTable& table, Handle selector, uint32_t* base);
  bool empty() const { return blocks_.empty(); }

 private:
  struct Block {
    Handle selector;
    uint32_t size;
  };
  std::map<uint32_t, Block>::iterator blockOf(Handle selector);
  // Where the block after `at` (or the pool) ends the room free from `at`.
  uint32_t roomFrom(uint32_t at) const;
  std::map<uint32_t, Block> blocks_;  // by physical address
};

}  // namespace plat
