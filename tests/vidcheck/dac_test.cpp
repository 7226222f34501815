// The built-in DAC: standard palettes, palette loading, output routing and
// the pixel-depth set-up.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/dac.h"

namespace {

using HiResDac = vt::BenchTest;
using Palette = vt::BenchTest;
using Routing = vt::BenchTest;

using vt::boardBench;

// Checks the DAC code on simulated boards, partly through the values it computes and partly
// through the register writes it makes. The palette tests compare single entries of the standard
// tables and the stream sent to the palette data port. The routing and depth tests start a
// recording after discovery, call one function, and then compare result, printed text and recorded
// writes. Discovery has to come first in each test, since the functions act on the current board.
TEST_F(Palette, StandardEntries) {
  struct Case {
    uint32_t pw;
    uint8_t dacType;
    int entry;
    uint8_t r, g, b;
  };
  // At 8 bits the index splits 3-3-2 with steps of 36, 36 and 85: 0x25 is 1, 1, 1, giving 36, 36,
  // 85. At 16 bits red and blue are index x 8 and green index x 4, cut to a byte: 0x21 gives 264 -
  // 256 = 8 and 132. At 15 bits all three use x 8. The other rows above 8 bits expect the index
  // itself.
  const Case cases[] = {
      {8, 11, 0xFF, 252, 252, 255}, {8, 11, 0x25, 36, 36, 85},   {8, 12, 0x00, 0, 0, 0},
      {16, 11, 0x40, 0, 0, 0},      {16, 11, 0x21, 8, 132, 8},   {15, 11, 0x21, 8, 8, 8},
      {24, 11, 0x80, 128, 128, 128}, {32, 9, 0x7F, 127, 127, 127}, {16, 12, 0x21, 0x21, 0x21, 0x21},
  };
  discover(boardBench("device_id = 0x0C41"));
  for (const Case& c : cases) {
    DacEntry t[256];
    buildLutStd(t, c.pw, c.dacType);
    EXPECT_EQ(c.r, t[c.entry].red) << c.pw << " " << c.entry;
    EXPECT_EQ(c.g, t[c.entry].green) << c.pw << " " << c.entry;
    EXPECT_EQ(c.b, t[c.entry].blue) << c.pw << " " << c.entry;
  }
}

TEST_F(Palette, ExternalDacChoosesByLatch) {
  struct Case {
    uint8_t latch;
    uint8_t at0x21;  // red of entry 0x21: 0x21 on the grey ramp, 36 on the cube
  };
  // 0x86 and 0x06 differ in bit 7 alone, so that bit picks the cube; 0xC6 shows that bit 6 does
  // not change the choice while bit 7 is set. On the cube, 0x21 has a red field of 1, hence 36.
  for (const Case c : {Case{0x86, 36}, Case{0xC6, 36}, Case{0x06, 0x21}}) {
    discover(boardBench("device_id = 0x0C31\nmemory_mb = 8"));
    // The latch is set after discovery and before the table is built, because buildLutStd takes
    // its choice from it here.
    wrDacReg(0x0F, c.latch);
    DacEntry t[256];
    buildLutStd(t, 16, 9);
    EXPECT_EQ(c.at0x21, t[0x21].red) << int(c.latch);
  }
}

TEST_F(Palette, PatternRepeatsOverTheCount) {
  discover(boardBench("device_id = 0x0C41"));
  const DacEntry t[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  record();
  // Four source entries fill ten palette entries, so the source runs through twice and then stops
  // after its second entry: 10 x 3 = 30 data writes.
  wrDacLut(0, t, 4, 10);
  std::vector<uint32_t> data;
  for (const auto& w : writes("dacdirect"))
    if (w.index == 0x3C01) data.push_back(w.value);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2,
                                   3, 4, 5, 6}),
            data);
  // Read back through the read index.
  uint8_t back[6];
  // Entries 8 and 9 lie in the third pass, so they hold source entries 0 and 1.
  rdDacLut(8, back, 2);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), std::vector<uint8_t>(back, back + 6));
}

TEST_F(Routing, ErrorsWriteNothing) {
  struct Case {
    const char* board;
    int output, source, result;
    const char* message;
  };
  // A refused pair returns 1 with a message, while a board without the second CRTC returns 0 in
  // silence. Neither may leave a write behind in the second CRTC or the DAC.
  const Case cases[] = {
      // Quartz before revision 0x80: a second CRTC but no second DAC.
      {"device_id = 0x0C60\nrevision = 1", 1, 3, 1, "\nInternal ERROR in crtcDacSelect(1, 3)"},
      {"device_id = 0x0C60\nrevision = 1", 0, 3, 1, "\nInternal ERROR in crtcDacSelect(0, 3)"},
      {"device_id = 0x0C60\nrevision = 1", 3, 0, 1, "\nInternal ERROR in crtcDacSelect(3, 0)"},
      {"device_id = 0x0C60\nrevision = 1", 2, 0, 1, "\nInternal ERROR in crtcDacSelect(2, 0)"},
      // No second CRTC: nothing at all.
      {"device_id = 0x0C41", 1, 3, 0, ""},
  };
  for (const Case& c : cases) {
    discover(boardBench(c.board));
    record();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.result, crtcDacSelect(c.output, c.source));
    EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
    EXPECT_TRUE(writes("crtc2").empty());
    EXPECT_TRUE(writes("dac").empty());
  }
}

TEST_F(Routing, SourcesReachControlAndRoutingRegisters) {
  discover(boardBench("device_id = 0x0C70"));
  record();
  // The three calls build up one routing register, 0x8A: 0x01, then 0x0C added for 0x0D, then 0x20
  // added for 0x2D. A call that dropped the earlier bits would break the expected order below.
  EXPECT_EQ(0, crtcDacSelect(0, 2));
  EXPECT_EQ(0, crtcDacSelect(1, 3));
  EXPECT_EQ(0, crtcDacSelect(2, 1));
  const auto control = writes("crtc2");
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(1u << 20, control.front().value & (1u << 20));
  // Output 1 from source 3 raises the second DAC's current (Topaz revision 1,
  // an early revision: both bit-6 registers set) before the routing write.
  EXPECT_TRUE(vt::inOrder(writes(), {{"dac", 0x8A, 0x01}, {"dac", 0x2B, 0x40}, {"dac", 0x2A, 0x40},
                                       {"dac", 0x8A, 0x0D}, {"dac", 0x8A, 0x2D}}));
}

TEST_F(HiResDac, PixelDepthCodes) {
  struct Case {
    uint32_t pw;
    uint32_t code;
    int result;
  };
  // The last row asks for 12 bits, which has no code: the function reports 1 but still programs
  // code 0, the 8-bit set-up.
  for (const Case c : {Case{8, 0, 0}, Case{15, 1, 0}, Case{16, 2, 0}, Case{24, 3, 0}, Case{32, 7, 0}, Case{12, 0, 1}}) {
    discover(boardBench("device_id = 0x0C41"));
    currentBoard->pw = c.pw;
    record();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.result, enableHiResDac());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.result ? "enableHiResDac(): unknown PW (12) set 8BPP\n" : "", out);
    const auto depth = values("dac", 0x19);
    EXPECT_EQ(1u, depth.size()) << c.pw;
    // Just the low four bits carry the code under test, so the upper bits are masked off. Looping
    // over the list also keeps an empty recording from being indexed.
    for (uint32_t d : depth) EXPECT_EQ(c.code, d & 0x0F) << c.pw;
  }
}

}  // namespace
