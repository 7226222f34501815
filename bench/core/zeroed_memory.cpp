#include "bench/core/zeroed_memory.h"

#include <sys/mman.h>

#include <new>

namespace bench {

ZeroedMemory::ZeroedMemory(size_t bytes) : size_(bytes) {
  mapped_ = bytes ? bytes : 1;
  mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  // Small pages, even where the system would hand out large ones: a store
  // becomes resident only where it is written (the size probe's markers
  // every megabyte would otherwise make whole large pages resident).
  madvise(mapping_, mapped_, MADV_NOHUGEPAGE);
  data_ = static_cast<uint8_t*>(mapping_);
}

ZeroedMemory::~ZeroedMemory() { munmap(mapping_, mapped_); }

}  // namespace bench
