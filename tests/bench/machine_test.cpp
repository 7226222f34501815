// The simulated PC's buses and timer, driven through the platform services.
#include <gtest/gtest.h>

#include "bench/config/bench_config.h"
#include "bench/core/clock.h"
#include "bench/core/trace.h"
#include "platform/bench/bench_provider.h"
#include "tests/bench/install.h"

namespace {

uint32_t cfg1(int bus, int dev, int fn, int reg) {
  plat::outDword(0xCF8, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg);
  return plat::inDword(0xCFC);
}

// The console gives the bench file's keys in order, each echoed, then end of
// input for good; a long input is read to its last key.
TEST(Console, KeysInOrderThenEndOfInput) {
  const std::string many(200000, 'x');
  const struct {
    std::string toml, keys;
  } cases[] = {{"", ""}, {"y", "y"}, {"nqy", "nqy"}, {"\\u00e9\\u0000z", "\xC3\xA9" + std::string(1, '\0') + "z"},
               {many + "y", many + "y"}};
  for (const auto& c : cases) {
    installBench("[console]\nkeys = \"" + c.toml + "\"\n");
    std::string read;
    testing::internal::CaptureStdout();
    for (int key; (key = plat::readKeyEcho()) >= 0;) read += static_cast<char>(key);
    const int after = plat::readKeyEcho();
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(read == c.keys) << c.toml.substr(0, 20);
    EXPECT_TRUE(echoed == c.keys) << c.toml.substr(0, 20);
    EXPECT_EQ(after, -1);
  }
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

// Time with three decimals whatever its size, addresses and values zero-padded
// to their width (a value too wide for its access shows whole).
TEST(Trace, EveryKindOfLineIsWrittenAsTheContractSays) {
  bench::Clock clock;
  bench::Trace trace(clock);
  std::vector<std::string> lines;
  trace.capture(&lines);
  trace.io(true, 0x3D4, 1, 0x0F);
  clock.advance(5);
  trace.io(false, 0xCFC, 2, 0xA);
  clock.advance(1523250 - 5);
  trace.cfg(true, 0, 5, 0, 0x40, 4, 0x5F0F2100);
  trace.cfg(false, 0x1FF, 0x3F, 9, 0x1FC, 1, 0);
  clock.advance(123456789012345 - 1523250);
  trace.mem(false, 0xD1801E14, 4, 0x10000);
  trace.mem(true, 0x000A0000, 1, 0x1234);
  trace.interrupt(0x10, 0x4F02);
  trace.note("display 01:00.0 off");
  const std::vector<std::string> want = {
      "0.000 io w 03d4 b 0f",
      "0.005 io r 0cfc w 000a",
      "1523.250 cfg w 00:05.0+40 d 5f0f2100",
      "1523.250 cfg r ff:1f.1+fc b 00",
      "123456789012.345 mem r d1801e14 d 00010000",
      "123456789012.345 mem w 000a0000 b 1234",
      "123456789012.345 int w 10 - 4f02",
      "# 123456789012.345 display 01:00.0 off",
  };
  EXPECT_EQ(want, lines);
}

// A trace the file does not take in full says so once, with the reason; a
// trace written whole says nothing.
TEST(Trace, AFileThatDoesNotTakeTheTraceIsReported) {
  const struct {
    const char* path;
    bool taken;
    const char* reason;
  } cases[] = {{"/dev/null", true, ""}, {"/dev/full", false, "No space left on device"}};
  for (const auto& c : cases) {
    bench::Clock clock;
    bench::Trace trace(clock);
    std::FILE* file = std::fopen(c.path, "a");
    ASSERT_NE(file, nullptr);
    trace.adopt(file, c.path);
    for (int i = 0; i < 10000; ++i) trace.io(true, 0x3D4, 1, 0x0F);  // beyond the buffer
    std::string reason;
    EXPECT_EQ(trace.flush(reason), c.taken) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    EXPECT_EQ(trace.path(), c.path);
    std::string again;
    EXPECT_TRUE(trace.flush(again)) << "said once";
  }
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

// The count steps by floor(ns x 1.193182 MHz) at any board time: at the
// start, across the point (about 8.6 hours in) past which the timer works
// its ticks out another way, and long after.
TEST(Timer, CountsEveryTickAtAnyBoardTime) {
  const auto ticks = [](uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 1193182 / 1000000000);
  };
  const uint64_t switchover = ~0ull / 596591;
  for (const uint64_t from : {uint64_t{0}, switchover - 1000000, 3 * switchover}) {
    SCOPED_TRACE(from);
    installBench("");
    bench::Clock& clock = plat::benchMachine().clock;
    clock.advanceTo(from);
    plat::outByte(0x43, 0xB2);
    plat::outByte(0x42, 0xFF);
    plat::outByte(0x42, 0xFF);
    plat::outByte(0x61, 0);
    plat::outByte(0x61, 1);
    const auto latched = [&](uint64_t& at) {
      at = clock.ns();
      plat::outByte(0x43, 0x80);
      return static_cast<uint16_t>(plat::inByte(0x42) | plat::inByte(0x42) << 8);
    };
    uint64_t t1 = 0, t2 = 0;
    const uint16_t first = latched(t1);
    plat::delayMicroseconds(2000);
    const uint16_t second = latched(t2);
    EXPECT_EQ(static_cast<uint16_t>(first - second), static_cast<uint16_t>(ticks(t2) - ticks(t1)));
    EXPECT_GT(t2, switchover - 1000000 == from ? switchover : from);
  }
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

TEST(FrameBuffer, AccessesAcrossADwordReachBothDwords) {
  // Plain memory, and memory with a stuck bit, which the bus cannot reach in place.
  for (const char* faults : {"", "[board.faults]\nfb_stuck = [{ offset = 0x104, mask = 0x1, value = 1 }]\n"}) {
    installBench(std::string("[[board]]\nbus = 0\ndevice = 4\n") + faults);
    plat::Handle h = plat::allocHandle();
    plat::mapPhysical(h, cfg1(0, 4, 0, 0x10) & 0xFF800000, 16 << 20);
    plat::pokeDword(h, 0x100, 0x44332211);
    plat::pokeDword(h, 0x104, 0x88776655);
    EXPECT_EQ(plat::peekWord(h, 0x103), 0x5544) << faults;
    EXPECT_EQ(plat::peekDword(h, 0x102), 0x66554433u) << faults;
    plat::pokeWord(h, 0x107, 0xBBAA);
    EXPECT_EQ(plat::peekDword(h, 0x104) >> 24, 0xAAu) << faults;
    EXPECT_EQ(plat::peekByte(h, 0x108), 0xBB) << faults;
  }
}

TEST(OrbBoard, MemoryDecodingOffSilencesEveryWindow) {
  installBench("[[board]]\nbus = 0\ndevice = 4\nmemory_decode = false\n");
  const uint32_t fb = cfg1(0, 4, 0, 0x10) & 0xFF800000;
  // The expansion ROM over the first 64 KB of the frame buffer, its decode
  // and the option register's ROM enable on.
  plat::outDword(0xCF8, 0x80002030);
  plat::outDword(0xCFC, fb | 1);
  plat::outDword(0xCF8, 0x80002040);
  plat::outDword(0xCFC, 1u << 30);
  const struct {
    const char* name;
    uint32_t address;
    uint8_t decoded;  // the byte there while memory decoding is on
  } windows[] = {
      {"registers (misc output)", (cfg1(0, 4, 0, 0x14) & 0xFFFFC000) + 0x1FCC, 0x67},
      {"frame buffer", fb + 0x10000, 0x00},
      {"image load", cfg1(0, 4, 0, 0x18) & 0xFF800000, 0x00},
      {"expansion ROM (signature)", fb, 0x55},
  };
  for (bool decoding : {false, true}) {
    plat::outDword(0xCF8, 0x80002004);
    plat::outDword(0xCFC, decoding ? 0x7 : 0x5);
    for (const auto& w : windows) {
      plat::Handle h = plat::allocHandle();
      plat::mapPhysical(h, w.address, 1);
      EXPECT_EQ(plat::peekByte(h, 0), decoding ? w.decoded : 0xFF) << w.name << (decoding ? " decoding" : "");
    }
  }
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

// The VGA registers in the register window are bytes: a wider cycle there
// reaches them lane by lane (writes from the lowest byte up), and the
// registers on either side of that window still take whole dwords.
TEST(OrbBoard, TheRegisterWindowTakesWiderCyclesOnItsVgaRegistersAsBytes) {
  installBench("[[board]]\nbus = 0\ndevice = 4\n");
  plat::Handle h = plat::allocHandle();
  plat::mapPhysical(h, cfg1(0, 4, 0, 0x14) & 0xFFFFC000, 0x4000);
  plat::pokeWord(h, 0x1FC4, 0x2101);  // sequencer index 1, then its data
  EXPECT_EQ(plat::inByte(0x3C5), 0x21);
  EXPECT_EQ(plat::peekWord(h, 0x1FC4), 0x2101);
  plat::pokeDword(h, 0x1FD4, 0xFFFF5513);  // CRTC index 0x13, its data, two ports without a register
  plat::outByte(0x3D4, 0x13);
  EXPECT_EQ(plat::inByte(0x3D5), 0x55);
  EXPECT_EQ(plat::peekDword(h, 0x1FD4), 0xFFFF5513u);
  EXPECT_EQ(plat::peekDword(h, 0x1FFE), 0xFFFFFFFFu);  // past the VGA ports
  // The host register just below the window keeps all four bytes of a
  // dword; the DAC's index above it answers at its own offset.
  plat::pokeDword(h, 0x1EFC, 0x12345678);
  EXPECT_EQ(plat::peekDword(h, 0x1EFC), 0x12345678u);
  EXPECT_EQ(plat::inByte(0x3C5), 0x21);
  plat::pokeByte(h, 0x3C00, 0x42);
  EXPECT_EQ(plat::peekByte(h, 0x3C00), 0x42);
}

TEST(Claims, BusesRefuseOverlapsAndKeepTheEarlierOwner) {
  struct Nobody : bench::IoTarget, bench::MemTarget {
    uint32_t ioRead(uint16_t, int) override { return 0; }
    void ioWrite(uint16_t, int, uint32_t) override {}
    uint32_t memRead(int, uint32_t, int) override { return 0; }
    void memWrite(int, uint32_t, int, uint32_t) override {}
  } a, b;
  bench::IoBus io;
  EXPECT_TRUE(io.claim(0x3B0, 0x3DF, &a, "first"));
  EXPECT_FALSE(io.claim(0x3D0, 0x3E0, &b, "second"));
  EXPECT_EQ(io.at(0x3D4), &a);
  EXPECT_EQ(io.at(0x3E0), nullptr);  // nothing of a refused claim is taken
  EXPECT_EQ(io.ownerOf(0x3D4), "first");
  io.release(0x3B0, 0x3DF, &b);  // not b's: kept
  EXPECT_EQ(io.at(0x3B0), &a);
  io.release(0x3B0, 0x3DF, &a);
  EXPECT_TRUE(io.claim(0x3D0, 0x3E0, &b, "second"));

  bench::MemBus mem;
  bench::MemRegion low{&a, 0, 0xD0000000, 0x1000000, true, 0, 1, 1, "frame buffer"};
  bench::MemRegion clash{&b, 0, 0xD0FFF000, 0x1000, true, 0, 1, 1, "window"};
  bench::MemRegion overlay{&b, 0, 0xD0000000, 0x10000, true, 1, 1, 1, "ROM"};
  EXPECT_TRUE(mem.add(&low, "board"));
  EXPECT_FALSE(mem.add(&clash, "audio"));
  EXPECT_EQ(mem.find(0xD0FFF000), &low);
  EXPECT_TRUE(mem.add(&overlay, "board"));  // a higher priority covers, it does not clash
  EXPECT_EQ(mem.find(0xD0000010), &overlay);
  EXPECT_EQ(mem.find(0xD0010000), &low);
  overlay.enabled = false;
  mem.changed();
  EXPECT_EQ(mem.find(0xD0000010), &low);
}

TEST(Claims, TheBuilderNamesTheBenchKeyAndBothClaimants) {
  std::string thirteen;
  for (int d = 1; d <= 13; ++d) thirteen += "[[board]]\ndevice_id = 0x0C70\nmemory_mb = 32\nvga = false\ndevice = " + std::to_string(d) + "\n";
  struct Case {
    std::string text, error;
  } cases[] = {
      {thirteen, "b.toml: key 'board[12]': no room for its windows below 4 GB"},
      {"[audio]\nbar0 = 0xFE010000\nbar1 = 0xFE000000\n",
       "b.toml: key 'audio': BA1 window 0xfe000000..0xfe03ffff overlaps audio BA0 window 0xfe010000..0xfe010fff"},
      {"[[board]]\ndevice = 4\n[audio]\nbar1 = 0xD0800000\n",
       "b.toml: key 'audio': BA1 window 0xd0800000..0xd083ffff overlaps board[0] frame buffer 0xd0000000..0xd0ffffff"},
      // The register window is named whole whichever of its parts is hit.
      {"[[board]]\ndevice = 4\n[audio]\nbar0 = 0xD1802000\n",
       "b.toml: key 'audio': BA0 window 0xd1802000..0xd1802fff overlaps board[0] register window 0xd1800000..0xd1803fff"},
      {"[[board]]\ndevice = 4\n[audio]\nbar0 = 0xD1801000\n",
       "b.toml: key 'audio': BA0 window 0xd1801000..0xd1801fff overlaps board[0] register window 0xd1800000..0xd1803fff"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto config = bench::parseBenchText(c.text, "b.toml", error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(bench::buildMachine(*config, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
