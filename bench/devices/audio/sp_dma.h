// The signal processor's host DMA engine: copies words from the processor's
// data memory to host memory as a PCI bus master, one queued transfer after
// another, and reports in the DMA status register (BA1 0x3002C) whether all
// transfers have finished.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "bench/core/buses.h"
#include "bench/core/clock.h"
#include "bench/core/fault_keys.h"
#include "bench/devices/audio/sp_memory.h"

namespace bench {

struct SpDmaFaults {
  bool dmaNeverCompletes = false;
  int64_t dmaFailsAtMs = -1;  // from this board time on (ms since power-on) no new transfer completes (-1: never)
  int dmaAddressBit = -1;     // 0..31: that bit of every bus address the DMA engine writes reads 1
  static std::span<const FaultKey<SpDmaFaults>> faultKeys();
};

class SpDma {
 public:
  static constexpr uint64_t kLatencyNs = 1000;   // bus request to grant
  static constexpr uint64_t kWordNs = 30;        // one dword of a burst at 33 MHz
  static constexpr size_t kQueueDepth = 4;       // transfers queued beyond that are lost
  static constexpr uint32_t kAllIdle = 0x07;     // status: the capture engine (bit 0) and the two playback engines idle

  // `busMaster` tells whether the PCI command register lets the card master the bus.
  SpDma(Clock& clock, MemBus& bus, const SpMemory& memory, const SpDmaFaults& faults,
        std::function<bool()> busMaster);
  void setSource(uint32_t address) { source_ = address; }
  void setHost(uint32_t address) { host_ = address; }
  // Queues a transfer of `words` words from the source to the host address set.
  void start(uint32_t words);
  bool busy() const { return !queue_.empty(); }
  uint32_t status() const { return busy() ? kAllIdle & ~1u : kAllIdle; }
  // Processor reset: pending transfers are dropped.
  void reset();
  // Power-on: nothing queued, both addresses 0.
  void powerOn() {
    reset();
    source_ = host_ = 0;
  }

 private:
  struct Transfer {
    uint32_t source, host, words;
  };
  void scheduleFront();
  void finishFront();

  Clock& clock_;
  MemBus& bus_;
  const SpMemory& memory_;
  const SpDmaFaults& faults_;
  std::function<bool()> busMaster_;
  uint32_t source_ = 0, host_ = 0;
  std::deque<Transfer> queue_;
  EventId event_ = 0;
};

}  // namespace bench
