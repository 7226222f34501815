// The TVP3026 clock code: PLL search, pixel and loop PLL programming, the
// memory-clock switch, lock failures and the PLL sweep.
#include <gtest/gtest.h>

#include "bench/devices/orb/orb_board.h"
#include "bench/devices/tvp3026.h"
#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/tvp3026.h"
#include "vidcheck/run/tests.h"

namespace {

using TvpLock = vt::BenchTest;
using TvpMemoryClock = vt::BenchTest;
using TvpPixelClock = vt::BenchTest;

using vt::boardBench;

const char* kFlint = "device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x26\nramdac_revision = 0x20";

TEST(TvpSearch, BestSettingPerFrequency) {
  struct Case {
    int32_t kHz;
    bool found;
    int32_t n, m, p, fout;
  };
  const Case cases[] = {
      {25175, true, 40, 21, 3, 25199},
      {50000, true, 61, 58, 2, 50113},
      {135000, true, 48, 45, 0, 134757},
      // Only fvco = 114544 kHz lies in range: the first candidate (n = 62) wins.
      {28322, true, 62, 62, 2, 28636},
      // Target 104000 (p = 3); the one VCO in range gives 14318 kHz.
      {13000, true, 62, 62, 3, 14318},
      // The VCO target is clamped to 220000; n = 40, m = 17 comes closest.
      {280000, true, 40, 17, 0, 219924},
      {66000, true, 52, 50, 1, 66083},
      // No candidate reaches the VCO minimum.
      {5000, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TvpPll s{};
    const bool found = searchTvpPll(c.kHz, s);
    EXPECT_EQ(c.found, found) << c.kHz;
    if (!c.found || !found) continue;
    EXPECT_EQ(c.n, s.n) << c.kHz;
    EXPECT_EQ(c.m, s.m) << c.kHz;
    EXPECT_EQ(c.p, s.p) << c.kHz;
    EXPECT_EQ(c.fout, s.fout) << c.kHz;
  }
}

TEST(TvpSearch, PostDividerAndVcoTarget) {
  struct Case {
    int32_t kHz, vco, p;
  };
  const Case cases[] = {{25175, 201400, 3}, {50000, 200000, 2}, {13000, 104000, 3}, {135000, 135000, 0},
                        {300000, 220000, 0}, {13749, 109992, 3}, {13750, 110000, 3}};
  for (const Case& c : cases) {
    int32_t p = -1;
    EXPECT_EQ(c.vco, calculP(c.kHz, p)) << c.kHz;
    EXPECT_EQ(c.p, p) << c.kHz;
  }
}

struct PixelCase {
  int32_t kHz;
  uint32_t pw;
  uint8_t interleave;
  uint32_t n, m, p;           // pixel PLL bytes
  uint32_t nL, mL, pL, q;     // loop PLL bytes and loop divider
  int32_t fout;
};

TEST_F(TvpPixelClock, PixelAndLoopPllBytes) {
  const PixelCase cases[] = {
      {25175, 8, 0, 0xE8, 0x15, 0xF3, 0xF1, 0x3D, 0xF3, 1, 25199},
      // Z = 16 x 11000 / 4 / 50 = 880: P 3, no divider.
      {50000, 8, 0, 0xFD, 0x3A, 0xF2, 0xF1, 0x3D, 0xF3, 0, 50113},
      // 64-bit bus at 32 bits: nL 57; above 130 MHz bit 6 of nL is cleared; Z = 162.
      {135000, 32, 1, 0xF0, 0x2D, 0xF0, 0xB9, 0x3D, 0xF0, 0, 134757},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.kHz);
    discover(boardBench(kFlint));
    currentBoard->pw = c.pw;
    currentBoard->interleave = c.interleave;
    record();
    pllUnlockFlag = 0;
    EXPECT_EQ(0, setTVP3026Freq(c.kHz, 2));
    EXPECT_EQ(0, pllUnlockFlag);
    // Each PLL is stopped (P := 0) before it is programmed.
    EXPECT_EQ((std::vector<uint32_t>{0, c.n, c.m, c.p}), values("dac", 0x2D));
    EXPECT_EQ((std::vector<uint32_t>{0, c.nL, c.mL, c.pL}), values("dac", 0x2F));
    const auto cc = values("dac", 0x39);
    EXPECT_EQ(3u, cc.size());
    if (cc.size() >= 2) {
      EXPECT_EQ(0x20u, cc[0] & 0x20);
      EXPECT_EQ(c.q, cc[1] & 7);
    }
    EXPECT_EQ(c.fout, readTvp3026Freq(2));
    // The pixel clock selected in Misc Output bits 2-3.
    EXPECT_EQ(0x0Cu, values("misc", 0).front() & 0x0C);
    // The RAMDAC runs its pixel PLL at that frequency.
    auto& tvp = dynamic_cast<bench::Tvp3026&>(board().dac());
    EXPECT_EQ(static_cast<uint32_t>(c.fout), tvp.outputKHz(bench::Tvp3026::kPixel));
    EXPECT_TRUE(tvp.locked(bench::Tvp3026::kLoop));
  }
}

}  // namespace

namespace {

using vt::boardBench;

TEST_F(TvpPixelClock, RequestAboveTheLoopLimitIsLowered) {
  discover(boardBench(kFlint));
  currentBoard->pw = 8;
  currentBoard->interleave = 0;
  record();
  setTVP3026Freq(300000, 2);
  // 300000 x 3 / 12 exceeds 70 MHz: 280000 is searched, the VCO clamped to
  // 220000 kHz: n = 40, m = 17, p = 0.
  const auto pixel = values("dac", 0x2D);
  ASSERT_GE(pixel.size(), 4u);
  EXPECT_EQ((std::vector<uint32_t>{0, 0xE8, 0x11, 0xF0}), std::vector<uint32_t>(pixel.begin(), pixel.begin() + 4));
}

TEST_F(TvpPixelClock, ZeroSelectsThePllSourceOnly) {
  discover(boardBench(kFlint));
  currentBoard->pw = 8;
  record();
  const uint64_t before = machine().clock.ns();
  EXPECT_EQ(0, setTVP3026Freq(0, 2));
  EXPECT_TRUE(writes("dac").empty());
  EXPECT_EQ((std::vector<uint32_t>{0x6F}), values("misc", 0));  // 0x67 with bits 2-3 = 3
  EXPECT_GE(machine().clock.ns() - before, 10000000u);
}

TEST_F(TvpPixelClock, CrystalRequestWithoutSettingLeavesMiscAlone) {
  discover(boardBench(kFlint));
  currentBoard->pw = 8;
  record();
  EXPECT_EQ(1, setTVP3026Freq(5000, 0));
  EXPECT_TRUE(writes("dac").empty());
  EXPECT_EQ((std::vector<uint32_t>{0x67}), values("misc", 0));
}

TEST_F(TvpPixelClock, UnknownSelectorAndReadBack) {
  discover(boardBench(kFlint));
  currentBoard->pw = 8;
  EXPECT_EQ(1, setTVP3026Freq(25175, 4));
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, readTvp3026Freq(4));
  EXPECT_EQ("readTvp3026Freq(): unknown parameter 4\n", testing::internal::GetCapturedStdout());
}

TEST_F(TvpMemoryClock, SwitchesOverAndRestoresThePixelClock) {
  discover(boardBench(kFlint));
  currentBoard->pw = 8;
  currentBoard->interleave = 0;
  currentBoard->hiResActive = 0;
  setTVP3026Freq(25175, 2);
  record();
  EXPECT_EQ(0, setTVP3026Freq(66000, 3));
  // The memory PLL: stopped, then N, M and P of 66083 kHz (n 52, m 50, p 1).
  EXPECT_EQ((std::vector<uint32_t>{0, 0xF4, 0x32, 0xB1}), values("dac", 0x2E));
  EXPECT_EQ(66083, readTvp3026Freq(3));
  // The pixel clock is back where it was, its source restored.
  EXPECT_EQ(25199, readTvp3026Freq(2));
  EXPECT_EQ(0x6Fu, values("misc", 0).back());
  // V_ICLK parked at 0x75 during the switch and restored after it.
  const auto iclk = values("dac", 0x1A);
  ASSERT_FALSE(iclk.empty());
  EXPECT_EQ(0x75u, iclk.front());
  EXPECT_EQ(0u, iclk.back());
  // The memory clock leaves the pixel PLL in two steps of clock control.
  const auto cc = values("dac", 0x39);
  bool switched = false;
  for (size_t i = 0; i + 3 < cc.size(); ++i)
    switched = switched || (cc[i + 1] == (cc[i] | 0x08) && cc[i + 2] == (cc[i] | 0x10) && cc[i + 3] == (cc[i] | 0x18));
  EXPECT_TRUE(switched);
  EXPECT_EQ(0, inClockSwitch);
}

TEST_F(TvpLock, UnlockCountsOnlyWithFlagBit3) {
  struct Case {
    bool checkBit;
    int result;
    uint8_t flag;
  };
  for (const Case c : {Case{true, 1, 1}, Case{false, 0, 0}}) {
    discover(boardBench(kFlint, "pll_never_locks = [\"pixel\"]"));
    currentBoard->pw = 8;
    currentBoard->interleave = 0;
    sysInfo.pllFlags = c.checkBit ? 0x08 : 0x00;
    pllUnlockFlag = 0;
    record();
    EXPECT_EQ(c.result, setTVP3026Freq(25175, 2));
    EXPECT_EQ(c.flag, pllUnlockFlag);
    // One retry with m - 1 and the 0xB0 form, then the setting again.
    EXPECT_EQ((std::vector<uint32_t>{0, 0xE8, 0x15, 0xF3, 0xE8, 0x14, 0xB3, 0xE8, 0x15, 0xB3}),
              values("dac", 0x2D));
  }
}

TEST_F(TvpLock, SweepFindsAnUnlockedFrequencyAndRestores) {
  struct Case {
    const char* faults;
    int result;
  };
  for (const Case c : {Case{"", 0}, Case{"pll_never_locks = [\"loop\"]", 1}}) {
    SCOPED_TRACE(c.faults);
    discover(boardBench(kFlint, c.faults));
    currentBoard->pw = 8;
    currentBoard->interleave = 1;
    sysInfo.pixelClock = 31150;
    sysInfo.pllFlags = 0x00;
    pllUnlockFlag = 0;
    EXPECT_EQ(c.result, runPllLockTest());
    EXPECT_EQ(0, pllUnlockFlag);
    EXPECT_EQ(0x00, sysInfo.pllFlags);
    // Back at the mode's pixel clock: 31150 kHz is best met by n 42, m 40,
    // p 2, which give 31126 kHz.
    EXPECT_EQ(31126, readTvp3026Freq(2));
  }
}

TEST_F(TvpLock, SweepSkippedWithFlagBit4) {
  discover(boardBench(kFlint, "pll_never_locks = [\"pixel\"]"));
  sysInfo.pllFlags = 0x18;
  record();
  EXPECT_EQ(0, runPllLockTest());
  EXPECT_TRUE(writes("dac").empty());
}

}  // namespace
