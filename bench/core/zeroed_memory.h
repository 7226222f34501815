// Memory that the system zeroes page by page as it is first written (reads
// of pages never written see zeros without making them resident): a store
// that is mostly never touched, such as the memory of a board a run does not
// test, costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/core/internal.h"

namespace bench {

class ZeroedMemory {
 public:
  explicit ZeroedMemory(size_t bytes);
  ~ZeroedMemory();
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Bytes [offset, offset + bytes) zeros again: the whole pages among them
  // are handed back, so the cost follows what was written, not the size.
  void zero(size_t offset, size_t bytes);
  void zero() { zero(0, size_); }

 private:
  void* mapping_;
  size_t mapped_;
  uint8_t* data_;
  size_t size_;
};

}  // namespace bench
