// The DAC built into the ORB chips from Cobalt on: palette, indexed control
// registers, and the integrated PLLs behind some of its indexes.
#pragma once

#include "bench/devices/orb/orb_plls.h"
#include "bench/devices/ramdac.h"

namespace bench {

class IntegratedDac : public Ramdac {
 public:
  explicit IntegratedDac(OrbPlls& plls) : plls_(plls) {}

 protected:
  uint8_t readIndexed(uint8_t index) override;
  void writeIndexed(uint8_t index, uint8_t value) override;

 private:
  OrbPlls& plls_;
};

}  // namespace bench
