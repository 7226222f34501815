// An ORB board's frame-buffer memory and drawing engine on their clocks, and
// board faults that appear once the board has run for a while, seen from the
// buses as the programs see them.
#include <gtest/gtest.h>

#include <cstdio>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"
#include "bench/devices/orb/scanout.h"

namespace {

constexpr uint32_t kOption = 0x40, kMemmisc = 0x58;

struct Board {
  std::unique_ptr<bench::Machine> m;
  uint32_t fb = 0, ctrl = 0;
  uint32_t option() { return m->configRead(0, 5, 0, kOption, 4); }
  void setOption(uint32_t v) { m->configWrite(0, 5, 0, kOption, 4, v); }
  void engine(uint32_t index, uint32_t value) { m->memWrite(ctrl + 0x1C00 + 4 * index, 4, value); }
  bool busy() { return m->memRead(ctrl + 0x1E14, 4) & 0x10000; }
  // An 8 x 8 rectangle of 0x5A at the top left, 8 bits per pixel, pitch 64.
  void startRectangle() {
    engine(0x07, ~0u);            // PLNWT
    engine(0x23, 64);             // PITCH
    engine(0x20, 0x7FFu << 16);   // CLIPXBOUND
    engine(0x27, 0x7FFFFF);       // CLIPBOTTOM
    engine(0x09, 0x5A5A5A5A);     // FGCOLOR
    engine(0x00, 4 | 1u << 11 | 1u << 14 | 3u << 12 | 0xCu << 16);
    engine(0x22, 8);              // YDSTCOUNT: line 0, 8 lines
    engine(0x40 + 0x21, 8u << 16);  // FILLXBOUND, start
  }
  void run(uint64_t ns) { m->clock.advance(ns); }
  // The DAC's indexed registers.
  void dac(uint8_t index, uint8_t value) {
    m->memWrite(ctrl + 0x3C00, 1, index);
    m->memWrite(ctrl + 0x3C0A, 1, value);
  }
  uint8_t dac(uint8_t index) {
    m->memWrite(ctrl + 0x3C00, 1, index);
    return static_cast<uint8_t>(m->memRead(ctrl + 0x3C0A, 1));
  }
  uint32_t read(uint32_t offset) { return m->memRead(fb + offset, 4); }
  bench::OrbBoard& board() { return *dynamic_cast<bench::OrbBoard*>(m->pci.find(0, 5, 0)); }
};

Board boardWith(unsigned deviceId, const std::string& faults = "") {
  char text[160];
  std::snprintf(text, sizeof text, "[[board]]\ndevice_id = 0x%04X\nrevision = 1\nbus = 0\ndevice = 5\n", deviceId);
  std::string error;
  // The fault lines get their table header only when there are some.
  auto config = bench::parseBenchText(std::string(text) + (faults.empty() ? "" : "[board.faults]\n" + faults), "", error);
  EXPECT_TRUE(config.has_value()) << error;
  Board b;
  b.m = bench::buildMachine(*config);
  auto& board = *dynamic_cast<bench::OrbBoard*>(b.m->pci.find(0, 5, 0));
  // The base address registers are taken from the board's layout, as they need not be the same for
  // each device. The low four flag bits are masked off.
  b.fb = b.m->configRead(0, 5, 0, board.layout().fbBar, 4) & ~0xFu;
  b.ctrl = b.m->configRead(0, 5, 0, board.layout().ctrlBar, 4) & ~0xFu;
  return b;
}

TEST(BoardClocks, MemoryWithoutItsClockReadsOnesAndLosesWrites) {
  Board b = boardWith(0x0C41);
  b.m->memWrite(b.fb + 0x100, 4, 0x12345678);
  EXPECT_EQ(0x12345678u, b.m->memRead(b.fb + 0x100, 4));
  const uint32_t option = b.option();
  b.setOption(option | 4);  // the system clocks stopped
  EXPECT_EQ(0xFFFFFFFFu, b.m->memRead(b.fb + 0x100, 4));
  // This write is made while the clock is stopped. The old value read back at the end, instead of
  // 0, proves that it was dropped and that the contents outlast the stop.
  b.m->memWrite(b.fb + 0x100, 4, 0);
  b.setOption(option);
  EXPECT_EQ(0x12345678u, b.m->memRead(b.fb + 0x100, 4));
}

TEST(BoardClocks, TheNewestBoardsSwitchTheirMemoryClock) {
  Board b = boardWith(0x0C70);
  b.m->memWrite(b.fb, 4, 0xCAFEF00D);
  const uint32_t memmisc = b.m->configRead(0, 5, 0, kMemmisc, 4);
  // Only bit 31 is cleared. Writing the saved value back later restores the clock without
  // disturbing the rest of the register.
  b.m->configWrite(0, 5, 0, kMemmisc, 4, memmisc & ~(1u << 31));
  EXPECT_EQ(0xFFFFFFFFu, b.m->memRead(b.fb, 4));
  b.m->configWrite(0, 5, 0, kMemmisc, 4, memmisc);
  EXPECT_EQ(0xCAFEF00Du, b.m->memRead(b.fb, 4));
}

// A started operation stays busy and draws nothing until its clock runs.
TEST(BoardClocks, TheEngineWaitsForItsClock) {
  Board b = boardWith(0x0C41);
  const uint32_t option = b.option();
  b.setOption(option | 4);
  b.startRectangle();
  b.run(50'000'000);
  EXPECT_TRUE(b.busy());
  b.setOption(option);
  // Read before time moves on again: restarting the clock does not make up for the 50 ms spent
  // stopped.
  EXPECT_EQ(0u, b.m->memRead(b.fb, 4));
  b.run(1'000'000);
  EXPECT_FALSE(b.busy());
  // Row 7 at pitch 64, bytes 4 to 7, holds the last four pixels of the rectangle, so the drawing
  // reached its far corner.
  EXPECT_EQ(0x5A5A5A5Au, b.m->memRead(b.fb + 7 * 64 + 4, 4));
}

TEST(BoardClocks, ASystemPllThatNeverLocksStopsMemoryAndEngine) {
  Board b = boardWith(0x0C41, "pll_never_locks = [\"system\"]\n");
  // A 0 is written so that the ones read next cannot be stored data.
  b.m->memWrite(b.fb, 4, 0);
  EXPECT_EQ(0xFFFFFFFFu, b.m->memRead(b.fb, 4));
  b.startRectangle();
  b.run(50'000'000);
  // The engine is still busy after 50 ms, although 1 ms is enough with a running clock in the test
  // above.
  EXPECT_TRUE(b.busy());
}

TEST(BoardFaultsInTime, AMemoryBitSticksAtItsBoardTime) {
  Board b = boardWith(0x0C41, "fb_stuck = [{ offset = 0x40, mask = 0x100, value = 0, after_ms = 20 }]\n");
  b.m->memWrite(b.fb + 0x40, 4, 0xFFFFFFFF);
  EXPECT_EQ(0xFFFFFFFFu, b.m->memRead(b.fb + 0x40, 4));
  // Nothing is written after the fault sets in, so the stuck bit shows in data already stored:
  // 0xFFFFFFFF without 0x100 is 0xFFFFFEFF. It applies from exactly 20 ms on.
  b.run(20'000'000);
  EXPECT_EQ(0xFFFFFEFFu, b.m->memRead(b.fb + 0x40, 4));
}

TEST(BoardFaultsInTime, ASystemPllLosesItsLockAtItsBoardTime) {
  Board b = boardWith(0x0C41, "pll_loses_lock = [{ pll = \"system\", after_ms = 20 }]\n");
  b.m->memWrite(b.fb, 4, 0x01020304);
  EXPECT_EQ(0x01020304u, b.m->memRead(b.fb, 4));
  // The same address worked just before, so the ones that follow come from the lost lock alone.
  b.run(20'000'000);
  EXPECT_EQ(0xFFFFFFFFu, b.m->memRead(b.fb, 4));
}

// Each sequence below is run with and without the step a program takes; the
// board behaves right only with it.

// The integrated system PLL: memory left on it while it is reprogrammed stops
// until the PLL locks again; moved to the bus clock first, it answers.
TEST(BoardClocks, MemoryMovedOffTheSystemPllWhileItIsReprogrammedKeepsAnswering) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved to the bus clock" : "left on the system PLL");
    Board b = boardWith(0x0C41);
    b.m->memWrite(b.fb + 0x100, 4, 0x12345678);
    const uint32_t option = b.option();
    if (moved) b.setOption(option & ~3u);  // the bus clock
    b.dac(0x2C, 7);
    b.dac(0x2D, 60);
    b.dac(0x2E, 0);
    EXPECT_EQ(0, b.dac(0x2F) & 0x40);  // not locked yet
    EXPECT_EQ(moved ? 0x12345678u : 0xFFFFFFFFu, b.read(0x100));
    b.m->memWrite(b.fb + 0x104, 4, 0xCAFEF00D);
    b.run(1'000'000);
    EXPECT_EQ(0x40, b.dac(0x2F) & 0x40);
    b.setOption(option);
    EXPECT_EQ(0x12345678u, b.read(0x100));
    EXPECT_EQ(moved ? 0xCAFEF00Du : 0u, b.read(0x104));  // the write went nowhere
  }
}

// The external RAMDAC's memory clock. Clock control 0x39 bits 3-4 take it
// from the pixel PLL (0x08) or the memory-clock PLL (0x18); PLL address 0x2C
// holds a pointer per PLL, pixel bits 0-1, memory bits 2-3.
struct Tvp {
  Board& b;
  // N, M, P through a PLL's data register (0x2D pixel, 0x2E memory, 0x2F loop).
  void program(uint8_t data, uint8_t n, uint8_t m, uint8_t p) {
    b.dac(0x2C, 0);
    b.dac(data, static_cast<uint8_t>(0xC0 | n));
    b.dac(data, m);
    b.dac(data, static_cast<uint8_t>(0x80 | p));
  }
  bool locked(uint8_t data) {
    b.dac(0x2C, 0xFF);
    return b.dac(data) & 0x40;
  }
};

TEST(ExternalDacClocks, MemoryWaitsForItsPllToLockBeforeItIsSelected) {
  for (const bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "waited for the lock" : "selected at once");
    Board b = boardWith(0x0C31);
    Tvp tvp{b};
    b.m->memWrite(b.fb + 0x40, 4, 0x0BADCAFE);
    tvp.program(0x2D, 44, 43, 1);  // pixel PLL 60 MHz
    b.run(1'000'000);
    ASSERT_TRUE(tvp.locked(0x2D));
    b.dac(0x39, 0x08);  // memory on the pixel PLL
    EXPECT_EQ(0x0BADCAFEu, b.read(0x40));
    tvp.program(0x2E, 44, 43, 1);  // memory-clock PLL 60 MHz
    EXPECT_FALSE(tvp.locked(0x2E));
    if (waited) b.run(1'000'000);
    b.dac(0x39, 0x18);  // memory on its own PLL
    EXPECT_EQ(waited ? 0x0BADCAFEu : 0xFFFFFFFFu, b.read(0x40));
    EXPECT_EQ(waited ? 59999u : 0u, b.board().dac().memoryClockKHz());  // 8 x 14318 x 22 / 21 / 2
    b.run(1'000'000);
    EXPECT_TRUE(tvp.locked(0x2E));
    EXPECT_EQ(0x0BADCAFEu, b.read(0x40));
  }
}

// Bits 3-4 at 00 or 10 keep the memory clock where it was.
TEST(ExternalDacClocks, TheInBetweenSelectionsKeepTheMemoryClockSource) {
  Board b = boardWith(0x0C31);
  Tvp tvp{b};
  const uint32_t boot = b.board().dac().memoryClockKHz();
  EXPECT_NE(0u, boot);
  tvp.program(0x2D, 44, 43, 2);  // pixel PLL 8 x 14318 x 22 / 21 / 4 = 29999 kHz
  b.run(1'000'000);
  for (const uint8_t select : {0x00, 0x10}) {
    b.dac(0x39, select);
    EXPECT_EQ(boot, b.board().dac().memoryClockKHz());
  }
  b.dac(0x39, 0x08);
  for (const uint8_t select : {0x00, 0x10}) {
    b.dac(0x39, select);
    EXPECT_EQ(29999u, b.board().dac().memoryClockKHz());
  }
}

// The engine runs on the memory clock too: a rectangle started while that
// clock's PLL has not locked stays busy until it has.
TEST(ExternalDacClocks, TheEngineRunsOnTheMemoryClock) {
  Board b = boardWith(0x0C31, "pll_never_locks = [\"memory\"]\n");
  Tvp tvp{b};
  tvp.program(0x2E, 44, 43, 1);
  b.startRectangle();
  b.run(50'000'000);
  EXPECT_TRUE(b.busy());
  EXPECT_EQ(0xFFFFFFFFu, b.read(0));
}

// The loop PLL carries the pixel data into the DAC: without it every visible
// pixel is palette entry 0.
TEST(ExternalDacClocks, PixelsReachTheDacOnlyThroughALockedLoopPll) {
  for (const bool looped : {true, false}) {
    SCOPED_TRACE(looped ? "loop PLL programmed" : "loop PLL left off");
    Board b = boardWith(0x0C31);
    Tvp tvp{b};
    // Palette entry 0 red, entry 5 green.
    b.m->memWrite(b.ctrl + 0x3C00, 1, 0);
    for (uint8_t v : {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}) b.m->memWrite(b.ctrl + 0x3C01, 1, v);
    b.m->memWrite(b.fb, 4, 0x05050505);
    b.m->memWrite(b.fb + 4, 4, 0x05050505);
    tvp.program(0x2D, 44, 43, 1);                  // pixel PLL 60 MHz
    if (looped) tvp.program(0x2F, 61, 59, 0);      // 60 MHz x 6 / 4 x 2: VCO 180 MHz
    b.run(1'000'000);
    EXPECT_EQ(looped, tvp.locked(0x2F));
    bench::DisplayMode mode;
    mode.kind = bench::DisplayMode::kGraphics;
    mode.width = 8, mode.height = 1, mode.bits = 8, mode.bytesPerPixel = 1, mode.pitchBytes = 8;
    const bench::Ramdac& dac = b.board().dac();
    std::vector<uint32_t> line(8);
    bench::Scanout(mode, b.board().frameBuffer(), dac).line(0, line.data());
    EXPECT_EQ(std::vector<uint32_t>(8, dac.colour(looped ? 5 : 0)), line);
    EXPECT_NE(dac.colour(5), dac.colour(0));
  }
}

// Refresh: a count of 0 stops it; rows neither read nor written for 64 ms
// then read all ones, and restarting refresh does not bring them back.
struct RefreshCase {
  const char* name;
  unsigned deviceId;
  uint32_t shift, bits;  // rfhcnt in OPTION
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }
class Refresh : public testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, MemoryKeepsItsContentsOnlyWhileRefreshed) {
  const RefreshCase& c = GetParam();
  for (const bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "count loaded" : "count left at 0");
    Board b = boardWith(c.deviceId);
    const uint32_t field = ((1u << c.bits) - 1) << c.shift;
    const uint32_t option = b.option();
    EXPECT_NE(0u, option & field);  // refreshing since boot
    b.setOption(option & ~field);   // stopped while the memory devices are set up
    b.m->memWrite(b.fb, 4, 0x11111111);
    b.m->memWrite(b.fb + 0x10000, 4, 0x22222222);
    if (loaded) b.setOption((option & ~field) | 1u << c.shift);
    b.run(40'000'000);
    EXPECT_EQ(0x11111111u, b.read(0));  // read in time: kept
    b.run(40'000'000);
    EXPECT_EQ(0x11111111u, b.read(0));
    EXPECT_EQ(loaded ? 0x22222222u : 0xFFFFFFFFu, b.read(0x10000));
    b.setOption(option);
    b.run(1'000'000'000);
    EXPECT_EQ(0x11111111u, b.read(0));
    EXPECT_EQ(loaded ? 0x22222222u : 0xFFFFFFFFu, b.read(0x10000));
    b.m->memWrite(b.fb + 0x10000, 4, 0x33333333);  // written again: holds
    EXPECT_EQ(0x33333333u, b.read(0x10000));
  }
}

// Bits outside the count do not refresh.
TEST_P(Refresh, OnlyTheCountsOwnBitsRefresh) {
  const RefreshCase& c = GetParam();
  Board b = boardWith(c.deviceId);
  const uint32_t field = ((1u << c.bits) - 1) << c.shift;
  b.setOption((b.option() & ~field) | 1u << (c.shift - 1) | 1u << (c.shift + c.bits));
  b.m->memWrite(b.fb, 4, 0x44444444);
  b.run(70'000'000);
  EXPECT_EQ(0xFFFFFFFFu, b.read(0));
}

const RefreshCase kRefreshCases[] = {
    {"Flint", 0x0C31, 16, 4}, {"Cobalt", 0x0C20, 16, 4}, {"Jasper", 0x0C51, 15, 6},
    {"Marble", 0x0C41, 15, 6}, {"Topaz", 0x0C70, 15, 6},
};
INSTANTIATE_TEST_SUITE_P(Chips, Refresh, testing::ValuesIn(kRefreshCases),
                         [](const testing::TestParamInfo<RefreshCase>& i) { return std::string(i.param.name); });

TEST(BoardFaultsInTime, RefreshStopsAtItsBoardTime) {
  Board b = boardWith(0x0C41, "refresh_stops = { after_ms = 20 }\n");
  b.m->memWrite(b.fb, 4, 0x01020304);
  b.run(50'000'000);
  EXPECT_EQ(0x01020304u, b.read(0));  // 64 ms not yet passed since the write
  b.run(100'000'000);
  EXPECT_EQ(0xFFFFFFFFu, b.read(0));
}

TEST(BoardFaultsInTime, TheExternalDacsPllsLoseTheirLockAtTheirBoardTime) {
  Board b = boardWith(0x0C31, "pll_loses_lock = [{ pll = \"memory\", after_ms = 20 }]\n");
  b.m->memWrite(b.fb, 4, 0x01020304);
  EXPECT_EQ(0x01020304u, b.read(0));
  b.run(20'000'000);
  EXPECT_EQ(0xFFFFFFFFu, b.read(0));
}

}  // namespace
