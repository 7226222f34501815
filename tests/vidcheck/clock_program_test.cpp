// Clock sources, dividers and the PLL programming sequences.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/clock/clocks.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/platform/timing.h"

namespace {

using PllPByte = vt::BenchTest;
using ProgramPixelPll = vt::BenchTest;
using ProgramSystemPll = vt::BenchTest;
using SelectSystemClockSource = vt::BenchTest;
using SetGarnetFreq = vt::BenchTest;
using SetTopazFreq = vt::BenchTest;

using vt::Write;

void writeConfig(int reg, uint32_t v) { pciWriteBoard(currentBoard->pciBus, currentBoard->pciDevice, reg, v); }
uint32_t readConfig(int reg) { return pciReadBoard(currentBoard->pciBus, currentBoard->pciDevice, reg); }

TEST_F(SetGarnetFreq, SystemClockAsksForTheUndividedRate) {
  boot(vt::boardBench(vt::chipKeys(0x0C21, 1, 8)));
  writeConfig(0x40, 0x00000001);  // system clocks on the system PLL, GCLK divider bit 3 clear
  record();
  // Changing the clock source takes three writes to 0x40: bit 2 on to stop the clocks, the new
  // source in bits 0 and 1, then bit 2 off. Going to the bus clock, that is 0x25, 0x24, 0x20. The
  // PLL bytes are written after this, so no system clock runs from a PLL that is being changed.
  // The third byte is range 2 << 3 plus p 0, or 0x10.
  EXPECT_EQ(0, setGarnetFreq(50000, PLL_SYSTEM));
  // GCLK runs at 30/90 of the PLL: the search asks for 150000 kHz. With the
  // 0.5 % tolerance of the set-up the first m within 750 kHz wins: m 1,
  // n 20 (150339), p 0, loop-filter range 2.
  std::vector<Write> expected = {
      {"cfg", 0x40, 0x25},  // clocks stopped, sequence bit
      {"cfg", 0x40, 0x25}, {"cfg", 0x40, 0x24}, {"cfg", 0x40, 0x20},  // all clocks to the bus clock
      {"dac", 0x2C, 1},     {"dac", 0x2D, 20},  {"dac", 0x2E, 0x10},
      {"cfg", 0x40, 0x20},                                            // clocks run again
      {"cfg", 0x40, 0x24}, {"cfg", 0x40, 0x25}, {"cfg", 0x40, 0x21},  // back to the system PLL
  };
  std::vector<Write> actual;
  // Filtering one list keeps the config and DAC writes in their common order, which a separate
  // writes() call for each group would lose.
  for (const Write& e : writes())
    if (e.group == "cfg" || e.group == "dac") actual.push_back(e);
  EXPECT_EQ(expected, actual);
  EXPECT_EQ(150339u, board().plls().systemPllKHz());
  EXPECT_EQ(50113u, board().plls().systemClocks().gclk);
}

TEST_F(SetGarnetFreq, ZeroOnlySelectsThePixelSet) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  record();
  EXPECT_EQ(0, setGarnetFreq(0, PLL_C));
  // Index 0x1A controls the pixel clock. A write to 0x4C to 0x4E, the divider bytes of set C,
  // would mean that a frequency of 0 had reprogrammed the PLL and not just selected it.
  for (const Write& e : writes("dac")) EXPECT_EQ(0x1Au, e.index);
  EXPECT_EQ(2, board().vga().misc() >> 2 & 3);
}

TEST_F(SetGarnetFreq, PixelClockThroughTheDispatcher) {
  boot(vt::boardBench(vt::chipKeys(0x0C21, 1, 8)));
  // A tolerance of 0 stops the search from settling for the first m that is close enough, so the
  // best fit is used: 25255 for a request of 25175.
  changePllErrorGarnet(0, 0, 0.0, -1);
  EXPECT_EQ(0, setClockFreq(25175, PLL_A, 0));
  // Best fit m 8, n 126, p 7 (see the search tests): 202043 / 8.
  EXPECT_EQ(25255u, board().plls().pixelClockKHz(0));
  EXPECT_EQ(0, board().vga().misc() >> 2 & 3);
}

TEST_F(SetGarnetFreq, VideoClockOnAnOlderChipIsReported) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  testing::internal::CaptureStdout();
  setGarnetFreq(100000, PLL_VIDEO);
  EXPECT_EQ("VIDEO CLOCK NOT SUPPORTED ON THIS DEVICE!!!\n", testing::internal::GetCapturedStdout());
}

// A frequency of -1 differs from 0: the call succeeds without even the selection write to the DAC
// that 0 makes. Quartz and Topaz are in the loop because setGarnetFreq() is their entry point too.
TEST_F(SetGarnetFreq, UnprogrammedClockLeavesThePllAlone) {
  for (unsigned device : {0x0C21u, 0x0C60u, 0x0C70u}) {
    SCOPED_TRACE(device);
    boot(vt::boardBench(vt::chipKeys(device)));
    const uint32_t before = board().plls().systemPllKHz();
    record();
    EXPECT_EQ(0, setGarnetFreq(-1, PLL_SYSTEM));
    EXPECT_TRUE(writes("dac").empty());
    EXPECT_EQ(before, board().plls().systemPllKHz());
  }
}

TEST_F(SetTopazFreq, VideoPllProgrammedAndLocked) {
  boot(vt::boardBench(vt::chipKeys(0x0C70)));
  loadDefaulFromPinsTopaz();
  // 108000: p 3 gives 864000, which m 0, n 14 makes exactly.
  EXPECT_EQ(0, setGarnetFreq(108000, PLL_VIDEO));
  EXPECT_EQ(108000u, board().plls().videoPllKHz());
  EXPECT_EQ(0, pllTopazLockState(PLL_VIDEO));
}

struct PixelSetCase {
  int set;
  uint8_t misc;
};

TEST_F(ProgramPixelPll, SequenceAndSelectedSet) {
  const PixelSetCase cases[] = {{0, 0x63}, {1, 0x67}, {2, 0x6B}};
  for (const PixelSetCase& c : cases) {
    SCOPED_TRACE(c.set);
    boot(vt::boardBench(vt::chipKeys(0x0C41)));
    // Read before the programming starts, because the list has to end with this old value: the
    // screen must come back with the other bits of the register unchanged.
    const uint8_t seq1 = inVga(1, 0x3C4, 0x3C5, VGA_TS);
    record();
    // The screen goes off and the pixel clock stops before m, n and p are written, so a
    // half-written setting can't reach the display. Set 1 uses 0x48 to 0x4A, and its third byte is
    // 2 << 3 | 1 = 0x11. Changing the source then needs a stop of its own.
    programPixelPll(7, 60, 1, 2, c.set);
    const unsigned m = 0x44 + 4u * c.set;
    const std::vector<Write> expected = {
        {"seq", 1, seq1 | 0x20u},  // screen off
        {"dac", 0x1A, 0x04},        // pixel clock off, not ready
        {"dac", m, 7},
        {"dac", m + 1, 60},
        {"dac", m + 2, 2 << 3 | 1},
        {"dac", 0x1A, 0x08},  // running again, ready
        {"dac", 0x1A, 0x0C},  // selection: off while the source changes
        {"dac", 0x1A, 0x0D},  // source: pixel PLL
        {"misc", 0, c.misc},
        {"dac", 0x1A, 0x09},  // on again
        {"seq", 1, seq1},
    };
    std::vector<Write> registers;  // the palette index writes left out
    for (const Write& w : writes())
      if (w.group != "dacdirect") registers.push_back(w);
    EXPECT_EQ(expected, registers);
    bench::OrbBoard& orb = board();
    EXPECT_EQ(c.set, orb.vga().misc() >> 2 & 3);
    EXPECT_EQ(1, orb.dac().indexed(0x1A) & 3);
    EXPECT_EQ(0, orb.dac().indexed(0x1A) & 4);
    // 61 x 27000 / 8 = 205875, divided by 2.
    EXPECT_EQ(102937u, orb.plls().pixelClockKHz(c.set));
  }
}

TEST_F(ProgramSystemPll, QuartzRestoresEverySource) {
  boot(vt::boardBench(vt::chipKeys(0x0C60)));
  // GCLK on the system PLL, MCLK on the bus clock, WCLK on the AGP DLL, with
  // divider codes that must survive.
  const uint32_t dividers = 4u << 3 | 3u << 13 | 2u << 23;
  const uint32_t start = dividers | 1u | 0u << 10 | 3u << 20;
  writeConfig(0x54, start);
  writeConfig(0x40, 0);
  record();
  // The three source fields have to be read before the first write, which clears them together.
  // They are then restored one at a time in the order GCLK, WCLK, MCLK, and each write must carry
  // the divider codes along.
  programSystemPll(3, 40, 0, 1);
  const std::vector<Write> expected = {
      {"cfg", 0x54, dividers},                       // all to the bus clock
      {"cfg", 0x54, dividers | 1u},                  // GCLK
      {"cfg", 0x54, dividers | 1u | 3u << 20},       // WCLK
      {"cfg", 0x54, dividers | 1u | 3u << 20},       // MCLK (bus clock again)
  };
  EXPECT_EQ(expected, writes("cfg", 0x54));
  EXPECT_EQ(start, readConfig(0x54));
  EXPECT_EQ(0x20u, readConfig(0x40) & 0x24);  // bit 5 set, clocks running
  const std::vector<Write> pll = {{"dac", 0x2C, 3}, {"dac", 0x2D, 40}, {"dac", 0x2E, 1 << 3}};
  EXPECT_EQ(pll, writes("dac"));
}

TEST_F(ProgramSystemPll, ClockOnAPixelSetIsRefusedAndMovedToTheBusClock) {
  boot(vt::boardBench(vt::chipKeys(0x0C60)));
  writeConfig(0x54, 1u | 2u << 10 | 1u << 20);  // MCLK on the pixel PLL (set B in use)
  testing::internal::CaptureStdout();
  // The move to the bus clock comes first, and restoring MCLK then fails because
  // selectSystemClockSource() doesn't take a pixel set here. MCLK stays on the bus clock while
  // GCLK and WCLK return to the system PLL.
  programSystemPll(3, 40, 0, 1);
  EXPECT_EQ("INTERNAL ERROR: unknown param. selectSystemClockSource(1,1)\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1u | 0u << 10 | 1u << 20, readConfig(0x54) & (3u | 3u << 10 | 3u << 20));
}

TEST_F(SelectSystemClockSource, UnknownSourceOnOlderChipsKeepsTheBits) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  writeConfig(0x40, 0x2);
  testing::internal::CaptureStdout();
  // A refused source must leave the field at 2, since writing anything would move the running
  // clocks. The second call shows that CLK_VIDPLL is accepted on this chip, as code 3.
  selectSystemClockSource(CLK_AGPDLL, WHICH_ALL);
  EXPECT_EQ("INTERNAL ERROR: unknown param. selectSystemClockSource(10,255)\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(0x2u, readConfig(0x40));
  selectSystemClockSource(CLK_VIDPLL, WHICH_ALL);
  EXPECT_EQ(0x3u, readConfig(0x40));
}

struct LockCase {
  const char* name;
  unsigned deviceId;
  const char* fault;
  int clock;
  uint32_t m, n, p;
  int unlocked;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockState : public vt::BenchTestWithParam<LockCase> {};

TEST_P(LockState, CountsUnlockedReadings) {
  const LockCase& c = GetParam();
  // A named fault keeps that PLL from locking in the bench, even with values that would lock. The
  // last row puts it on the system PLL and expects the pixel PLL to lock, so faults apply per PLL.
  const std::string faults = *c.fault ? std::string("pll_never_locks = [\"") + c.fault + "\"]" : "";
  boot(vt::boardBench(vt::chipKeys(c.deviceId), faults));
  if (c.clock == PLL_SYSTEM) programSystemPll(c.m, c.n, c.p, 0);
  else if (c.clock == PLL_VIDEO) programVideoPll(c.m, c.n, c.p, 0);
  else programPixelPll(c.m, c.n, c.p, 0, c.clock);
  delayMs(1);
  // The rows expect 0 or 100 unlocked readings. Topaz with m 9, n 3 gives 10 x 27000 / 10 = 27000,
  // too low to lock; Marble with m 1, n 100 gives 101 x 27000 / 2 = 1363500, too high.
  EXPECT_EQ(c.unlocked, pllTopazLockState(c.clock));
}

// Topaz VCO = (2n + 4) x 27000 / (m + 1); Marble VCO = (n + 1) x 27000 / (m + 1).
const LockCase kLockCases[] = {
    {"TopazSystemLocks", 0x0C70, "", PLL_SYSTEM, 3, 57, 2, 0},          // 796500
    {"TopazSystemNeverLocks", 0x0C70, "system", PLL_SYSTEM, 3, 57, 2, 100},
    {"TopazVideoLocks", 0x0C70, "", PLL_VIDEO, 0, 14, 3, 0},            // 864000
    {"TopazVideoNeverLocks", 0x0C70, "video", PLL_VIDEO, 0, 14, 3, 100},
    {"TopazPixelVcoTooLow", 0x0C70, "", PLL_B, 9, 3, 1, 100},           // 27000
    {"MarblePixelLocks", 0x0C41, "", PLL_A, 7, 60, 1, 0},               // 205875
    {"MarblePixelVcoTooHigh", 0x0C41, "", PLL_A, 1, 100, 0, 100},       // 1363500
    {"MarblePixelFault", 0x0C41, "pixel", PLL_C, 7, 60, 1, 100},
    {"MarbleSystemFaultLeavesPixel", 0x0C41, "system", PLL_A, 7, 60, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Plls, LockState, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase>& i) { return std::string(i.param.name); });

// The expected ratios are in 90ths of the source clock, which keeps them whole: 45 is a half, 30 a
// third, 60 divides by 1.5, 40 by 2.25 and 36 by 2.5.
struct RatioCase {
  const char* name;
  unsigned deviceId;
  uint32_t option, option2, option3;
  uint32_t gclk, mclk, wclk;
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class DividerRatio : public vt::BenchTestWithParam<RatioCase> {};

TEST_P(DividerRatio, PerChip) {
  const RatioCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(c.deviceId)));
  writeConfig(0x40, c.option);
  writeConfig(0x50, c.option2);
  writeConfig(0x54, c.option3);
  EXPECT_EQ(c.gclk, clockDividerRatio(CLK_GCLK));
  EXPECT_EQ(c.mclk, clockDividerRatio(CLK_MCLK));
  EXPECT_EQ(c.wclk, clockDividerRatio(CLK_WCLK));
  EXPECT_EQ(90u, clockDividerRatio(CLK_PLLA));
  // The bench runs the clocks at the same share of the system PLL.
  const uint32_t pll = board().plls().systemPllKHz();
  // The rows leave the sources on the bus clock, where the bench would not show a share of the
  // PLL, so the source fields are set to the system PLL here. The divider bits stay as the row
  // gave them, and bit 2 of 0x40 is cleared so that the clocks run.
  writeConfig(0x40, (c.option & ~7u) | 1u);
  writeConfig(0x54, (c.option3 & ~(3u | 3u << 10 | 3u << 20)) | 1u | 1u << 10 | 1u << 20);
  const auto clocks = board().plls().systemClocks();
  EXPECT_EQ(pll * c.gclk / 90, clocks.gclk);
  EXPECT_EQ(pll * c.mclk / 90, clocks.mclk);
  EXPECT_EQ(pll * c.wclk / 90, clocks.wclk);
}

// On Garnet and Cobalt, setting bit 3 of 0x40 undivides GCLK, while on Jasper it takes GCLK from a
// half to a third. Quartz and Topaz have 3-bit codes in 0x54 at bits 3, 13 and 23: 0 is 30, 1 is
// 36, 2 is 40, 3 is 45, 4 is 60, and 5 to 7 are 90.
const RatioCase kRatioCases[] = {
    {"GarnetDivided", 0x0C21, 0, 0, 0, 30, 45, 90},
    {"GarnetUndivided", 0x0C21, 0x18, 0, 0, 90, 90, 90},
    {"CobaltGclkOnly", 0x0C20, 0x08, 0, 0, 90, 45, 90},
    {"JasperClear", 0x0C50, 0, 0, 0, 45, 45, 90},
    {"JasperSet", 0x0C51, 0x18, 0, 0, 30, 90, 90},
    {"MarbleDividedByTwo", 0x0C41, 0, 0, 0, 45, 45, 45},
    {"MarbleByOneAndAHalf", 0x0C40, 0x18, 1u << 17, 0, 60, 60, 60},
    {"MarbleUndivided", 0x0C41, 0x18, 7u << 14, 0, 90, 90, 90},
    {"QuartzCodes", 0x0C60, 0, 0, 0u << 3 | 1u << 13 | 2u << 23, 30, 36, 40},
    {"TopazCodes", 0x0C70, 0, 0, 3u << 3 | 4u << 13 | 7u << 23, 45, 60, 90},
    {"QuartzCode5", 0x0C60, 0, 0, 5u << 3 | 6u << 13 | 4u << 23, 90, 90, 60},
};

INSTANTIATE_TEST_SUITE_P(Chips, DividerRatio, testing::ValuesIn(kRatioCases),
                         [](const testing::TestParamInfo<RatioCase>& i) { return std::string(i.param.name); });

struct SourceCase {
  const char* name;
  unsigned deviceId, revision;
  uint32_t option, option3;
  uint8_t misc;
  int gclk, mclk, wclk;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class ClockSource : public vt::BenchTestWithParam<SourceCase> {};

// Source code 2 just says pixel PLL; the set comes from bits 2 and 3 of misc. 0x63 gives set A and
// 0x6B set C, and 0x6F, where the bits are 3, reads as set C too. Code 3 depends on chip and
// clock: the system PLL on Marble, the AGP DLL for WCLK on Quartz, the video PLL for MCLK on
// Topaz.
TEST_P(ClockSource, ReadsTheChipsField) {
  const SourceCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(c.deviceId, c.revision)));
  writeConfig(0x40, c.option);
  writeConfig(0x54, c.option3);
  outVga(0x3C2, 0, 0, c.misc, VGA_IO);
  EXPECT_EQ(c.gclk, getClockSource(CLK_GCLK));
  EXPECT_EQ(c.mclk, getClockSource(CLK_MCLK));
  EXPECT_EQ(c.wclk, getClockSource(CLK_WCLK));
}

const SourceCase kSourceCases[] = {
    {"MarbleBus", 0x0C41, 1, 0, 0, 0x67, CLK_PCI, CLK_PCI, CLK_PCI},
    {"MarbleSystem", 0x0C41, 1, 1, 0, 0x67, CLK_SYSCLK, CLK_SYSCLK, CLK_SYSCLK},
    {"MarbleThreeIsSystem", 0x0C41, 1, 3, 0, 0x67, CLK_SYSCLK, CLK_SYSCLK, CLK_SYSCLK},
    {"MarblePixelSetC", 0x0C41, 1, 2, 0, 0x6F, CLK_PLLC, CLK_PLLC, CLK_PLLC},
    {"QuartzFields", 0x0C60, 1, 3, 1u | 2u << 10 | 3u << 20, 0x63, CLK_SYSCLK, CLK_PLLA, CLK_AGPDLL},
    {"QuartzB80VideoPll", 0x0C60, 0x80, 0, 3u | 0u << 10 | 2u << 20, 0x6B, CLK_VIDPLL, CLK_PCI, CLK_PLLC},
    {"TopazVideoPll", 0x0C70, 1, 0, 0u | 3u << 10 | 1u << 20, 0x67, CLK_PCI, CLK_VIDPLL, CLK_SYSCLK},
};

INSTANTIATE_TEST_SUITE_P(Chips, ClockSource, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

TEST_F(PllPByte, FamiliesEncodeTheDividerDifferently) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  // Marble stores p as it is: 3 << 3 | 7 = 0x1F. Topaz stores p - 1, which has no value for p 0,
  // so bit 6 is set for it: 0x40 | 3 << 3 = 0x58. Code that reads the byte back has to know the
  // chip.
  EXPECT_EQ(0x1F, pllPByte(7, 3));
  EXPECT_EQ(0x08, pllPByte(0, 1));
  boot(vt::boardBench(vt::chipKeys(0x0C70)));
  EXPECT_EQ(0x58, pllPByte(0, 3));  // bypass
  EXPECT_EQ(0x13, pllPByte(4, 2));  // divide by 16: p - 1
  EXPECT_EQ(0x00, pllPByte(1, 0));
}

}  // namespace
