/*
 * Writes 24 walking-one and 24 walking-zero colours to the palette, reads every entry back, and
 * gathers the differing bits for the diagnosis.
 */
#include "vidcheck/diag/luttest.h"

#include <cstdint>

#include "vidcheck/display/dac.h"
#include "vidcheck/platform/msg.h"

uint32_t lutWrongBits = 0;

int lutTest() {
  traceMsg(1, "lutTest()\n");
  int failed = 0;
  lutWrongBits = 0;
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t value = pass ? ~1u : 1u;
    for (int b = 0; b < 24; ++b) {
      value &= 0xFFFFFF;
      // The shift brings a 0 into bit 0; setting it keeps a single walking zero: 0xFFFFFE becomes
      // 0xFFFFFC, then 0xFFFFFD.
      if (pass == 1 && b >= 1) value |= 1;
      const DacEntry colour = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16)};
      wrDacLut(0, &colour, 1, 256);
      for (uint32_t k = 0; k < 256; ++k) {
        uint8_t back[3];
        wrDacLut(k, &colour, 1, 1);
        rdDacLut(k, back, 1);
        const uint32_t read = static_cast<uint32_t>(back[0] | back[1] << 8 | back[2] << 16);
        if (read != value) failed = 1;
        lutWrongBits |= read ^ value;
      }
      value <<= 1;
    }
  }
  return failed;
}
