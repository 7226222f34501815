// Applying PINS defaults: clock-set choice per generation, the clock-switch
// sequence, memory values, and the fall-backs without PINS.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/config.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/bios/rom.h"
#include "vidcheck/clock/clocks.h"
#include "vidcheck/clock/pll.h"
#include "vidcheck/memory/mctl.h"

namespace {

using CheckTopazDefaultsSet = vt::BenchTest;
using Crtc2ClockSource = vt::BenchTest;
using GarnetDefaults = vt::BenchTest;
using JasperDefaults = vt::BenchTest;
using MarbleDefaults = vt::BenchTest;
using QuartzDefaults = vt::BenchTest;
using SetGclockFromPin = vt::BenchTest;
using TopazDefaults = vt::BenchTest;
using VerifyPixelClockFromPins = vt::BenchTest;

using vt::Write;

// Builds a TOML table of PINS offsets and values, written in decimal: {{0x2B, 50}} becomes "43 =
// 50". It opens a new table, so it has to follow the board's plain keys; a key placed after it
// would land in pins_bytes. The map rules out duplicate offsets, which TOML forbids.
std::string pinsBytes(const std::map<int, int>& bytes) {
  std::string s = "[board.pins_bytes]\n";
  for (const auto& [at, v] : bytes) s += std::to_string(at) + " = " + std::to_string(v) + "\n";
  return s;
}
uint32_t readConfig(int reg) { return pciReadDword(currentBoard->pciBus, currentBoard->pciDevice, reg); }
void writeConfig(int reg, uint32_t v) { pciWriteBoard(currentBoard->pciBus, currentBoard->pciDevice, reg, v); }
// Fills in only the fields of the current board from which the clock set is chosen; no hardware is
// touched. Call it after boot and before applyPinsDefaults. A hiRes of 0 stands for VGA.
void setMode(uint32_t xRes, uint32_t pw, uint8_t hiRes) {
  currentBoard->xRes = xRes;
  currentBoard->pw = pw;
  currentBoard->hiResActive = hiRes;
}
// Within the 0.5 % the PLL search allows.
void expectNear(uint32_t wanted, uint32_t actual) {
  // The smaller value is taken from the larger because an unsigned difference would wrap. For
  // 90000 kHz the margin is 90000 / 200 = 450 kHz.
  EXPECT_LE(actual > wanted ? actual - wanted : wanted - actual, wanted / 200) << wanted << " vs " << actual;
}

// Marble bytes named in the cases: VGA, 2D and 3D GCLK; 2D/VGA dividers
// (OPTION bits 3 and 4 set; OPTION2 clocks divided); 3D dividers (OPTION bit
// 3 set, bit 4 clear; OPTION2 bit 14: GCLK undivided).
const std::map<int, int> kMarble = {{0x2B, 50}, {0x2C, 80}, {0x3C, 90}, {0x34, 0x03}, {0x3A, 0x01}, {0x3D, 0x84}};

// One mode with the clock set it must select. The entries in changes replace bytes of kMarble, and
// the OPTION and OPTION2 fields are given already shifted down to bit 0.
struct MarbleCase {
  const char* name;
  uint32_t xRes, pw;
  uint8_t hiRes;
  std::map<int, int> changes;
  int mode;
  uint32_t gclk;
  uint32_t option34;   // OPTION bits 3-4 afterwards
  uint32_t option2Clk; // OPTION2 bits 14-17 afterwards
  uint32_t pllKHz;     // the system PLL: GCLK at its divider's rate
};
// GoogleTest finds this overload by argument type and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const MarbleCase& c, std::ostream* os) { *os << c.name; }

class MarbleClockSet : public vt::BenchTestWithParam<MarbleCase> {};

TEST_P(MarbleClockSet, ChosenFromTheMode) {
  const MarbleCase& c = GetParam();
  std::map<int, int> bytes = kMarble;
  // Overrides go in last so that they win over the common bytes; 0xFF marks a clock as not
  // programmed.
  for (const auto& [at, v] : c.changes) bytes[at] = v;
  boot(vt::boardBench(vt::chipKeys(0x0C41, 1, 16) + pinsBytes(bytes)));
  setMode(c.xRes, c.pw, c.hiRes);
  applyPinsDefaults();
  EXPECT_EQ(c.mode, pinsDefault()->clockState);
  EXPECT_EQ(c.gclk, currentBoard->gclk);
  EXPECT_EQ(c.option34, readConfig(0x40) >> 3 & 3);
  EXPECT_EQ(c.option2Clk, readConfig(0x50) >> 14 & 0xF);
  // These two checks read the clocks back from the bench board's PLL model, so they test the
  // register writes and not just the driver's own gclk field.
  expectNear(c.pllKHz, board().plls().systemPllKHz());
  expectNear(c.gclk, board().plls().systemClocks().gclk);
}

// At 15 or 16 bits, and at 32 bits at 1024, the dual-head byte 0x3C applies (90 MHz). The 8-bit
// mode and 32 bits at 1280 use byte 0x2C (80 MHz), and a board in VGA uses 0x2B (50 MHz). A set
// holding 0xFF falls back to single head. With both OPTION bits set the PLL runs at 3/2 of GCLK:
// 80000 gives 120000 and 50000 gives 75000.
const MarbleCase kMarbleCases[] = {
    {"Pw16Dual", 1024, 16, 1, {}, CLOCK_DUAL_HEAD, 90000, 1, 1, 90000},
    {"Pw15Dual", 800, 15, 1, {}, CLOCK_DUAL_HEAD, 90000, 1, 1, 90000},
    {"Pw32At1024Dual", 1024, 32, 1, {}, CLOCK_DUAL_HEAD, 90000, 1, 1, 90000},
    {"Pw32At1280Single", 1280, 32, 1, {}, CLOCK_SINGLE_HEAD, 80000, 3, 0, 120000},
    {"Pw8Single", 640, 8, 1, {}, CLOCK_SINGLE_HEAD, 80000, 3, 0, 120000},
    {"Pw16WithoutDualSetRunsSingle", 1024, 16, 1, {{0x3C, 0xFF}}, CLOCK_SINGLE_HEAD, 80000, 3, 0, 120000},
    {"VgaBoardInVga", 640, 8, 0, {}, CLOCK_VGA, 50000, 3, 0, 75000},
    {"VgaUnprogrammedRunsSingle", 640, 8, 0, {{0x2B, 0xFF}}, CLOCK_SINGLE_HEAD, 80000, 3, 0, 120000},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, MarbleClockSet, testing::ValuesIn(kMarbleCases),
                         [](const testing::TestParamInfo<MarbleCase>& i) { return std::string(i.param.name); });

TEST_F(MarbleDefaults, MemoryValuesFromPins) {
  boot(vt::boardBench(vt::chipKeys(0x0C41, 1, 16) + pinsBytes({{0x30, 0x22}, {0x31, 0xD5}, {0x32, 0xA4}, {0x33, 0x24}, {0x34, 0x03}, {0x36, 0x03}, {0x37, 3 << 3},
                 {0x38, 0x58}, {0x39, 0x12}, {0x3A, 0x01}})));
  setMode(1024, 8, 1);
  EXPECT_EQ(1, applyPinsDefaults());
  EXPECT_EQ(27000, fRef);                       // byte 0x34 bit 5 clear
  // Bytes 0x30 to 0x33 form the value with the lowest byte first: 22, D5, A4, 24.
  EXPECT_EQ(0x24A4D522u, currentBoard->mctlwtst);
  EXPECT_EQ(1u, readConfig(0x50) >> 12 & 3);    // byte 0x3A bits 0-1
  // MEMRDBK: 8 in bits 0-3, 5 in 5-8, 2 in 22-23, 1 in 25-28.
  EXPECT_EQ(0x028000A8u, board().hostReg(0x44));
  // Memory kind clear, configuration code 3: SGRAM with 2 MB chips.
  EXPECT_EQ(4, currentBoard->memType);
  // Byte 0x37 holds the code in bits 3 and up (3 << 3), and it arrives in OPTION bits 10-12.
  EXPECT_EQ(3u, readConfig(0x40) >> 10 & 7);
  EXPECT_EQ(0x23, crtcExt6Default);
}

struct NoPinsCase {
  const char* name;
  unsigned deviceId, revision;
  // The meaning turns round between generations. Marble and Jasper return 0 here and 1 when PINS
  // are applied, while Quartz and Topaz return 1 here and 0 with PINS.
  int result;
  const char* printed;
  uint32_t mctlwtst;  // 0: not looked at
};
void PrintTo(const NoPinsCase& c, std::ostream* os) { *os << c.name; }

class WithoutPins : public vt::BenchTestWithParam<NoPinsCase> {};

TEST_P(WithoutPins, FallsBackAsDescribed) {
  const NoPinsCase& c = GetParam();
  // The shadow copy is switched off as well, so that PINS cannot be found there instead.
  boot(vt::boardBench(vt::chipKeys(c.deviceId, c.revision, 8) + "pins = \"none\"\nshadow_bios = \"none\"\n"));
  const uint32_t gclk = currentBoard->gclk;
  // Cleared so that a value found afterwards must come from the call. Only the built-in defaults
  // of Jasper and Marble fill it; for the other chips it has to stay 0.
  currentBoard->mctlwtst = 0;
  setMode(1024, 16, 1);
  record();
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.result, applyPinsDefaults());
  EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, currentBoard->biosInfo->pinsFound);
  EXPECT_EQ(gclk, currentBoard->gclk);  // no clock set applied
  // No DAC write and no OPTION3 write: without PINS the PLL and the clock selection keep their
  // start-up state.
  EXPECT_TRUE(writes("dac").empty());
  EXPECT_TRUE(writes("cfg", 0x54).empty());
  EXPECT_EQ(c.mctlwtst, currentBoard->mctlwtst);
}

// Device 0x0C60 appears twice because its revision matters: at 0x80 it asks for the OPTION
// register as Topaz does, at 1 it prints nothing.
const NoPinsCase kNoPinsCases[] = {
    {"Basalt", 0x0C10, 1, 0, "", 0},
    {"Flint", 0x0C31, 1, 0, "", 0},
    {"Cobalt", 0x0C20, 1, 0, "", 0},
    {"Garnet", 0x0C21, 1, 0, "", 0},
    {"JasperBuiltIn", 0x0C50, 1, 0, "", 0x03250A21},
    {"MarbleBuiltIn", 0x0C40, 1, 0, "", 0xA4A4D522},
    {"Quartz", 0x0C60, 1, 1, "", 0},
    {"TopazNeedsOption", 0x0C70, 1, 1, "You Must specify PCI OPTION register for INIT!!!\n", 0},
    {"QuartzB80NeedsOption", 0x0C60, 0x80, 1, "You Must specify PCI OPTION register for INIT!!!\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Chips, WithoutPins, testing::ValuesIn(kNoPinsCases),
                         [](const testing::TestParamInfo<NoPinsCase>& i) { return std::string(i.param.name); });

// A plain TEST_F may use the parameterised fixture as long as its body does not call GetParam,
// which needs a TEST_P.
TEST_F(WithoutPins, MarbleAgpFromRevision3ClearsMemrdbkAndKeepsItsMemoryType) {
  boot(vt::boardBench(vt::chipKeys(0x0C41, 3, 16) + "pins = \"none\"\nshadow_bios = \"none\"\n"));
  currentBoard->memType = 4;
  record();
  applyPinsDefaults();
  const std::vector<Write> memrdbk = {{"host", 0x44, 0}};
  // The comparison covers the whole host log, so a second host write of any kind would fail too.
  EXPECT_EQ(memrdbk, writes("host"));
  EXPECT_EQ(4, currentBoard->memType);              // setMemoryTypeMarble(1, 0)
  EXPECT_EQ(0u, readConfig(0x50) >> 12 & 3);
  EXPECT_EQ(0x22, crtcExt6Default);
}

TEST_F(CheckTopazDefaultsSet, MessagesByClockState) {
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + "pins = \"none\"\n"));
  // This is a reference to the live defaults record, so the flags set below pile up from step to
  // step and the order of the steps matters.
  PINS_TOPZ_DEFAULT& r = *pinsTopazDefault();
  // OPTION and OPTION2 are marked as given first, so that the check gets as far as the clock
  // messages.
  r.set.option = r.set.option2 = 1;
  const struct {
    uint8_t state;
    const char* message;
  } cases[] = {{CLOCK_SINGLE_HEAD, "No System PLL Single Head Clock is set!!!\n"},
               {CLOCK_DUAL_HEAD, "No System PLL Dual Head Clock is set!!!\n"},
               {CLOCK_VGA, "No System PLL Vga Clock is set!!!\n"},
               {NO_CLOCK, ""}};
  for (const auto& c : cases) {
    r.clockState = c.state;
    testing::internal::CaptureStdout();
    // An empty message stands for success: NO_CLOCK needs no clock and returns 0, the other states
    // return 1.
    EXPECT_EQ(*c.message ? 1 : 0, checkTopazDefaultsSet());
    EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
  }
  r.clockState = CLOCK_SINGLE_HEAD;
  // With both clocks and MCTLWTST marked as given, the next missing single-head value is MMEMISC.
  r.set.singleHead.sysClk = r.set.singleHead.vidClk = r.set.singleHead.mctlwtst = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, checkTopazDefaultsSet());
  EXPECT_EQ("MMEMISC in PCI is not set and no default Value!\n", testing::internal::GetCapturedStdout());
  r.clockState = CLOCK_VGA;
  r.set.vga.sysClk = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, checkTopazDefaultsSet());
  EXPECT_EQ("\n", testing::internal::GetCapturedStdout());  // the VGA OPTION3 image
}

struct QuartzCase {
  const char* name;
  uint32_t xRes, pw;
  uint8_t hiRes;
  std::map<int, int> changes;
  int mode;
  uint32_t gclk;
};
void PrintTo(const QuartzCase& c, std::ostream* os) { *os << c.name; }

class QuartzClockSet : public vt::BenchTestWithParam<QuartzCase> {};

TEST_P(QuartzClockSet, ChosenFromTheMode) {
  const QuartzCase& c = GetParam();
  // Sets: VGA 50 MHz, 2D 90 MHz, 3D 100 MHz; every OPTION3 image puts GCLK
  // at 60/90 of the system PLL, with its own MCTLWTST.
  std::map<int, int> bytes = {{0x37, 50}, {0x41, 90}, {0x4B, 100}};
  // Lowest byte first, as the value is stored in PINS.
  const int option3[] = {0x21, 0x64, 0x10, 0x02};  // 0x02106421
  // Each set takes ten bytes: the clock at +0, OPTION3 at +2 to +5 and MCTLWTST at +6 to +9. The
  // set at 0x37 therefore ends at 0x40, right before the one at 0x41.
  for (int set : {0x37, 0x41, 0x4B})
    for (int i = 0; i < 4; ++i) {
      bytes[set + 2 + i] = option3[i];
      // The offset serves as a label: reading 0x41 back from mctlwtst proves that the 2D set was
      // loaded and not one of its neighbours.
      bytes[set + 6 + i] = i == 0 ? set : 0;  // MCTLWTST = the set's offset
    }
  for (const auto& [at, v] : c.changes) bytes[at] = v;
  boot(vt::boardBench(vt::chipKeys(0x0C60, 1, 16) + pinsBytes(bytes)));
  setMode(c.xRes, c.pw, c.hiRes);
  EXPECT_EQ(0, applyPinsDefaults());
  EXPECT_EQ(c.mode, pinsDefault()->clockState);
  EXPECT_EQ(c.gclk, currentBoard->gclk);
  const uint32_t set = c.mode == CLOCK_VGA ? 0x37 : c.mode == CLOCK_SINGLE_HEAD ? 0x41 : 0x4B;
  EXPECT_EQ(set, currentBoard->mctlwtst);
  EXPECT_EQ(0x02106421u, readConfig(0x54));
  // GCLK is 60/90 of the PLL, so the PLL has to run at 3/2 of it: 90000 kHz needs 135000.
  expectNear(c.gclk * 3 / 2, board().plls().systemPllKHz());
  expectNear(c.gclk, board().plls().systemClocks().gclk);
}

const QuartzCase kQuartzCases[] = {
    {"At1280x32Single", 1280, 32, 1, {}, CLOCK_SINGLE_HEAD, 90000},
    {"At1024x32Dual", 1024, 32, 1, {}, CLOCK_DUAL_HEAD, 100000},
    {"At800x16Dual", 800, 16, 1, {}, CLOCK_DUAL_HEAD, 100000},
    {"At640x8Single", 640, 8, 1, {}, CLOCK_SINGLE_HEAD, 90000},
    {"Vga", 640, 8, 0, {}, CLOCK_VGA, 50000},
    {"VgaUnprogrammedRunsSingle", 640, 8, 0, {{0x37, 0xFF}}, CLOCK_SINGLE_HEAD, 90000},
};

INSTANTIATE_TEST_SUITE_P(Modes, QuartzClockSet, testing::ValuesIn(kQuartzCases),
                         [](const testing::TestParamInfo<QuartzCase>& i) { return std::string(i.param.name); });

TEST_F(QuartzDefaults, MemoryConfiguration) {
  boot(vt::boardBench(vt::chipKeys(0x0C60, 1, 16) + pinsBytes({{0x35, 5 << 3}, {0x56, 0x21}, {0x57, 0xF3},
                                                                           {0x5C, 0x70}})));
  // OPTION starts at zero, so the configuration code found in bits 10-12 below must have been
  // written by the call.
  writeConfig(0x40, 0);
  // All ones make a plain overwrite visible: bits outside the four PINS fields have to come
  // through unchanged.
  wrD(currentBoard->hostRegs, 0x44, 0xFFFFFFFF);
  setMode(1024, 8, 1);
  applyPinsDefaults();
  EXPECT_EQ(32u << 20, currentBoard->memChipSize);  // bits 4 and 5 set
  EXPECT_EQ(0, currentBoard->memType);             // SDRAM
  EXPECT_EQ(0u, readConfig(0x40) & (1u << 14));     // hardware plane-write mask off
  EXPECT_EQ(1, currentBoard->hardpwmsk);            // block write allowed
  EXPECT_EQ(5u, readConfig(0x40) >> 10 & 7);
  // The MEMRDBK fields come from PINS (0x1EC00041), the other bits stay.
  const uint32_t fields = 0xFu | 0xFu << 5 | 3u << 22 | 0x1Fu << 25;
  // The fields cover 0x3EC001EF, which leaves 0xC13FFE10 of the old ones; with the PINS values the
  // register must read 0xDFFFFE51.
  EXPECT_EQ((0xFFFFFFFFu & ~fields) | 0x1EC00041u, board().hostReg(0x44));
}

// The OPTION and OPTION3 writes around a clock-set change.
std::vector<Write> optionWrites(const vt::BenchTest& t) {
  std::vector<Write> out;
  // The log order is kept and other config registers are dropped, so the caller can compare the
  // first and last writes directly.
  for (const Write& e : t.writes("cfg"))
    if (e.index == 0x40 || e.index == 0x54) out.push_back(e);
  return out;
}

struct SwitchCase {
  const char* name;
  unsigned deviceId;
  uint32_t newOption3;  // the 2D set's image in the bench block
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class ClockSwitch : public vt::BenchTestWithParam<SwitchCase> {};

TEST_P(ClockSwitch, StopsSwitchesAndRestoresOptionExactly) {
  const SwitchCase& c = GetParam();
  boot(vt::boardBench(vt::chipKeys(c.deviceId)));
  // Topaz-class boards keep their defaults in a record of their own, with their own loader and
  // setter. The loader has to run first because the setter takes its values from that record.
  const bool topaz = usesTopazDefaults(*currentBoard);
  if (topaz) loadDefaulFromPinsTopaz();
  else loadDefaulFromPins();
  const uint32_t option = 0x00000104;  // bit 2 set before the change
  writeConfig(0x40, option);
  setMode(1024, 8, 1);
  record();
  if (topaz) setClockAndDividersTopaz(CLOCK_SINGLE_HEAD);
  else setClockAndDividers(CLOCK_SINGLE_HEAD);
  const auto options = optionWrites(*this);
  // Six writes keep the first and last three apart, and the iterator arithmetic below stays inside
  // the vector.
  ASSERT_GE(options.size(), 6u);
  // These are the two-bit source fields of the three clocks in OPTION3, each holding 1 in the new
  // image. Clearing them turns 0x02106421 into 0x02006020.
  const uint32_t sources = 3u | 3u << 10 | 3u << 20;
  // OPTION bit 2 is raised around the OPTION3 write: 0x104, then the image without sources, then
  // 0x100. The new dividers are thus in place before any clock moves to the new source.
  const std::vector<Write> first = {
      {"cfg", 0x40, option | 4}, {"cfg", 0x54, c.newOption3 & ~sources}, {"cfg", 0x40, option & ~4u}};
  // The last OPTION write has to be the starting value 0x104. Bit 2 was set before the change, so
  // code that simply cleared it at the end would leave 0x100 and fail.
  const std::vector<Write> last = {{"cfg", 0x40, option | 4}, {"cfg", 0x54, c.newOption3}, {"cfg", 0x40, option}};
  EXPECT_EQ(first, std::vector<Write>(options.begin(), options.begin() + 3));
  EXPECT_EQ(last, std::vector<Write>(options.end() - 3, options.end()));
  // The same set again: nothing written.
  record();
  if (topaz) setClockAndDividersTopaz(CLOCK_SINGLE_HEAD);
  else setClockAndDividers(CLOCK_SINGLE_HEAD);
  EXPECT_TRUE(writes().empty());
}

// The bench's 2D OPTION3 image: GCLK code 4, MCLK 3, WCLK 4, all on the system PLL.
const SwitchCase kSwitchCases[] = {{"Quartz", 0x0C60, 0x02106421}, {"Topaz", 0x0C70, 0x02106421}};

INSTANTIATE_TEST_SUITE_P(Chips, ClockSwitch, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

TEST_F(ClockSwitch, VgaSetLeftAloneOnABoardThatDoesNotDriveVga) {
  for (unsigned device : {0x0C60u, 0x0C70u, 0x0C41u}) {
    SCOPED_TRACE(device);
    boot(vt::boardBench(vt::chipKeys(device, 1, 16) + "vga = false\n"));
    EXPECT_EQ(255, sysInfo.vgaBoardIndex);
    // The Marble setter below takes no clock state and works from the mode, so VGA has to be set
    // up here; the other two are told CLOCK_VGA directly.
    setMode(640, 8, 0);
    if (device == 0x0C70) loadDefaulFromPinsTopaz();
    else if (device == 0x0C60) loadDefaulFromPins();
    else loadDefaulFromPinsMarble();
    record();
    if (device == 0x0C70) EXPECT_EQ(0, setClockAndDividersTopaz(CLOCK_VGA));
    else if (device == 0x0C60) EXPECT_EQ(0, setClockAndDividers(CLOCK_VGA));
    else EXPECT_EQ(0, setClockAndDividers());
    EXPECT_TRUE(writes().empty());
  }
}

TEST_F(TopazDefaults, VgaSetProgramsSystemAndVideoPlls) {
  // Clock bytes count in steps of 4 MHz: 50 gives the 200000 kHz system clock and 27 the 108000
  // kHz video clock checked below.
  boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + pinsBytes({{0x38, 50}, {0x39, 27}})));
  setMode(640, 8, 0);
  EXPECT_EQ(0, applyPinsDefaults());
  EXPECT_EQ(CLOCK_VGA, topazClockMode);
  expectNear(200000, board().plls().systemPllKHz());
  EXPECT_EQ(108000u, board().plls().videoPllKHz());
  EXPECT_EQ(0x0CA450A1u, currentBoard->mctlwtst);
  EXPECT_EQ(1, currentBoard->memType);  // PINS memory type code 1
  EXPECT_EQ(1, currentBoard->hardpwmsk);
  EXPECT_EQ(0u, currentBoard->memChipSize);  // the measured size counts, not PINS
}

TEST_F(TopazDefaults, ModeSelection) {
  // VGA is chosen only when its system clock byte is programmed. In high resolution a dual-head
  // state is kept, and the other starting states here lead to single head.
  const struct {
    const char* name;
    int vgaSysClkByte;
    uint8_t hiRes;
    uint8_t before;
    uint8_t after;
  } cases[] = {
      {"VgaProgrammed", 50, 0, NO_CLOCK, CLOCK_VGA},
      {"VgaUnprogrammed", 0xFF, 0, NO_CLOCK, CLOCK_SINGLE_HEAD},
      {"HiResFromNothing", 50, 1, NO_CLOCK, CLOCK_SINGLE_HEAD},
      {"HiResFromVga", 50, 1, CLOCK_VGA, CLOCK_SINGLE_HEAD},
      {"HiResKeepsDual", 50, 1, CLOCK_DUAL_HEAD, CLOCK_DUAL_HEAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boot(vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + pinsBytes({{0x38, c.vgaSysClkByte}})));
    setMode(1024, 8, c.hiRes);
    // Planted after boot and right before the call, so that the call sees exactly this earlier
    // state.
    topazClockMode = c.before;
    applyPinsDefaults();
    EXPECT_EQ(c.after, topazClockMode);
    EXPECT_EQ(c.after, pinsTopazDefault()->clockState);
  }
}

TEST_F(TopazDefaults, DualHeadSetProgramsNoVideoClock) {
  boot(vt::boardBench(vt::chipKeys(0x0C70)));
  loadDefaulFromPinsTopaz();
  record();
  // The dual-head set is requested directly, since applyPinsDefaults would pick it only if that
  // state were already active.
  setClockAndDividersTopaz(CLOCK_DUAL_HEAD);
  // Nothing at DAC index 0x8E means the video clock is left alone, while the writes at 0x2C show
  // that the system clock was programmed.
  EXPECT_TRUE(writes("dac", 0x8E).empty());
  EXPECT_FALSE(writes("dac", 0x2C).empty());
  EXPECT_EQ(240000u, currentBoard->gclk);  // dual-head system clock byte 60 x 4 MHz
}

TEST_F(Crtc2ClockSource, ChosenOncePerRunFromTheFirstTopazClassBoard) {
  const struct {
    const char* name;
    int firstDdr, secondDdr;
    int source;
  } cases[] = {{"DoubleRateFirst", 1, 0, 0}, {"SingleRateFirst", 0, 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bit 5 of byte 0x72 carries the memory kind: 0x29 for double rate, 0x09 for single rate.
    auto ddr = [](int v) { return pinsBytes({{0x72, 1 | 1 << 3 | v << 5}}); };
    std::string toml = vt::boardBench(vt::chipKeys(0x0C70, 1, 16) + ddr(c.firstDdr));
    // In TOML a new [[board]] entry makes the pins_bytes table after it belong to the second
    // board, so the order of these pieces matters.
    toml += "[[board]]\ndevice_id = 0x0C70\nrevision = 1\nbus = 1\ndevice = 1\nvga = false\n" + ddr(c.secondDdr);
    boot(toml);
    setMode(1024, 8, 1);
    applyPinsDefaults();
    EXPECT_EQ(c.source, crtc2ClockSource);
    // If the switch failed, the rest would test the first board again, hence the ASSERT.
    ASSERT_EQ(0, switchOrb(1));
    setMode(1024, 8, 1);
    // The boards have opposite memory kinds and -1 is not a valid choice, so a second selection
    // would show up as 0 or 5.
    crtc2ClockSource = -1;
    applyPinsDefaults();
    EXPECT_EQ(-1, crtc2ClockSource);  // not chosen again
  }
}

TEST_F(Crtc2ClockSource, NotChosenForOlderChips) {
  boot(vt::boardBench(vt::chipKeys(0x0C60)));
  setMode(1024, 8, 1);
  applyPinsDefaults();
  EXPECT_EQ(-1, crtc2ClockSource);
  // An older chip does not use up the single choice; it stays open for a Topaz-class board.
  EXPECT_EQ(1, crtc2ClockChoicePending);
}

struct GclkCase {
  int megabytes;
  std::map<int, int> bytes;
  uint32_t gclk;
};

TEST_F(SetGclockFromPin, WalksDownToAProgrammedByte) {
  // Each size starts at its own byte and moves down past 0xFF entries: for 10 MB, 0x2E and 0x2D
  // are skipped and 0x2B gives 40 MHz. At 0 or 1 MB the result is two thirds of byte 0x2C in whole
  // MHz, rounded down: 80 * 2 / 3 = 53. If that byte is unprogrammed too, it is 52 MHz.
  const GclkCase cases[] = {
      {16, {{0x36, 0xFF}, {0x35, 60}}, 60000},
      {16, {{0x36, 66}}, 66000},
      {14, {{0x35, 58}}, 58000},
      {10, {{0x2E, 0xFF}, {0x2D, 0xFF}, {0x2B, 40}}, 40000},
      {6, {{0x2D, 50}}, 50000},
      {2, {{0x2B, 45}}, 45000},
      {1, {{0x2C, 75}}, 50000},  // no byte for 1 MB: two thirds of the base
      {1, {{0x2C, 0xFF}}, 52000},
      {0, {{0x2B, 0xFF}, {0x2C, 80}}, 53000},
  };
  boot(vt::boardBench(vt::chipKeys(0x0C21, 1, 8)));
  for (const GclkCase& c : cases) {
    // Every byte goes back to unprogrammed, so that no value from the case before can end the walk
    // early.
    std::memset(currentBoard->biosInfo->pinsV2, 0xFF, 64);
    for (const auto& [at, v] : c.bytes) currentBoard->biosInfo->pinsV2[at] = static_cast<uint8_t>(v);
    setGclockFromPin(c.megabytes);
    EXPECT_EQ(c.gclk, currentBoard->gclk) << c.megabytes;
  }
}

TEST_F(GarnetDefaults, MctlwtstReferenceAndGclockFromPins) {
  boot(vt::boardBench(vt::chipKeys(0x0C21, 1, 8) + pinsBytes({{0x33, 0x0D}, {0x2E, 55}})));
  // Starts from the other reference, so the 14318 expected below must have been set by
  // applyPinsDefaults.
  setFrefValue(27000);
  EXPECT_EQ(0x00030101u, mctlwtstDefault);
  applyPinsDefaults();
  // Byte 0x33 = 0x0D: bit 0 -> bit 0 (1), bit 1 -> bit 8 (0), bits 2-3 -> 16-17 (3).
  EXPECT_EQ(0x00030001u, mctlwtstDefault);
  EXPECT_EQ(0x00030001u, currentBoard->mctlwtst);
  EXPECT_EQ(14318, fRef);
  EXPECT_EQ(55000u, currentBoard->gclk);  // the 8 MB byte
}

TEST_F(JasperDefaults, FromPins) {
  const std::map<int, int> bytes = {{0x2B, 50}, {0x2C, 63},  {0x30, 0x11}, {0x31, 0x22}, {0x32, 0x33}, {0x33, 0x04},
                                    {0x34, 0x36}, {0x36, 0x55}, {0x37, 4 << 3}};
  {
    SCOPED_TRACE("VGA");
    boot(vt::boardBench(vt::chipKeys(0x0C51, 1, 16) + pinsBytes(bytes)));
    setMode(640, 8, 0);
    record();
    EXPECT_EQ(1, applyPinsDefaults());
    // VGA takes byte 0x2B; the high-resolution half below takes 0x2C from the same block and gets
    // 63 MHz.
    EXPECT_EQ(50000u, currentBoard->gclk);
    EXPECT_EQ(14318, fRef);  // bit 5 set
  }
  {
    SCOPED_TRACE("high resolution");
    boot(vt::boardBench(vt::chipKeys(0x0C51, 1, 16) + pinsBytes(bytes)));
    // With OPTION at zero, the divider bits and bit 12 checked below can only come from the call.
    writeConfig(0x40, 0);
    setMode(1024, 8, 1);
    EXPECT_EQ(1, applyPinsDefaults());
    EXPECT_EQ(63000u, currentBoard->gclk);
    // Byte 0x34 = 0x36: GCLK divider 0, MCLK divider 1, FMCLK divider 1.
    EXPECT_EQ(0x90u, readConfig(0x40) & 0x98);
    EXPECT_EQ(0x04332211u, currentBoard->mctlwtst);
    EXPECT_EQ(5u, readConfig(0x50) & 0xF);        // read delay
    EXPECT_EQ(1u, readConfig(0x50) >> 12 & 3);    // memory type
    EXPECT_EQ(4, currentBoard->memType);          // SGRAM, 2 MB chips
    EXPECT_EQ(1u << 12, readConfig(0x40) & (1u << 12));
    EXPECT_EQ(0x24, crtcExt6Default);
  }
}

TEST_F(VerifyPixelClockFromPins, AcquiresEveryTime) {
  boot(vt::boardBench(vt::chipKeys(0x0C41)));
  record();
  verifyPixelClockFromPins(25175, 8);
  verifyPixelClockFromPins(31500, 16);
  int decodeOn = 0;
  // Offset 0x30 is the PCI expansion ROM register, and its bit 0 turns on ROM decoding. One such
  // write per call shows that the ROM is read again each time; a cached block would give a count
  // of 1.
  for (const Write& e : writes("cfg", 0x30)) decodeOn += e.value & 1;
  EXPECT_EQ(2, decodeOn);
  EXPECT_EQ(1, currentBoard->biosInfo->pinsFound);
}

}  // namespace
