// The accelerator's MIDI UART (BA0 0x490 control, 0x494 status, 0x498
// transmit, 0x49C receive): 31250 baud, 16-byte FIFOs each way, internal
// loopback, and the external path through a loopback connector when fitted.
#pragma once

#include <cstdint>
#include <deque>

#include "bench/config/bench_config.h"
#include "bench/core/clock.h"

namespace bench {

class MidiUart {
 public:
  static constexpr uint64_t kByteNs = 320'000;  // start, 8 data and stop bit at 31250 baud
  static constexpr size_t kFifoDepth = 16;

  MidiUart(const Clock& clock, const AudioConfig& cfg);
  static bool handles(uint32_t offset) { return offset >= 0x490 && offset <= 0x49C; }
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);
  // Moves the bytes whose transmission has ended to where they arrive.
  void advance();
  // Received data waits and its interrupt is enabled.
  bool interruptPending() const;

 private:
  struct Sending {
    uint8_t byte;
    uint64_t doneAt;
  };
  const Clock& clock_;
  const AudioConfig& cfg_;
  uint32_t control_ = 0;
  std::deque<Sending> tx_;
  std::deque<uint8_t> rx_;
};

}  // namespace bench
