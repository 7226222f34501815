// The DAC's display signature: for every frame, a CRC-16 (x^16 + x^12 + x^5
// + 1, most significant bit first, from 0, no final inversion) over one
// selected bit of the colour of every visible pixel in raster order, latched
// into the CRC registers after the frame's last visible pixel and held until
// the next frame's.
#pragma once

#include <array>
#include <cstdint>

#include "bench/devices/orb/frame_buffer.h"
#include "bench/devices/ramdac.h"

namespace bench {

struct DisplayMode;

// All 24 CRCs of one picture (one per bit of 0xRRGGBB), in one pass.
std::array<uint16_t, 24> pictureCrcs(const DisplayMode& mode, const FrameBuffer& memory, const Ramdac& dac);

class Signature {
 public:
  // What is shown (memory, palette or mode) changed at `ns`.
  void changed(uint64_t ns) { changedNs_ = ns; }
  // ...or at `ns` if that is later than the last change known.
  void changedBy(uint64_t ns) {
    if (ns > changedNs_) changedNs_ = ns;
  }
  // The registers latch only at the end of every `n`th frame (a fault).
  void latchEvery(uint32_t n) { latchEvery_ = n ? n : 1; }
  // The bit-select register now holds `bit` (from `ns` on).
  void select(int bit, uint64_t ns);
  // What the CRC registers hold at `now` while `mode` is shown. `fresh` is
  // set when they hold the CRC of the picture shown now.
  uint16_t registers(const DisplayMode& mode, uint64_t now, const FrameBuffer& memory, const Ramdac& dac,
                     bool& fresh);

 private:
  // The 24 CRCs of the current picture, computed when it changed.
  const std::array<uint16_t, 24>& planes(const DisplayMode& mode, const FrameBuffer& memory, const Ramdac& dac);
  uint64_t changedNs_ = 0;
  int bit_ = 0, previousBit_ = 0;
  uint64_t bitSinceNs_ = 0, previousSinceNs_ = 0;
  uint16_t held_ = 0;
  uint64_t heldFrame_ = ~0ull;
  uint32_t latchEvery_ = 1;
  std::array<uint16_t, 24> planes_{};
  uint64_t planesMemory_ = ~0ull, planesPalette_ = ~0ull, planesChangedNs_ = ~0ull;
};

}  // namespace bench
