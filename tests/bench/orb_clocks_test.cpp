// An ORB board's frame-buffer memory and drawing engine on their clocks, and
// board faults that appear once the board has run for a while, seen from the
// buses as the programs see them.
#include <gtest/gtest.h>

#include <cstdio>

#include "bench/config/bench_config.h"
#include "bench/core/machine.h"
#include "bench/devices/orb/orb_board.h"

namespace {

constexpr uint32_t kOption = 0x40, kMemmisc = 0x58;

// Owns the machine, so a Board can be moved but not copied. Both addresses are 0 until boardWith
// fills them, and the register helpers need ctrl.
struct Board {
  std::unique_ptr<bench::Machine> m;
  uint32_t fb = 0, ctrl = 0;
  uint32_t option() { return m->configRead(0, 5, 0, kOption, 4); }
  void setOption(uint32_t v) { m->configWrite(0, 5, 0, kOption, 4, v); }
  // The index counts 32-bit registers, so index 0x23 lands at ctrl + 0x1C00 + 0x8C = ctrl +
  // 0x1C8C.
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
    // This must be the last write, because adding 0x40 to the index is what starts the operation
    // with the values set above. The right edge, 8, is in the upper half and the left edge, 0, in
    // the lower.
    engine(0x40 + 0x21, 8u << 16);  // FILLXBOUND, start
  }
  // Advances the machine's clock, not real time: 20'000'000 is 20 ms of board time.
  void run(uint64_t ns) { m->clock.advance(ns); }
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

}  // namespace
