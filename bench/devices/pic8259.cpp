#include "bench/devices/pic8259.h"

namespace bench {

namespace {
constexpr int kCascade = 2;
// The lowest set bit at or below which nothing is in service, or -1.
int servable(uint8_t requests, uint8_t inService) {
  if (!requests) return -1;
  const int first = __builtin_ctz(requests);
  // A request waits while one of equal or higher priority is in service.
  return inService & ((2u << first) - 1) ? -1 : first;
}
}  // namespace

Pic8259Pair::Pic8259Pair(Machine& m) : m_(m) { powerOn(); }

void Pic8259Pair::powerOn() {
  master_ = Chip{};
  slave_ = Chip{};
  // As the system firmware leaves them: timer, keyboard and cascade open.
  master_.imr = 0xF8;
  slave_.imr = 0xFF;
  update();
}

void Pic8259Pair::attach(Attachment& to) {
  to.ports(0x20, 0x21, this);
  to.ports(0xA0, 0xA1, this);
  // Byte cycles straight to the registers (a poll of the request register).
  const BytePort bytes{
      [](void* self, uint16_t port) { return static_cast<uint8_t>(static_cast<Pic8259Pair*>(self)->ioRead(port, 1)); },
      [](void* self, uint16_t port, uint8_t value) { static_cast<Pic8259Pair*>(self)->ioWrite(port, 1, value); }, this};
  for (uint16_t port : {0x20, 0x21, 0xA0, 0xA1}) to.portBytes(port, this, bytes);
  to.interruptController(*this);
}

void Pic8259Pair::setLine(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  Chip& c = irq < 8 ? master_ : slave_;
  uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
  if (level && !(c.lines & bit)) c.irr |= bit;
  c.lines = level ? (c.lines | bit) : (c.lines & ~bit);
  update();
}

bool Pic8259Pair::level(int irq) const {
  if (irq < 0 || irq > 15) return false;
  return ((irq < 8 ? master_ : slave_).lines >> (irq & 7)) & 1;
}

int Pic8259Pair::pending(const Chip& c, uint8_t extraRequests) {
  return servable(static_cast<uint8_t>((c.irr | extraRequests) & ~c.imr), c.isr);
}

int Pic8259Pair::waiting(int& slave) const {
  slave = pending(slave_, 0);
  return pending(master_, slave >= 0 ? (1u << kCascade) : 0);
}

void Pic8259Pair::update() {
  int slave = -1;
  m_.setInterruptRequest(waiting(slave) >= 0);
}

int Pic8259Pair::acknowledge() {
  int s = -1;
  const int m = waiting(s);
  int line = -1;
  if (m >= 0) {
    master_.isr |= static_cast<uint8_t>(1u << m);
    if (m != kCascade || s < 0) {
      master_.irr &= static_cast<uint8_t>(~(1u << m));
      line = m;
    } else {
      slave_.isr |= static_cast<uint8_t>(1u << s);
      slave_.irr &= static_cast<uint8_t>(~(1u << s));
      line = 8 + s;
    }
  }
  update();
  return line;
}

bool Pic8259Pair::command(Chip& c, uint8_t v) {
  if (v & 0x10) {  // ICW1: start of initialisation
    c.imr = 0;
    c.isr = c.irr = 0;
    c.readIsr = false;
    c.icw4 = v & 1;
    c.icwStep = 2;
    return true;
  }
  if ((v & 0x18) == 0x08) {  // OCW3: choose the register read at the even port
    if (v & 0x02) c.readIsr = v & 0x01;
    return false;
  }
  // OCW2: end of interrupt, non-specific (0x20) or specific (0x60 | level)
  if ((v & 0xE0) == 0x20) {
    for (int i = 0; i < 8; ++i)
      if (c.isr & (1u << i)) {
        c.isr &= static_cast<uint8_t>(~(1u << i));
        break;
      }
  } else if ((v & 0xE0) == 0x60) {
    c.isr &= static_cast<uint8_t>(~(1u << (v & 7)));
  }
  return true;
}

void Pic8259Pair::data(Chip& c, uint8_t v) {
  switch (c.icwStep) {
    case 2: c.icwStep = 3; return;                   // ICW2: vector base
    case 3: c.icwStep = c.icw4 ? 4 : 0; return;      // ICW3: cascade wiring
    case 4: c.icwStep = 0; return;                   // ICW4: mode
    default: c.imr = v;                              // OCW1: the mask
  }
}

uint32_t Pic8259Pair::ioRead(uint16_t port, int width) {
  Chip& c = port < 0xA0 ? master_ : slave_;
  uint8_t v = (port & 1) ? c.imr : c.readIsr ? c.isr : c.irr;
  return v & allOnes(width);
}

void Pic8259Pair::ioWrite(uint16_t port, int, uint32_t value) {
  Chip& c = port < 0xA0 ? master_ : slave_;
  uint8_t v = static_cast<uint8_t>(value);
  if (port & 1) data(c, v);
  else if (!command(c, v)) return;  // a register chosen: nothing requested changed (a poll makes it often)
  update();
}

}  // namespace bench
