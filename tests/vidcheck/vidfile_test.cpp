// Mode timing, the CRTC computation and its programming, checked through the
// register writes the bench records.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using Crtc = vt::BenchTest;
using ModeTiming = vt::BenchTest;
using Origin = vt::BenchTest;

using vt::boardBench;
using vt::Write;

void setMode(uint32_t x, uint32_t y, uint32_t pw, uint8_t index, uint16_t refresh = 72) {
  currentBoard->xRes = x;
  currentBoard->yRes = y;
  currentBoard->pw = pw;
  resIndex = index;
  vRefresh = refresh;
  loadModeTiming();
}

TEST_F(ModeTiming, PixelClockFromTotals) {
  struct Case {
    uint32_t x, y;
    uint8_t index;
    uint16_t refresh;
    uint32_t kHz;
  };
  // Hz x (width + porches + sync) x (height + porches + sync) / 1000.
  const Case cases[] = {
      {640, 480, 0, 72, 31150},    // 72 x 832 x 520
      {1024, 768, 3, 72, 77995},   // 72 x 1344 x 806
      {1152, 882, 4, 60, 79488},   // 60 x 1440 x 920
      {1600, 1200, 6, 40, 103710}, // 40 x 2048 x 1266
  };
  discover(boardBench("device_id = 0x0C41"));
  for (const Case& c : cases) {
    setMode(c.x, c.y, 8, c.index, c.refresh);
    EXPECT_EQ(c.kHz, videoParams.clock) << c.x;
    EXPECT_EQ(c.kHz, sysInfo.pixelClock) << c.x;
  }
}

TEST_F(Crtc, WorkedValuesAt640x480Programmed) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 16"));
  setMode(640, 480, 8, 0);
  calculCrtcParam();
  record();
  writeVidPar(0);
  // Registers 0x00..0x18 in increasing order; 0x0C/0x0D hold the start address
  // (0 here), 0x13 the offset 640 / 8 / 2 = 40 of the interleaved memory.
  const uint8_t expected[25] = {0x63, 0x4F, 0x4F, 0x07, 0x53, 0x97, 0x06, 0x3E, 0x00, 0x40, 0x20, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0xE8, 0x2B, 0xDF, 0x28, 0x00, 0xDF, 0x07, 0xC3, 0xFF};
  std::vector<Write> want;
  for (uint32_t i = 0; i < 25; ++i) want.push_back({"crtc", i, expected[i]});
  const auto all = writes();
  EXPECT_TRUE(vt::inOrder(all, want));
  // Extensions 0..5 after the standard registers, then CRTCEXT6 (Marble has
  // no CRTCEXT8): offset bits 8-9 = 0, hblank bit 6, line compare bit 10,
  // extended mode with scale 0.
  EXPECT_TRUE(vt::inOrder(all, {{"crtc", 0x18, 0xFF}, {"ext", 0, 0x00}, {"ext", 1, 0x40}, {"ext", 2, 0x80},
                                   {"ext", 3, 0x80}, {"ext", 4, 0}, {"ext", 5, 0}, {"ext", 6, 0x22}}));
  EXPECT_TRUE(values("ext", 8).empty());
  // Colour addressing kept from the VGA value 0x67, clock bits as they were.
  ASSERT_FALSE(values("misc", 0).empty());
  EXPECT_EQ(0x27u, values("misc", 0).front());
  // The screen is off while the timing changes: sequencer 1 bit 5.
  EXPECT_TRUE(vt::inOrder(all, {{"seq", 1, 0x21}, {"crtc", 0, 0x63}, {"crtc", 0x18, 0xFF}, {"seq", 1, 0x01}}));
}

TEST_F(Crtc, PitchOffsetAndInterleavePerChip) {
  struct Case {
    const char* board;
    uint32_t x, y, pw;
    uint8_t index;
    uint8_t interleave;
    uint32_t pitch;
    uint32_t offset;  // CRTC 0x13 | CRTCEXT0 bits 4-5 << 8 as left by setScaleFactor
    uint32_t divider;
  };
  const Case cases[] = {
      // Jasper 800 x 600 x 8: pitch 960, offset 960 / 8 / 2.
      {"device_id = 0x0C51\nmemory_mb = 8", 800, 600, 8, 2, INTERLEAVE, 960, 60, 1},
      // Basalt with 2 MB at 800 x 600 x 16: no interleave, pitch 800, offset 800 / 8 x 2.
      {"device_id = 0x0C10\nmemory_mb = 2", 800, 600, 16, 2, NONE_INTERLEAVE, 800, 200, 1},
      // Flint with 8 MB and the 0x33 DAC at 1600 x 1200 x 24: dual interleave,
      // pitch 2048, 16-pixel characters; offset 2048 / 8 x 3 / 4.
      {"device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x33", 1600, 1200, 24, 6, DUAL_INTERLEAVE, 2048, 192, 2},
      // Flint dual interleave at 640 x 8 falls back to single interleave.
      {"device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x33", 640, 480, 8, 0, INTERLEAVE, 640, 40, 1},
      // Cobalt at 1600 x 24: pitch 1920.
      {"device_id = 0x0C20\nrevision = 1\nmemory_mb = 8", 1600, 1200, 24, 6, INTERLEAVE, 1920, 360, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    discover(boardBench(c.board));
    setMode(c.x, c.y, c.pw, c.index);
    calculCrtcParam();
    EXPECT_EQ(c.interleave, currentBoard->interleave);
    EXPECT_EQ(c.pitch, currentBoard->pitch);
    EXPECT_EQ(c.divider, hCharDivider);
    record();
    writeVidPar(0);
    const auto crtc13 = values("crtc", 0x13);
    const auto ext0 = values("ext", 0);
    EXPECT_FALSE(crtc13.empty() || ext0.empty()) << c.board;
    if (!crtc13.empty() && !ext0.empty()) {
      EXPECT_EQ(c.offset, crtc13.back() | ((ext0.back() >> 4) & 3) << 8);
    }
  }
}

TEST_F(Crtc, DualInterleaveHalvesTheHorizontalCounts) {
  discover(boardBench("device_id = 0x0C31\nmemory_mb = 8\nramdac_id = 0x33"));
  setMode(1600, 1200, 24, 6);
  calculCrtcParam();
  // (1600 + 32 + 160 + 256 + 4) / 8 = 256 characters, halved, minus 5.
  EXPECT_EQ(123, crtcTab[0x00]);
  EXPECT_EQ(99, crtcTab[0x01]);  // 200 / 2 - 1
  // 7,372,800 bytes cross 4 MB: 682 lines of 6144 bytes leave 4096; the next
  // value that is a multiple of 48 with a third that is a multiple of 128 is 4224.
  EXPECT_EQ(4224u, currentBoard->iOrigin);
  EXPECT_EQ(1, currentBoard->originMoved);
}

TEST_F(Crtc, OriginMovedAcrossFourMegabytesAndRestored) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 16"));
  currentBoard->iOrigin = 0;
  setMode(1600, 1200, 32, 6);
  calculCrtcParam();
  EXPECT_EQ(1600u, currentBoard->pitch);
  EXPECT_EQ(2560u, currentBoard->iOrigin);
  EXPECT_EQ(0u, currentBoard->savedOrigin);
  EXPECT_EQ(1, currentBoard->originMoved);
  EXPECT_EQ(640u, shadowOf(YDSTORG));
  // The same mode again: the move is undone first and made again.
  calculCrtcParam();
  EXPECT_EQ(2560u, currentBoard->iOrigin);
  EXPECT_EQ(0u, currentBoard->savedOrigin);
  // A mode below 4 MB: the origin goes back.
  setMode(640, 480, 32, 0);
  calculCrtcParam();
  EXPECT_EQ(0u, currentBoard->iOrigin);
  EXPECT_EQ(0, currentBoard->originMoved);
}

TEST_F(Crtc, MemoryWarningOncePerComputation) {
  discover(boardBench("device_id = 0x0C41\nmemory_mb = 2"));
  setMode(1280, 1024, 16, 5);
  testing::internal::CaptureStdout();
  calculCrtcParam();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      "WARNING: YOU DON'T HAVE ENOUGHT MEMORY FOR THIS MODE\n               YOU WILL LOST BOTTOM OF SCREEN\n", out);
}

TEST_F(Crtc, UnknownPixelWidthForcedTo8) {
  discover(boardBench("device_id = 0x0C41"));
  setMode(640, 480, 12, 0);
  testing::internal::CaptureStdout();
  calculCrtcParam();
  EXPECT_EQ("INTERNAL ERROR: calculCrtcParam() invalid pwidth (12) FORCE 8\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(8u, currentBoard->pw);
  EXPECT_EQ(0x28, crtcTab[0x13]);
}

TEST_F(Origin, MisalignedOriginWarnsTwiceAndProgramsTheTruncatedStart) {
  discover(boardBench("device_id = 0x0C41"));
  setMode(640, 480, 8, 0);
  calculCrtcParam();
  record();
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, setOrigin(6, 0));
  EXPECT_EQ(
      "WARNING: The CRTC start address must be aligned on 8 bytes frontier\n"
      "WARNING: Value of YDSTORG register is NOT a multiple of 32 !\n"
      "         The next valid IORIGIN satisfying YDSTORG is 20h.\n",
      testing::internal::GetCapturedStdout());
  // 6 / 4 = 1, halved for the interleave: start address 0; 0x0D before 0x0C.
  EXPECT_EQ((std::vector<Write>{{"crtc", 0x0D, 0}, {"crtc", 0x0C, 0}}), writes("crtc"));
  EXPECT_EQ(6u, currentBoard->iOrigin);
}

TEST_F(Origin, StartAddressBitsAcrossRegisters) {
  struct Case {
    const char* board;
    uint32_t origin;
    uint8_t r0D, r0C, ext0Low;
  };
  const Case cases[] = {
      // Interleaved: origin / 8 = 0x12345.
      {"device_id = 0x0C41", 0x91A28, 0x45, 0x23, 0x01},
      // Single (Basalt 2 MB): origin / 4.
      {"device_id = 0x0C10\nmemory_mb = 2", 0x48D14, 0x45, 0x23, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    discover(boardBench(c.board));
    setMode(640, 480, 8, 0);
    calculCrtcParam();
    record();
    testing::internal::CaptureStdout();
    setOrigin(c.origin, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<uint32_t>{c.r0D}), values("crtc", 0x0D));
    EXPECT_EQ((std::vector<uint32_t>{c.r0C}), values("crtc", 0x0C));
    const auto ext0 = values("ext", 0);
    EXPECT_FALSE(ext0.empty());
    if (!ext0.empty()) {
      EXPECT_EQ(c.ext0Low, ext0.back() & 0x4F);
    }
  }
}

}  // namespace
