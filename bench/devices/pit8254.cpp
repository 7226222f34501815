#include "bench/devices/pit8254.h"

#include <cassert>

namespace bench {

Pit8254::Pit8254(Machine& m) : m_(m) { firmwareState(); }

void Pit8254::attach(Attachment& to) {
  to.ports(0x40, 0x43, this);
  to.portBytes(0x40, this, {counterRead<0>, counterWrite<0>, this});
  to.portBytes(0x41, this, {counterRead<1>, counterWrite<1>, this});
  to.portBytes(0x42, this, {counterRead<2>, counterWrite<2>, this});
  to.portBytes(0x43, this, {[](void*, uint16_t) -> uint8_t { return 0xFF; }, controlWrite, this});
}

template <int N>
uint8_t Pit8254::counterRead(void* self, uint16_t) {
  Pit8254& pit = *static_cast<Pit8254*>(self);
  return pit.readCounter(pit.ch_[N]);
}

template <int N>
void Pit8254::counterWrite(void* self, uint16_t, uint8_t value) {
  Pit8254& pit = *static_cast<Pit8254*>(self);
  pit.writeCounter(pit.ch_[N], value);
}

void Pit8254::controlWrite(void* self, uint16_t, uint8_t value) { static_cast<Pit8254*>(self)->writeControl(value); }

void Pit8254::powerOn() {
  for (int i = 0; i < 3; ++i) ch_[i] = Channel{};
  tickNs_ = ~0ull;
  tick_ = 0;
  firmwareState();
}

void Pit8254::firmwareState() {
  // As the system firmware leaves it: channel 0 in mode 3 with count 65536.
  ch_[0].armed = true;
  ch_[0].nullCount = false;
  ch_[2].mode = 0;
  ch_[2].gate = false;
}

uint64_t Pit8254::longTick(uint64_t ns) {
  return ns / 1000000000ull * kHz + ns % 1000000000ull * kHz / 1000000000ull;
}

uint64_t Pit8254::divide(Channel& c, uint64_t elapsed, uint32_t period, uint32_t& remainder) {
  if (c.period == period && elapsed >= c.dividedElapsed && elapsed - c.dividedElapsed < period) {
    uint64_t r = c.remainder + (elapsed - c.dividedElapsed);
    if (r >= period) {
      r -= period;
      ++c.quotient;
    }
    c.remainder = static_cast<uint32_t>(r);
  } else {
    c.period = period;
    c.quotient = elapsed / period;
    c.remainder = static_cast<uint32_t>(elapsed % period);
  }
  c.dividedElapsed = elapsed;
  remainder = c.remainder;
  return c.quotient;
}

void Pit8254::startAt(Channel& c, uint64_t t) {
  c.start = t;
  // ceil(t x 1e9 / kHz), the whole seconds' ticks apart so that nothing overflows.
  c.startNs = t / kHz * 1000000000ull + (t % kHz * 1000000000ull + kHz - 1) / kHz;
}

void Pit8254::loaded(Channel& c) {
  programmed(c);
  c.nullCount = true;
  // Modes 0, 2 and 3 load the new count on the next clock; mode 1 waits for
  // a rising edge of the gate.
  if (c.mode != 1) arm(c);
}

void Pit8254::arm(Channel& c) {
  c.armed = true;
  startAt(c, tick() + 1);
}

void Pit8254::compute(Channel& c, uint64_t ns) {
  c.countNs = ns;
  const uint64_t now = tick();
  if (!c.armed || now < c.start) {
    c.countValue = c.held;
    c.countOut = c.mode != 0;  // high before the count, except in mode 0
    return;
  }
  c.nullCount = false;
  const uint64_t elapsed = now - c.start;
  if (c.mode == 2 || c.mode == 3) return settlePeriodic(c, elapsed);
  // Modes 0, 1, 4 and 5 run on past zero, wrapping.
  c.countValue = static_cast<uint16_t>(c.reload - elapsed);
  c.countOut = elapsed >= c.reload;
}

void Pit8254::settlePeriodic(Channel& c, uint64_t elapsed) {
  const uint32_t n = c.reload;
  uint32_t phase;
  if (c.mode == 3) {  // square wave: down by two, twice per period, high in the first half
    const uint32_t half = n / 2 ? n / 2 : 1;
    c.countOut = divide(c, elapsed, half, phase) % 2 == 0;
    c.countValue = static_cast<uint16_t>(n - 2 * phase);
    return;
  }
  divide(c, elapsed, n, phase);  // mode 2: low for the last clock of each period
  c.countValue = static_cast<uint16_t>(n - phase);
  c.countOut = phase != n - 1;
}

bool Pit8254::out(int channel) { return outOf(ch_[channel]); }

// The status byte of a channel already settled at this clock value (the
// null-count flag too).
uint8_t Pit8254::status(const Channel& c) {
  return static_cast<uint8_t>((c.countOut ? 0x80 : 0) | (c.nullCount ? 0x40 : 0) | c.access << 4 | c.mode << 1);
}

void Pit8254::setGate(int channel, bool level) {
  Channel& c = ch_[channel];
  if (level && !c.gate && c.mode == 1) {  // rising edge triggers the one-shot
    c.held = count(c);
    programmed(c);
    c.armed = true;
    startAt(c, tick() + 1);
  }
  c.gate = level;
}

uint32_t Pit8254::ioRead(uint16_t port, int width) {
  if (port == 0x43 || width != 1) return 0xFF;
  return readCounter(ch_[port - 0x40]);
}

// A read while a status or a count is latched: the status first, then the
// count's bytes, the latch released with its last byte.
uint8_t Pit8254::latchedRead(Channel& c) {
  if (c.statusLatched) {
    c.statusLatched = false;
    return c.latchedStatus;
  }
  const uint16_t v = c.latchedCount;
  const bool high = c.access == 2 || (c.access == 3 && c.readHigh);
  if (c.access == 3) c.readHigh = !c.readHigh;
  if (c.access != 3 || !c.readHigh) c.countLatched = false;
  return static_cast<uint8_t>(high ? v >> 8 : v);
}

// A control word at port 0x43. The counter latch, a stopwatch's poll, in
// line; a read-back or a new mode apart.
void Pit8254::writeControl(uint8_t v) {
  if (v < 0xC0 && (v & 0x30) == 0) {
    Channel& c = ch_[v >> 6];
    if (!c.countLatched) {
      c.latchedCount = count(c);
      c.countLatched = true;
    }
    return;
  }
  control(v);
}

// A read-back or a new mode.
void Pit8254::control(uint8_t v) {
  int sel = v >> 6;
  if (sel == 3) {  // read-back: bit 5 clear latches counts, bit 4 clear latches status
    for (int i = 0; i < 3; ++i) {
      if (!(v & (2 << i))) continue;
      Channel& c = ch_[i];
      const bool latchStatus = !(v & 0x10) && !c.statusLatched;
      const bool latchCount = !(v & 0x20) && !c.countLatched;
      if (latchStatus | latchCount) settle(c);  // both at one time, worked out once
      if (latchStatus) {
        c.latchedStatus = status(c);
        c.statusLatched = true;
      }
      if (latchCount) {
        c.latchedCount = c.countValue;
        c.countLatched = true;
        c.readHigh = false;
      }
    }
    return;
  }
  Channel& c = ch_[sel];
  c.held = count(c);
  programmed(c);
  c.access = (v >> 4) & 3;
  c.mode = (v >> 1) & 7;
  if (c.mode > 5) c.mode &= 3;
  c.armed = false;
  c.nullCount = true;
  c.writeHigh = c.readHigh = false;
  c.countLatched = c.statusLatched = false;
}

// The last byte of a new count for channel `c`.
void Pit8254::reload(Channel& c, uint32_t n) {
  c.writeHigh = false;
  // The count shown until the new one is loaded. A mode-1 channel that is
  // counting goes on counting (it loads on the next trigger, which holds
  // its own count then): nothing is held, nothing need be worked out, and
  // the stopwatches' reload at every read stays in line.
  // (The clock value before startNs is the tick before start.)
  assert((m_.clock.ns() < c.startNs) == (tick() < c.start));
  if (c.mode != 1 || !c.armed || m_.clock.ns() < c.startNs) return reloadHeld(c, n);
  c.reload = n ? n : 0x10000;
  loaded(c);  // forgets the count
}

void Pit8254::reloadHeld(Channel& c, uint32_t n) {
  c.held = count(c);
  c.reload = n ? n : 0x10000;
  loaded(c);
}

void Pit8254::ioWrite(uint16_t port, int width, uint32_t value) {
  if (width != 1) return;
  const uint8_t v = static_cast<uint8_t>(value);
  if (port == 0x43) return writeControl(v);
  writeCounter(ch_[port - 0x40], v);
}

void Pit8254::writeCounter(Channel& c, uint8_t v) {
  if (c.access == 3 && !c.writeHigh) {
    c.pendingLow = v;
    c.writeHigh = true;
    return;
  }
  reload(c, c.access == 1 ? v : c.access == 2 ? static_cast<uint32_t>(v) << 8 : (static_cast<uint32_t>(v) << 8) | c.pendingLow);
}

SystemControlB::SystemControlB(Machine& m, Pit8254& pit) : m_(m), pit_(pit) {}

void SystemControlB::attach(Attachment& to) {
  to.ports(0x61, 0x61, this);
  to.portBytes(0x61, this,
               {[](void* self, uint16_t port) { return static_cast<uint8_t>(static_cast<SystemControlB*>(self)->ioRead(port, 1)); },
                [](void* self, uint16_t port, uint8_t value) { static_cast<SystemControlB*>(self)->ioWrite(port, 1, value); },
                this});
}

uint32_t SystemControlB::ioRead(uint16_t, int width) {
  bool refresh = (m_.clock.ns() / 15085) & 1;
  uint32_t v = (value_ & 0x0F) | (refresh ? 0x10 : 0) | (pit_.out(2) ? 0x20 : 0);
  return v & allOnes(width);
}

void SystemControlB::ioWrite(uint16_t, int, uint32_t value) {
  value_ = static_cast<uint8_t>(value & 0x0F);
  pit_.setGate(2, value_ & 1);
}

}  // namespace bench
