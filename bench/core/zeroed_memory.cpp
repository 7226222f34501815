#include "bench/core/zeroed_memory.h"

#include <sys/mman.h>

#include <new>

namespace bench {

namespace {
constexpr size_t kHugePage = 2u << 20;
}

ZeroedMemory::ZeroedMemory(size_t bytes) : size_(bytes) {
  // Stores of a large page or more start on one, so that filling them takes
  // few page faults.
  const bool large = bytes >= kHugePage;
  mapped_ = large ? (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage : (bytes ? bytes : 1);
  mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapping_);
  if (large) {
    start = (start + kHugePage - 1) & ~(kHugePage - 1);
    madvise(reinterpret_cast<void*>(start), mapped_ - kHugePage, MADV_HUGEPAGE);
  }
  data_ = reinterpret_cast<uint8_t*>(start);
}

ZeroedMemory::~ZeroedMemory() { munmap(mapping_, mapped_); }

}  // namespace bench
