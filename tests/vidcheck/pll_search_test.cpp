// The PLL parameter searches and the VCO limits they run with.
#include <gtest/gtest.h>

#include <array>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/clock/clocks.h"
#include "vidcheck/clock/pll.h"

namespace {

using TopazSearch = vt::BenchTest;

struct GarnetCase {
  const char* name;
  unsigned deviceId;
  int32_t ref, low, high;
  double percentage;
  uint32_t fout;
  PllResult expected;  // m, n, p, s, fout, found
};
void PrintTo(const GarnetCase& c, std::ostream* os) { *os << c.name; }

class GarnetSearch : public vt::BenchTestWithParam<GarnetCase> {};

TEST_P(GarnetSearch, FindsTheDescribedValues) {
  const GarnetCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(c.deviceId)));
  setFrefValue(c.ref);
  vcoMin = c.low, vcoMax = c.high;
  changePllErrorGarnet(0, 0, c.percentage, -1);
  const PllResult r = calculateGarnetPllReg(c.fout);
  EXPECT_EQ(c.expected.found, r.found);
  if (!c.expected.found) return;
  EXPECT_EQ(c.expected.m, r.m);
  EXPECT_EQ(c.expected.n, r.n);
  EXPECT_EQ(c.expected.p, r.p);
  EXPECT_EQ(c.expected.s, r.s);
  EXPECT_EQ(c.expected.fout, r.fout);
}

// Values worked by hand from VCO = ((n + 1) fRef + (m + 1) / 2) / (m + 1).
const GarnetCase kGarnetCases[] = {
    // 25175 doubles to 201400 (p = 7); best fit over all m: m 8, n 126 gives
    // 202043, 643 off; loop-filter range 3 (above 180000).
    {"DotClock25175", 0x0C21, 14318, 50000, 220000, 0.0, 25175, {8, 126, 7, 3, 25255, 1}},
    // 150000 stays (p = 0). Best fit: m 10, n 114 (149688, 312 off) beats
    // m 1, n 20 (150339, 339 off).
    {"BestFitTakesClosest", 0x0C21, 14318, 50000, 220000, 0.0, 150000, {10, 114, 0, 2, 149688, 1}},
    // With 0.5 % (750 kHz) the first m within the range wins.
    {"PercentageTakesFirstWithinRange", 0x0C21, 14318, 50000, 220000, 0.5, 150000, {1, 20, 0, 2, 150339, 1}},
    // Quartz has its own loop-filter thresholds: 200000 is range 2 there
    // (range 3 on the others). Best fit m 16, n 125: 200118.
    {"QuartzFilterTable", 0x0C60, 27000, 50000, 308000, 0.0, 200000, {16, 125, 0, 2, 200118, 1}},
    // 13000 would be maximized to 208000 with a divider of 16, which the
    // chip does not have: the repeated pass takes 52000 with p = 3; best
    // fit m 18, n 68: 51997.
    {"FoundOnlyWithoutMaximizing", 0x0C21, 14318, 50000, 220000, 0.0, 13000, {18, 68, 3, 0, 12999, 1}},
    {"TooSlowForAnyDivider", 0x0C21, 14318, 50000, 220000, 0.0, 6000, {0, 0, 0, 0, 0, 0}},
    {"ZeroFindsNothing", 0x0C21, 14318, 50000, 220000, 0.0, 0, {0, 0, 0, 0, 0, 0}},
    {"NotAFrequency", 0x0C21, 14318, 50000, 220000, 0.0, 0xFFFFFFFFu, {0, 0, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Requests, GarnetSearch, testing::ValuesIn(kGarnetCases),
                         [](const testing::TestParamInfo<GarnetCase>& i) { return std::string(i.param.name); });

TEST(TopazMRestriction, LowBoundFromTheReference) {
  const struct {
    int32_t ref, low;
  } cases[] = {{27000, 0}, {14318, 0}, {50000, 0}, {100000, 1}, {150000, 2}};
  for (const auto& c : cases) {
    fRef = c.ref;
    EXPECT_EQ(c.low, topazMRestriction().low) << c.ref;
    EXPECT_EQ(9, topazMRestriction().high);
  }
  resetPll();
}

// The programmings of one pixel set, from the trace: (M, N, P) triples.
std::vector<std::array<unsigned, 3>> pixelProgrammings(const vt::BenchTest& t, int set) {
  std::vector<std::array<unsigned, 3>> out;
  const unsigned m = 0x44 + 4u * set;
  for (const auto& e : t.writes("dac")) {
    if (e.index == m) out.push_back({e.value, 0, 0});
    else if (!out.empty() && e.index == m + 1) out.back()[1] = e.value;
    else if (!out.empty() && e.index == m + 2) out.back()[2] = e.value;
  }
  return out;
}

TEST_F(TopazSearch, SkipsDividersAboveTheVcoAndVerifiesWithLockReadings) {
  boot(vt::boardBench(vt::chipKeys(0x0C70)));
  loadDefaulFromPinsTopaz();  // VCO 256000 .. 1200000 kHz, fRef 27000
  setFrefValue(27000);
  setVcoLimits(PLL_A);
  record();
  const PllResult r = calculateTopazNewWay(100000, PLL_A);
  // 100000 x 16 lies above the VCO range: p = 3 (800000) is the first tried.
  // At 0.5 % (500 kHz): m 0..2 are off by 1250, 1250, 1000; m 3, n 57 gives
  // 796500 (437 off). Its loop-filter range is 2 (700000 .. 1000000).
  EXPECT_EQ(1, r.found);
  EXPECT_EQ(3u, r.m);
  EXPECT_EQ(57u, r.n);
  EXPECT_EQ(3u, r.p);
  EXPECT_EQ(2u, r.s);
  EXPECT_EQ(99562u, r.fout);
  const auto programmed = pixelProgrammings(*this, 0);
  // One pass: n - 1, - 2, - 3, + 1, + 2, + 3, then the candidate itself;
  // P byte: range 2 in bits 3-5, p - 1 = 2 in bits 0-2.
  const unsigned ns[] = {56, 55, 54, 58, 59, 60, 57};
  ASSERT_EQ(7u, programmed.size());
  for (int i = 0; i < 7; ++i) EXPECT_EQ((std::array<unsigned, 3>{3, ns[i], 0x12}), programmed[i]) << i;
  EXPECT_EQ(99562u, board().plls().pixelClockKHz(0));
}

TEST_F(TopazSearch, PostDividerBypassWhenTheRequestFillsTheVco) {
  boot(vt::boardBench(vt::chipKeys(0x0C70)));
  setFrefValue(27000);
  vcoMin = 256000, vcoMax = 1200000;
  record();
  // 1080000: only p = 0 fits; m 0, n 18 gives (36 + 4) x 27000 = 1080000.
  const PllResult r = calculateTopazNewWay(1080000, PLL_SYSTEM);
  EXPECT_EQ(1, r.found);
  EXPECT_EQ(0u, r.p);
  const auto dac = writes("dac", 0x2E);
  ASSERT_FALSE(dac.empty());
  EXPECT_EQ(0x40u, dac.back().value & 0x47);  // bypass bit, no divider
}

TEST_F(TopazSearch, FeedbackDividersOutsideThreeTo122AreNeverProgrammed) {
  boot(vt::boardBench(vt::chipKeys(0x0C70)));
  setFrefValue(27000);
  {
    // 6750000 with m 0 needs n = 123; every larger m needs more.
    vcoMin = 6700000, vcoMax = 7000000;
    record();
    EXPECT_EQ(0, calculateTopazNewWay(6750000, PLL_A).found);
    EXPECT_TRUE(pixelProgrammings(*this, 0).empty());
  }
  {
    // 216000 with m 0 needs n = 2: that m is skipped, m 1 (n 6) is tried.
    vcoMin = 190000, vcoMax = 240000;
    record();
    calculateTopazNewWay(216000, PLL_A);
    const auto programmed = pixelProgrammings(*this, 0);
    ASSERT_FALSE(programmed.empty());
    EXPECT_EQ(1u, programmed.front()[0]);
    for (const auto& p : programmed) EXPECT_NE(0u, p[0]);
  }
}

TEST_F(TopazSearch, NothingLocksNothingFound) {
  boot(vt::boardBench(vt::chipKeys(0x0C70), "pll_never_locks = [\"video\"]"));
  loadDefaulFromPinsTopaz();
  setFrefValue(27000);
  setVcoLimits(PLL_VIDEO);
  EXPECT_EQ(0, calculateTopazNewWay(108000, PLL_VIDEO).found);
  EXPECT_EQ(100, pllTopazLockState(PLL_VIDEO));
}

struct LimitCase {
  const char* name;
  unsigned deviceId, revision;
  std::string extra;  // bench text for the board
  bool load;          // decode PINS first
  int clock;
  int32_t low, high;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class VcoLimits : public vt::BenchTestWithParam<LimitCase> {};

TEST_P(VcoLimits, FromTheRecordOrBuiltIn) {
  const LimitCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(c.deviceId, c.revision, 16) + c.extra));
  if (c.load) {
    if (usesTopazDefaults(*currentBoard)) loadDefaulFromPinsTopaz();
    else loadDefaulFromPins();
  }
  vcoMin = 1, vcoMax = 2;
  setVcoLimits(c.clock);
  EXPECT_EQ(c.low, vcoMin);
  EXPECT_EQ(c.high, vcoMax);
}

const LimitCase kLimitCases[] = {
    {"MarblePixel", 0x0C41, 1, "", false, PLL_B, 50000, 220000},
    {"MarbleSystem", 0x0C41, 1, "", false, PLL_SYSTEM, 50000, 220000},
    {"QuartzPixelFromPins", 0x0C60, 1, "[board.pins_bytes]\n0x27 = 70\n", true, PLL_C, 50000, 280000},
    {"QuartzSystemFromPins", 0x0C60, 1, "[board.pins_bytes]\n0x26 = 60\n", true, PLL_SYSTEM, 50000, 240000},
    {"QuartzUnprogrammedFallsBack", 0x0C60, 1, "[board.pins_bytes]\n0x27 = 0xFF\n", true, PLL_A, 50000, 220000},
    {"TopazNotLoaded", 0x0C70, 1, "", false, PLL_A, 220000, 1200000},
    {"TopazPixel", 0x0C70, 1, "[board.pins_bytes]\n0x26 = 140\n0x7B = 30\n", true, PLL_A, 240000, 1120000},
    {"TopazSystem", 0x0C70, 1, "[board.pins_bytes]\n0x24 = 120\n0x79 = 28\n", true, PLL_SYSTEM, 224000, 960000},
    {"TopazVideo", 0x0C70, 1, "[board.pins_bytes]\n0x25 = 100\n0x7A = 40\n", true, PLL_VIDEO, 320000, 800000},
    {"TopazZeroByteFallsBack", 0x0C70, 1, "[board.pins_bytes]\n0x79 = 0\n0x24 = 0xFF\n", true, PLL_SYSTEM, 220000,
     1200000},
    {"QuartzB80IsTopazClass", 0x0C60, 0x80, "[board.pins_bytes]\n0x25 = 100\n0x7A = 40\n", true, PLL_VIDEO, 320000,
     800000},
    {"OtherClockChangesNothing", 0x0C41, 1, "", false, 7, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Boards, VcoLimits, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST_F(VcoLimits, VideoClockRefusedWithoutTheNewestPlls) {
  for (unsigned device : {0x0C41u, 0x0C60u}) {
    boot(vt::boardBench(vt::chipKeys(device)));
    vcoMin = 1, vcoMax = 2;
    testing::internal::CaptureStdout();
    setVcoLimits(PLL_VIDEO);
    EXPECT_EQ("VIDEO CLOCK NOT SUPPORTED ON THIS DEVICE!!!\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1, vcoMin);
    EXPECT_EQ(2, vcoMax);
  }
}

}  // namespace
