// The simulated PC's buses and timer, driven through the platform services.
#include <gtest/gtest.h>

#include "bench/config/bench_config.h"
#include "platform/bench_provider.h"

namespace {

void installBench(const std::string& text) {
  std::string error;
  auto c = bench::parseBenchText(text, "", error);
  ASSERT_TRUE(c) << error;
  plat::benchInstall(bench::buildMachine(*c));
}

uint32_t cfg1(int bus, int dev, int fn, int reg) {
  plat::outDword(0xCF8, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg);
  return plat::inDword(0xCFC);
}

TEST(HostBridge, AnswersOnlyTheMechanismsTheBenchFileNames) {
  const std::string board = "[[board]]\nbus = 0\ndevice = 4\n";
  struct Case {
    const char* mechanisms;
    bool one, two;
  } cases[] = {{"[1]", true, false}, {"[2]", false, true}, {"[1, 2]", true, true}};
  for (const Case& c : cases) {
    installBench(std::string("[pci]\nmechanisms = ") + c.mechanisms + "\n" + board);
    EXPECT_EQ(cfg1(0, 4, 0, 0) == 0x0C411E7Au, c.one) << c.mechanisms;
    plat::outByte(0xCF8, 0x80);
    plat::outByte(0xCFA, 0);
    EXPECT_EQ(plat::inWord(0xC402) == 0x0C41, c.two) << c.mechanisms;
    plat::outByte(0xCF8, 0);
    EXPECT_EQ(plat::inWord(0xC402), 0xFFFF);  // the space is closed again
  }
}

TEST(HostBridge, EmptySlotsReadAllOnesAndAccessesAreTraced) {
  installBench("[[board]]\nbus = 0\ndevice = 4\n");
  std::vector<std::string> lines;
  plat::benchMachine().trace.capture(&lines);
  EXPECT_EQ(cfg1(0, 7, 0, 0), 0xFFFFFFFFu);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), "io w 0cf8 d 80003800");
  EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1), "cfg r 00:07.0+00 d ffffffff");
  EXPECT_EQ(lines[2].substr(lines[2].find(' ') + 1), "io r 0cfc d ffffffff");
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), "0.000");
  EXPECT_EQ(lines[2].substr(0, lines[2].find(' ')), "1.000");  // a port cycle costs a microsecond
}

TEST(Bridges, FunctionOneReportsItsOwnBus) {
  installBench("[[pci.bridge]]\nbus = 0\ndevice = 3\nsecondary = 0\nfunction1_secondary = 2\n");
  EXPECT_EQ(cfg1(0, 3, 0, 0x08) >> 24, 6u);
  EXPECT_EQ((cfg1(0, 3, 0, 0x18) >> 8) & 0xFF, 0u);
  EXPECT_EQ((cfg1(0, 3, 1, 0x18) >> 8) & 0xFF, 2u);
  EXPECT_EQ((cfg1(0, 3, 0, 0x0C) >> 16) & 0x80, 0x80u);  // multi-function
}

TEST(Timer, ChannelTwoOneShotStartsOnTheGateEdgeAndLatches) {
  installBench("");
  plat::outByte(0x43, 0xB2);
  plat::outByte(0x42, 0xFF);
  plat::outByte(0x42, 0xFF);
  plat::outByte(0x61, 0);
  plat::outByte(0x61, 1);
  plat::delayMicroseconds(1000);  // 1193 ticks
  plat::outByte(0x43, 0x80);
  uint16_t count = static_cast<uint16_t>(plat::inByte(0x42) | plat::inByte(0x42) << 8);
  EXPECT_NEAR(0xFFFF - count, 1193 + 1, 3);
  EXPECT_EQ(plat::inByte(0x61) & 0x20, 0);  // output low while counting
}

TEST(Timer, ChannelZeroReadBackGivesSquareWaveStatusAndCount) {
  installBench("");
  plat::delayMicroseconds(5000);
  plat::outByte(0x43, 0xC2);
  uint8_t status = plat::inByte(0x40);
  uint16_t first = static_cast<uint16_t>(plat::inByte(0x40) | plat::inByte(0x40) << 8);
  EXPECT_EQ(status & 0x0E, 0x06);  // mode 3
  EXPECT_EQ(status & 0x40, 0);     // count loaded
  EXPECT_EQ(first % 2, 0);         // counts down by two
  plat::delayMicroseconds(100);
  plat::outByte(0x43, 0xC2);
  plat::inByte(0x40);
  uint16_t second = static_cast<uint16_t>(plat::inByte(0x40) | plat::inByte(0x40) << 8);
  EXPECT_NEAR(first - second, 2 * (119 + 5), 8);  // 100 us plus the port cycles, twice per tick
}

struct FbCase {
  const char* keys;
  uint32_t offset;
  bool answers;
};

TEST(FrameBuffer, InstalledMemoryAliasAndStuckBits) {
  FbCase cases[] = {
      {"memory_mb = 12", 12 * 0x100000 + 4, false},
      {"memory_mb = 12", 12 * 0x100000 - 4, true},
      {"memory_mb = 8\nalias_mb = 8", 16 * 0x100000 - 4, true},
  };
  for (const FbCase& c : cases) {
    installBench(std::string("[[board]]\nbus = 0\ndevice = 4\n") + c.keys);
    uint32_t fb = cfg1(0, 4, 0, 0x10) & 0xFF800000;
    plat::Handle h = plat::allocHandle();
    plat::mapPhysical(h, fb, 16 << 20);
    plat::pokeDword(h, c.offset, 0x12345678);
    EXPECT_EQ(plat::peekDword(h, c.offset) == 0x12345678, c.answers) << c.keys;
    if (std::string(c.keys).find("alias") != std::string::npos) {
      EXPECT_EQ(plat::peekDword(h, c.offset - 8 * 0x100000), 0x12345678u);
    }
  }
  installBench("[[board]]\nbus = 0\ndevice = 4\n[board.faults]\nfb_stuck = [{ offset = 0x100, mask = 0x80000001, value = 1 }]\n");
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, cfg1(0, 4, 0, 0x10) & 0xFF800000, 16 << 20);
  plat::pokeDword(h, 0x100, 0xFFFFFFFE);
  EXPECT_EQ(plat::peekDword(h, 0x100), 0x7FFFFFFFu);
  EXPECT_EQ(plat::peekByte(h, 0x100), 0xFF);
  EXPECT_EQ(plat::peekByte(h, 0x103), 0x7F);
}

TEST(OrbBoard, MemoryDecodingOffSilencesEveryWindow) {
  installBench("[[board]]\nbus = 0\ndevice = 4\nmemory_decode = false\n");
  uint32_t ctrl = cfg1(0, 4, 0, 0x14) & 0xFFFFC000;
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, ctrl, 0x4000);
  EXPECT_EQ(plat::peekByte(h, 0x1FCC), 0xFF);  // misc output through the window: nothing answers
  plat::outDword(0xCF8, 0x80002004);
  plat::outDword(0xCFC, 0x7);
  EXPECT_EQ(plat::peekByte(h, 0x1FCC), 0x67);
}

TEST(OrbBoard, OnlyTheVgaBoardAnswersTheLegacyPorts) {
  // A bench file may name one VGA board only; the builder is given two.
  std::string error;
  auto c = bench::parseBenchText("[[board]]\nbus = 0\ndevice = 4\n[[board]]\nbus = 0\ndevice = 5\nvga = false\n", "", error);
  ASSERT_TRUE(c) << error;
  c->boards[1].vga = true;
  plat::benchInstall(bench::buildMachine(*c));
  EXPECT_EQ(plat::inByte(0x3CC), 0x67);
  plat::outByte(0x3C4, 1);
  plat::outByte(0x3C5, 0x21);
  uint32_t ctrl4 = cfg1(0, 4, 0, 0x14) & 0xFFFFC000, ctrl5 = cfg1(0, 5, 0, 0x14) & 0xFFFFC000;
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, ctrl4, 0x4000);
  plat::pokeByte(h, 0x1FC4, 1);
  EXPECT_EQ(plat::peekByte(h, 0x1FC5), 0x21);
  plat::mapPhysical(h, ctrl5, 0x4000);
  plat::pokeByte(h, 0x1FC4, 1);
  EXPECT_EQ(plat::peekByte(h, 0x1FC5), 0x00);
}

}  // namespace
