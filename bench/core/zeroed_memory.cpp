#include "bench/core/zeroed_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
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

void ZeroedMemory::zero(size_t offset, size_t bytes) {
  if (offset >= size_) return;
  bytes = std::min(bytes, size_ - offset);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t first = (offset + page - 1) / page * page, last = (offset + bytes) / page * page;
  if (first >= last) first = last = offset + bytes;
  std::memset(data_ + offset, 0, first - offset);
  std::memset(data_ + last, 0, offset + bytes - last);
  // A private anonymous mapping reads as zeros after MADV_DONTNEED.
  if (last > first && madvise(data_ + first, last - first, MADV_DONTNEED) != 0)
    std::memset(data_ + first, 0, last - first);
}

ZeroedMemory::~ZeroedMemory() { munmap(mapping_, mapped_); }

}  // namespace bench
