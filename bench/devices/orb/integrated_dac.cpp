#include "bench/devices/orb/integrated_dac.h"

namespace bench {

uint8_t IntegratedDac::readIndexed(uint8_t index) {
  if (plls_.handles(index)) return plls_.read(index);
  return indexed_[index];
}

void IntegratedDac::writeIndexed(uint8_t index, uint8_t value) {
  if (plls_.handles(index)) plls_.write(index, value);
  else indexed_[index] = value;
}

}  // namespace bench
