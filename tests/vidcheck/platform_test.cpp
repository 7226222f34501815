// Configuration access, mapping and the stopwatch.
#include "tests/vidcheck/fixture.h"
#include "vidcheck/platform/timing.h"

namespace {

class PciAccess : public vt::BenchTest {};

// The identifier register reads 0x0C411E7A, device in the high word and vendor in the low one, so
// each width returns its low part: 0x7A, 0x1E7A or the whole. An unknown size letter hands back
// the value passed in.
TEST_F(PciAccess, SizeLettersChooseTheWidthAndUnknownLettersAccessNothing) {
  install(vt::boardBench("device_id = 0x0C41"));
  struct Case {
    char size;
    uint32_t expected;
  } cases[] = {{'b', 0x7A}, {'O', 0x7A}, {'w', 0x1E7A}, {'m', 0x1E7A}, {'d', 0x0C411E7A}, {'L', 0x0C411E7A}};
  for (const Case& c : cases) EXPECT_EQ(pciConfig(1, 0, 0, 0, c.size, 'r', 0), c.expected) << c.size;
  record();
  EXPECT_EQ(pciConfig(1, 0, 0, 0x40, 'x', 'r', 0x1234u), 0x1234u);
  // Only the address was set.
  ASSERT_EQ(lines().size(), 1u);
  // 0x80010040 is the enable bit 31, bus 1 from bit 16, device and function 0, and register 0x40.
  EXPECT_NE(lines()[0].find("io w 0cf8 d 80010040"), std::string::npos);
}

TEST_F(PciAccess, WriteLettersAreCaseInsensitive) {
  install(vt::boardBench("device_id = 0x0C41"));
  pciConfig(1, 0, 0, 0x40, 'd', 'E', 0x11223344);
  EXPECT_EQ(pciReadDword(1, 0, 0x40), 0x11223344u);
  // A byte write at 0x41 may replace bits 8-15 alone: 0x11223344 becomes 0x1122AB44.
  pciConfig(1, 0, 0, 0x41, 'B', 'W', 0xAB);
  EXPECT_EQ(pciReadDword(1, 0, 0x40), 0x1122AB44u);
}

TEST_F(PciAccess, MechanismTwoUsesTwoWordsAndClosesTheSpace) {
  install("[pci]\nmechanisms = [2]\n" + vt::boardBench("device_id = 0x0C41"));
  // No scan runs here, so the mechanism is chosen by hand.
  pciMechanism = 2;
  record();
  EXPECT_EQ(pciReadDword(1, 0, 0), 0x0C411E7Au);
  // 0x80 in port 0xCF8 opens the configuration space at 0xC000 and 0xCFA selects bus 1. The dword
  // arrives as two words, low one first. The final 0 closes the space; without it those ports
  // would keep reaching configuration registers.
  EXPECT_EQ(traced("io "), (std::vector<std::string>{"io w 0cf8 b 80", "io w 0cfa b 01", "io r c000 w 1e7a",
                                                      "io r c002 w 0c41", "io w 0cf8 b 00"}));
}

// Mechanism 2 has four bits for the device, so 16 wraps to 0 and the read returns the vendor word
// of the board at device 0.
TEST_F(PciAccess, MechanismTwoAliasesHighDevicesWithAWarning) {
  install("[pci]\nmechanisms = [2]\n" + vt::boardBench("device_id = 0x0C41"));
  pciMechanism = 2;
  std::string out = vt::printed([] { EXPECT_EQ(pciConfig(1, 16, 0, 0, 'w', 'r', 0), 0x1E7Au); });
  EXPECT_EQ(out, "PCI HARD MECHANISM #2: 10h devices max.\n");
}

TEST_F(PciAccess, ScanFallsBackToMechanismTwoWhenAllowed) {
  install("[pci]\nmechanisms = [2]\n" + vt::boardBench("device_id = 0x0C41"));
  initMapping();
  pollDevices();
  EXPECT_EQ(sysInfo.numBoards, 0);  // mechanism 1 only by default
  resetVidcheck();
  // The reset drops the state of the first scan, so the board table must exist again before the
  // next one fills it.
  ASSERT_TRUE(allocBoardTable());
  sysInfo.maxMechanism = 2;
  initMapping();
  pollDevices();
  EXPECT_EQ(sysInfo.numBoards, 1);
  EXPECT_EQ(pciMechanism, 2);
  EXPECT_EQ(maxDevices, 16);
}

// Bridge loops the bench refuses in a bench file, built here directly: the
// scan must visit each bus once, without recursing for ever or finding one
// board again and again.
struct LoopCase {
  const char* name;
  // In these rows the first two values are the bridge's bus and device, the fifth is the bus
  // behind it and the last an optional function number.
  std::vector<bench::BridgeConfig> bridges;
  std::vector<std::pair<int, int>> boards;  // bus, device
  int boardsFound;
};

TEST_F(PciAccess, ScanVisitsEachBusOnce) {
  const LoopCase cases[] = {
      {"BridgeToItsOwnBus", {{0, 3, 0x1E7B, 1, 1, {}}, {1, 0, 0x1E7B, 1, 1, {}}}, {{1, 5}}, 1},
      {"BridgesPointingAtEachOther",
       {{0, 3, 0x1E7B, 1, 1, {}}, {1, 0, 0x1E7B, 1, 2, {}}, {2, 0, 0x1E7B, 1, 1, {}}},
       {{2, 5}},
       1},
      {"LoopBehindTheBoard", {{0, 3, 0x1E7B, 1, 1, {}}, {1, 3, 0x1E7B, 1, 1, {}}}, {{1, 0}}, 1},
      {"LoopThroughFunctionOne", {{0, 3, 0x1E7B, 1, 1, {}}, {1, 3, 0x1E7B, 1, 0, 1}}, {{1, 0}, {1, 7}}, 2},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    bench::BenchConfig config = bench::defaultBench();
    config.audio.reset();
    config.bridges = c.bridges;
    // Copied by value because the list it comes from is cleared on the next line.
    bench::BoardConfig board = config.boards.at(0);
    config.boards.clear();
    for (auto [bus, device] : c.boards) {
      board.bus = bus;
      board.device = device;
      // Evaluated before the push, so the first board alone becomes the VGA one.
      board.vga = config.boards.empty();
      config.boards.push_back(board);
    }
    discover(config);
    EXPECT_EQ(sysInfo.numBoards, c.boardsFound);
    // Slot 1 is filled just in the two-board case, by the board at device 7; otherwise it keeps 0.
    EXPECT_EQ(boardConfigs[1].pciDevice, c.boardsFound > 1 ? 7 : 0);
  }
}

TEST_F(PciAccess, ScanStopsAtABoardWithAWindowAtZeroBeforeWritingThere) {
  for (const char* decode : {"true", "false"}) {
    SCOPED_TRACE(decode);
    install(vt::boardBench("device_id = 0x0C41\nbars = \"zero\"\nmemory_decode = " + std::string(decode)));
    initMapping();
    vt::printed([] { pollDevices(); });
    // The bus sits in the high byte and the device in the low one.
    EXPECT_EQ(boardAtZero, 1 << 8 | 0);  // bus 1, device 0
    EXPECT_EQ(sysInfo.numBoards, 0);
    EXPECT_EQ(traced("mem w"), std::vector<std::string>{});
  }
}

TEST_F(PciAccess, BoardCopiesFollowReadsAndWritesOfTheCurrentBoard) {
  discover(vt::boardBench("device_id = 0x0C41"));
  pciReadBoard(1, 0, 0x40);
  // The copies are indexed by dword, so register 0x40 is entry 0x40 / 4 = 0x10. A read marks the
  // entry valid and a write invalidates it, so an outdated copy is not taken for the register's
  // content.
  EXPECT_EQ(currentBoard->pciOption->valid[0x10], 1);
  pciWriteBoard(1, 0, 0x40, 0);
  EXPECT_EQ(currentBoard->pciOption->valid[0x10], 0);
}

class Mapping : public vt::BenchTest {};

// The last byte decides, not the size: 0xF0000 + 0x10000 - 1 is 0xFFFFF and stays in low memory,
// where the offset is the physical address. One byte higher the range gets a selector of its own,
// with offset 0 and the base held in the selector.
TEST_F(Mapping, RangesEndingBelowOneMegabyteUseTheDataSelector) {
  install(vt::boardBench("device_id = 0x0C41"));
  MappedWindow low = map(0xF0000, 0x10000);  // last byte 0xFFFFF
  EXPECT_EQ(low.selector, plat::kLowMemory);
  EXPECT_EQ(low.offset, 0xF0000u);
  MappedWindow high = map(0xF0001, 0x10000);  // last byte at 1 MB
  EXPECT_NE(high.selector, plat::kLowMemory);
  EXPECT_EQ(high.offset, 0u);
  EXPECT_EQ(vtop(high.selector), 0xF0001u);
  EXPECT_EQ(unmap(low), 0);
  EXPECT_EQ(unmap(high), 0);
  EXPECT_EQ(unmap(high), 0xFF);  // released already
}

TEST_F(Mapping, BasaltHasNoImageLoadWindow) {
  discover(vt::boardBench("device_id = 0x0C10\nmemory_mb = 4"));
  EXPECT_EQ(currentBoard->iloadPhys, 0u);
  // The bench has one board, so slot 1 still holds the placeholder window.
  EXPECT_EQ(currentBoard->iloadWindow.selector, boardConfigs[1].iloadWindow.selector);  // the placeholder
}

TEST_F(Mapping, MapBiosMovesTheRomOntoTheFrameBufferAndUnmapBiosKeepsIt) {
  discover(vt::boardBench("device_id = 0x0C41"));
  mapBios();
  const uint32_t fb = currentBoard->fbPhys;
  // Register 0x30 is the expansion ROM base, whose bit 0 enables decoding. Unmapping clears that
  // bit but leaves the address, as checked below.
  EXPECT_EQ(pciReadDword(1, 0, 0x30), fb | 1);
  EXPECT_EQ(currentBoard->romPhys, fb);
  EXPECT_TRUE(pciReadDword(1, 0, 0x40) & 0x40000000);
  // The ROM hides the frame buffer while it decodes.
  EXPECT_EQ(rdW(currentBoard->biosWindow, 0), 0xAA55);
  unmapBios();
  EXPECT_EQ(pciReadDword(1, 0, 0x30), fb);
  EXPECT_TRUE(pciReadDword(1, 0, 0x40) & 0x40000000);
}

class Stopwatch : public vt::BenchTest {};

TEST_F(Stopwatch, CountsTimerTicksOfTheVirtualClock) {
  install(vt::boardBench("device_id = 0x0C41"));
  timerStart();
  plat::delayMicroseconds(10000);  // 11931.8 ticks
  uint32_t t = timerRead();
  EXPECT_NEAR(t, 11932, 12);  // the reads themselves take a few microseconds
}

// The timer counts 16 bits at 1193182 Hz and wraps after about 55 ms, half of which is the 27 ms
// limit. Polls must come more often than that, or ticks are lost from the sum.
TEST_F(Stopwatch, RetriggersAtHalfRangeSoLongWaitsAccumulate) {
  install(vt::boardBench("device_id = 0x0C41"));
  uint8_t portB = plat::inByte(0x61);
  timerStart();
  // Poll every 20 ms (far more often than the 27 ms wrap) for a second.
  uint32_t t = 0;
  for (int i = 0; i < 50; ++i) {
    plat::delayMicroseconds(20000);
    t = timerRead();
  }
  uint32_t total = timerStop();
  // 50 polls of 20 ms make one second, or 1193182 ticks; one percent is left for the time the port
  // accesses take.
  EXPECT_NEAR(t, 1193182, 1193182 / 100);
  EXPECT_GE(total, t);
  EXPECT_GT(total, 0xFFFFu);
  // The low four bits of port 0x61 are the writable controls, among them the timer gate and the
  // speaker, and must be as before. The upper bits are status and may change by themselves.
  EXPECT_EQ(plat::inByte(0x61) & 0x0F, portB & 0x0F);
}

// The virtual clock moves by exactly the time requested, so the comparisons need no tolerance.
TEST_F(Stopwatch, DelayZeroDoesNotPause) {
  install(vt::boardBench("device_id = 0x0C41"));
  uint64_t before = plat::microseconds();
  delayMs(0);
  EXPECT_EQ(plat::microseconds(), before);
  delayMs(3);
  EXPECT_EQ(plat::microseconds(), before + 3000);
}

}  // namespace
