// The bench's one virtual clock, in nanoseconds of board time.
#pragma once

#include <cstdint>

namespace bench {

class Clock {
 public:
  uint64_t ns() const { return ns_; }
  void advance(uint64_t ns) { ns_ += ns; }

 private:
  uint64_t ns_ = 0;
};

// Bus costs of one access, in nanoseconds.
constexpr uint64_t kIoAccessNs = 1000;     // an ISA-speed port cycle
constexpr uint64_t kDeviceReadNs = 240;    // a PCI memory read (about 8 bus clocks)
constexpr uint64_t kDeviceWriteNs = 90;    // a posted PCI memory write
constexpr uint64_t kRamAccessNs = 20;      // conventional memory
constexpr uint64_t kFirmwareCallNs = 5000; // a call into firmware code

}  // namespace bench
