#include "bench/devices/orb/orb_plls.h"

namespace bench {

// Not modelled yet: the PLL registers behave as plain indexed registers.
bool OrbPlls::handles(uint8_t) const { return false; }
uint8_t OrbPlls::read(uint8_t) { return 0; }
void OrbPlls::write(uint8_t, uint8_t) {}
uint32_t OrbPlls::pixelClockKHz(int) const { return 0; }

}  // namespace bench
