/*
 * Turns one line of display memory into 0xRRGGBB colours through lookup tables. The constructor
 * reads the DAC once and bakes its palette, pixel mask and bypass setting into the tables, so a
 * later palette change needs a new object. Pixel bytes are fetched afresh on each call of line(),
 * which therefore shows memory as it stands then.
 */
#include "bench/devices/orb/scanout.h"

#include <cstring>

#include "bench/devices/orb/display.h"

namespace bench {

Scanout::Scanout(const DisplayMode& m, const FrameBuffer& memory, const Ramdac& dac)
    : memory_(memory),
      width_(m.width),
      height_(m.height),
      bits_(m.bits),
      bytes_(m.bytesPerPixel),
      start_(m.startByte),
      pitch_(m.pitchBytes) {
  blank_ = !dac.receivesPixels();
  blankColour_ = dac.colour(0);
  const bool wide = dac.widePixelsBypassPalette();
  // Component c of a 5- or 6-bit (shifted left by `widen` when the palette is
  // passed) or 8-bit pixel field.
  auto component = [&](uint32_t c, int shift, int widen) {
    // A bypassing 5-bit 31 becomes 31 << 3 = 0xF8, not 0xFF: the low bits stay 0. Otherwise the
    // component's number picks a palette entry, and only that entry's own colour byte is kept.
    if (wide) return ((c << widen) & 0xFF) << shift;
    return dac.colour(static_cast<int>(c)) & (0xFFu << shift);
  };
  if (bits_ == 8) {
    byValue_.resize(256);
    for (uint32_t v = 0; v < 256; ++v) byValue_[v] = dac.colour(static_cast<int>(v & dac.pixelMask()));
  } else if (bits_ == 15 || bits_ == 16) {
    byValue_.resize(65536);
    const bool six = bits_ == 16;
    // Each field's components once, then every pixel value from them.
    uint32_t red[32], green[64], blue[32];
    for (uint32_t c = 0; c < 32; ++c) red[c] = component(c, 16, 3), blue[c] = component(c, 0, 3);
    // At 15 bits green[32] to green[63] stay unset; the 0x1F mask on g below keeps them from being
    // read.
    for (uint32_t c = 0; c < (six ? 64u : 32u); ++c) green[c] = component(c, 8, six ? 2 : 3);
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint32_t r = six ? (v >> 11) & 0x1F : (v >> 10) & 0x1F, g = six ? (v >> 5) & 0x3F : (v >> 5) & 0x1F;
      byValue_[v] = red[r] | green[g] | blue[v & 0x1F];
    }
  } else {
    // One entry that differs clears this for good, since direct() may then no longer hand out raw
    // memory as colours.
    identity_ = true;
    for (uint32_t c = 0; c < 256; ++c) {
      red_[c] = component(c, 16, 0);
      green_[c] = component(c, 8, 0);
      blue_[c] = component(c, 0, 0);
      identity_ = identity_ && red_[c] == c << 16 && green_[c] == c << 8 && blue_[c] == c;
    }
  }
  raw_.resize(static_cast<size_t>(width_) * bytes_);
}

// The byte-by-byte path fills the shared raw_ despite the const, so calls on one object must not
// overlap between threads.
void Scanout::line(uint32_t y, uint32_t* out, size_t stride) const {
  if (blank_) {
    for (uint32_t x = 0; x < width_; ++x) out[x * stride] = blankColour_;
    return;
  }
  const uint32_t at = start_ + y * pitch_, n = width_ * bytes_;
  const uint8_t* p = memory_.span(at, n);
  if (!p) {  // not one run of memory, or stuck bits: byte by byte as the bus reads them
    for (uint32_t i = 0; i < n; ++i) raw_[i] = static_cast<uint8_t>(memory_.read(at + i, 1));
    p = raw_.data();
  }
  const uint32_t w = width_, step = bytes_;
  const uint32_t* byValue = byValue_.data();
  switch (bits_) {
    case 8: {
      // Eight pixels to a quadword of memory.
      uint32_t x = 0;
      uint32_t* o = out;
      for (; x + 8 <= w; x += 8, o += 8 * stride) {
        uint64_t eight;
        // memcpy because p + x need not be aligned. On a little-endian host the leftmost pixel
        // lands in the low byte, so i counts from the left.
        std::memcpy(&eight, p + x, sizeof eight);
        for (int i = 0; i < 8; ++i) o[i * stride] = byValue[eight >> (8 * i) & 0xFF];
      }
      // A width of 1366 leaves 1366 - 170 * 8 = 6 pixels for this loop.
      for (; x < w; ++x) out[x * stride] = byValue[p[x]];
      break;
    }
    case 15:
    case 16: {
      // Four pixels to a quadword of memory.
      uint32_t x = 0;
      uint32_t* o = out;
      for (; x + 4 <= w; x += 4, o += 4 * stride) {
        uint64_t four;
        std::memcpy(&four, p + 2 * x, sizeof four);
        o[0] = byValue[four & 0xFFFF];
        o[stride] = byValue[four >> 16 & 0xFFFF];
        o[2 * stride] = byValue[four >> 32 & 0xFFFF];
        o[3 * stride] = byValue[four >> 48];
      }
      for (; x < w; ++x) out[x * stride] = byValue[p[2 * x] | p[2 * x + 1] << 8];
      break;
    }
    default:
      if (identity_) {
        for (uint32_t x = 0; x < w; ++x, p += step) out[x * stride] = p[2] << 16 | p[1] << 8 | p[0];
        break;
      }
      // At 32 bits the step of 4 skips p[3], which adds nothing to the colour.
      for (uint32_t x = 0; x < w; ++x, p += step) out[x * stride] = red_[p[2]] | green_[p[1]] | blue_[p[0]];
  }
}

}  // namespace bench
