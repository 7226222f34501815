// The accelerator's serial ports and AC-link controller (BA0 0x420..0x47C):
// serial port control and the FIFO clearing interface, link reset and sync,
// codec ready, the codec command path (one frame out, the answer one frame
// later) and the input slot valid bits.
#pragma once

#include <array>
#include <cstdint>

#include "bench/core/clock.h"
#include "bench/core/fault_keys.h"
#include "bench/devices/audio/ac97_codec.h"

namespace bench {

// Faults of the codec behind the link.
struct AcLinkFaults {
  bool codecNeverReady = false;
  bool inputSlotsNeverValid = false;
  bool codecStopsAnswering = false;  // no command taken once bring-up marks the output slots valid
  static std::span<const FaultKey<AcLinkFaults>> faultKeys();
};

class AcLink {
 public:
  static constexpr uint64_t kNever = ~0ull;
  static constexpr uint64_t kFrameNs = 20'833;           // one AC-link frame at 48 kHz
  static constexpr uint64_t kCodecStartupNs = 5'000'000;  // codec ready after reset released

  AcLink(const Clock& clock, const AcLinkFaults& faults);
  static bool handles(uint32_t offset) { return offset >= 0x420 && offset <= 0x47C; }
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);
  // The serial clocks (clock control bit 5) went on or off.
  void setClocks(bool on);
  // Power-on: the link held idle, the FIFOs clear, the codec at its
  // register defaults (its sections settling from now).
  void powerOn();
  Ac97Codec& codec() { return codec_; }
  // The link runs frames: serial clocks on and frame sync going.
  bool framesRunning() const { return clocksOn_ && syncSince_ != kNever; }
  // The codec takes output slots 3 and 4: it is ready, frames are marked
  // valid and the slots are marked valid in them.
  bool outputSlotsValid() const {
    return now() >= codecReadyAt() && validSince_ != kNever && (outputSlots_ & 0x3) == 0x3;
  }
  // The codec's input slots 3 and 4 carry samples.
  bool inputSlotsValid() const { return now() >= slotsValidAt(); }

 private:
  uint64_t now() const { return clock_.ns(); }
  uint64_t nextFrame(uint64_t t) const { return (t / kFrameNs + 1) * kFrameNs; }
  uint64_t codecReadyAt() const;
  uint64_t slotsValidAt() const;
  void finishCommand();
  void setControl(uint32_t value);

  const Clock& clock_;
  const AcLinkFaults& faults_;
  Ac97Codec codec_;
  bool clocksOn_ = false;
  uint32_t serialControl_ = 0, outputConfig_ = 0, inputConfig_ = 0;
  uint32_t fifoAddress_ = 0, fifoData_ = 0;
  uint64_t fifoBusyUntil_ = 0;
  std::array<uint32_t, 256> fifo_{};
  uint32_t control_ = 0, outputSlots_ = 0;
  uint32_t commandAddress_ = 0, commandData_ = 0, statusData_ = 0;
  // Since when reset is released, sync runs, the serial port is on and
  // frames are marked valid (kNever while off).
  uint64_t resetReleased_ = kNever, syncSince_ = kNever, portOnSince_ = kNever, validSince_ = kNever;
  bool commandPending_ = false, commandIsRead_ = false;
  bool commandsHung_ = false;  // the codec takes no more commands until its next cold reset
  uint64_t commandDoneAt_ = kNever, statusValidAt_ = kNever;
};

}  // namespace bench
