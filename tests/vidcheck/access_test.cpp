// The register access layer.
#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/access.h"

namespace {

// Every test starts with the board already discovered and a recording running. Tests call record()
// again to drop the accesses of their own preparation before they check the trace.
class Access : public vt::BenchTest {
 protected:
  void SetUp() override {
    discover(vt::boardBench("device_id = 0x0C41"));
    record();
  }
};

// VGA_CRT_L writes as it is told and is stopped by the protection, while VGA_CRT clears bit 7 of
// register 0x11 beforehand: 0x8E becomes 0x0E. The trace must show that index and data pair ahead
// of the pair for register 3.
TEST_F(Access, CrtGroupLiftsTheWriteProtectionFirst) {
  outVga(0x11, 0x3D4, 0x3D5, 0x8E, VGA_CRT_L);  // protect registers 0..7
  outVga(3, 0x3D4, 0x3D5, 0x55, VGA_CRT_L);
  EXPECT_EQ(inVga(3, 0x3D4, 0x3D5, VGA_CRT_L), 0x82);  // protected: unchanged
  record();
  outVga(3, 0x3D4, 0x3D5, 0x55, VGA_CRT);
  EXPECT_EQ(inVga(3, 0x3D4, 0x3D5, VGA_CRT_L), 0x55);
  auto writes = traced(" w ");
  ASSERT_GE(writes.size(), 4u);
  // The VGA ports are mirrored in the control window at 0x1C00 plus the port number, so 0x3D4
  // appears at offset 0x1FD4.
  const uint32_t vga = currentBoard->ctrlPhys + 0x1C00;
  char line[64];
  std::snprintf(line, sizeof line, "mem w %08x b 11", vga + 0x3D4);
  EXPECT_EQ(writes[0], line);
  std::snprintf(line, sizeof line, "mem w %08x b 0e", vga + 0x3D5);
  EXPECT_EQ(writes[1], line);
}

// Misc Output is written at port 0x3C2 and read back at 0x3CC. Setting ioPortAccess moves the same
// read from the memory window to the CPU port, and the value must not change.
TEST_F(Access, IoGroupReachesSinglePortsAndPortAccessUsesCpuPorts) {
  EXPECT_EQ(inVga(0x3CC, 0, 0, VGA_IO), 0x67);
  outVga(0x3C2, 0, 0, 0x63, VGA_IO);
  EXPECT_EQ(inVga(0x3CC, 0, 0, VGA_IO), 0x63);
  currentBoard->ioPortAccess = 1;
  record();
  EXPECT_EQ(inVga(0x3CC, 0, 0, VGA_IO), 0x63);
  EXPECT_EQ(traced("io r 03cc").size(), 1u);
}

TEST_F(Access, AttributeControllerSequences) {
  outVga(0x12, 0x3C0, 0x3C1, 0x0F, VGA_ATC);
  EXPECT_EQ(inVga(0x12, 0x3C0, 0x3C1, VGA_ATC), 0x0F);
  outVga(0x03, 0x3C0, 0x3C1, 0x2A, VGA_ATC);
  record();
  EXPECT_EQ(inVga(0x03, 0x3C0, 0x3C1, VGA_ATC), 0x2A);
  // Status read, index, data, status read, 0x20 to re-enable the screen, data.
  auto lines = traced("mem ");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[4].find(" w "), std::string::npos);
  EXPECT_EQ(lines[4].substr(lines[4].size() - 2), "20");
}

// These numbers name no register group. Both calls must print their message and leave the trace
// empty.
TEST_F(Access, InvalidGroupsAccessNothing) {
  for (int group : {3, 10, 11, 12, 14}) {
    record();
    EXPECT_EQ(vt::printed([&] { inVga(1, 0x3C4, 0x3C5, group); }), "invalid GROUP in inVga()\n");
    EXPECT_EQ(vt::printed([&] { outVga(1, 0x3C4, 0x3C5, 0, group); }), "invalid GROUP in outVga()\n");
    EXPECT_TRUE(lines().empty()) << group;
  }
}

// An indexed access selects the register first and then uses the data port at 0x3C0A. Writing
// 0x3C0A directly is a single access that lands in whichever register was selected last.
TEST_F(Access, DacRegistersDirectAndIndexed) {
  wrDacReg(0x1D, 0x5A);
  EXPECT_EQ(rdDacReg(0x1D), 0x5A);
  record();
  wrDacReg(0x3C0A, 0x11);
  auto writes = traced(" w ");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find(" b 11"), std::string::npos);
  EXPECT_EQ(rdDacReg(0x1D), 0x11);  // the index register still held 0x1D
}

// The index maps to a byte offset in two ranges: 0x1C00 + 4 * index at the low end, and 0x2A00 + 4
// * index from 0x80 on. For 0xAE that is 0x2A00 + 0x2B8 = 0x2CB8.
TEST_F(Access, EngineRegistersByIndex) {
  struct Case {
    uint32_t index, offset;
  } cases[] = {{0x00, 0x1C00}, {0x40, 0x1D00}, {0x80, 0x2C00}, {0xAE, 0x2CB8}};
  for (const Case& c : cases) {
    record();
    EXPECT_EQ(wrEngineReg(c.index, 0xDEADBEEF), 0);
    char line[64];
    std::snprintf(line, sizeof line, "mem w %08x d deadbeef", currentBoard->ctrlPhys + c.offset);
    EXPECT_EQ(traced("mem "), std::vector<std::string>{line}) << std::hex << c.index;
  }
}

TEST_F(Access, BlitWriteWrapsTheSourceAndChecksTheFifoPerSixteenWords) {
  uint32_t source[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Twenty words from an eight-word source run through it twice and then send its first four
  // again. One FIFO check per sixteen words makes two polls.
  blitWrite(source, 20, 7);
  std::vector<uint32_t> sent;
  int fifoPolls = 0;
  char dma[32], fifo[32];
  std::snprintf(dma, sizeof dma, "mem w %08x d ", currentBoard->ctrlPhys);
  std::snprintf(fifo, sizeof fifo, "mem r %08x d ", currentBoard->ctrlPhys + 0x1E10);
  for (const auto& l : traced("mem ")) {
    // The prefix matches only dword writes to the very start of the control window; the last eight
    // characters of such a line are the value.
    if (l.rfind(dma, 0) == 0) sent.push_back(std::stoul(l.substr(l.size() - 8), nullptr, 16));
    if (l.rfind(fifo, 0) == 0) ++fifoPolls;
  }
  EXPECT_EQ(sent, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}));
  EXPECT_EQ(fifoPolls, 2);
  EXPECT_EQ(rdHostReg(0x54) & 0x0C, 0u);  // back to general writes
}

TEST_F(Access, IdleWaitSeesAnIdleEngine) { EXPECT_EQ(waitEngineIdle(), 0); }

// Emulations 0 to 2 pass their number in the low byte of AX = 0x12xx and then set the mode with a
// second call. Emulation 3 makes the 0x4F02 call alone.
TEST_F(Access, VgaBiosModeSelectsScanLinesThenTheMode) {
  struct Case {
    int emulation;
    const char* first;
  } cases[] = {{0, "int w 10 - 1200"}, {1, "int w 10 - 1201"}, {2, "int w 10 - 1202"}, {3, "int w 10 - 4f02"}};
  for (const Case& c : cases) {
    record();
    setVgaBiosMode(3, c.emulation);
    std::vector<std::string> want = {c.first};
    if (c.emulation != 3) want.push_back("int w 10 - 0003");
    EXPECT_EQ(traced("int "), want);
  }
}

TEST_F(Access, FlushAndDummyWritesTouchTheirBytes) {
  record();
  flushReadCache();
  dummyFbWrite();
  char a[64], b[64];
  std::snprintf(a, sizeof a, "mem w %08x b 00", currentBoard->ctrlPhys + 0x1FFF);
  std::snprintf(b, sizeof b, "mem w %08x d 00000000", currentBoard->fbPhys);
  // Comparing the whole list also proves the order, and that neither helper touches other memory.
  EXPECT_EQ(traced("mem "), (std::vector<std::string>{a, b}));
}

}  // namespace
