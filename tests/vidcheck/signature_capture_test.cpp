// Capturing the display signature: the bit selected per capture, the byte
// order of each DAC, interlaced fields, missed and repeated CRCs, the
// retrace time-out, and the comparison with the table.
#include <gtest/gtest.h>

#include "bench/devices/orb/signature.h"
#include "tests/vidcheck/fixture.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/patterns.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/draw.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using vt::boardBench;

class Capture : public vt::BenchTest {
 protected:
  // The 24 CRCs of the picture the board shows.
  std::array<uint16_t, 24> shown() {
    return bench::pictureCrcs(board().display().mode(), board().frameBuffer(), board().dac());
  }
};

const char* kMarble = "device_id = 0x0C41";
const char* kFlint = "device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x26";

// A picture with something in every colour bit: a rectangle per colour.
void drawBands() {
  const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xA5C35A};
  for (int i = 0; i < 4; ++i) {
    geSetScaleColor(colours[i], 0);
    drawTrap(1, 0, 40 * i, 10 * i, 0, 300, 200 + 10 * i, 0, 40 * i, 0, 300);
  }
  waitEngineIdle();
}

uint16_t reverse16(uint16_t v) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | ((v >> i) & 1) << (15 - i));
  return r;
}

// The pixel bit capture i covers on this board.
int bitOf(uint32_t i) {
  if (currentBoard->dacType != DAC_BUILT_IN) return static_cast<int>(i);
  uint32_t s = (i + 16) & 0x1F;
  return static_cast<int>(s > 23 ? s & 0xF : s);
}

TEST_F(Capture, BitSelectPerDac) {
  struct Case {
    const char* board;
    std::vector<uint32_t> selects;
  };
  std::vector<uint32_t> builtIn, external;
  for (uint32_t i = 0; i < 24; ++i) builtIn.push_back(static_cast<uint32_t>((i + 16) & 0x1F) > 23 ? ((i + 16) & 0xF) : (i + 16) & 0x1F);
  for (uint32_t i = 0; i < 24; ++i) external.push_back(i);
  EXPECT_EQ(16u, builtIn[0]);
  EXPECT_EQ(8u, builtIn[8]);
  EXPECT_EQ(0u, builtIn[16]);
  for (const Case& c : {Case{kMarble, builtIn}, Case{kFlint, external}}) {
    SCOPED_TRACE(c.board);
    discover(boardBench(c.board));
    setUpMode(640, 8);
    record();
    for (uint32_t i = 0; i < 24; ++i) getViewpointCrc(i);
    EXPECT_EQ(c.selects, values("dac", 0x3E));
  }
}

// Both DACs give the program the bit reversal of the frame's CRC: the built-in
// DAC by the program reversing each byte, the external one by its own order.
TEST_F(Capture, EachCaptureIsTheCrcOfItsBit) {
  for (const char* keys : {kMarble, kFlint}) {
    SCOPED_TRACE(keys);
    discover(boardBench(keys));
    setUpMode(640, 16);
    drawBands();
    const auto crcs = shown();
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(reverse16(crcs[bitOf(i)]), getViewpointCrc(i)) << i;
  }
}

TEST_F(Capture, InterlacedFieldsAddUpAndRepeatsAreReadAgain) {
  discover(boardBench(kMarble));
  setUpMode(640, 8);
  drawBands();
  const uint32_t single = getViewpointCrc(2);
  ASSERT_NE(0u, single);
  outVga(0, 0x3DE, 0x3DF, inVga(0, 0x3DE, 0x3DF, VGA_CRTCEXT) | 0x80, VGA_CRTCEXT);
  const uint64_t before = machine().clock.ns();
  // The second field repeats the first value: read ten more times, then taken.
  EXPECT_EQ(2 * single, getViewpointCrc(2));
  const double frames = (machine().clock.ns() - before) / 1e9 * 72;
  // One frame per field and ten more for the repeated value (not two or three).
  EXPECT_GT(frames, 11.5);
  EXPECT_LT(frames, 14);
}

class MissedCrc : public vt::BenchTest {
 protected:
  // Holds the CPU up for 1 ms before the CRC reads of the first `delayed`
  // captures' high bytes, as an interrupt might: the retrace is over by then.
  void delayHighReads(int delayed) {
    const uint32_t dac = currentBoard->ctrlPhys + 0x3C00;
    machine().observeMemory([dac, delayed, this](bool write, uint32_t address, int, uint32_t value) {
      if (write && address == dac) index_ = value;
      if (!write && address == dac + 0x0A && index_ == 0x3D && (delayed < 0 || count_++ < delayed))
        machine().clock.advance(1000000);
    });
  }
  uint32_t index_ = 0;
  int count_ = 0;
};

TEST_F(MissedCrc, AMissedCrcIsReadOnTheNextFrame) {
  discover(boardBench(kMarble));
  setUpMode(640, 8);
  drawBands();
  const uint32_t want = getViewpointCrc(2);
  ASSERT_NE(0u, want);
  delayHighReads(1);
  EXPECT_EQ(want, getViewpointCrc(2));
  EXPECT_EQ(2, count_);  // read twice: missed once, then taken
}

TEST_F(MissedCrc, AlwaysMissedCountsZeroAfterHalfASecond) {
  discover(boardBench(kMarble));
  setUpMode(640, 8);
  drawBands();
  delayHighReads(-1);
  const uint64_t before = machine().clock.ns();
  EXPECT_EQ(0u, getViewpointCrc(2));
  const double seconds = (machine().clock.ns() - before) / 1e9;
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 0.6);
}

TEST_F(Capture, NoRetraceTimesOutWithTheMessage) {
  discover(boardBench(kMarble, "no_vsync = true"));
  setUpMode(640, 8);
  const uint64_t before = machine().clock.ns();
  EXPECT_EQ("\nERROR, timeout occures while waiting for vsync...", vt::printed([] { EXPECT_EQ(0u, getViewpointCrc(0)); }));
  EXPECT_GE(machine().clock.ns() - before, 500000000u);
  EXPECT_EQ(1, waitVsyncStart());
  EXPECT_EQ(0, waitVsyncEnd());
}

TEST_F(Capture, TheTestComparesTheSumWithItsColumn) {
  discover(boardBench(kMarble));
  setUpMode(1024, 16);
  drawLinesPattern(2);
  EXPECT_EQ(0u, crcTest(0));  // 0x76032
  EXPECT_EQ(1u << 23, crcTest(1));
  // The same signature is expected at 24 and 32 bits.
  for (int t = 0; t < 5; ++t) EXPECT_EQ(expectedCrc[3][3][t], expectedCrc[3][4][t]);
}

}  // namespace
