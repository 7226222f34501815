// Decoding PINS blocks into the default records.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"

namespace {

using MarbleLoader = vt::BenchTest;

std::string pinsBytes(const std::map<int, int>& bytes) {
  std::string s = "[board.pins_bytes]\n";
  for (const auto& [at, v] : bytes) s += std::to_string(at) + " = " + std::to_string(v) + "\n";
  return s;
}

struct ClkCase {
  uint32_t value;
  int divMode;
  // In kHz, with -1 for a byte that yields no clock.
  int32_t kHz;
};

TEST(PinTopazCalculateClkVal, ConvertsByDivideMode) {
  // In these rows modes 0 and 1 count in steps of 8 MHz, modes 2, 3 and 5 to 8 in steps of 4 MHz,
  // and mode 4 divides by 4. So 150 in mode 0 gives 1200000 kHz, 75 in mode 2 gives 300000 and 8
  // in mode 4 gives 2000. The values 0xFF and 0 give -1 instead of a product.
  const ClkCase cases[] = {
      {0xFF, 0, -1},     {0xFF, 9, -1},     {0, 6, -1},         {3, 4, -1},  // 3 / 4 MHz rounds to nothing
      {8, 4, 2000},      {150, 0, 1200000}, {32, 1, 256000},    {75, 2, 300000},
      {60, 3, 240000},   {10, 5, 40000},    {50, 6, 200000},    {27, 7, 108000},
      {1, 8, 4000},
  };
  for (const ClkCase& c : cases) EXPECT_EQ(c.kHz, pinTopazCalculateClkVal(c.value, c.divMode)) << c.value << "/" << c.divMode;
  // The value 10 converts in mode 5 above, so here the -1 can come from the unknown mode alone,
  // and the message is checked with it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, pinTopazCalculateClkVal(10, 9));
  EXPECT_EQ("\nINTERNAL ERROR pinTopazCalculateClkVal(), invalide divMode\n", testing::internal::GetCapturedStdout());
}

// One row sets a few PINS bytes and reads back a single decoded value through a lambda. The lambda
// returns int32_t, so the register rows keep their top byte below 0x80 and compare as positive
// numbers.
struct TopazField {
  const char* name;
  std::map<int, int> bytes;
  std::function<int32_t(const PINS_TOPZ_DEFAULT&)> field;
  int32_t expected;
  // Rows that leave this out keep the set flag from board set-up, which stops the loader from
  // writing memSize.
  bool clearMemSizeFlag = false;
};
// Google Test finds this by argument-dependent lookup and prints the row's name on failure, not
// the raw bytes of the struct.
void PrintTo(const TopazField& c, std::ostream* os) { *os << c.name; }

// Serves both the TEST_P over the table and the single TEST_F cases below; the latter have no
// parameter, so they must not call GetParam.
class TopazLoader : public vt::BenchTestWithParam<TopazField> {};

TEST_P(TopazLoader, DecodesVersion5) {
  const TopazField& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + pinsBytes(c.bytes)));
  PINS_TOPZ_DEFAULT& r = *pinsTopazDefault();
  // Has to happen between boot, which sets the flag, and the load, which obeys it.
  if (c.clearMemSizeFlag) r.set.memSize = 0;
  loadDefaulFromPinsTopaz();
  EXPECT_EQ(1, r.pinsLoaded);
  EXPECT_EQ(c.expected, c.field(r));
}

using T = PINS_TOPZ_DEFAULT;
// Multi-byte values are little-endian: 0x78, 0x56, 0x34, 0x12 from offset 0x30 up decode to
// 0x12345678. Byte 0x72 packs several fields: a memory size code in the lowest bits (1 is 16 MB),
// the type code from bit 3, the interface code from bit 5 and emrsReg in bit 7. Rows named
// LeavesValue use codes the loader does not translate, so the field keeps its earlier 0.
const TopazField kTopazFields[] = {
    {"VcoMaxSystem", {{0x24, 100}}, [](const T& r) { return r.v.VCOMaxS; }, 800000},
    {"VcoMaxVideo", {{0x25, 0}}, [](const T& r) { return r.v.VCOMaxV; }, -1},
    {"VcoMinPixel", {{0x7B, 30}}, [](const T& r) { return r.v.VCOMinP; }, 240000},
    {"VgaClockByteZero", {{0x38, 0}}, [](const T& r) { return r.v.vga.sysClk; }, -1},
    {"VgaVideoClockFF", {{0x39, 0xFF}}, [](const T& r) { return r.v.vga.vidClk; }, -1},
    {"SingleHeadSystem", {{0x4A, 45}}, [](const T& r) { return r.v.singleHead.sysClk; }, 180000},
    {"SingleHeadVideo", {{0x4B, 27}}, [](const T& r) { return r.v.singleHead.vidClk; }, 108000},
    {"DualHeadSystem", {{0x5C, 61}}, [](const T& r) { return r.v.dualHead.sysClk; }, 244000},
    {"Option", {{0x30, 0x78}, {0x31, 0x56}, {0x32, 0x34}, {0x33, 0x12}},
     [](const T& r) { return r.v.option; }, 0x12345678},
    {"VgaOption3", {{0x3A, 0x11}, {0x3B, 0x22}, {0x3C, 0x33}, {0x3D, 0x04}},
     [](const T& r) { return r.v.vga.option3; }, 0x04332211},
    {"SingleHeadMemmisc", {{0x54, 0x01}, {0x55, 0x02}, {0x56, 0x03}, {0x57, 0x04}},
     [](const T& r) { return r.v.singleHead.memmisc; }, 0x04030201},
    {"DualHeadMemrdbk", {{0x6A, 0xAA}, {0x6B, 0xBB}, {0x6C, 0xCC}, {0x6D, 0x0D}},
     [](const T& r) { return r.v.dualHead.memrdbk; }, 0x0DCCBBAA},
    {"Oscillator14318", {{0x6E, 1}}, [](const T& r) { return r.v.fRef; }, 14318},
    {"Oscillator27000", {{0x6E, 0}}, [](const T& r) { return r.v.fRef; }, 27000},
    {"MemoryTypeCode2", {{0x72, 2 << 3}}, [](const T& r) { return r.v.memType; }, 5},
    {"MemoryTypeCode3LeavesValue", {{0x72, 3 << 3}}, [](const T& r) { return r.v.memType; }, 0},
    {"SingleDataRate", {{0x72, 0}}, [](const T& r) { return r.v.ddr; }, 0},
    {"DoubleDataRate", {{0x72, 1 << 5}}, [](const T& r) { return r.v.ddr; }, 1},
    {"ExtendedModeRegister", {{0x72, 0x80}}, [](const T& r) { return r.v.emrsReg; }, 1},
    {"MctlwtstGeOnly", {{0x73, 0x04}}, [](const T& r) { return r.v.mctlwtstGeOnly; }, 1},
    // The board set-up marks the memory size as set: PINS never changes it.
    {"MemorySizeKeptBySetUp", {{0x72, 1}}, [](const T& r) { return r.v.memSize; }, 0},
    {"MemorySizeDecoded", {{0x72, 1}}, [](const T& r) { return r.v.memSize; }, 16 << 20, true},
    {"MemorySizeCode5LeavesValue", {{0x72, 5}}, [](const T& r) { return r.v.memSize; }, 0, true},
};

// The returned name becomes part of the test name, so row names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, TopazLoader, testing::ValuesIn(kTopazFields),
                         [](const testing::TestParamInfo<TopazField>& i) { return std::string(i.param.name); });

TEST_F(TopazLoader, MemoryInterfaceCode2WarnsAndAssumesDoubleRate) {
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + pinsBytes({{0x72, 2 << 5}})));
  // Capturing starts after boot so that the comparison sees the loader's output alone.
  testing::internal::CaptureStdout();
  loadDefaulFromPinsTopaz();
  EXPECT_EQ("Memory Interface not set in PINS we force DDRATE default!!!\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, pinsTopazDefault()->v.ddr);
}

TEST_F(TopazLoader, SecondLoadChangesNothing) {
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + pinsBytes({{0x4A, 45}})));
  loadDefaulFromPinsTopaz();
  currentBoard->biosInfo->pinsV5[0x4A] = 10;  // the block changes under the record
  // If the loader ignored pinsLoaded, it would have to search for PINS again, which would show up
  // as writes, or decode the changed byte to 40000 instead of 180000.
  currentBoard->biosInfo->pinsFound = 0;
  // Recording starts here so that the first load's accesses are not counted.
  record();
  loadDefaulFromPinsTopaz();
  EXPECT_EQ(180000, pinsTopazDefault()->v.singleHead.sysClk);
  EXPECT_TRUE(writes().empty());  // not even acquired again
}

// Byte 0x6E = 0 decodes to 27000, as the Oscillator27000 row shows. Reading 14318 after the load
// therefore proves that a reference set beforehand wins over PINS.
TEST_F(TopazLoader, ForcedReferenceSurvives) {
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + pinsBytes({{0x6E, 0}})));
  setFref(14318);
  loadDefaulFromPinsTopaz();
  EXPECT_EQ(14318, pinsTopazDefault()->v.fRef);
  EXPECT_EQ(1u, pinsTopazDefault()->set.fRef);
}

TEST_F(TopazLoader, WithoutPinsTheRecordStays) {
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + "pins = \"none\"\n"));
  loadDefaulFromPinsTopaz();
  EXPECT_EQ(0, pinsTopazDefault()->pinsLoaded);
  // Still 0 and not -1: a decoded byte without a clock would have stored -1, so the field was
  // never written.
  EXPECT_EQ(0, pinsTopazDefault()->v.VCOMaxS);
  EXPECT_EQ(27000, pinsTopazDefault()->v.fRef);  // from the board switch
}

// Like TopazField, but for the version 4 block and its PINS_DEFAULT record, with no flag to clear
// before loading.
struct QuartzField {
  const char* name;
  std::map<int, int> bytes;
  std::function<int32_t(const PINS_DEFAULT&)> field;
  int32_t expected;
};
void PrintTo(const QuartzField& c, std::ostream* os) { *os << c.name; }

class QuartzLoader : public vt::BenchTestWithParam<QuartzField> {};

TEST_P(QuartzLoader, DecodesVersion4) {
  const QuartzField& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(0x0C60, 1, 16) + pinsBytes(c.bytes)));
  loadDefaulFromPins();
  EXPECT_EQ(1, pinsDefault()->pinsLoaded);
  EXPECT_EQ(c.expected, c.field(*pinsDefault()));
}

using D = PINS_DEFAULT;
// VCO bytes count in 4 MHz steps (60 gives 240000) and 0xFF means no value, while gclk bytes count
// in 1 MHz steps and 0xFF is an ordinary 255000. Byte 0x5C packs the oscillator choice in bit 0,
// the chip size in bits 4-5 (1, 2, 3 for 8, 16, 32 MB), noHardPwMask in bit 6 and noBlockWrite in
// bit 7.
const QuartzField kQuartzFields[] = {
    {"VcoMaxSystemFF", {{0x26, 0xFF}}, [](const D& r) { return r.v.VCOMaxS; }, -1},
    {"VcoMaxSystem", {{0x26, 60}}, [](const D& r) { return r.v.VCOMaxS; }, 240000},
    {"VcoMaxPixel", {{0x27, 77}}, [](const D& r) { return r.v.VCOMaxP; }, 308000},
    {"VgaGclkFF", {{0x37, 0xFF}}, [](const D& r) { return r.v.vga.gclk; }, 255000},
    {"SingleHeadGclk", {{0x41, 90}}, [](const D& r) { return r.v.singleHead.gclk; }, 90000},
    {"SingleHeadOption3", {{0x43, 0x21}, {0x44, 0x64}, {0x45, 0x10}, {0x46, 0x02}},
     [](const D& r) { return r.v.singleHead.option3; }, 0x02106421},
    {"DualHeadMctlwtst", {{0x51, 0xA1}, {0x52, 0x58}, {0x53, 0xA4}, {0x54, 0x04}},
     [](const D& r) { return r.v.dualHead.mctlwtst; }, 0x04A458A1},
    {"Memconfig", {{0x35, 5 << 3}}, [](const D& r) { return r.v.memconfig; }, 5},
    // 0xF321: bits 0-3 = 1, 4-7 = 2 -> 5-8, 8-9 = 3 -> 22-23, 12-15 = 0xF -> 25-28.
    {"Memrdbk", {{0x56, 0x21}, {0x57, 0xF3}}, [](const D& r) { return r.v.memrdbk; }, 0x1EC00041},
    {"Oscillator14318", {{0x5C, 0x01}}, [](const D& r) { return r.v.fRef; }, 14318},
    {"Sgram", {{0x5C, 0x00}}, [](const D& r) { return r.v.memType; }, 4},
    {"Sdram", {{0x5C, 0x10}}, [](const D& r) { return r.v.memType; }, 0},
    {"ChipSize8", {{0x5C, 0x10}}, [](const D& r) { return r.v.chipSize; }, 8 << 20},
    {"ChipSize16", {{0x5C, 0x20}}, [](const D& r) { return r.v.chipSize; }, 16 << 20},
    {"ChipSize32", {{0x5C, 0x30}}, [](const D& r) { return r.v.chipSize; }, 32 << 20},
    {"NoHardPwMask", {{0x5C, 0x40}}, [](const D& r) { return r.v.noHardPwMask; }, 1},
    {"NoBlockWrite", {{0x5C, 0x80}}, [](const D& r) { return r.v.noBlockWrite; }, 1},
    {"BlockWrite", {{0x5C, 0x40}}, [](const D& r) { return r.v.noBlockWrite; }, 0},
};

INSTANTIATE_TEST_SUITE_P(Fields, QuartzLoader, testing::ValuesIn(kQuartzFields),
                         [](const testing::TestParamInfo<QuartzField>& i) { return std::string(i.param.name); });

// The three bytes are whole MHz, so 0xFF is a real 255000 here too.
TEST_F(MarbleLoader, DecodesTheThreeGraphicsClocksFromTheRomOnly) {
  boot(vt::boardBench(vt::chipKeys(0x0C41, 1, 16) + pinsBytes({{0x2B, 50}, {0x2C, 0xFF}, {0x3C, 90}})));
  sysInfo.useShadowBios = 1;  // the Marble loader never takes the shadow
  loadDefaulFromPinsMarble();
  const PINS_DEFAULT& r = *pinsDefault();
  EXPECT_EQ(1, r.pinsLoaded);
  EXPECT_EQ(50000, r.v.vga.gclk);
  EXPECT_EQ(255000, r.v.singleHead.gclk);
  EXPECT_EQ(90000, r.v.dualHead.gclk);
  // The ROM was read through the frame buffer's address; a shadow read would have left 0xC0000
  // here, as in the Quartz test below.
  EXPECT_EQ(currentBoard->fbPhys, currentBoard->romPhys);
}

// The counterpart of the Marble test: with the same flag set, this loader reads the image at
// 0xC0000 and still ends with a loaded record.
TEST_F(QuartzLoader, TakesTheShadowWhenTheFlagSaysSo) {
  boot(vt::boardBench(vt::chipKeys(0x0C60, 1, 16)));
  sysInfo.useShadowBios = 1;
  loadDefaulFromPins();
  EXPECT_EQ(1, pinsDefault()->pinsLoaded);
  EXPECT_EQ(0xC0000u, currentBoard->romPhys);
}

}  // namespace
