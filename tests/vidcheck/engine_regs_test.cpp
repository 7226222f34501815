// The drawing-register model: setters and their shadows, the Jasper
// revision-0 rule, the default state and its write order, and the blending
// state's validation.
#include <gtest/gtest.h>

#include <functional>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/engine/blend.h"
#include "vidcheck/engine/draw.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/run/vidcheck.h"

namespace {

using vt::boardBench;

class EngineRegs : public vt::BenchTest {};
using vt::Write;

// Keeps only the register order, so a test can check the sequence of writes without stating each
// value.
std::vector<uint32_t> indexes(const std::vector<Write>& writes) {
  std::vector<uint32_t> out;
  for (const Write& w : writes) out.push_back(w.index);
  return out;
}

// One row of the setter table. Both the engine writes and the printed text are compared exactly,
// so an empty list asserts that the setter wrote no engine register at all.
struct SetterCase {
  const char* name;
  const char* board;
  std::function<void()> call;
  std::vector<Write> engine;  // the engine writes, in order
  const char* printed;
};

// Each row runs on its own board with zeroed shadows, so the expected word is the setter's own
// contribution. The mode default of 8 bits per pixel explains the scaled colours: red 0xFF0000
// becomes the byte 0xE0 (three red bits at the top), repeated four times as 0xE0E0E0E0. A printed
// message does not always mean a refusal: pitch 100 is reported yet still written, while access
// type 2 writes nothing.
TEST_F(EngineRegs, SettersWriteTheWholeShadowWord) {
  const char* marble = "device_id = 0x0C41";
  const char* quartz = "device_id = 0x0C60";
  const SetterCase cases[] = {
      {"sgn 1 sets bit 2", marble, [] { geSetSgn(1); }, {{"engine", 0x16, 4}}, ""},
      {"sgn 2 sets bit 0", marble, [] { geSetSgn(2); }, {{"engine", 0x16, 1}}, ""},
      {"sgn 7 leaves SIGNS", marble, [] { geSetSgn(7); }, {{"engine", 0x16, 0}}, ""},
      {"line style", marble, [] { geSetLinePat(1, 2, 3, 4, 0x77); },
       {{"engine", 0x14, 0x00770077}, {"engine", 0x0C, 1}, {"engine", 0x0D, 2}, {"engine", 0x0E, 3},
        {"engine", 0x0F, 4}},
       ""},
      {"colours foreground first", marble, [] { geSetColors(1, 2); }, {{"engine", 9, 1}, {"engine", 8, 2}}, ""},
      {"scaled colours at 8 bits", marble, [] { geSetScaleColor(0xFF0000, 0x00FF00); },
       {{"engine", 9, 0xE0E0E0E0}, {"engine", 8, 0x1C1C1C1C}}, ""},
      {"15 bits: MACCESS bit 31, then 0x93", marble, [] { geSetPwidth(15); },
       {{"engine", 1, 0x80000001}, {"engine", 0x93, 1}}, ""},
      {"pitch not a multiple of 32", marble, [] { geSetPitch(100); }, {{"engine", 0x23, 100}},
       "\n\nInvalid pitch (100).  Must be a multiple of 32 !\n\n"},
      {"refused access type", marble, [] { geSetAtype(2); }, {}, "ATYPE field cannot contain the value: 2\n"},
      {"clip with DSTORG: no origin in the lines", quartz, [] { geSetClip(0, 0, 640, 480); },
       {{"engine", 0x28, 0}, {"engine", 0x29, 639}, {"engine", 0x26, 0}, {"engine", 0x27, 307199}}, ""},
      {"32-bit Z refused", "device_id = 0x0C20",
       [] {
         // Both origins are pinned to zero so that the zeros expected in registers 3 and 1 do not
         // depend on what discovery left there.
         currentBoard->iOrigin = currentBoard->zOrigin = 0;
         geSetZwidth(32);
       },
       {{"engine", 3, 0}, {"engine", 1, 0}}, "\nERROR: 32-bit Z not allowed on this board. Setting Z 16-bit\n"},
      {"fog colour 24 bits", marble, [] { geSetFog(1, 0x12345678, 0, 0, 0); },
       {{"engine", 1, 1u << 26}, {"engine", 0x93, 1}, {"engine", 0x3D, 0x345678}}, ""},
      {"Jasper revision 0: DWGCTL in the shadow only", "device_id = 0x0C51\nrevision = 0", [] { geSetBop(0xC); },
       {}, ""},
      {"Jasper with SDRAM: no plane mask", "device_id = 0x0C51\nrevision = 1\nmemory_mb = 8",
       [] {
         // Without a hardware plane mask the setter must stay silent: neither an engine write nor
         // a message is expected.
         currentBoard->hardpwmsk = 0;
         geSetPlnwt(0x12345678);
       },
       {}, ""},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for every row keeps one setter's state from leaking into the next.
    discover(boardBench(c.board));
    // The clip row depends on this pitch: its last address is 640 x 480 - 1 = 307199.
    currentBoard->pitch = 640;
    // Both shadow arrays are cleared, because a setter writes the whole shadow word and leftover
    // bits from discovery would show up in the expected values.
    for (uint32_t i = 0; i < 0x80; ++i) currentBoard->shadowReg[i] = currentBoard->shadowDrawing2[i] = 0;
    // Must follow the loop, which has just cleared this entry along with the others.
    shadowOf(PITCH) = 640;
    // Recording starts after the setup, so the writes made by discovery are not counted.
    record();
    // The setter runs inside this check, so it has to come before the trace is read on the next
    // line.
    EXPECT_EQ(c.printed, vt::printed(c.call));
    EXPECT_EQ(c.engine, writes("engine"));
  }
}

// Narrow pixels are repeated to fill 32 bits: at 16 bits pure green is 0x07E0 (six bits from bit
// 5), giving 0x07E007E0, and at 15 bits pure blue is 0x001F, also doubled. At 24 and 32 bits the
// colour passes through unchanged. The width is an argument, so no board is needed.
TEST_F(EngineRegs, ScaleColorPerPixelWidth) {
  EXPECT_EQ(0xE0E0E0E0u, scaleColor(8, 0xFF0000));
  EXPECT_EQ(0x07E007E0u, scaleColor(16, 0x00FF00));
  EXPECT_EQ(0x001F001Fu, scaleColor(15, 0x0000FF));
  EXPECT_EQ(0x123456u, scaleColor(24, 0x123456));
  EXPECT_EQ(0x123456u, scaleColor(32, 0x123456));
}

// Block mode is reported but not refused: after the message, bits 4-6 of the DWGCTL shadow still
// hold 4.
TEST_F(EngineRegs, BlockModeOnCobaltReportsWithoutHardwareMask) {
  discover(boardBench("device_id = 0x0C20\nrevision = 1"));
  currentBoard->hardpwmsk = 0;
  EXPECT_EQ("\n\nBlock mode not supported !\n\n", vt::printed([] { geSetAtype(4); }));
  EXPECT_EQ(4u, (shadowOf(DWGCTL) >> 4) & 7);
}

// The default state on a Marble, in the order the steps write it.
TEST_F(EngineRegs, ResetWritesTheDefaultsInOrder) {
  discover(boardBench("device_id = 0x0C41"));
  // The mode is worked out before recording, since the reset takes its pitch of 640 from it and
  // only the reset's own writes should be compared.
  validateMode();
  loadModeTiming();
  calculCrtcParam();
  record();
  geResetRegs();
  std::vector<uint32_t> want;
  // The reset first runs upwards through the 64 registers below 0x40, leaving out eleven, so 53
  // writes open the list.
  for (uint32_t i = 0; i < 0x40; ++i) {
    // Index 2 is among those left out: it is MCTLWTST, the memory timing word that memory
    // initialisation sets.
    const bool skipped = i == 2 || i == 6 || i == 10 || i == 11 || i == 18 || i == 19 || i == 21 || i == 31 ||
                         i == 45 || i == 46 || i == 47;
    if (!skipped) want.push_back(i);
  }
  const std::vector<uint32_t> rest = {
      0x01, 0x93,                          // MACCESS
      0x25,                                // YDSTORG (drawing origin)
      0x03, 0x01, 0x93,                    // 16-bit Z
      0x23, 0x01, 0x93,                    // pitch, pixel width
      0x28, 0x29, 0x26, 0x27,              // clip
      0x07, 0x01, 0x93,                    // plane mask, ALU colour
      0x00, 0x14, 0x0C, 0x0D, 0x0E, 0x0F,  // pattern mode, line style
      0x00, 0x00, 0x23, 0x09, 0x08,        // transparency, translucency, ylin, colours
      0x00, 0x00,                          // source format, bop
      0x9F, 0x9F,                          // blending, alpha test
      0x01, 0x93, 0x3D,                    // fog
  };
  want.insert(want.end(), rest.begin(), rest.end());
  // The comparison is exact, so a step added to, dropped from or moved within geResetRegs needs
  // the same change in the list above.
  EXPECT_EQ(want, indexes(writes("engine")));
  // PITCH: the zeroed shadow, the pitch, then ylin 0 with the pitch.
  EXPECT_EQ((std::vector<uint32_t>{0, 640, 640}), values("engine", 0x23));
  // Blending off (source once), then the alpha test clears bits 8-23 only.
  EXPECT_EQ((std::vector<uint32_t>{0x1, 0x1}), values("engine", 0x9F));
  // Register 0 is written several times as the steps fill in its fields. The last write carries
  // the final state: bop 0xC in bits 16-19 and zero elsewhere.
  EXPECT_EQ(0x000C0000u, values("engine", 0x00).back());
}

// The one write at 0x40 lies 0x40 above DWGCTL's index 0, which itself does not appear. Four
// plane-mask writes (index 7) must stand on each side of it.
TEST_F(EngineRegs, JasperRevision0StartsWithDwgctlOnly) {
  discover(boardBench("device_id = 0x0C51\nrevision = 0"));
  record();
  drawTrap(1, 0, 0, 0, 0, 10, 10, 0, 0, 0, 10);
  const std::vector<uint32_t> want = {0x22, 0x21, 7, 7, 7, 7, 0x40, 7, 7, 7, 7};
  EXPECT_EQ(want, indexes(writes("engine")));
}

// One row of the blending table. An empty alphactrl means that register 0x9F was not written,
// which is how the refused calls are told from the accepted ones.
struct BlendCase {
  const char* name;
  const char* board;
  std::function<int()> call;
  int result;
  std::vector<uint32_t> alphactrl;
  const char* printed;
};

// Return codes differ by function: the blending, alpha-test and specular calls refuse with -1, the
// stipple call with 1, and reserved stipple mode 3 only warns and returns 0. In the fields row the
// reference 0x1AB is cut to its low byte 0xAB, so the word is 0x00ABB200. Comparison 1 is refused
// even with a first argument of 0.
TEST_F(EngineRegs, BlendingAlphaSpecularAndStipple) {
  const char* marble = "device_id = 0x0C41";
  const BlendCase cases[] = {
      {"blending off", marble, [] { return setAlphaBlending(0, 1, 0); }, 0, {0x01}, ""},
      {"alpha test off", marble, [] { return alphaControl(0, 0, 0, 0, 0, 0, 0, 0); }, 0, {0}, ""},
      {"alpha test fields", marble, [] { return alphaControl(1, 5, 0x1AB, 2, 0, 0, 0, 2); }, 0,
       {1u << 12 | 5u << 13 | 0xABu << 16 | 2u << 8}, ""},
      {"comparison 1 refused", marble, [] { return alphaControl(0, 1, 0, 0, 0, 0, 0, 0); }, -1, {},
       "\nInvalid alpha comparison (1)\n"},
      {"selection 4 refused", marble, [] { return alphaControl(0, 0, 0, 4, 0, 0, 0, 0); }, -1, {},
       "\nInvalid alpha selection (4)\n"},
      {"mode 3 refused", marble, [] { return alphaControl(0, 0, 0, 0, 0, 0, 0, 3); }, -1, {},
       "\nInvalid alpha mode (3)\n"},
      {"source factor 9", marble, [] { return setAlphaBlending(1, 9, 0); }, -1, {},
       "\nInvalid source blend function (9)\n"},
      {"destination factor 8", marble, [] { return setAlphaBlending(1, 2, 8); }, -1, {},
       "\nInvalid destination blend function (8)\n"},
      {"no blending on Flint", "device_id = 0x0C31\nmemory_mb = 8", [] { return setAlphaBlending(0, 1, 0); }, -1,
       {}, ""},
      {"specular enable 3", marble, [] { return TMAP_setSpecularLighting(3, 0, 0, 0); }, -1, {},
       "\nInvalid value for specular lighting enable (3)\n"},
      {"no specular on Jasper", "device_id = 0x0C51", [] { return TMAP_setSpecularLighting(1, 0, 0, 0); }, -1, {},
       ""},
      {"reserved stipple mode", marble, [] { return geSetAlphaStipple(1, 3, 1, 2, 3); }, 0, {},
       "\nWARNING: Reserved alpha stipple mode (3).\n"},
      {"stipple selection 4", marble, [] { return geSetAlphaStipple(1, 4, 1, 2, 3); }, 1, {},
       "\nINTERNAL ERROR: Invalid alphaSel value (4) for \ngeSetAlphaStipple().\n"},
      {"stipple enable 2", marble, [] { return geSetAlphaStipple(2, 1, 1, 2, 3); }, 1, {},
       "\nINTERNAL ERROR: Invalid aEnable value (2) for \ngeSetAlphaStipple().\n"},
  };
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.name);
    discover(boardBench(c.board));
    // The alpha calls keep the bits they do not own, so a known zero is needed for the expected
    // words to hold.
    shadowOf(ALPHACTRL) = 0;
    record();
    int result = 0;
    // The capture helper drops the body's return value, so the result leaves through the
    // reference.
    EXPECT_EQ(c.printed, vt::printed([&] { result = c.call(); }));
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.alphactrl, values("engine", 0x9F));
  }
}

// These settings are checked in alphaSettings, the program's own state, and not through register
// writes.
TEST_F(EngineRegs, StippleAndSpecularSettingsAreKept) {
  discover(boardBench("device_id = 0x0C41"));
  EXPECT_EQ(0, geSetAlphaStipple(1, 2, 7, 8, 9));
  EXPECT_EQ(1, alphaSettings.stippleEnable);
  EXPECT_EQ(2, alphaSettings.stippleSel);
  EXPECT_EQ(9, alphaSettings.stipple[2]);
  // A refused selection also switches stippling off: the enable set to 1 above must read 0
  // afterwards. The capture only keeps the message out of the test output.
  vt::printed([] { geSetAlphaStipple(1, 5, 0, 0, 0); });
  EXPECT_EQ(0, alphaSettings.stippleEnable);
  EXPECT_EQ(0, TMAP_setSpecularLighting(2, 10, 20, 30));
  EXPECT_EQ(2, alphaSettings.specularEnable);
  EXPECT_EQ(30, alphaSettings.specular[2]);
}

}  // namespace
