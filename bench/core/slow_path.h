// Why the program's accesses cannot take the fast path just now, kept as
// one byte so that the fast path tests a single load: an access trace, a
// memory observer, an interrupt request of the CPU, or a memory map that
// changed since the fast path resolved its runs.
#pragma once

#include <cstdint>

#include "bench/core/internal.h"

namespace bench {

struct SlowPath {
  enum Reason : uint8_t { kTracing = 1, kObserving = 2, kInterrupt = 4, kRemapped = 8 };
  uint8_t reasons = 0;
  void set(Reason r, bool on) { reasons = static_cast<uint8_t>(on ? reasons | r : reasons & ~r); }
  bool has(Reason r) const { return reasons & r; }
};

}  // namespace bench
