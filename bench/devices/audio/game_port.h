// The game port behind the accelerator's joystick registers (BA0 0x480 port,
// 0x484 control) and, once its decode is switched on, the legacy port 0x200:
// four axis one-shots that end as an event on the virtual clock, and four
// buttons, as the fitted connector makes them.
#pragma once

#include <cstdint>

#include "bench/core/buses.h"
#include "bench/core/clock.h"

namespace bench {

struct AudioConfig;

class GamePort : public IoTarget {
 public:
  GamePort(Clock& clock, const AudioConfig& cfg);
  // Bits 7..4 buttons, bits 3..0 one-shots (1 while running).
  uint8_t state() const;
  // A write to the port starts the four one-shots at the current rate.
  void fire();
  uint32_t control() const { return control_; }
  void setControl(uint32_t v) { control_ = v; }
  // One-shot time at `rate` (0..3) with the fitted connector, in ns.
  uint64_t oneShotNs(int rate) const;
  // Power-on: rate 0, the one-shots at rest.
  void powerOn();

  // The legacy port: the same byte.
  uint32_t ioRead(uint16_t port, int width) override;
  void ioWrite(uint16_t port, int width, uint32_t value) override;

 private:
  Clock& clock_;
  const AudioConfig& cfg_;
  uint32_t control_ = 0;
  bool running_ = false;
  EventId ends_ = 0;
};

}  // namespace bench
