// The 8254 interval timer: channel 0 (system timer) and channel 2 (gated by
// port 0x61), counting at 1.193182 MHz on the virtual clock.
#pragma once

#include "bench/core/machine.h"

namespace bench {

class Pit8254 final : public Device, public IoTarget {
 public:
  static constexpr uint64_t kHz = 1193182;
  explicit Pit8254(Machine& m);
  void attach(Attachment& to) override;
  uint32_t ioRead(uint16_t port, int width) override;
  void ioWrite(uint16_t port, int width, uint32_t value) override;

  // The state the system firmware leaves it in (the clock starts again at 0).
  void powerOn() override;
  void setGate(int channel, bool level);
  bool out(int channel);

 private:
  struct Channel {
    uint8_t mode = 3, access = 3;  // access: 1 low byte, 2 high byte, 3 both
    uint32_t reload = 0x10000;     // 0 written means 65536
    bool armed = false;            // a count has been loaded and is counting
    uint64_t start = 0;            // tick at which the count was loaded
    uint64_t startNs = 0;          // the first clock value whose tick() is start or later
    uint16_t held = 0;             // value before the first load
    bool gate = true;
    bool nullCount = true;
    bool writeHigh = false, readHigh = false;
    uint8_t pendingLow = 0;
    bool countLatched = false, statusLatched = false;
    uint16_t latchedCount = 0;
    uint8_t latchedStatus = 0;
    // The last division of the time since loading by a period: a read asks
    // again soon after the last, and steps on from it without dividing.
    uint64_t dividedElapsed = 0, quotient = 0;
    uint32_t period = 0, remainder = 0;
    // The count and the output at clock value countNs (a read-back latches
    // the status and the count at one time, and a poll asks for both);
    // forgotten whenever the channel is programmed.
    uint64_t countNs = ~0ull;
    uint16_t countValue = 0;
    bool countOut = false;
  };
  void firmwareState();
  // Works out the count and the output once per clock value.
  void settle(Channel& c) {
    const uint64_t ns = m_.clock.ns();
    if (c.countNs != ns) compute(c, ns);
  }
  void compute(Channel& c, uint64_t ns);
  void settlePeriodic(Channel& c, uint64_t elapsed);
  static void programmed(Channel& c) { c.countNs = ~0ull; }
  // elapsed / period (returned) and elapsed % period (in `remainder`).
  static uint64_t divide(Channel& c, uint64_t elapsed, uint32_t period, uint32_t& remainder);
  // floor(ns x kHz / 1e9): kHz / 1e9 is 596591 / 5e8, and for the first
  // eight hours of board time ns x 596591 fits in 64 bits (one
  // multiplication and a division by a constant); later the seconds and
  // the rest apart.
  uint64_t tick() const {
    static_assert(kHz == 2 * 596591);
    const uint64_t ns = m_.clock.ns();
    if (ns != tickNs_) {
      tickNs_ = ns;
      tick_ = ns < kTickLimitNs ? ns * 596591 / 500000000ull : longTick(ns);
    }
    return tick_;
  }
  static constexpr uint64_t kTickLimitNs = ~0ull / 596591;
  static uint64_t longTick(uint64_t ns);
  uint16_t count(Channel& c) {
    settle(c);
    return c.countValue;
  }
  bool outOf(Channel& c) {
    settle(c);
    return c.countOut;
  }
  // The count loaded or triggered at tick `t` (start and startNs).
  static void startAt(Channel& c, uint64_t t);
  void loaded(Channel& c);
  [[gnu::noinline]] void arm(Channel& c);
  // Byte cycles at the ports, the only width the timer takes: a counter's
  // data port and the control port, with the common steps in line.
  template <int N>
  static uint8_t counterRead(void* self, uint16_t port);
  template <int N>
  static void counterWrite(void* self, uint16_t port, uint8_t value);
  static void controlWrite(void* self, uint16_t port, uint8_t value);
  uint8_t readCounter(Channel& c) {
    if (c.statusLatched | c.countLatched) return latchedRead(c);
    const uint16_t v = count(c);
    if (c.access != 3) return static_cast<uint8_t>(c.access == 2 ? v >> 8 : v);
    c.readHigh = !c.readHigh;
    return static_cast<uint8_t>(c.readHigh ? v : v >> 8);
  }
  uint8_t latchedRead(Channel& c);
  void writeCounter(Channel& c, uint8_t v);
  void writeControl(uint8_t v);
  [[gnu::noinline]] void control(uint8_t v);
  void reload(Channel& c, uint32_t n);
  [[gnu::noinline]] void reloadHeld(Channel& c, uint32_t n);
  static uint8_t status(const Channel& c);
  Machine& m_;
  Channel ch_[3];
  // tick() of the clock value tickNs_: a count read and its latch, and every
  // byte of a reload, ask again at the same time.
  mutable uint64_t tickNs_ = ~0ull, tick_ = 0;
};

// Port 0x61 (system control port B): bit 0 gates timer channel 2, bit 5
// reads its output, bit 4 toggles with memory refresh.
class SystemControlB final : public Device, public IoTarget {
 public:
  SystemControlB(Machine& m, Pit8254& pit);
  void attach(Attachment& to) override;
  uint32_t ioRead(uint16_t port, int width) override;
  void ioWrite(uint16_t port, int width, uint32_t value) override;
  void powerOn() override { value_ = 0; }

 private:
  Machine& m_;
  Pit8254& pit_;
  uint8_t value_ = 0;
};

}  // namespace bench
