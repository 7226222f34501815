// The bench's scan-out and display CRC against the worked check of the
// hardware notes: the raster picture at 640 x 480 x 8 sums to 0xB1D60.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using DisplayCrc = vt::BenchTest;

using vt::boardBench;

// Raster operation `bop` of source s over destination d: bit (2s + d) of
// the code is the result (0xC copies the source, 0xA keeps the destination).
uint8_t rop(int bop, uint8_t s, uint8_t d) {
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int index = ((s >> bit) & 1) << 1 | ((d >> bit) & 1);
    r = static_cast<uint8_t>(r | ((bop >> index) & 1) << bit);
  }
  return r;
}

uint8_t reverse8(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
  return r;
}

TEST_F(DisplayCrc, RopOperandOrder) {
  EXPECT_EQ(0x66, rop(0xC, 0x66, 0xAA));
  EXPECT_EQ(0xAA, rop(0xA, 0x66, 0xAA));
  EXPECT_EQ(0xCC, rop(0x6, 0x66, 0xAA));
  EXPECT_EQ(0x88, rop(0x2, 0x66, 0xAA));  // not source and destination
}

TEST_F(DisplayCrc, RasterPictureMatchesTheTable) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 16"));
  validateMode();
  loadModeTiming();
  calculCrtcParam();
  setHiRes();
  // 16 full-width bands of 30 lines: raster operation `band` of 0x66 over 0xAA.
  for (uint32_t y = 0; y < 480; ++y) {
    const uint8_t v = rop(static_cast<int>(y / 30), 0x66, 0xAA);
    const uint32_t word = v * 0x01010101u;
    for (uint32_t x = 0; x < 640; x += 4) board().frameBuffer().write(y * 640 + x, 4, word);
  }
  board().display().update();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 24; ++i) {
    uint32_t s = (i + 16) & 0x1F;
    if (s > 23) s &= 0xF;
    wrDacReg(0x3E, static_cast<uint8_t>(s));
    // The registers latch at the end of each frame: once a whole frame has
    // been shown with the new bit (two frames at most), they hold its CRC.
    machine().delay(30000000);
    const uint8_t low = rdDacReg(0x3C), high = rdDacReg(0x3D);
    sum += static_cast<uint32_t>(reverse8(high) | reverse8(low) << 8);
  }
  EXPECT_EQ(0xB1D60u, sum);
}

}  // namespace
