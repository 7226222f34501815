// Switching between VGA and high resolution: repeat rules, the VGA sequence,
// boards that do not drive VGA.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using SwitchMode = vt::BenchTest;

using vt::boardBench;

// Works through currentBoard, so a board must already be discovered. The 640 x 480, 8-bit mode
// goes into its fields first, so that the timing and CRTC calls run with that mode in place.
void prepareMode() {
  currentBoard->xRes = 640;
  currentBoard->yRes = 480;
  currentBoard->pw = 8;
  loadModeTiming();
  calculCrtcParam();
}

// BIOS calls are logged under "int" with the interrupt number as index. INT 10h with value 0x0003
// sets text mode 3; other INT 10h calls, such as 0x1202, do not count.
size_t textModeCalls(const vt::BenchTest& b) {
  size_t n = 0;
  for (const auto& w : b.writes("int"))
    if (w.index == 0x10 && w.value == 0x0003) ++n;
  return n;
}

TEST_F(SwitchMode, FirstNoTargetRequestTouchesNothing) {
  discover(boardBench("device_id = 0x0C41"));
  record();
  EXPECT_EQ(0, switchMode(MODE_NONE));
  EXPECT_TRUE(writes().empty());
}

TEST_F(SwitchMode, RepeatRules) {
  discover(boardBench("device_id = 0x0C41"));
  switchOrb(0);
  prepareMode();
  record();
  // The second call must not initialise memory again; if it did, host 0x40 would log 1, 0, 1, 0.
  setHiRes();
  setHiRes();
  // One memory initialisation: one soft-reset pulse.
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), values("host", 0x40));
  EXPECT_EQ(1, currentBoard->hiResActive);
  setVga();
  setVga();
  // VGA follows the opposite rule: a repeated request sets the text mode again.
  EXPECT_EQ(2u, textModeCalls(*this));
  EXPECT_EQ(0, currentBoard->hiResActive);
}

TEST_F(SwitchMode, NoTargetAfterHighResolutionRunsTheCommonSteps) {
  // Quartz: the common steps switch the second CRTC off.
  discover(boardBench("device_id = 0x0C60\nrevision = 1"));
  switchOrb(0);
  prepareMode();
  setHiRes();
  // Recording starts after setHiRes, so a crtc2 write can only come from the MODE_NONE request.
  record();
  EXPECT_EQ(0, switchMode(MODE_NONE));
  EXPECT_FALSE(writes("crtc2").empty());
  EXPECT_EQ(MODE_NONE, lastSwitchMode);
}

TEST_F(SwitchMode, VgaSequence) {
  discover(boardBench("device_id = 0x0C41"));
  switchOrb(0);
  prepareMode();
  setHiRes();
  record();
  setVga();
  // CRTCEXT3 is cleared first and mode 3 comes last, after the DAC and sequencer writes.
  EXPECT_TRUE(vt::inOrder(writes(), {{"ext", 3, 0x00},
                                       {"host", 0x18, 0xFFFFFFFF},
                                       {"dacdirect", 0x3C00, 0xFF},
                                       {"dac", 0xFF, 0x00},
                                       {"seq", 0, 0},
                                       {"int", 0x10, 0x1202},
                                       {"int", 0x10, 0x0003}}));
  EXPECT_EQ(0, currentBoard->ioPortAccess);
}

TEST_F(SwitchMode, BoardWithoutVgaStaysInHighResolution) {
  discover(boardBench("device_id = 0x0C41\nvga = false"));
  // The index 255 means that no board drives VGA.
  sysInfo.vgaBoardIndex = 255;
  prepareMode();
  setHiRes();
  record();
  // The result is 0 although nothing was switched, so a caller has to look at hiResActive to learn
  // the real state.
  EXPECT_EQ(0, setVga());
  EXPECT_EQ(0u, textModeCalls(*this));
  EXPECT_EQ(1, currentBoard->hiResActive);
}

TEST_F(SwitchMode, TopazVgaReportsAndCompletes) {
  discover(boardBench("device_id = 0x0C70"));
  switchOrb(0);
  prepareMode();
  record();
  testing::internal::CaptureStdout();
  setVga();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("switchMode(VGA): unknow device, canot switch in VGA\n"), std::string::npos) << out;
  // The message is not fatal: the text mode is still set, once.
  EXPECT_EQ(1u, textModeCalls(*this));
}

TEST_F(SwitchMode, JasperWithBadMemoryTypeStopsHalfway) {
  // Without PINS the built-in defaults leave a memory type of 2 alone.
  discover(boardBench("device_id = 0x0C51\npins = \"none\""));
  switchOrb(0);
  currentBoard->memType = 2;
  record();
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, setVga());
  EXPECT_EQ("ERROR: Bad memory type for JASPER board\n", testing::internal::GetCapturedStdout());
  // Nothing after the CRTCEXT3 change: no OPTION write, no text mode.
  bool afterExt3 = false;
  // The flag stays set from the first CRTCEXT3 write on, so OPTION writes before it are allowed.
  for (const auto& w : writes()) {
    if (w.group == "ext" && w.index == 3) afterExt3 = true;
    EXPECT_FALSE(afterExt3 && w.group == "cfg" && w.index == 0x40);
  }
  EXPECT_EQ(0u, textModeCalls(*this));
  // Without a CRTCEXT3 write the loop above would pass without testing anything.
  EXPECT_FALSE(values("ext", 3).empty());
}

TEST_F(SwitchMode, JasperOptionByMemoryType) {
  struct Case {
    uint8_t memType;
    uint32_t bit12;
  };
  for (const Case c : {Case{3, 0}, Case{0, 1}, Case{4, 1}}) {
    discover(boardBench("device_id = 0x0C51\npins = \"none\""));
    switchOrb(0);
    currentBoard->memType = c.memType;
    record();
    setVga();
    // The OPTION write of the VGA switch follows its CRTCEXT3 write.
    bool afterExt3 = false;
    std::vector<uint32_t> options;
    for (const auto& w : writes()) {
      if (w.group == "ext" && w.index == 3) afterExt3 = true;
      if (afterExt3 && w.group == "cfg" && w.index == 0x40) options.push_back(w.value);
    }
    EXPECT_FALSE(options.empty()) << int(c.memType);
    // front() on an empty vector is undefined, so this memory type is given up and the next one
    // still runs.
    if (options.empty()) continue;
    // Only the first OPTION write after CRTCEXT3 is judged: bit 12 depends on the memory type, bit
    // 13 is clear for all three.
    EXPECT_EQ(c.bit12, (options.front() >> 12) & 1) << int(c.memType);
    EXPECT_EQ(0u, (options.front() >> 13) & 1);
  }
}

}  // namespace
