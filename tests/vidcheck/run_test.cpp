// The test sequence run in-process: both groups, the unlock checks, and
// what the board shows while it runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "bench/config/bench_config.h"
#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using Sequence = vt::BenchTest;

using vt::boardBench;

struct Shown {
  uint32_t w = 0, h = 0, bits = 0, kHz = 0;
  double hz = 0;
  std::string text;
};

// Runs the sequence as the run flow does for `x` by `pw`, collecting the
// display notes; returns the result code.
int runMode(vt::BenchTest& b, uint32_t x, uint32_t pw, std::vector<Shown>& notes) {
  b.machine().trace.noteObserver = [&](uint64_t, const std::string& text) {
    Shown s;
    s.text = text;
    char bus[16];
    if (std::sscanf(text.c_str(), "display %15s %ux%ux%u %lf Hz pixel clock %u kHz", bus, &s.w, &s.h, &s.bits, &s.hz,
                    &s.kHz) != 6)
      s.w = 0;
    notes.push_back(s);
  };
  for (int s = 0; s < MAX_BOARDS; ++s) boardConfigs[s].xRes = x, boardConfigs[s].pw = pw;
  switchOrb(sysInfo.vgaBoardIndex);
  if (validateMode() != 0) return -1;
  loadModeTiming();
  calculCrtcParam();
  testing::internal::CaptureStderr();
  const int result = runTests();
  testing::internal::GetCapturedStderr();
  setVga();
  return result;
}

TEST_F(Sequence, BothGroupsPassAndTheBoardShowsTheMode) {
  struct Case {
    const char* board;
    uint32_t x, y, pw;
  };
  const Case cases[] = {
      // Flint with 8 MB and the TVP3026: the RAMDAC's PLLs make the clock.
      {"device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x26", 1024, 768, 16},
      {"device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x27", 640, 480, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    discover(boardBench(c.board));
    std::vector<Shown> notes;
    // Both groups pass on a healthy board.
    EXPECT_EQ(0, runMode(*this, c.x, c.pw, notes));
    bool shown = false;
    for (const Shown& s : notes)
      if (s.w == c.x && s.h == c.y && s.bits == c.pw && s.hz > 72 * 0.99 && s.hz < 72 * 1.01) shown = true;
    EXPECT_TRUE(shown);
    EXPECT_FALSE(notes.empty());
    if (!notes.empty()) {
      EXPECT_EQ("display 01:00.0 text 80x25", notes.back().text);
    }
  }
}

TEST_F(Sequence, DefaultBenchShowsTheModeAtItsRefresh) {
  discover(bench::defaultBenchText());
  std::vector<Shown> notes;
  EXPECT_EQ(0, runMode(*this, 640, 8, notes));
  bool shown = false;
  for (const Shown& s : notes)
    if (s.w == 640 && s.h == 480 && s.bits == 8 && s.hz > 72 * 0.99 && s.hz < 72 * 1.01) shown = true;
  EXPECT_TRUE(shown);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ("display 01:00.0 text 80x25", notes.back().text);
}

TEST_F(Sequence, FailuresAndTheirCodes) {
  struct Case {
    const char* board;
    const char* faults;
    int result;
  };
  const Case cases[] = {
      {"device_id = 0x0C41\nmemory_mb = 2", "fb_stuck = [{ offset = 0x1000, mask = 0x100, value = 0 }]", 2},
      {"device_id = 0x0C41\nmemory_mb = 2", "palette_stuck_bit = 17", 11},
      {"device_id = 0x0C41\nmemory_mb = 2\nshadow_bios = \"bad-checksum\"", "", 1},
      // Without -p the pixel PLL that never locks is found by the check after
      // the BIOS checksum (the mode's clock was set in setHiRes).
      {"device_id = 0x0C31\nmemory_mb = 2", "pll_never_locks = [\"pixel\"]", 12},
      // The memory clock PLL is checked as well.
      {"device_id = 0x0C31\nmemory_mb = 2", "pll_never_locks = [\"memory\"]", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    discover(boardBench(c.board, c.faults));
    std::vector<Shown> notes;
    EXPECT_EQ(c.result, runMode(*this, 640, 8, notes));
    EXPECT_EQ(c.result, lastResult);
  }
}

TEST_F(Sequence, PreparingAGroupSwitchesToHighResolution) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
  currentBoard->xRes = 640;
  currentBoard->pw = 8;
  validateMode();
  loadModeTiming();
  calculCrtcParam();
  prepareTests();
  EXPECT_EQ(1, currentBoard->hiResActive);
  EXPECT_EQ(MODE_HI_RES, lastSwitchMode);
  // The engine defaults: pitch and pixel width in the shadows.
  EXPECT_EQ(640u, currentBoard->shadowReg[0x23] & 0x1FFF);
}

}  // namespace
