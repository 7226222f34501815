// The two cascaded 8259 interrupt controllers of the PC: masks at 0x21/0xA1,
// command ports 0x20/0xA0 (end of interrupt, request and in-service register
// reads), edge-triggered requests, the slave on input 2 of the master. The
// CPU's interrupt request follows every change of a line, a mask, a request
// or an in-service bit.
#pragma once

#include "bench/core/machine.h"

namespace bench {

class Pic8259Pair final : public Device, public IoTarget, public InterruptController {
 public:
  explicit Pic8259Pair(Machine& m);
  // The ports, and the machine's interrupt controller.
  void attach(Attachment& to) override;
  // As the system firmware leaves them, every line low, nothing requested.
  void powerOn() override;

  // The level of interrupt input `irq` (0..15); a rising edge requests it.
  void setLine(int irq, bool level) override;
  bool level(int irq) const override;

  uint32_t ioRead(uint16_t port, int width) override;
  void ioWrite(uint16_t port, int width, uint32_t value) override;

  // The line to serve now (its request moves to in-service), or -1.
  int acknowledge() override;

 private:
  struct Chip {
    uint8_t imr = 0xFF, irr = 0, isr = 0;
    uint8_t lines = 0;
    bool readIsr = false;
    int icwStep = 0;  // initialisation words still expected on the odd port
    bool icw4 = false;
  };
  static int pending(const Chip& c, uint8_t extraRequests);
  // The master's input to serve, and the slave's when that is the cascade.
  int waiting(int& slave) const;
  // False when the command changed no request, mask or in-service bit.
  bool command(Chip& c, uint8_t v);
  void data(Chip& c, uint8_t v);
  // Tells the CPU whether a request waits now.
  void update();
  Machine& m_;
  Chip master_, slave_;
};

}  // namespace bench
