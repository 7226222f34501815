// Chip features, board records and the frame-buffer size probe.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "bench/devices/orb/orb_chip.h"
#include "tests/vidcheck/fixture.h"
#include "vidcheck/bios/pins.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/board/memsize.h"

namespace {

// The cases come in pairs around a revision step. Cobalt 2 against 3 moves the control window from
// BAR register 0x10 to 0x14; Quartz 0x7F against 0x80 doubles the ROM from 64 to 128 KB and turns
// the power modes on. A shifted comparison in featuresTemplate() fails one half of a pair.
TEST(Features, TemplatesFollowChipAndRevision) {
  struct Case {
    uint32_t chip;
    uint8_t revision;
    uint32_t ctrlBar, romSize;
    uint16_t pci66, powerModes;
  } cases[] = {
      {CHIP_COBALT, 2, 0x10, 64 * 1024, 0, 0},  {CHIP_COBALT, 3, 0x14, 64 * 1024, 0, 0},
      {CHIP_GARNET, 0, 0x14, 64 * 1024, 1, 0},  {CHIP_QUARTZ, 0x7F, 0x14, 64 * 1024, 1, 0},
      {CHIP_QUARTZ, 0x80, 0x14, 128 * 1024, 1, 1}, {CHIP_TOPAZ, 0, 0x14, 128 * 1024, 1, 1},
      {CHIP_BASALT, 0, 0x10, 64 * 1024, 0, 0},
  };
  for (const Case& c : cases) {
    const GeFeatures& f = featuresTemplate(c.chip, c.revision);
    // The revision is cast to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(f.ctrlBarReg, c.ctrlBar) << std::hex << c.chip << " rev " << int(c.revision);
    EXPECT_EQ(f.romSize, c.romSize) << std::hex << c.chip;
    EXPECT_EQ(f.pci66, c.pci66) << std::hex << c.chip;
    EXPECT_EQ(f.hasPowerModes, c.powerModes) << std::hex << c.chip;
  }
}

// The generation table: every device ID of the family has its row, the PINS
// layout follows the revision on Quartz, and each memory kind belongs to
// exactly one side of the DAC split.
TEST(ChipTable, EveryChipHasItsGeneration) {
  // The last two rows are the misses: a device number without a row, and a listed device number
  // (0x0C70) under another vendor half. The second one fails if the lookup compares only the upper
  // 16 bits of the ID.
  struct Case {
    uint32_t chip;
    uint8_t revision;
    ChipGen gen;
    uint8_t pins;
    bool wram;
    int32_t fRef;
  } cases[] = {
      {CHIP_BASALT, 0, GEN_BASALT, 1, true, 27000},       {CHIP_COBALT, 2, GEN_COBALT, 2, false, 14318},
      {CHIP_GARNET, 0, GEN_COBALT, 2, false, 14318},      {CHIP_FLINT_PCI, 0, GEN_FLINT, 2, true, 27000},
      {CHIP_FLINT_AGP, 0, GEN_FLINT, 2, true, 27000},     {CHIP_JASPER_PCI, 1, GEN_JASPER, 3, false, 27000},
      {CHIP_JASPER_AGP, 0, GEN_JASPER, 3, false, 27000},  {CHIP_MARBLE_PCI, 0, GEN_MARBLE, 3, false, 27000},
      {CHIP_MARBLE_AGP, 3, GEN_MARBLE, 3, false, 27000},  {CHIP_QUARTZ, 0x7F, GEN_QUARTZ, 4, false, 27000},
      {CHIP_QUARTZ, 0x80, GEN_QUARTZ, 5, false, 27000},   {CHIP_TOPAZ, 0, GEN_TOPAZ, 5, false, 27000},
      {chipIdOf(0x0C80), 0, GEN_NONE, 0, false, 27000},   {0x0C7010DE, 0, GEN_NONE, 0, false, 27000},
  };
  for (const Case& c : cases) {
    // genFacts() must hand back a usable record for unknown chips too: GEN_NONE, no WRAM and the
    // 27000 reference are checked on it like on real rows.
    const ChipGenFacts& g = genFacts(c.chip);
    EXPECT_EQ(chipGen(c.chip), c.gen) << std::hex << c.chip;
    EXPECT_EQ(isSupportedChip(c.chip), c.gen != GEN_NONE) << std::hex << c.chip;
    EXPECT_EQ(pinsVersionOf(c.chip, c.revision), c.pins) << std::hex << c.chip << " rev " << int(c.revision);
    EXPECT_EQ(g.wram, c.wram) << std::hex << c.chip;
    EXPECT_EQ(g.fRefDefault, c.fRef) << std::hex << c.chip;
    // Of the two flags exactly one is set on a known chip: Basalt and Flint have WRAM and no
    // built-in DAC, the others the reverse. The record for unknown chips is not held to this.
    if (c.gen != GEN_NONE) {
      EXPECT_NE(g.wram, g.builtInDac) << std::hex << c.chip;
    }
    // A negative crtcExt6 stands for "no such register", so the flag and the sign must be changed
    // together.
    EXPECT_EQ(g.hasCrtcExt6, g.crtcExt6 >= 0) << std::hex << c.chip;
  }
}

TEST(ChipTable, EachDeviceIdHasOneRowAndEveryBoardTypeAName) {
  std::set<uint32_t> ids;
  for (const ChipRow& r : chipRows()) {
    const uint32_t id = r.id;
    EXPECT_TRUE(ids.insert(id).second) << std::hex << id << ": a second row";
    EXPECT_EQ(id & 0xFFFF, ORB_VENDOR) << std::hex << id;
    const ChipRow* row = chipRow(id);
    // Compares addresses, so the lookup has to return the table's own row and not a copy or an
    // earlier duplicate. ASSERT stops the test on a null result, before row is dereferenced below.
    ASSERT_EQ(row, &r) << std::hex << id;
    EXPECT_NE(row->gen, GEN_NONE) << std::hex << id;
    // The type is used as an index into boardNames, which the loop at the end walks up to
    // BOARD_TYPES.
    EXPECT_LT(row->boardType, BOARD_TYPES) << std::hex << id;
    EXPECT_NE(row->badSizeMessage, nullptr) << std::hex << id;
    EXPECT_GT(row->engineKHz, 0u) << std::hex << id;
  }
  EXPECT_EQ(chipRow(chipIdOf(0x0C80)), nullptr);
  for (int t = 0; t < BOARD_TYPES; ++t) EXPECT_NE(boardNames[t], nullptr) << t;
}

// The program and the bench keep their own chip tables (neither links the
// other's); both must hold the same device IDs, and the bench file's manual
// page lists them with the bench's family names.
TEST(ChipTable, ProgramBenchAndBenchPageListTheSameChips) {
  std::set<unsigned> program, bench, page;
  // The program's IDs carry the device number in the upper half and the vendor in the lower; the
  // bench stores the device number alone. The shift makes the two sets comparable.
  for (const ChipRow& row : chipRows()) program.insert(row.id >> 16);
  for (const bench::OrbChip& chip : bench::orbChips()) bench.insert(chip.deviceId);
  EXPECT_EQ(program, bench) << "vidcheck/board/chips.cpp and bench/devices/orb/orb_chip.cpp hold other chips";

  std::ifstream in(DIAG_BENCH_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // The entry runs from its own ".It" line to the next one. If it is the last entry, to is npos
  // and substr() cuts at the end of the text. A page that can't be opened reads as empty and is
  // caught by the assertion below, before from is used.
  const size_t from = all.find(".It Cm device_id\n"), to = all.find(".It ", from + 1);
  ASSERT_NE(from, std::string::npos) << DIAG_BENCH_PAGE << ": no device_id entry";
  const std::string entry = all.substr(from, to - from);
  // Takes the first four digits after every "0x" in the entry, so any other hexadecimal number
  // written there would count as a device ID and fail the comparison.
  const std::regex id("0x([0-9A-Fa-f]{4})");
  for (auto m = std::sregex_iterator(entry.begin(), entry.end(), id); m != std::sregex_iterator(); ++m)
    page.insert(static_cast<unsigned>(std::stoul((*m)[1].str(), nullptr, 16)));
  EXPECT_EQ(bench, page) << DIAG_BENCH_PAGE << ": the device_id entry lists other chips than orb_chip.cpp";
  for (const bench::OrbChip& chip : bench::orbChips())
    EXPECT_NE(entry.find(chip.familyName), std::string::npos) << DIAG_BENCH_PAGE << ": " << chip.familyName;
}

class Boards : public vt::BenchTest {};

// Three cases keep the two effects apart. Revision 0 alone clears manualIdump on both device IDs,
// while the 60000 clock needs revision 0 and device 0x0C51 together: 0x0C50 at revision 0 still
// gets 63000.
TEST_F(Boards, JasperRevisionZeroHasNoManualDumpAndASlowerClock) {
  struct Case {
    const char* keys;
    uint16_t manualIdump;
    uint32_t gclk;
  } cases[] = {{"device_id = 0x0C51\nrevision = 0", 0, 60000},
               {"device_id = 0x0C51\nrevision = 1", 1, 63000},
               {"device_id = 0x0C50\nrevision = 0", 0, 63000}};
  for (const Case& c : cases) {
    discover(vt::boardBench(c.keys));
    EXPECT_EQ(currentBoard->features->manualIdump, c.manualIdump) << c.keys;
    EXPECT_EQ(currentBoard->gclk, c.gclk) << c.keys;
  }
}

TEST_F(Boards, ASecondFeatureSetUpKeepsTheFirstRecord) {
  discover(vt::boardBench("device_id = 0x0C51\nrevision = 0"));
  GeFeatures* first = currentBoard->features;
  // Asks for another chip on a slot that already has its features. The pointer must stay the same
  // for whoever holds it, and a field is compared as well, since an overwrite in place would leave
  // the pointer unchanged.
  setGeFeatures(0, CHIP_FLINT_PCI, 0, 5);
  EXPECT_EQ(currentBoard->features, first);
  EXPECT_EQ(first->manualIdump, 0);
}

TEST_F(Boards, ExternalDacTypeComesFromItsIdentificationByte) {
  struct Case {
    int id;
    uint8_t dacType;
  } cases[] = {{0x26, 9}, {0x27, 10}, {0x33, 12}, {0x44, 1}};
  for (const Case& c : cases) {
    // std::to_string writes the identification byte in decimal, so 0x26 reaches the bench text as
    // 38.
    discover(vt::boardBench("device_id = 0x0C10\nmemory_mb = 4\nramdac_id = " + std::to_string(c.id)));
    EXPECT_EQ(currentBoard->dacType, c.dacType) << c.id;
  }
  discover(vt::boardBench("device_id = 0x0C41"));
  EXPECT_EQ(currentBoard->dacType, DAC_BUILT_IN);
}

// A bad size is reported but does not stop the set-up: type, origin and name are still checked for
// those rows. The message gives the size in bytes (3 MB is 3145728) and a family's name rather
// than the chip's, so Garnet reports as Cobalt and Topaz as Quartz.
TEST_F(Boards, SizeTableGivesTypeOriginAndMessages) {
  struct Case {
    uint32_t chip;
    uint32_t size;
    int16_t type;
    uint32_t zOrigin;
    const char* message;
  } cases[] = {
      {CHIP_COBALT, 6 * MB, 5, 2 * MB, ""},
      {CHIP_COBALT, 1 * MB, 7, 512 * 1024, ""},
      {CHIP_GARNET, 3 * MB, 10, 0, "Invalid frame buffer size Cobalt (3145728)!\n\n"},
      {CHIP_COBALT, 3 * MB, 0, 0, "Invalid frame buffer size Cobalt (3145728)!\n\n"},
      {CHIP_BASALT, 6 * MB, 0, 0, "Invalid frame buffer size Basalt (6291456)!\n\n"},
      {CHIP_FLINT_AGP, 10 * MB, 9, 5 * MB, ""},
      {CHIP_FLINT_PCI, 2 * MB, 8, 1 * MB, ""},
      {CHIP_FLINT_AGP, 12 * MB, 9, 8 * MB, ""},
      {CHIP_FLINT_PCI, 3 * MB, 8, 1 * MB, "Invalid frame buffer size Flint (3145728)!\n\n"},
      {CHIP_JASPER_AGP, 6 * MB, 12, 1 * MB, "Invalid frame buffer size Jade (6291456)!\n\n"},
      {CHIP_MARBLE_PCI, 16 * MB, 13, 8 * MB, ""},
      {CHIP_TOPAZ, 32 * MB, 17, 8 * MB, ""},
      {CHIP_QUARTZ, 6 * MB, 16, 3 * MB, ""},
      {CHIP_TOPAZ, 64 * MB, 17, 1 * MB, "Invalid frame buffer size for Quartz (67108864)!\n\n"},
      {0x12345678, 8 * MB, 0, 1 * MB, "INTERNAL ERROR: setConfigStructMem() unknow PCI device\n"},
  };
  // No board is described here. Slot 1 is filled by hand: chipId and fbSize are the inputs,
  // boardType, zOrigin and name the results.
  install("");
  for (const Case& c : cases) {
    BoardConfig& b = boardConfigs[1];
    b.chipId = c.chip;
    b.fbSize = c.size;
    // The slot is reused for each case, so the previous origin is cleared; otherwise the rows that
    // expect 0 would see the value left by the row before.
    b.zOrigin = 0;
    std::string out = vt::printed([] { setConfigStructMem(1); });
    EXPECT_EQ(b.boardType, c.type) << std::hex << c.chip << std::dec << " " << c.size;
    EXPECT_EQ(b.zOrigin, c.zOrigin) << std::hex << c.chip << std::dec << " " << c.size;
    EXPECT_EQ(out, c.message);
    EXPECT_STREQ(b.name, boardNames[c.type]);
  }
}

TEST_F(Boards, SwitchingToAnEmptySlotKeepsTheSelection) {
  discover(vt::boardBench("device_id = 0x0C41"));
  BoardConfig* before = currentBoard;
  // Slot 1 is the one just after the only board; 255 and -1 lie outside the four slots a scan can
  // fill. currentBoard and currentIndex describe the same selection, so a refused switch must
  // leave both alone.
  for (int slot : {255, 1, -1}) {
    std::string out = vt::printed([&] { EXPECT_EQ(switchOrb(slot), -1); });
    EXPECT_EQ(out, "\nERROR: no ORB found at index " + std::to_string(slot) + "\n");
    EXPECT_EQ(currentBoard, before);
    EXPECT_EQ(sysInfo.currentIndex, 0);
  }
}

TEST_F(Boards, SetUpMarksTheMeasuredMemorySizeAsSet) {
  discover(vt::boardBench("device_id = 0x0C41"));
  // The set flag and the value are separate: memSize counts as set although its value is 0, so a
  // reader must test the flag and not look for a nonzero value. Topaz keeps the same flag in a
  // record of its own.
  EXPECT_EQ(pinsDefault()->set.memSize, 1u);
  EXPECT_EQ(pinsDefault()->v.memSize, 0);
  EXPECT_EQ(currentBoard->biosInfo->status0, 2);
  discover(vt::boardBench("device_id = 0x0C70\nmemory_mb = 32"));
  EXPECT_EQ(pinsTopazDefault()->set.memSize, 1u);
}

TEST_F(Boards, CobaltAndGarnetTakeTheirMemoryTypeFromOptionBit15) {
  discover(vt::boardBench("device_id = 0x0C21\nmemory_mb = 4"));
  EXPECT_EQ(currentBoard->memType, 1);
  EXPECT_EQ(currentBoard->hardpwmsk, 1);
  EXPECT_EQ(currentBoard->mctlwtst, 0x00030101u);
}

TEST_F(Boards, ScanNumbersBoardsDepthFirstThroughBridges) {
  discover(R"(
[[pci.bridge]]
bus = 0
device = 3
secondary = 1
[[board]]
device_id = 0x0C51
bus = 1
device = 0
vga = false
[[board]]
device_id = 0x0C40
bus = 0
device = 5
vga = true
)");
  // The bridge at device 3 is entered as soon as it is met, so the board on bus 1 gets index 0
  // before the scan of bus 0 reaches device 5. The VGA board therefore ends up at index 1.
  EXPECT_EQ(sysInfo.numBoards, 2);
  EXPECT_EQ(boardConfigs[0].chipId, CHIP_JASPER_AGP);
  EXPECT_EQ(boardConfigs[1].chipId, CHIP_MARBLE_PCI);
  EXPECT_EQ(sysInfo.vgaBoardIndex, 1);
}

// Both machines have the same layout and differ only in the bridge's IDs, so the flag must follow
// the IDs and not the mere presence of a second bridge. With the flag at 1, acquirePinsByFlag()
// reads the copy at 0xC0000 instead of the board's ROM.
TEST_F(Boards, ListedBridgesSelectTheShadowBios) {
  // A second bridge, with an empty bus behind it, of a listed kind or not.
  const std::string listed = "[[pci.bridge]]\nbus = 0\ndevice = 3\nvendor = 0x8086\ndevice_id = 0xB152\nsecondary = 2\n";
  discover(listed + vt::boardBench("device_id = 0x0C41"));
  EXPECT_EQ(sysInfo.useShadowBios, 1);
  discover("[[pci.bridge]]\nbus = 0\ndevice = 3\nsecondary = 2\n" + vt::boardBench("device_id = 0x0C41"));
  EXPECT_EQ(sysInfo.useShadowBios, 0);
}

TEST_F(Boards, TheFirstVgaBoardWithIoDecodingDrivesVga) {
  // A bench file gives the VGA ranges to one board only; two VGA-capable
  // boards are built from the machine's description.
  bench::BenchConfig config = parse(
      "[[board]]\nbus = 0\ndevice = 2\nvga = false\n[[board]]\nbus = 0\ndevice = 4\n[[board]]\nbus = 0\ndevice = 6\n"
      "vga = false\n");
  config.boards[2].vga = true;
  discover(config);
  EXPECT_EQ(sysInfo.numBoards, 3);
  // Index 0 has no VGA, and indexes 1 and 2 both do: the lower one must win, and the later board
  // must not replace it.
  EXPECT_EQ(sysInfo.vgaBoardIndex, 1);
}

TEST_F(Boards, AFifthBoardIsNotScanned) {
  std::string text;
  for (int d = 1; d <= 5; ++d) text += "[[board]]\nbus = 0\ndevice = " + std::to_string(d) + "\nvga = false\n";
  discover(text);
  EXPECT_EQ(sysInfo.numBoards, 4);
  // Slot 3 holds device 4, so the first four boards in scan order are kept and the fifth displaces
  // none of them.
  EXPECT_EQ(boardConfigs[3].pciDevice, 4);
}

class SizeProbe : public vt::BenchTest {};

// In these cases fbProbeState has one low bit set for each 2 MB found: 10 MB gives five bits,
// 0x1F, and 16 MB gives eight, 0xFF. The 3 MB board comes out as 2 MB with state 0x01, because
// sizes are counted in whole 2 MB steps.
TEST_F(SizeProbe, FixedCandidatesFindEachSizeOfTheOlderChips) {
  struct Case {
    const char* keys;
    uint32_t size;
    uint8_t state;
  } cases[] = {
      {"device_id = 0x0C30\nmemory_mb = 16", 16 * MB, 0xFF},
      {"device_id = 0x0C30\nmemory_mb = 10", 10 * MB, 0x1F},
      {"device_id = 0x0C20\nrevision = 2\nmemory_mb = 2", 2 * MB, 0x01},
      {"device_id = 0x0C20\nrevision = 3\nmemory_mb = 6", 6 * MB, 0x07},
      {"device_id = 0x0C21\nmemory_mb = 3", 2 * MB, 0x01},
      {"device_id = 0x0C10\nmemory_mb = 8", 8 * MB, 0x0F},
  };
  for (const Case& c : cases) {
    discover(vt::boardBench(c.keys));
    EXPECT_EQ(currentBoard->fbSize, c.size) << c.keys;
    EXPECT_EQ(currentBoard->fbProbeState, c.state) << c.keys;
  }
}

// The 16 MB board with alias_mb = 8 shows its lower half again in the upper one, so only 8 MB may
// be counted. The 12 MB case makes sure that the result need not be a power of two.
TEST_F(SizeProbe, OneShotMarkingCountsOnlyBoundariesWithMemoryOfTheirOwn) {
  struct Case {
    const char* keys;
    uint32_t size;
  } cases[] = {
      {"device_id = 0x0C50\nmemory_mb = 12", 12 * MB},
      {"device_id = 0x0C41\nmemory_mb = 16\nalias_mb = 8", 8 * MB},
      {"device_id = 0x0C41\nmemory_mb = 4", 4 * MB},
      {"device_id = 0x0C70\nmemory_mb = 32", 32 * MB},
  };
  for (const Case& c : cases) {
    discover(vt::boardBench(c.keys));
    EXPECT_EQ(currentBoard->fbSize, c.size) << c.keys;
  }
}

TEST_F(SizeProbe, CheckLocationRefusesMemoryThatRepeatsBelowEightMegabytes) {
  discover(vt::boardBench("device_id = 0x0C30\nmemory_mb = 8\nalias_mb = 8"));
  // With memory repeating every 8 MB, the dword below 16 MB is the same cell as the dword below 8
  // MB, so the upper boundary has no memory of its own and is refused.
  EXPECT_EQ(checkLocation(currentBoard->fbWindow, 16 * MB), 0);
  EXPECT_EQ(checkLocation(currentBoard->fbWindow, 8 * MB), 1);
  // The kept dwords are put back.
  wrD(currentBoard->fbWindow, 4 * MB - 4, 0xCAFEF00D);
  // The result is ignored: this call is made for its side effects on the dword just under the
  // boundary, which must read back unchanged.
  checkLocation(currentBoard->fbWindow, 4 * MB);
  EXPECT_EQ(rdD(currentBoard->fbWindow, 4 * MB - 4), 0xCAFEF00Du);
}

TEST_F(SizeProbe, MemoryDecodingOffIsTakenAsTwoMegabytes) {
  // The scan turns decoding on (or stops at a board with a window at 0), so
  // it is switched off here, behind the probe's back.
  discover(vt::boardBench("device_id = 0x0C41"));
  // Bit 1 of the PCI command register at offset 4 enables memory decoding. Clearing it alone keeps
  // the other command bits as the scan left them.
  pciWriteDword(1, 0, 0x04, pciReadDword(1, 0, 0x04) & ~2u);
  uint32_t size = 0;
  std::string out = vt::printed([&] { size = checkMemoryQty(0); });
  EXPECT_EQ(size, 2 * MB);
  EXPECT_EQ(out, "board can not be mappedd, so supposed _2MBYTES memory\n");
}

TEST_F(SizeProbe, NoMemoryAtAllKeepsTheSmallestSize) {
  std::string out = vt::printed([&] { discover(vt::boardBench("device_id = 0x0C20\nmemory_mb = 1")); });
  EXPECT_EQ(currentBoard->fbSize, 2 * MB);
  // The capture spans the whole discovery, which may print other lines too, so the message is
  // searched for instead of compared with the full output.
  EXPECT_NE(out.find("not able to validate _1MBYTES memory, stay at that value\n"), std::string::npos);
}

}  // namespace
