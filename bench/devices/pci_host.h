// The host bridge's configuration ports: mechanism 1 (address at 0xCF8, data
// at 0xCFC..0xCFF) and mechanism 2 (enable key at 0xCF8, forward register at
// 0xCFA, device space 0xC000..0xCFFF), as the bench file says.
#pragma once

#include "bench/core/machine.h"

namespace bench {

class PciHost : public Device, public IoTarget {
 public:
  PciHost(Machine& m, bool mechanism1, bool mechanism2);
  void attach(Attachment& to) override;
  // No configuration address latched, mechanism 2 closed.
  void powerOn() override { address_ = 0, cse_ = 0, forward_ = 0; }
  uint32_t ioRead(uint16_t port, int width) override;
  void ioWrite(uint16_t port, int width, uint32_t value) override;

 private:
  bool mech2Open() const { return mech2_ && (cse_ & 0xF0) != 0; }
  Machine& m_;
  bool mech1_, mech2_;
  uint32_t address_ = 0;  // mechanism 1
  uint8_t cse_ = 0;       // mechanism 2: configuration space enable
  uint8_t forward_ = 0;   // mechanism 2: bus number
};

}  // namespace bench
