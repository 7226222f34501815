// The pictures of the drawing tests: coordinates, colours, raster
// operations, the blit and image grids.
#include <gtest/gtest.h>

#include <set>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/diag/patterns.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using vt::boardBench;
using vt::Write;

class Patterns : public vt::BenchTest {
 protected:
  // For every start write to `start`: the value `reg` held then (the start
  // write's own value when `reg` is `start`).
  std::vector<uint32_t> atStarts(uint32_t start, uint32_t reg) {
    std::vector<uint32_t> out;
    uint32_t held = 0;
    for (const Write& w : writes("engine")) {
      if (w.index == reg) held = w.value;
      if (w.index == start) out.push_back(held);
    }
    return out;
  }
};

TEST_F(Patterns, FortyEightLinesEndingRoundTheCentre) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  drawLinesPattern(3);
  EXPECT_EQ(1u, atStarts(0x61, 0x61).size());  // the background
  const auto stops = atStarts(0x40, 0x11);
  ASSERT_EQ(48u, stops.size());
  for (uint32_t v : stops) {
    const int x = static_cast<int16_t>(v & 0xFFFF), y = static_cast<int16_t>(v >> 16);
    EXPECT_LE(std::abs(x - 320), 12);
    EXPECT_LE(std::abs(y - 240), 12);
  }
  const auto starts = atStarts(0x40, 0x10);
  EXPECT_EQ(0u, starts.front());               // red from (0, 0)
  EXPECT_EQ(234u << 16 | 314, stops.front());  // to (314, 234)
  EXPECT_EQ(480u << 16 | 53, starts[24]);      // blue from (53, 480)
  EXPECT_EQ(480u << 16 | 0, starts.back());    // white from (0, 480)
  // Colours: red, green, blue, white at 8 bits, twelve lines each.
  const auto colours = atStarts(0x40, 0x09);
  for (size_t k = 0; k < 48; ++k)
    EXPECT_EQ((std::vector<uint32_t>{0xE0E0E0E0, 0x1C1C1C1C, 0x03030303, 0xFFFFFFFF}[k / 12]), colours[k]) << k;
  EXPECT_EQ(std::vector<uint32_t>{0x49494949}, atStarts(0x61, 0x09));  // grey 0x444444
}

TEST_F(Patterns, TrapezoidsAt1024) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(1024, 16);
  record();
  drawTrapezoidsPattern();
  const auto fills = atStarts(0x61, 0x61);
  ASSERT_EQ(23u, fills.size());
  const auto counts = atStarts(0x61, 0x22);
  // The first red trapezoid: lines 0 .. 191, right edge from 128.
  EXPECT_EQ(192u, counts[1]);
  EXPECT_EQ(128u << 16, fills[1]);
  // The last white one: lines 722 .. 767 over the whole width.
  EXPECT_EQ(722u << 16 | 46, counts.back());
  EXPECT_EQ(1024u << 16, fills.back());
  const auto colours = atStarts(0x61, 0x09);
  EXPECT_EQ(0x42284228u, colours[0]);  // grey 0x444444 at 5-6-5
  EXPECT_EQ(0xF800F800u, colours[4]);
  EXPECT_EQ(0x07E007E0u, colours[5]);
  EXPECT_EQ(0x001F001Fu, colours[15]);
  EXPECT_EQ(0xFFFFFFFFu, colours[16]);
}

TEST_F(Patterns, RasterBandsOneRasterOperationEach) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  drawRasterPattern();
  const auto counts = atStarts(0x61, 0x22);
  ASSERT_EQ(17u, counts.size());
  EXPECT_EQ(480u, counts[0]);
  for (uint32_t bop = 0; bop < 16; ++bop) EXPECT_EQ((bop * 30) << 16 | 30, counts[bop + 1]);
  // The background replaces; each band applies its bop with RSTR.
  const auto dwg = atStarts(0x61, 0x00), colours = atStarts(0x61, 0x09);
  EXPECT_EQ(0u, (dwg[0] >> 4) & 7);
  EXPECT_EQ(0xAAAAAAAAu, colours[0]);
  for (uint32_t bop = 0; bop < 16; ++bop) {
    EXPECT_EQ(bop, (dwg[bop + 1] >> 16) & 0xF);
    EXPECT_EQ(1u, (dwg[bop + 1] >> 4) & 7);
    EXPECT_EQ(0x66666666u, colours[bop + 1]);
  }
}

// 13 x 10 squares at 640 x 480 but the nine round the centre.
std::set<std::pair<uint32_t, uint32_t>> gridAt640() {
  std::set<std::pair<uint32_t, uint32_t>> want;
  for (uint32_t i = 0; i <= 12; ++i)
    for (uint32_t j = 0; j <= 9; ++j)
      if (!(i >= 5 && i <= 7 && j >= 3 && j <= 5)) want.insert({i * 50, j * 50});
  return want;
}

TEST_F(Patterns, BlitGridOf121Squares) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  drawBlitPattern();
  const auto lefts = atStarts(0x57, 0x2A), tops = atStarts(0x57, 0x24);
  ASSERT_EQ(121u, lefts.size());
  std::set<std::pair<uint32_t, uint32_t>> got;
  for (size_t k = 0; k < lefts.size(); ++k) {
    // Squares below their source are copied bottom up.
    const uint32_t top = tops[k] >= 215 + 50 ? tops[k] - 49 : tops[k];
    got.insert({lefts[k], top});
  }
  EXPECT_EQ(gridAt640(), got);
}

TEST_F(Patterns, ImageGridDumpsBeforeEveryLoad) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  record();
  drawImagePattern();
  // The dump of the centre square (lines 215 .. 264) comes before each load.
  int dumps = 0, loads = 0;
  uint32_t fill = 0, top = 0;
  std::set<std::pair<uint32_t, uint32_t>> got;
  for (const Write& w : writes("engine")) {
    if (w.index == 0x22 && w.value == (215u << 16 | 50)) ++dumps;
    if (w.index == 0x21) fill = w.value;
    if (w.index == 0x24) top = w.value;
    if (w.index == 0x40 && (w.value & 0xF) == 9) {
      EXPECT_EQ(++loads, dumps);
      EXPECT_EQ((fill & 0xFFFF) + 49, fill >> 16);
      got.insert({fill & 0xFFFF, top});
    }
  }
  EXPECT_EQ(121, loads);
  EXPECT_EQ(gridAt640(), got);
}

}  // namespace
