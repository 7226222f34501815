#include "bench/devices/orb/signature.h"

#include <cmath>
#include <vector>

#include "bench/devices/orb/display.h"
#include "bench/devices/orb/scanout.h"

namespace bench {

namespace {

// Four pixels' colours, one per lane.
typedef uint32_t Lanes __attribute__((vector_size(16)));
constexpr int kLanes = 4;

// The 24 CRCs side by side: word k holds bit k of every CRC (bit s of word k
// is bit k of the CRC of colour bit s), so one pixel updates all 24 with a
// few word operations. Feeding a pixel shifts each CRC left: word k takes
// word k - 1, and the feedback (old word 15 xor the colour) enters words 0,
// 5 and 12. The words live in a ring whose top moves down one slot per
// pixel. Each vector lane runs its own stream (a quarter of the frame).
class SlicedCrc {
 public:
  // Feeds `count` pixels to each lane: lane l's pixel i is c[kLanes * i + l].
  void feed(const uint32_t* c, size_t count) {
    feedWith([c](size_t i) { return load(c + kLanes * i); }, count);
  }
  // ...lane l's pixel i is the little-endian dword at byte Stride x i of
  // line[l] (a line of 24- or 32-bit pixels straight from memory; the top
  // byte feeds no CRC kept).
  template <size_t Stride>
  void feedLines(const uint8_t* const* line, size_t count) {
    feedWith(
        [line](size_t i) {
          return Lanes{word(line[0], Stride * i), word(line[1], Stride * i), word(line[2], Stride * i),
                       word(line[3], Stride * i)};
        },
        count);
  }
  void feedLines(const uint8_t* const* line, size_t count, uint32_t stride) {
    if (stride == 3) feedLines<3>(line, count);
    else feedLines<4>(line, count);
  }
  // Lane l's CRC of colour bit `bit`.
  uint16_t crc(int lane, int bit) const {
    uint16_t v = 0;
    const unsigned base = static_cast<unsigned>(-fed_) & 15;
    for (unsigned k = 0; k < 16; ++k) v = static_cast<uint16_t>(v | ((r_[(base + k) & 15][lane] >> bit) & 1) << k);
    return v;
  }

 private:
  static Lanes load(const uint32_t* c) {
    Lanes v;
    __builtin_memcpy(&v, c, sizeof v);
    return v;
  }
  static uint32_t word(const uint8_t* p, size_t at) {
    uint32_t v;
    __builtin_memcpy(&v, p + at, sizeof v);
    return v;
  }
  // `load(i)`: the four lanes' pixel i.
  template <typename Load>
  void feedWith(Load load, size_t count) {
    size_t i = 0;
    for (; i < count && (fed_ & 15); ++i) one(load(i));
    for (; i + 16 <= count; i += 16) sixteen(load, i);
    for (; i < count; ++i) one(load(i));
  }
  template <unsigned T>
  static void step(Lanes* r, Lanes c) {
    r[T] ^= c;
    r[(T + 5) & 15] ^= r[T];
    r[(T + 12) & 15] ^= r[T];
  }
  void one(Lanes c) {
    const unsigned t = static_cast<unsigned>(15 - fed_) & 15;
    r_[t] ^= c;
    r_[(t + 5) & 15] ^= r_[t];
    r_[(t + 12) & 15] ^= r_[t];
    ++fed_;
  }
  // Sixteen pixels from a ring top at slot 15: the slots are constants and
  // the ring stays in registers.
  template <typename Load>
  void sixteen(Load load, size_t i) {
    Lanes r[16];
    for (int k = 0; k < 16; ++k) r[k] = r_[k];
    step<15>(r, load(i)), step<14>(r, load(i + 1)), step<13>(r, load(i + 2)), step<12>(r, load(i + 3));
    step<11>(r, load(i + 4)), step<10>(r, load(i + 5)), step<9>(r, load(i + 6)), step<8>(r, load(i + 7));
    step<7>(r, load(i + 8)), step<6>(r, load(i + 9)), step<5>(r, load(i + 10)), step<4>(r, load(i + 11));
    step<3>(r, load(i + 12)), step<2>(r, load(i + 13)), step<1>(r, load(i + 14)), step<0>(r, load(i + 15));
    for (int k = 0; k < 16; ++k) r_[k] = r[k];
    fed_ += 16;
  }
  Lanes r_[16] = {};
  uint64_t fed_ = 0;
};

// CRC(a followed by n zero bits) = a x^n mod the generator: the CRC of a
// stream followed by another is shift(CRC(first), length of second) xor
// CRC(second), the CRCs starting from 0.
class ZeroShift {
 public:
  explicit ZeroShift(uint64_t n) {
    // Columns of the map: column k is the image of bit k. Start with the
    // identity and square the one-bit map along the bits of n.
    uint16_t step[16], result[16];
    for (int k = 0; k < 16; ++k) {
      result[k] = static_cast<uint16_t>(1u << k);
      step[k] = k < 15 ? static_cast<uint16_t>(1u << (k + 1)) : 0x1021;
    }
    for (; n; n >>= 1) {
      if (n & 1) compose(result, step);
      uint16_t copy[16];
      for (int k = 0; k < 16; ++k) copy[k] = step[k];
      compose(step, copy);
    }
    for (int k = 0; k < 16; ++k) map_[k] = result[k];
  }
  uint16_t operator()(uint16_t v) const {
    uint16_t out = 0;
    for (int k = 0; k < 16; ++k)
      if (v >> k & 1) out ^= map_[k];
    return out;
  }

 private:
  static uint16_t apply(const uint16_t* m, uint16_t v) {
    uint16_t out = 0;
    for (int k = 0; k < 16; ++k)
      if (v >> k & 1) out ^= m[k];
    return out;
  }
  // a := b after a.
  static void compose(uint16_t* a, const uint16_t* b) {
    for (int k = 0; k < 16; ++k) a[k] = apply(b, a[k]);
  }
  uint16_t map_[16];
};

}  // namespace

std::array<uint16_t, 24> pictureCrcs(const DisplayMode& mode, const FrameBuffer& memory, const Ramdac& dac) {
  std::array<uint16_t, 24> out{};
  if (mode.kind != DisplayMode::kGraphics || !mode.width) return out;
  const Scanout scan(mode, memory, dac);
  // Lane l takes lines l x q .. (l + 1) x q - 1; the last lane also the
  // lines left over.
  const uint32_t w = mode.width, q = mode.height / kLanes;
  std::vector<uint32_t> colours(static_cast<size_t>(w) * kLanes);
  SlicedCrc lanes, rest;
  // Lines whose colours are the memory's own dwords are fed from the memory.
  for (uint32_t y = 0; y < q; ++y) {
    const uint8_t* direct[kLanes];
    bool all = true;
    for (uint32_t l = 0; l < kLanes; ++l) all = (direct[l] = scan.direct(l * q + y)) && all;
    if (all) {
      lanes.feedLines(direct, w, scan.bytesPerPixel());
      continue;
    }
    for (uint32_t l = 0; l < kLanes; ++l) scan.line(l * q + y, colours.data() + l, kLanes);
    lanes.feed(colours.data(), w);
  }
  for (uint32_t y = kLanes * q; y < mode.height; ++y) {
    if (const uint8_t* line = scan.direct(y)) {
      const uint8_t* direct[kLanes] = {line, line, line, line};
      rest.feedLines(direct, w, scan.bytesPerPixel());
      continue;
    }
    scan.line(y, colours.data(), kLanes);
    rest.feed(colours.data(), w);
  }
  const uint64_t quarter = static_cast<uint64_t>(q) * w, tail = static_cast<uint64_t>(mode.height - kLanes * q) * w;
  const ZeroShift byQuarter(quarter), byTail(tail);
  for (int s = 0; s < 24; ++s) {
    uint16_t crc = 0;
    for (int l = 0; l < kLanes; ++l) crc = static_cast<uint16_t>(byQuarter(crc) ^ lanes.crc(l, s));
    out[s] = static_cast<uint16_t>(byTail(crc) ^ rest.crc(0, s));
  }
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
  auto frame = static_cast<uint64_t>(std::floor((static_cast<double>(now) - visibleNs) / frameNs));
  frame -= frame % latchEvery_;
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
