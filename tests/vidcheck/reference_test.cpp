// The reference pictures the processor draws when a drawing test fails:
// their signature through the standard palette is the table's in every
// mode, and on a healthy board their captures are the engine's, plane by
// plane; the names the diagnosis gives planes and pixel bits.
#include <gtest/gtest.h>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/diag/crc.h"
#include "vidcheck/diag/diagnosis.h"
#include "vidcheck/diag/patterns.h"
#include "vidcheck/diag/reference.h"
#include "vidcheck/display/dac.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using vt::boardBench;

struct Picture {
  const char* title;
  void (*draw)(uint32_t);
  uint32_t argument, column;
};
const Picture kPictures[] = {
    {"closed lines", drawLinesPattern, 2, 0},
    {"opened lines", drawLinesPattern, 0, 1},
    {"closed autolines", drawLinesPattern, 3, 0},
    {"opened autolines", drawLinesPattern, 1, 1},
    {"trapezoids", [](uint32_t) { drawTrapezoidsPattern(); }, 0, 2},
    {"raster", [](uint32_t) { drawRasterPattern(); }, 0, 3},
    {"blit", [](uint32_t) { drawBlitPattern(); }, 0, 4},
    {"image", [](uint32_t) { drawImagePattern(); }, 0, 4},
};

uint32_t widthIndex(uint32_t pw) { return pw == 8 ? 0 : pw == 15 ? 1 : pw == 16 ? 2 : pw == 24 ? 3 : 4; }

class Reference : public vt::BenchTest {};

// Every picture in every resolution and pixel width: the CRCs the DAC gives
// of the reference through the standard palette add up to the table.
TEST_F(Reference, SignatureThroughTheStandardPaletteIsTheTables) {
  discover(boardBench("device_id = 0x0C41"));
  for (uint32_t x : {640u, 768u, 800u, 1024u, 1152u, 1280u, 1600u})
    for (uint32_t pw : {8u, 15u, 16u, 24u, 32u}) {
      setUpMode(x, pw);
      for (const Picture& p : kPictures) {
        SoftPicture picture = newSoftPicture();
        drawReference(picture, p.draw, p.argument);
        uint32_t sum = 0;
        for (uint32_t c : modelPlaneCrcs(picture)) sum += c;
        EXPECT_EQ(expectedCrc[resIndex][widthIndex(pw)][p.column], sum) << x << " x " << pw << ": " << p.title;
      }
    }
}

// The worked check: the raster picture at 640 x 8 through the 3-3-2 palette.
TEST_F(Reference, RasterAt640x8SumsToTheWorkedValue) {
  discover(boardBench("device_id = 0x0C41"));
  setUpMode(640, 8);
  SoftPicture picture = newSoftPicture();
  drawReference(picture, kPictures[5].draw, 0);
  uint32_t sum = 0, ruleSum = 0;
  for (uint32_t c : modelPlaneCrcs(picture)) {
    sum += c;
    uint32_t r = 0;  // the capture is the rule's CRC bit-reversed
    for (int j = 0; j < 16; ++j) r |= ((c >> j) & 1) << (15 - j);
    ruleSum += r;
  }
  EXPECT_EQ(0xB1D60u, sum);
  EXPECT_EQ(0xA4600u, ruleSum);
}

// On healthy boards (the built-in DAC and an external one) the reference
// drawn into the frame buffer gives the engine's 24 captures.
struct Board {
  const char* keys;
  uint32_t x, pw;
};
class ReferenceOnBoard : public vt::BenchTestWithParam<Board> {};

TEST_P(ReferenceOnBoard, CapturesEqualTheEnginesPlaneByPlane) {
  const Board& b = GetParam();
  discover(boardBench(b.keys));
  setUpMode(b.x, b.pw);
  initLutStd();
  for (const Picture& p : kPictures) {
    p.draw(p.argument);
    ASSERT_EQ(0u, crcTest(p.column)) << p.title;
    testing::internal::CaptureStderr();
    diagnoseDrawing(p.title, p.draw, p.argument);
    const std::string line = testing::internal::GetCapturedStderr();
    const DrawingDiagnosis& d = drawingDiagnosis;
    EXPECT_TRUE(d.referenceDrawn && d.referenceMatchesTable) << p.title;
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(d.captured[i], d.reference[i]) << p.title << " capture " << i;
    EXPECT_EQ(nullptr, d.suspect);
    EXPECT_NE(std::string::npos, line.find("no suspect")) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Healthy, ReferenceOnBoard,
                         testing::Values(Board{"device_id = 0x0C41", 640, 8}, Board{"device_id = 0x0C41", 1024, 16},
                                         Board{"device_id = 0x0C41", 800, 24}, Board{"device_id = 0x0C41", 640, 15},
                                         Board{"device_id = 0x0C41", 640, 32},
                                         Board{"device_id = 0x0C10\nmemory_mb = 4\nramdac_id = 0x26", 640, 16}));

TEST(PlaneNames, ColourBitsAndRuns) {
  struct Case {
    std::vector<uint32_t> bits;
    const char* text;
  };
  const Case cases[] = {
      {{11}, "plane 11 (green bit 3)"},
      {{10, 11}, "planes 10-11 (green bits 2-3)"},
      {{3, 10, 11}, "planes 3, 10-11 (blue bit 3, green bits 2-3)"},
      {{7, 8}, "planes 7-8 (blue bit 7, green bit 0)"},
      {{23}, "plane 23 (red bit 7)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, planesText(c.bits));
}

TEST(PixelBits, ThroughTheStandardPaletteOfEachWidth) {
  using V = std::vector<uint32_t>;
  EXPECT_EQ(V{0}, pixelBitsOfPlane(16, 3));    // blue bit 3 <- the blue field's bit 0
  EXPECT_EQ(V{}, pixelBitsOfPlane(16, 0));     // widened with zeros: never driven
  EXPECT_EQ(V{5}, pixelBitsOfPlane(16, 10));   // green bit 2 <- the 6-bit green field's bit 0
  EXPECT_EQ(V{14}, pixelBitsOfPlane(15, 23));  // red bit 7 at 5-5-5
  EXPECT_EQ(V{7}, pixelBitsOfPlane(8, 23));    // 3-3-2: red is pixel bits 5-7
  EXPECT_EQ(V{17}, pixelBitsOfPlane(24, 17));
  EXPECT_EQ(V{17}, pixelBitsOfPlane(32, 17));
}

}  // namespace
