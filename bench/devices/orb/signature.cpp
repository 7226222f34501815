#include "bench/devices/orb/signature.h"

#include <cmath>
#include <vector>

#include "bench/devices/orb/display.h"
#include "bench/devices/orb/scanout.h"

namespace bench {

namespace {

// The 24 CRCs side by side: word k holds bit k of every CRC (bit s of word k
// is bit k of the CRC of colour bit s), so one pixel updates all 24 with a
// few word operations. Feeding a pixel shifts each CRC left: word k takes
// word k - 1, and the feedback (old word 15 xor the colour) enters words 0,
// 5 and 12. The words live in a ring whose top moves down one slot per pixel.
class SlicedCrc {
 public:
  void feed(const uint32_t* c, size_t count) {
    size_t i = 0;
    for (; i < count && (fed_ & 15); ++i) one(c[i]);
    for (; i + 16 <= count; i += 16) sixteen(c + i);
    for (; i < count; ++i) one(c[i]);
  }
  uint16_t crc(int bit) const {
    uint16_t v = 0;
    const unsigned base = static_cast<unsigned>(-fed_) & 15;
    for (unsigned k = 0; k < 16; ++k) v = static_cast<uint16_t>(v | ((r_[(base + k) & 15] >> bit) & 1) << k);
    return v;
  }

 private:
  template <unsigned T>
  static void step(uint32_t* r, uint32_t c) {
    r[T] ^= c;
    r[(T + 5) & 15] ^= r[T];
    r[(T + 12) & 15] ^= r[T];
  }
  void one(uint32_t c) {
    const unsigned t = static_cast<unsigned>(15 - fed_) & 15;
    r_[t] ^= c;
    r_[(t + 5) & 15] ^= r_[t];
    r_[(t + 12) & 15] ^= r_[t];
    ++fed_;
  }
  // Sixteen pixels from a ring top at slot 15: the slots are constants and
  // the ring stays in registers.
  void sixteen(const uint32_t* c) {
    uint32_t r[16];
    for (int k = 0; k < 16; ++k) r[k] = r_[k];
    step<15>(r, c[0]), step<14>(r, c[1]), step<13>(r, c[2]), step<12>(r, c[3]);
    step<11>(r, c[4]), step<10>(r, c[5]), step<9>(r, c[6]), step<8>(r, c[7]);
    step<7>(r, c[8]), step<6>(r, c[9]), step<5>(r, c[10]), step<4>(r, c[11]);
    step<3>(r, c[12]), step<2>(r, c[13]), step<1>(r, c[14]), step<0>(r, c[15]);
    for (int k = 0; k < 16; ++k) r_[k] = r[k];
    fed_ += 16;
  }
  uint32_t r_[16] = {};
  uint64_t fed_ = 0;
};

}  // namespace

std::array<uint16_t, 24> pictureCrcs(const DisplayMode& mode, const FrameBuffer& memory, const Ramdac& dac) {
  std::array<uint16_t, 24> out{};
  if (mode.kind != DisplayMode::kGraphics || !mode.width) return out;
  const Scanout scan(mode, memory, dac);
  std::vector<uint32_t> colours(mode.width);
  SlicedCrc crc;
  for (uint32_t y = 0; y < mode.height; ++y) {
    scan.line(y, colours.data());
    crc.feed(colours.data(), colours.size());
  }
  for (int s = 0; s < 24; ++s) out[s] = crc.crc(s);
  return out;
}

void Signature::select(int bit, uint64_t ns) {
  if (bit == bit_) return;
  previousBit_ = bit_;
  previousSinceNs_ = bitSinceNs_;
  bit_ = bit;
  bitSinceNs_ = ns;
}

const std::array<uint16_t, 24>& Signature::planes(const DisplayMode& mode, const FrameBuffer& memory,
                                                   const Ramdac& dac) {
  if (planesMemory_ != memory.version() || planesPalette_ != dac.paletteVersion() || planesChangedNs_ != changedNs_) {
    planes_ = pictureCrcs(mode, memory, dac);
    planesMemory_ = memory.version();
    planesPalette_ = dac.paletteVersion();
    planesChangedNs_ = changedNs_;
  }
  return planes_;
}

// The registers latch at the end of each frame's visible part. The frame
// that ended last shows the current picture whole only when nothing changed
// since its first visible pixel; otherwise the registers keep what they held.
uint16_t Signature::registers(const DisplayMode& m, uint64_t now, const FrameBuffer& memory, const Ramdac& dac,
                              bool& fresh) {
  fresh = false;
  if (m.kind != DisplayMode::kGraphics || !m.timingRuns() || !m.height) return held_;
  const double lineNs = m.hTotal * 1e6 / m.clockKHz, frameNs = lineNs * m.vTotal, visibleNs = lineNs * m.height;
  if (static_cast<double>(now) < visibleNs) return held_;
  const auto frame = static_cast<uint64_t>(std::floor((static_cast<double>(now) - visibleNs) / frameNs));
  if (frame == heldFrame_) return held_;
  heldFrame_ = frame;
  const double frameStart = static_cast<double>(frame) * frameNs;
  if (static_cast<double>(changedNs_) > frameStart) return held_;
  int bit = bit_;
  if (static_cast<double>(bitSinceNs_) > frameStart) {
    if (static_cast<double>(previousSinceNs_) > frameStart) return held_;
    bit = previousBit_;
  }
  held_ = bit >= 0 && bit < 24 ? planes(m, memory, dac)[static_cast<size_t>(bit)] : 0;
  fresh = true;
  return held_;
}

}  // namespace bench
