// The accelerator's MIDI UART (BA0 0x490 control, 0x494 status, 0x498
// transmit, 0x49C receive): 31250 baud, 16-byte FIFOs each way, internal
// loopback, and the external path through a loopback connector when fitted.
// Each byte finishes on the line as an event on the virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "bench/core/clock.h"
#include "bench/core/fault_keys.h"

namespace bench {

struct AudioConfig;

struct MidiFaults {
  bool midiNoInterrupt = false;
  int midiDataBit = -1;           // 0..7: that bit of every byte the port receives reads 0
  bool midiTransmitFull = false;  // the transmit-FIFO-full status bit is stuck at 1
  static std::span<const FaultKey<MidiFaults>> faultKeys();
};

class MidiUart {
 public:
  static constexpr uint64_t kByteNs = 320'000;  // start, 8 data and stop bit at 31250 baud
  static constexpr size_t kFifoDepth = 16;

  // `changed` runs whenever interruptPending() may have changed.
  MidiUart(Clock& clock, const AudioConfig& cfg, std::function<void()> changed);
  static bool handles(uint32_t offset) { return offset >= 0x490 && offset <= 0x49C; }
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);
  // Received data waits and its interrupt is enabled.
  bool interruptPending() const;
  // Power-on: switched off, both FIFOs empty, nothing on the line.
  void powerOn();

 private:
  struct Sending {
    uint8_t byte;
    uint64_t doneAt;
  };
  // The byte at the head of the transmitter has left: it arrives where the
  // line leads, and the next one's end is scheduled.
  void sent();
  void scheduleHead();
  Clock& clock_;
  const AudioConfig& cfg_;
  std::function<void()> changed_;
  uint32_t control_ = 0;
  std::deque<Sending> tx_;
  std::deque<uint8_t> rx_;
  EventId headDone_ = 0;
};

}  // namespace bench
