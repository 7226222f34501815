// The scan-out of an ORB board's graphics mode: the colour (0xRRGGBB) that
// leaves the palette for each visible pixel, a line at a time. At 8 bits per
// pixel the pixel value (through the pixel mask) selects a palette entry; at
// 15, 16, 24 and 32 bits each component selects its own colour of the entry
// of that number, or passes the palette widened (external RAMDAC). A DAC that
// receives no pixel data shows palette entry 0 everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/devices/orb/frame_buffer.h"
#include "bench/devices/ramdac.h"

namespace bench {

struct DisplayMode;

class Scanout {
 public:
  Scanout(const DisplayMode& mode, const FrameBuffer& memory, const Ramdac& dac);
  // The colours of visible line y (mode width of them), `stride` apart.
  void line(uint32_t y, uint32_t* colours, size_t stride = 1) const;
  // Visible line y in memory when its colours are the low three bytes of
  // the little-endian dwords at each pixel (three or four bytes a pixel,
  // bytesPerPixel() apart, through a palette that changes nothing, and one
  // run of memory without stuck bits that holds the last pixel's dword
  // whole), or none.
  const uint8_t* direct(uint32_t y) const {
    return identity_ && !blank_ ? memory_.span(start_ + y * pitch_, width_ * bytes_ + (4 - bytes_)) : nullptr;
  }
  uint32_t bytesPerPixel() const { return bytes_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  const FrameBuffer& memory_;
  uint32_t width_, height_, bits_, bytes_, start_, pitch_;
  // By pixel value at 8, 15 and 16 bits; by component (red, green, blue
  // contributions) at 24 and 32 bits.
  std::vector<uint32_t> byValue_;
  uint32_t red_[256], green_[256], blue_[256];
  // 24 and 32 bits through a palette that maps every component to itself.
  bool identity_ = false;
  // No pixel data reaches the DAC: every pixel is `blankColour_`.
  bool blank_ = false;
  uint32_t blankColour_ = 0;
  mutable std::vector<uint8_t> raw_;
};

}  // namespace bench
